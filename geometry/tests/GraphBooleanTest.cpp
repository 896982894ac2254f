/*
 * Checks the graph boolean stage by stage: contours become lines between shared points, probe
 * lines join separate contours, crossings cut the lines, doubled edges are resolved, and contours
 * are read back out. Most tests build a small graph, through Load or directly through
 * FindOrAddPoint and LineList, run one stage and inspect what is left in LineList. Points are
 * shared by position, so FindOrAddPoint also serves as the lookup for a point that a stage has
 * made. The z tests keep their values in ZMask, reached through a point's MaskIndex, and check how
 * cuts and extraction derive new values from them.
 */
#include "geometry/GraphBoolean.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/tests/GraphTestHelpers.h"

namespace Vorpex {
namespace {

using namespace graphtest;

// A flag of 0 counts every line; otherwise a line counts when it has at least one of the given
// bits.
size_t CountLines(const M2dGraph& g, uint8_t flag) {
  size_t n = 0;
  for (M2dGraphLine* l = g.LineList.FirstLine(); l != nullptr; l = NextOf(l))
    if (flag == 0 || (l->Flags & flag)) ++n;
  return n;
}

// Exact test against the infinite line through a and b, not just the segment. The point is X +
// FracX / Denominator, so both offsets are scaled by the denominator and the cross product stays
// an integer. With a denominator near 5e9 and offsets near 25000 and 50000, one product is already
// about 6e18, close to the int64 limit, hence the 128-bit type.
bool OnLine(const M2dGraphPoint* p, int64_t ax, int64_t ay, int64_t bx, int64_t by) {
  using I = __int128;
  const I d = static_cast<I>(p->Denominator);
  const I px = static_cast<I>(p->X - ax) * d + static_cast<I>(p->FracX);
  const I py = static_cast<I>(p->Y - ay) * d + static_cast<I>(p->FracY);
  return px * (by - ay) - py * (bx - ax) == 0;
}

// ---- loading and the probe comb ----

struct ProbeRow {
  const char* Name;
  std::vector<Poly> Contours;
  // Expected number of lines added to join the contours; 0 when there is nothing to join.
  size_t ProbeLines;
};

class GraphBooleanProbes : public ::testing::TestWithParam<ProbeRow> {};

TEST_P(GraphBooleanProbes, CombJoinsContours) {
  M2dBoolean b;
  for (const Poly& p : GetParam().Contours) Load(b, p);
  b.AddProbeLines();
  EXPECT_EQ(CountLines(b, kLineProbe), GetParam().ProbeLines);
  // Equal counts under both flags: probe lines must also be neutral, while the contours' own lines
  // must not be.
  EXPECT_EQ(CountLines(b, kLineNeutral), GetParam().ProbeLines);
}

// The two wide rows differ only in extent: 30 units need one tooth, 120010 units need three at a
// spacing of 50000. The stacked boxes are just 10 wide but have separate y ranges, 0 to 10 and 20
// to 30, and need three lines instead of one.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GraphBooleanProbes,
    ::testing::Values(ProbeRow{"SingleContour", {Rect(0, 0, 10, 10)}, 0},
                      ProbeRow{"SideBySideShareOneTooth", {Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)}, 1},
                      ProbeRow{"StackedGetSpine", {Rect(0, 0, 10, 10), Rect(0, 20, 10, 30)}, 3},
                      ProbeRow{"WideLayoutHasSeveralTeeth", {Rect(0, 0, 10, 10), Rect(120000, 0, 120010, 10)}, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(GraphBooleanLoading, DegenerateSidesAndUserValues) {
  M2dBoolean b;
  // Repeated points give no line; each line carries the user value of the
  // point where its side begins in contour order, also when reversed.
  Load(b, {{0, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 0}}, true, true, 1000);
  // Five points give five sides, and the one between the two copies of (0,0) has no length. The
  // first line left therefore begins at index 1, which is why its user value is 1001 and not 1000.
  EXPECT_EQ(b.LineList.Count, 4u);
  M2dGraphLine* first = b.LineList.FirstLine();
  EXPECT_EQ(first->Start->Y, 10);  // reversed: (0,10) -> (0,0)
  EXPECT_EQ(first->UserData, reinterpret_cast<void*>(intptr_t{1001}));
  ASSERT_EQ(b.YRanges.size(), 1u);
  EXPECT_EQ(b.YRanges[0].MinY, 0);
  EXPECT_EQ(b.YRanges[0].MaxY, 10);
  // An open contour of n points has n - 1 sides; a single point still records its range.
  Load(b, {{50, 50}, {60, 50}, {60, 70}}, false, false);
  Load(b, {{-5, 3}}, false, true);
  // The three-point open contour adds two lines to the four and the single point adds none, yet
  // both add a y range.
  EXPECT_EQ(b.LineList.Count, 6u);
  EXPECT_EQ(b.YRanges.size(), 3u);
}

// ---- intersection stage ----

TEST(GraphBooleanIntersections, TJunctionCutsOnlyTheTouchedLine) {
  M2dBoolean b;
  Load(b, Rect(0, 0, 10, 10));
  Load(b, {{10, 5}, {15, 10}, {15, 0}});
  b.YRanges.clear();  // no probe comb: only the contours' own crossings
  b.ComputeIntersections();
  // The square's right side is cut in two; the touching sides carry a
  // crossing at their own end and stay one piece each.
  EXPECT_EQ(b.LineList.Count, 8u);
  size_t rightPieces = 0;
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l))
    if (l->Start->X == 10 && l->End->X == 10) ++rightPieces;
  EXPECT_EQ(rightPieces, 2u);
  M2dGraphPoint* t = b.FindOrAddPoint(10, 5);
  // Two halves of the cut side and two triangle sides meet here.
  EXPECT_EQ(t->LineCount, 4u);
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) EXPECT_NE(l->Start, l->End);
}

TEST(GraphBooleanIntersections, FractionalCrossingIsExact) {
  M2dBoolean b;
  M2dGraphPoint* a0 = b.FindOrAddPoint(0, 0);
  M2dGraphPoint* a1 = b.FindOrAddPoint(7, 3);
  M2dGraphPoint* b0 = b.FindOrAddPoint(0, 2);
  M2dGraphPoint* b1 = b.FindOrAddPoint(5, -1);
  b.LineList.AddLine(a0, a1, false);
  b.LineList.AddLine(b0, b1, false);
  b.ComputeIntersections();
  // Both original lines move to CutLines and two pieces of each take their place in LineList.
  EXPECT_EQ(b.CutLines.Count, 2u);
  EXPECT_EQ(b.LineList.Count, 4u);
  const M2dGraphPoint* x = b.LineList.FirstLine()->End;
  EXPECT_GT(x->Denominator, 1u);
  EXPECT_TRUE(OnLine(x, 0, 0, 7, 3));
  EXPECT_TRUE(OnLine(x, 0, 2, 5, -1));
  // X and Y hold the floor and the fraction is kept apart: 35/18 is 1 + 17/18, and 15/18 is 0 +
  // 15/18.
  EXPECT_EQ(x->X, 1);  // the crossing lies at (35/18, 15/18)
  EXPECT_EQ(x->Y, 0);
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) EXPECT_NE(l->SourceLine, l);
}

TEST(GraphBooleanIntersections, CollinearOverlapCutsAtInnerEndsOnly) {
  M2dBoolean b;
  b.LineList.AddLine(b.FindOrAddPoint(0, 0), b.FindOrAddPoint(10, 0), false);
  b.LineList.AddLine(b.FindOrAddPoint(15, 0), b.FindOrAddPoint(5, 0), false);
  b.LineList.AddLine(b.FindOrAddPoint(15, 0), b.FindOrAddPoint(25, 0), false);  // end to end: no cut
  b.ComputeIntersections();
  EXPECT_EQ(b.CutLines.Count, 2u);
  EXPECT_EQ(b.LineList.Count, 5u);
  EXPECT_EQ(b.FindOrAddPoint(5, 0)->LineCount, 3u);
  EXPECT_EQ(b.FindOrAddPoint(10, 0)->LineCount, 3u);
  EXPECT_EQ(b.FindOrAddPoint(15, 0)->LineCount, 2u);
}

TEST(GraphBooleanIntersections, OppositeSharedSideCancels) {
  // keepAsNeutral turns the surviving copy into a probe line, so that the
  // probe comb stays connected; otherwise both copies go.
  for (const bool keepAsNeutral : {false, true}) {
    SCOPED_TRACE(keepAsNeutral);
    M2dBoolean b;
    Load(b, Rect(0, 0, 10, 10));
    Load(b, Rect(10, 0, 20, 10));
    b.YRanges.clear();
    b.ComputeIntersections();
    b.ResolveDoubleEdges(keepAsNeutral);
    // Of the eight sides, two lie on x = 10 in opposite directions. Dropping both leaves 6,
    // keeping one as neutral leaves 7.
    EXPECT_EQ(CountLines(b, 0), keepAsNeutral ? 7u : 6u);
    for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
      if (l->Start->X == 10 && l->End->X == 10) {
        // With keepAsNeutral false this fails for any line found on x = 10, so it also proves that
        // both copies are gone.
        EXPECT_TRUE(keepAsNeutral && l->IsNeutral() && l->IsProbe());
      }
    }
  }
}

// ---- z information ----

M2dGraphPoint* ZPoint(M2dBooleanWithZInfo& b, int32_t x, int32_t y, std::vector<int32_t> zs) {
  M2dGraphPoint* p = b.FindOrAddPoint(x, y);
  // Values belong to the point's ZMask record, so a position can carry several, one for each call
  // of Append.
  for (int32_t z : zs) b.ZMask[p->MaskIndex].Append(z);
  return p;
}

TEST(GraphBooleanZInfo, MidpointsAndCrossingsInterpolate) {
  M2dBooleanWithZInfo b;
  M2dGraphPoint* s = ZPoint(b, 0, 0, {100, -7});
  M2dGraphPoint* e = ZPoint(b, 120000, 0, {301, 5, 9});
  M2dGraphLine* l = b.LineList.AddLine(s, e, false);
  l->SetKind(1);
  l->UserData = reinterpret_cast<void*>(intptr_t{9});
  b.SplitLongLines(50000);
  // 120000 -> 60000 + 60000 -> four pieces of 30000.
  EXPECT_EQ(b.LineList.Count, 4u);
  const M2dGraphPoint* m = b.FindOrAddPoint(60000, 0);
  const auto& zm = b.ZMask[m->MaskIndex];
  // Values are paired by their index in the two end points. The start has two and the end three,
  // so the 9 has no partner and the midpoint gets two values: (100 + 301) / 2 = 200 and -1.
  ASSERT_EQ(zm.ZCount, 2);
  EXPECT_EQ(zm.ZValues[0], 200);
  EXPECT_EQ(zm.ZValues[1], -1);  // (-7 + 5) / 2 toward zero
  // The halves keep the replaced line's attributes.
  for (M2dGraphLine* p = b.LineList.FirstLine(); p != nullptr; p = NextOf(p)) {
    EXPECT_EQ(p->Kind(), 1);
    EXPECT_EQ(p->UserData, reinterpret_cast<void*>(intptr_t{9}));
  }
  // The mean is cut to a whole number as well: (200 - 1) / 2 = 99. A point without values, as in
  // the next check, gives 0.
  EXPECT_EQ(b.MeanZ(m), 99);
  EXPECT_EQ(b.MeanZ(b.FindOrAddPoint(-1, -1)), 0);
}

// A limit of 0 makes each line too long for ever, so only the check for a midpoint equal to an end
// stops the splitting. The second line does the same on the negative side, where rounding toward
// zero and rounding down pick different ends.
TEST(GraphBooleanZInfo, SplitWithoutProgressStops) {
  M2dBooleanWithZInfo b;
  b.LineList.AddLine(b.FindOrAddPoint(0, 0), b.FindOrAddPoint(1, 0), false);
  b.LineList.AddLine(b.FindOrAddPoint(-1, 5), b.FindOrAddPoint(0, 5), false);
  b.SplitLongLines(0);  // midpoints fall on an endpoint: the lines stay whole
  EXPECT_EQ(b.LineList.Count, 2u);
}

TEST(GraphBooleanZInfo, CrossingGetsInterpolatedValues) {
  M2dBooleanWithZInfo b;
  b.LineList.AddLine(ZPoint(b, 0, 0, {0}), ZPoint(b, 40, 0, {1000}), false);
  b.LineList.AddLine(ZPoint(b, 10, -10, {50}), ZPoint(b, 10, 10, {-50}), false);
  b.ComputeIntersections();
  const M2dGraphPoint* x = b.FindOrAddPoint(10, 0);
  const auto& z = b.ZMask[x->MaskIndex];
  ASSERT_EQ(z.ZCount, 2);
  // The crossing is a quarter of the way along the first line, 1000 / 4 = 250, and halfway between
  // 50 and -50 on the second. Summing keeps the test independent of which line's value is stored
  // first.
  EXPECT_EQ(z.ZValues[0] + z.ZValues[1], 250);  // 250 from one line, 0 from the other
}

TEST(GraphBooleanZInfo, CrossingDenominatorBeyond32BitsStaysExact) {
  M2dBooleanWithZInfo b;
  // Per-axis splitting keeps these diagonals whole (50000 per axis), so the
  // crossing denominator |dA x dB| is close to 5e9.
  const int64_t ax = 0, ay = 0, bx = 50000, by = 49999;
  const int64_t cx = 1, cy = 50000, dx = 50000, dy = 3;
  b.LineList.AddLine(ZPoint(b, ax, ay, {0}), ZPoint(b, bx, by, {100}), false);
  b.LineList.AddLine(ZPoint(b, cx, cy, {0}), ZPoint(b, dx, dy, {100}), false);
  b.ComputeIntersections();
  // Exactly two cut lines confirm that neither diagonal was split beforehand; shorter pieces would
  // bring the denominator down and miss the case under test.
  ASSERT_EQ(b.CutLines.Count, 2u);
  const M2dGraphPoint* x = b.LineList.FirstLine()->End;
  EXPECT_GT(x->Denominator, uint64_t{1} << 32);
  EXPECT_TRUE(OnLine(x, ax, ay, bx, by));
  EXPECT_TRUE(OnLine(x, cx, cy, dx, dy));
  EXPECT_NEAR(x->X, 25000, 2);
  EXPECT_NEAR(x->Y, 25000, 2);
  EXPECT_NEAR(b.MeanZ(x), 50, 1);
}

TEST(GraphBooleanZInfo, ExtractionWritesMeanZ) {
  M2dBooleanWithZInfo b;
  const Poly sq = Rect(0, 0, 100, 100);
  for (size_t i = 0; i < sq.size(); ++i) {
    // The points get their values before Load, which then finds the same points by position.
    // Corner i holds 10(i + 1) and that plus 2, so the means are 11, 21, 31 and 41, all different.
    ZPoint(b, sq[i].X, sq[i].Y, {static_cast<int32_t>(10 * (i + 1)), static_cast<int32_t>(10 * (i + 1) + 2)});
  }
  Load(b, sq);
  b.Run(0);
  std::vector<OutContour> out;
  b.ExtractResultWithZ(VectorTarget(out), true);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].Points.size(), 4u);
  // The result may start at another corner, so each output point is matched to its input corner by
  // position before its mean is compared.
  for (size_t i = 0; i < 4; ++i) {
    const Pt& p = out[0].Points[i];
    size_t k = 0;
    while (sq[k].X != p.X || sq[k].Y != p.Y) ++k;
    EXPECT_EQ(reinterpret_cast<intptr_t>(out[0].Data[i]), static_cast<intptr_t>(10 * (k + 1) + 1));
  }
}

}  // namespace
}  // namespace Vorpex
