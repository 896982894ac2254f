/*
 * Runs RunOperation around small lambdas that stand in for the pipeline and checks what it makes
 * of their outcome. A lambda leaves a result code, fault lists or file texts in the
 * MGenerationRun; RunOperation turns these into warnings, errors and a closing status on the
 * logger. The RecordingLogger is the state that ties a test together: set-up messages go in before
 * the call, the progress object is built on it, and the expectations read it afterwards.
 */
#include "job/RunOperation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "job/tests/support/JobTestSupport.h"
#include "platform/Abort.h"
#include "platform/tests/support/Regex.h"

namespace Vorpex {
namespace {

using testing::RecordingLogger;

// Serves both as a message placed before the run and as an expected one, so a row can show that
// earlier messages survive and stay first.
const LogMessage kSetUpWarning{L"Parameter warning from job set-up", {L"detail"}};
const LogMessage kSetUpError{L"Parameter error from job set-up", {}};

// A pipeline that lands with a result code, a detail text and fault lists.
struct VerdictRow {
  const char* Name;
  bool SetUpWarning;
  bool SetUpError;
  // Left in the run by the pipeline whether it succeeds or fails; each point is expected back as
  // one detail text.
  std::vector<MFaultPoint> GridUp, GussetUp, GussetDown;
  int32_t Code;  // 0: the pipeline succeeds
  std::vector<LogMessage> Warnings;  // expected, set-up ones included
  std::vector<LogMessage> Errors;    // expected, set-up ones included
  std::wstring Status;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name when a
// case fails.
void PrintTo(const VerdictRow& row, std::ostream* out) { *out << row.Name; }

class Verdicts : public ::testing::TestWithParam<VerdictRow> {};

TEST_P(Verdicts, EndTheRunLog) {
  const VerdictRow& row = GetParam();
  RecordingLogger logger;
  // Must come before RunOperation: the expected lists then fail if the call clears or reorders
  // what set-up logged.
  if (row.SetUpWarning) logger.Warnings.push_back(kSetUpWarning);
  if (row.SetUpError) logger.Errors.push_back(kSetUpError);
  MGenerationRun run;
  InternalProgress progress(logger, nullptr, nullptr);
  const bool result = RunOperation(run, kSystemTechnologyMask, logger, progress,
                                   [&row](MGenerationRun& r, TechnologyMask, VorpexLogger&, InternalProgress&) {
                                     r.GridUpwardsToPartFaults = row.GridUp;
                                     r.GussetUpwardsToPartFaults = row.GussetUp;
                                     r.GussetDownwardsToPartFaults = row.GussetDown;
                                     // Set in every row, yet only the row with code 8 expects it
                                     // as a detail; code 21 gives an error without details.
                                     r.OutputFileText = L"/out/support.stl";
                                     r.ResultCode = row.Code;
                                     return row.Code == 0;
                                   });
  EXPECT_EQ(result, row.Code == 0);
  // Compares whole lists, so a missing, extra, repeated or misplaced message fails the row.
  EXPECT_EQ(logger.Warnings, row.Warnings);
  EXPECT_EQ(logger.Errors, row.Errors);
  EXPECT_EQ(logger.Status.OperationInfo, row.Status);
  // Holds for failed runs too: finished means ended, not succeeded.
  EXPECT_TRUE(logger.Status.Finished);
  // Written once before the pipeline, never at the end.
  EXPECT_EQ(logger.Writes.size(), 1u);
}

// A failure outranks warnings in the status, and warnings outrank a plain success. In
// fault_lists_in_their_order, two grid points and one upwards gusset point give two warnings, grid
// first, with counts 2 and 1; the empty downwards list adds none. In failure_lists_no_faults, code
// 21 suppresses the warning that its one grid point would otherwise bring.
INSTANTIATE_TEST_SUITE_P(
    Table, Verdicts,
    ::testing::Values(
        VerdictRow{"clean_run", false, false, {}, {}, {}, 0, {}, {}, L"Operation OK"},
        VerdictRow{"one_gusset_downwards_fault",
                   false, false, {}, {}, {{10, -5, 300}}, 0,
                   {{L"Number of gusset downwards to part faults: 1", {L"(10, -5, 300)"}}}, {},
                   L"Operation finished with warnings"},
        VerdictRow{"fault_lists_in_their_order",
                   false, false, {{1, 2, 3}, {-4, 5, -6}}, {{7, 8, 9}}, {}, 0,
                   {{L"Number of grid upwards to part faults: 2", {L"(1, 2, 3)", L"(-4, 5, -6)"}},
                    {L"Number of gusset upwards to part faults: 1", {L"(7, 8, 9)"}}},
                   {}, L"Operation finished with warnings"},
        VerdictRow{"set_up_warning_alone", true, false, {}, {}, {}, 0, {kSetUpWarning}, {},
                   L"Operation finished with warnings"},
        VerdictRow{"failed_write_after_a_set_up_error",
                   true, true, {}, {}, {}, 8, {kSetUpWarning},
                   {kSetUpError, {L"Failed to write file", {L"/out/support.stl"}}}, L"Operation failed"},
        VerdictRow{"failure_lists_no_faults",
                   false, false, {{1, 1, 1}}, {}, {}, 21, {}, {{L"Unknown error", {}}}, L"Operation failed"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RunOperation, StampsTheStartAndWritesTheLogBeforeThePipeline) {
  RecordingLogger logger;
  MGenerationRun run;
  InternalProgress progress(logger, nullptr, nullptr);
  // Filled inside the lambda, because after the call the order of stamp, write and pipeline could
  // no longer be told.
  size_t writesSeen = 0;
  std::wstring startSeen;
  RunOperation(run, kSystemTechnologyMask, logger, progress,
               [&](MGenerationRun&, TechnologyMask, VorpexLogger& l, InternalProgress&) {
                 writesSeen = logger.Writes.size();
                 startSeen = l.General.StartTime;
                 return true;
               });
  // Stops the test here on a mismatch, since the next lines index the first write.
  ASSERT_EQ(writesSeen, 1u);
  EXPECT_EQ(logger.Writes[0].Retries, 5u);
  EXPECT_EQ(logger.Writes[0].DelayMs, 1000u);
  // Equal only if the start time was stamped before the record was written.
  EXPECT_EQ(logger.Writes[0].StartTime, startSeen);
  // Checks the shape alone, as in 2024-01-31T08:05:09, not that the time is right. Narrowing
  // character by character is enough for the digits and signs the pattern accepts.
  EXPECT_TRUE(std::regex_match(std::string(startSeen.begin(), startSeen.end()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << std::string(startSeen.begin(), startSeen.end());
}

// A pipeline that stops at the abort flag, as every stage does.
TEST(RunOperation, CancelledRunFailsAsAbortedByUser) {
  // Has to live across the call: the lambda sets ResultAborted only while the flag reads nonzero.
  ScopedAbortRequest abort;
  RecordingLogger logger;
  MGenerationRun run;
  InternalProgress progress(logger, nullptr, nullptr);
  const bool result = RunOperation(run, kSystemTechnologyMask, logger, progress,
                                   [](MGenerationRun& r, TechnologyMask, VorpexLogger&, InternalProgress&) {
                                     if (AbortRequested().load() != 0) r.ResultCode = ResultAborted;
                                     return r.ResultCode.load() == 0;
                                   });
  EXPECT_FALSE(result);
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0], (LogMessage{L"Operation aborted by user", {}}));
  EXPECT_EQ(logger.Status.OperationInfo, L"Operation failed");
}

// The verdict goes into the record even when no log file is attached.
TEST(RunOperation, RecordsTheVerdictOnALoggerThatDoesNotLog) {
  RecordingLogger logger(false);
  MGenerationRun run;
  InternalProgress progress(logger, nullptr, nullptr);
  RunOperation(run, kSystemTechnologyMask, logger, progress,
               [](MGenerationRun& r, TechnologyMask, VorpexLogger&, InternalProgress&) {
                 r.ResultCode = ResultInvalidInput;
                 // Expected back as the detail of the invalid input error.
                 r.InputFileText = L"in.cli";
                 return false;
               });
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0], (LogMessage{L"Invalid or corrupt input file", {L"in.cli"}}));
  EXPECT_EQ(logger.Status.OperationInfo, L"Operation failed");
}

}  // namespace
}  // namespace Vorpex
