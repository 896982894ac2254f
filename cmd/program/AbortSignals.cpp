#include "cmd/program/AbortSignals.h"

#include <signal.h>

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

}  // namespace

void InstallAbortSignals() {
  Received();  // made before any signal can ask for it
  struct sigaction action {};
  action.sa_handler = OnAbortSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  // The first SIGINT asks the job to stop; the handler then falls back to
  // the default, so a second one ends the process at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool AbortSignalReceived() { return Received().load(); }

}  // namespace Vorpex
