// A run's outputs as one set: held in working files beside their targets,
// in place all together or not at all, never a working file left behind.

#include "job/OutputSet.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Abort.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Platform::testing::ReadFileBytes;
using Platform::testing::WriteFileBytes;

class OutputSetTest : public ::testing::Test {
 protected:
  // Adds the output at `name` (in the folder) and writes `bytes` into its
  // working file; `previous` (unless empty) is its target's content before.
  void Hold(const std::string& name, const std::string& bytes, const std::string& previous = {}) {
    if (!previous.empty()) {
      ASSERT_TRUE(WriteFileBytes(folder_.Path() / name, previous));
    }
    Platform::MFileReplacement* file = set_.Add(folder_.WideFile(name));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write(bytes));
  }
  std::string Content(const std::string& name) const { return ReadFileBytes(folder_.Path() / name); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  Platform::testing::TempFolder folder_;
  MOutputSet set_;
};

TEST_F(OutputSetTest, NothingChangesBeforeTheCommitAndEverythingAfterIt) {
  Hold("a.stl", "new a", "previous a");
  Hold("b.slc", "new b");
  Hold("c.nes", "new c", "previous c");
  EXPECT_EQ(Content("a.stl"), "previous a");
  EXPECT_FALSE(fs::exists(folder_.Path() / "b.slc"));
  MOutputSetFailure failure;
  ASSERT_TRUE(set_.Commit(failure));
  EXPECT_TRUE(set_.Empty());
  EXPECT_EQ(Content("a.stl"), "new a");
  EXPECT_EQ(Content("b.slc"), "new b");
  EXPECT_EQ(Content("c.nes"), "new c");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.slc", "c.nes"}));
}

// The second of four outputs cannot go in place: its target turned into
// something no rename replaces. A folder is found before any rename; a
// pipe only at its own rename, once the first output is in place, whose
// previous file then goes back. Either way no output is new afterwards,
// every previous file stays, and the failure says why and names the other
// outputs whose previous files stay.
struct FailedCommitRow {
  const char* Name;
  int (*Turn)(const char* path);  // makes the second output's target
  bool (*Is)(const fs::path& path);
  int Error;
};
void PrintTo(const FailedCommitRow& row, std::ostream* os) { *os << row.Name; }

class FailedCommit : public OutputSetTest, public ::testing::WithParamInterface<FailedCommitRow> {};

TEST_P(FailedCommit, PutsNoNewOutputInPlace) {
  const FailedCommitRow& row = GetParam();
  Hold("a.stl", "new a", "previous a");
  Hold("b.slc", "new b");
  Hold("c.nes", "new c", "previous c");
  Hold("d.vorpex_pnts", "new d", "previous d");
  Hold("e.cli", "new e");
  const fs::path b = folder_.Path() / "b.slc";
  ASSERT_EQ(row.Turn(b.c_str()), 0);
  MOutputSetFailure failure;
  EXPECT_FALSE(set_.Commit(failure));
  EXPECT_EQ(failure.FailedPath, folder_.WideFile("b.slc"));
  EXPECT_EQ(failure.Error, row.Error);
  EXPECT_EQ(failure.KeptPaths, (std::vector<std::wstring>{folder_.WideFile("a.stl"), folder_.WideFile("c.nes"),
                                                          folder_.WideFile("d.vorpex_pnts")}));
  EXPECT_TRUE(set_.Empty());
  EXPECT_EQ(Content("a.stl"), "previous a");
  EXPECT_TRUE(row.Is(b));
  EXPECT_EQ(Content("c.nes"), "previous c");
  EXPECT_EQ(Content("d.vorpex_pnts"), "previous d");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.slc", "c.nes", "d.vorpex_pnts"}));
}

INSTANTIATE_TEST_SUITE_P(
    OutputSetTest, FailedCommit,
    ::testing::Values(
        FailedCommitRow{"TargetBecameAFolderFoundBeforeAnyRename",
                        [](const char* path) { return ::mkdir(path, 0755); },
                        [](const fs::path& path) { return fs::is_directory(path); }, EISDIR},
        FailedCommitRow{"RenameOfTheSecondFailsAfterTheFirst",
                        [](const char* path) { return ::mkfifo(path, 0644); },
                        [](const fs::path& path) { return fs::is_fifo(path); }, EEXIST}),
    [](const ::testing::TestParamInfo<FailedCommitRow>& info) { return info.param.Name; });

// What the reading end of a pipe holds now: the bytes waiting in it, then
// "(end)" once every writer has closed it, or "(open)" while one holds it.
std::string Drain(int reader) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    return bytes + (n == 0 ? "(end)" : errno == EAGAIN ? "(open)" : "(error)");
  }
}

// A pipe (or a device) as a target is written into once the other outputs
// are in place, and stays what it is. Its reader is there before the
// commit and never waits: a commit that fails leaves nothing blocked, and
// the row fails at once.
TEST_F(OutputSetTest, APipeTargetIsWrittenIntoAndStaysAPipe) {
  const fs::path pipe = folder_.Path() / "p.stl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Hold("a.stl", "new a", "previous a");
  Hold("p.stl", "into the pipe");
  MOutputSetFailure failure;
  EXPECT_TRUE(set_.Commit(failure)) << fs::path(failure.FailedPath) << ": error " << failure.Error << " "
                                    << fs::path(failure.Reason);
  EXPECT_EQ(Drain(reader), "into the pipe(end)");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(Content("a.stl"), "new a");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "p.stl"}));
}

// Calls `placed` with the path of each output that goes in place.
class PlacementWatch : public MOutputSetObserver {
 public:
  explicit PlacementWatch(std::function<void(const std::wstring&)> placed) : placed_(std::move(placed)) {}
  void Placed(const std::wstring& path) override { placed_(path); }

 private:
  std::function<void(const std::wstring&)> placed_;
};

// The previous files kept aside beside the folder's targets.
std::vector<std::string> AsideFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.ends_with("~vxo")) names.push_back(ReadFileBytes(entry.path()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A crash inside the renames (a child ends once its first output is in
// place) leaves that output's previous file aside beside it. The next set
// that puts the same target in place removes it, the working file the crash
// left and a lock file of an earlier version that nobody holds, but keeps
// a previous file that a set still going in place holds locked aside (one
// of an earlier version, which took no lock of the folder: a set of this
// one waits for the folder while another is inside its renames).
TEST_F(OutputSetTest, LeftoversOfAGoneProcessGoAtTheNextCommitThoseOfARunningSetStay) {
  ASSERT_TRUE(WriteFileBytes(folder_.Path() / "a.stl", "previous a"));
  ASSERT_TRUE(WriteFileBytes(folder_.Path() / "b.slc", "previous b"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MOutputSet crashing;
    for (const char* name : {"a.stl", "b.slc"}) {
      Platform::MFileReplacement* file = crashing.Add(folder_.WideFile(name));
      if (file == nullptr || !file->Write(std::string("crashed ") + name)) ::_exit(2);
    }
    PlacementWatch crash([](const std::wstring&) { ::_exit(0); });
    crashing.Observer = &crash;
    MOutputSetFailure failure;
    crashing.Commit(failure);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(Content("a.stl"), "crashed a.stl");
  ASSERT_EQ(Content("b.slc"), "previous b");
  ASSERT_EQ(AsideFiles(folder_.Path()), std::vector<std::string>{"previous a"});
  // The previous file a running set keeps aside, under its lock.
  const fs::path running = folder_.Path() / ".a.stl.Rn4x2Q~vxo";
  ASSERT_TRUE(WriteFileBytes(running, "running a"));
  const int runningLock = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(runningLock, 0);
  ASSERT_EQ(::flock(runningLock, LOCK_SH | LOCK_NB), 0);
  ASSERT_TRUE(WriteFileBytes(folder_.Path() / ".a.stl~vxl", ""));

  Hold("a.stl", "next a");
  Hold("b.slc", "next b");
  MOutputSetFailure failure;
  EXPECT_TRUE(set_.Commit(failure)) << "error " << failure.Error;
  ::close(runningLock);
  EXPECT_EQ(Content("a.stl"), "next a");
  EXPECT_EQ(Content("b.slc"), "next b");
  EXPECT_EQ(AsideFiles(folder_.Path()), std::vector<std::string>{"running a"});
  EXPECT_EQ(Entries(), (std::vector<std::string>{".a.stl.Rn4x2Q~vxo", "a.stl", "b.slc"}));
}

// Two sets that share folders, the first held inside its commit (once it
// holds the lock of its first folder, or once its first output is in
// place) while the second commits: the second waits for the first and
// then goes in place whole, or, where its wait runs out or a cancel ends
// it, fails with nothing of it in place. Every target ends with one set's
// file, sets that share no folder never wait, and nothing else stays.
enum class HeldAt { FirstClaim, FirstPlaced };
enum class SecondEnd { Placed, WaitRunsOut, Cancelled };

struct SharedTargetsRow {
  const char* Name;
  std::vector<std::string> First;   // the held set's targets, in the order added
  std::vector<std::string> Second;  // the other's
  HeldAt Held;
  SecondEnd End;
  // The target the second set waits for; "" when it never waits, "*" the
  // one whose folder the first held as it was stopped.
  const char* Awaited;
  // Each target's content afterwards: "first", "second" or "previous".
  std::vector<std::pair<std::string, std::string>> After;
};
void PrintTo(const SharedTargetsRow& row, std::ostream* os) { *os << row.Name; }

// Calls `claimed`, `awaiting` and `placed` with the path of each target
// whose lock the set holds, waits for, or which went in place.
class ClaimWatch : public MOutputSetObserver {
 public:
  std::function<void(const std::wstring&)> OnClaimed, OnAwaiting, OnPlaced;
  void Claimed(const std::wstring& path) override {
    if (OnClaimed) OnClaimed(path);
  }
  void AwaitingRun(const std::wstring& path) override {
    if (OnAwaiting) OnAwaiting(path);
  }
  void Placed(const std::wstring& path) override {
    if (OnPlaced) OnPlaced(path);
  }
};

// A one-way latch between two threads; a wait that times out says so.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool Await(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, timeout, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class SharedTargets : public OutputSetTest, public ::testing::WithParamInterface<SharedTargetsRow> {};

TEST_P(SharedTargets, OneSetGoesInPlaceAtATime) {
  const SharedTargetsRow& row = GetParam();
  // A cancel that an earlier test of this process left raised would end
  // the second set's wait before it began.
  ScopedAbortRequest cancel(false);
  AbortRequested().store(0);
  std::set<std::string> names(row.First.begin(), row.First.end());
  names.insert(row.Second.begin(), row.Second.end());
  for (const std::string& name : names) {
    fs::create_directories((folder_.Path() / name).parent_path());
    ASSERT_TRUE(WriteFileBytes(folder_.Path() / name, "previous"));
  }
  MOutputSet first, second;
  for (const std::string& name : row.First) {
    Platform::MFileReplacement* file = first.Add(folder_.WideFile(name));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write("first"));
  }
  for (const std::string& name : row.Second) {
    Platform::MFileReplacement* file = second.Add(folder_.WideFile(name));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write("second"));
  }
  Latch held, released;
  bool holding = true;
  std::string heldAt;
  const auto hold = [&](const std::wstring& path) {
    if (!std::exchange(holding, false)) return;
    heldAt = fs::path(path).filename();
    held.Open();
    released.Await(std::chrono::seconds(120));
  };
  ClaimWatch firstWatch;
  (row.Held == HeldAt::FirstClaim ? firstWatch.OnClaimed : firstWatch.OnPlaced) = hold;
  first.Observer = &firstWatch;
  bool firstPlaced = false;
  MOutputSetFailure firstFailure;
  std::thread committing([&] { firstPlaced = first.Commit(firstFailure); });
  // Whatever fails below, the first set is let go before the thread is joined.
  struct Release {
    Latch& Released;
    std::thread& Thread;
    ~Release() {
      Released.Open();
      if (Thread.joinable()) Thread.join();
    }
  } release{released, committing};
  ASSERT_TRUE(held.Await(std::chrono::seconds(60))) << "the first set never got to its hold";

  std::string awaited;
  ClaimWatch secondWatch;
  secondWatch.OnAwaiting = [&](const std::wstring& path) {
    awaited = fs::path(path).filename();
    if (row.End == SecondEnd::Cancelled) cancel.Raise();
    if (row.End == SecondEnd::Placed) released.Open();
  };
  second.Observer = &secondWatch;
  // Far more than the first set needs once let go, on a loaded machine too.
  second.RunWait = row.End == SecondEnd::WaitRunsOut ? std::chrono::milliseconds(300) : std::chrono::seconds(20);
  MOutputSetFailure secondFailure;
  const bool secondPlaced = second.Commit(secondFailure);
  AbortRequested().store(0);
  released.Open();
  committing.join();

  EXPECT_TRUE(firstPlaced) << "error " << firstFailure.Error;
  EXPECT_EQ(secondPlaced, row.End == SecondEnd::Placed) << "error " << secondFailure.Error;
  if (row.End == SecondEnd::WaitRunsOut) {
    // A machine that stalls the set past its short wait before its first
    // look never tells it waited: the failure names the target.
    EXPECT_EQ(secondFailure.FailedPath, folder_.WideFile(row.Awaited));
    EXPECT_EQ(secondFailure.Error, EBUSY);
    EXPECT_EQ(secondFailure.Reason, L"Another run was still putting its outputs in place there after 0.3 s");
  } else {
    EXPECT_EQ(awaited, std::string(row.Awaited) == "*" ? heldAt : row.Awaited);
  }
  if (row.End == SecondEnd::Cancelled) {
    EXPECT_TRUE(secondFailure.FailedPath.empty());
  }
  for (const auto& [name, content] : row.After) EXPECT_EQ(Content(name), content) << name;
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.Path())) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder_.Path()));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, std::vector<std::string>(names.begin(), names.end()));
}

INSTANTIATE_TEST_SUITE_P(
    OutputSetTest, SharedTargets,
    ::testing::Values(
        SharedTargetsRow{"TheSameTargetsWaitForTheHeldSet", {"a.stl", "b.cli"}, {"a.stl", "b.cli"},
                         HeldAt::FirstPlaced, SecondEnd::Placed, "a.stl",
                         {{"a.stl", "second"}, {"b.cli", "second"}}},
        // Each would hold one lock the other waits for, were they taken in
        // the order the outputs were added.
        SharedTargetsRow{"TargetsAddedInTheOtherOrder", {"x/a.stl", "y/b.cli"}, {"y/b.cli", "x/a.stl"},
                         HeldAt::FirstClaim, SecondEnd::Placed, "*",
                         {{"x/a.stl", "second"}, {"y/b.cli", "second"}}},
        SharedTargetsRow{"OneTargetShared", {"a.stl", "b.cli"}, {"b.cli", "c.stl"}, HeldAt::FirstPlaced,
                         SecondEnd::Placed, "b.cli",
                         {{"a.stl", "first"}, {"b.cli", "second"}, {"c.stl", "second"}}},
        // One lock for the whole folder.
        SharedTargetsRow{"AnotherTargetOfTheFolder", {"a.stl", "b.cli"}, {"c.stl", "d.cli"}, HeldAt::FirstPlaced,
                         SecondEnd::Placed, "c.stl",
                         {{"a.stl", "first"}, {"b.cli", "first"}, {"c.stl", "second"}, {"d.cli", "second"}}},
        SharedTargetsRow{"NoFolderShared", {"a.stl", "b.cli"}, {"sub/c.stl", "sub/d.cli"}, HeldAt::FirstPlaced,
                         SecondEnd::Placed, "",
                         {{"a.stl", "first"}, {"b.cli", "first"}, {"sub/c.stl", "second"}, {"sub/d.cli", "second"}}},
        SharedTargetsRow{"TheWaitRunsOut", {"a.stl", "b.cli"}, {"a.stl", "b.cli"}, HeldAt::FirstPlaced,
                         SecondEnd::WaitRunsOut, "a.stl", {{"a.stl", "first"}, {"b.cli", "first"}}},
        SharedTargetsRow{"ACancelEndsTheWait", {"a.stl", "b.cli"}, {"a.stl", "b.cli"}, HeldAt::FirstPlaced,
                         SecondEnd::Cancelled, "a.stl", {{"a.stl", "first"}, {"b.cli", "first"}}}),
    [](const ::testing::TestParamInfo<SharedTargetsRow>& info) { return info.param.Name; });

// One target named twice in a set (two spellings of one path) is locked
// once: the set never waits for itself.
TEST_F(OutputSetTest, ATargetNamedTwiceInASetIsLockedOnce) {
  ASSERT_TRUE(WriteFileBytes(folder_.Path() / "a.stl", "previous a"));
  for (const std::string name : {"a.stl", "./a.stl"}) {
    Platform::MFileReplacement* file = set_.Add(folder_.WideFile(name));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write("new " + name));
  }
  bool waited = false;
  ClaimWatch watch;
  watch.OnAwaiting = [&](const std::wstring&) { waited = true; };
  set_.Observer = &watch;
  set_.RunWait = std::chrono::seconds(2);
  MOutputSetFailure failure;
  EXPECT_TRUE(set_.Commit(failure)) << "error " << failure.Error;
  EXPECT_FALSE(waited);
  EXPECT_EQ(Content("a.stl"), "new ./a.stl");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.stl"});
}

// The locks that earlier versions of the program took beside each target
// instead of the folder's, as such a run takes them: an exclusive flock on
// ".<name>~vxl", opened for reading and made (0600) where missing, held
// while it puts its outputs in place, and removed as it lets go while still
// held.
class EarlierVersionRun {
 public:
  explicit EarlierVersionRun(fs::path folder) : folder_(std::move(folder)) {}
  ~EarlierVersionRun() { LetGo(); }
  EarlierVersionRun(const EarlierVersionRun&) = delete;
  EarlierVersionRun& operator=(const EarlierVersionRun&) = delete;

  // Takes the lock of the target `name` at once; false when another holds it.
  bool Take(const std::string& name) {
    const fs::path file = folder_ / ("." + name + "~vxl");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    held_.push_back({file, fd});
    return true;
  }
  void LetGo() {
    for (const auto& [file, fd] : held_) {
      ::unlink(file.c_str());
      ::close(fd);
    }
    held_.clear();
  }

 private:
  fs::path folder_;
  std::vector<std::pair<fs::path, int>> held_;
};

// A run of an earlier version inside its renames holds the lock files of its
// targets: a set of the same targets waits for it and goes in place whole
// once it lets go; nothing of either stays beside the targets.
TEST_F(OutputSetTest, ASetWaitsForARunOfAnEarlierVersionThatHoldsItsLockFiles) {
  ScopedAbortRequest cancel(false);
  AbortRequested().store(0);
  Hold("a.stl", "new a", "previous a");
  Hold("b.cli", "new b", "previous b");
  EarlierVersionRun earlier(folder_.Path());
  ASSERT_TRUE(earlier.Take("a.stl"));
  ASSERT_TRUE(earlier.Take("b.cli"));
  std::string awaited;
  ClaimWatch watch;
  watch.OnAwaiting = [&](const std::wstring& path) {
    awaited = fs::path(path).filename();
    // What the earlier run put in place before it let go stays only until
    // the set's own outputs replace it.
    ASSERT_TRUE(WriteFileBytes(folder_.Path() / "a.stl", "earlier a"));
    earlier.LetGo();
  };
  set_.Observer = &watch;
  set_.RunWait = std::chrono::seconds(20);
  MOutputSetFailure failure;
  EXPECT_TRUE(set_.Commit(failure)) << "error " << failure.Error;
  EXPECT_EQ(awaited, "a.stl") << "the set never waited for the earlier run";
  EXPECT_EQ(Content("a.stl"), "new a");
  EXPECT_EQ(Content("b.cli"), "new b");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.cli"}));
}

// A set inside its renames holds the lock files of its targets as a run of
// an earlier version takes them: such a run waits for the set (its attempts
// fail while the set goes in place) and takes them once the set is done.
TEST_F(OutputSetTest, ASetHoldsTheLockFilesOfAnEarlierVersionWhileItRenames) {
  Hold("a.stl", "new a", "previous a");
  Hold("b.cli", "new b", "previous b");
  std::vector<std::string> takenMeanwhile;
  ClaimWatch watch;
  watch.OnPlaced = [&](const std::wstring& path) {
    if (fs::path(path).filename() != "a.stl") return;
    EarlierVersionRun meanwhile(folder_.Path());
    for (const std::string name : {"a.stl", "b.cli"}) {
      if (meanwhile.Take(name)) takenMeanwhile.push_back(name);
    }
  };
  set_.Observer = &watch;
  MOutputSetFailure failure;
  EXPECT_TRUE(set_.Commit(failure)) << "error " << failure.Error;
  EXPECT_EQ(takenMeanwhile, std::vector<std::string>{}) << "a run of an earlier version would have gone in place";
  EarlierVersionRun after(folder_.Path());
  EXPECT_TRUE(after.Take("a.stl"));
  EXPECT_TRUE(after.Take("b.cli"));
  after.LetGo();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "b.cli"}));
}

// Runs of an earlier version took the lock files of a folder's targets in
// the order of the lock files' names (".out.stl~vxl" before ".out~vxl",
// unlike the targets' "out" before "out.stl"), and a set takes them in the
// same order: waiting for the first that such a run holds, it holds none
// after it, so the two never each hold one the other waits for.
TEST_F(OutputSetTest, ASetTakesTheLockFilesOfAnEarlierVersionInItsOrder) {
  ScopedAbortRequest cancel(false);
  AbortRequested().store(0);
  Hold("out", "new out");
  Hold("out.stl", "new out.stl");
  EarlierVersionRun earlier(folder_.Path());
  ASSERT_TRUE(earlier.Take("out.stl"));
  bool nextFree = false;
  ClaimWatch watch;
  watch.OnAwaiting = [&](const std::wstring&) {
    EarlierVersionRun next(folder_.Path());
    nextFree = next.Take("out");
    next.LetGo();
    earlier.LetGo();
  };
  set_.Observer = &watch;
  set_.RunWait = std::chrono::seconds(20);
  MOutputSetFailure failure;
  EXPECT_TRUE(set_.Commit(failure)) << "error " << failure.Error;
  EXPECT_TRUE(nextFree) << "the set held the lock file after the one it waited for";
  EXPECT_EQ(Content("out"), "new out");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"out", "out.stl"}));
}

// A previous file is kept aside only once the set holds its lock: a sweep
// of another set (which holds a file's exclusive lock for a moment before it
// removes it) can never take a live set's previous file for a leftover.
// Here the test holds the target's exclusive lock as the set begins: as
// this program does, letting go when the set says it waits for it (then
// the file aside must be locked), or not before the set's wait has run out;
// or as another program does (a child that locks the file and becomes
// "sleep"), whose lock on the user's file is no sweep's and is not waited
// for. None of them fails the set. The wait is measured by the clock: where
// the waiting thread gets to run only once in the whole wait (the test's
// own hook takes that long, as a loaded machine may), it waits no more.
// That is told by the committing thread's blocking waits after the hook,
// not by the time the commit takes, which a loaded disk stretches.
enum class Holder { Nobody, ThisProgram, ThisProgramPastTheWait, ThisProgramPastASlowWait, AnotherProgram };

constexpr std::chrono::milliseconds kSweepWait(400);

struct AsideLockRow {
  const char* Name;
  Holder Held;
  bool Waits;
  const char* Aside;  // what a sweep finds of the file aside while the set goes in place
};
void PrintTo(const AsideLockRow& row, std::ostream* os) { *os << row.Name; }

class AsideLock : public OutputSetTest, public ::testing::WithParamInterface<AsideLockRow> {};

// The times the calling thread has blocked so far (a wait of the lock's
// loop, a flush to disk), as the kernel counts them; -1 when unknown.
long BlockingWaitsOfThisThread() {
  std::ifstream status("/proc/thread-self/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

class LockWatch : public MOutputSetObserver {
 public:
  LockWatch(std::function<void()> awaiting, std::function<void()> placed)
      : awaiting_(std::move(awaiting)), placed_(std::move(placed)) {}
  void AwaitingLock(const std::wstring&) override { awaiting_(); }
  void Placed(const std::wstring&) override { placed_(); }

 private:
  std::function<void()> awaiting_;
  std::function<void()> placed_;
};

TEST_P(AsideLock, APreviousFileIsKeptAsideUnderItsLockWhereThatCanBe) {
  const AsideLockRow& row = GetParam();
  if (row.Held == Holder::AnotherProgram && access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "/bin/sleep is not found";
  Hold("a.stl", "new a", "previous a");
  int held = -1;
  pid_t other = -1;
  const bool pastTheWait = row.Held == Holder::ThisProgramPastTheWait || row.Held == Holder::ThisProgramPastASlowWait;
  if (row.Held == Holder::ThisProgram || pastTheWait) {
    held = ::open((folder_.Path() / "a.stl").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  }
  if (row.Held == Holder::AnotherProgram) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      const int fd = ::open((folder_.Path() / "a.stl").c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "L", 1) != 1) ::_exit(1);
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Locked, and the program is "sleep" once /proc says so.
    for (int i = 0; i < 5000 && fs::read_symlink("/proc/" + std::to_string(other) + "/exe").filename() != "sleep"; ++i) {
      ::usleep(1000);
    }
  }
  auto release = [&held] {
    if (held >= 0) ::close(held);
    held = -1;
  };
  bool waited = false;
  std::string sweep = "no file aside";
  long waitsAfterTheHook = -1;
  long waitsAtPlaced = -1;
  LockWatch watch(
      [&] {
        waited = true;
        if (row.Held == Holder::ThisProgram) release();
        if (row.Held == Holder::ThisProgramPastASlowWait) {
          std::this_thread::sleep_for(kSweepWait);
          waitsAfterTheHook = BlockingWaitsOfThisThread();
        }
      },
      [&] {
        waitsAtPlaced = BlockingWaitsOfThisThread();
        release();
        for (const auto& entry : fs::directory_iterator(folder_.Path())) {
          if (!entry.path().filename().string().ends_with("~vxo")) continue;
          const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          sweep = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "a sweep could take it" : "locked";
          ::close(fd);
        }
      });
  set_.Observer = &watch;
  set_.SweepWait = kSweepWait;
  MOutputSetFailure failure;
  const auto start = std::chrono::steady_clock::now();
  const bool committed = set_.Commit(failure);
  const auto took = std::chrono::steady_clock::now() - start;
  release();
  if (other > 0) {
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
  }
  EXPECT_TRUE(committed) << "error " << failure.Error;
  EXPECT_EQ(waited, row.Waits);
  EXPECT_EQ(sweep, row.Aside);
  if (pastTheWait) {
    EXPECT_GE(took, kSweepWait);
  }
  if (row.Held == Holder::ThisProgramPastASlowWait) {
    // Waits of 1 ms counted up to the wait would block some 400 times
    // more; the clock's wait gives up at its next look, and the commit
    // blocks a few times to flush.
    ASSERT_GE(waitsAfterTheHook, 0);
    EXPECT_LT(waitsAtPlaced - waitsAfterTheHook, kSweepWait.count() / 4)
        << "the wait for the lock went on after it had run out by the clock";
  }
  EXPECT_EQ(Content("a.stl"), "new a");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.stl"});
}

INSTANTIATE_TEST_SUITE_P(
    OutputSetTest, AsideLock,
    ::testing::Values(AsideLockRow{"NobodyElseHoldsIt", Holder::Nobody, false, "locked"},
                      AsideLockRow{"ASweepHoldsItAsTheSetBegins", Holder::ThisProgram, true, "locked"},
                      // This program's lock that stays: the wait runs out,
                      // by the clock, and the set goes in place.
                      AsideLockRow{"ThisProgramHoldsItPastTheWait", Holder::ThisProgramPastTheWait, true,
                                   "a sweep could take it"},
                      AsideLockRow{"ThisProgramHoldsItPastASlowWait", Holder::ThisProgramPastASlowWait, true,
                                   "a sweep could take it"},
                      // flock -x a.stl sleep 60: no sweep takes the file
                      // aside while that lock stands either.
                      AsideLockRow{"AnotherProgramHoldsIt", Holder::AnotherProgram, false, "locked"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The replaced file keeps the previous file's mode, and its owner where the
// process may give files away, however the previous file was kept aside
// while the set went in place: by a second link, or, where no link can be
// made (a file system without links or out of inodes), moved itself. A
// user may not link a file it can neither read nor write
// (fs.protected_hardlinks): a child that drops to another user meets that.
struct KeptAttributesRow {
  const char* Name;
  bool AsAnotherUser;  // the set goes in place in a child running as kOtherUser
  uid_t PreviousOwner;
  mode_t PreviousMode;
  uid_t OwnerAfter;
};
void PrintTo(const KeptAttributesRow& row, std::ostream* os) { *os << row.Name; }

constexpr uid_t kOtherUser = 65534;

class KeptAttributes : public OutputSetTest, public ::testing::WithParamInterface<KeptAttributesRow> {};

TEST_P(KeptAttributes, ThePreviousFilesModeAndOwnerStay) {
  const KeptAttributesRow& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // This process's temporary folder is private: another user reaches /tmp.
  const Platform::testing::TempFolder folder("/tmp");
  const fs::path target = folder.Path() / "a.stl";
  ASSERT_TRUE(WriteFileBytes(target, "previous a"));
  ASSERT_EQ(::chown(target.c_str(), row.PreviousOwner, row.PreviousOwner), 0);
  ASSERT_EQ(::chmod(target.c_str(), row.PreviousMode), 0);
  ASSERT_EQ(::chown(folder.Path().c_str(), kOtherUser, kOtherUser), 0);
  const mode_t mask = ::umask(022);
  const pid_t child = row.AsAnotherUser ? ::fork() : 0;
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (row.AsAnotherUser) {
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
      // The link the set would keep aside must be refused here.
      if (::link(target.c_str(), (folder.Path() / "probe").c_str()) == 0) ::_exit(77);
    }
    Platform::MFileReplacement* file = set_.Add(folder.WideFile("a.stl"));
    MOutputSetFailure failure;
    const bool placed = file != nullptr && file->Write("new a") && set_.Commit(failure);
    if (row.AsAnotherUser) ::_exit(placed ? 0 : 1);
    EXPECT_TRUE(placed);
  } else {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "fs.protected_hardlinks is off: the link is not refused";
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  ::umask(mask);
  EXPECT_EQ(ReadFileBytes(target), "new a");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, row.PreviousMode);
  EXPECT_EQ(info.st_uid, row.OwnerAfter);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"a.stl"});
}

INSTANTIATE_TEST_SUITE_P(
    OutputSetTest, KeptAttributes,
    ::testing::Values(KeptAttributesRow{"AsideByALink", false, kOtherUser, 0640, kOtherUser},
                      KeptAttributesRow{"MovedAsideWhereNoLinkCanBeMade", true, 0, 0600, kOtherUser}),
    [](const ::testing::TestParamInfo<KeptAttributesRow>& info) { return info.param.Name; });

// A user may not replace another user's file in a sticky folder (as /tmp)
// unless it owns the folder, whatever the file's mode. The set finds that
// out before it links or renames anything: the run fails with EPERM and
// leaves nothing beside the file, which another user could not remove.
TEST_F(OutputSetTest, AnotherUsersFileInAStickyFolderIsRefusedBeforeAnythingIsLinked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const Platform::testing::TempFolder shared("/tmp");
  ASSERT_EQ(::chmod(shared.Path().c_str(), 01777), 0);
  const fs::path target = shared.Path() / "out.stl";
  ASSERT_TRUE(WriteFileBytes(target, "a's file"));
  ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t b = kOtherUser - 1;
    if (::setgid(b) != 0 || ::setuid(b) != 0) ::_exit(3);
    MOutputSet set;
    Platform::MFileReplacement* file = set.Add(shared.WideFile("out.stl"));
    if (file == nullptr || !file->Write("b's file")) ::_exit(4);
    MOutputSetFailure failure;
    if (set.Commit(failure)) ::_exit(5);
    ::_exit(failure.FailedPath == shared.WideFile("out.stl") && failure.Error == EPERM ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(target), "a's file");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"out.stl"});
}

// A folder the set's user may write but not read (mode 0733, another
// user's) takes the set's outputs, but no lock of it can be had: the set
// fails at once on its first target there, saying why, with nothing in
// place and no working file left, rather than go in place where another
// run could go in place among its files.
TEST_F(OutputSetTest, AFolderThatCannotBeLockedFailsTheSetAtOnceSayingWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const Platform::testing::TempFolder dropBox("/tmp");
  for (const char* name : {"a.stl", "b.cli"}) {
    ASSERT_TRUE(WriteFileBytes(dropBox.Path() / name, std::string("previous ") + name));
    ASSERT_EQ(::chmod((dropBox.Path() / name).c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod(dropBox.Path().c_str(), 0733), 0);
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(told[0]);
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
    MOutputSet set;
    for (const char* name : {"a.stl", "b.cli"}) {
      Platform::MFileReplacement* file = set.Add(dropBox.WideFile(name));
      if (file == nullptr || !file->Write(std::string("new ") + name)) ::_exit(4);
    }
    bool waited = false;
    ClaimWatch watch;
    watch.OnAwaiting = [&](const std::wstring&) { waited = true; };
    set.Observer = &watch;
    MOutputSetFailure failure;
    const auto start = std::chrono::steady_clock::now();
    const bool placed = set.Commit(failure);
    const bool atOnce = std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
    // What the failure says, in ASCII: the failed path's name, the errno,
    // the reason, the kept paths' names.
    std::string text = std::string(placed ? "placed" : "failed") + (waited ? " after a wait" : "") +
                       (atOnce ? "" : " late") + "|" + fs::path(failure.FailedPath).filename().string() + "|" +
                       std::to_string(failure.Error) + "|";
    for (const wchar_t c : failure.Reason) text += static_cast<char>(c);
    for (const std::wstring& kept : failure.KeptPaths) text += "|" + fs::path(kept).filename().string();
    ::_exit(::write(told[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
  }
  ::close(told[1]);
  std::string report;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(told[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
  ::close(told[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "failed|a.stl|" + std::to_string(EACCES) +
                        "|Its folder cannot be locked against other runs: Permission denied|b.cli");
  EXPECT_EQ(ReadFileBytes(dropBox.Path() / "a.stl"), "previous a.stl");
  EXPECT_EQ(ReadFileBytes(dropBox.Path() / "b.cli"), "previous b.cli");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dropBox.Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.stl", "b.cli"}));
}

// Calls `awaiting` with the path of each stream target whose reader the set
// waits for.
class ReaderWatch : public MOutputSetObserver {
 public:
  explicit ReaderWatch(std::function<void(const std::wstring&)> awaiting) : awaiting_(std::move(awaiting)) {}
  void AwaitingReader(const std::wstring& path) override { awaiting_(path); }

 private:
  std::function<void(const std::wstring&)> awaiting_;
};

// A pipe without a reader holds the set back before anything goes in place
// or aside, whether it is an output of the set or the run log written after
// it; then its reader comes and the set goes in place (the run log's pipe
// held open for its writer), or a cancel comes and no file changes.
struct ReaderWaitRow {
  const char* Name;
  bool RunLog;  // the pipe is a stream written after the set (AddLaterStream)
  bool Cancel;  // a cancel ends the wait, not a reader
};
void PrintTo(const ReaderWaitRow& row, std::ostream* os) { *os << row.Name; }

class ReaderWait : public OutputSetTest, public ::testing::WithParamInterface<ReaderWaitRow> {};

TEST_P(ReaderWait, NothingGoesInPlaceBeforeThePipesReaderComes) {
  const ReaderWaitRow& row = GetParam();
  const fs::path pipe = folder_.Path() / "p.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  Hold("a.stl", "new a", "previous a");
  if (row.RunLog) {
    set_.AddLaterStream(folder_.WideFile("p.pipe"));
  } else {
    Hold("p.pipe", "into the pipe");
  }
  ScopedAbortRequest cancel(false);
  int reader = -1;
  std::vector<std::string> waitedFor;
  std::string whileWaiting;
  ReaderWatch watch([&](const std::wstring& path) {
    waitedFor.push_back(fs::path(path).filename());
    whileWaiting = Content("a.stl") + " " + std::to_string(AsideFiles(folder_.Path()).size()) + " aside";
    if (row.Cancel) {
      cancel.Raise();
    } else {
      reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  });
  set_.Observer = &watch;
  MOutputSetFailure failure;
  EXPECT_EQ(set_.Commit(failure), !row.Cancel);
  EXPECT_EQ(waitedFor, std::vector<std::string>{"p.pipe"});
  EXPECT_EQ(whileWaiting, "previous a 0 aside");
  EXPECT_TRUE(set_.Empty());
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.stl", "p.pipe"}));
  if (row.Cancel) {
    EXPECT_TRUE(failure.FailedPath.empty());
    EXPECT_EQ(Content("a.stl"), "previous a");
    return;
  }
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Content("a.stl"), "new a");
  if (row.RunLog) {
    EXPECT_EQ(Drain(reader), "(open)");
    EXPECT_TRUE(Platform::WriteIntoStream(pipe, "the run log"));
    EXPECT_EQ(Drain(reader), "the run log(end)");
  } else {
    EXPECT_EQ(Drain(reader), "into the pipe(end)");
  }
  ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(OutputSetTest, ReaderWait,
                         ::testing::Values(ReaderWaitRow{"OutputsPipeReaderComesLate", false, false},
                                           ReaderWaitRow{"CancelWhileTheOutputsPipeWaits", false, true},
                                           ReaderWaitRow{"RunLogsPipeReaderComesLate", true, false},
                                           ReaderWaitRow{"CancelWhileTheRunLogsPipeWaits", true, true}),
                         [](const ::testing::TestParamInfo<ReaderWaitRow>& info) { return info.param.Name; });

TEST_F(OutputSetTest, AbandonedOrDroppedOutputsLeaveNoTrace) {
  Hold("a.stl", "new a", "previous a");
  Hold("b.slc", "new b");
  set_.DropLast();
  EXPECT_EQ(set_.Size(), 1u);
  EXPECT_EQ(Entries().size(), 2u);  // a.stl and its working file
  {
    MOutputSet moved = std::move(set_);
    EXPECT_EQ(moved.Size(), 1u);
  }  // a set that goes abandons what it holds
  EXPECT_EQ(Content("a.stl"), "previous a");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.stl"});
  int error = 0;
  EXPECT_EQ(set_.Add(folder_.WideFile("missing/x.stl"), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(set_.Empty());
}

}  // namespace
}  // namespace Vorpex
