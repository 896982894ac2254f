/*
 * Keeps one process-wide flag raised from a failed allocation until it is lowered.
 */
#include "job/MemoryShortage.h"

#include <atomic>
#include <new>

namespace Vorpex {

namespace {

std::atomic<bool> ranOut{false};
// A signal handler may store only to lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);

void OnShortage() {
  ranOut.store(true);
  // Returning instead would make operator new retry the allocation.
  throw std::bad_alloc();
}

}  // namespace

void WatchForMemoryShortage() { std::set_new_handler(OnShortage); }

void NoteMemoryShortage() { ranOut.store(true); }

bool MemoryRanOut() { return ranOut.load(); }

void ForgetMemoryShortage() { ranOut.store(false); }

}  // namespace Vorpex
