// The generator when the kernel will not start a thread for a limit of
// tasks, not for want of memory: a preloaded library that refuses the
// OpenMP runtime's thread starts (which end the program at once) or every
// thread start (which ends the run), the user's limit of processes (ulimit
// -u, a child running as a user of its own), and a cgroup's pids.max. The
// run ends with exit status 4 and "A thread could not be started" with the
// limit where it can be told, never "Out of memory"; the previous output
// stays and no working file or folder is left.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/tests/support/OtherUsers.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/TestCgroup.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;
using testing::FindProgram;

constexpr char kPrevious[] = "the previous supports";
constexpr char kRefused[] = "VorpexCMD: error: A thread could not be started\n  ";

enum class Refusal {
  OpenMpStarts,  // the preload refuses the OpenMP runtime's starts
  EveryStart,    // the preload refuses every start
  UserLimit,     // ulimit -u, as a user of its own
  CgroupLimit,   // a cgroup's pids.max
};

struct RefusalRow {
  const char* Name;
  Refusal Kind;
  int Tasks;           // the limit of UserLimit and CgroupLimit
  const char* Reason;  // the line under the error ("@": the cgroup's limit file)
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.Name; }

const RefusalRow kRows[] = {
    {"OpenMpStartsRefused", Refusal::OpenMpStarts, 0, "a limit of processes or threads is reached"},
    {"EveryStartRefused", Refusal::EveryStart, 0, "a limit of processes or threads is reached"},
    {"TheUsersLimitOfTwo", Refusal::UserLimit, 2,
     "the user's limit of processes and threads is reached (ulimit -u: 2)"},
    {"TheUsersLimitOfSix", Refusal::UserLimit, 6,
     "the user's limit of processes and threads is reached (ulimit -u: 6)"},
    {"ACgroupsLimitOfFour", Refusal::CgroupLimit, 4, "the task limit of the cgroup is reached (pids.max: 4, @)"},
};

class ThreadLimits : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(ThreadLimits, TheRunSaysWhichLimitRefusedItsThread) {
  const RefusalRow& row = GetParam();
  [[maybe_unused]] const bool preloaded = row.Kind == Refusal::OpenMpStarts || row.Kind == Refusal::EveryStart;
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  if (preloaded) GTEST_SKIP() << "the sanitizer's runtime, linked into the program, owns pthread_create";
#endif
#endif
#if defined(__SANITIZE_THREAD__)
  if (!preloaded) GTEST_SKIP() << "ThreadSanitizer's own thread counts against the limit of tasks";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  if (!preloaded) GTEST_SKIP() << "ThreadSanitizer's own thread counts against the limit of tasks";
#endif
#endif
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (row.Kind == Refusal::OpenMpStarts && CPU_COUNT(&allowed) < 2) {
    GTEST_SKIP() << "one processor: the OpenMP runtime starts no thread";
  }
  // Another user reaches /tmp; the test's own temporary folder may be
  // private.
  ProgramSandbox sandbox(row.Kind == Refusal::UserLimit ? fs::path("/tmp") : fs::temp_directory_path());
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.Write("supports.stl", kPrevious);
  const std::vector<std::string> before = sandbox.WorkFiles();
  const std::vector<std::string> job{"default.vorpex_par", "mushroom.stl", "supports.stl"};
  std::optional<testing::TestCgroup> cgroup;
  std::vector<std::string> args = job;
  switch (row.Kind) {
    case Refusal::OpenMpStarts:
    case Refusal::EveryStart:
      // g++'s AddressSanitizer asks to come first; the preloaded library
      // holds nothing it watches.
      sandbox.ExtraEnvironment = {
          "LD_PRELOAD=" VORPEX_FAILING_THREADS, "ASAN_OPTIONS=verify_asan_link_order=0",
          std::string("VORPEX_TEST_FAILING_THREADS=") +
              (row.Kind == Refusal::OpenMpStarts ? "task-limit" : "task-limit-all")};
      break;
    case Refusal::UserLimit: {
      // Root passes the limit, and another user's tasks count against it:
      // the run goes as a user of its own, which has no other task.
      if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user of its own";
      const std::string setpriv = FindProgram("setpriv");
      const std::string prlimit = FindProgram("prlimit");
      if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not found";
      if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not found";
      const std::string user = std::to_string(40000 + getpid() % 20000);
      // The build's own folder may be closed to another user (a clone in a
      // private temporary folder): the run goes from a copy in the sandbox.
      const fs::path program = sandbox.Work().parent_path() / "VorpexCMD";
      fs::copy_file(ProgramSandbox::BuiltProgram(), program);
      for (const auto& entry : fs::recursive_directory_iterator(sandbox.Work().parent_path())) {
        ASSERT_EQ(lchown(entry.path().c_str(), std::stoi(user), std::stoi(user)), 0) << entry.path();
      }
      ASSERT_EQ(chown(sandbox.Work().parent_path().c_str(), std::stoi(user), std::stoi(user)), 0);
      for (fs::path folder = sandbox.Work().parent_path().parent_path(); folder != folder.root_path();
           folder = folder.parent_path()) {
        if (access(folder.c_str(), X_OK) != 0 || (fs::status(folder).permissions() & fs::perms::others_exec) ==
                                                     fs::perms::none) {
          GTEST_SKIP() << folder << " cannot be entered by another user";
        }
      }
      sandbox.ProgramFile = setpriv;
      args = {"--reuid=" + user, "--regid=" + user, "--clear-groups", prlimit,
              "--nproc=" + std::to_string(row.Tasks), program.string()};
      args.insert(args.end(), job.begin(), job.end());
      break;
    }
    case Refusal::CgroupLimit:
      cgroup.emplace("pids", "pids.max", "pids.max", row.Tasks);
      if (!cgroup->Made()) GTEST_SKIP() << "no cgroup can be made here: " << cgroup->Why();
      sandbox.ProgramFile = "/bin/sh";
      // The shell joins the cgroup and becomes the program.
      args = {"-c", cgroup->EnterCommand() + " && exec \"$0\" \"$1\" \"$2\" \"$3\"",
              ProgramSandbox::BuiltProgram().string()};
      args.insert(args.end(), job.begin(), job.end());
      break;
  }
  const ProgramResult result = sandbox.Run(args, std::chrono::seconds(60));
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
  std::string reason = row.Reason;
  if (const size_t at = reason.find('@'); at != std::string::npos && cgroup) {
    reason.replace(at, 1, cgroup->LimitFile().string());
  }
  EXPECT_NE(result.Stderr.find(kRefused + reason + "\n"), std::string::npos) << result.Stderr;
  EXPECT_EQ(result.Stderr.find("Out of memory"), std::string::npos) << result.Stderr;
  EXPECT_EQ(result.Stderr.find("libgomp"), std::string::npos) << result.Stderr;
  EXPECT_EQ(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl"), kPrevious);
  EXPECT_EQ(sandbox.WorkFiles(), before);
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Limits, ThreadLimits, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
