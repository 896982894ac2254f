#include "platform/ChildAnswer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Vorpex::Platform {
namespace {

// How often a wait that can be stopped looks at its flag.
constexpr std::chrono::milliseconds kStopLookInterval{20};

// The child's own: no core file, and nothing for a crash reporter that the
// kernel hands cores to, whatever the question's libraries do.
void DumpNoCore() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

ChildAnswer AskInChild(bool (*question)(const void* context), const void* context,
                       std::chrono::milliseconds bound, int* startError, const std::atomic<uint8_t>* stop,
                       int* crashSignal) {
  if (crashSignal != nullptr) *crashSignal = 0;
  const auto refused = [startError] {
    if (startError != nullptr) *startError = errno;
    return ChildAnswer::NotAsked;
  };
  int answer[2] = {-1, -1};
  if (pipe2(answer, O_CLOEXEC) != 0) return refused();
  const pid_t child = fork();
  if (child < 0) {
    const ChildAnswer result = refused();
    close(answer[0]);
    close(answer[1]);
    return result;
  }
  if (child == 0) {
    close(answer[0]);
    DumpNoCore();
    const char said = question(context) ? 'y' : 'n';
    while (write(answer[1], &said, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(answer[1]);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  ChildAnswer result = ChildAnswer::None;
  bool answered = false;  // a byte came
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (stop != nullptr && stop->load() != 0)) break;
    // A signal's handler that raises the flag need not interrupt the poll
    // (it may run on another thread): the flag is looked at in steps.
    const auto step = stop != nullptr ? std::min(left, kStopLookInterval) : left;
    pollfd entry{answer[0], POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(step.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    if (ready < 0) {
      result = ChildAnswer::No;
      break;
    }
    char said = 'n';
    ssize_t n = -1;
    while ((n = read(answer[0], &said, 1)) < 0 && errno == EINTR) {
    }
    answered = n == 1;
    result = answered && said == 'y' ? ChildAnswer::Yes : ChildAnswer::No;
    break;
  }
  close(answer[0]);
  if (result == ChildAnswer::None) kill(child, SIGKILL);
  // Not reaped when this process ignores SIGCHLD: waitpid then ends at once,
  // and how the child ended is not known.
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (crashSignal != nullptr && result == ChildAnswer::No && !answered && reaped == child && WIFSIGNALED(status)) {
    *crashSignal = WTERMSIG(status);
  }
  return result;
}

}  // namespace Vorpex::Platform
