#include "platform/FrontEndLink.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Vorpex::Platform {
namespace {

// Written once, at the program's start, before any other thread runs.
std::atomic<pid_t> linkedProcess{0};
std::atomic<pid_t> linkedThread{0};

// A decimal id above 1 at `text`, ended by `end`; 0 otherwise.
pid_t IdAt(const char*& text, char end) {
  if (*text < '0' || *text > '9') return 0;
  char* after = nullptr;
  errno = 0;
  const long value = std::strtol(text, &after, 10);
  if (errno != 0 || *after != end || value <= 1 || value > INT_MAX) return 0;
  text = after + (end != '\0' ? 1 : 0);
  return static_cast<pid_t>(value);
}

FrontEnd Parse(const char* text) {
  if (text == nullptr) return {};
  const pid_t process = IdAt(text, ':');
  const pid_t thread = process != 0 ? IdAt(text, '\0') : 0;
  if (thread == 0) return {};
  return {process, thread};
}

// 1: the thread runs in the process; 0: it does not; -1: cannot tell.
int ThreadRuns(const FrontEnd& frontEnd) {
  const std::string thread =
      "/proc/" + std::to_string(frontEnd.Process) + "/task/" + std::to_string(frontEnd.Thread);
  struct stat status {};
  if (stat(thread.c_str(), &status) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

std::string FrontEndValue() { return FrontEndValue({getpid(), gettid()}); }

std::string FrontEndValue(const FrontEnd& frontEnd) {
  return std::to_string(frontEnd.Process) + ":" + std::to_string(frontEnd.Thread);
}

FrontEnd TakeFrontEndLink(bool heldBefore) {
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) return LinkedFrontEnd();
  const FrontEnd named = Parse(std::getenv(kFrontEndVariable));
  unsetenv(kFrontEndVariable);
  if (named.Process == 0) return {};
  // A parent that is not the process named: a script between the two, a
  // variable set by hand or handed on. A thread the parent does not have
  // now is no proof either: a value typed by hand may name the parent and
  // any number. (A front end whose thread ends before this check cannot be
  // told from such a value; its generator runs to its end.)
  if (!heldBefore && (getppid() != named.Process || ThreadRuns(named) != 1)) return {};
  linkedProcess.store(named.Process);
  linkedThread.store(named.Thread);
  return named;
}

FrontEnd LinkedFrontEnd() { return {linkedProcess.load(), linkedThread.load()}; }

bool TerminateWithFrontEnd() {
  if (LinkedFrontEnd().Process == 0) return false;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A thread that ended before the request sends no signal any more.
  if (FrontEndGone()) kill(getpid(), SIGTERM);
  return true;
}

bool FrontEndGone() {
  const FrontEnd frontEnd = LinkedFrontEnd();
  if (frontEnd.Process == 0) return false;
  if (getppid() != frontEnd.Process) return true;
  return ThreadRuns(frontEnd) == 0;
}

}  // namespace Vorpex::Platform
