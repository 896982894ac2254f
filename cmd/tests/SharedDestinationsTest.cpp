// Two runs of the generator on the same destinations at once. The first is
// held inside the renames of its outputs (a preloaded library stops it
// once one of its outputs is in place, or before one is) or while it
// writes an output into a pipe, after its renames, while the second runs;
// the second waits for it and then puts its own outputs in place, so that
// the destinations end as one run's set, never as the second's first
// output beside the first run's second one. That holds whoever runs them:
// two users of one group in the group's folder, and one user in a folder
// where another's run of an earlier version left its lock files. The wait
// ends after 60 s by the clock (seen through the preload's clock, which
// makes the wait look that long at once): the second run fails then,
// naming the destination, and the first run's set stays. Each run also
// writes destinations of its own, whose files tell which run wrote a
// shared one.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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

// Who runs the two generators.
enum class Runners {
  TheTest,                     // the test's own user, both
  TwoUsersOfAGroup,            // user A first, user B second, in A's group folder (2775)
  OneUserAfterAnothersLocks,   // user B both, in A's group folder, beside lock files
                               // an earlier version's run of A left (0600)
};
// Where the first run is held.
enum class Hold {
  AfterItsRename,   // once HeldName is in place
  BeforeItsRename,  // before HeldName goes in place
  WritingItsPipe,   // writing into a pipe that nobody reads, after its renames
};

struct SharedDestinationsRow {
  const char* Name;
  std::vector<std::string> Second;  // the second run's destinations, in its order
  Runners By = Runners::TheTest;
  Hold At = Hold::AfterItsRename;
  const char* HeldName = "out.stl";
  bool FirstCancelled = false;  // ended by SIGTERM while held, once the second waits
  // The second run's waits for the first seen through the preload's clock
  // as this long at once (VORPEX_TEST_CLOCK_JUMP_MS); -1: as they last.
  int ClockJumpMs = -1;
  bool SecondFails = false;  // the wait runs out: exit 4, the first run's set stays
};
void PrintTo(const SharedDestinationsRow& row, std::ostream* os) { *os << row.Name; }

class SharedDestinations : public ::testing::TestWithParam<SharedDestinationsRow> {};

// A FIFO held open at both ends, so that neither the test nor a run ever
// waits for the other end to open it; open to every user.
class Fifo {
 public:
  explicit Fifo(const fs::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) == 0 && ::chmod(path.c_str(), 0666) == 0) {
      fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~Fifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  std::string Path() const { return path_.string(); }
  void Put(char byte) const { [[maybe_unused]] const ssize_t n = ::write(fd_, &byte, 1); }
  // The next byte; 0 when none came within the timeout.
  char Next(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_, POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) == 1 && ::read(fd_, &byte, 1) == 1) return byte;
    return 0;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Two users made for the row by number (running as one needs no account):
// A, whose group the shared folder is, and B, a member of that group.
struct GroupUsers {
  uid_t A = 0;
  uid_t B = 0;
  gid_t Group = 0;
};
GroupUsers UsersOfThisProcess() {
  const uid_t a = 61000 + 2 * static_cast<uid_t>(::getpid() % 1000);
  return {a, a + 1, a};
}

TEST_P(SharedDestinations, EndAsOneRunsSet) {
  const SharedDestinationsRow& row = GetParam();
  const bool asUsers = row.By != Runners::TheTest;
  std::string setpriv;
  if (asUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as two users of one group";
    setpriv = FindProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not found";
    if (const std::string why = WhyAnotherUserCannotReachTmp(); !why.empty()) GTEST_SKIP() << why;
  }
  // The other users reach everything through /tmp; the test's own
  // temporary folder may be private.
  const Platform::testing::TempFolder base(asUsers ? fs::path("/tmp") : fs::temp_directory_path());
  ASSERT_EQ(::chmod(base.Path().c_str(), 0711), 0);
  ProgramSandbox first(base.Path()), second(base.Path());
  const fs::path work = first.Work();
  for (ProgramSandbox* sandbox : {&first, &second}) sandbox->CopySample("default.vorpex_par");
  first.Write("part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  second.Write("part.stl", testing::MushroomStl(0.5, 24, 120, 100));  // moved 20 mm in x
  first.Write("out.stl", "previous");
  first.Write("out.cli", "previous");
  const fs::path events = base.Path() / "events";
  ASSERT_TRUE(fs::create_directory(events));
  ASSERT_EQ(::chmod(events.c_str(), 0711), 0);
  const Fifo notice(events / "notice"), release(events / "release");
  ASSERT_TRUE(notice.Ok() && release.Ok());

  // The build's own folder may be closed to another user (a clone in a
  // private temporary folder): the users run copies.
  std::string program = ProgramSandbox::BuiltProgram().string();
  std::string preload = VORPEX_HELD_RENAMES;
  const GroupUsers users = UsersOfThisProcess();
  std::vector<std::string> firstRunner, secondRunner;
  if (asUsers) {
    const fs::path bin = base.Path() / "bin";
    ASSERT_TRUE(fs::create_directory(bin));
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    fs::copy_file(program, bin / "VorpexCMD");
    fs::copy_file(preload, bin / "HeldRenames.so");
    program = (bin / "VorpexCMD").string();
    preload = (bin / "HeldRenames.so").string();
    const uid_t firstUser = row.By == Runners::TwoUsersOfAGroup ? users.A : users.B;
    ASSERT_TRUE(GiveAway(work.parent_path(), firstUser));
    ASSERT_TRUE(GiveAway(second.Work().parent_path(), users.B));
    // The group's folder is A's, and everything in it.
    ASSERT_TRUE(GiveAway(work, users.A));
    ASSERT_EQ(::chmod(work.c_str(), 02775), 0);
    // As a group's umask (002) makes them: files the group may write.
    for (const char* name : {"out.stl", "out.cli"}) ASSERT_EQ(::chmod((work / name).c_str(), 0664), 0);
    ASSERT_EQ(::chmod(work.parent_path().c_str(), 0711), 0);
    if (row.By == Runners::OneUserAfterAnothersLocks) {
      for (const char* name : {".out.stl~vxl", ".out.cli~vxl"}) {
        first.Write(name, "");
        ASSERT_EQ(::chown((work / name).c_str(), users.A, users.Group), 0);
        ASSERT_EQ(::chmod((work / name).c_str(), 0600), 0);
      }
    }
    const auto runner = [&](uid_t user) {
      return std::vector<std::string>{"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                      "--groups=" + std::to_string(users.Group), program};
    };
    first.ProgramFile = second.ProgramFile = setpriv;
    firstRunner = runner(firstUser);
    secondRunner = runner(users.B);
  }

  std::optional<Fifo> pipe;
  int pipeCapacity = 0;
  if (row.At == Hold::WritingItsPipe) {
    // A pipe of one page that the test does not read: the run's STL, far
    // larger, keeps it writing until the test does.
    pipe.emplace(work / "pipe.stl");
    ASSERT_TRUE(pipe->Ok());
    pipeCapacity = ::fcntl(pipe->Descriptor(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeCapacity, 0);
  }

  const std::vector<std::string> preloaded{"LD_PRELOAD=" + preload, "ASAN_OPTIONS=verify_asan_link_order=0",
                                           "VORPEX_TEST_NOTICE=" + notice.Path()};
  first.ExtraEnvironment = preloaded;
  if (row.At == Hold::AfterItsRename) {
    first.ExtraEnvironment.push_back(std::string("VORPEX_TEST_HOLD_AFTER=") + row.HeldName);
  } else if (row.At == Hold::BeforeItsRename) {
    first.ExtraEnvironment.push_back(std::string("VORPEX_TEST_HOLD_BEFORE=") + row.HeldName);
  }
  first.ExtraEnvironment.push_back("VORPEX_TEST_RELEASE=" + release.Path());
  second.ExtraEnvironment = preloaded;
  if (row.ClockJumpMs >= 0) {
    second.ExtraEnvironment.push_back("VORPEX_TEST_CLOCK_JUMP_MS=" + std::to_string(row.ClockJumpMs));
  }

  std::vector<std::string> firstArgs = firstRunner;
  for (const char* arg : {"default.vorpex_par", "part.stl", "out.stl", "out.cli", "x.stl", "x.cli"}) {
    firstArgs.push_back(arg);
  }
  if (pipe) firstArgs.push_back("pipe.stl");
  const pid_t held = first.Start(firstArgs);
  ProgramResult firstResult, secondResult;
  std::thread firstWait([&] { firstResult = first.Wait(held, std::chrono::seconds(120)); });
  std::thread secondWait;
  // Whatever fails below, both runs are let go and waited for.
  struct Join {
    const Fifo& Release;
    pid_t First;
    bool Cancel;
    std::thread& FirstWait;
    std::thread& SecondWait;
    ~Join() {
      Release.Put('G');
      if (Cancel && FirstWait.joinable()) ::kill(First, SIGTERM);
      if (SecondWait.joinable()) SecondWait.join();
      if (FirstWait.joinable()) FirstWait.join();
    }
  } join{release, held, row.FirstCancelled || pipe.has_value(), firstWait, secondWait};
  if (pipe) {
    pollfd written{pipe->Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&written, 1, 60000), 1) << "the first run never wrote into its pipe";
  } else {
    ASSERT_EQ(notice.Next(std::chrono::seconds(60)), 'H') << "the first run was never held in its renames";
  }

  std::vector<std::string> secondArgs = secondRunner;
  for (const char* arg : {"default.vorpex_par", "part.stl"}) secondArgs.push_back(arg);
  for (const std::string& name : row.Second) secondArgs.push_back((work / name).string());
  const pid_t other = second.Start(secondArgs);
  secondWait = std::thread([&] {
    secondResult = second.Wait(other, std::chrono::seconds(120));
    notice.Put('E');
  });
  // "B": the second run found the first putting its outputs in place and
  // waits for it; "E": it ended without waiting, its outputs in place while
  // the first is held.
  const char seen = notice.Next(std::chrono::seconds(60));
  // A wait that runs out ends the second run while the first is still held.
  const char ended = row.SecondFails ? notice.Next(std::chrono::seconds(60)) : 'E';
  if (row.FirstCancelled) {
    ::kill(held, SIGTERM);
  } else {
    release.Put('G');
  }
  int drained = 0;
  if (pipe) {
    // What the first run wrote into the pipe: all the pipe took, or it
    // was never held there.
    char byte = 0;
    if (row.FirstCancelled) firstWait.join();
    while (::read(pipe->Descriptor(), &byte, 1) == 1 && ++drained < pipeCapacity) {
    }
  }
  if (secondWait.joinable()) secondWait.join();
  if (firstWait.joinable()) firstWait.join();

  EXPECT_EQ(seen, 'B');
  EXPECT_EQ(ended, 'E') << "the second run's wait did not run out while the first was held";
  if (pipe) {
    EXPECT_EQ(drained, pipeCapacity) << "the first run's STL fitted in its pipe: it was never held there";
  }
  EXPECT_EQ(firstResult.ExitCode, row.FirstCancelled ? 5 : 0) << firstResult.Stderr;
  EXPECT_EQ(secondResult.ExitCode, row.SecondFails ? 4 : 0) << secondResult.Stderr;
  // Whose set the destinations hold: the second's when it went in place
  // last, whole; the first's when the second's wait ran out.
  const std::string mine = row.SecondFails ? "x" : "y", others = row.SecondFails ? "y" : "x";
  for (const std::string kind : {".stl", ".cli"}) {
    const std::string expected = ReadFileBytes(work / (mine + kind));
    ASSERT_NE(expected, "") << mine << kind;
    const std::string content = ReadFileBytes(work / ("out" + kind));
    const bool theOthers = fs::exists(work / (others + kind)) && content == ReadFileBytes(work / (others + kind));
    EXPECT_TRUE(content == expected) << "out" << kind << " is "
                                     << (content == "previous" ? "the previous file"
                                         : theOthers           ? "the other run's"
                                                               : "neither run's");
  }
  if (row.SecondFails) {
    EXPECT_NE(secondResult.Stderr.find((work / row.Second.front()).string()), std::string::npos) << secondResult.Stderr;
    EXPECT_NE(secondResult.Stderr.find("Another run was still putting its outputs in place there after 60 s"),
              std::string::npos)
        << secondResult.Stderr;
  }
  // No file of either run's stays; another user's lock files are not the
  // runs' to judge, and stay as they were.
  std::vector<std::string> left;
  for (const std::string& name : first.WorkFiles()) {
    if (name.find("~vx") != std::string::npos) left.push_back(name);
  }
  const std::vector<std::string> anothersLocks{".out.cli~vxl", ".out.stl~vxl"};
  EXPECT_EQ(left, row.By == Runners::OneUserAfterAnothersLocks ? anothersLocks : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    SharedDestinationsTest, SharedDestinations,
    ::testing::Values(
        SharedDestinationsRow{.Name = "InTheSameOrder", .Second = {"out.stl", "out.cli", "y.stl", "y.cli"}},
        SharedDestinationsRow{.Name = "InTheOtherOrder", .Second = {"y.cli", "out.cli", "y.stl", "out.stl"}},
        // The lock is let go only after the last rename.
        SharedDestinationsRow{.Name = "HeldBeforeItsLastRename",
                              .Second = {"out.stl", "out.cli", "y.stl", "y.cli"},
                              .At = Hold::BeforeItsRename,
                              .HeldName = "x.cli"},
        // ... and only after the pipes are written: a cancel there puts the
        // previous files back, never over another run's.
        SharedDestinationsRow{.Name = "CancelledWritingItsPipe",
                              .Second = {"out.stl", "out.cli", "y.stl", "y.cli"},
                              .At = Hold::WritingItsPipe,
                              .FirstCancelled = true},
        SharedDestinationsRow{.Name = "AsTwoUsersOfAGroupFolder",
                              .Second = {"out.stl", "out.cli", "y.stl", "y.cli"},
                              .By = Runners::TwoUsersOfAGroup},
        SharedDestinationsRow{.Name = "BesideLockFilesAnotherUserLeft",
                              .Second = {"out.stl", "out.cli", "y.stl", "y.cli"},
                              .By = Runners::OneUserAfterAnothersLocks},
        // The program's own bound: still waiting a moment before 60 s, and
        // failing at 60 s.
        SharedDestinationsRow{.Name = "StillWaitingJustShortOf60s",
                              .Second = {"out.stl", "out.cli", "y.stl", "y.cli"},
                              .ClockJumpMs = 59999},
        SharedDestinationsRow{.Name = "FailingAfter60s",
                              .Second = {"out.stl", "out.cli", "y.stl", "y.cli"},
                              .ClockJumpMs = 60000,
                              .SecondFails = true}),
    [](const ::testing::TestParamInfo<SharedDestinationsRow>& info) { return info.param.Name; });

// A run of an earlier version of the program on the same destinations,
// which locked a file beside each of them instead of their folder
// (".<name>~vxl", made 0600 where missing, taken in the order of those
// names, removed as it lets go), played by the test (its own user) or by a
// child of another user's (A, beside a run of B in A's group folder). The
// run waits for an earlier run inside its renames and then puts its whole
// set in place; an earlier run finds the lock files held while the run is
// inside its renames (the run held there by the preload). Either way the
// destinations end as one run's set and no lock file stays.
enum class EarlierRun {
  HoldsItsLocksFirst,         // the test, inside its renames as the run starts
  ComesWhileTheRunRenames,    // the test
  ComesAsAnotherUser,         // a child as A, while B's run renames
};

struct EarlierVersionRow {
  const char* Name;
  EarlierRun Earlier;
};
void PrintTo(const EarlierVersionRow& row, std::ostream* os) { *os << row.Name; }

class EarlierVersionBeside : public ::testing::TestWithParam<EarlierVersionRow> {};

// The lock files of the destinations `names` in `folder` taken as an
// earlier version's run took them, at once: the descriptors that hold them
// (-1 for one held by another).
std::vector<int> TakeEarlierLocks(const fs::path& folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return "." + a + "~vxl" < "." + b + "~vxl";
  });
  std::vector<int> held;
  for (const std::string& name : names) {
    const int fd = ::open((folder / ("." + name + "~vxl")).c_str(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      held.push_back(-1);
    } else {
      held.push_back(fd);
    }
  }
  return held;
}

// Lets go of them as such a run did: each removed while still held.
void LetGoOfEarlierLocks(const fs::path& folder, const std::vector<std::string>& names, std::vector<int>& held) {
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i] < 0) continue;
    ::unlink((folder / ("." + names[i] + "~vxl")).c_str());
    ::close(held[i]);
  }
  held.clear();
}

TEST_P(EarlierVersionBeside, OneRunGoesInPlaceAtATime) {
  const EarlierVersionRow& row = GetParam();
  const bool asUsers = row.Earlier == EarlierRun::ComesAsAnotherUser;
  std::string setpriv;
  if (asUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program and the earlier run as two users";
    setpriv = FindProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not found";
    if (const std::string why = WhyAnotherUserCannotReachTmp(); !why.empty()) GTEST_SKIP() << why;
  }
  const Platform::testing::TempFolder base(asUsers ? fs::path("/tmp") : fs::temp_directory_path());
  ASSERT_EQ(::chmod(base.Path().c_str(), 0711), 0);
  ProgramSandbox run(base.Path());
  const fs::path work = run.Work();
  run.CopySample("default.vorpex_par");
  run.Write("part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  run.Write("out.stl", "previous");
  run.Write("out.cli", "previous");
  const fs::path events = base.Path() / "events";
  ASSERT_TRUE(fs::create_directory(events));
  ASSERT_EQ(::chmod(events.c_str(), 0711), 0);
  const Fifo notice(events / "notice"), release(events / "release");
  ASSERT_TRUE(notice.Ok() && release.Ok());

  std::string preload = VORPEX_HELD_RENAMES;
  std::vector<std::string> args;
  const GroupUsers users = UsersOfThisProcess();
  if (asUsers) {
    const fs::path bin = base.Path() / "bin";
    ASSERT_TRUE(fs::create_directory(bin));
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    fs::copy_file(ProgramSandbox::BuiltProgram(), bin / "VorpexCMD");
    fs::copy_file(preload, bin / "HeldRenames.so");
    preload = (bin / "HeldRenames.so").string();
    ASSERT_TRUE(GiveAway(work.parent_path(), users.B));
    ASSERT_TRUE(GiveAway(work, users.A));
    ASSERT_EQ(::chmod(work.c_str(), 02775), 0);
    for (const char* name : {"out.stl", "out.cli"}) ASSERT_EQ(::chmod((work / name).c_str(), 0664), 0);
    ASSERT_EQ(::chmod(work.parent_path().c_str(), 0711), 0);
    run.ProgramFile = setpriv;
    args = {"--reuid=" + std::to_string(users.B), "--regid=" + std::to_string(users.B),
            "--groups=" + std::to_string(users.Group), (bin / "VorpexCMD").string()};
  }
  for (const char* arg : {"default.vorpex_par", "part.stl", "out.stl", "out.cli", "x.stl", "x.cli"}) {
    args.push_back(arg);
  }
  run.ExtraEnvironment = {"LD_PRELOAD=" + preload, "ASAN_OPTIONS=verify_asan_link_order=0",
                          "VORPEX_TEST_NOTICE=" + notice.Path(), "VORPEX_TEST_RELEASE=" + release.Path()};
  const std::vector<std::string> names{"out.stl", "out.cli"};
  std::vector<int> earlier;
  if (row.Earlier == EarlierRun::HoldsItsLocksFirst) {
    earlier = TakeEarlierLocks(work, names);
    ASSERT_EQ(std::count(earlier.begin(), earlier.end(), -1), 0);
    // Its first output is in place, its second not yet.
    run.Write("out.stl", "the earlier run's");
  } else {
    run.ExtraEnvironment.push_back("VORPEX_TEST_HOLD_AFTER=out.stl");
  }

  const pid_t pid = run.Start(args);
  ProgramResult result;
  std::thread waiting([&] {
    result = run.Wait(pid, std::chrono::seconds(120));
    notice.Put('E');
  });
  struct Join {
    const Fifo& Release;
    std::thread& Waiting;
    ~Join() {
      Release.Put('G');
      if (Waiting.joinable()) Waiting.join();
    }
  } join{release, waiting};

  // What an earlier run finds while the run is held inside its renames:
  // each lock file held ('H'), or taken ('T').
  std::string found;
  if (row.Earlier == EarlierRun::HoldsItsLocksFirst) {
    // "B": the run waits for the earlier one; "E": it ended without waiting.
    found = notice.Next(std::chrono::seconds(60));
    run.Write("out.cli", "the earlier run's");
    LetGoOfEarlierLocks(work, names, earlier);
  } else {
    ASSERT_EQ(notice.Next(std::chrono::seconds(60)), 'H') << "the run was never held in its renames";
    if (row.Earlier == EarlierRun::ComesWhileTheRunRenames) {
      std::vector<int> taken = TakeEarlierLocks(work, names);
      for (const int fd : taken) found += fd < 0 ? 'H' : 'T';
      LetGoOfEarlierLocks(work, names, taken);
    } else {
      int told[2];
      ASSERT_EQ(::pipe(told), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(told[0]);
        const gid_t group = users.Group;
        if (::setgroups(1, &group) != 0 || ::setgid(users.A) != 0 || ::setuid(users.A) != 0) ::_exit(3);
        ::umask(002);
        std::vector<int> taken = TakeEarlierLocks(work, names);
        std::string seen;
        for (const int fd : taken) seen += fd < 0 ? 'H' : 'T';
        LetGoOfEarlierLocks(work, names, taken);
        ::_exit(::write(told[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 4);
      }
      ::close(told[1]);
      char seen[2] = {0, 0};
      EXPECT_EQ(::read(told[0], seen, 2), 2);
      ::close(told[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      found.assign(seen, 2);
    }
    release.Put('G');
  }
  waiting.join();

  EXPECT_EQ(found, row.Earlier == EarlierRun::HoldsItsLocksFirst ? "B" : "HH");
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  for (const std::string kind : {".stl", ".cli"}) {
    const std::string expected = ReadFileBytes(work / ("x" + kind));
    ASSERT_NE(expected, "") << "x" << kind;
    const std::string content = ReadFileBytes(work / ("out" + kind));
    EXPECT_TRUE(content == expected) << "out" << kind << " is "
                                     << (content == "previous" ? "the previous file" : content.substr(0, 40));
  }
  std::vector<std::string> left;
  for (const std::string& name : run.WorkFiles()) {
    if (name.find("~vx") != std::string::npos) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    SharedDestinationsTest, EarlierVersionBeside,
    ::testing::Values(EarlierVersionRow{"ARunWaitsForAnEarlierRunInsideItsRenames", EarlierRun::HoldsItsLocksFirst},
                      EarlierVersionRow{"AnEarlierRunFindsTheLocksHeldWhileTheRunRenames",
                                        EarlierRun::ComesWhileTheRunRenames},
                      EarlierVersionRow{"AnEarlierRunOfAnotherUserFindsThemHeld", EarlierRun::ComesAsAnotherUser}),
    [](const ::testing::TestParamInfo<EarlierVersionRow>& info) { return info.param.Name; });

}  // namespace
}  // namespace Vorpex
