#pragma once

// Fixtures of the point stage's tests: layer records, tagged borders and
// measurements of placed points, built in code.

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Border.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "mesh/SharedData.h"

namespace Vorpex::testing {

// A layer record with `islands` empty island records, the given contour map,
// z and its islands-ready mark set.
void MakeLayerRecord(MSharedDataLayer& layer, std::size_t islands, std::vector<int32_t> contourMap, int32_t z = 0);

// A regular polygon around (cx, cy), clockwise when clockwise is set.
Ring Circle(int32_t cx, int32_t cy, int32_t radius, int n, bool clockwise);

// Reverses a ring (turns an outer contour into a hole).
Ring Reversed(Ring ring);

// Sets every point's user value to the tag (island index + 1, negated for a
// hole; 0 for none).
void SetTags(BorderContour& contour, intptr_t tag);

struct PlacedPoint {
  int32_t X, Y;
  std::size_t Island;
  bool Border;
};

// Every point of every island of the layer, island by island.
std::vector<PlacedPoint> PointsOf(const MSharedDataLayer& layer);

// Distance from (x, y) to the nearest side of the border (0 on a side).
double DistanceToBoundary(const Border& border, double x, double y);

// Smallest and largest x and y over the border's points.
void Extent(const Border& border, int32_t& minX, int32_t& maxX, int32_t& minY, int32_t& maxY);

// Area of the border (clockwise contours positive).
double Area(const Border& border);

}  // namespace Vorpex::testing
