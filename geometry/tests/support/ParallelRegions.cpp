/*
 * Stands in for two OpenMP entries: each looks up the next definition of its own name once, adds
 * to a shared atomic count and forwards its arguments unchanged.
 */
#include "geometry/tests/support/ParallelRegions.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

using Body = void (*)(void*);
using Parallel = void (*)(Body, void*, unsigned, unsigned);
using ParallelSections = void (*)(Body, void*, unsigned, unsigned, unsigned);

std::atomic<uint64_t> teams{0};

template <class Entry>
Entry Runtime(const char* name) {
  // RTLD_NEXT searches past this object; a default lookup could find the wrapper itself and
  // recurse without end.
  void* entry = ::dlsym(RTLD_NEXT, name);
  // Without the runtime's entry no region can run: the program cannot test.
  if (entry == nullptr) std::abort();
  return reinterpret_cast<Entry>(entry);
}

}  // namespace

extern "C" void GOMP_parallel(Body body, void* data, unsigned threads, unsigned flags) {
  static const Parallel real = Runtime<Parallel>("GOMP_parallel");
  // Counted before the call, which returns only once the region has ended.
  if (threads != 1) teams.fetch_add(1);
  real(body, data, threads, flags);
}

extern "C" void GOMP_parallel_sections(Body body, void* data, unsigned threads, unsigned count, unsigned flags) {
  static const ParallelSections real = Runtime<ParallelSections>("GOMP_parallel_sections");
  if (threads != 1) teams.fetch_add(1);
  real(body, data, threads, count, flags);
}

namespace Vorpex::testing {

// The total is never reset, so a caller measuring one stage compares readings before and after it.
uint64_t TeamRegionsOpened() { return teams.load(); }

}  // namespace Vorpex::testing
