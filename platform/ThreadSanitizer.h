#pragma once

// ThreadSanitizer does not see OpenMP's locks: GCC's OpenMP runtime (libgomp)
// is not instrumented, so two threads that take turns in one
// `#pragma omp critical` section look unordered to it, and every access to
// the data the section guards shows as a race. Code that guards shared data
// by such a section opens one of these first thing inside it, with one
// address per section name; in builds without ThreadSanitizer it is empty.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace Vorpex {

class CriticalSectionSeen {
 public:
#if defined(__SANITIZE_THREAD__)
  explicit CriticalSectionSeen(void* section) : section_(section) { __tsan_acquire(section_); }
  ~CriticalSectionSeen() { __tsan_release(section_); }
#else
  explicit CriticalSectionSeen(void*) {}
#endif
  CriticalSectionSeen(const CriticalSectionSeen&) = delete;
  CriticalSectionSeen& operator=(const CriticalSectionSeen&) = delete;

#if defined(__SANITIZE_THREAD__)
 private:
  void* section_;
#endif
};

}  // namespace Vorpex
