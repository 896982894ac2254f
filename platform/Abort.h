#pragma once

// The process-wide request to abort the running job.

#include <atomic>
#include <cstdint>

namespace Vorpex {

// 0: run on; any other value: the running job is to stop. 0 at program start.
// The job's Reset clears it before a run; the progress window's Cancel and
// fatal errors inside the lattice raise it. The engine only reads it: every
// stage polls it between its steps and stops with its abort result, and every
// wait for another stage's ready mark ends when it is raised. Nothing in the
// engine clears it.
//
// It is the engine's one abort flag: the point stages, the lattice and its
// output all poll this flag, none keeps its own.
//
// Any thread may raise it at any time; readers only test it.
std::atomic<uint8_t>& AbortRequested();

// Raises the flag for a scope (tests) and clears it at the end of the scope.
// Raise() raises it later, from any thread, for a guard made with
// raiseNow = false.
class ScopedAbortRequest {
 public:
  explicit ScopedAbortRequest(bool raiseNow = true) {
    if (raiseNow) Raise();
  }
  ~ScopedAbortRequest() { AbortRequested().store(0); }
  ScopedAbortRequest(const ScopedAbortRequest&) = delete;
  ScopedAbortRequest& operator=(const ScopedAbortRequest&) = delete;

  void Raise() { AbortRequested().store(1); }
};

}  // namespace Vorpex
