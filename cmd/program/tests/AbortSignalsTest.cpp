// SIGINT, SIGTERM and SIGHUP ask the job to stop; a second SIGINT ends the
// process; a signal held before the handlers waits for them. Each case runs
// in a child process of its own (death tests).

#include "cmd/program/AbortSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "platform/Abort.h"

namespace Vorpex {
namespace {

// Exit codes of the child: 10 + what it saw after its first signal.
[[noreturn]] void ReportFirstSignal() {
  const bool raised = AbortRequested().load() != 0;
  const bool received = AbortSignalReceived();
  _exit(10 + (raised ? 1 : 0) + (received ? 2 : 0));
}

TEST(AbortSignals, TerminateRaisesTheAbortFlagEachTime) {
  EXPECT_EXIT(
      {
        InstallAbortSignals();
        raise(SIGTERM);
        raise(SIGTERM);
        ReportFirstSignal();
      },
      ::testing::ExitedWithCode(13), "");
}

TEST(AbortSignals, FirstInterruptRaisesTheAbortFlag) {
  EXPECT_EXIT(
      {
        InstallAbortSignals();
        raise(SIGINT);
        ReportFirstSignal();
      },
      ::testing::ExitedWithCode(13), "");
}

TEST(AbortSignals, SecondInterruptEndsTheProcess) {
  EXPECT_EXIT(
      {
        InstallAbortSignals();
        raise(SIGINT);
        if (AbortRequested().load() == 0) _exit(1);
        raise(SIGINT);
        _exit(2);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(AbortSignals, HangUpRaisesTheAbortFlag) {
  EXPECT_EXIT(
      {
        InstallAbortSignals();
        raise(SIGHUP);
        ReportFirstSignal();
      },
      ::testing::ExitedWithCode(13), "");
}

TEST(AbortSignals, AHeldSignalWaitsForTheHandlers) {
  EXPECT_EXIT(
      {
        HoldAbortSignals();
        raise(SIGTERM);
        if (AbortSignalReceived()) _exit(1);
        InstallAbortSignals();
        ReportFirstSignal();
      },
      ::testing::ExitedWithCode(13), "");
}

TEST(AbortSignals, NothingBeforeASignal) {
  EXPECT_EXIT(
      {
        InstallAbortSignals();
        ReportFirstSignal();
      },
      ::testing::ExitedWithCode(10), "");
}

// The test hook stops the process at a point that VORPEX_TEST_STOP_AT names
// alone or among others (commas between them), and nowhere else. Each row
// runs in a child process that the test sees stop or end.
struct StopRow {
  const char* Name;
  const char* Wanted;  // the variable's value; null: not set
  const char* Point;
  bool Stops;
};
void PrintTo(const StopRow& row, std::ostream* os) { *os << row.Name; }

class StopForTestRows : public ::testing::TestWithParam<StopRow> {};

TEST_P(StopForTestRows, StopsOnlyAtANamedPoint) {
  const StopRow& row = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (row.Wanted != nullptr) {
      setenv("VORPEX_TEST_STOP_AT", row.Wanted, 1);
    } else {
      unsetenv("VORPEX_TEST_STOP_AT");
    }
    StopForTest(row.Point);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  const bool stopped = WIFSTOPPED(status);
  if (stopped) {
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_EQ(stopped, row.Stops);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, StopForTestRows,
                         ::testing::Values(StopRow{"Alone", "window", "window", true},
                                           StopRow{"FirstOfTwo", "window,lost", "window", true},
                                           StopRow{"LastOfTwo", "connecting,lost", "lost", true},
                                           StopRow{"NotAmongThem", "window,lost", "connecting", false},
                                           StopRow{"ALongerName", "windows", "window", false},
                                           StopRow{"AShorterName", "window,los", "lost", false},
                                           StopRow{"Unset", nullptr, "window", false}),
                         [](const ::testing::TestParamInfo<StopRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
