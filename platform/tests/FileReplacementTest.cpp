#include "platform/FileReplacement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TakeAllMemory.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;

namespace fs = std::filesystem;
using testing::TempFolder;

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(stat(file.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(FileReplacement, NewFileGetsContentAndDefaultModeAndNoWorkingFileRemains) {
  TempFolder folder;
  const fs::path target = folder.Path() / "run_log.xml";
  const mode_t mask = umask(027);
  int error = -1;
  const bool ok = ReplaceFileContents(target, "abc", 0666, &error);
  umask(mask);
  ASSERT_TRUE(ok);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadFileBytes(target), "abc");
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"run_log.xml"});
}

TEST(FileReplacement, ExistingFileKeepsItsModeAndLinkKeepsPointingAtIt) {
  TempFolder folder;
  const fs::path real = folder.Path() / "real.par";
  const fs::path link = folder.Path() / "link.par";
  std::ofstream(real) << "old";
  chmod(real.c_str(), 0604);
  fs::create_symlink(real, link);

  ASSERT_TRUE(ReplaceFileContents(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(real), "new");
  EXPECT_EQ(ModeOf(real), 0604u);
}

// A link whose file does not exist yet, also through a second link and
// into a folder of its own, is written through: the links stay.
TEST(FileReplacement, LinkToAFileNotMadeYetIsWrittenThrough) {
  TempFolder folder;
  fs::create_directory(folder.Path() / "sub");
  fs::create_symlink("sub/new.stl", folder.Path() / "out.stl");
  fs::create_symlink("out.stl", folder.Path() / "alias.stl");
  EXPECT_EQ(ReplacedFile(folder.Path() / "alias.stl"), fs::canonical(folder.Path() / "sub") / "new.stl");

  ASSERT_TRUE(ReplaceFileContents(folder.Path() / "alias.stl", "new"));
  EXPECT_TRUE(fs::is_symlink(folder.Path() / "alias.stl"));
  EXPECT_TRUE(fs::is_symlink(folder.Path() / "out.stl"));
  EXPECT_EQ(ReadFileBytes(folder.Path() / "sub" / "new.stl"), "new");
  EXPECT_EQ(FolderNames(folder.Path() / "sub"), std::vector<std::string>{"new.stl"});
}

// A pipe is never replaced by a file: a save fails before it writes, and
// the pipe is written into only through WriteIntoStream, which does not
// wait for a reader that is not there.
TEST(FileReplacement, PipeIsNeverReplaced) {
  TempFolder folder;
  const fs::path pipe = folder.Path() / "log.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  int error = 0;
  EXPECT_FALSE(ReplaceFileContents(pipe, "content", 0666, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(IsStreamTarget(pipe));
  EXPECT_FALSE(WriteIntoStream(pipe, "nobody reads"));
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"log.xml"});
}

TEST(FileReplacement, WorkingFileIsPrivateAndNamedAfterTarget) {
  TempFolder folder;
  MFileReplacement file(folder.Path() / "out.stl");
  ASSERT_TRUE(file.Open());
  const std::string name = file.WorkingPath().filename().string();
  EXPECT_EQ(name.rfind(".out.stl.", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), "~vxw");
  EXPECT_EQ(ModeOf(file.WorkingPath()), 0600u);
}

TEST(FileReplacement, AbandonedOrDestroyedSaveLeavesTargetAndFolderAsTheyWere) {
  TempFolder folder;
  const fs::path target = folder.Path() / "doc.vorpex_par";
  std::ofstream(target) << "previous";
  {
    MFileReplacement file(target);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("half"));
    file.Abandon();
  }
  {
    MFileReplacement file(target);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("half"));
  }
  EXPECT_EQ(ReadFileBytes(target), "previous");
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"doc.vorpex_par"});
}

TEST(FileReplacement, WriterThatClosesAndWritesByNameIsCommitted) {
  TempFolder folder;
  const fs::path target = folder.Path() / "store.db";
  MFileReplacement file(target);
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.CloseDescriptor());
  std::ofstream(file.WorkingPath(), std::ios::binary) << "by name";
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFileBytes(target), "by name");
}

TEST(FileReplacement, StaleWorkingFilesOfTheTargetGoAtTheNextCommitButLockedOnesStay) {
  TempFolder folder;
  const fs::path target = folder.Path() / "a.xml";
  const fs::path stale = folder.Path() / ".a.xml.Qw3rTy~vxw";
  const fs::path staleJournal = folder.Path() / ".a.xml.Qw3rTy~vxw-journal";
  const fs::path loneJournal = folder.Path() / ".a.xml.Lo9neJ~vxw-journal";
  const fs::path running = folder.Path() / ".a.xml.Zx9cVb~vxw";
  const fs::path runningJournal = folder.Path() / ".a.xml.Zx9cVb~vxw-journal";
  const fs::path otherTarget = folder.Path() / ".b.xml.Qw3rTy~vxw";
  const fs::path otherJournal = folder.Path() / ".b.xml.Qw3rTy~vxw-journal";
  const fs::path lookalike = folder.Path() / ".a.xml.toolong1~vxw";
  for (const auto& p : {stale, staleJournal, loneJournal, running, runningJournal, otherTarget, otherJournal, lookalike})
    std::ofstream(p) << "x";
  const int held = open(running.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(ReplaceFileContents(target, "new"));
  close(held);
  EXPECT_EQ(FolderNames(folder.Path()),
            (std::vector<std::string>{".a.xml.Zx9cVb~vxw", ".a.xml.Zx9cVb~vxw-journal", ".a.xml.toolong1~vxw",
                                      ".b.xml.Qw3rTy~vxw", ".b.xml.Qw3rTy~vxw-journal", "a.xml"}));
}

// Memory that runs out in the sweep of stale working files, as it has
// opened one to see whether a save holds it: the sweep gives up, the commit
// still counts, and the descriptor it opened is closed.
TEST(FileReplacement, SweepThatRunsOutOfMemoryClosesTheFileItOpened) {
  TempFolder folder;
  const std::string command = std::string(VORPEX_SWEEP_PROBE) + " '" + folder.Path().string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  int before = -1;
  int after = -1;
  int committed = -1;
  const int read = fscanf(pipe, "%d %d %d", &before, &after, &committed);
  const int status = pclose(pipe);
  ASSERT_EQ(read, 3) << "the probe said nothing";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(after, before) << "descriptors open before and after the commit";
  EXPECT_EQ(ReadFileBytes(folder.Path() / "a.xml"), "new");
}

TEST(FileReplacement, SaveWritingByNameStaysLockedAgainstAnotherSaveOfTheTarget) {
  TempFolder folder;
  const fs::path target = folder.Path() / "doc.db";
  MFileReplacement byName(target);
  ASSERT_TRUE(byName.Open());
  ASSERT_TRUE(byName.CloseDescriptor());
  // Another save of the same target commits while this one still writes.
  ASSERT_TRUE(ReplaceFileContents(target, "other"));
  ASSERT_TRUE(fs::exists(byName.WorkingPath()));
  std::ofstream(byName.WorkingPath(), std::ios::binary) << "by name";
  std::ofstream(byName.WorkingPath().string() + "-journal") << "journal";
  ASSERT_TRUE(byName.Commit());
  EXPECT_EQ(ReadFileBytes(target), "by name");
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"doc.db"});
}

// Two saves of one target at once, each commit sweeping the other's
// leftovers: a working file is locked before any sweep can take it, so
// every save goes in place. In memory (/dev/shm), where a flush costs
// nothing, so that the saves are many and quick: about one in three hundred
// met a sweep between its working file's making and its lock.
TEST(FileReplacement, SavesOfOneTargetAtOnceNeverSweepEachOthersWorkingFile) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempFolder folder("/dev/shm");
  const fs::path target = folder.Path() / "out.stl";
  constexpr int kSaves = 20000;
  auto save = [&target](const char* bytes, int& failed) {
    for (int i = 0; i < kSaves; ++i) {
      MFileReplacement file(target);
      if (!(file.Open() && file.Write(bytes) && file.Commit())) ++failed;
    }
  };
  int failedA = 0;
  int failedB = 0;
  std::thread other([&] { save("b", failedB); });
  save("a", failedA);
  other.join();
  EXPECT_EQ(failedA + failedB, 0) << failedA << " and " << failedB << " saves failed";
  const std::string content = ReadFileBytes(target);
  EXPECT_TRUE(content == "a" || content == "b") << content;
}

TEST(FileReplacement, AbandonedSaveTakesItsJournalAlong) {
  TempFolder folder;
  const fs::path target = folder.Path() / "doc.db";
  std::ofstream(target) << "previous";
  MFileReplacement file(target);
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.CloseDescriptor());
  std::ofstream(file.WorkingPath().string() + "-journal") << "journal";
  file.Abandon();
  EXPECT_EQ(ReadFileBytes(target), "previous");
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"doc.db"});
}

TEST(FileReplacement, MissingFolderFailsWithItsError) {
  TempFolder folder;
  int error = 0;
  EXPECT_FALSE(ReplaceFileContents(folder.Path() / "gone" / "x.xml", "abc", 0666, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(FileReplacement, WriteCutShortByFileSizeLimitKeepsPreviousContent) {
  TempFolder folder;
  const fs::path target = folder.Path() / "log.xml";
  const std::string previous(100, 'p');
  std::ofstream(target, std::ios::binary) << previous;

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int error = 0;
  const bool ok = ReplaceFileContents(target, std::string(10000, 'n'), 0666, &error);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadFileBytes(target), previous);
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"log.xml"});
}

// A process that ends at once (_exit, no destructors) in the middle of its
// saves leaves no working file: a forked child holds two saves open (one
// with a journal beside its working file) and commits a third, then removes
// the working files at once, with memory or with none left to be had, and
// may make no working file after it. The targets keep their content.
struct AtOnceRow {
  const char* Name;
  bool NoMemoryLeft;
};
void PrintTo(const AtOnceRow& row, std::ostream* os) { *os << row.Name; }

class EndingAtOnce : public ::testing::TestWithParam<AtOnceRow> {};

TEST_P(EndingAtOnce, LeavesNoWorkingFile) {
  const AtOnceRow& row = GetParam();
  if (row.NoMemoryLeft && testing::kSanitizerAllocator) GTEST_SKIP() << testing::kSanitizerAllocatorSkip;
  TempFolder folder;
  for (const char* name : {"a.stl", "b.db", "c.xml"}) std::ofstream(folder.Path() / name) << "previous";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MFileReplacement a(folder.Path() / "a.stl");
    MFileReplacement b(folder.Path() / "b.db");
    MFileReplacement c(folder.Path() / "c.xml");
    if (!a.Open() || !a.Write("new a") || !b.Open() || !b.CloseDescriptor() || !c.Open() || !c.Commit()) _exit(2);
    std::ofstream(b.WorkingPath().string() + "-journal") << "journal";
    if (row.NoMemoryLeft && !testing::TakeAllMemory()) _exit(3);
    RemoveWorkingFilesAtOnce();
    if (!row.NoMemoryLeft) {
      MFileReplacement later(folder.Path() / "d.stl");
      if (later.Open() || later.Error() != ECANCELED) _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"a.stl", "b.db", "c.xml"}));
  EXPECT_EQ(ReadFileBytes(folder.Path() / "a.stl"), "previous");
  EXPECT_EQ(ReadFileBytes(folder.Path() / "c.xml"), "");
}

INSTANTIATE_TEST_SUITE_P(FileReplacement, EndingAtOnce,
                         ::testing::Values(AtOnceRow{"WithMemory", false}, AtOnceRow{"WithNoMemoryLeft", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex::Platform
