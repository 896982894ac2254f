#pragma once

// Small geometric helpers of the bubble filler: lengths along contours,
// rounding, and linking contours in and out of borders.

#include <cmath>
#include <cstdint>

#include "geometry/Border.h"
#include "geometry/UnitScale.h"

namespace Vorpex::detail {

inline double Distance(double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  return std::sqrt(dx * dx + dy * dy);
}

inline double Distance(const BorderPoint* a, const BorderPoint* b) { return Distance(a->X, a->Y, b->X, b->Y); }

// Length of the side that starts at p (to its successor).
inline double EdgeLength(const BorderPoint* p) { return Distance(p, p->Next); }

// Half up: floor(v + 0.5); outside the int32 range (or NaN) INT32_MIN, as
// every other out-of-range position.
inline int32_t RoundHalfUp(double v) {
  int32_t out = INT32_MIN;
  const double r = std::floor(v + 0.5);
  if (r >= -2147483648.0 && r <= 2147483647.0) out = static_cast<int32_t>(r);
  return out;
}

// True when a side starts at p: every point of a closed contour, every point
// but the last of an open one.
inline bool HasSide(const BorderContour& c, const BorderPoint* p) { return c.Closed || p != c.FirstPoint->Prev; }

// Length of a contour: every side of a closed one, the open one without its
// closing side.
inline double ContourLength(const BorderContour& c) {
  double length = 0;
  if (const BorderPoint* p = c.FirstPoint) {
    do {
      if (HasSide(c, p)) length += EdgeLength(p);
      p = p->Next;
    } while (p != c.FirstPoint);
  }
  return length;
}

// Takes a contour out of its border without deleting it.
inline void UnlinkContour(Border& b, BorderContour* c) {
  if (c->Prev) c->Prev->Next = c->Next; else b.FirstContour = c->Next;
  if (c->Next) c->Next->Prev = c->Prev; else b.LastContour = c->Prev;
  c->Next = c->Prev = nullptr;
  --b.ContourCount;
}

inline void LinkContourAtEnd(Border& b, BorderContour* c) {
  c->Prev = b.LastContour;
  c->Next = nullptr;
  if (b.LastContour) b.LastContour->Next = c; else b.FirstContour = c;
  b.LastContour = c;
  ++b.ContourCount;
}

inline void DeleteContour(Border& b, BorderContour* c) {
  UnlinkContour(b, c);
  delete c;
}

// Moves every contour of from to the end of to.
inline void MoveContours(Border& from, Border& to) {
  while (BorderContour* c = from.FirstContour) {
    UnlinkContour(from, c);
    LinkContourAtEnd(to, c);
  }
}

inline void SetAllUserValues(Border& b, void* value) {
  for (BorderContour* c = b.FirstContour; c; c = c->Next) {
    if (BorderPoint* p = c->FirstPoint) {
      do {
        p->User = value;
        p = p->Next;
      } while (p != c->FirstPoint);
    }
  }
}

}  // namespace Vorpex::detail
