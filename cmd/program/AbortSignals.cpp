/*
 * Turns termination signals into flags that ordinary code polls, and holds them back until the
 * handlers are ready. HoldAbortSignals comes first, then InstallAbortSignals, which releases them
 * itself. The received flag is separate from the shared abort flag and is not cleared here, so it
 * outlasts a reset of the other.
 */
#include "cmd/program/AbortSignals.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/Abort.h"

namespace Vorpex {
namespace {

std::atomic<bool>& Received() {
  static std::atomic<bool> received{false};
  return received;
}

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint8_t>::is_always_lock_free,
              "signal handlers store only into lock-free atomics");

void OnAbortSignal(int) {
  Received().store(true);
  AbortRequested().store(1);
}

sigset_t AbortSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// With a null new action, sigaction only reports the current one. Ask before installing a handler,
// which would replace the inherited setting.
bool InheritedAsIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void HoldAbortSignals() {
  const sigset_t set = AbortSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseAbortSignals() {
  const sigset_t set = AbortSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InstallAbortSignals() {
  Received();  // made before any signal can ask for it
  struct sigaction action {};
  action.sa_handler = OnAbortSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  if (!InheritedAsIgnored(SIGHUP)) sigaction(SIGHUP, &action, nullptr);
  // The first SIGINT asks the job to stop; the handler then falls back to
  // the default, so a second one ends the process at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  if (!InheritedAsIgnored(SIGINT)) sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Must come last: a pending signal is delivered on unblocking and would otherwise meet the old
  // action.
  ReleaseAbortSignals();
}

bool AbortSignalReceived() { return Received().load(); }

void StopForTest(const char* point) {
  const char* wanted = getenv("VORPEX_TEST_STOP_AT");
  if (wanted == nullptr) return;
  const size_t length = strlen(point);
  for (const char* name = wanted;; ++name) {
    // The character after the match must end the name, so "start" does not match "started". Names
    // are tried only at the beginning and after commas, so "restart" does not match either.
    if (strncmp(name, point, length) == 0 && (name[length] == ',' || name[length] == '\0')) {
      raise(SIGSTOP);
      return;
    }
    name = strchr(name, ',');
    if (name == nullptr) return;
  }
}

}  // namespace Vorpex
