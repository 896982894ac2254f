// SIGINT, SIGTERM and SIGHUP at the moments before a run has its handlers:
// before the libraries are initialised, the start of the program, once the
// handlers are in but before a run limited by "-mc:N" holds the signals to
// start itself anew on its own processors, just before it starts anew (also
// when that fails), and the start of the program started anew. Each ends the run as a cancel (exit 5, files untouched), never the
// default action; a SIGINT or SIGHUP inherited as ignored stays ignored.
// The program stops itself at those moments through its test hook
// (VORPEX_TEST_STOP_AT), and the signal goes in while it is stopped.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kPrevious[] = "the supports of an earlier run";

struct SignalMoment {
  const char* Name = "";
  const char* StopAt = "start";  // the hook's point
  int Stop = 1;                  // the signal goes in at this stop of the program (1: the first)
  int Signal = SIGTERM;
  bool LimitCores = false;       // "-mc:1": the program starts itself anew
  std::vector<int> Ignored = {};  // inherited as ignored
  bool Cancelled = true;          // else the run ends as if no signal had come
  // The program runs from a copy that loses its execute rights at the stop,
  // so that starting anew fails and the run goes on in the first process.
  bool RestartFails = false;
};
void PrintTo(const SignalMoment& row, std::ostream* os) { *os << row.Name; }

class EarlySignals : public ::testing::TestWithParam<SignalMoment> {};

TEST_P(EarlySignals, CancelOrIgnoreNeverKill) {
  const SignalMoment& row = GetParam();
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (row.LimitCores && CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: -mc:1 starts nothing anew";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  sandbox.Write("supports.stl", kPrevious);
  sandbox.ExtraEnvironment = {std::string("VORPEX_TEST_STOP_AT=") + row.StopAt};
  const std::filesystem::path copy = sandbox.Temporary() / "VorpexCMD";
  if (row.RestartFails) {
    std::filesystem::copy_file(ProgramSandbox::BuiltProgram(), copy);
    sandbox.ProgramFile = copy;
  }
  sandbox.IgnoredSignals = row.Ignored;
  const std::vector<std::string> before = sandbox.WorkFiles();

  std::vector<std::string> args{"default.vorpex_par", "part.stl", "supports.stl"};
  if (row.LimitCores) args.push_back("-mc:1");
  int stops = 0;
  const pid_t pid = sandbox.Start(args);
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60), [&](int stop) {
    stops = stop;
    if (stop == row.Stop) {
      // No execute bit at all: refused to every user, root too.
      if (row.RestartFails) std::filesystem::permissions(copy, std::filesystem::perms::owner_read);
      ASSERT_EQ(kill(pid, row.Signal), 0);
    }
  });

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0) << "ended by signal " << result.Signal;
  EXPECT_GE(stops, row.Stop) << "the program stopped fewer times than the row needs";
  if (row.Cancelled) {
    EXPECT_EQ(result.ExitCode, 5) << result.Stderr;
    EXPECT_EQ(result.Stderr, "VorpexCMD: error: Operation aborted by user\n");
    EXPECT_EQ(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl"), kPrevious);
    EXPECT_EQ(sandbox.WorkFiles(), before);
  } else {
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    EXPECT_EQ(result.Stderr, "");
    const std::string written = Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl");
    EXPECT_NE(written, kPrevious);
    EXPECT_GT(written.size(), 84u);  // a binary STL's header and count, and facets
  }
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EarlySignals,
    ::testing::Values(
        SignalMoment{.Name = "TerminateBeforeTheHandlers"},
        SignalMoment{.Name = "InterruptBeforeTheHandlers", .Signal = SIGINT},
        SignalMoment{.Name = "HangUpBeforeTheHandlers", .Signal = SIGHUP},
        SignalMoment{.Name = "TerminateJustBeforeTheRestart", .StopAt = "restart", .LimitCores = true},
        SignalMoment{.Name = "InterruptJustBeforeTheRestart", .StopAt = "restart", .Signal = SIGINT,
                     .LimitCores = true},
        // Before any library's initialisation: only the loader has run.
        SignalMoment{.Name = "TerminateBeforeTheLibraries", .StopAt = "preinit"},
        SignalMoment{.Name = "HangUpBeforeTheLibraries", .StopAt = "preinit", .Signal = SIGHUP},
        // The handlers are in, the signals not yet held for the restart: the
        // signal must keep the program from starting anew, which would lose it.
        SignalMoment{.Name = "TerminateBeforeTheRestartHoldsTheSignals", .StopAt = "cores", .LimitCores = true},
        // Starting anew fails: the run goes on here, and the signal held
        // for the restart is handled.
        SignalMoment{.Name = "TerminateWhenTheRestartFails", .StopAt = "restart", .LimitCores = true,
                     .RestartFails = true},
        SignalMoment{.Name = "TerminateDuringTheRestart", .Stop = 2, .LimitCores = true},
        SignalMoment{.Name = "HangUpDuringTheRestart", .Stop = 2, .Signal = SIGHUP, .LimitCores = true},
        SignalMoment{.Name = "InheritedIgnoredInterrupt", .Signal = SIGINT, .Ignored = {SIGINT}, .Cancelled = false},
        SignalMoment{.Name = "InheritedIgnoredInterruptAcrossTheRestart", .Stop = 2, .Signal = SIGINT,
                     .LimitCores = true, .Ignored = {SIGINT}, .Cancelled = false},
        SignalMoment{.Name = "InheritedIgnoredHangUp", .Signal = SIGHUP, .Ignored = {SIGHUP}, .Cancelled = false}),
    [](const ::testing::TestParamInfo<SignalMoment>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
