// After the run: its outcome and exit status, and zip destinations packed
// from their component files (checked with the system's unzip).

#include "cmd/RunAftermath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Abort.h"
#include "platform/DestinationLock.h"
#include "platform/FileReplacement.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;

namespace fs = std::filesystem;

constexpr wchar_t kAborted[] = L"Operation aborted by user";
constexpr wchar_t kNoSpace[] = L"There is not enough space between the part and the machine platform";

struct OutcomeRow {
  const char* Name;
  bool Succeeded;
  std::vector<std::wstring> Errors;  // descriptions, in order
  size_t ErrorsBefore;
  RunOutcome Outcome;
  int Exit;
};
void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.Name; }

class RunOutcomes : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(RunOutcomes, ToldByTheRunsError) {
  const OutcomeRow& row = GetParam();
  VyrVorpexLoggerInfo record;
  for (const std::wstring& e : row.Errors) record.Errors.push_back(LogMessage{e, {}});
  const RunOutcome outcome = ClassifyRun(row.Succeeded, record, row.ErrorsBefore);
  EXPECT_EQ(outcome, row.Outcome);
  EXPECT_EQ(static_cast<int>(ExitStatusOf(outcome)), row.Exit);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunOutcomes,
    ::testing::Values(OutcomeRow{"Succeeded", true, {}, 0, RunOutcome::Succeeded, 0},
                      OutcomeRow{"SucceededAfterSetUpErrors", true, {L"x"}, 1, RunOutcome::Succeeded, 0},
                      OutcomeRow{"Cancelled", false, {kAborted}, 0, RunOutcome::Cancelled, 5},
                      OutcomeRow{"Failed", false, {kNoSpace}, 0, RunOutcome::Failed, 4},
                      OutcomeRow{"AbortBeforeTheRunIsNotTheRuns", false, {kAborted}, 1, RunOutcome::Failed, 4},
                      OutcomeRow{"FailedWithoutAnError", false, {}, 0, RunOutcome::Failed, 4}),
    [](const ::testing::TestParamInfo<OutcomeRow>& info) { return info.param.Name; });

TEST(ExitStatuses, ValuesScriptsRelyOn) {
  EXPECT_EQ(static_cast<int>(ExitStatus::Success), 0);
  EXPECT_EQ(static_cast<int>(ExitStatus::Refused), 1);
  EXPECT_EQ(static_cast<int>(ExitStatus::CommandLineError), 2);
  EXPECT_EQ(static_cast<int>(ExitStatus::DestinationRejected), 3);
  EXPECT_EQ(static_cast<int>(ExitStatus::RunFailed), 4);
  EXPECT_EQ(static_cast<int>(ExitStatus::RunCancelled), 5);
}

// The standard output of a shell command and its exit status.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  status = pclose(pipe);
  return out;
}

// A zip destination as job set-up leaves it: <root>/<uuid>/parts.slc/, here
// with two component files and a subfolder.
class ZipDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    Shell("command -v unzip", status);
    if (status != 0) GTEST_SKIP() << "unzip is not installed (tools/install-deps.sh installs it)";
    fs::create_directories(folder_ / "sub");
    std::ofstream(folder_ / "parts_2.slc", std::ios::binary) << "second component";
    std::ofstream(folder_ / "parts_1.slc", std::ios::binary) << "first component";
    std::ofstream(folder_ / "sub" / "nested.slc", std::ios::binary) << "not packed";
    fs::create_directories(zip_.parent_path());
  }

  std::vector<std::string> EntryNames() const {
    int status = 0;
    std::istringstream lines(Shell("unzip -Z1 '" + zip_.string() + "'", status));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }

  std::vector<std::string> FilesBesideTheZip() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(zip_.parent_path())) names.push_back(entry.path().filename());
    return names;
  }

  Platform::testing::TempFolder root_;
  fs::path uuid_ = root_.Path() / "0c7e29c8-8b5e-4a39-9f0e-2d6f0e3f1a11";
  fs::path folder_ = uuid_ / "parts.slc";
  fs::path zip_ = root_.Path() / "out" / "parts.slc.zip";
};

TEST_F(ZipDestinationTest, EntriesUnderTheInnerNameWithForwardSlashes) {
  MOutputSet outputs;
  ASSERT_TRUE(PackZipDestination(folder_.wstring(), zip_.wstring(), outputs));
  EXPECT_FALSE(fs::exists(zip_)) << "in place only with the run's other outputs";
  MOutputSetFailure failure;
  ASSERT_TRUE(outputs.Commit(failure));
  EXPECT_EQ(EntryNames(), (std::vector<std::string>{"parts.slc/parts_1.slc", "parts.slc/parts_2.slc"}));
  int status = 0;
  Shell("unzip -tq '" + zip_.string() + "'", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Shell("unzip -p '" + zip_.string() + "' parts.slc/parts_2.slc", status), "second component");
  EXPECT_EQ(FilesBesideTheZip(), std::vector<std::string>{"parts.slc.zip"});
}

TEST_F(ZipDestinationTest, AFailureLeavesThePreviousZip) {
  std::ofstream(zip_, std::ios::binary) << "a good zip of an earlier run";
  fs::remove_all(folder_);
  MOutputSet outputs;
  EXPECT_FALSE(PackZipDestination(folder_.wstring(), zip_.wstring(), outputs));
  EXPECT_TRUE(outputs.Empty());
  EXPECT_EQ(ReadFileBytes(zip_), "a good zip of an earlier run");
  EXPECT_EQ(FilesBesideTheZip(), std::vector<std::string>{"parts.slc.zip"});

  const fs::path blocked = root_.Path() / "blocker" / "parts.slc.zip";
  std::ofstream(root_.Path() / "blocker") << "a file where the folder would be";
  ASSERT_TRUE(fs::create_directories(folder_));
  EXPECT_FALSE(PackZipDestination(folder_.wstring(), blocked.wstring(), outputs));
  EXPECT_TRUE(outputs.Empty());
}

struct FinishRow {
  const char* Name;
  RunOutcome Run;     // how the job ended
  bool Written;       // the job wrote every output (it may have failed after)
  bool FolderThere;   // the component folder at the end of the run
  bool CancelAfter;   // a cancel came after the job ended
  RunOutcome Result;
  bool Placed;        // the zip and the job's own output in place afterwards
  std::vector<std::wstring> Errors;  // "zip" stands for the zip path
  const wchar_t* OperationInfo;
  std::vector<std::wstring> Outputs;  // "zip": the zip path, "stl": the job's output
  std::vector<std::wstring> Kept = {};  // the previous outputs named as kept, the same way
};
void PrintTo(const FinishRow& row, std::ostream* os) { *os << row.Name; }

class FinishOutputs : public ZipDestinationTest, public ::testing::WithParamInterface<FinishRow> {};

// The job's outputs and the zip destinations go in place together, after
// a run that wrote them all, and only when every one of them was written.
TEST_P(FinishOutputs, AllInPlaceOrNone) {
  const FinishRow& row = GetParam();
  if (!row.FolderThere) fs::remove_all(folder_);
  const fs::path stl = zip_.parent_path() / "parts.stl";
  std::ofstream(stl, std::ios::binary) << "previous supports";
  MOutputSet outputs;
  Platform::MFileReplacement* held = outputs.Add(stl.wstring());
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->Write("new supports"));
  VyrVorpexLoggerInfo record;
  record.Status.OperationInfo = L"Operation OK";
  record.Platform.Support.OutputFileName = {stl.wstring(), (folder_ / "parts_1.slc").wstring(),
                                            (folder_ / "parts_2.slc").wstring()};
  auto expand = [&](const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> out;
    for (const std::wstring& l : lines) out.push_back(l == L"zip" ? zip_.wstring() : l == L"stl" ? stl.wstring() : l);
    return out;
  };

  ScopedAbortRequest cancel(row.CancelAfter);
  EXPECT_EQ(FinishRunOutputs({{zip_.wstring(), folder_.wstring()}}, row.Run, row.Written, outputs, record, {}),
            row.Result);
  EXPECT_TRUE(outputs.Empty());
  EXPECT_EQ(fs::exists(zip_), row.Placed);
  EXPECT_EQ(ReadFileBytes(stl), row.Placed ? "new supports" : "previous supports");
  EXPECT_FALSE(fs::exists(uuid_));
  std::vector<std::string> beside = FilesBesideTheZip();
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, row.Placed ? (std::vector<std::string>{"parts.slc.zip", "parts.stl"})
                               : std::vector<std::string>{"parts.stl"});
  std::vector<std::wstring> errors;
  for (const LogMessage& e : record.Errors) {
    errors.push_back(e.Description);
    for (const std::wstring& s : e.SubInfo) errors.push_back(s == zip_.wstring() ? L"zip" : s);
  }
  EXPECT_EQ(errors, row.Errors);
  EXPECT_EQ(record.Status.OperationInfo, row.OperationInfo);
  EXPECT_EQ(record.Platform.Support.OutputFileName, expand(row.Outputs));
  std::vector<std::wstring> kept;
  for (const LogMessage& w : record.Warnings) {
    EXPECT_EQ(w.Description, L"Previous output kept: the run failed before replacing it");
    kept.insert(kept.end(), w.SubInfo.begin(), w.SubInfo.end());
  }
  EXPECT_EQ(kept, expand(row.Kept));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FinishOutputs,
    ::testing::Values(
        FinishRow{"Success", RunOutcome::Succeeded, true, true, false, RunOutcome::Succeeded, true, {},
                  L"Operation OK", {L"stl", L"zip"}},
        FinishRow{"FailedRunPlacesNothing", RunOutcome::Failed, false, true, false, RunOutcome::Failed, false, {},
                  L"Operation OK", {L"stl"}},
        // A point file that cannot be written fails the run after the supports.
        FinishRow{"FailureAfterEveryOutputPlacesThem", RunOutcome::Failed, true, true, false, RunOutcome::Failed,
                  true, {}, L"Operation OK", {L"stl", L"zip"}},
        FinishRow{"CancelledRunPlacesNothing", RunOutcome::Cancelled, false, true, false, RunOutcome::Cancelled,
                  false, {}, L"Operation OK", {L"stl"}},
        FinishRow{"ZipNotPackedPlacesNothing", RunOutcome::Succeeded, true, false, false, RunOutcome::Failed, false,
                  {L"Failed to write file", L"zip", L"No such file or directory"}, L"Operation failed", {L"stl"},
                  {L"stl"}},
        FinishRow{"CancelAfterTheRunPlacesNothing", RunOutcome::Succeeded, true, true, true, RunOutcome::Cancelled,
                  false, {kAborted}, L"Operation failed", {L"stl", L"zip"}}),
    [](const ::testing::TestParamInfo<FinishRow>& info) { return info.param.Name; });

// A run that failed before its zip destinations were packed keeps their
// previous files and says so, as the job does for its own outputs; a
// cancelled run changes no file and says only that it was cancelled.
struct PreviousZipRow {
  const char* Name;
  RunOutcome Run;
  bool Named;
};
void PrintTo(const PreviousZipRow& row, std::ostream* os) { *os << row.Name; }

class PreviousZip : public ZipDestinationTest, public ::testing::WithParamInterface<PreviousZipRow> {};

TEST_P(PreviousZip, StaysAndIsNamedAfterAFailedRun) {
  const PreviousZipRow& row = GetParam();
  std::ofstream(zip_, std::ios::binary) << "a good zip of an earlier run";
  MOutputSet outputs;  // the job's own went when it failed
  VyrVorpexLoggerInfo record;
  EXPECT_EQ(FinishRunOutputs({{zip_.wstring(), folder_.wstring()}}, row.Run, false, outputs, record, {}), row.Run);
  EXPECT_EQ(ReadFileBytes(zip_), "a good zip of an earlier run");
  EXPECT_EQ(FilesBesideTheZip(), std::vector<std::string>{"parts.slc.zip"});
  EXPECT_FALSE(fs::exists(uuid_));
  std::vector<LogMessage> expected;
  if (row.Named) expected.push_back({L"Previous output kept: the run failed before replacing it", {zip_.wstring()}});
  EXPECT_EQ(record.Warnings, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PreviousZip,
                         ::testing::Values(PreviousZipRow{"FailedRun", RunOutcome::Failed, true},
                                           PreviousZipRow{"CancelledRun", RunOutcome::Cancelled, false}),
                         [](const ::testing::TestParamInfo<PreviousZipRow>& info) { return info.param.Name; });

// An output that cannot go in place after the run (its target turned into
// a folder, or another run kept putting its outputs in place there past the
// wait): the run fails saying why, and every other output keeps its
// previous file, each named.
struct OutputsFailureRow {
  const char* Name;
  bool AnotherRun;  // else b.stl has become a folder
  std::vector<std::wstring> Why;  // the error's lines after b.stl's path
};
void PrintTo(const OutputsFailureRow& row, std::ostream* os) { *os << row.Name; }

class FinishOutputsFailure : public ::testing::TestWithParam<OutputsFailureRow> {};

TEST_P(FinishOutputsFailure, NamesWhyAndThePreviousFilesKept) {
  const OutputsFailureRow& row = GetParam();
  Platform::testing::TempFolder folder;
  // b in a folder of its own, which another run may keep without a's.
  const fs::path a = folder.Path() / "a.stl";
  const fs::path b = folder.Path() / "b" / "b.stl";
  ASSERT_TRUE(fs::create_directory(b.parent_path()));
  std::ofstream(a, std::ios::binary) << "previous a";
  if (row.AnotherRun) std::ofstream(b, std::ios::binary) << "previous b";
  MOutputSet outputs;
  for (const fs::path& path : {a, b}) {
    Platform::MFileReplacement* held = outputs.Add(path.wstring());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->Write("new"));
  }
  Platform::MDestinationLock anotherRun(b);
  if (row.AnotherRun) {
    ASSERT_EQ(anotherRun.TryLock(), Platform::MDestinationLock::Attempt::Locked);
    outputs.RunWait = std::chrono::milliseconds(0);
  } else {
    ASSERT_TRUE(fs::create_directory(b));
  }
  VyrVorpexLoggerInfo record;
  EXPECT_EQ(FinishRunOutputs({}, RunOutcome::Succeeded, true, outputs, record, {}), RunOutcome::Failed);
  std::vector<std::wstring> lines{b.wstring()};
  lines.insert(lines.end(), row.Why.begin(), row.Why.end());
  EXPECT_EQ(record.Errors, (std::vector<LogMessage>{{L"Failed to write file", lines}}));
  EXPECT_EQ(record.Warnings, (std::vector<LogMessage>{
                                 {L"Previous output kept: the run failed before replacing it", {a.wstring()}}}));
  EXPECT_EQ(ReadFileBytes(a), "previous a");
  if (row.AnotherRun) {
    EXPECT_EQ(ReadFileBytes(b), "previous b");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FinishOutputsFailure,
    ::testing::Values(OutputsFailureRow{"TargetBecameAFolder", false, {L"Is a directory"}},
                      OutputsFailureRow{"AnotherRunKeepsTheTargetPastTheWait",
                                        true,
                                        {L"Another run was still putting its outputs in place there after 0 s",
                                         L"The previous file was kept"}}),
    [](const ::testing::TestParamInfo<OutputsFailureRow>& info) { return info.param.Name; });

// Calls `awaiting` when the outputs wait for a pipe's reader.
class ReaderWatch : public MOutputSetObserver {
 public:
  explicit ReaderWatch(std::function<void()> awaiting) : awaiting_(std::move(awaiting)) {}
  void AwaitingReader(const std::wstring& /*path*/) override { awaiting_(); }

 private:
  std::function<void()> awaiting_;
};

// A run log in a pipe is written after the outputs went in place, but its
// reader is awaited before any of them does; it then waits, held open, for
// the log's last save. A cancel in that wait ends the run as a cancel that
// changed no file.
struct LogPipeRow {
  const char* Name;
  bool Cancel;  // a cancel ends the wait, not a reader
  RunOutcome Result;
  std::vector<std::wstring> Errors;
};
void PrintTo(const LogPipeRow& row, std::ostream* os) { *os << row.Name; }

class RunLogInAPipe : public ::testing::TestWithParam<LogPipeRow> {};

TEST_P(RunLogInAPipe, ItsReaderComesBeforeAnyOutputGoesInPlace) {
  const LogPipeRow& row = GetParam();
  Platform::testing::TempFolder folder;
  const fs::path stl = folder.Path() / "parts.stl";
  const fs::path log = folder.Path() / "run.pipe";
  std::ofstream(stl, std::ios::binary) << "previous supports";
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  MOutputSet outputs;
  Platform::MFileReplacement* held = outputs.Add(stl.wstring());
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->Write("new supports"));
  ScopedAbortRequest cancel(false);
  std::string whileWaiting;
  int reader = -1;
  ReaderWatch watch([&] {
    whileWaiting = ReadFileBytes(stl);
    if (row.Cancel) {
      cancel.Raise();
    } else {
      reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  });
  outputs.Observer = &watch;
  VyrVorpexLoggerInfo record;
  record.Status.OperationInfo = L"Operation OK";

  EXPECT_EQ(FinishRunOutputs({}, RunOutcome::Succeeded, true, outputs, record, log.wstring()), row.Result);
  EXPECT_EQ(whileWaiting, "previous supports");
  std::vector<std::wstring> errors;
  for (const LogMessage& e : record.Errors) errors.push_back(e.Description);
  EXPECT_EQ(errors, row.Errors);
  EXPECT_EQ(ReadFileBytes(stl), row.Cancel ? "previous supports" : "new supports");
  if (row.Cancel) return;
  ASSERT_GE(reader, 0);
  // The log's last save writes through the stream held open for it.
  ASSERT_TRUE(Platform::WriteIntoStream(log, "the run log"));
  char buffer[64] = {};
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(0, ::read(reader, buffer, sizeof buffer)))),
            "the run log");
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "the writer has closed the pipe";
  ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunLogInAPipe,
                         ::testing::Values(LogPipeRow{"ReaderComesLate", false, RunOutcome::Succeeded, {}},
                                           LogPipeRow{"CancelInTheWait", true, RunOutcome::Cancelled, {kAborted}}),
                         [](const ::testing::TestParamInfo<LogPipeRow>& info) { return info.param.Name; });

TEST(ZipOutputNames, TheZipTakesThePlaceOfItsFiles) {
  LogSupportInfo support;
  support.OutputFileName = {L"/t/u/a.slc", L"/out/x.stl", L"/t/u/a.slc/a_1.slc", L"/t/u/a.slc/a_2.slc",
                            L"/t/u/a.slcx"};
  NameZipOutput(support, L"/t/u/a.slc", L"/out/a.slc.zip");
  EXPECT_EQ(support.OutputFileName,
            (std::vector<std::wstring>{L"/out/a.slc.zip", L"/out/x.stl", L"/t/u/a.slcx"}));

  LogSupportInfo none;
  none.OutputFileName = {L"/out/x.stl"};
  NameZipOutput(none, L"/t/u/a.slc", L"/out/a.slc.zip");
  EXPECT_EQ(none.OutputFileName, (std::vector<std::wstring>{L"/out/x.stl", L"/out/a.slc.zip"}));
}

}  // namespace
}  // namespace Vorpex
