// The lock between writers of one file: what a second writer finds while a
// first holds it, has been killed holding it, or holds something else.

#include "platform/DestinationLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;
using Attempt = MDestinationLock::Attempt;

enum class First {
  HoldsTheSameFile,        // out.stl in the folder
  HoldsItThroughALink,     // out.stl through a link to the folder
  HoldsAnotherFile,        // out.cli in the folder
  WasKilledHoldingIt,      // a child that took out.stl's lock, then SIGKILL
  LocksTheFileItself,      // flock -x out.stl: another program's lock
  TookTheLockFilesName,    // a folder named as the lock file
};

struct SecondWriterRow {
  const char* Name;
  First Setup;
  Attempt WhileHeld;     // the second writer's attempt on out.stl
  Attempt AfterLetGo;    // once the first has let go (or at once, with nobody to let go)
};
void PrintTo(const SecondWriterRow& row, std::ostream* os) { *os << row.Name; }

class SecondWriter : public ::testing::TestWithParam<SecondWriterRow> {
 protected:
  // The folder's entries but out.stl, sorted.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Path() / "out")) {
      if (entry.path().filename() != "out.stl") names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempFolder folder_;
};

TEST_P(SecondWriter, FindsTheLockHeldOnlyByAWriterOfTheSameFileThatRuns) {
  const SecondWriterRow& row = GetParam();
  const fs::path out = folder_.Path() / "out";
  ASSERT_TRUE(fs::create_directory(out));
  { std::ofstream(out / "out.stl") << "previous"; }
  ASSERT_EQ(::symlink(out.c_str(), (folder_.Path() / "link").c_str()), 0);

  MDestinationLock first(row.Setup == First::HoldsItThroughALink ? folder_.Path() / "link" / "out.stl"
                         : row.Setup == First::HoldsAnotherFile   ? out / "out.cli"
                                                                  : out / "out.stl");
  int foreign = -1;
  switch (row.Setup) {
    case First::HoldsTheSameFile:
    case First::HoldsItThroughALink:
    case First::HoldsAnotherFile:
      ASSERT_EQ(first.TryLock(), Attempt::Locked);
      break;
    case First::WasKilledHoldingIt: {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        MDestinationLock held(out / "out.stl");
        if (held.TryLock() == Attempt::Locked) ::kill(::getpid(), SIGKILL);
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child never held the lock";
      ASSERT_EQ(Leftovers(), std::vector<std::string>{".out.stl~vxl"});
      break;
    }
    case First::LocksTheFileItself:
      foreign = ::open((out / "out.stl").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(foreign, 0);
      ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);
      break;
    case First::TookTheLockFilesName:
      ASSERT_TRUE(fs::create_directory(out / ".out.stl~vxl"));
      break;
  }

  MDestinationLock second(out / "out.stl");
  EXPECT_EQ(second.TryLock(), row.WhileHeld);
  first.Unlock();
  if (foreign >= 0) ::close(foreign);
  EXPECT_EQ(second.TryLock(), row.AfterLetGo);
  EXPECT_EQ(second.SameAs(first), row.Setup != First::HoldsAnotherFile);
  second.Unlock();
  // The last holder took its lock file with it, a killed one's too.
  EXPECT_EQ(Leftovers(), row.Setup == First::TookTheLockFilesName ? std::vector<std::string>{".out.stl~vxl"}
                                                                   : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    DestinationLockTest, SecondWriter,
    ::testing::Values(
        SecondWriterRow{"WhileAnotherWriterHoldsIt", First::HoldsTheSameFile, Attempt::Held, Attempt::Locked},
        SecondWriterRow{"HeldThroughALinkToTheFolder", First::HoldsItThroughALink, Attempt::Held, Attempt::Locked},
        SecondWriterRow{"AnotherFileOfTheFolderIsHeld", First::HoldsAnotherFile, Attempt::Locked, Attempt::Locked},
        SecondWriterRow{"ItsHolderWasKilled", First::WasKilledHoldingIt, Attempt::Locked, Attempt::Locked},
        // flock -x out.stl ...: never this lock, never waited for.
        SecondWriterRow{"AnotherProgramLocksTheFileItself", First::LocksTheFileItself, Attempt::Locked,
                        Attempt::Locked},
        SecondWriterRow{"NoLockFileCanBeMade", First::TookTheLockFilesName, Attempt::Unlockable,
                        Attempt::Unlockable}),
    [](const ::testing::TestParamInfo<SecondWriterRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex::Platform
