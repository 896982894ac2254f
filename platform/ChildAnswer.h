#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Vorpex::Platform {

enum class ChildAnswer {
  Yes,       // the question returned true
  No,        // it returned false, or the child ended without an answer (it crashed)
  None,      // no answer within the bound, or the wait was stopped: the child was killed
  NotAsked,  // no child could be started (its pipe or its process was refused)
};

// Asks `question` in a child process of this one and waits at most `bound`
// for its answer. For questions a library may wait on without a time limit
// (a display that takes the connection and never answers): the child that
// has not answered in time is killed and reaped. With `stop`, the wait also
// ends, as one without an answer, within a few tens of milliseconds of
// `*stop` turning non-zero (a flag that a signal's handler raises, such as
// the abort flag). The child ends with _exit once it has answered, running
// no handler of this process, and never dumps core, whatever this
// process's own core limit: it makes itself not dumpable, with a core limit
// of 0, before it asks (a library that aborts or crashes there leaves no
// core file and no crash report). A refused pipe or fork (a user at their
// limit of processes, no file descriptor left) answers NotAsked, which says
// nothing of the question, and puts the system's error number in
// `startError` when one is given. A child that a signal ended before it
// answered (it crashed: No) puts that signal in `crashSignal` when one is
// given; it stays 0 for every other end.
ChildAnswer AskInChild(bool (*question)(const void* context), const void* context,
                       std::chrono::milliseconds bound, int* startError = nullptr,
                       const std::atomic<uint8_t>* stop = nullptr, int* crashSignal = nullptr);

}  // namespace Vorpex::Platform
