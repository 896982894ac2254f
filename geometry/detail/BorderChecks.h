#pragma once

// Cheap checks of the borders that the kernel's steps hand to later stages,
// for VORPEX_INVARIANT (evaluated in the dev and sanitizer builds only), and
// the coordinate limit check of the booleans and offsetters (every build).
// Orientation: attribute 1 marks a clockwise ring (x right, y up).

#include <cstdint>

#include "geometry/Border.h"
#include "geometry/CoordinateLimit.h"

namespace Vorpex::detail {

// Every point lies at least `margin` units inside the coordinate limit.
inline bool BorderWithinCoordinateLimit(const Border& border, int64_t margin = 0) {
  const int64_t limit = int64_t{kMaxCoordinate} - margin;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) {
      if (p->X < -limit || p->X > limit || p->Y < -limit || p->Y > limit) return false;
    }
  }
  return true;
}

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
