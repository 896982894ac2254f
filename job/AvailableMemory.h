#pragma once

// The memory a run may give its lattice: what the engine checks a lattice's
// estimate against before it allocates the cells.

#include <cstdint>

namespace Vorpex {

// The memory a run may give its lattice (bytes): the memory the machine has
// available (MemAvailable of /proc/meminfo, else its physical memory), or
// the process's address-space or data-segment limit (ulimit -v, -d) when
// one is lower.
uint64_t AvailableMemory();

// Makes AvailableMemory() return `bytes` for a scope, for tests. Not for
// use while a run is going on.
class ScopedAvailableMemory {
 public:
  explicit ScopedAvailableMemory(uint64_t bytes);
  ~ScopedAvailableMemory();
  ScopedAvailableMemory(const ScopedAvailableMemory&) = delete;
  ScopedAvailableMemory& operator=(const ScopedAvailableMemory&) = delete;

 private:
  uint64_t previous_;
};

}  // namespace Vorpex
