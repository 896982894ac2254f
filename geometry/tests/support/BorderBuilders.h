#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "geometry/Border.h"

namespace Vorpex::testing {

using Ring = std::vector<std::pair<int32_t, int32_t>>;

// Appends a closed (or open) contour with the given points; every point's
// user value is its index within the ring plus `userBase` (0 = null). The
// orientation attribute tells whether the ring runs clockwise.
BorderContour* AddRing(Border& border, const Ring& ring, bool closed = true, uintptr_t userBase = 0);

// A border of closed contours.
void MakeBorder(Border& border, const std::vector<Ring>& rings);

// An axis-parallel rectangle, clockwise (x right, y up).
Ring Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Signed area of the border: clockwise contours positive (x right, y up).
double SignedArea(const Border& border);

// Points of a contour from its first point, ring order.
Ring PointsOf(const BorderContour& contour);

// Orientation sum of the ring (> 0: clockwise, x right, y up).
double OrientationSum(const BorderContour& contour);

// Even-odd membership of a point over the border's closed contours:
// 0 on a side, 1 inside, 2 outside.
int Classify(const Border& border, double x, double y);

// Short text of the border for failure messages.
std::string Describe(const Border& border);

}  // namespace Vorpex::testing
