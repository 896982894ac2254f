#pragma once

// VORPEX_INVARIANT(cond): the kernel's one invariant check (contour orientation,
// closed contours, pool balance). Builds with VORPEX_CHECKS defined (the dev and
// sanitizer presets) evaluate cond and stop the process with a message naming the
// condition, file and line when it is false; other builds neither evaluate cond
// nor pay for it. Conditions must have no side effects.

#ifdef VORPEX_CHECKS

#include <cstdio>
#include <cstdlib>

namespace Vorpex::detail {

[[noreturn]] inline void InvariantFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "Vorpex invariant failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

}  // namespace Vorpex::detail

#define VORPEX_INVARIANT(cond) \
  ((cond) ? static_cast<void>(0) : ::Vorpex::detail::InvariantFailed(#cond, __FILE__, __LINE__))

#else

#define VORPEX_INVARIANT(cond) static_cast<void>(sizeof(!(cond)))

#endif
