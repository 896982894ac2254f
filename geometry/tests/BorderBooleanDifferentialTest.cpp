// Border booleans checked against Clipper 6.4 on seeded random and degenerate
// integer polygons: the net areas agree within the rounding of crossing points
// and sample points away from all edges classify the same. Every operation
// runs twice: unsimplified (the engine itself) and with the options the
// engine's callers pass (none: simplified), whose contours must each enclose
// an area and carry the orientation mark of its sign.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "geometry/Border.h"
#include "geometry/ContourNormalizer.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "geometry/tests/support/ClipperReference.h"

namespace Vorpex {
namespace {

using testing::ClipperRun;
using testing::Clean;
using testing::Reversed;
using testing::Ring;
using testing::Rings;
using testing::Rng;
using testing::Star;
using testing::ToPaths;

struct Operands {
  Rings A, B;
};

// --- Generators ------------------------------------------------------------

Operands RandomStars(Rng& rng) {
  Operands o;
  for (Rings* side : {&o.A, &o.B}) {
    const int count = rng.Int(1, 3);
    for (int k = 0; k < count; ++k) {
      side->push_back(Star(rng, rng.Int(-60000, 60000), rng.Int(-60000, 60000), rng.Int(20000, 80000), rng.Int(3, 30)));
    }
  }
  return o;
}

// One random polygon per operand: n vertices in [minN, maxN], coordinates
// step * [0, cells] + origin.
Operands RandomPolygons(Rng& rng, int minN, int maxN, int32_t origin, int32_t cells, int32_t step) {
  Operands o;
  for (Rings* side : {&o.A, &o.B}) {
    Ring r;
    const int n = rng.Int(minN, maxN);
    for (int i = 0; i < n; ++i) r.push_back({origin + rng.Int(0, cells) * step, origin + rng.Int(0, cells) * step});
    side->push_back(r);
  }
  return o;
}

Operands SelfCrossing(Rng& rng) { return RandomPolygons(rng, 4, 14, -100000, 200000, 1); }

// Coordinates up to 2^29 in size: crossing parameters need all of their 64
// bits and the rounding 128.
Operands Large(Rng& rng) { return RandomPolygons(rng, 3, 10, -(1 << 29), 1 << 29, 2); }

// Boxes on a coarse grid: shared sides, collinear overlaps, corners on sides.
Operands GridBoxes(Rng& rng) {
  Operands o;
  for (Rings* side : {&o.A, &o.B}) {
    const int count = rng.Int(1, 4);
    for (int k = 0; k < count; ++k) {
      const int32_t x0 = rng.Int(0, 8), y0 = rng.Int(0, 8);
      side->push_back(testing::Box(x0 * 1000, y0 * 1000, (x0 + rng.Int(1, 4)) * 1000, (y0 + rng.Int(1, 4)) * 1000));
    }
  }
  return o;
}

// Polygons with vertices on a 5 x 5 grid: many collinear overlaps, vertices on
// edges and several edges through one point.
Operands GridPolygons(Rng& rng) { return RandomPolygons(rng, 3, 9, 0, 4, 2500); }

// Triangles around one apex, dealt alternately to the two operands.
Operands Fans(Rng& rng) {
  Operands o;
  const int32_t cx = rng.Int(-1000, 1000), cy = rng.Int(-1000, 1000);
  const int n = rng.Int(3, 12);
  std::vector<double> angles;
  for (int i = 0; i < n; ++i) angles.push_back(2 * M_PI * rng.Unit());
  std::sort(angles.begin(), angles.end());
  for (int i = 0; i < n; ++i) {
    const double a0 = angles[i], a1 = angles[(i + 1) % n] + (i + 1 == n ? 2 * M_PI : 0);
    if (a1 - a0 >= M_PI || a1 - a0 < 1e-3) continue;
    const int32_t r = rng.Int(20000, 60000);
    Ring t = {{cx, cy},
              {cx + int32_t(r * std::cos(a1)), cy + int32_t(r * std::sin(a1))},
              {cx + int32_t(r * std::cos(a0)), cy + int32_t(r * std::sin(a0))}};
    (i % 2 ? o.B : o.A).push_back(t);
  }
  if (o.A.empty()) o.A.push_back(testing::Box(cx, cy, cx + 20000, cy + 20000));
  if (o.B.empty()) o.B.push_back(testing::Box(cx - 20000, cy - 20000, cx, cy));
  return o;
}

// An outer box with holes (counter-clockwise) holding islands.
Operands Holes(Rng& rng) {
  Operands o;
  for (Rings* side : {&o.A, &o.B}) {
    const int32_t x = rng.Int(-20000, 20000), y = rng.Int(-20000, 20000);
    side->push_back(testing::Box(x, y, x + 100000, y + 100000));
    const int holes = rng.Int(1, 3);
    for (int k = 0; k < holes; ++k) {
      const int32_t hx = x + rng.Int(5000, 50000), hy = y + rng.Int(5000, 50000);
      const int32_t w = rng.Int(20000, 40000);
      side->push_back(Reversed(testing::Box(hx, hy, hx + w, hy + w)));
      if (rng.Int(0, 1)) side->push_back(testing::Box(hx + 5000, hy + 5000, hx + w - 5000, hy + w - 5000));
    }
  }
  return o;
}

// Boxes and their copies moved by a few units: slivers narrower than the
// simplification's tolerance (5 units).
Operands Slivers(Rng& rng) {
  Operands o;
  const int count = rng.Int(1, 4);
  for (int k = 0; k < count; ++k) {
    const int32_t x0 = rng.Int(0, 8) * 1000, y0 = rng.Int(0, 8) * 1000;
    const int32_t x1 = x0 + rng.Int(1, 4) * 1000, y1 = y0 + rng.Int(1, 4) * 1000;
    o.A.push_back(testing::Box(x0, y0, x1, y1));
    o.B.push_back(testing::Box(x0 + rng.Int(-6, 6), y0 + rng.Int(-6, 6), x1 + rng.Int(-6, 6), y1 + rng.Int(-6, 6)));
  }
  return o;
}

// Long self-crossing polygons: hundreds of crossings each.
Operands LongSelfCrossing(Rng& rng) { return RandomPolygons(rng, 100, 200, -100000, 200000, 1); }

// Tiny coordinates: crossings fall between integers and round.
Operands Tiny(Rng& rng) { return RandomPolygons(rng, 3, 7, 0, 12, 1); }

// --- Clipper side ----------------------------------------------------------

void FromPaths(const ClipperLib::Paths& paths, Border& border) {
  border.Clear();
  for (const ClipperLib::Path& p : paths) {
    Ring r;
    for (auto it = p.rbegin(); it != p.rend(); ++it) r.push_back({int32_t(it->X), int32_t(it->Y)});
    testing::AddRing(border, r);
  }
}

// --- Comparison ------------------------------------------------------------

struct Segment {
  double x0, y0, x1, y1;
};

void CollectSegments(const Border& b, std::vector<Segment>& out, double& perimeter) {
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    if (!p) continue;
    do {
      const Segment s{double(p->X), double(p->Y), double(p->Next->X), double(p->Next->Y)};
      perimeter += std::hypot(s.x1 - s.x0, s.y1 - s.y0);
      out.push_back(s);
      p = p->Next;
    } while (p != c->FirstPoint);
  }
}

double DistanceToSegment(const Segment& s, double x, double y) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((x - s.x0) * dx + (y - s.y0) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(s.x0 + t * dx - x, s.y0 + t * dy - y);
}

struct Totals {
  int results = 0;
  int nonEmpty = 0;
  int samples = 0;
};

// What the engine's callers receive (options as they pass them): closed
// contours that each enclose an area, marked with the orientation of its sign.
void ExpectCleanContours(const Border& border, bool orientation) {
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const double sum = testing::OrientationSum(*c);
    EXPECT_NE(sum, 0.0) << "a contour without area\n" << testing::Describe(border);
    if (orientation) {
      EXPECT_EQ(c->Orientation, sum > 0 ? 1 : 0) << testing::Describe(border);
    }
  }
}

// How far our boundary may lie from Clipper's: each engine rounds every
// crossing point by at most half a unit per axis; simplification moreover
// drops points within 5 units of the chord that replaces them.
constexpr double kRounding = 0.75;
constexpr double kSimplified = 5.0;

void ExpectSameRegion(const std::string& what, const Border& ours, const Border& reference, Rng& rng, int32_t lo,
                      int32_t hi, Totals& totals, double moved = kRounding) {
  SCOPED_TRACE(what);
  for (const BorderContour* c = ours.FirstContour; c; c = c->Next) {
    ASSERT_TRUE(c->Closed) << testing::Describe(ours);
    EXPECT_EQ(c->Orientation, testing::OrientationSum(*c) > 0 ? 1 : 0) << testing::Describe(ours);
  }
  std::vector<Segment> segments;
  double perimeter = 0;
  CollectSegments(ours, segments, perimeter);
  CollectSegments(reference, segments, perimeter);
  const double a = testing::SignedArea(ours), b = testing::SignedArea(reference);
  // A vertex moved by d changes the area by at most d times its two sides; a
  // dropped point leaves a triangle of at most half its distance times its chord.
  const double areaMoved = moved == kRounding ? kRounding : kRounding + kSimplified / 2;
  EXPECT_NEAR(a, b, areaMoved * perimeter + 1) << "ours:\n" << testing::Describe(ours) << "clipper:\n"
                                               << testing::Describe(reference);
  ++totals.results;
  if (b > 0) ++totals.nonEmpty;
  const double margin = moved + 0.25 + (hi - lo) * 1e-5;
  for (int k = 0; k < 40; ++k) {
    const double x = lo + (hi - lo) * rng.Unit(), y = lo + (hi - lo) * rng.Unit();
    bool nearEdge = false;
    for (const Segment& s : segments) {
      if (DistanceToSegment(s, x, y) < margin) {
        nearEdge = true;
        break;
      }
    }
    if (nearEdge) continue;
    ++totals.samples;
    EXPECT_EQ(testing::Classify(ours, x, y), testing::Classify(reference, x, y))
        << "at (" << x << ", " << y << ")\nours:\n" << testing::Describe(ours) << "clipper:\n"
        << testing::Describe(reference);
  }
}

// The options every caller of the engine passes so far: none, which
// simplifies the result without chord limit.
const BorderBooleanOptions* const kAsCallersPass = nullptr;

struct DifferentialRow {
  const char* name;
  std::function<Operands(Rng&)> generate;
  int32_t lo, hi;  // bounding box of the sample points
  int seeds;
  // Clear when whole polygons fit within the simplification's tolerance:
  // simplified, they may fold over and turn round, so only the absence of
  // contours without area is checked on what callers receive.
  bool AboveTolerance = true;
};

class BorderBooleanDifferential : public ::testing::TestWithParam<DifferentialRow> {};

TEST_P(BorderBooleanDifferential, AgreesWithClipper) {
  const DifferentialRow& row = GetParam();
  Totals totals;
  for (int seed = 1; seed <= row.seeds; ++seed) {
    SCOPED_TRACE(std::string(row.name) + " seed " + std::to_string(seed));
    Rng rng(uint64_t(seed) * 7919 + 13);
    const Operands raw = row.generate(rng);
    Border a, b, ours, second, reference;

    // Unify of every raw contour of both operands: self-crossings, overlaps
    // and touching contours inside one border.
    Rings all = raw.A;
    all.insert(all.end(), raw.B.begin(), raw.B.end());
    const BorderBooleanOptions keepAll;  // no simplification: the engine itself
    for (const BorderBooleanOptions* options : {&keepAll, kAsCallersPass}) {
      const std::string how = options == kAsCallersPass ? " as received" : "";
      const double moved = options == kAsCallersPass ? kSimplified : kRounding;
      const bool compared = options != kAsCallersPass || row.AboveTolerance;
      testing::MakeBorder(ours, all);
      ours.Unify(options);
      if (options == kAsCallersPass) ExpectCleanContours(ours, row.AboveTolerance);
      if (!compared) continue;
      FromPaths(ClipperRun(ClipperLib::ctUnion, ToPaths(all), nullptr), reference);
      ExpectSameRegion("unify" + how, ours, reference, rng, row.lo, row.hi, totals, moved);
    }

    // The binary operations on clean operands.
    const Rings ca = Clean(raw.A), cb = Clean(raw.B);
    testing::MakeBorder(a, ca);
    testing::MakeBorder(b, cb);
    const ClipperLib::Paths pa = ToPaths(ca), pb = ToPaths(cb);
    const struct {
      const char* name;
      ClipperLib::ClipType type;
      bool (Border::*op)(const Border&, Border&, const BorderBooleanOptions*) const;
    } binary[] = {{"union", ClipperLib::ctUnion, &Border::Union},
                  {"intersection", ClipperLib::ctIntersection, &Border::Intersection},
                  {"difference", ClipperLib::ctDifference, &Border::Difference}};
    for (const BorderBooleanOptions* options : {&keepAll, kAsCallersPass}) {
      const std::string how = options == kAsCallersPass ? " as received" : "";
      const double moved = options == kAsCallersPass ? kSimplified : kRounding;
      const bool compared = options != kAsCallersPass || row.AboveTolerance;
      for (const auto& op : binary) {
        EXPECT_TRUE((a.*op.op)(b, ours, options));
        if (options == kAsCallersPass) ExpectCleanContours(ours, row.AboveTolerance);
        if (!compared) continue;
        FromPaths(ClipperRun(op.type, pa, &pb), reference);
        ExpectSameRegion(op.name + how, ours, reference, rng, row.lo, row.hi, totals, moved);
      }
      EXPECT_TRUE(a.MutualDifference(b, ours, second, options));
      if (options == kAsCallersPass) {
        ExpectCleanContours(ours, row.AboveTolerance);
        ExpectCleanContours(second, row.AboveTolerance);
      }
      if (!compared) continue;
      FromPaths(ClipperRun(ClipperLib::ctDifference, pa, &pb), reference);
      ExpectSameRegion("mutual first" + how, ours, reference, rng, row.lo, row.hi, totals, moved);
      // From the engine the second result runs the other way round: turn it
      // to compare. With an empty operand it is a plain copy of b.
      Border turned;
      const bool fromEngine = a.ContourCount > 0 && b.ContourCount > 0;
      for (const BorderContour* c = second.FirstContour; c; c = c->Next) {
        EXPECT_EQ(c->Orientation, testing::OrientationSum(*c) > 0 ? 1 : 0);
        const Ring r = testing::PointsOf(*c);
        BorderContour* t = testing::AddRing(turned, fromEngine ? Reversed(r) : r);
        t->Orientation = testing::OrientationSum(*t) > 0 ? 1 : 0;
      }
      FromPaths(ClipperRun(ClipperLib::ctDifference, pb, &pa), reference);
      ExpectSameRegion("mutual second" + how, turned, reference, rng, row.lo, row.hi, totals, moved);
    }
  }
  EXPECT_GT(totals.nonEmpty, totals.results / 4) << "too few non-empty results to mean anything";
  EXPECT_GT(totals.samples, totals.results * 5);
}

const DifferentialRow kRows[] = {
    {"RandomStars", RandomStars, -140000, 140000, 100},
    {"SelfCrossing", SelfCrossing, -100000, 100000, 120},
    {"GridBoxes", GridBoxes, 0, 12000, 150},
    {"GridPolygons", GridPolygons, 0, 10000, 200},
    {"Fans", Fans, -61000, 61000, 100},
    {"Holes", Holes, -20000, 120000, 80},
    {"Tiny", Tiny, 0, 12, 200, false},
    {"Slivers", Slivers, 0, 12000, 150},
    {"LongSelfCrossing", LongSelfCrossing, -100000, 100000, 4},
    {"Large", Large, -(1 << 29), 1 << 29, 60},
};

INSTANTIATE_TEST_SUITE_P(Cases, BorderBooleanDifferential, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<DifferentialRow>& info) { return info.param.name; });

// Slice layers: disjoint nested contours of either orientation. The
// normaliser's rule (even-odd per contour) then matches Clipper's even-odd fill.
TEST(ContourNormalizerDifferential, AgreesWithEvenOddOnNestedContours) {
  Totals totals;
  for (int seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(uint64_t(seed) * 104729 + 7);
    Rings rings;
    for (int part = 0; part < 2; ++part) {
      const int32_t x = part * 120000 + rng.Int(0, 10000), y = rng.Int(-10000, 10000);
      rings.push_back(testing::Box(x, y, x + 100000, y + 100000));
      for (int hx = 0; hx < 2; ++hx) {
        for (int hy = 0; hy < 2; ++hy) {
          if (rng.Int(0, 3) == 0) continue;
          const int32_t x0 = x + 5000 + hx * 47000, y0 = y + 5000 + hy * 47000;
          rings.push_back(testing::Box(x0, y0, x0 + rng.Int(20000, 42000), y0 + rng.Int(20000, 42000)));
          if (rng.Int(0, 1)) rings.push_back(Star(rng, x0 + 10000, y0 + 10000, 8000, rng.Int(3, 12)));
        }
      }
    }
    for (Ring& r : rings) {
      if (rng.Int(0, 1)) r = Reversed(r);
    }
    Border ours, reference;
    testing::MakeBorder(ours, rings);
    Boolean2D::MContourNormalizer normalizer;
    normalizer.Normalize(ours);
    ClipperLib::Paths out;
    ClipperLib::SimplifyPolygons(ToPaths(rings), out, ClipperLib::pftEvenOdd);
    FromPaths(out, reference);
    ExpectSameRegion("normalise", ours, reference, rng, -10000, 250000, totals);
  }
  EXPECT_EQ(totals.nonEmpty, totals.results);
}

}  // namespace
}  // namespace Vorpex
