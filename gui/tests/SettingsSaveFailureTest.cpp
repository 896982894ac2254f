// Both programs where the settings file cannot be written (a full disk, a
// file-size limit it would pass, a folder at the file's path, a link to a
// folder that is gone): the
// generator's telemetry switch and the front end's /reg and /unreg fail with
// their exit codes, naming the file and the system's reason, and the file
// keeps what it held with nothing left beside it.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gui/common/tests/support/HeldRead.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::TempFolder;
using Vorpex::Platform::testing::WriteFileBytes;

// Each value selects one branch of the test's switch, which builds that obstacle. FullDisk also
// mounts a file system beforehand, and FileSizeLimit also hands the child a limit when it is
// started.
enum class Obstacle { FullDisk, FileSizeLimit, FolderAtThePath, DanglingLink };

// The file-size limit of the FileSizeLimit rows: the settings file of
// LargeSettings() passes it whatever the program changes.
constexpr rlim_t kFileSizeLimit = 8192;

struct SaveFailureRow {
  // Used both when a failing row is printed and as the suffix of the test's name, so it must be
  // unique and hold only letters, digits and underscores.
  const char* Label;
  // The first element also decides which of the two message layouts the test expects.
  std::vector<std::string> Command;  // the program and its arguments
  Obstacle Kind;
  int ExitCode;
  // It must match the system's text exactly, because the whole of standard error is compared.
  const char* Reason;  // the system's text the message ends with
};

void PrintTo(const SaveFailureRow& row, std::ostream* os) { *os << row.Label; }

// About 20 KB: the program's group, and another version's group with the
// front end's remembered files, which stays when the program's group goes.
std::string LargeSettings() {
  // EnableTelemetry starts at 0 because the rows that use this text with the generator pass
  // -enable_telemetry, so the switch has a value to change. This first group, with its blank line,
  // takes 90 bytes.
  std::string text =
      "[Vorpex%207.3.0.176]\nBuild%20Info=41\nEnableTelemetry=0\nInstallation%20Folder=/opt/vorpex\n\n"
      "[Vorpex%207.2.0.100]\n";
  // Stops at the first line that brings the text to 20000 bytes or more: 111 bytes of headings and
  // values, then 468 lines of 39 to 43 bytes, give 20015. Without the first group 19925 are left,
  // still far above both kFileSizeLimit and the 8 KiB left free on the full disk, so /unreg cannot
  // fit either.
  for (int i = 0; text.size() < 20000; ++i)
    text += "GUI\\Recent" + std::to_string(i) + "=/home/user/parts/part" + std::to_string(i) + ".stl\n";
  return text;
}

// The names directly in the folder, without descending. A directory is listed in no fixed order,
// so a set is used to make two listings comparable. A link is listed by its own name even when its
// target does not exist.
std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class SettingsSaveFailure : public ::testing::TestWithParam<SaveFailureRow> {};

// Builds the obstacle, records the file's bytes and the folder's names, runs the program once,
// then compares its message, its exit code and both records.
TEST_P(SettingsSaveFailure, NamesTheFileAndTheReasonAndKeepsTheFile) {
  const SaveFailureRow& row = GetParam();
  TempFolder base;
  const auto home = base.Path() / "home";
  std::filesystem::create_directories(home);
  // A home of 512 KiB; unmounted (lazily) at the end.
  struct Mount {
    // Set only after a mount succeeded, so the destructor does nothing in the other rows. Being a
    // destructor, it also runs when an ASSERT leaves the test early. The object is declared after
    // `base` and so goes first, which takes the mount away before the temporary folder is dropped.
    std::optional<std::filesystem::path> At;
    ~Mount() {
      if (At) umount2(At->c_str(), MNT_DETACH);
    }
  } disk;
  if (row.Kind == Obstacle::FullDisk) {
    // GTEST_SKIP returns from the test, so nothing below runs on a disk that is not small.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    // Mounted before anything is created in the home; folders made earlier would be hidden beneath
    // the mount.
    if (mount("tmpfs", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
      GTEST_SKIP() << "this process may not mount a file system here";
    disk.At = home;
  }
  const auto folder = home / ".config" / "Veltrane";
  const auto file = folder / "Vorpex.conf";
  std::filesystem::create_directories(folder);
  switch (row.Kind) {
    case Obstacle::FullDisk: {
      ASSERT_TRUE(WriteFileBytes(file, LargeSettings()));
      struct statvfs space {};
      ASSERT_EQ(statvfs(folder.c_str(), &space), 0);
      // Measured after the settings file was written, so the space that file takes is already off
      // the figure.
      const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_bsize;
      // Both sides are unsigned: with less than 8192 free, the subtraction below would wrap round
      // to a huge size.
      ASSERT_GT(free, 8192u);
      // With 500000 bytes free, for example, the filler takes 491808. What stays free holds a
      // small file but not a second copy of the 20 KB settings.
      ASSERT_TRUE(WriteFileBytes(folder / "filler", std::string(free - 8192, 'x')));  // 8 KiB stay free
      break;
    }
    case Obstacle::FileSizeLimit:
      // This process writes the file without the limit, which is passed to the child program
      // alone.
      ASSERT_TRUE(WriteFileBytes(file, LargeSettings()));
      break;
    case Obstacle::FolderAtThePath:
      std::filesystem::create_directories(file);
      // With a file inside, the folder cannot be removed by a plain rmdir to make way for a
      // settings file.
      ASSERT_TRUE(WriteFileBytes(file / "kept", "a file in the folder"));
      break;
    case Obstacle::DanglingLink:
      // The folder "gone" is not created, so even opening the link's target for creation fails
      // with "No such file or directory".
      std::filesystem::create_symlink(base.Path() / "gone" / "Vorpex.conf", file);
      break;
  }
  // Both records are taken once the obstacle stands, so the filler, the folder or the link counts
  // as part of the expected state.
  const std::string before = ReadFileBytes(file);
  const std::set<std::string> namesBefore = Names(folder);

  // The configuration folder given here is the parent of the Veltrane folder made above, so the
  // program's settings file is the one prepared.
  testing::ChildProgram program(
      row.Command, testing::SettingsEnvironment(home, home / ".config"), std::nullopt,
      row.Kind == Obstacle::FileSizeLimit ? std::optional<rlim_t>(kFileSizeLimit) : std::nullopt);
  ASSERT_TRUE(program.Started());
  const testing::ProgramEnd end = program.Wait(std::chrono::minutes(1));

  // In the link rows this is the path of the link itself, not of its missing target.
  const std::string why = "Couldn't write " + file.string() + ": " + row.Reason + "\n";
  const bool generator = row.Command.front() == VORPEX_GENERATOR_PROGRAM;
  // The whole of standard error is compared, so one extra line fails the row. The front end puts
  // its name before the reason on a single line; the generator first says what could not be stored
  // and under which key, then gives the reason on an indented line.
  EXPECT_EQ(end.err, generator ? "VorpexCMD: error: The telemetry setting could not be stored\n"
                                 "  SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176\n  " +
                                     why
                               : "VorpexGUI: " + why);
  EXPECT_EQ(end.exitCode, row.ExitCode);
  EXPECT_EQ(ReadFileBytes(file), before) << "the settings file changed";
  // In the full-disk rows the expected names are Vorpex.conf and filler; in the others Vorpex.conf
  // stands alone.
  EXPECT_EQ(Names(folder), namesBefore) << "a lock or working file was left beside it";
}

// The generator's switch and /reg meet all four obstacles. /unreg is run on the full disk and
// under the size limit, where the file that would remain is still too large to write.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsSaveFailure,
                         ::testing::Values(SaveFailureRow{"generator_switch_on_a_full_disk",
                                                          {VORPEX_GENERATOR_PROGRAM, "-enable_telemetry"},
                                                          Obstacle::FullDisk,
                                                          1,
                                                          "No space left on device"},
                                           SaveFailureRow{"front_end_reg_on_a_full_disk",
                                                          {VORPEX_GUI_PROGRAM, "/reg"},
                                                          Obstacle::FullDisk,
                                                          255,
                                                          "No space left on device"},
                                           SaveFailureRow{"front_end_unreg_on_a_full_disk",
                                                          {VORPEX_GUI_PROGRAM, "/unreg"},
                                                          Obstacle::FullDisk,
                                                          255,
                                                          "No space left on device"},
                                           SaveFailureRow{"generator_switch_under_a_file_size_limit",
                                                          {VORPEX_GENERATOR_PROGRAM, "-enable_telemetry"},
                                                          Obstacle::FileSizeLimit,
                                                          1,
                                                          "File too large"},
                                           SaveFailureRow{"front_end_reg_under_a_file_size_limit",
                                                          {VORPEX_GUI_PROGRAM, "/reg"},
                                                          Obstacle::FileSizeLimit,
                                                          255,
                                                          "File too large"},
                                           SaveFailureRow{"front_end_unreg_under_a_file_size_limit",
                                                          {VORPEX_GUI_PROGRAM, "/unreg"},
                                                          Obstacle::FileSizeLimit,
                                                          255,
                                                          "File too large"},
                                           SaveFailureRow{"generator_switch_with_a_folder_at_the_path",
                                                          {VORPEX_GENERATOR_PROGRAM, "-disable_telemetry"},
                                                          Obstacle::FolderAtThePath,
                                                          1,
                                                          "Is a directory"},
                                           SaveFailureRow{"front_end_reg_with_a_folder_at_the_path",
                                                          {VORPEX_GUI_PROGRAM, "/reg"},
                                                          Obstacle::FolderAtThePath,
                                                          255,
                                                          "Is a directory"},
                                           SaveFailureRow{"generator_switch_through_a_dangling_link",
                                                          {VORPEX_GENERATOR_PROGRAM, "-enable_telemetry"},
                                                          Obstacle::DanglingLink,
                                                          1,
                                                          "No such file or directory"},
                                           SaveFailureRow{"front_end_reg_through_a_dangling_link",
                                                          {VORPEX_GUI_PROGRAM, "/reg"},
                                                          Obstacle::DanglingLink,
                                                          255,
                                                          "No such file or directory"}),
                         [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace VorpexGUI
