#pragma once

// Cheap checks of the borders that the kernel's steps hand to later stages,
// for VORPEX_INVARIANT (evaluated in the dev and sanitizer builds only).
// Orientation: attribute 1 marks a clockwise ring (x right, y up).

#include <cstdint>

#include "geometry/Border.h"

namespace Vorpex::detail {

inline bool AllContoursClosed(const Border& border) {
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    if (!c->Closed) return false;
  }
  return true;
}

// No two consecutive points of a contour are equal (for closed contours the
// closing side too), so no side has zero length.
inline bool NoZeroLengthSides(const Border& border) {
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    if (!p || c->PointCount < 2) continue;
    const uint32_t sides = c->Closed ? c->PointCount : c->PointCount - 1;
    for (uint32_t i = 0; i < sides; ++i, p = p->Next) {
      if (p->X == p->Next->X && p->Y == p->Next->Y) return false;
    }
  }
  return true;
}

// Every closed contour's attribute tells the turning sense of its exact area
// (a ring without area counts as counter-clockwise).
inline bool OrientationMatchesArea(const Border& border) {
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    if (!p || !c->Closed) continue;
    __int128 twice = 0;  // twice the signed area, positive counter-clockwise
    do {
      twice += __int128(int64_t(p->X) * p->Next->Y) - __int128(int64_t(p->Next->X) * p->Y);
      p = p->Next;
    } while (p != c->FirstPoint);
    if ((c->Orientation == 1) != (twice < 0)) return false;
  }
  return true;
}

}  // namespace Vorpex::detail
