#pragma once

// The memory limits a run meets: what its estimate (job/MemoryEstimate.h)
// is checked against before it computes.

#include <cstdint>
#include <string>

namespace Vorpex {

enum class MemoryLimitKind : uint8_t {
  None,          // no limit
  Available,     // MemAvailable of /proc/meminfo
  Physical,      // the machine's memory, where MemAvailable cannot be read
  Cgroup,        // a memory limit of the process's cgroups
  AddressSpace,  // RLIMIT_AS (ulimit -v)
  DataSegment,   // RLIMIT_DATA (ulimit -d)
  Given,         // given by ScopedAvailableMemory or ScopedMemoryLimits
};

// One limit: the bytes a run may take before it is met, and what it is.
struct RunMemoryLimit {
  uint64_t Bytes = UINT64_MAX;
  MemoryLimitKind Kind = MemoryLimitKind::None;
  // A cgroup's: its limit, what its other processes hold (Bytes is the
  // difference), and the file that sets the limit.
  uint64_t CgroupLimit = 0;
  uint64_t CgroupOthersHold = 0;
  std::wstring File;

  bool Limits() const { return Kind != MemoryLimitKind::None; }
};

// The limits of a run, each met by the figure it counts: the machine's
// available memory by the run's resident memory; a cgroup's limit by what
// the cgroup is charged for, the memory the run touches (program and
// library pages that are in memory anyway, and page cache, are reclaimed
// before it is met); ulimit -v by the address space, which counts every
// mapping, used or not; ulimit -d by the data segment, the private
// writable mappings: the heap, every thread's stack (glibc maps them
// whole) and the libraries' data, but not their code.
struct RunMemoryLimits {
  RunMemoryLimit Resident;
  RunMemoryLimit Cgroup;
  RunMemoryLimit AddressSpace;
  RunMemoryLimit DataSegment;
};

// The limits as they stand now (platform/MemoryLimits.h, getrlimit), or
// those given for the scope.
RunMemoryLimits ReadRunMemoryLimits();

// The limit as the refusal of a run names it, with its figure: "the 1.2 GB
// of memory available (MemAvailable of /proc/meminfo)", "the 120.0 MB that
// the cgroup memory limit of 150.0 MB leaves (/sys/fs/cgroup/x/memory.max,
// less 30.0 MB its other processes hold)", "the 500.0 MB of the
// address-space limit (ulimit -v)".
std::wstring MemoryLimitText(const RunMemoryLimit& limit);

// Bytes as a person reads them, in the largest decimal unit they fill:
// "12.3 GB", "4.3 kB", "512 bytes".
std::wstring ByteText(uint64_t bytes);

// Makes ReadRunMemoryLimits() give `bytes` of resident memory (kind Given)
// and no other limit for a scope, for tests. Not for use while a
// run is going on.
class ScopedAvailableMemory {
 public:
  explicit ScopedAvailableMemory(uint64_t bytes);
  ~ScopedAvailableMemory();
  ScopedAvailableMemory(const ScopedAvailableMemory&) = delete;
  ScopedAvailableMemory& operator=(const ScopedAvailableMemory&) = delete;

 private:
  bool hadPrevious_;
  RunMemoryLimits previous_;
};

// Makes ReadRunMemoryLimits() give `limits` for a scope, for tests. Not for
// use while a run is going on.
class ScopedMemoryLimits {
 public:
  explicit ScopedMemoryLimits(const RunMemoryLimits& limits);
  ~ScopedMemoryLimits();
  ScopedMemoryLimits(const ScopedMemoryLimits&) = delete;
  ScopedMemoryLimits& operator=(const ScopedMemoryLimits&) = delete;

 private:
  bool hadPrevious_;
  RunMemoryLimits previous_;
};

}  // namespace Vorpex
