#pragma once

// The two process-wide locks of a run.
//
// RunMutex serialises the stage changes of a run, the warnings that pipeline
// workers append and every write of the run log (the progress root's
// periodic writes among them), so the log's Progress, ElapsedTime,
// OperationInfo and lists are never changed concurrently.
//
// OutputMutex serialises the writing of a result code together with its
// detail text by concurrent pipeline workers.
//
// Lock order: progress node lock, then RunMutex. The progress root writes the
// run log under RunMutex from inside its node-update lock
// (platform/Progress.h), so no code may update a progress node (Update,
// Complete, destroying an incomplete node) while it holds RunMutex. Builds
// with invariant checks stop the process when it does. OutputMutex guards
// only the result code and its texts; nothing is locked inside it.
//
// Both live from their first use to the end of the process.

#include <mutex>

namespace Vorpex {

// A plain, non-recursive mutex that tells the progress tree's lock-order
// check when the calling thread holds it. Use it with std::lock_guard or
// std::unique_lock.
class MRunMutex {
 public:
  MRunMutex() = default;
  MRunMutex(const MRunMutex&) = delete;
  MRunMutex& operator=(const MRunMutex&) = delete;

  void lock();
  void unlock();

 private:
  std::mutex mutex_;
};

MRunMutex& RunMutex();
std::mutex& OutputMutex();

// Whether the calling thread holds RunMutex.
bool RunMutexHeldHere();

}  // namespace Vorpex
