// The parameter editor's and the settings editor's Save (tests/driver/
// SaveDriver.cpp, which starts as VorpexGUI does) under a file-size limit
// that the saved file passes, with SIGXFSZ handed in at its default: the
// save fails saying "File too large" and the file keeps what it held, with
// nothing left beside it; the program is neither killed by the signal nor
// crashed by Qt's QML cache, whose files the limit cuts short. And the
// settings editor's Save with the home folder, where Qt keeps that cache, on
// a disk (tmpfs) of a few pages: the profile is saved, the program is not
// crashed by a cache file the full disk cut short.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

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

// The sizes of a home disk at which the windows' cache files, written as the
// settings editor's window loads, met a full disk and were cut short at a
// page's end: each cuts a different file short.
struct HomeDiskRow {
  const char* Name;
  size_t Bytes;
};
void PrintTo(const HomeDiskRow& row, std::ostream* os) { *os << row.Name; }

class SaveWithAFullHome : public ::testing::TestWithParam<HomeDiskRow> {};

TEST_P(SaveWithAFullHome, SavesTheProfile) {
  const HomeDiskRow& row = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempFolder base;
  for (const char* name : {"work", "home", "config", "tmp", "runtime"}) fs::create_directory(base.Path() / name);
  fs::permissions(base.Path() / "runtime", fs::perms::owner_all);
  const fs::path home = base.Path() / "home";
  const std::string options = "size=" + std::to_string(row.Bytes) + ",mode=0700";
  if (mount("tmpfs", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    GTEST_SKIP() << "this process may not mount a file system here";
  struct Unmount {
    const fs::path& folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{home};
  const fs::path file = base.Path() / "work" / "p.vorpex_gui_par";
  ASSERT_TRUE(WriteFileBytes(file, ProfileFile()));
  std::vector<std::string> environment = testing::SettingsEnvironment(home, base.Path() / "config");
  environment.insert(environment.end(), {"TMPDIR=" + (base.Path() / "tmp").string(),
                                         "XDG_RUNTIME_DIR=" + (base.Path() / "runtime").string(),
                                         "QT_QUICK_BACKEND=software"});

  testing::ChildProgram program({VORPEX_SAVE_DRIVER, "profile", file.string()}, environment);
  ASSERT_TRUE(program.Started());
  const testing::ProgramEnd end = program.Wait(std::chrono::minutes(2));

  ASSERT_FALSE(end.timedOut);
  EXPECT_EQ(end.exitCode, 0) << "(minus a signal's number) " << end.err;
  // Saved as the editor saves it: no longer the plain text it was given.
  EXPECT_NE(ReadFileBytes(file), ProfileFile());
  EXPECT_EQ(Entries(file.parent_path()), std::vector<std::string>{"p.vorpex_gui_par"}) << "a working file was left";
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveWithAFullHome,
                         ::testing::Values(HomeDiskRow{"OnePage", 4096}, HomeDiskRow{"ThreePages", 12288},
                                           HomeDiskRow{"SevenPages", 28672}, HomeDiskRow{"TwelvePages", 49152}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace VorpexGUI
