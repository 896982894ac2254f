// The progress window ("-p") on an X server that stops answering (a stopped
// server, a hung forwarded display), or that goes (a killed server, a cut
// connection), once the window is up, while it is being made or while it
// goes: a cancel still ends the run at once, and a run that ends by itself
// still ends, each as it does without a window (a window that the display
// never showed is said to be not shown), never by a signal nor with Qt's
// exit status. The program stops itself at the rows' moments
// (the test hook VORPEX_TEST_STOP_AT): once its window is shown, before or
// after it connects to the display for it, or once the window's event loop
// has ended; the display is stopped, killed or cut while the program stands
// there. Where the window is lost, the program stops itself again as it
// goes on without it, and a cancel is sent then. The run's clock stands
// still for its main thread (a preloaded library) from the ask of the
// display until the run goes on, with its window or without: whether the
// window shows or is lost decides, never the 5 s the run gives the window
// racing the stops and a loaded machine; the clock goes on once the window's
// thread has told the run that its window shows, was lost or has gone, also
// where a stop comes first. The rows whose window's thread waits on a
// stopped display as it connects keep the clock.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/tests/support/Fifo.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "cmd/tests/support/TcpDisplay.h"
#include "cmd/tests/support/XvfbServer.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::Fifo;
using testing::ProgramResult;
using testing::ProgramSandbox;
using testing::TcpDisplay;
using testing::XvfbServer;

// What a cancel may take on a busy machine while the window's display is
// stopped: the run ends without waiting on it, and without the clean-up at
// exit. A sanitizer's build, several times as slow, gets more; a run that
// waits on the display never ends while it is stopped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORPEX_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORPEX_SANITIZED_BUILD 1
#endif
#endif
#if defined(VORPEX_SANITIZED_BUILD)
constexpr std::chrono::milliseconds kCancelBound{6000};
#else
constexpr std::chrono::milliseconds kCancelBound{2000};
#endif

// The lines of standard error that start with the program's name.
std::string ProgramMessages(const std::string& text) {
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    if (text.compare(start, 10, "VorpexCMD:") == 0) kept += text.substr(start, end - start);
    start = end;
  }
  return kept;
}

// The number of a display on TCP ("127.0.0.1:<number>").
int DisplayNumber(const TcpDisplay& display) {
  return std::stoi(display.Display().substr(display.Display().rfind(':') + 1));
}

// The port of TCP display `number` on 127.0.0.1, taken as an X server
// takes it (SO_REUSEADDR, so a port that only connections in TIME_WAIT
// hold is taken) and listened at, never answering: a display that a test
// beside another starts on that very number. Closed when it goes; Taken()
// is false when the port is held.
class PortTakenBeside {
 public:
  explicit PortTakenBeside(int number) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 &&
        (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
         bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~PortTakenBeside() {
    if (fd_ >= 0) close(fd_);
  }
  PortTakenBeside(const PortTakenBeside&) = delete;
  PortTakenBeside& operator=(const PortTakenBeside&) = delete;
  bool Taken() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What happens to the display at the program's first stop.
enum class ToTheDisplay {
  Nothing,
  Stop,  // the server stops answering
  Kill,  // the server ends (SIGKILL)
  Cut,   // the connections to it are cut (the program reaches it through a forwarding display)
};

struct DisplayRow {
  const char* Name = "";
  // Where the program stops itself, in order (the test hook's points, with
  // commas): "window" once the display shows its window, "connecting" before it
  // connects to the display for the window, "connected" once it has, before
  // it makes the window, "closing" once the window's event loop has ended,
  // "lost" as the run goes on without a lost window.
  const char* StopAt = "window";
  ToTheDisplay Display = ToTheDisplay::Nothing;  // at the first stop
  bool Terminate = false;  // SIGTERM at the last stop; else the run ends by itself
  // Qt as it starts by default, with the display's GL driver at hand
  // (other rows leave it out: it takes seconds to start on a busy machine).
  bool WithOpenGl = false;
  // The display never shows the window within the 5 s the run gives it:
  // the run says so and goes on as without a display.
  bool NotShown = false;
};
void PrintTo(const DisplayRow& row, std::ostream* os) { *os << row.Name; }

int StopCount(const std::string& points) { return static_cast<int>(std::count(points.begin(), points.end(), ',')) + 1; }

class ProgressWindowDisplay : public ::testing::TestWithParam<DisplayRow> {};

TEST_P(ProgressWindowDisplay, TheRunEndsAsWithoutAWindow) {
  const DisplayRow& row = GetParam();
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << server.Problem();
  std::optional<TcpDisplay> forwarding;
  if (row.Display == ToTheDisplay::Cut) {
    forwarding.emplace(TcpDisplay::Kind::Forwarding, server.Display());
    if (forwarding->Display().empty()) GTEST_SKIP() << forwarding->Problem();
  }
  ProgramSandbox sandbox;
  std::vector<std::string> files;
  if (row.Terminate) {
    // A 20 mm cube 3 m above the platform: a run of minutes.
    sandbox.Write("part.vorpex_par", testing::ParameterFile(testing::WideEnvelope("2100", "710", "4000")));
    sandbox.Write("part.stl", testing::CubeStl(20, 50, 50, 3000));
    files = {"part.stl", "part.vorpex_par", "run.xml"};
  } else {
    sandbox.CopySample("default.vorpex_par");
    sandbox.CopySample("mushroom.stl");
    files = {"default.vorpex_par", "mushroom.stl", "run.xml", "supports.stl"};
  }
  sandbox.ShowWindowsOn(forwarding ? forwarding->Display() : server.Display());
  if (row.WithOpenGl) std::erase(sandbox.ExtraEnvironment, "QT_XCB_GL_INTEGRATION=none");
  sandbox.ExtraEnvironment.push_back(std::string("VORPEX_TEST_STOP_AT=") + row.StopAt);
  const int expectedStops = StopCount(row.StopAt);
  // A window's thread that waits on a stopped display as it connects never
  // tells the run anything: the run's bounds must count.
  if (!row.NotShown && std::string_view(row.StopAt) != "connecting") {
    // g++'s AddressSanitizer asks to come first; the preloaded library holds
    // nothing it watches.
    for (const char* entry : {"ASAN_OPTIONS=verify_asan_link_order=0", "VORPEX_TEST_CLOCK_JUMP_MS=0"}) {
      sandbox.ExtraEnvironment.push_back(entry);
    }
    sandbox.ExtraEnvironment.push_back(std::string("LD_PRELOAD=") + VORPEX_HELD_WINDOW);
  }
  // Where the window is to be lost, a run that goes on without it instead
  // ends the row at once: its window's thread ends, which a lost one never does.
  const bool toBeLost = std::string_view(row.StopAt).ends_with(",lost");
  const fs::path events = sandbox.Temporary().parent_path() / "events";
  ASSERT_TRUE(fs::create_directory(events));
  const Fifo notice(events / "notice");
  ASSERT_TRUE(notice.Ok());
  if (toBeLost) {
    sandbox.ExtraEnvironment.push_back("VORPEX_TEST_NOTICE=" + notice.Path());
    sandbox.ExtraEnvironment.push_back("VORPEX_TEST_WINDOW_END=1");
  }

  const std::string part = row.Terminate ? "part.stl" : "mushroom.stl";
  const std::string parameters = row.Terminate ? "part.vorpex_par" : "default.vorpex_par";
  const pid_t pid = sandbox.Start({parameters, part, "supports.stl", "-l:run.xml", "-p"});
  const testing::ProcessEnd processEnd(pid);
  std::atomic<bool> windowEnded{false};
  // Ends with the process, or with the byte put once it has been waited for.
  std::thread watcher([&] {
    if (toBeLost && notice.Next(std::chrono::minutes(10), processEnd.Descriptor()) == 'E') {
      windowEnded.store(true);
      ::syscall(SYS_pidfd_send_signal, processEnd.Descriptor(), SIGKILL, nullptr, 0);
    }
  });
  // A test beside this one starts its own server on the killed display's
  // number the moment the killed server has been waited for, or its own
  // display on the cut one's port the moment it is cut: the program, which
  // connects later, must not meet it. Where it took the number, the row
  // ends at once.
  std::optional<XvfbServer> beside;
  std::optional<PortTakenBeside> besideOnThePort;
  std::optional<std::chrono::steady_clock::time_point> signalled;
  int stops = 0;
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(120), [&](int count) {
    stops = count;
    if (count == 1) {
      switch (row.Display) {
        case ToTheDisplay::Nothing: break;
        case ToTheDisplay::Stop: server.Stop(); break;
        case ToTheDisplay::Kill:
          server.Kill([&] { beside.emplace(std::stoi(server.Display().substr(1))); });
          if (!beside->Display().empty()) kill(pid, SIGKILL);
          break;
        case ToTheDisplay::Cut:
          forwarding->Cut([&] { besideOnThePort.emplace(DisplayNumber(*forwarding)); });
          if (besideOnThePort->Taken()) kill(pid, SIGKILL);
          break;
      }
    }
    if (count == expectedStops && row.Terminate) {
      signalled = std::chrono::steady_clock::now();
      kill(pid, SIGTERM);
    }
  });
  const auto ended = std::chrono::steady_clock::now();
  notice.Put('.');
  watcher.join();
  server.Continue();

  ASSERT_FALSE(beside && !beside->Display().empty())
      << "a server started at the kill took the killed display's number " << server.Display();
  ASSERT_FALSE(besideOnThePort && besideOnThePort->Taken())
      << "a display started at the cut took the cut display's port " << forwarding->Display();
  ASSERT_FALSE(windowEnded.load()) << "the window's thread ended: the run went on without a lost window\n"
                                   << result.Stderr;
  ASSERT_FALSE(result.TimedOut) << "still running after 120 s";
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  ASSERT_EQ(stops, expectedStops) << "the program did not stop at each of " << row.StopAt << "\n" << result.Stderr;
  if (row.Terminate) {
    ASSERT_TRUE(signalled);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *signalled);
    // With a display that answers, the cancel takes what it takes without a
    // window (the cancel-latency rows), the leak checker's time at exit in a
    // sanitizer build included.
    if (row.Display != ToTheDisplay::Nothing) {
      EXPECT_LT(latency, kCancelBound) << "ended " << latency.count() << " ms after SIGTERM";
    }
    EXPECT_EQ(result.ExitCode, 5) << result.Stderr;
  } else {
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  }
  // The program's own messages; Qt may talk about its platform too.
  const std::string notShown =
      row.NotShown ? "VorpexCMD: warning: Progress window not shown: the display did not show it within 5 s\n" : "";
  EXPECT_EQ(ProgramMessages(result.Stderr),
            notShown + (row.Terminate ? "VorpexCMD: error: Operation aborted by user\n" : ""))
      << result.Stderr;

  std::sort(files.begin(), files.end());
  EXPECT_EQ(sandbox.WorkFiles(), files);
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Status.Finished);
  if (row.Terminate) {
    EXPECT_EQ(log->Status.OperationInfo, L"Operation failed");
    EXPECT_EQ(testing::Lines(log->Errors), std::vector<std::wstring>{L"Operation aborted by user"});
  } else {
    EXPECT_TRUE(log->Status.OperationInfo == L"Operation OK" ||
                log->Status.OperationInfo == L"Operation finished with warnings")
        << log->Status.OperationInfo;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressWindowDisplay,
    ::testing::Values(
        DisplayRow{.Name = "CancelledWhileTheDisplayIsStopped", .Display = ToTheDisplay::Stop, .Terminate = true},
        DisplayRow{.Name = "CancelledWhileTheWindowConnectsToAStoppedDisplay",
                   .StopAt = "connecting",
                   .Display = ToTheDisplay::Stop,
                   .Terminate = true},
        DisplayRow{.Name = "FinishedWhileTheDisplayIsStopped", .Display = ToTheDisplay::Stop},
        DisplayRow{.Name = "FinishedWhileTheWindowConnectsToAStoppedDisplay",
                   .StopAt = "connecting",
                   .Display = ToTheDisplay::Stop,
                   .NotShown = true},
        DisplayRow{.Name = "CancelledWithTheDisplayAnswering", .Terminate = true},
        // The display goes: Qt would end the process from the window's
        // thread (a fatal message as it connects, exit once the window is
        // up); the window is lost and the run goes on without it.
        DisplayRow{.Name = "FinishedAfterTheDisplayWasKilledAsTheWindowConnects",
                   .StopAt = "connecting,lost",
                   .Display = ToTheDisplay::Kill},
        DisplayRow{.Name = "CancelledAfterTheDisplayWasKilledAsTheWindowConnects",
                   .StopAt = "connecting,lost",
                   .Display = ToTheDisplay::Kill,
                   .Terminate = true},
        // The window is made on a display that went: no GL driver meets it.
        DisplayRow{.Name = "CancelledAfterTheDisplayWasKilledBeforeTheWindowWasMade",
                   .StopAt = "connected,lost",
                   .Display = ToTheDisplay::Kill,
                   .Terminate = true,
                   .WithOpenGl = true},
        DisplayRow{.Name = "CancelledAfterTheDisplayWasKilledUnderTheWindow",
                   .StopAt = "window,lost",
                   .Display = ToTheDisplay::Kill,
                   .Terminate = true},
        DisplayRow{.Name = "FinishedAfterTheConnectionWasCutAsTheWindowConnects",
                   .StopAt = "connecting,lost",
                   .Display = ToTheDisplay::Cut},
        DisplayRow{.Name = "CancelledAfterTheConnectionWasCutUnderTheWindow",
                   .StopAt = "window,lost",
                   .Display = ToTheDisplay::Cut,
                   .Terminate = true},
        DisplayRow{.Name = "FinishedWhileTheWindowGoesFromAKilledDisplay",
                   .StopAt = "closing",
                   .Display = ToTheDisplay::Kill}),
    [](const ::testing::TestParamInfo<DisplayRow>& info) { return std::string(info.param.Name); });

// The address of display `display` (":<number>") where the X library looks
// first: its abstract name; the file of its name where it looks next.
sockaddr_un DisplayAddress(const std::string& display, bool abstract, socklen_t& length) {
  const std::string name = "/tmp/.X11-unix/X" + display.substr(1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path + (abstract ? 1 : 0));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
  return address;
}

// Whether a client's connection to `display` at its abstract name or its
// file is taken (by a server, or by a socket that listens and never answers).
bool TakesConnections(const std::string& display, bool abstract) {
  socklen_t length = 0;
  const sockaddr_un address = DisplayAddress(display, abstract, length);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return taken;
}

// The killed display of a display row keeps its number from the kill until
// its test ends, against a server that a test beside it starts on that very
// number the moment the killed server has been waited for (which a server
// that picks the lowest free number does whenever no lower one is free);
// and a client that connects then is refused at both addresses the X
// library tries, as by a display that has gone.
TEST(KilledTestDisplay, KeepsItsNumberFromTheKillUntilItsTestEnds) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << server.Problem();
  ASSERT_TRUE(TakesConnections(server.Display(), true));
  std::optional<XvfbServer> beside;
  bool abstractTaken = true;
  bool fileTaken = true;
  server.Kill([&] {
    beside.emplace(std::stoi(server.Display().substr(1)));
    abstractTaken = TakesConnections(server.Display(), true);
    fileTaken = TakesConnections(server.Display(), false);
  });

  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->Display(), "") << "a server started at the kill took " << server.Display();
  EXPECT_FALSE(abstractTaken) << "a connection to the killed display's abstract name was taken";
  EXPECT_FALSE(fileTaken) << "a connection to the killed display's file was taken";
  EXPECT_FALSE(TakesConnections(server.Display(), true)) << "taken after the kill";
}

// A cut display keeps its port from the cut until its test ends, against a
// display that a test beside it starts on that very number, as an X server
// binds, the moment the cut is done; and a client that connects then is
// refused. The display took a connection that its client closed first,
// which leaves nothing on the port (one that the display closes first
// would keep the port taken in TIME_WAIT for a while).
TEST(CutTestDisplay, KeepsItsPortFromTheCutUntilItsTestEnds) {
  TcpDisplay display(TcpDisplay::Kind::Silent);
  if (display.Display().empty()) GTEST_SKIP() << display.Problem();
  const int number = DisplayNumber(display);
  // Whether a connection made now is taken.
  const auto connects = [number] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return taken;
  };
  ASSERT_TRUE(connects());
  ASSERT_TRUE(display.AwaitConnections(1, std::chrono::seconds(60)));
  std::optional<PortTakenBeside> beside;
  bool takenAtTheCut = true;
  display.Cut([&] {
    beside.emplace(number);
    takenAtTheCut = connects();
  });

  ASSERT_TRUE(beside);
  EXPECT_FALSE(beside->Taken()) << "a display started at the cut took " << display.Display();
  EXPECT_FALSE(takenAtTheCut) << "a connection to the cut display was taken";
  EXPECT_FALSE(connects()) << "taken after the cut";
}

// A cancel while the program still asks whether a window opens on a
// display that takes the connection and never answers (a hung forwarded
// display): the ask ends with the cancel, not after its 5 s, and the run
// ends as a cancel does. The signal goes once the display has taken the
// asking process's connection.
TEST(SilentDisplay, ACancelEndsTheFirstAskAtOnce) {
  TcpDisplay display(TcpDisplay::Kind::Silent);
  if (display.Display().empty()) GTEST_SKIP() << display.Problem();
  ProgramSandbox sandbox;
  sandbox.Write("part.vorpex_par", testing::ParameterFile(testing::WideEnvelope("2100", "710", "4000")));
  sandbox.Write("part.stl", testing::CubeStl(20, 50, 50, 3000));
  const auto before = sandbox.WorkSnapshot();
  sandbox.ShowWindowsOn(display.Display());
  const pid_t pid = sandbox.Start({"part.vorpex_par", "part.stl", "supports.stl", "-p"});
  const bool asked = display.AwaitConnections(1, std::chrono::seconds(60));
  const auto signalled = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60));
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);

  ASSERT_TRUE(asked) << "the display was never asked";
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 5) << result.Stderr;
  EXPECT_LT(latency, kCancelBound) << "ended " << latency.count() << " ms after SIGTERM";
  EXPECT_EQ(ProgramMessages(result.Stderr), "VorpexCMD: error: Operation aborted by user\n") << result.Stderr;
  EXPECT_EQ(sandbox.WorkSnapshot(), before);
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

// A display that no server answers (its port refuses the connection), with
// core files on (ulimit -c unlimited) and the kernel's default core pattern
// (a file "core" in the process's folder): the process that asks the
// display neither aborts nor dumps core, so the run's folder keeps its file
// named core, and the run ends as without a display. The core limit is
// raised for the program alone.
TEST(UnansweredDisplay, TheAskDumpsNoCoreIntoTheRunsFolder) {
  std::ifstream patternFile("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(patternFile, pattern);
  if (pattern != "core") {
    GTEST_SKIP() << "the kernel's core pattern is \"" << pattern << "\", not a file core beside the process";
  }
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && geteuid() != 0) GTEST_SKIP() << "core files are limited for this user";
  TcpDisplay display(TcpDisplay::Kind::Refusing);
  if (display.Display().empty()) GTEST_SKIP() << display.Problem();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  const std::string kept = "a file of the user's, named core\n";
  sandbox.Write("core", kept);
  sandbox.ShowWindowsOn(display.Display());
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &unlimited), 0);
  const pid_t pid = sandbox.Start({"default.vorpex_par", "mushroom.stl", "supports.stl", "-p"});
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &own), 0);
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(120));

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  // A display that does not answer counts as none, unsaid.
  EXPECT_EQ(ProgramMessages(result.Stderr), "") << result.Stderr;
  EXPECT_EQ(sandbox.WorkFiles(), (std::vector<std::string>{"core", "default.vorpex_par", "mushroom.stl", "supports.stl"}));
  const std::string core = Platform::testing::ReadFileBytes(sandbox.Work() / "core");
  EXPECT_TRUE(core == kept) << "the asking process dumped its core there (" << core.size() << " bytes)";
}

}  // namespace
}  // namespace Vorpex
