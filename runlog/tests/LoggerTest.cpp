/*
 * Checks what a logger keeps in its record and when that record reaches the disk. A logger is
 * itself a VyrVorpexLoggerInfo, so tests compare and assign it through that base. VorpexCMDLogger
 * records and writes once a file is attached, while VorpexLoggerStub does not log. The waits
 * between write attempts go through the function from DelayLog, and its Calls list is how the
 * tests count retries. Destroying a logger may still save and wait, so the delay log and the
 * folder are declared before it.
 */
#include "runlog/Logger.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <functional>

#include "documents/tests/support/DocumentsTestSupport.h"
#include "runlog/tests/support/RunLogFixtures.h"

namespace Vorpex {
namespace {

using testing::DelayLog;
using testing::FilledRecord;

// The values are written out here instead of taken from the code's constants, so a changed
// constant is noticed.
TEST(RunLogRecord, StartsAtTheInitialValues) {
  const VyrVorpexLoggerInfo r;
  EXPECT_EQ(r.Version.LogFileVersion, 0u);
  EXPECT_EQ(r.Version.ApplicationVersion, L"X.X.X.X");
  EXPECT_EQ(r.Status.OperationInfo, L"Operation Uninitialised");
  EXPECT_FALSE(r.Status.Finished);
  EXPECT_TRUE(r.Platform.Parts.empty());
  EXPECT_TRUE(r.Warnings.empty());
  EXPECT_TRUE(r.Errors.empty());
  const LogDimensions& box = r.Platform.Support.Dimensions;
  // The minimum starts at the largest double, so the first coordinate compared with it becomes the
  // new minimum.
  for (double min : {box.MinX, box.MinY, box.MinZ}) EXPECT_EQ(min, 1.7976931348623157e308);
  // The smallest positive normal double, not the most negative one.
  for (double max : {box.MaxX, box.MaxY, box.MaxZ}) EXPECT_EQ(max, 2.2250738585072014e-308);
  EXPECT_TRUE(box.IsEmpty());
  EXPECT_FALSE(r.InternalInfo.Enabled);
}

TEST(RunLogRecord, ResetAfterARunGivesTheInitialRecord) {
  VyrVorpexLoggerInfo r = FilledRecord();
  r.Reset();
  EXPECT_EQ(r, VyrVorpexLoggerInfo{});
  // Checked apart from the comparison above, which would also hold if the initial value itself had
  // changed.
  EXPECT_EQ(r.Version.ApplicationVersion, L"X.X.X.X");
  EXPECT_FALSE(r.InternalInfo.Enabled);
}

TEST(RunLogRecord, ResetThroughALoggerKeepsItsFile) {
  testing::DelayLog delays;
  VyrSAX::testing::TempDir dir;
  VorpexCMDLogger logger(delays.Delay());
  logger.AttachLogFile(dir.WideFile("run_log.xml"));
  // Assigning through the base replaces the record only; the attached file belongs to the logger
  // and stays.
  static_cast<VyrVorpexLoggerInfo&>(logger) = FilledRecord();
  logger.Reset();
  EXPECT_EQ(static_cast<const VyrVorpexLoggerInfo&>(logger), VyrVorpexLoggerInfo{});
  // Reset clears the record but does not detach the file.
  EXPECT_TRUE(logger.IsLogging());
}

// One Add sequence, and the lists and Finished it leaves on a logging logger.
struct AddCase {
  const char* Name;
  // Takes the base class, so the same steps can run on each kind of logger.
  std::function<void(VorpexLogger&)> Add;
  std::vector<LogMessage> Errors;
  std::vector<LogMessage> Warnings;
  // True after an error and false after warnings alone.
  bool Finished;
};

void PrintTo(const AddCase& c, std::ostream* out) { *out << c.Name; }

class AddOperations : public ::testing::TestWithParam<AddCase> {};

// The same steps run three times: on a logger without a file, on the stub, and on a logger with a
// file. Only the last may change its record.
TEST_P(AddOperations, RecordOnlyWhileALogFileIsAttached) {
  const AddCase& c = GetParam();
  DelayLog delays;
  VyrSAX::testing::TempDir dir;

  VorpexCMDLogger silent(delays.Delay());
  c.Add(silent);
  // The whole record is compared, so Finished must not change either.
  EXPECT_EQ(static_cast<const VyrVorpexLoggerInfo&>(silent), VyrVorpexLoggerInfo{});

  VorpexLoggerStub stub;
  c.Add(stub);
  EXPECT_EQ(static_cast<const VyrVorpexLoggerInfo&>(stub), VyrVorpexLoggerInfo{});

  VorpexCMDLogger logging(delays.Delay());
  logging.AttachLogFile(dir.WideFile("log.xml"));
  c.Add(logging);
  EXPECT_EQ(logging.Errors, c.Errors);
  EXPECT_EQ(logging.Warnings, c.Warnings);
  EXPECT_EQ(logging.Status.Finished, c.Finished);
}

// An empty sub line is kept as one empty entry and differs from having none. Both AddError forms
// set Finished.
INSTANTIATE_TEST_SUITE_P(
    Logger, AddOperations,
    ::testing::Values(
        AddCase{"ErrorAlone", [](VorpexLogger& l) { l.AddError(L"e"); }, {{L"e", {}}}, {}, true},
        AddCase{"ErrorWithSubLine", [](VorpexLogger& l) { l.AddError(L"e", L"s"); },
                {{L"e", {L"s"}}}, {}, true},
        AddCase{"ErrorWithEmptySubLine", [](VorpexLogger& l) { l.AddError(L"e", L""); },
                {{L"e", {L""}}}, {}, true},
        AddCase{"SubLinesGoToTheLastError",
                [](VorpexLogger& l) {
                  l.AddError(L"a");
                  l.AddError(L"b", L"b1");
                  // Goes to b, the latest error, which ends with b1 and b2 while a stays without
                  // sub lines.
                  l.AddErrorSubInfo(L"b2");
                },
                {{L"a", {}}, {L"b", {L"b1", L"b2"}}}, {}, true},
        AddCase{"WarningWithSubLine", [](VorpexLogger& l) { l.AddWarning(L"w", L"s"); }, {},
                {{L"w", {L"s"}}}, false},
        AddCase{"SubLinesGoToTheLastWarning",
                [](VorpexLogger& l) {
                  l.AddWarning(L"a", L"a1");
                  l.AddWarning(L"b");
                  // b was added without a sub line, so this becomes its first; a keeps only a1.
                  l.AddWarningSubInfo(L"b1");
                },
                {}, {{L"a", {L"a1"}}, {L"b", {L"b1"}}}, false},
        AddCase{"SubLineWithoutMessageIsDropped",
                [](VorpexLogger& l) {
                  // With no message to attach to, the sub lines vanish. Finished also stays false,
                  // so a sub line alone does not count as an error.
                  l.AddErrorSubInfo(L"x");
                  l.AddWarningSubInfo(L"y");
                },
                {}, {}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Logger, AttachingAgainWritesOnlyToTheNewPath) {
  DelayLog delays;
  VyrSAX::testing::TempDir dir;
  {
    VorpexCMDLogger logger(delays.Delay());
    logger.AttachLogFile(dir.WideFile("first.xml"));
    // Replaces the path before anything was written, so first.xml must not appear, not even when
    // the logger is destroyed.
    logger.AttachLogFile(dir.WideFile("second.xml"));
    EXPECT_EQ(logger.LogFilePath(), dir.WideFile("second.xml"));
    logger.WriteLog(0, 1000);
    EXPECT_TRUE(std::filesystem::exists(dir.File("second.xml")));
    // Set after the last WriteLog, so it can reach the file only through the save in the
    // destructor.
    logger.Status.OperationInfo = L"last words";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("first.xml")));
  VyrVorpexLoggerInfo read;
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(read).Load(dir.WideFile("second.xml")));
  EXPECT_EQ(read.Status.OperationInfo, L"last words");
  // Every write worked at the first attempt, so no wait was asked for.
  EXPECT_TRUE(delays.Calls.empty());
}

TEST(Logger, DestructorRetriesTenTimesOneSecondApart) {
  DelayLog delays;
  VyrSAX::testing::TempDir dir;
  {
    VorpexCMDLogger logger(delays.Delay());
    // The folder does not exist, so each attempt to write fails.
    logger.AttachLogFile(dir.WideFile("missing/log.xml"));
  }
  // Ten waits mean eleven attempts, the first one included. The parentheses matter: they make ten
  // elements of 1000, while braces would make the two elements 10 and 1000.
  EXPECT_EQ(delays.Calls, std::vector<uint32_t>(10, 1000));
}

TEST(Logger, LastWriteSucceededFollowsTheLatestWrite) {
  DelayLog delays;
  VyrSAX::testing::TempDir dir;
  VorpexCMDLogger logger(delays.Delay());
  // True before any write has been made, so a run that has not written yet does not look like a
  // failed one.
  EXPECT_TRUE(logger.LastWriteSucceeded());
  logger.AttachLogFile(dir.WideFile("missing/log.xml"));  // its folder does not exist
  logger.WriteLog(1, 1000);
  EXPECT_FALSE(logger.LastWriteSucceeded());
  // One retry costs one wait. Here the braces make a list with the single element 1000.
  EXPECT_EQ(delays.Calls, std::vector<uint32_t>{1000});
  // With the folder in place the next write works at its first attempt.
  std::filesystem::create_directory(dir.File("missing"));
  logger.WriteLog(1, 1000);
  EXPECT_TRUE(logger.LastWriteSucceeded());
  EXPECT_TRUE(std::filesystem::exists(dir.File("missing/log.xml")));
}

// A log that cannot be written holds the run up once, not at every stage
// change: after a failed write the next ones make one attempt each until
// one succeeds; the final save retries again, and the destructor then
// saves no more.
TEST(Logger, AFailedWriteIsRetriedAgainOnlyAtTheFinalSave) {
  DelayLog delays;
  VyrSAX::testing::TempDir dir;
  {
    VorpexCMDLogger logger(delays.Delay());
    logger.AttachLogFile(dir.WideFile("missing/log.xml"));
    // The first failure uses all five retries and so asks for five waits.
    logger.WriteLog(5, 1000);
    EXPECT_EQ(delays.Calls.size(), 5u);
    // Twelve more failing writes add no wait, since each makes a single attempt.
    for (int stageChange = 0; stageChange < 12; ++stageChange) logger.WriteLog(5, 1000);
    EXPECT_EQ(delays.Calls.size(), 5u);
    EXPECT_FALSE(logger.LastWriteSucceeded());
    EXPECT_FALSE(logger.SaveFinal());
    // The final save brings its own ten retries: 5 + 10 = 15.
    EXPECT_EQ(delays.Calls.size(), 15u);
  }
  // Still 15 after the logger is gone, so the destructor did not repeat the save.
  EXPECT_EQ(delays.Calls, std::vector<uint32_t>(15, 1000));

  // Once a write succeeds again, retries are back.
  delays.Calls.clear();
  VorpexCMDLogger logger(delays.Delay());
  logger.AttachLogFile(dir.WideFile("later/log.xml"));
  // Two waits, and later writes are down to one attempt each.
  logger.WriteLog(2, 1000);
  std::filesystem::create_directory(dir.File("later"));
  // The success is what brings the retries back.
  logger.WriteLog(2, 1000);
  EXPECT_TRUE(logger.LastWriteSucceeded());
  std::filesystem::remove_all(dir.File("later"));
  logger.WriteLog(2, 1000);
  // Two waits from the first write, none from the successful one, and two after the folder was
  // removed.
  EXPECT_EQ(delays.Calls, std::vector<uint32_t>(4, 1000));
  EXPECT_FALSE(logger.SaveFinal());
}

// A new log shows the run as it goes; one over an earlier file is written
// once, at the last save, and a run that changed none of its outputs (a
// cancel) leaves an earlier log as it was.
struct LastSaveRow {
  // One course of a run: what lies at the path before it, whether the run asks to keep that, and
  // what the file says during and after.
  const char* Name;
  bool Earlier;        // a log of an earlier run is at the path
  bool KeepPrevious;   // the run kept its outputs as they were
  const wchar_t* MidRun;  // what the file says after a write during the run; null: the earlier file
  const wchar_t* AtTheEnd;
};
void PrintTo(const LastSaveRow& row, std::ostream* os) { *os << row.Name; }

class LastSave : public ::testing::TestWithParam<LastSaveRow> {};

// Follows one run from attaching the file to the final save and reads the file at both points.
TEST_P(LastSave, EarlierLogStaysUntilTheEndOrWithTheOutputs) {
  const LastSaveRow& row = GetParam();
  DelayLog delays;
  VyrSAX::testing::TempDir dir;
  const std::wstring path = dir.WideFile("run.xml");
  // Loads into a fresh record on each call. The text "(no log)" tells a file that cannot be loaded
  // from one with an empty operation text.
  const auto says = [&]() -> std::wstring {
    VyrVorpexLoggerInfo read;
    if (!VyrVorpexLoggerInfoFile(read).Load(path)) return L"(no log)";
    return read.Status.OperationInfo;
  };
  // The earlier log has to be there before AttachLogFile, as WritesAsItGoes is asked right after
  // it.
  if (row.Earlier) {
    VyrVorpexLoggerInfo earlier;
    earlier.Status.OperationInfo = L"earlier run";
    ASSERT_TRUE(VyrVorpexLoggerInfoFile(earlier).Save(path, 0, 0));
  }
  VorpexCMDLogger logger(delays.Delay());
  logger.AttachLogFile(path);
  EXPECT_EQ(logger.WritesAsItGoes(), !row.Earlier);
  logger.Status.OperationInfo = L"mid-run";
  // Over an earlier log this call must leave the file alone.
  logger.WriteLog(0, 0);
  EXPECT_EQ(says(), row.MidRun != nullptr ? row.MidRun : L"earlier run");
  logger.Status.OperationInfo = L"cancelled";
  // Matters only when there was an earlier log; a new log is still written with its last state.
  if (row.KeepPrevious) logger.KeepPreviousLog();
  // Leaving the earlier log in place counts as success too.
  EXPECT_TRUE(logger.SaveFinal());
  EXPECT_EQ(says(), row.AtTheEnd);
  EXPECT_TRUE(delays.Calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Logger, LastSave,
    ::testing::Values(LastSaveRow{"NewLogAsTheRunGoes", false, false, L"mid-run", L"cancelled"},
                      LastSaveRow{"NewLogOfACancelledRunIsWritten", false, true, L"mid-run", L"cancelled"},
                      LastSaveRow{"EarlierLogReplacedAtTheEnd", true, false, nullptr, L"cancelled"},
                      LastSaveRow{"EarlierLogKeptByACancel", true, true, nullptr, L"earlier run"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Logger, WithoutAFileNothingIsWritten) {
  DelayLog delays;
  VyrSAX::testing::TempDir dir;
  {
    VorpexCMDLogger logger(delays.Delay());
    logger.AddError(L"lost");
    // Without a file there is nothing to retry, so the five retries offered here cause no wait.
    logger.WriteLog(5, 1000);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_TRUE(delays.Calls.empty());
}

struct MemoryCase {
  const char* Name;
  uint64_t Bytes;
  uint64_t MiB;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.Name; }

class CollectSystemInfoRam : public ::testing::TestWithParam<MemoryCase> {};

// 17179869184 / 1048576 is exactly 16384, and one byte less gives 16383. Anything below 1 MiB
// gives 0, the same as an unknown size.
TEST_P(CollectSystemInfoRam, IsWholeMiBRoundedDown) {
  SystemFacts facts;
  facts.TotalMemoryBytes = GetParam().Bytes;
  VorpexLoggerStub logger;  // works whether or not the logger logs
  logger.CollectSystemInfo(facts);
  EXPECT_EQ(logger.System.Ram, GetParam().MiB);
}

INSTANTIATE_TEST_SUITE_P(Logger, CollectSystemInfoRam,
                         ::testing::Values(MemoryCase{"SixteenGiB", 17179869184u, 16384},
                                           MemoryCase{"OneByteLess", 17179869183u, 16383},
                                           MemoryCase{"BelowOneMiB", 1048575u, 0},
                                           MemoryCase{"Unknown", 0, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The facts are made up, so the expected texts do not depend on the machine that runs the test.
TEST(Logger, CollectSystemInfoFillsTheSystemTextsAndLeavesTheCores) {
  SystemFacts facts;
  facts.OperatingSystem = L"Debian GNU/Linux 12 (bookworm) x64";
  facts.Processor = {L"Intel(R) Xeon(R) CPU E5645 @ 2.40GHz", L"GenuineIntel",
                     L"x86_64 Family 6 Model 44 Stepping 2"};
  VorpexLoggerStub logger;
  // Set beforehand to show that collecting leaves the core counts to someone else; the logical
  // count stays at its initial 0.
  logger.System.NumPhysicalCores = 6;
  logger.CollectSystemInfo(facts);
  EXPECT_EQ(logger.System.OperatingSystem, L"Debian GNU/Linux 12 (bookworm) x64");
  // Name and identifier are joined by one blank; the vendor is not part of the text.
  EXPECT_EQ(logger.System.Processor,
            L"Intel(R) Xeon(R) CPU E5645 @ 2.40GHz x86_64 Family 6 Model 44 Stepping 2");
  EXPECT_EQ(logger.System.NumPhysicalCores, 6u);
  EXPECT_EQ(logger.System.NumLogicalCores, 0u);
}

// Reads the real machine, so only the presence of values can be checked. The memory check needs
// sysinfo to work and at least 1 MiB. The system text falls back to "Unknown", and ProcessorText
// gives at least a blank.
TEST(Logger, CollectSystemInfoDescribesThisMachine) {
  VorpexLoggerStub logger;
  logger.CollectSystemInfo();
  EXPECT_GT(logger.System.Ram, 0u);
  EXPECT_FALSE(logger.System.OperatingSystem.empty());
  EXPECT_FALSE(logger.System.Processor.empty());
}

}  // namespace
}  // namespace Vorpex
