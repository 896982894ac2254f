#pragma once

// Geometry of the border segments the layer sweeps test against
// (MLineSweepLine, lattice frame, internal units), and the loading of a
// layer's border into a segment set.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "geometry/Border.h"
#include "lattice/GridRotation.h"
#include "lattice/SweepSets.h"

namespace Vorpex::detail {

// The x of a segment at height y, truncated toward zero.
inline int64_t XAt(const MLineSweepLine& s, int64_t y) {
  return static_cast<int64_t>(std::trunc(s.X0 + static_cast<double>(y - s.Y0) * s.Slope));
}

// Whether the segment's y range meets the closed rows [lo, hi].
inline bool MeetsRows(const MLineSweepLine& s, int64_t lo, int64_t hi) { return s.Y1 >= lo && s.Y0 <= hi; }

// The segment's x extent over the rows [lo, hi] (which it meets), as
// [left, right]: its x at max(lo, Y0) and at min(hi, Y1); a horizontal
// segment's whole x range.
inline std::pair<int64_t, int64_t> ExtentOver(const MLineSweepLine& s, int64_t lo, int64_t hi) {
  int64_t a = s.X0;
  int64_t b = s.X1;
  if (s.Y0 != s.Y1) {
    const int64_t ya = std::max<int64_t>(lo, s.Y0);
    const int64_t yb = std::min<int64_t>(hi, s.Y1);
    a = ya == s.Y0 ? s.X0 : XAt(s, ya);
    b = yb == s.Y1 ? s.X1 : XAt(s, yb);
  }
  if (a > b) std::swap(a, b);
  return {a, b};
}

// Whether the segment's x extent over the rows [lo, hi] (which it meets)
// overlaps the columns [left, right] (closed ranges).
inline bool ExtentOverlaps(const MLineSweepLine& s, int64_t lo, int64_t hi, int64_t left, int64_t right) {
  const auto [a, b] = ExtentOver(s, lo, hi);
  return !(b < left || right < a);
}

// A crossing set read in pairs (first with second, third with fourth, ...)
// as inside ranges: whether one of them overlaps [left, right], the ends
// truncated to integers. An odd last crossing is no range.
inline bool PairsOverlap(const PooledDoubleSet& crossings, int64_t left, int64_t right) {
  for (auto it = crossings.begin(); it != crossings.end();) {
    const double a = *it++;
    if (it == crossings.end()) break;
    const double b = *it++;
    if (!(std::trunc(b) < left || right < std::trunc(a))) return true;
  }
  return false;
}

// The point of the segment nearest to (x, y): the projection clamped to the
// segment, in double.
inline std::pair<double, double> NearestPoint(const MLineSweepLine& s, double x, double y) {
  const double dx = static_cast<double>(s.X1) - s.X0;
  const double dy = static_cast<double>(s.Y1) - s.Y0;
  const double length = dx * dx + dy * dy;
  double t = length > 0 ? ((x - s.X0) * dx + (y - s.Y0) * dy) / length : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return {s.X0 + t * dx, s.Y0 + t * dy};
}

// Squared distance from (x, y) to the segment's nearest point, in double.
inline double SquaredDistance(const MLineSweepLine& s, double x, double y) {
  const auto [px, py] = NearestPoint(s, x, y);
  return (px - x) * (px - x) + (py - y) * (py - y);
}

// Puts the sides of every contour of border (machine frame) into out
// (emptied first), in the lattice frame (mapped by rotation when rotated),
// rows along x: Y0 <= Y1 and Slope = (X1 - X0) / (Y1 - Y0). Sides along
// the rows (Y0 = Y1) are kept with Slope 0 when keepHorizontal, else left
// out. An open contour gives its sides without the closing one.
void LoadLayerSegments(const Border& border, const MGridRotation* rotation, bool keepHorizontal,
                       PooledSweepLineSet& out);

// Whether a contour of border is open.
bool HasOpenContour(const Border& border);

}  // namespace Vorpex::detail
