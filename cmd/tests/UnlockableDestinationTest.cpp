// A destination whose folder its user may write but not read (0333, or a
// sticky 1733 folder of another user) cannot be locked against other runs
// (the folder's flock needs it opened for reading), so its outputs could
// never go in place: the run is refused in its set-up, saying why, before
// anything is computed (the test hook's stop "job", reached once the job
// is set up, never comes), and the previous file stays. The run is made by
// a user the modes bind: another user made by number when the test runs as
// root (root passes over them), else the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tests/support/OtherUsers.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Platform::testing::ReadFileBytes;
using testing::ProgramResult;
using testing::ProgramSandbox;
using testing::FindProgram;
using testing::GiveAway;
using testing::WhyAnotherUserCannotReachTmp;

constexpr char kReason[] = "  Its folder cannot be locked against other runs: Permission denied\n";

struct UnlockableRow {
  const char* Name;
  mode_t FolderMode;
  bool AnotherUsersFolder;  // the folder's owner is not the one who runs
  const char* Argument;     // the destination as given, in the folder "d"
  int ExitCode;
  const char* Error;  // the error's first two lines; the reason follows
};
void PrintTo(const UnlockableRow& row, std::ostream* os) { *os << row.Name; }

class UnlockableDestination : public ::testing::TestWithParam<UnlockableRow> {};

TEST_P(UnlockableDestination, IsRefusedBeforeTheRunComputes) {
  const UnlockableRow& row = GetParam();
  const bool asAnotherUser = ::geteuid() == 0;
  if (row.AnotherUsersFolder && !asAnotherUser) GTEST_SKIP() << "needs root to give the folder to another user";
  std::string setpriv;
  if (asAnotherUser) {
    setpriv = FindProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not found";
    if (const std::string why = WhyAnotherUserCannotReachTmp(); !why.empty()) GTEST_SKIP() << why;
  }
  // Another user reaches everything through /tmp; the test's own temporary
  // folder may be private.
  const Platform::testing::TempFolder base(asAnotherUser ? fs::path("/tmp") : fs::temp_directory_path());
  ASSERT_EQ(::chmod(base.Path().c_str(), 0711), 0);
  ProgramSandbox sandbox(base.Path());
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  const fs::path folder = sandbox.Work() / "d";
  ASSERT_TRUE(fs::create_directory(folder));
  sandbox.Write("d/out.stl", "previous");
  std::vector<std::string> args;
  if (asAnotherUser) {
    const uid_t user = 60000 + static_cast<uid_t>(::getpid() % 1000);
    const fs::path bin = base.Path() / "bin";
    ASSERT_TRUE(fs::create_directory(bin));
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    fs::copy_file(ProgramSandbox::BuiltProgram(), bin / "VorpexCMD");
    ASSERT_TRUE(GiveAway(sandbox.Work().parent_path(), user));
    ASSERT_EQ(::chmod(sandbox.Work().parent_path().c_str(), 0711), 0);
    if (row.AnotherUsersFolder) {
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
    sandbox.ProgramFile = setpriv;
    args = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups",
            (bin / "VorpexCMD").string()};
  }
  ASSERT_EQ(::chmod(folder.c_str(), row.FolderMode), 0);
  for (const char* arg : {"default.vorpex_par", "mushroom.stl", row.Argument}) args.push_back(arg);
  sandbox.ExtraEnvironment = {"VORPEX_TEST_STOP_AT=job"};

  int jobsRun = 0;
  const ProgramResult result =
      sandbox.Wait(sandbox.Start(args), std::chrono::seconds(60), [&](int stops) { jobsRun = stops; });
  ::chmod(folder.c_str(), 0755);  // to look inside

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(jobsRun, 0) << "the job was set up and run";
  EXPECT_EQ(result.ExitCode, row.ExitCode) << result.Stderr;
  EXPECT_EQ(result.Stderr, std::string(row.Error) + kReason);
  EXPECT_EQ(ReadFileBytes(folder / "out.stl"), "previous");
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(folder)) inside.push_back(entry.path().filename());
  EXPECT_EQ(inside, std::vector<std::string>{"out.stl"});
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    UnlockableDestinationTest, UnlockableDestination,
    ::testing::Values(
        UnlockableRow{"AnOutputInAFolderItsUserMayWriteButNotRead", 0333, false, "d/out.stl", 3,
                      "VorpexCMD: error: Failed to write file\n  d/out.stl\n"},
        UnlockableRow{"AnOutputInAnotherUsersStickyFolderClosedToReading", 01733, true, "d/out.stl", 3,
                      "VorpexCMD: error: Failed to write file\n  d/out.stl\n"},
        UnlockableRow{"AZipOfSlicesInAFolderItsUserMayWriteButNotRead", 0333, false, "d/out.cli.zip", 3,
                      "VorpexCMD: error: Failed to write file\n  d/out.cli.zip\n"},
        UnlockableRow{"APointFileInAFolderItsUserMayWriteButNotRead", 0333, false, "-t:d/out.vorpex_pnts", 1,
                      "VorpexCMD: error: Directory can not be created or file is not writable\n"
                      "  d/out.vorpex_pnts\n"}),
    [](const ::testing::TestParamInfo<UnlockableRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex
