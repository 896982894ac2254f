/*
 * Provides the run's two process-wide locks and counts, per thread, the holds of RunMutex, so that
 * a check can ask about the calling thread alone.
 */
#include "job/RunLocks.h"

#include "platform/Progress.h"

namespace Vorpex {

namespace {
thread_local int t_runMutexHeld = 0;
}  // namespace

void MRunMutex::lock() {
  mutex_.lock();
  ++t_runMutexHeld;
  ProgressOrderedLockTaken();
}

void MRunMutex::unlock() {
  ProgressOrderedLockReleased();
  --t_runMutexHeld;
  mutex_.unlock();
}

MRunMutex& RunMutex() {
  static MRunMutex mutex;
  return mutex;
}

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

bool RunMutexHeldHere() { return t_runMutexHeld != 0; }

}  // namespace Vorpex
