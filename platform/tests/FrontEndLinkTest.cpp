// The link of a generator to the front end that started it, in child
// processes of the test: the variable names a front end, and the link is
// taken only when that is the process's parent and the thread named is one
// of the parent's threads. A linked front end (or its thread that started
// the generator) that ends sends SIGTERM; a variable that names anything
// else changes nothing, also one that names the parent and a thread it does
// not have (a thread that has ended, or a number typed by hand).

#include "platform/FrontEndLink.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>

namespace Vorpex::Platform {
namespace {

volatile sig_atomic_t terminated = 0;
void OnTerminate(int) { terminated = 1; }

// The child's findings, one bit each.
constexpr int kLinked = 1;
constexpr int kTerminated = 2;
constexpr int kGone = 4;
constexpr int kVariableLeft = 8;  // no row expects it

// In a child: the variable set to `value` (none when null), SIGTERM
// recorded, then the link; the findings.
int LinkAndLook(const char* value, bool heldBefore) {
  if (value != nullptr) setenv(kFrontEndVariable, value, 1);
  else unsetenv(kFrontEndVariable);
  signal(SIGTERM, OnTerminate);
  const bool taken = TakeFrontEndLink(heldBefore).Process != 0;
  const bool linked = TerminateWithFrontEnd();
  if (taken != linked) return 64;
  return (linked ? kLinked : 0) | (terminated != 0 ? kTerminated : 0) | (FrontEndGone() ? kGone : 0) |
         (getenv(kFrontEndVariable) != nullptr ? kVariableLeft : 0);
}

enum class Named {
  Nobody,
  Garbage,
  ProcessOnly,
  Parent,
  ParentsEndedThread,
  ParentAndANonThread,  // the parent and the id of a process, no thread of it
  AnotherProcess,
  EndedProcess
};

struct LinkRow {
  const char* Name;
  Named Variable;
  int Findings;
  bool HeldBefore = false;  // a restart of a process that had taken the link
};
void PrintTo(const LinkRow& row, std::ostream* os) { *os << row.Name; }

class FrontEndLink : public ::testing::TestWithParam<LinkRow> {};

TEST_P(FrontEndLink, TheVariableNamesTheFrontEnd) {
  const LinkRow& row = GetParam();
  // The child is forked by this thread.
  const std::string parent = std::to_string(getpid()) + ":" + std::to_string(gettid());
  pid_t ended = 0;
  std::thread([&ended] { ended = gettid(); }).join();
  const std::string endedThread = std::to_string(getpid()) + ":" + std::to_string(ended);
  // Not the child's parent, and alive: the test's own parent, as a front
  // end that started a script which started the generator.
  const std::string another = std::to_string(getppid()) + ":" + std::to_string(getppid());
  // A process that has ended and been reaped: a value set by hand.
  const pid_t reaped = fork();
  ASSERT_GE(reaped, 0);
  if (reaped == 0) _exit(0);
  ASSERT_EQ(waitpid(reaped, nullptr, 0), reaped);
  const std::string endedProcess = std::to_string(reaped) + ":" + std::to_string(reaped);
  const std::string parentAndANonThread = std::to_string(getpid()) + ":" + std::to_string(reaped);
  const std::string processOnly = std::to_string(getpid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char* value = nullptr;
    switch (row.Variable) {
      case Named::Nobody: break;
      case Named::Garbage: value = "12:ab"; break;
      case Named::ProcessOnly: value = processOnly.c_str(); break;
      case Named::Parent: value = parent.c_str(); break;
      case Named::ParentsEndedThread: value = endedThread.c_str(); break;
      case Named::ParentAndANonThread: value = parentAndANonThread.c_str(); break;
      case Named::AnotherProcess: value = another.c_str(); break;
      case Named::EndedProcess: value = endedProcess.c_str(); break;
    }
    _exit(LinkAndLook(value, row.HeldBefore));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), row.Findings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrontEndLink,
    ::testing::Values(LinkRow{"no_variable", Named::Nobody, 0}, LinkRow{"no_thread_id", Named::Garbage, 0},
                      LinkRow{"no_thread", Named::ProcessOnly, 0}, LinkRow{"the_parent", Named::Parent, kLinked},
                      // The parent with a thread it does not have: nothing
                      // tells a front end whose thread has ended from a
                      // value set by hand ("$$:99999"), which must never
                      // cancel a run.
                      LinkRow{"the_parents_ended_thread", Named::ParentsEndedThread, 0},
                      LinkRow{"the_parent_and_no_thread_of_it", Named::ParentAndANonThread, 0},
                      // A script between the front end and the generator,
                      // or a variable handed on: no link, no cancel.
                      LinkRow{"a_living_process_not_the_parent", Named::AnotherProcess, 0},
                      LinkRow{"a_process_that_does_not_run", Named::EndedProcess, 0},
                      // Started anew by a linked process; the front end
                      // ended meanwhile, so the process has another parent.
                      LinkRow{"a_front_end_that_ended_before_the_restart", Named::AnotherProcess,
                              kLinked | kTerminated | kGone, true},
                      LinkRow{"the_parent_after_the_restart", Named::Parent, kLinked, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A front end that is going after the link: the generator gets SIGTERM.
// The front end here is a process between the test and the generator,
// started by a thread of its own; once the generator is linked, either that
// thread ends while the front end lives on (a batch worker that went), or
// the whole front end ends. The generator tells through a pipe.
enum class Going { TheStartingThread, TheWholeFrontEnd };

struct GoingRow {
  const char* Name;
  Going What;
};
void PrintTo(const GoingRow& row, std::ostream* os) { *os << row.Name; }

class FrontEndLinkEnd : public ::testing::TestWithParam<GoingRow> {};

TEST_P(FrontEndLinkEnd, SignalComesWhenTheFrontEndGoes) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  // Seen with clang 14: in a process forked from the threaded test program,
  // sigtimedwait under ThreadSanitizer's runtime never returns the pending
  // SIGTERM. The regular and AddressSanitizer builds run this row.
  GTEST_SKIP() << "ThreadSanitizer's sigtimedwait does not return the signal in a forked process";
#endif
#endif
  const GoingRow& row = GetParam();
  int linked[2];
  int told[2];
  ASSERT_EQ(pipe(linked), 0);
  ASSERT_EQ(pipe(told), 0);
  const pid_t frontEnd = fork();
  ASSERT_GE(frontEnd, 0);
  if (frontEnd == 0) {
    // The generator, forked by the front end's thread `starter`.
    const auto generator = [&](pid_t starter) {
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, SIGTERM);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      setenv(kFrontEndVariable, (std::to_string(getppid()) + ":" + std::to_string(starter)).c_str(), 1);
      const char link = TakeFrontEndLink().Process != 0 && TerminateWithFrontEnd() && !FrontEndGone() ? 'L' : 'x';
      if (write(linked[1], &link, 1) != 1) _exit(1);
      // The signal waits, blocked, until the front end is going; 30 s at most.
      const timespec limit{30, 0};
      const char result = sigtimedwait(&blocked, nullptr, &limit) == SIGTERM && FrontEndGone() ? 'T' : 'n';
      if (write(told[1], &result, 1) != 1) _exit(1);
      _exit(0);
    };
    bool started = false;
    std::thread starter([&] {
      const pid_t self = gettid();
      const pid_t child = fork();
      if (child == 0) generator(self);
      started = child > 0;
      // The thread ends once the generator is linked.
      char link = 0;
      started = started && read(linked[0], &link, 1) == 1 && link == 'L';
    });
    starter.join();
    if (!started) _exit(1);
    if (row.What == Going::TheWholeFrontEnd) _exit(0);
    // The front end lives on until the generator has told.
    pollfd entry{told[0], POLLIN, 0};
    poll(&entry, 1, 30000);
    _exit(0);
  }
  close(linked[1]);
  close(told[1]);
  pollfd entry{told[0], POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, 30000), 1);
  char result = 0;
  ASSERT_EQ(read(told[0], &result, 1), 1);
  EXPECT_EQ(result, 'T');
  int status = 0;
  ASSERT_EQ(waitpid(frontEnd, &status, 0), frontEnd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the generator was not linked";
  close(linked[0]);
  close(told[0]);
}

INSTANTIATE_TEST_SUITE_P(Table, FrontEndLinkEnd,
                         ::testing::Values(GoingRow{"its_starting_thread_ends", Going::TheStartingThread},
                                           GoingRow{"the_whole_front_end_ends", Going::TheWholeFrontEnd}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex::Platform
