#pragma once

#include <cstdint>

namespace Vorpex {

// The number of hardware threads the stages' worker pools count on: the
// processors this process may run on (its CPU affinity, which the
// command-line program's core limit narrows), at least 1.
uint32_t HardwareThreads();

// Makes HardwareThreads() return `threads` (at least 1) for a scope: for
// tests and benchmarks, and for a run whose memory allows a smaller team
// (job/detail/MemoryCheck.h), which sets it before its stages start
// threads. Not for use while a run's threads are going on.
class ScopedHardwareThreads {
 public:
  explicit ScopedHardwareThreads(uint32_t threads);
  ~ScopedHardwareThreads();
  ScopedHardwareThreads(const ScopedHardwareThreads&) = delete;
  ScopedHardwareThreads& operator=(const ScopedHardwareThreads&) = delete;

 private:
  uint32_t previous_;
};

}  // namespace Vorpex
