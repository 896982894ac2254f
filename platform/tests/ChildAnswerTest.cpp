// A question asked in a child process within a bound: its answer, a child
// that does not answer in time, or whose wait is stopped, killed and
// reaped, and a child that crashes leaves no core.

#include "platform/ChildAnswer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using namespace std::chrono_literals;

// The child tells its process id through the pipe whose writing end
// `context` holds, then does what the row asks.
enum class Does { AnswerYes, AnswerNo, Crash, ExitUnanswered, NeverAnswer };

struct Question {
  Does does;
  int pidPipe;
};

bool Ask(const void* context) {
  const auto& question = *static_cast<const Question*>(context);
  const pid_t self = getpid();
  if (write(question.pidPipe, &self, sizeof self) != sizeof self) std::abort();
  switch (question.does) {
    case Does::AnswerYes: return true;
    case Does::AnswerNo: return false;
    case Does::Crash: std::abort();
    // As a library that ends the process on a fatal error of its own.
    case Does::ExitUnanswered: _exit(1);
    case Does::NeverAnswer:
      for (;;) pause();
  }
  return false;
}

struct AnswerRow {
  const char* name;
  Does does;
  std::chrono::milliseconds bound;
  ChildAnswer expected;
  // The wait's stop flag is raised once the child has been asked.
  bool stopped = false;
  // The signal told as the one that ended the child without an answer.
  int crashSignal = 0;
};

void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }

class AskInChildRows : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(AskInChildRows, GivesTheAnswerAndLeavesNoChild) {
  const AnswerRow& row = GetParam();
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  const Question question{row.does, pids[1]};
  std::atomic<uint8_t> stop{0};
  // Reads the child's process id as the child tells it (the end of the
  // pipe, once the ask is over, when it never does).
  pid_t child = 0;
  ssize_t n = 0;
  std::thread reader([&] {
    n = read(pids[0], &child, sizeof child);
    if (row.stopped) stop.store(1);
  });
  const auto start = std::chrono::steady_clock::now();
  int crashSignal = -1;
  const ChildAnswer answer =
      AskInChild(Ask, &question, row.bound, nullptr, row.stopped ? &stop : nullptr, &crashSignal);
  const auto took = std::chrono::steady_clock::now() - start;
  close(pids[1]);
  reader.join();
  close(pids[0]);

  EXPECT_EQ(answer, row.expected);
  EXPECT_EQ(crashSignal, row.crashSignal);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof child)) << "the question was not asked in a child";
  EXPECT_NE(child, getpid());
  // Reaped: the process id names no process (nor a zombie) any more.
  EXPECT_EQ(kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  if (row.expected == ChildAnswer::None && !row.stopped) {
    EXPECT_GE(took, row.bound);
  } else {
    EXPECT_LT(took, row.bound) << "an answer given at once, or a stopped wait, waited for the bound";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AskInChildRows,
    ::testing::Values(AnswerRow{"Yes", Does::AnswerYes, 60s, ChildAnswer::Yes},
                      AnswerRow{"No", Does::AnswerNo, 60s, ChildAnswer::No},
                      AnswerRow{"ACrashIsNo", Does::Crash, 60s, ChildAnswer::No, false, SIGABRT},
                      AnswerRow{"AnEndWithoutAnAnswerIsNoCrash", Does::ExitUnanswered, 60s, ChildAnswer::No},
                      AnswerRow{"NoAnswerWithinTheBound", Does::NeverAnswer, 300ms, ChildAnswer::None},
                      // The bound is far off: only the flag ends the wait.
                      AnswerRow{"StoppedWhileNoAnswerCame", Does::NeverAnswer, 20s, ChildAnswer::None, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A child that crashes in a process whose own core limit lets it dump core
// (ulimit -c unlimited), with the kernel's default core pattern (a file
// "core" in the crashing process's folder): the folder's file named core
// stays as it was, and the asking process keeps its limit. The limit is
// raised in a child of the test, which keeps its own.
TEST(AskInChildCore, ACrashDumpsNoCoreAndTheCallerKeepsItsLimit) {
  std::ifstream patternFile("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(patternFile, pattern);
  if (pattern != "core") {
    GTEST_SKIP() << "the kernel's core pattern is \"" << pattern << "\", not a file core beside the process";
  }
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &inherited), 0);
  if (inherited.rlim_max != RLIM_INFINITY && geteuid() != 0) GTEST_SKIP() << "core files are limited for this user";
  testing::TempFolder folder;
  const std::string kept = "a file of the user's, named core\n";
  ASSERT_TRUE(testing::WriteFileBytes(folder.File("core"), kept));

  int pids[2];
  int reports[2];
  ASSERT_EQ(pipe(pids), 0);
  ASSERT_EQ(pipe(reports), 0);
  const pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    close(reports[0]);
    // Only this child's: 1 when it could not be set up, 2 when the ask
    // left its limit lower, 0 otherwise; then the answer.
    int report[2] = {1, -1};
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (chdir(folder.Path().c_str()) == 0 && setrlimit(RLIMIT_CORE, &unlimited) == 0) {
      const Question question{Does::Crash, pids[1]};
      report[1] = static_cast<int>(AskInChild(Ask, &question, 60s));
      rlimit after{};
      report[0] = getrlimit(RLIMIT_CORE, &after) == 0 && after.rlim_cur == RLIM_INFINITY ? 0 : 2;
    }
    _exit(write(reports[1], report, sizeof report) == sizeof report ? 0 : 1);
  }
  close(pids[1]);
  close(reports[1]);
  int report[2] = {1, -1};
  const ssize_t n = read(reports[0], report, sizeof report);
  close(reports[0]);
  pid_t asked = 0;
  const ssize_t said = read(pids[0], &asked, sizeof asked);
  close(pids[0]);
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof report)) << "the tester ended without a report";
  ASSERT_NE(report[0], 1) << "the tester could not raise its core limit";
  ASSERT_EQ(said, static_cast<ssize_t>(sizeof asked)) << "the question was not asked";
  EXPECT_EQ(static_cast<ChildAnswer>(report[1]), ChildAnswer::No);
  EXPECT_EQ(report[0], 0) << "the asking process's own core limit changed";
  const std::string core = testing::ReadFileBytes(folder.File("core"));
  EXPECT_TRUE(core == kept) << "the crashing child dumped its core there (" << core.size() << " bytes)";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"core"});
}

// A child that cannot be started: the user's limit of processes is reached
// (ulimit -u; the test becomes a user of its own when it runs as root, whom
// the limit does not hold), or no file descriptor is left for the answer's
// pipe. Nothing is asked, and the system's reason comes back. The limits
// are set in a child of the test, which keeps its own.
enum class Refusal { ProcessLimit, NoDescriptor };

struct RefusalRow {
  const char* name;
  Refusal refusal;
  int expectedError;
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class AskInChildRefused : public ::testing::TestWithParam<RefusalRow> {};

// What the tester child reports: the answer (-1 when its limit could not be
// set) and the error number given back.
struct Report {
  int answer = -1;
  int error = 0;
};

TEST_P(AskInChildRefused, AsksNothingAndSaysWhy) {
  const RefusalRow& row = GetParam();
  int pids[2];
  int reports[2];
  ASSERT_EQ(pipe(pids), 0);
  ASSERT_EQ(pipe(reports), 0);
  const pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    close(pids[0]);
    close(reports[0]);
    bool limited = true;
    if (row.refusal == Refusal::ProcessLimit) {
      if (geteuid() == 0) {
        const auto user = static_cast<uid_t>(20000 + getpid() % 20000);
        limited = setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0;
      }
      const rlimit one{1, 1};
      limited = limited && setrlimit(RLIMIT_NPROC, &one) == 0;
    } else {
      const rlimit none{0, 0};
      limited = setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    Report report;
    if (limited) {
      const Question question{Does::AnswerYes, pids[1]};
      report.answer = static_cast<int>(AskInChild(Ask, &question, 60s, &report.error));
    }
    _exit(write(reports[1], &report, sizeof report) == sizeof report ? 0 : 1);
  }
  close(pids[1]);
  close(reports[1]);
  Report report;
  const ssize_t n = read(reports[0], &report, sizeof report);
  close(reports[0]);
  pid_t asked = 0;
  const ssize_t said = read(pids[0], &asked, sizeof asked);
  close(pids[0]);
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof report)) << "the tester ended without a report";
  if (report.answer < 0) GTEST_SKIP() << "the limit could not be set here";
  EXPECT_EQ(static_cast<ChildAnswer>(report.answer), ChildAnswer::NotAsked);
  EXPECT_EQ(report.error, row.expectedError);
  EXPECT_EQ(said, 0) << "the question was asked, in process " << asked;
}

INSTANTIATE_TEST_SUITE_P(Rows, AskInChildRefused,
                         ::testing::Values(RefusalRow{"TheUsersLimitOfProcesses", Refusal::ProcessLimit, EAGAIN},
                                           RefusalRow{"NoFileDescriptorLeft", Refusal::NoDescriptor, EMFILE}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vorpex::Platform
