// The graph path of the border booleans checked against Clipper 6.4 (areas)
// and against the Boolean2D path (membership of sample points away from all
// edges) on seeded random integer polygons.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "geometry/detail/Boolean2DGraph.h"
#include "geometry/Border.h"
#include "geometry/BorderBooleanGraph.h"
#include "geometry/tests/support/EngineTestEnvironment.h"
#include "geometry/GraphBoolean.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "geometry/tests/support/ClipperReference.h"

namespace Vorpex {
namespace {

// Both engines' graph types live side by side in one program.
static_assert(!std::is_same_v<M2dGraphPoint, Boolean2D::M2dGraphPoint>);
static_assert(!std::is_same_v<M2dGraphLine, Boolean2D::M2dGraphLine>);

using testing::Reversed;
using testing::Ring;
using testing::Rings;
using testing::Rng;
using testing::Star;
using testing::RandomRing;
using testing::ClipperArea;
using testing::ClipperRun;
using testing::Clean;
using testing::ToPaths;

// One operand of a case; two per case.
using Generator = std::function<Rings(Rng&)>;

const Generator kStars = [](Rng& rng) {
  Rings out;
  for (int k = rng.Int(1, 3); k > 0; --k)
    out.push_back(Star(rng, rng.Int(-60000, 60000), rng.Int(-60000, 60000), rng.Int(20000, 80000), rng.Int(3, 30)));
  return out;
};
const Generator kSelfCrossing = [](Rng& rng) { return Rings{RandomRing(rng, rng.Int(4, 14), -100000, 100000)}; };
// Only 25 positions are possible, so repeated points, shared corners and overlapping collinear
// sides are frequent; scaling by 2500 keeps those coincidences but leaves room for samples between
// the sides.
const Generator kGridPolygons = [](Rng& rng) {
  Ring r = RandomRing(rng, rng.Int(3, 9), 0, 4);
  for (auto& [x, y] : r) x *= 2500, y *= 2500;
  return Rings{r};
};
// Corners fall on multiples of 1000, so boxes often share sides or corners, or coincide. The
// largest coordinate is (8 + 4) * 1000 = 12000.
const Generator kGridBoxes = [](Rng& rng) {
  Rings out;
  for (int k = rng.Int(1, 4); k > 0; --k) {
    const int32_t x0 = rng.Int(0, 8), y0 = rng.Int(0, 8);
    out.push_back(testing::Box(x0 * 1000, y0 * 1000, (x0 + rng.Int(1, 4)) * 1000, (y0 + rng.Int(1, 4)) * 1000));
  }
  return out;
};
// Holes are boxes turned the other way round. They end at most 50000 + 40000 = 90000 from the
// outer box's corner, so they stay inside its 100000, but they may overlap one another. About half
// get an island inset by 5000, at least 10000 wide because the hole is at least 20000.
const Generator kHoles = [](Rng& rng) {
  const int32_t x = rng.Int(-20000, 20000), y = rng.Int(-20000, 20000);
  Rings out{testing::Box(x, y, x + 100000, y + 100000)};
  for (int k = rng.Int(1, 3); k > 0; --k) {
    const int32_t hx = x + rng.Int(5000, 50000), hy = y + rng.Int(5000, 50000), w = rng.Int(20000, 40000);
    out.push_back(Reversed(testing::Box(hx, hy, hx + w, hy + w)));
    if (rng.Int(0, 1)) out.push_back(testing::Box(hx + 5000, hy + 5000, hx + w - 5000, hy + w - 5000));
  }
  return out;
};
// Coordinates from 0 to 12 make the rounding of crossings as large as the details of the polygon
// itself.
const Generator kTiny = [](Rng& rng) { return Rings{RandomRing(rng, rng.Int(3, 7), 0, 12)}; };
// Long sides: lines are cut at 50000 units and probe teeth are 50000 long.
const Generator kLarge = [](Rng& rng) { return Rings{RandomRing(rng, rng.Int(3, 8), -400000, 400000)}; };

// The last point is joined back to the first, so the ring is measured as closed. Coordinates
// become double before the subtraction, which keeps long sides from overflowing int32.
double Perimeter(const BorderContour& c) {
  double sum = 0;
  const Ring r = testing::PointsOf(c);
  for (size_t i = 0; i < r.size(); ++i) {
    const auto& [x0, y0] = r[i];
    const auto& [x1, y1] = r[(i + 1) % r.size()];
    sum += std::hypot(double(x1) - x0, double(y1) - y0);
  }
  return sum;
}

double Perimeter(const Border& b) {
  double sum = 0;
  for (const BorderContour* c = b.FirstContour; c != nullptr; c = c->Next) sum += Perimeter(*c);
  return sum;
}

// Distance from (x, y) to the nearest side of either border.
double NearestSide(const Border& a, const Border& b, double x, double y) {
  // Two borders without contours return this value, so no sample is then treated as close to a
  // side.
  double best = 1e300;
  for (const Border* border : {&a, &b}) {
    for (const BorderContour* c = border->FirstContour; c != nullptr; c = c->Next) {
      const Ring r = testing::PointsOf(*c);
      for (size_t i = 0; i < r.size(); ++i) {
        const double x0 = r[i].first, y0 = r[i].second;
        const double dx = r[(i + 1) % r.size()].first - x0, dy = r[(i + 1) % r.size()].second - y0;
        const double len2 = dx * dx + dy * dy;
        // The projection is clamped to the side's ends: for the side (0,0) to (10,0) and the point
        // (13,4), t = 1.3 becomes 1 and the distance is 5. A side of zero length uses its start
        // point, which avoids dividing by zero.
        const double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(x0 + t * dx - x, y0 + t * dy - y));
      }
    }
  }
  return best;
}

// Added up over all seeds of a row, so that the test can tell at the end whether enough was really
// compared.
struct Totals {
  int Results = 0, NonEmpty = 0, Samples = 0;
};

// Holds the graph result against two references: its area against Clipper's, and the position of
// random sample points against the Boolean2D result. The area alone would miss a region of the
// right size in the wrong place. An open contour ends only this comparison, since ASSERT returns
// from this function and not from the test.
void ExpectSameRegion(const char* what, const Border& graph, const Border& b2d, double clipperArea, Rng& rng,
                      int32_t lo, int32_t hi, Totals& totals) {
  SCOPED_TRACE(what);
  for (const BorderContour* c = graph.FirstContour; c != nullptr; c = c->Next) {
    ASSERT_TRUE(c->Closed) << testing::Describe(graph);
    // The attribute follows the exact contour; the written one holds floors,
    // so a sliver within rounding of zero area may turn either way.
    const double sum = testing::OrientationSum(*c);
    // Skips rings whose area does not exceed their perimeter, where rounding could decide the
    // turn. A 10 by 10 ring is checked (100 against 40), a 4 by 4 ring is not (16 against 16).
    if (std::fabs(sum) / 2 <= Perimeter(*c)) continue;
    EXPECT_EQ(c->Orientation, sum > 0 ? 1 : 0) << testing::Describe(graph);
  }
  // Every crossing lands on the floor of its exact position: at most one unit
  // per axis, which moves the area by at most one unit times the sides.
  EXPECT_NEAR(testing::SignedArea(graph), clipperArea, 1.5 * Perimeter(graph) + 1) << testing::Describe(graph);
  ++totals.Results;
  if (clipperArea > 0) ++totals.NonEmpty;
  // Rounding moves the sides of the two results slightly apart, and a point between them would be
  // classified differently without any real error. The margin grows with the span: about 2 for the
  // tiny row, 10 for the 800000 units of the large one.
  const double margin = 2.0 + (hi - lo) * 1e-5;
  for (int k = 0; k < 30; ++k) {
    const double x = lo + (hi - lo) * rng.Unit(), y = lo + (hi - lo) * rng.Unit();
    // A skipped sample is not replaced, so a crowded layout checks fewer than 30 points; the total
    // is checked at the end of the test.
    if (NearestSide(graph, b2d, x, y) < margin) continue;
    ++totals.Samples;
    EXPECT_EQ(testing::Classify(graph, x, y), testing::Classify(b2d, x, y))
        << "at (" << x << ", " << y << ")\ngraph:\n" << testing::Describe(graph) << "boolean2d:\n"
        << testing::Describe(b2d);
  }
}

struct Row {
  const char* Name;
  Generator Generate;
  int32_t Lo, Hi;  // box of the sample points
  int Seeds;
};

class GraphBorderBoolean : public ::testing::TestWithParam<Row> {};

// For each seed, the rings of both operands are first unified as one set, then the two operands
// are combined by union, intersection and difference. Each result of the graph engine is compared
// at once, because the same two result borders are used again for the next operation.
TEST_P(GraphBorderBoolean, AgreesWithClipperAndBoolean2D) {
  const Row& row = GetParam();
  Totals totals;
  const BorderBooleanOptions keepAll;  // compare the engines, not the simplification
  for (int seed = 1; seed <= row.Seeds; ++seed) {
    SCOPED_TRACE(std::string(row.Name) + " seed " + std::to_string(seed));
    // The state depends on the seed alone, so the seed named in the trace is enough to repeat a
    // case. One generator serves both operands and the sample points, so an added or removed draw
    // changes everything after it within that seed.
    Rng rng(uint64_t(seed) * 104729 + 7);
    const Rings rawA = row.Generate(rng), rawB = row.Generate(rng);
    Border graph, b2d;

    Rings all = rawA;
    all.insert(all.end(), rawB.begin(), rawB.end());
    testing::MakeBorder(graph, all);
    testing::MakeBorder(b2d, all);
    // The border is operand and result at once, so this also covers writing over the input. Unify
    // has no second operand, hence the null.
    RunGraphBorderBoolean(BorderBooleanOperation::Unify, graph, nullptr, graph, &keepAll);
    b2d.Unify(&keepAll);
    ExpectSameRegion("unify", graph, b2d, ClipperArea(ClipperRun(ClipperLib::ctUnion, ToPaths(all), nullptr)), rng,
                     row.Lo, row.Hi, totals);

    // The two-operand operations start from cleaned rings, and the same cleaned rings go to
    // Clipper, so that all three engines work on identical input.
    const Rings ca = Clean(rawA), cb = Clean(rawB);
    Border a, b;
    testing::MakeBorder(a, ca);
    testing::MakeBorder(b, cb);
    const ClipperLib::Paths pa = ToPaths(ca), pb = ToPaths(cb);
    const struct {
      const char* Name;
      BorderBooleanOperation Op;
      ClipperLib::ClipType Type;
      // A member function pointer lets one loop call the matching Boolean2D operation; its table
      // row must name the same operation in all three forms.
      bool (Border::*Reference)(const Border&, Border&, const BorderBooleanOptions*) const;
    } ops[] = {{"union", BorderBooleanOperation::Union, ClipperLib::ctUnion, &Border::Union},
               {"intersection", BorderBooleanOperation::Intersection, ClipperLib::ctIntersection,
                &Border::Intersection},
               {"difference", BorderBooleanOperation::Difference, ClipperLib::ctDifference, &Border::Difference}};
    for (const auto& op : ops) {
      if (a.ContourCount == 0 || b.ContourCount == 0) continue;  // the front's shortcuts
      RunGraphBorderBoolean(op.Op, a, &b, graph, &keepAll);
      (a.*op.Reference)(b, b2d, &keepAll);
      ExpectSameRegion(op.Name, graph, b2d, ClipperArea(ClipperRun(op.Type, pa, &pb)), rng, row.Lo, row.Hi, totals);
    }
  }
  // Guards against passing on empty input: a row of 30 seeds with all four operations has 120
  // results, of which more than 30 must have area.
  EXPECT_GT(totals.NonEmpty, totals.Results / 4) << "too few non-empty results to mean anything";
  // On average more than 5 of the 30 samples of each result must have been far enough from the
  // sides to count.
  EXPECT_GT(totals.Samples, totals.Results * 5);
}

// Each sample box spans what its generator can produce; for the holes that is -20000 up to 20000 +
// 100000. Widen it along with the generator, or part of the result goes unsampled. The table
// copies the generators during static initialisation, so it must stay below them in this file.
const Row kRows[] = {
    {"Stars", kStars, -140000, 140000, 30},
    {"SelfCrossing", kSelfCrossing, -100000, 100000, 30},
    {"GridPolygons", kGridPolygons, 0, 10000, 60},
    {"GridBoxes", kGridBoxes, 0, 12000, 40},
    {"Holes", kHoles, -20000, 120000, 20},
    {"Tiny", kTiny, 0, 12, 60},
    {"Large", kLarge, -400000, 400000, 20},
};

INSTANTIATE_TEST_SUITE_P(Cases, GraphBorderBoolean, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.Name); });

// The switch is on when the program starts but off while tests run, so a test that wants the graph
// path through Border must hold a guard. The inner block ends the guard's life, which lets the
// last check see the old value again.
TEST(GraphBorderBooleanSwitch, StartsOnAndScopedGuardRestores) {
  EXPECT_EQ(testing::BorderSwitchAtProgramStart, 1);
  EXPECT_EQ(UseGraphBooleanForBorders().load(), 0);  // as a run sets it
  {
    ScopedGraphBooleanForBorders on(1);
    EXPECT_EQ(UseGraphBooleanForBorders().load(), 1);
  }
  EXPECT_EQ(UseGraphBooleanForBorders().load(), 0);
}

// The border operations follow the switch: the same operands through both
// engines give the same region.
TEST(GraphBorderBooleanSwitch, BorderOperationsFollowTheSwitch) {
  Border a, b, viaBoolean2D, viaGraph;
  testing::AddRing(a, testing::Box(0, 0, 100, 100), true, 0);
  testing::AddRing(b, testing::Box(50, 50, 150, 150), true, 0);
  // No guard is held yet, so this union takes the Boolean2D path.
  a.Union(b, viaBoolean2D, nullptr);
  {
    ScopedGraphBooleanForBorders on(1);
    a.Union(b, viaGraph, nullptr);
  }
  // Two squares of 10000 overlap in 50 by 50 units: 20000 - 2500 = 17500.
  EXPECT_NEAR(testing::SignedArea(viaBoolean2D), 17500, 0.5);
  EXPECT_NEAR(testing::SignedArea(viaGraph), 17500, 0.5);
  EXPECT_EQ(viaGraph.ContourCount, viaBoolean2D.ContourCount);
}

// Calls the graph path directly, so the switch plays no part. Taking away everything right of x =
// 50 leaves 50 by 100 units, an area of 5000. The base values 1000 and 2000 lie far enough apart
// to tell from a value which operand a side came from.
TEST(GraphBorderBooleanPath, UserValuesComeBackOnTheirSides) {
  Border a, b, result;
  testing::AddRing(a, testing::Box(0, 0, 100, 100), true, 1000);
  testing::AddRing(b, testing::Box(50, 0, 150, 100), true, 2000);
  RunGraphBorderBoolean(BorderBooleanOperation::Difference, a, &b, result, nullptr);
  // Must stop the test on failure, because the contour is dereferenced below.
  ASSERT_EQ(result.ContourCount, 1);
  const BorderContour* c = result.FirstContour;
  EXPECT_NEAR(testing::SignedArea(result), 5000, 0.5);
  EXPECT_TRUE(c->Closed);
  EXPECT_EQ(c->Orientation, 1);
  const BorderPoint* p = c->FirstPoint;
  // The points form a closed chain, so the loop ends on returning to the first point and not on
  // null.
  do {
    const uintptr_t user = reinterpret_cast<uintptr_t>(p->User);
    // Sides of a start at a's points; the cut side x = 50 comes from b's left side (2000 + 0).
    EXPECT_TRUE((user >= 1000 && user < 1004) || user == 2000) << user;
    p = p->Next;
  } while (p != c->FirstPoint);
}

}  // namespace
}  // namespace Vorpex
