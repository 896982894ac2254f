#pragma once

// The memory limits a process meets on Linux, read from /proc and the
// cgroup file systems: the memory the kernel says is available and the
// memory limits of the process's cgroups (cgroup v2 "memory.max", v1
// "memory.limit_in_bytes"). The address-space and data limits are the
// process's own rlimits (getrlimit).

#include <cstdint>
#include <string>

namespace Vorpex::Platform {

// Where the limits are read: the process's own files by default; tests
// point them at files of their own.
struct MemoryLimitFiles {
  std::string MemInfo = "/proc/meminfo";
  std::string OwnCgroups = "/proc/self/cgroup";
  std::string OwnMounts = "/proc/self/mountinfo";
  std::string OwnStatus = "/proc/self/status";
};

// "MemAvailable" of meminfo (the memory that can be had without swapping),
// bytes; 0 when it cannot be read.
uint64_t ReadMemAvailable(const MemoryLimitFiles& files = {});

// What the process holds now: VmRSS, RssAnon, VmSize and VmData of its
// status, bytes; 0 where they cannot be read.
struct ProcessMemory {
  uint64_t Resident = 0;
  uint64_t Anonymous = 0;
  uint64_t AddressSpace = 0;
  uint64_t Data = 0;
};
ProcessMemory ReadProcessMemory(const MemoryLimitFiles& files = {});

// The tightest memory limit among the process's cgroups.
struct CgroupMemoryRoom {
  bool Limited = false;  // some cgroup of the process sets a limit
  // The bytes this process may hold in all before that cgroup's limit is
  // met: the limit less what the cgroup holds besides this process's own
  // anonymous memory and its page cache (which the kernel reclaims before
  // it kills). 0 when others hold the whole limit.
  uint64_t Room = 0;
  uint64_t Limit = 0;       // that cgroup's limit, bytes
  uint64_t OthersHold = 0;  // what the cgroup holds besides this process, bytes
  std::string LimitFile;    // the file that sets the limit
};

// Every cgroup of the process's memory hierarchies (v2, and v1 with the
// memory controller), from its own up to the root of the hierarchy as the
// process sees it mounted (mountinfo), counts; a cgroup without a limit
// ("max", or a v1 value of 2^62 and more) or whose files cannot be read
// sets none. When several limit, the one with the least room.
CgroupMemoryRoom ReadCgroupMemoryRoom(const MemoryLimitFiles& files = {});

}  // namespace Vorpex::Platform
