// A question asked in a child process within a bound: its answer, and a
// child that does not answer in time killed and reaped.

#include "platform/ChildAnswer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>

namespace Vorpex::Platform {
namespace {

using namespace std::chrono_literals;

// The child tells its process id through the pipe whose writing end
// `context` holds, then does what the row asks.
enum class Does { AnswerYes, AnswerNo, Crash, NeverAnswer };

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
};

void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }

class AskInChildRows : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(AskInChildRows, GivesTheAnswerAndLeavesNoChild) {
  const AnswerRow& row = GetParam();
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  const Question question{row.does, pids[1]};
  const auto start = std::chrono::steady_clock::now();
  const ChildAnswer answer = AskInChild(Ask, &question, row.bound);
  const auto took = std::chrono::steady_clock::now() - start;
  close(pids[1]);
  pid_t child = 0;
  const ssize_t n = read(pids[0], &child, sizeof child);
  close(pids[0]);

  EXPECT_EQ(answer, row.expected);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof child)) << "the question was not asked in a child";
  EXPECT_NE(child, getpid());
  // Reaped: the process id names no process (nor a zombie) any more.
  EXPECT_EQ(kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  if (row.expected == ChildAnswer::None) {
    EXPECT_GE(took, row.bound);
  } else {
    EXPECT_LT(took, row.bound) << "an answer given at once waited for the bound";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AskInChildRows,
    ::testing::Values(AnswerRow{"Yes", Does::AnswerYes, 60s, ChildAnswer::Yes},
                      AnswerRow{"No", Does::AnswerNo, 60s, ChildAnswer::No},
                      AnswerRow{"ACrashIsNo", Does::Crash, 60s, ChildAnswer::No},
                      AnswerRow{"NoAnswerWithinTheBound", Does::NeverAnswer, 300ms, ChildAnswer::None}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vorpex::Platform
