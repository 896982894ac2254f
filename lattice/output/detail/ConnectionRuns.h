#pragma once

// Shared walk of the Faces and Beams generators over a connection's path.

#include <cstddef>
#include <cstdint>

namespace Vorpex::detail {

// The lower run of a connection path p (n points) below point g: the last
// segment (n-2, n-1) in the lower width at both ends, then the segments from
// (n-3, n-2) back up to (g, g+1) in the middle width, the first of them
// ending in the lower width. emit(from, to, widthAtFrom, widthAtTo) draws one
// segment; nothing is drawn unless n - 1 > g.
template <class Points, class Emit>
void EmitLowerRun(const Points& p, std::size_t g, int32_t middle, int32_t lower, Emit&& emit) {
  const std::size_t n = p.size();
  if (n - 1 <= g) return;
  emit(p[n - 2], p[n - 1], lower, lower);
  bool first = true;
  for (std::size_t k = n - 2; k-- > g;) {
    emit(p[k], p[k + 1], middle, first ? lower : middle);
    first = false;
  }
}

}  // namespace Vorpex::detail
