#pragma once

// Lattice steps whose bodies are still to come. Reaching one is a fault of
// the caller's build, not of the input: builds with invariant checks stop
// with a message naming the step; other builds let the step fail.

#include <cstdio>
#include <cstdlib>

namespace Vorpex::detail {

inline void StepNotBuiltYet(const char* step) {
#ifdef VORPEX_CHECKS
  std::fprintf(stderr, "Vorpex lattice: the step %s is not built yet\n", step);
  std::abort();
#else
  static_cast<void>(step);
#endif
}

}  // namespace Vorpex::detail
