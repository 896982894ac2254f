// The parameter editor's and the settings editor's Save (tests/driver/
// SaveDriver.cpp, which starts as VorpexGUI does) under a file-size limit
// that the saved file passes, with SIGXFSZ handed in at its default: the
// save fails saying "File too large" and the file keeps what it held, with
// nothing left beside it; the program is neither killed by the signal nor
// crashed by Qt's QML cache, whose files the limit cuts short.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "gui/common/tests/support/HeldRead.h"
#include "gui/tests/support/MainWindowTestSupport.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::TempFolder;
using Vorpex::Platform::testing::WriteFileBytes;

// Both files, as the editors save them, take more than this.
constexpr rlim_t kFileSizeLimit = 1024;

struct SaveRow {
  const char* Name;
  const char* Editor;  // the driver's first argument
  const char* File;
  std::string (*Content)();
};
void PrintTo(const SaveRow& row, std::ostream* os) { *os << row.Name; }

std::string ParameterFile() { return testing::ParameterDocument(); }
std::string ProfileFile() { return testing::ProfileDocument(""); }

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class SaveUnderAFileSizeLimit : public ::testing::TestWithParam<SaveRow> {};

TEST_P(SaveUnderAFileSizeLimit, FailsSayingWhyAndKeepsTheFile) {
  const SaveRow& row = GetParam();
  TempFolder base;
  for (const char* name : {"work", "home", "config", "tmp", "runtime"}) fs::create_directory(base.Path() / name);
  fs::permissions(base.Path() / "runtime", fs::perms::owner_all);
  const fs::path file = base.Path() / "work" / row.File;
  ASSERT_TRUE(WriteFileBytes(file, row.Content()));
  std::vector<std::string> environment = testing::SettingsEnvironment(base.Path() / "home", base.Path() / "config");
  environment.insert(environment.end(), {"TMPDIR=" + (base.Path() / "tmp").string(),
                                         "XDG_RUNTIME_DIR=" + (base.Path() / "runtime").string(),
                                         "QT_QUICK_BACKEND=software"});

  testing::ChildProgram program({VORPEX_SAVE_DRIVER, row.Editor, file.string()}, environment, std::nullopt,
                                kFileSizeLimit);
  ASSERT_TRUE(program.Started());
  const testing::ProgramEnd end = program.Wait(std::chrono::minutes(2));

  ASSERT_FALSE(end.timedOut);
  EXPECT_EQ(end.exitCode, 1) << "(minus a signal's number) " << end.err;
  EXPECT_NE(end.err.find("Couldn't write "), std::string::npos) << end.err;
  EXPECT_NE(end.err.find(": File too large\n"), std::string::npos) << end.err;
  EXPECT_EQ(ReadFileBytes(file), row.Content());
  EXPECT_EQ(Entries(file.parent_path()), std::vector<std::string>{row.File}) << "a working file was left";
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(base.Path() / "tmp"))
    if (!entry.is_directory()) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{}) << "a private file was left";
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveUnderAFileSizeLimit,
                         ::testing::Values(SaveRow{"TheParameterEditor", "parameters", "p.vorpex_par", ParameterFile},
                                           SaveRow{"TheSettingsEditor", "profile", "p.vorpex_gui_par", ProfileFile}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace VorpexGUI
