// The lock between writers of one folder: what a second writer finds while
// a first holds it, has been killed holding it, or holds something else;
// what a writer of another user finds; how many hold it at once when
// several take it in turn; and which lock files of earlier versions go.

#include "platform/DestinationLock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;
using Attempt = MDestinationLock::Attempt;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The entries of `folder` but out.stl, sorted.
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "out.stl") names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

enum class First {
  HoldsTheSameFile,         // out/out.stl
  HoldsItThroughALink,      // link/out.stl, link a link to out
  HoldsItThroughDotDot,     // out/./sub/../out.stl
  HoldsAnotherFile,         // out/out.cli
  HoldsAFileElsewhere,      // other/out.stl
  WasKilledHoldingIt,       // a child that took out.stl's lock, then SIGKILL
  LocksTheFileItself,       // flock -x out/out.stl: another program's lock on a file
  LocksTheFolderItself,     // flock out/: another program's lock on the folder
  TookAnEarlierLockFilesName,  // a folder named as the lock file of earlier versions
  OpenedBeforeItsFolderWasReplaced,  // out renamed away and made anew between its
                                     // opening and its attempt
};

struct SecondWriterRow {
  const char* Name;
  First Setup;
  Attempt WhileHeld;     // the second writer's attempt on out/out.stl
  Attempt AfterLetGo;    // once the first has let go (or at once, with nobody to let go)
  bool SameLock;         // the first's lock and the second's are one
  std::vector<std::string> Left;  // what stays in out beside out.stl
};
void PrintTo(const SecondWriterRow& row, std::ostream* os) { *os << row.Name; }

class SecondWriter : public ::testing::TestWithParam<SecondWriterRow> {
 protected:
  testing::TempFolder folder_;
};

TEST_P(SecondWriter, FindsTheLockHeldOnlyByAWriterOfTheSameFolderThatRuns) {
  const SecondWriterRow& row = GetParam();
  const fs::path out = folder_.Path() / "out";
  ASSERT_TRUE(fs::create_directory(out));
  ASSERT_TRUE(fs::create_directory(out / "sub"));
  ASSERT_TRUE(fs::create_directory(folder_.Path() / "other"));
  ASSERT_TRUE(WriteFileBytes(out / "out.stl", "previous"));
  ASSERT_EQ(::symlink(out.c_str(), (folder_.Path() / "link").c_str()), 0);

  fs::path firstFile = out / "out.stl";
  if (row.Setup == First::HoldsItThroughALink) firstFile = folder_.Path() / "link" / "out.stl";
  if (row.Setup == First::HoldsItThroughDotDot) firstFile = out / "." / "sub" / ".." / "out.stl";
  if (row.Setup == First::HoldsAnotherFile) firstFile = out / "out.cli";
  if (row.Setup == First::HoldsAFileElsewhere) firstFile = folder_.Path() / "other" / "out.stl";
  MDestinationLock first(firstFile);
  int foreign = -1;
  switch (row.Setup) {
    case First::HoldsTheSameFile:
    case First::HoldsItThroughALink:
    case First::HoldsItThroughDotDot:
    case First::HoldsAnotherFile:
    case First::HoldsAFileElsewhere:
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
      break;
    }
    case First::LocksTheFileItself:
      foreign = ::open((out / "out.stl").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(foreign, 0);
      ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);
      break;
    case First::LocksTheFolderItself:
      foreign = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(foreign, 0);
      ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);
      break;
    case First::TookAnEarlierLockFilesName:
      ASSERT_TRUE(fs::create_directory(out / ".out.stl~vxl"));
      break;
    case First::OpenedBeforeItsFolderWasReplaced:
      fs::rename(out, folder_.Path() / "old");
      ASSERT_TRUE(fs::create_directory(out));
      ASSERT_TRUE(fs::create_directory(out / "sub"));
      ASSERT_TRUE(WriteFileBytes(out / "out.stl", "previous"));
      ASSERT_EQ(first.TryLock(), Attempt::Locked);
      break;
  }

  MDestinationLock second(out / "out.stl");
  EXPECT_EQ(second.TryLock(), row.WhileHeld);
  first.Unlock();
  if (foreign >= 0) ::close(foreign);
  EXPECT_EQ(second.TryLock(), row.AfterLetGo);
  EXPECT_EQ(second.SameAs(first), row.SameLock);
  second.Unlock();
  EXPECT_EQ(Leftovers(out), row.Left);
}

INSTANTIATE_TEST_SUITE_P(
    DestinationLockTest, SecondWriter,
    ::testing::Values(
        SecondWriterRow{"WhileAnotherWriterHoldsIt", First::HoldsTheSameFile, Attempt::Held, Attempt::Locked, true,
                        {"sub"}},
        SecondWriterRow{"HeldThroughALinkToTheFolder", First::HoldsItThroughALink, Attempt::Held, Attempt::Locked,
                        true, {"sub"}},
        SecondWriterRow{"HeldThroughDotAndDotDot", First::HoldsItThroughDotDot, Attempt::Held, Attempt::Locked, true,
                        {"sub"}},
        // One lock for the whole folder.
        SecondWriterRow{"AnotherFileOfTheFolderIsHeld", First::HoldsAnotherFile, Attempt::Held, Attempt::Locked,
                        true, {"sub"}},
        SecondWriterRow{"AFileOfAnotherFolderIsHeld", First::HoldsAFileElsewhere, Attempt::Locked, Attempt::Locked,
                        false, {"sub"}},
        // Nothing of a killed holder's stays, and nothing blocks.
        SecondWriterRow{"ItsHolderWasKilled", First::WasKilledHoldingIt, Attempt::Locked, Attempt::Locked, true,
                        {"sub"}},
        // flock -x out.stl ...: never this lock, never waited for.
        SecondWriterRow{"AnotherProgramLocksTheFileItself", First::LocksTheFileItself, Attempt::Locked,
                        Attempt::Locked, true, {"sub"}},
        // flock out/ ...: this lock.
        SecondWriterRow{"AnotherProgramLocksTheFolderItself", First::LocksTheFolderItself, Attempt::Held,
                        Attempt::Locked, true, {"sub"}},
        // Whatever stands at the name of an earlier version's lock file.
        SecondWriterRow{"AFolderHasTheNameOfAnEarlierLockFile", First::TookAnEarlierLockFilesName, Attempt::Locked,
                        Attempt::Locked, true, {".out.stl~vxl", "sub"}},
        // The lock counts on the folder at the path, the files' folder.
        SecondWriterRow{"ItsFolderWasReplacedAfterItWasOpened", First::OpenedBeforeItsFolderWasReplaced,
                        Attempt::Held, Attempt::Locked, true, {"sub"}}),
    [](const ::testing::TestParamInfo<SecondWriterRow>& info) { return info.param.Name; });

// A writer of another user (B) beside a holder of the test's, in a folder of
// user A: one of A's group (2775, B a member), one B may read but not
// write, one B may write but not read. B's attempts are made in a child
// running as B, and told through a pipe.
struct AnotherUserRow {
  const char* Name;
  mode_t FolderMode;
  bool AnEarlierLockFileOfA;  // ".out.stl~vxl", A's, 0600: a killed earlier run of A left it
  bool HeldMeanwhile;         // the test holds the folder's lock as B first tries
  Attempt First;              // B's first attempt
  Attempt AfterLetGo;         // B's attempt once the test has let go
  Attempt SecondWriterOfB;    // another writer of B's while B holds it
  int Error;                  // B's Error() after its attempts
  // B's attempt on the lock file of earlier versions beside out.stl (made
  // where there is none and B may make it); passed over where it is A's.
  MEarlierDestinationLock::Attempt Earlier;
};
void PrintTo(const AnotherUserRow& row, std::ostream* os) { *os << row.Name; }

class AnotherUser : public ::testing::TestWithParam<AnotherUserRow> {};

constexpr uid_t kUserA = 64000, kUserB = 64001;

TEST_P(AnotherUser, TakesTheSameLockUnlessItCannotReadTheFolder) {
  const AnotherUserRow& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  // This process's temporary folder may be private: another user reaches /tmp.
  const testing::TempFolder folder("/tmp");
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0711), 0);
  const fs::path out = folder.Path() / "out";
  ASSERT_TRUE(fs::create_directory(out));
  ASSERT_TRUE(WriteFileBytes(out / "out.stl", "previous"));
  if (row.AnEarlierLockFileOfA) {
    ASSERT_TRUE(WriteFileBytes(out / ".out.stl~vxl", ""));
    ASSERT_EQ(::chown((out / ".out.stl~vxl").c_str(), kUserA, kUserA), 0);
    ASSERT_EQ(::chmod((out / ".out.stl~vxl").c_str(), 0600), 0);
  }
  ASSERT_EQ(::chown(out.c_str(), kUserA, kUserA), 0);
  ASSERT_EQ(::chmod(out.c_str(), row.FolderMode), 0);
  MDestinationLock test(out / "out.cli");
  if (row.HeldMeanwhile) {
    ASSERT_EQ(test.TryLock(), Attempt::Locked);
  }

  int told[2], go[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(told[0]);
    ::close(go[1]);
    const gid_t group = kUserA;
    if (::setgroups(1, &group) != 0 || ::setgid(kUserB) != 0 || ::setuid(kUserB) != 0) ::_exit(3);
    MDestinationLock mine(out / "out.stl");
    char attempts[4] = {static_cast<char>(mine.TryLock()), 0, 0, 0};
    char byte = 0;
    if (::write(told[1], attempts, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
    attempts[1] = static_cast<char>(mine.TryLock());
    MDestinationLock another(out / "out.cli");
    attempts[2] = static_cast<char>(another.TryLock());
    attempts[3] = static_cast<char>(mine.Error());
    // Another user's lock file is not B's to judge; B's own goes as B lets go.
    MEarlierDestinationLock earlier(out / "out.stl");
    const char earlierAttempt = static_cast<char>(earlier.TryLock());
    earlier.Unlock();
    ::_exit(::write(told[1], attempts + 1, 3) == 3 && ::write(told[1], &earlierAttempt, 1) == 1 ? 0 : 5);
  }
  ::close(told[1]);
  ::close(go[0]);
  char first = -1;
  EXPECT_EQ(::read(told[0], &first, 1), 1);
  test.Unlock();
  EXPECT_EQ(::write(go[1], "G", 1), 1);
  char later[4] = {-1, -1, -1, -1};
  EXPECT_EQ(::read(told[0], later, 3), 3);
  EXPECT_EQ(::read(told[0], later + 3, 1), 1);
  ::close(told[0]);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(static_cast<Attempt>(first), row.First);
  EXPECT_EQ(static_cast<Attempt>(later[0]), row.AfterLetGo);
  EXPECT_EQ(static_cast<Attempt>(later[1]), row.SecondWriterOfB);
  EXPECT_EQ(later[2], row.Error);
  EXPECT_EQ(static_cast<MEarlierDestinationLock::Attempt>(later[3]), row.Earlier);
  EXPECT_EQ(Leftovers(out), row.AnEarlierLockFileOfA ? std::vector<std::string>{".out.stl~vxl"}
                                                     : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    DestinationLockTest, AnotherUser,
    ::testing::Values(
        AnotherUserRow{"InAGroupFolderWhileTheLockIsHeld", 02775, false, true, Attempt::Held, Attempt::Locked,
                       Attempt::Held, 0, MEarlierDestinationLock::Attempt::Locked},
        AnotherUserRow{"BesideALockFileAnotherUserLeft", 02775, true, false, Attempt::Locked, Attempt::Locked,
                       Attempt::Held, 0, MEarlierDestinationLock::Attempt::PassedOver},
        AnotherUserRow{"InAFolderTheUserMayReadButNotWrite", 0755, false, true, Attempt::Held, Attempt::Locked,
                       Attempt::Held, 0, MEarlierDestinationLock::Attempt::PassedOver},
        AnotherUserRow{"InAFolderTheUserMayWriteButNotRead", 0733, false, true, Attempt::Unlockable,
                       Attempt::Unlockable, Attempt::Unlockable, EACCES, MEarlierDestinationLock::Attempt::Locked}),
    [](const ::testing::TestParamInfo<AnotherUserRow>& info) { return info.param.Name; });

// What a run's set-up finds of the lock of a destination's folder before
// the run: no refusal where the lock can be had, also while another writer
// holds it (the run waits for it in the end); the errno where it can never
// be had, for a user who may write the folder but not read it (checked in
// a child running as user B, since root passes over modes). The look
// leaves the lock as it found it.
TEST(DestinationLockTest, ARefusalIsOnlyALockThatCanNeverBeHad) {
  const testing::TempFolder folder("/tmp");
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0711), 0);
  const fs::path out = folder.Path() / "out";
  ASSERT_TRUE(fs::create_directory(out));
  EXPECT_EQ(DestinationLockRefusal(out / "out.stl"), 0);
  MDestinationLock holder(out / "out.cli");
  ASSERT_EQ(holder.TryLock(), Attempt::Locked);
  EXPECT_EQ(DestinationLockRefusal(out / "out.stl"), 0);
  EXPECT_EQ(MDestinationLock(out / "out.stl").TryLock(), Attempt::Held) << "the look let go of the holder's lock";
  holder.Unlock();
  EXPECT_EQ(DestinationLockRefusal(folder.Path() / "gone" / "out.stl"), ENOENT);
  EXPECT_EQ(UnlockableFolderReason(EACCES), L"Its folder cannot be locked against other runs: Permission denied");
  EXPECT_EQ(Leftovers(out), std::vector<std::string>{});

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const struct {
    uid_t Owner;
    mode_t Mode;
    int Refusal;
  } folders[] = {{kUserB, 0333, EACCES}, {kUserB, 0733, 0}, {kUserA, 0733, EACCES}, {kUserA, 01733, EACCES},
                 {kUserA, 0755, 0}};
  for (const auto& made : folders) {
    SCOPED_TRACE(::testing::Message() << (made.Owner == kUserB ? "B's " : "A's ") << std::oct << made.Mode);
    ASSERT_EQ(::chown(out.c_str(), made.Owner, made.Owner), 0);
    ASSERT_EQ(::chmod(out.c_str(), made.Mode), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kUserB) != 0 || ::setuid(kUserB) != 0) ::_exit(100);
      ::_exit(DestinationLockRefusal(out / "out.stl"));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), made.Refusal);
  }
}

// Writers in processes of their own take one folder's lock and let it go
// over and over, each through its own spelling of the folder, and count
// how many hold it at once: never more than one.
TEST(DestinationLockTest, WritersTakingItInTurnNeverHoldItTogether) {
  const testing::TempFolder folder;
  const fs::path out = folder.Path() / "out";
  ASSERT_TRUE(fs::create_directory(out));
  ASSERT_TRUE(fs::create_directory(out / "sub"));
  ASSERT_EQ(::symlink(out.c_str(), (folder.Path() / "link").c_str()), 0);
  const std::vector<fs::path> files{out / "out.stl", folder.Path() / "link" / "out.cli", out / "." / "x.stl",
                                    out / "sub" / ".." / "y.stl"};
  constexpr int kRounds = 300;
  struct Count {
    std::atomic<int> Holding{0};
    std::atomic<int> Most{0};
    std::atomic<int> Rounds{0};
  };
  void* shared = ::mmap(nullptr, sizeof(Count), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Count* count = new (shared) Count;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  for (const fs::path& file : files) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(start[1]);
      char byte = 0;
      if (::read(start[0], &byte, 1) != 0) ::_exit(2);  // all start together, at the close
      for (int round = 0; round < kRounds; ++round) {
        MDestinationLock lock(file);
        Attempt attempt;
        while ((attempt = lock.TryLock()) == Attempt::Held) ::sched_yield();
        if (attempt != Attempt::Locked) ::_exit(3);
        const int holding = count->Holding.fetch_add(1) + 1;
        int most = count->Most.load();
        while (holding > most && !count->Most.compare_exchange_weak(most, holding)) {
        }
        ::sched_yield();  // a moment in which another could come in
        count->Holding.fetch_sub(1);
        count->Rounds.fetch_add(1);
        lock.Unlock();
      }
      ::_exit(0);
    }
    writers.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t writer : writers) {
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(count->Most.load(), 1);
  EXPECT_EQ(count->Rounds.load(), kRounds * static_cast<int>(files.size()));
  EXPECT_EQ(Leftovers(out), std::vector<std::string>{"sub"});
  ::munmap(shared, sizeof(Count));
}

// The lock files that earlier versions took beside each destination, as a
// writer of this version takes them: held where nobody holds one (made
// where there is none), waited for where a run of an earlier version holds
// it, passed over where none can be opened; and one goes only where its
// own last holder would have removed it: an empty file of that name.
enum class Earlier {
  None,
  EmptyAndFree,
  HeldByAnEarlierRun,
  HoldingSomething,
  ALinkAtItsName,
  AFolderAtItsName
};

struct EarlierLockFileRow {
  const char* Name;
  Earlier Found;
  MEarlierDestinationLock::Attempt Taken;
  bool Removed;  // once the writer has let go
};
void PrintTo(const EarlierLockFileRow& row, std::ostream* os) { *os << row.Name; }

class EarlierLockFile : public ::testing::TestWithParam<EarlierLockFileRow> {
 protected:
  testing::TempFolder folder_;
};

TEST_P(EarlierLockFile, IsHeldWhereNobodyHoldsItAndGoesOnlyWhereItsHolderWouldRemoveIt) {
  const EarlierLockFileRow& row = GetParam();
  const fs::path file = folder_.Path() / "out.stl", lockFile = folder_.Path() / ".out.stl~vxl";
  ASSERT_TRUE(WriteFileBytes(file, "previous"));
  ASSERT_TRUE(WriteFileBytes(folder_.Path() / "named", "a file a link names"));
  int held = -1;
  switch (row.Found) {
    case Earlier::None:
      break;
    case Earlier::EmptyAndFree:
      ASSERT_TRUE(WriteFileBytes(lockFile, ""));
      break;
    case Earlier::HeldByAnEarlierRun:
      ASSERT_TRUE(WriteFileBytes(lockFile, ""));
      held = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      break;
    case Earlier::HoldingSomething:
      ASSERT_TRUE(WriteFileBytes(lockFile, "a user's notes"));
      break;
    case Earlier::ALinkAtItsName:
      ASSERT_EQ(::symlink("named", lockFile.c_str()), 0);
      break;
    case Earlier::AFolderAtItsName:
      ASSERT_TRUE(fs::create_directory(lockFile));
      break;
  }
  // A lock file made here may be read by whom the umask lets: a run of an
  // earlier version of another user takes it too.
  const mode_t umask = ::umask(022);
  MEarlierDestinationLock earlier(file);
  EXPECT_EQ(earlier.TryLock(), row.Taken);
  ::umask(umask);
  if (row.Found == Earlier::None) {
    struct stat made {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644u);
  }
  if (row.Taken == MEarlierDestinationLock::Attempt::Locked) {
    // Nobody else holds it while it is held.
    const int other = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }
  earlier.Unlock();
  if (held >= 0) ::close(held);
  EXPECT_EQ(fs::exists(fs::symlink_status(lockFile)), !row.Removed);
  EXPECT_EQ(ReadFileBytes(file), "previous");
  EXPECT_EQ(ReadFileBytes(folder_.Path() / "named"), "a file a link names");
}

using EarlierAttempt = MEarlierDestinationLock::Attempt;
INSTANTIATE_TEST_SUITE_P(
    DestinationLockTest, EarlierLockFile,
    ::testing::Values(
        EarlierLockFileRow{"NoneYet", Earlier::None, EarlierAttempt::Locked, true},
        EarlierLockFileRow{"EmptyAndFree", Earlier::EmptyAndFree, EarlierAttempt::Locked, true},
        EarlierLockFileRow{"HeldByARunOfAnEarlierVersion", Earlier::HeldByAnEarlierRun, EarlierAttempt::Held, false},
        EarlierLockFileRow{"HoldingSomething", Earlier::HoldingSomething, EarlierAttempt::Locked, false},
        EarlierLockFileRow{"ALinkAtItsName", Earlier::ALinkAtItsName, EarlierAttempt::PassedOver, false},
        EarlierLockFileRow{"AFolderAtItsName", Earlier::AFolderAtItsName, EarlierAttempt::PassedOver, false}),
    [](const ::testing::TestParamInfo<EarlierLockFileRow>& info) { return info.param.Name; });

// Writers of this version and runs of an earlier one (a child taking the
// lock files as those runs did: in the order of their names, waiting for
// each) take one folder's locks over and over, each writer its own targets
// among out, out.stl and out.cli, and count how many of them are inside
// their renames at once: never more than one, and none waits for ever (a
// wait of 60 s fails the writer).
TEST(DestinationLockTest, WritersOfBothVersionsNeverHoldTheirLocksTogether) {
  const testing::TempFolder folder;
  const fs::path out = folder.Path() / "out";
  ASSERT_TRUE(fs::create_directory(out));
  constexpr int kRounds = 200;
  struct Count {
    std::atomic<int> Holding{0};
    std::atomic<int> Most{0};
    std::atomic<int> Rounds{0};
  };
  void* shared = ::mmap(nullptr, sizeof(Count), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Count* count = new (shared) Count;
  const auto inside = [count] {
    const int holding = count->Holding.fetch_add(1) + 1;
    int most = count->Most.load();
    while (holding > most && !count->Most.compare_exchange_weak(most, holding)) {
    }
    ::sched_yield();
    count->Holding.fetch_sub(1);
    count->Rounds.fetch_add(1);
  };
  // A writer that waits this long for one lock waits for ever: two that
  // each hold one the other waits for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto pause = [deadline] {
    if (std::chrono::steady_clock::now() > deadline) ::_exit(5);
    ::sched_yield();
  };
  const std::vector<std::vector<std::string>> thisVersion{{"out.stl", "out"}, {"out.cli", "out.stl"}};
  const std::vector<std::vector<std::string>> earlierVersion{{".out.stl~vxl", ".out~vxl"},
                                                             {".out.cli~vxl", ".out.stl~vxl"}};
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  const auto spawn = [&](const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      char byte = 0;
      if (::read(start[0], &byte, 1) != 0) ::_exit(2);
      body();
      ::_exit(0);
    }
    writers.push_back(child);
  };
  for (const auto& names : thisVersion) {
    spawn([&] {
      for (int round = 0; round < kRounds; ++round) {
        // As a set takes them: the folder's, then the lock files in order.
        MDestinationLock folderLock(out / names[0]);
        std::vector<MEarlierDestinationLock> files;
        for (const std::string& name : names) files.emplace_back(out / name);
        std::sort(files.begin(), files.end(),
                  [](const MEarlierDestinationLock& a, const MEarlierDestinationLock& b) { return a.Before(b); });
        while (folderLock.TryLock() == Attempt::Held) pause();
        for (MEarlierDestinationLock& file : files) {
          MEarlierDestinationLock::Attempt attempt;
          while ((attempt = file.TryLock()) == MEarlierDestinationLock::Attempt::Held) pause();
          if (attempt != MEarlierDestinationLock::Attempt::Locked) ::_exit(3);
        }
        inside();
        for (auto it = files.rbegin(); it != files.rend(); ++it) it->Unlock();
        folderLock.Unlock();
      }
    });
  }
  for (const auto& names : earlierVersion) {
    spawn([&] {
      std::vector<std::string> sorted = names;
      std::sort(sorted.begin(), sorted.end());
      for (int round = 0; round < kRounds; ++round) {
        std::vector<int> held;
        for (const std::string& name : sorted) {
          const fs::path lockFile = out / name;
          for (;;) {
            const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0) ::_exit(4);
            struct stat mine {}, present {};
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
                ::lstat(lockFile.c_str(), &present) == 0 && mine.st_ino == present.st_ino) {
              held.push_back(fd);
              break;
            }
            ::close(fd);
            pause();
          }
        }
        inside();
        for (size_t i = held.size(); i-- > 0;) {
          ::unlink((out / sorted[i]).c_str());
          ::close(held[i]);
        }
      }
    });
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t writer : writers) {
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(count->Most.load(), 1);
  EXPECT_EQ(count->Rounds.load(), kRounds * static_cast<int>(thisVersion.size() + earlierVersion.size()));
  EXPECT_EQ(Leftovers(out), std::vector<std::string>{});
  ::munmap(shared, sizeof(Count));
}

}  // namespace
}  // namespace Vorpex::Platform
