/*
 * Builds layers, rings and tags for the point filler tests and measures the results. The makers
 * give plain rings and layer records that need no slice file, while the readers walk the linked
 * lists of points and contours and return copied values or plain numbers. Contours are circular
 * lists, so each walk ends on coming back to the first point.
 */
#include "points/tests/support/FillerFixtures.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Vorpex::testing {

void MakeLayerRecord(MSharedDataLayer& layer, std::size_t islands, std::vector<int32_t> contourMap, int32_t z) {
  // Clearing first makes resize build new islands; resize alone would keep the old ones with their
  // points.
  layer.Islands.clear();
  layer.Islands.resize(islands);
  layer.ContourMap = std::move(contourMap);
  layer.Z = z;
  // The mark is set last, so whoever waits for it finds the record complete.
  layer.MarkReady(ReadyIslands);
}

Ring Circle(int32_t cx, int32_t cy, int32_t radius, int n, bool clockwise) {
  Ring ring;
  for (int i = 0; i < n; ++i) {
    // The sign of the angle sets the direction: with n = 4 and radius 10 about the origin, the
    // second point is (0, 10), or (0, -10) when clockwise.
    const double a = (clockwise ? -2.0 : 2.0) * M_PI * i / n;
    ring.push_back({cx + int32_t(std::lround(radius * std::cos(a))), cy + int32_t(std::lround(radius * std::sin(a)))});
  }
  return ring;
}

Ring Reversed(Ring ring) {
  std::reverse(ring.begin(), ring.end());
  return ring;
}

void SetTags(BorderContour& contour, intptr_t tag) {
  if (BorderPoint* p = contour.FirstPoint) {
    do {
      p->User = reinterpret_cast<void*>(tag);
      p = p->Next;
    } while (p != contour.FirstPoint);
  }
}

std::vector<PlacedPoint> PointsOf(const MSharedDataLayer& layer) {
  std::vector<PlacedPoint> out;
  for (std::size_t i = 0; i < layer.Islands.size(); ++i) {
    for (const auto* e = layer.Islands[i].Points.First; e; e = e->Next) {
      out.push_back({e->Data.X, e->Data.Y, i, (e->Data.Flags & MSupportPoint::BorderPoint) != 0});
    }
  }
  return out;
}

double DistanceToBoundary(const Border& border, double x, double y) {
  double best = 1e300;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    if (!p) continue;
    do {
      const double x0 = p->X, y0 = p->Y, dx = p->Next->X - x0, dy = p->Next->Y - y0;
      const double len2 = dx * dx + dy * dy;
      // Clamping keeps the nearest point on the side: for (0, 0) to (10, 0) and the point (13, 4),
      // t is 1.3, becomes 1, and the distance is 5. A side of no length counts as its start point.
      const double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
      best = std::min(best, std::hypot(x0 + t * dx - x, y0 + t * dy - y));
      p = p->Next;
    } while (p != c->FirstPoint);
  }
  return best;
}

void Extent(const Border& border, int32_t& minX, int32_t& maxX, int32_t& minY, int32_t& maxY) {
  // A border without points keeps these values, so its minimum exceeds its maximum.
  minX = minY = INT32_MAX;
  maxX = maxY = INT32_MIN;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    for (const auto& [x, y] : testing::PointsOf(*c)) {
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
}

double Area(const Border& border) { return SignedArea(border); }

}  // namespace Vorpex::testing
