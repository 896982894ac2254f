// A generator and the front end its environment names: only the process's
// own parent, with a thread it has at the start, is taken as its front end.
// A variable set by hand, handed on by a shell, passed through a script
// between the front end and the generator, or naming the parent with a
// thread it does not have, is ignored: the run runs and the command file
// stays. A linked front end that is going cancels the run, and only a
// command file the front end made (in its temporary folder, under its own
// kind of name) goes with it.

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kPrevious[] = "the supports of an earlier run";

enum class Link {
  None,
  HandSet,       // a process that does not run
  Inherited,     // a living process that is not the parent (the test's own parent)
  Wrapper,       // the test, with a shell between it and the generator
  Parent,        // the test, the generator's parent
  ParentsEndedThread,  // the test, naming a thread of it that has ended
  ParentAndNoThread,   // the test, naming the id of a process as its thread ("$$:99999")
  // The test, naming its thread that starts the generator; the thread ends
  // once the generator is linked (the front end's batch worker that went).
  ParentGoing,
};

enum class Job { Run, BadArguments, Help };

struct LinkRow {
  const char* Name = "";
  Link Variable = Link::None;
  bool FrontEndsFile = false;  // "tsgcfXXXXXX" in the temporary folder; else "jobs.txt" in the working folder
  Job Content = Job::Run;
  int Exit = 0;
  bool FileStays = true;
  // "-mc:1": the program starts itself anew, and hands the link on only
  // when it took it.
  bool Restart = false;
  // "jobs.txt" in the temporary folder: where the front end keeps its own
  // files, under a name the front end never gives one.
  bool UsersFileInTheTemporaryFolder = false;
  // ParentGoing: once linked, the file is replaced by another of the same
  // name and content (a new file the front end never made) before the front
  // end's thread goes.
  bool ReplacedWhileItRuns = false;
};
void PrintTo(const LinkRow& row, std::ostream* os) { *os << row.Name; }

std::string JobText(const ProgramSandbox& sandbox, Job job, bool restart) {
  switch (job) {
    case Job::Run:
      return sandbox.Expand("@/default.vorpex_par @/part.stl @/supports.stl") + (restart ? " -mc:1\n" : "\n");
    case Job::BadArguments: return sandbox.Expand("@/default.vorpex_par @/part.stl -nosuchoption\n");
    case Job::Help: return "-h\n";
  }
  return {};
}

std::string Value(pid_t process, pid_t thread) { return std::to_string(process) + ":" + std::to_string(thread); }

class FrontEndLink : public ::testing::TestWithParam<LinkRow> {};

// Whether the environment the process was started with (by exec) names a
// front end.
bool EnvironmentNamesAFrontEnd(pid_t pid) {
  const std::string environment =
      Platform::testing::ReadFileBytes("/proc/" + std::to_string(pid) + "/environ");
  return environment.starts_with("VORPEX_FRONT_END=") ||
         environment.find(std::string("\0VORPEX_FRONT_END=", 18)) != std::string::npos;
}

TEST_P(FrontEndLink, OnlyTheParentIsTheFrontEnd) {
  const LinkRow& row = GetParam();
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (row.Restart && CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: -mc:1 starts nothing anew";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  sandbox.Write("supports.stl", kPrevious);

  fs::path file = (row.UsersFileInTheTemporaryFolder ? sandbox.Temporary() : sandbox.Work()) / "jobs.txt";
  if (row.FrontEndsFile) {
    std::string pattern = (sandbox.Temporary() / "tsgcfXXXXXX").string();
    const int fd = mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    close(fd);
    file = pattern;
  }
  {
    const std::string text = JobText(sandbox, row.Content, row.Restart);
    FILE* out = fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), out), text.size());
    ASSERT_EQ(fclose(out), 0);
  }

  pid_t reaped = fork();
  ASSERT_GE(reaped, 0);
  if (reaped == 0) _exit(0);
  ASSERT_EQ(waitpid(reaped, nullptr, 0), reaped);
  pid_t endedThread = 0;
  std::thread([&endedThread] { endedThread = gettid(); }).join();

  std::vector<std::string> args{"-cmd_file", file.string()};
  std::string value;
  switch (row.Variable) {
    case Link::None: break;
    case Link::HandSet: value = Value(reaped, reaped); break;
    case Link::Inherited: value = Value(getppid(), getppid()); break;
    case Link::Wrapper:
    case Link::Parent: value = Value(getpid(), gettid()); break;
    case Link::ParentsEndedThread: value = Value(getpid(), endedThread); break;
    case Link::ParentAndNoThread: value = Value(getpid(), reaped); break;
    case Link::ParentGoing: break;  // named by the starting thread
  }
  if (!value.empty()) sandbox.ExtraEnvironment = {"VORPEX_FRONT_END=" + value};
  if (row.Variable == Link::Wrapper) {
    // A packaging script that runs the generator and then goes on: no exec.
    sandbox.ProgramFile = "/bin/sh";
    args = {"-c", "\"$0\" -cmd_file \"$1\"; status=$?; exit $status", ProgramSandbox::BuiltProgram().string(),
            file.string()};
  }
  if (row.Restart) sandbox.ExtraEnvironment.push_back("VORPEX_TEST_STOP_AT=start");
  int stops = 0;
  bool handedOn = false;
  pid_t pid = -1;
  // A thread of the test that starts the generator and names itself, then
  // waits until the generator has taken the link, and ends.
  std::mutex lock;
  std::condition_variable signal;
  bool end = false;
  std::thread starter;
  if (row.Variable == Link::ParentGoing) {
    sandbox.ExtraEnvironment = {"VORPEX_FRONT_END=" + Value(getpid(), 0), "VORPEX_TEST_STOP_AT=linked"};
    std::promise<pid_t> started;
    starter = std::thread([&] {
      sandbox.ExtraEnvironment[0] = "VORPEX_FRONT_END=" + Value(getpid(), gettid());
      started.set_value(sandbox.Start(args));
      std::unique_lock held(lock);
      signal.wait(held, [&] { return end; });
    });
    pid = started.get_future().get();
  } else {
    pid = sandbox.Start(args);
  }
  const auto endStarter = [&] {
    if (!starter.joinable()) return;
    {
      std::lock_guard held(lock);
      end = true;
    }
    signal.notify_all();
    starter.join();
  };
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60), [&](int stop) {
    stops = stop;
    // The second start is the program's own, anew.
    if (stop == 2 && row.Restart) handedOn = EnvironmentNamesAFrontEnd(pid);
    // Linked: the file is replaced, and the front end's thread goes.
    if (stop == 1 && row.ReplacedWhileItRuns) {
      // Made while the first still exists, so it cannot get the first's
      // inode number.
      const fs::path other = file.string() + ".new";
      ASSERT_TRUE(Platform::testing::WriteFileBytes(other, Platform::testing::ReadFileBytes(file)));
      fs::rename(other, file);
    }
    if (stop == 1 && row.Variable == Link::ParentGoing) endStarter();
  });
  endStarter();
  if (row.Restart) {
    EXPECT_EQ(stops, 2) << "the program did not start anew";
    EXPECT_EQ(handedOn, row.Variable == Link::Parent);
  }

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  EXPECT_EQ(fs::exists(file), row.FileStays) << file;
  const std::string supports = Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl");
  if (row.Exit == 0 && row.Content == Job::Run) {
    EXPECT_NE(supports, kPrevious);
    EXPECT_GT(supports.size(), 84u);  // a binary STL's header and count, and facets
  } else {
    EXPECT_EQ(supports, kPrevious);
  }
  if (row.Exit == 5) {
    EXPECT_EQ(result.Stderr, "VorpexCMD: error: Operation aborted by user\n");
  }
  if (row.FileStays && row.FrontEndsFile) fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrontEndLink,
    ::testing::Values(
        LinkRow{.Name = "NoVariable"},
        LinkRow{.Name = "HandSet", .Variable = Link::HandSet},
        LinkRow{.Name = "HandSetWithBadArguments", .Variable = Link::HandSet, .Content = Job::BadArguments, .Exit = 2},
        LinkRow{.Name = "HandSetWithHelp", .Variable = Link::HandSet, .Content = Job::Help},
        LinkRow{.Name = "HandSetOnAFileLikeTheFrontEnds", .Variable = Link::HandSet, .FrontEndsFile = true},
        LinkRow{.Name = "Inherited", .Variable = Link::Inherited},
        LinkRow{.Name = "InheritedOnAFileLikeTheFrontEnds", .Variable = Link::Inherited, .FrontEndsFile = true},
        LinkRow{.Name = "ThroughAScript", .Variable = Link::Wrapper, .FrontEndsFile = true},
        // The front end lives: it removes its file itself.
        LinkRow{.Name = "FrontEndThatLives", .Variable = Link::Parent, .FrontEndsFile = true},
        LinkRow{.Name = "FrontEndThatLivesAcrossTheRestart", .Variable = Link::Parent, .FrontEndsFile = true,
                .Restart = true},
        LinkRow{.Name = "HandSetAcrossTheRestart", .Variable = Link::HandSet, .Restart = true},
        // The parent with a thread it does not have at the start: nothing
        // tells it from a value typed by hand.
        LinkRow{.Name = "ParentWithAThreadItDoesNotHave", .Variable = Link::ParentAndNoThread, .FrontEndsFile = true},
        LinkRow{.Name = "ParentWithAThreadItDoesNotHaveOnTheUsersFile", .Variable = Link::ParentAndNoThread},
        LinkRow{.Name = "ParentWithAnEndedThread", .Variable = Link::ParentsEndedThread, .FrontEndsFile = true},
        LinkRow{.Name = "FrontEndGoingTakesItsFile", .Variable = Link::ParentGoing, .FrontEndsFile = true, .Exit = 5,
                .FileStays = false},
        LinkRow{.Name = "FrontEndGoingLeavesTheUsersFile", .Variable = Link::ParentGoing, .Exit = 5},
        LinkRow{.Name = "FrontEndGoingLeavesAFileOfAnotherNameInItsFolder", .Variable = Link::ParentGoing, .Exit = 5,
                .UsersFileInTheTemporaryFolder = true},
        LinkRow{.Name = "FrontEndGoingLeavesAFileThatReplacedItsOwn", .Variable = Link::ParentGoing,
                .FrontEndsFile = true, .Exit = 5, .ReplacedWhileItRuns = true}),
    [](const ::testing::TestParamInfo<LinkRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
