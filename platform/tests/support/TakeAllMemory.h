#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>

namespace Vorpex::Platform::testing {

// A sanitizer's allocator stands in for the C library's heap: it does not
// run out as the heap does, and TakeAllMemory leaves memory to be had.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
inline constexpr char kSanitizerAllocatorSkip[] = "a sanitizer's allocator does not run out as the heap does";

// Where TakeAllMemory puts each block it takes: an optimising compiler drops
// an allocation whose block is never used, and would then take no memory.
inline void* volatile takenBlock = nullptr;

// Leaves the process no memory to be had: the address space limited below
// what is mapped, so that no new mapping is granted, and the heap taken up
// to its last bytes. For a death test's child; false when the limit cannot
// be set.
inline bool TakeAllMemory() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = 0;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2) {
    for (void* block = std::malloc(size); block != nullptr; block = std::malloc(size)) takenBlock = block;
  }
  return true;
}

}  // namespace Vorpex::Platform::testing
