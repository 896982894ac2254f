/*
 * Counts the processors in the affinity mask unless a process-wide override is set; nested scopes
 * each put back the value they replaced, so they must end in reverse order.
 */
#include "job/HardwareThreads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace Vorpex {

namespace {

// 0 means no override, so a scope asking for 0 stores 1 instead.
std::atomic<uint32_t>& ThreadOverride() {
  static std::atomic<uint32_t> threads{0};
  return threads;
}

}  // namespace

uint32_t HardwareThreads() {
  if (const uint32_t forced = ThreadOverride().load(); forced != 0) return forced;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  // hardware_concurrency() may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

ScopedHardwareThreads::ScopedHardwareThreads(uint32_t threads)
    : previous_(ThreadOverride().exchange(std::max(1u, threads))) {}

ScopedHardwareThreads::~ScopedHardwareThreads() { ThreadOverride().store(previous_); }

}  // namespace Vorpex
