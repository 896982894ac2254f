// After the run: its outcome and exit status, and zip destinations packed
// from their component files (checked with the system's unzip).

#include "cmd/RunAftermath.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  ASSERT_TRUE(PackZipDestination(folder_.wstring(), zip_.wstring()));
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
  EXPECT_FALSE(PackZipDestination(folder_.wstring(), zip_.wstring()));
  EXPECT_EQ(ReadFileBytes(zip_), "a good zip of an earlier run");
  EXPECT_EQ(FilesBesideTheZip(), std::vector<std::string>{"parts.slc.zip"});

  const fs::path blocked = root_.Path() / "blocker" / "parts.slc.zip";
  std::ofstream(root_.Path() / "blocker") << "a file where the folder would be";
  ASSERT_TRUE(fs::create_directories(folder_));
  EXPECT_FALSE(PackZipDestination(folder_.wstring(), blocked.wstring()));
}

struct FinishRow {
  const char* Name;
  bool RunSucceeded;
  bool FolderThere;  // the component folder at the end of the run
  bool Packed;       // a zip at the destination afterwards
  bool Result;
  std::vector<std::wstring> Errors;  // "zip" stands for the zip path
  const wchar_t* OperationInfo;
  std::vector<std::wstring> Outputs;  // "zip" stands for the zip path
};
void PrintTo(const FinishRow& row, std::ostream* os) { *os << row.Name; }

class FinishZips : public ZipDestinationTest, public ::testing::WithParamInterface<FinishRow> {};

TEST_P(FinishZips, PackedOnlyAfterSuccessAndFoldersRemoved) {
  const FinishRow& row = GetParam();
  if (!row.FolderThere) fs::remove_all(folder_);
  VyrVorpexLoggerInfo record;
  record.Status.OperationInfo = L"Operation OK";
  record.Platform.Support.OutputFileName = {L"/elsewhere/parts.stl", (folder_ / "parts_1.slc").wstring(),
                                            (folder_ / "parts_2.slc").wstring()};
  auto expand = [&](const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> out;
    for (const std::wstring& l : lines) out.push_back(l == L"zip" ? zip_.wstring() : l);
    return out;
  };

  EXPECT_EQ(FinishZipDestinations({{zip_.wstring(), folder_.wstring()}}, row.RunSucceeded, record), row.Result);
  EXPECT_EQ(fs::exists(zip_), row.Packed);
  EXPECT_FALSE(fs::exists(uuid_));
  std::vector<std::wstring> errors;
  for (const LogMessage& e : record.Errors) {
    errors.push_back(e.Description);
    for (const std::wstring& s : e.SubInfo) errors.push_back(s == zip_.wstring() ? L"zip" : s);
  }
  EXPECT_EQ(errors, row.Errors);
  EXPECT_EQ(record.Status.OperationInfo, row.OperationInfo);
  EXPECT_EQ(record.Platform.Support.OutputFileName, expand(row.Outputs));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FinishZips,
    ::testing::Values(
        FinishRow{"Success", true, true, true, true, {}, L"Operation OK", {L"/elsewhere/parts.stl", L"zip"}},
        FinishRow{"FailedRunPacksNothing", false, true, false, true, {}, L"Operation OK",
                  {L"/elsewhere/parts.stl"}},
        FinishRow{"FolderGone",
                  true,
                  false,
                  false,
                  false,
                  {L"Failed to write file", L"zip"},
                  L"Operation failed",
                  {L"/elsewhere/parts.stl"}}),
    [](const ::testing::TestParamInfo<FinishRow>& info) { return info.param.Name; });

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
