// SIGINT, SIGTERM and SIGHUP ask the job to stop; a second SIGINT ends the
// process; a signal held before the handlers waits for them. Each case runs
// in a child process of its own (death tests).

#include "cmd/program/AbortSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace
}  // namespace Vorpex
