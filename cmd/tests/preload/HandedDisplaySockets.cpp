// Preloaded into the X server (Xvfb) that a test of cmd_tests starts for a
// display of its own: each socket the server listens at under an X display's
// abstract name ("/tmp/.X11-unix/X<number>") is handed to the test as it
// starts listening (a copy of the descriptor, sent with one byte over the
// socket whose descriptor VORPEX_TEST_DISPLAY_SOCKETS_FD names). A test that
// kills its server keeps the name bound with that copy, so the number is
// never free between the server's end and the test's: no server started
// beside it can take the number, and a program that connects after the kill
// is refused as by a display that is gone.
//
// Built without sanitizers: it is loaded into a program that has none.

#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <climits>

namespace {

constexpr char kDisplayName[] = "/tmp/.X11-unix/X";

// The descriptor to hand the sockets over; -1 when none was given.
int HandOverDescriptor() {
  static const int descriptor = [] {
    const char* text = getenv("VORPEX_TEST_DISPLAY_SOCKETS_FD");
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX) return -1;
    return static_cast<int>(value);
  }();
  return descriptor;
}

bool UnderADisplaysAbstractName(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX) {
    return false;
  }
  const size_t nameLength = length - offsetof(sockaddr_un, sun_path);
  constexpr size_t kPrefix = sizeof kDisplayName - 1;
  return nameLength > 1 + kPrefix && address.sun_path[0] == '\0' &&
         memcmp(address.sun_path + 1, kDisplayName, kPrefix) == 0;
}

void HandOver(int fd) {
  char byte = 'L';
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof fd);
  // Never holds the server up: a test that no longer reads loses nothing.
  sendmsg(HandOverDescriptor(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

extern "C" int listen(int fd, int backlog) {
  using Listen = int (*)(int, int);
  static const auto next = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "listen"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = next(fd, backlog);
  if (result == 0 && HandOverDescriptor() >= 0 && UnderADisplaysAbstractName(fd)) {
    const int saved = errno;
    HandOver(fd);
    errno = saved;
  }
  return result;
}
