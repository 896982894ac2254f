// The module's ask whether a window opens, in a process of its own (the
// program's child that asks the display): a display that no server
// answers ends it with exit status 1 at Qt's fatal message, never with an
// abort (and its core) nor a window.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

extern "C" bool VorpexWindowOpens();

namespace Vorpex {
namespace {

// "127.0.0.1:<n>", an X display whose port is held and where nothing
// listens: every connection is refused. Empty when no port could be held.
std::string RefusingDisplay() {
  for (int number = 100; number < 900; ++number) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return "127.0.0.1:" + std::to_string(number);  // held until the process ends
    }
    close(fd);
  }
  return {};
}

TEST(WindowOpens, ADisplayNoServerAnswersEndsTheAskWithoutAnAbort) {
  // A process of the test's program started anew: no Qt application of
  // the test's in it.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string display = RefusingDisplay();
        if (display.empty()) _exit(2);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        _exit(VorpexWindowOpens() ? 0 : 3);
      },
      ::testing::ExitedWithCode(1), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace Vorpex
