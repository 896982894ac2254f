// A progress window ("-p") that the display does not show within 5 s of
// its thread's start: a window's thread that a busy machine starves, or
// that nothing lets go, before it has connected to the display. The run
// then says so and shows the bar of its terminal instead, and ends once its
// outputs are in place although the thread never answers; a window shown
// just short of the bound is kept. The window's thread is held by a
// preloaded library (cmd/tests/preload/HeldWindow.cpp) as it connects; the
// run's clock stands still through it from the ask of the display until
// that hold, then shows the wait as having lasted that long at once, and no
// longer until the run goes on: what the run decides follows from the
// events alone, whatever the machine's load. And a run whose window's
// libraries would wait forever in their clean-up at exit still ends once
// its outputs are in place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tests/support/Fifo.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/XvfbServer.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::Fifo;
using testing::ProgramResult;
using testing::ProgramSandbox;
using testing::XvfbServer;

constexpr char kWarning[] = "VorpexCMD: warning: Progress window not shown: the display did not show it within 5 s";

struct HeldRow {
  const char* Name;
  // How long the run's wait for its window seems to have lasted while the
  // window's thread is held.
  int ClockJumpMs;
  // The thread is let go once the run has looked at that clock; else it
  // stays held until the process ends (a window's thread that never
  // answers).
  bool Released;
  bool Terminal;       // standard error is a terminal
  bool FallsBack;      // the run warns and shows what it shows without a window
};
void PrintTo(const HeldRow& row, std::ostream* os) { *os << row.Name; }

class HeldWindowThread : public ::testing::TestWithParam<HeldRow> {};

TEST_P(HeldWindowThread, TheWindowShowsWithinTheBoundOrTheRunFallsBack) {
  const HeldRow& row = GetParam();
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << server.Problem();
  ProgramSandbox sandbox;
  const fs::path events = sandbox.Temporary().parent_path() / "events";
  ASSERT_TRUE(fs::create_directory(events));
  const Fifo notice(events / "notice"), release(events / "release");
  ASSERT_TRUE(notice.Ok() && release.Ok());
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.ShowWindowsOn(server.Display());
  // g++'s AddressSanitizer asks to come first; the preloaded library holds
  // nothing it watches.
  for (const std::string& entry :
       {std::string("LD_PRELOAD=") + VORPEX_HELD_WINDOW, std::string("ASAN_OPTIONS=verify_asan_link_order=0"),
        std::string("VORPEX_TEST_HOLD_WINDOW=1"), "VORPEX_TEST_NOTICE=" + notice.Path(),
        "VORPEX_TEST_CLOCK_JUMP_MS=" + std::to_string(row.ClockJumpMs)}) {
    sandbox.ExtraEnvironment.push_back(entry);
  }
  if (row.Released) sandbox.ExtraEnvironment.push_back("VORPEX_TEST_RELEASE=" + release.Path());

  const pid_t pid =
      sandbox.Start({"default.vorpex_par", "mushroom.stl", "supports.stl", "-l:run.xml", "-p"}, row.Terminal);
  // A run that ends without them (a thread never held, a clock never
  // looked at while it was) ends the waits for the events at once.
  const testing::ProcessEnd ended(pid);
  const char held = notice.Next(std::chrono::seconds(60), ended.Descriptor());
  const char looked = held == 'W' ? notice.Next(std::chrono::seconds(60), ended.Descriptor()) : 0;
  if (row.Released) release.Put('G');
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(120));

  ASSERT_EQ(held, 'W') << "the window's thread was never held\n" << result.Stderr;
  ASSERT_EQ(looked, 'C') << "the run never looked at its clock while the thread was held\n" << result.Stderr;
  ASSERT_FALSE(result.TimedOut) << "still running after 120 s";
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  // On a terminal the warning's line ends as the terminal ends it.
  const std::string warning = std::string(kWarning) + (row.Terminal ? "\r\n" : "\n");
  const bool warned = result.Stderr.find(warning) != std::string::npos;
  const bool bar = result.Stderr.find("\rPreparing input [") != std::string::npos;
  EXPECT_EQ(warned, row.FallsBack) << result.Stderr;
  EXPECT_EQ(bar, row.FallsBack && row.Terminal) << result.Stderr;
  if (!row.Terminal) {
    EXPECT_EQ(result.Stderr, row.FallsBack ? warning : "");
  }
  EXPECT_EQ(sandbox.WorkFiles(),
            (std::vector<std::string>{"default.vorpex_par", "mushroom.stl", "run.xml", "supports.stl"}));
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeldWindowThread,
    ::testing::Values(
        // The thread never lets go: the run ends all the same, its outputs in place.
        HeldRow{"NotShownIn5sFallsBackToTheBar", 5000, false, true, true},
        HeldRow{"NotShownIn5sWarnsWithoutATerminal", 5000, false, false, true},
        HeldRow{"ShownJustShortOf5sIsKept", 4999, true, true, false}),
    [](const ::testing::TestParamInfo<HeldRow>& info) { return std::string(info.param.Name); });

// The window shows and goes as it should, but a clean-up at exit of the
// libraries its thread started never returns (as Qt's wait for threads of
// their own, which a display that stopped answering may hold): the run
// ends all the same once its outputs are in place, with its exit status.
TEST(WindowCleanUpAtExit, NeverHoldsUpTheRunsEnd) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << server.Problem();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.ShowWindowsOn(server.Display());
  for (const std::string& entry : {std::string("LD_PRELOAD=") + VORPEX_HELD_WINDOW,
                                   std::string("ASAN_OPTIONS=verify_asan_link_order=0"),
                                   std::string("VORPEX_TEST_STUCK_AT_EXIT=1")}) {
    sandbox.ExtraEnvironment.push_back(entry);
  }
  const ProgramResult result =
      sandbox.Run({"default.vorpex_par", "mushroom.stl", "supports.stl", "-l:run.xml", "-p"}, std::chrono::seconds(60));

  ASSERT_FALSE(result.TimedOut) << "still running 60 s after its start";
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr.find("VorpexCMD:"), std::string::npos) << result.Stderr;
  EXPECT_EQ(sandbox.WorkFiles(),
            (std::vector<std::string>{"default.vorpex_par", "mushroom.stl", "run.xml", "supports.stl"}));
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

}  // namespace
}  // namespace Vorpex
