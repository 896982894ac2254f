#include "job/AvailableMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace Vorpex {

namespace {

std::atomic<uint64_t>& MemoryOverride() {
  static std::atomic<uint64_t> bytes{0};
  return bytes;
}

// The kernel's estimate of the memory that can be had without swapping
// ("MemAvailable" of /proc/meminfo, bytes); 0 when it cannot be read.
uint64_t MemAvailable() {
  std::ifstream in("/proc/meminfo");
  constexpr std::string_view kKey = "MemAvailable:";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::istringstream value(line.substr(kKey.size()));
    uint64_t kilobytes = 0;
    return value >> kilobytes ? kilobytes * 1024 : 0;
  }
  return 0;
}

}  // namespace

uint64_t AvailableMemory() {
  if (const uint64_t forced = MemoryOverride().load(); forced != 0) return forced;
  // Other processes hold part of the machine's memory: what is free for
  // this one counts, the physical size only where the kernel does not say.
  uint64_t bytes = MemAvailable();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (bytes == 0 && pages > 0 && pageSize > 0) bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  if (bytes == 0) bytes = UINT64_MAX;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bytes = std::min<uint64_t>(bytes, limit.rlim_cur);
    }
  }
  return bytes;
}

ScopedAvailableMemory::ScopedAvailableMemory(uint64_t bytes) : previous_(MemoryOverride().exchange(bytes)) {}

ScopedAvailableMemory::~ScopedAvailableMemory() { MemoryOverride().store(previous_); }

}  // namespace Vorpex
