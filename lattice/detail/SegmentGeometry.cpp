/*
 * Flattens a layer's linked contours into a set of segments that run upward in y, ready for the
 * sweeps, and tells whether a contour is open.
 */
#include "lattice/detail/SegmentGeometry.h"

namespace Vorpex::detail {

void LoadLayerSegments(const Border& border, const MGridRotation* rotation, bool keepHorizontal,
                       PooledSweepLineSet& out) {
  out.clear();
  for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    const BorderPoint* a = c->FirstPoint;
    // An open contour of n points has n - 1 sides; zero points are handled apart, as 0 - 1 would
    // become a huge unsigned count.
    const uint32_t sides = c->Closed ? c->PointCount : (c->PointCount > 0 ? c->PointCount - 1 : 0);
    for (uint32_t i = 0; i < sides; ++i, a = a->Next) {
      const BorderPoint* b = a->Next;
      MLineSweepLine e{a->X, a->Y, b->X, b->Y, 0.0};
      if (rotation != nullptr) {
        rotation->ToLattice(a->X, a->Y, e.X0, e.Y0);
        rotation->ToLattice(b->X, b->Y, e.X1, e.Y1);
      }
      // Tested after the mapping, since a rotation can make a side horizontal or tilt a horizontal
      // one.
      if (e.Y0 == e.Y1 && !keepHorizontal) continue;
      if (e.Y0 > e.Y1) {
        std::swap(e.X0, e.X1);
        std::swap(e.Y0, e.Y1);
      }
      if (e.Y0 != e.Y1) {
        e.Slope = static_cast<double>(int64_t{e.X1} - e.X0) / static_cast<double>(int64_t{e.Y1} - e.Y0);
      }
      out.insert(e);
    }
  }
}

bool HasOpenContour(const Border& border) {
  for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    if (!c->Closed) return true;
  }
  return false;
}

}  // namespace Vorpex::detail
