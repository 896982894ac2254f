// Border booleans checked against Clipper 6.4 on seeded random and degenerate
// integer polygons: the net areas agree within the rounding of crossing points
// and sample points away from all edges classify the same.

#include <gtest/gtest.h>
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "geometry/ContourNormalizer.h"
#include "geometry/Border.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex {
namespace {

using testing::Ring;
using Rings = std::vector<Ring>;

// Small deterministic generator: the same inputs on every standard library.
struct Rng {
  std::mt19937_64 engine;
  explicit Rng(uint64_t seed) : engine(seed) {}
  int32_t Int(int32_t lo, int32_t hi) { return lo + int32_t(engine() % uint64_t(int64_t(hi) - lo + 1)); }
  double Unit() { return double(engine() >> 11) / double(uint64_t(1) << 53); }
};

struct Operands {
  Rings A, B;
};

// --- Generators ------------------------------------------------------------

Ring Star(Rng& rng, int32_t cx, int32_t cy, int32_t radius, int n) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double angle = -2 * M_PI * (i + 0.8 * rng.Unit()) / n;  // clockwise
    const double rad = radius * (0.3 + 0.7 * rng.Unit());
    r.push_back({cx + int32_t(std::lround(rad * std::cos(angle))), cy + int32_t(std::lround(rad * std::sin(angle)))});
  }
  return r;
}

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

Ring Reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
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

// Tiny coordinates: crossings fall between integers and round.
Operands Tiny(Rng& rng) { return RandomPolygons(rng, 3, 7, 0, 12, 1); }

// --- Clipper side ----------------------------------------------------------

ClipperLib::Paths ToPaths(const Rings& rings) {
  ClipperLib::Paths paths;
  for (const Ring& r : rings) {
    ClipperLib::Path p;
    for (const auto& [x, y] : r) p.push_back(ClipperLib::IntPoint(x, y));
    paths.push_back(p);
  }
  return paths;
}

// Clipper counts counter-clockwise rings +1; ours count clockwise rings +1.
// Negative fill in Clipper is therefore W >= 1 here.
ClipperLib::Paths ClipperRun(ClipperLib::ClipType type, const ClipperLib::Paths& subject,
                             const ClipperLib::Paths* clip) {
  ClipperLib::Clipper c;
  c.AddPaths(subject, ClipperLib::ptSubject, true);
  if (clip) c.AddPaths(*clip, ClipperLib::ptClip, true);
  ClipperLib::Paths out;
  c.Execute(type, out, ClipperLib::pftNegative, ClipperLib::pftNegative);
  return out;
}

// A clean region (W in {0, 1}) in our orientation from raw rings.
Rings Clean(const Rings& rings) {
  Rings out;
  for (ClipperLib::Path& p : ClipperRun(ClipperLib::ctUnion, ToPaths(rings), nullptr)) {
    Ring r;
    for (auto it = p.rbegin(); it != p.rend(); ++it) r.push_back({int32_t(it->X), int32_t(it->Y)});
    out.push_back(r);
  }
  return out;
}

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

void ExpectSameRegion(const char* what, const Border& ours, const Border& reference, Rng& rng, int32_t lo,
                      int32_t hi, Totals& totals) {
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
  // Each engine rounds every crossing point by at most half a unit per axis;
  // a vertex moved by d changes the area by at most d times its two sides.
  EXPECT_NEAR(a, b, 0.75 * perimeter + 1) << "ours:\n" << testing::Describe(ours) << "clipper:\n"
                                          << testing::Describe(reference);
  ++totals.results;
  if (b > 0) ++totals.nonEmpty;
  const double margin = 1.0 + (hi - lo) * 1e-5;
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

struct DifferentialRow {
  const char* name;
  std::function<Operands(Rng&)> generate;
  int32_t lo, hi;  // bounding box of the sample points
  int seeds;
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
    testing::MakeBorder(ours, all);
    BorderBooleanOptions keepAll;  // no simplification: compare the engine itself
    ours.Unify(&keepAll);
    FromPaths(ClipperRun(ClipperLib::ctUnion, ToPaths(all), nullptr), reference);
    ExpectSameRegion("unify", ours, reference, rng, row.lo, row.hi, totals);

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
    for (const auto& op : binary) {
      EXPECT_TRUE((a.*op.op)(b, ours, &keepAll));
      FromPaths(ClipperRun(op.type, pa, &pb), reference);
      ExpectSameRegion(op.name, ours, reference, rng, row.lo, row.hi, totals);
    }
    EXPECT_TRUE(a.MutualDifference(b, ours, second, &keepAll));
    FromPaths(ClipperRun(ClipperLib::ctDifference, pa, &pb), reference);
    ExpectSameRegion("mutual first", ours, reference, rng, row.lo, row.hi, totals);
    // From the engine the second result runs the other way round: turn it to
    // compare. With an empty operand it is a plain copy of b.
    Border turned;
    const bool fromEngine = a.ContourCount > 0 && b.ContourCount > 0;
    for (const BorderContour* c = second.FirstContour; c; c = c->Next) {
      EXPECT_EQ(c->Orientation, testing::OrientationSum(*c) > 0 ? 1 : 0);
      const Ring r = testing::PointsOf(*c);
      BorderContour* t = testing::AddRing(turned, fromEngine ? Reversed(r) : r);
      t->Orientation = testing::OrientationSum(*t) > 0 ? 1 : 0;
    }
    FromPaths(ClipperRun(ClipperLib::ctDifference, pb, &pa), reference);
    ExpectSameRegion("mutual second", turned, reference, rng, row.lo, row.hi, totals);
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
    {"Tiny", Tiny, 0, 12, 200},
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
