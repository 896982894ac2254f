// The offsetter against Clipper 6.4's ClipperOffset on seeded random regions.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "geometry/Offsetter.h"
#include "geometry/tests/support/ClipperReference.h"

namespace Vorpex {
namespace {

using namespace Vorpex::testing;

struct Corners {
  double Perimeter = 0;
  int Sharp = 0;       // corners opening below 60 degrees, convex or concave
};

Corners Measure(const Rings& rings) {
  Corners m;
  for (const Ring& r : rings) {
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i) {
      const auto& a = r[(i + n - 1) % n];
      const auto& p = r[i];
      const auto& b = r[(i + 1) % n];
      const double ux = p.first - a.first, uy = p.second - a.second, vx = b.first - p.first, vy = b.second - p.second;
      m.Perimeter += std::hypot(vx, vy);
      const double turn = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
      if (std::fabs(turn) > 2 * M_PI / 3) ++m.Sharp;
    }
  }
  return m;
}

double ClipperOffsetArea(const Rings& rings, int32_t d, bool round, int32_t tol) {
  ClipperLib::ClipperOffset co(2.0, tol);
  co.AddPaths(ToPaths(rings), round ? ClipperLib::jtRound : ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
  ClipperLib::Paths out;
  co.Execute(out, -double(d));  // Clipper grows by a positive delta
  return ClipperArea(out);
}

// Areas agree within about one unit per unit of perimeter (truncation here,
// rounding there; arcs of the same tolerance), plus, for miter joins at
// corners sharper than 60 degrees, the different cut: Clipper squares at |d|
// from the vertex, this offsetter at MiterLimit x |d|.
TEST(OffsetterDifferential, AreasAgreeWithClipperOffset) {
  constexpr int32_t kTolerance = 10;
  int compared = 0;
  for (uint8_t graph : {0, 1}) {
    ScopedGraphBooleanForOffsets engine(graph);
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      Rng rng(seed);
      // Drawn in a fixed order: the order of a call's arguments is the
      // compiler's to choose.
      const int32_t corners = rng.Int(8, 24);
      Ring first = Star(rng, 0, 0, 20000, corners);
      const int32_t secondCorners = rng.Int(8, 24);
      const int32_t y = rng.Int(-15000, 15000);
      const int32_t x = rng.Int(-15000, 15000);
      const Rings rings = Clean({std::move(first), Star(rng, x, y, 20000, secondCorners)});
      const Corners m = Measure(rings);
      Border in;
      MakeBorder(in, rings);
      for (int32_t d : {-2000, -700, 700, 2000}) {
        for (bool round : {false, true}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + " d " + std::to_string(d) + (round ? " round" : " miter") +
                       (graph ? " graph" : " Boolean2D"));
          OffsetOptions o;
          o.RoundJoins = round;
          o.ArcTolerance = kTolerance;
          o.MiterLimit = 2.0;
          Border out;
          OffsetBorder(in, out, d, &o);
          const double ours = SignedArea(out);
          const double theirs = ClipperOffsetArea(rings, d, round, kTolerance);
          const double slack = m.Perimeter * 1.5 + (round ? 0 : m.Sharp * 2.0 * double(d) * d) + 1000;
          EXPECT_NEAR(ours, theirs, slack) << Describe(out);
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 320);
}

}  // namespace
}  // namespace Vorpex
