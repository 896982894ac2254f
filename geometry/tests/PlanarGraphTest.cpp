/*
 * Exercises the planar graph from its parts upwards: unique sorted points, lines registered at
 * their end points, line splitting, data masks and finally the conversion back to contours. Points
 * come first in each case, because a line is made from two point pointers and asking for the same
 * position again returns the same point. Splits and masks depend on that bookkeeping: pieces meet
 * in shared points, and an element's MaskIndex selects its slot in the registered masks. The
 * conversion then follows lines through shared points to form rings and open chains.
 */
#include "geometry/PlanarGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/GraphBorderConvert.h"
#include "geometry/tests/GraphTestHelpers.h"

namespace Vorpex {
namespace {

using graphtest::OutContour;
using graphtest::VectorTarget;

// The position is (x + fx / d, y + fy / d), with one denominator for both axes. Fractions add to
// the integer part even when it is negative: x = -3 with 1/3 means -2.67.
M2dGraphPoint Rational(int32_t x, int32_t y, uint64_t fx, uint64_t fy, uint64_t d) {
  M2dGraphPoint k;
  k.X = x;
  k.Y = y;
  k.FracX = fx;
  k.FracY = fy;
  k.Denominator = d;
  return k;
}

std::vector<const M2dGraphPoint*> Points(const M2dGraph& g) {
  std::vector<const M2dGraphPoint*> out;
  for (const M2dGraphPoint* p = g.PointList.FirstPoint(); p != nullptr; p = NextOf(p)) out.push_back(p);
  return out;
}

// Looks up equal positions in different notations and expects one pointer. Six distinct positions
// remain: four near (5, 7), then (-3, 100) and (5, -2). The list orders by x first, so -3 comes to
// the front although it was added late.
TEST(PlanarGraphPoints, SamePositionGivesSamePointAndListStaysSorted) {
  M2dGraph g;
  M2dGraphPoint* a = g.FindOrAddPoint(5, 7);
  EXPECT_EQ(g.FindOrAddPoint(5, 7), a);
  // Fractions of 0 are the integer point whatever the denominator.
  EXPECT_EQ(g.FindOrAddPoint(Rational(5, 7, 0, 0, 12345)), a);
  // 1/2 and 2/4 are one position; 1/3 differs.
  M2dGraphPoint* h = g.FindOrAddPoint(Rational(5, 7, 1, 0, 2));
  EXPECT_EQ(g.FindOrAddPoint(Rational(5, 7, 2, 0, 4)), h);
  EXPECT_NE(g.FindOrAddPoint(Rational(5, 7, 1, 0, 3)), h);
  // Denominators beyond 32 bits compare exactly.
  const uint64_t big = 5000000000ull;
  M2dGraphPoint* b1 = g.FindOrAddPoint(Rational(5, 7, big - 1, 0, big));
  EXPECT_EQ(g.FindOrAddPoint(Rational(5, 7, 2 * big - 2, 0, 2 * big)), b1);
  g.FindOrAddPoint(-3, 100);
  g.FindOrAddPoint(5, -2);
  auto pts = Points(g);
  ASSERT_EQ(pts.size(), 6u);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_LT(ComparePoints(*pts[i - 1], *pts[i]), 0) << i;
  EXPECT_EQ(pts.front()->X, -3);
}

TEST(PlanarGraphLines, AddDeleteAndReferenceArrays) {
  M2dGraph g;
  M2dGraphPoint* a = g.FindOrAddPoint(0, 0);
  M2dGraphPoint* b = g.FindOrAddPoint(10, 0);
  M2dGraphPoint* c = g.FindOrAddPoint(10, 10);
  // A line from a point to itself is refused with null and uses up no id, which is why the first
  // real line below still gets id 1.
  EXPECT_EQ(g.LineList.AddLine(a, a, false), nullptr);
  M2dGraphLine* ab = g.LineList.AddLine(a, b, false);
  M2dGraphLine* ca = g.LineList.AddLine(c, a, true);
  M2dGraphLine* ac = g.LineList.AddLine(a, c, false);
  EXPECT_EQ(ab->Id, 1);
  EXPECT_EQ(ca->Id, 2);
  EXPECT_TRUE(ca->IsNeutral());
  EXPECT_EQ(ab->SourceLine, ab);
  EXPECT_EQ(g.NextLineId, 4);
  ASSERT_EQ(a->LineCount, 3u);
  EXPECT_EQ(a->Lines[0], ab);
  EXPECT_EQ(a->Lines[2], ac);
  a->RemoveLineRef(b->Lines[0] == ab ? nullptr : ab);  // null is not listed: no change
  EXPECT_EQ(a->LineCount, 3u);
  // Deleting must take the line out of the arrays of both end points and close the gap there
  // without reordering, so ac moves from index 2 to index 1.
  g.DeleteLine(ca);
  EXPECT_EQ(a->LineCount, 2u);
  EXPECT_EQ(a->Lines[1], ac);
  EXPECT_EQ(c->LineCount, 1u);
  g.DeleteLine(nullptr);
  EXPECT_EQ(g.LineList.Count, 2u);
  g.Clear();
  EXPECT_EQ(g.LineList.Count, 0u);
  EXPECT_EQ(g.PointList.FirstPoint(), nullptr);
  EXPECT_EQ(g.NextLineId, 1);
}

// A list made with 0 holds lines without entering them in their points' arrays. Moving a line
// there must therefore drop both references, and moving it back must restore both, while the line
// object itself stays the same.
TEST(PlanarGraphLines, MoveBetweenRegisteringAndPlainLists) {
  M2dGraph g;
  M2dGraph::MLineList plain(&g, 0);
  M2dGraphPoint* a = g.FindOrAddPoint(0, 0);
  M2dGraphPoint* b = g.FindOrAddPoint(3, 4);
  M2dGraphLine* l = g.LineList.AddLine(a, b, false);
  g.LineList.MoveLineTo(l, plain);
  EXPECT_EQ(a->LineCount, 0u);
  EXPECT_EQ(plain.Count, 1u);
  plain.MoveLineTo(l, g.LineList);
  EXPECT_EQ(a->LineCount, 1u);
  EXPECT_EQ(b->Lines[0], l);
}

// One row per line: its integer endpoints and the longest piece allowed.
struct SplitRow {
  const char* Name;
  int32_t X0, Y0, X1, Y1;
  double MaxLength;
  size_t ExpectedLines;  // 0: only check lengths
};

// Lines are halved repeatedly rather than divided evenly. A length of 150000 gives two pieces of
// 75000, still too long, and then four of 37500, not three of 50000.
class PlanarGraphSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(PlanarGraphSplit, PiecesAreShortAndChained) {
  const SplitRow& row = GetParam();
  M2dGraph g;
  // This line keeps its start and becomes the first piece, so it stays valid after the split and
  // its id can be compared with that of the others.
  M2dGraphLine* l = g.LineList.AddLine(g.FindOrAddPoint(row.X0, row.Y0), g.FindOrAddPoint(row.X1, row.Y1), false);
  l->SetKind(2);
  l->UserData = reinterpret_cast<void*>(intptr_t{77});
  g.SplitLongLines(row.MaxLength);
  if (row.ExpectedLines != 0) {
    EXPECT_EQ(g.LineList.Count, row.ExpectedLines);
  }
  for (M2dGraphLine* p = g.LineList.FirstLine(); p != nullptr; p = NextOf(p)) {
    const double dx = p->End->X - p->Start->X, dy = p->End->Y - p->Start->Y;
    // Integer end points are at least 1 apart, so a smaller limit can never be met; those rows
    // only check that splitting ends.
    if (row.MaxLength >= 1) {
      EXPECT_LE(std::sqrt(dx * dx + dy * dy), row.MaxLength);
    }
    EXPECT_EQ(p->Id, l->Id);
    EXPECT_EQ(p->Kind(), 2);
    EXPECT_EQ(p->UserData, reinterpret_cast<void*>(intptr_t{77}));
    // Pieces chain from the start to the end: every point but the ends has two lines.
    EXPECT_TRUE(p->Start->LineCount == 2 || (p->Start->X == row.X0 && p->Start->Y == row.Y0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PlanarGraphSplit,
    ::testing::Values(SplitRow{"Exactly50000StaysWhole", 0, 0, 50000, 0, 50000, 1},
                      SplitRow{"Length50001IsHalved", 0, 0, 50001, 0, 50000, 2},
                      SplitRow{"Length150000", 0, 0, 150000, 0, 50000, 4},
                      SplitRow{"Diagonal", -70000, 3, 90001, -120000, 50000, 0},
                      // The integer midpoint of a unit line is an endpoint: the
                      // split makes no progress and must stop, not loop.
                      SplitRow{"UnitLineBelowLimitStops", 0, 0, 1, 0, 0.5, 1},
                      SplitRow{"NegativeUnitLineStops", -1, 0, 0, 0, 0.25, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// The side follows from the cross product with (10, 3): the midpoint gives 10 * 1 - 3 * 5 = -5,
// (4, 1) gives -2 and (4, 2) gives 8, the first value not right of the line. For (0, 0) to (3, 1)
// the midpoint (1, 0) gives -1, and the step to the left ends on the start point.
TEST(PlanarGraphSplit, SplitPointRightOfLineMovesLeft) {
  M2dGraph g;
  // The midpoint (5,1) of (0,0)-(10,3) lies right of the line; one unit step
  // along the left normal gives (4,1), still right; the next gives (4,2).
  M2dGraphLine* l = g.LineList.AddLine(g.FindOrAddPoint(0, 0), g.FindOrAddPoint(10, 3), false);
  g.SplitLongLines(7.0);
  EXPECT_EQ(g.LineList.Count, 2u);
  EXPECT_EQ(l->End->X, 4);
  EXPECT_EQ(l->End->Y, 2);
  // A midpoint already on the line does not move.
  M2dGraph h;
  M2dGraphLine* k = h.LineList.AddLine(h.FindOrAddPoint(0, 0), h.FindOrAddPoint(4, 2), false);
  h.SplitLongLines(3.0);
  EXPECT_EQ(k->End->X, 2);
  EXPECT_EQ(k->End->Y, 1);
  // (0,0)-(3,1): the shifted midpoint lands on the start; the line stays whole.
  M2dGraph s;
  s.LineList.AddLine(s.FindOrAddPoint(0, 0), s.FindOrAddPoint(3, 1), false);
  s.SplitLongLines(2.0);
  EXPECT_EQ(s.LineList.Count, 1u);
}

// Splitting at an end point would create a line of zero length, which the graph does not accept,
// so the call must leave the line as it is.
TEST(PlanarGraphSplit, SplitLineAtEndpointChangesNothing) {
  M2dGraph g;
  M2dGraphPoint* a = g.FindOrAddPoint(0, 0);
  M2dGraphPoint* b = g.FindOrAddPoint(9, 0);
  M2dGraphLine* l = g.LineList.AddLine(a, b, false);
  g.SplitLineAt(a, l);
  g.SplitLineAt(b, l);
  EXPECT_EQ(g.LineList.Count, 1u);
  EXPECT_EQ(l->End, b);
}

// ---- data masks ----

TEST(PlanarGraphMasks, SlotsFollowElementsAndCopyOnSplit) {
  M2dGraph g;
  MDataMask<M2dGraphLine, int> weights(&g.Masks, -1);
  // Without this setting the new pieces would have no reason to carry the 42 of the line they came
  // from. It is set before the split because that is when values are copied.
  weights.CopyOnSplit = 1;
  MDataMask<M2dGraphPoint, int> plain(&g.Masks, 5);
  M2dGraphPoint* a = g.FindOrAddPoint(0, 0);
  M2dGraphPoint* b = g.FindOrAddPoint(200000, 0);
  EXPECT_EQ(a->MaskIndex, 0u);  // lowest slot first
  EXPECT_EQ(b->MaskIndex, 1u);
  EXPECT_EQ(plain[b->MaskIndex], 5);
  M2dGraphLine* l = g.LineList.AddLine(a, b, false);
  EXPECT_EQ(weights[l->MaskIndex], -1);
  weights[l->MaskIndex] = 42;
  g.SplitLongLines(50000);
  for (M2dGraphLine* p = g.LineList.FirstLine(); p != nullptr; p = NextOf(p)) EXPECT_EQ(weights[p->MaskIndex], 42);
  // A freed slot is handed out again and reset to the default.
  const uint64_t slot = g.LineList.LastLine()->MaskIndex;
  g.DeleteLine(g.LineList.LastLine());
  M2dGraphLine* fresh = g.LineList.AddLine(a, g.FindOrAddPoint(1, 1), false);
  EXPECT_EQ(fresh->MaskIndex, slot);
  EXPECT_EQ(weights[slot], -1);
  // Growth past one run of 128 slots resizes every registered mask.
  for (int i = 0; i < 300; ++i) g.FindOrAddPoint(i, 1000);
  EXPECT_EQ(g.Masks.PointMasks.Capacity, 384u);
  EXPECT_EQ(plain.Count(), 384u);
  EXPECT_EQ(plain[g.FindOrAddPoint(299, 1000)->MaskIndex], 5);
}

// A mask for a type that is neither point nor line gets no owner. The inner scope shows that a
// registered mask removes itself when destroyed, so the graph does not keep a pointer to it.
TEST(PlanarGraphMasks, RefusesForeignMaskAndUnregistersOnDestruction) {
  M2dGraph g;
  struct Other {};
  {
    MDataMask<Other, int> foreign(&g.Masks);
    EXPECT_EQ(foreign.Owner, nullptr);
    MDataMask<M2dGraphLine, int> lines(&g.Masks);
    EXPECT_EQ(g.Masks.LineMasks.Masks.size(), 1u);
  }
  EXPECT_TRUE(g.Masks.LineMasks.Masks.empty());
  // A mask that outlives its graph is detached, not left dangling.
  auto* owner = new M2dGraph();
  // Held by a unique_ptr so that it is destroyed after the graph. Its destructor must then find a
  // null owner instead of reaching into the deleted graph.
  auto survivor = std::make_unique<MDataMask<M2dGraphPoint, int>>(&owner->Masks);
  delete owner;
  EXPECT_EQ(survivor->Owner, nullptr);
}

TEST(PlanarGraphMasks, AssignCopiesValuesAndDefault) {
  M2dGraph g;
  MDataMask<M2dGraphPoint, std::string> a(&g.Masks, "x");
  MDataMask<M2dGraphPoint, std::string> b(&g.Masks, "y");
  M2dGraphPoint* p = g.FindOrAddPoint(1, 2);
  a[p->MaskIndex] = "value";
  b.Assign(a);
  EXPECT_EQ(b[p->MaskIndex], "value");
  EXPECT_EQ(b.DefaultValue(), "x");
  // Only the value changes its slot; the point keeps its MaskIndex. The neighbouring slot exists
  // although no point uses it, because slots are allocated in runs.
  a.Swap(p->MaskIndex, p->MaskIndex + 1);
  EXPECT_EQ(a[p->MaskIndex + 1], "value");
}

// ---- conversion back to contours ----

M2dGraphLine* Chain(M2dGraph& g, const std::vector<graphtest::Pt>& pts, bool closed, int16_t level = 0) {
  M2dGraphLine* first = nullptr;
  const size_t n = closed ? pts.size() : pts.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % pts.size()];
    M2dGraphLine* l = g.LineList.AddLine(g.FindOrAddPoint(a.X, a.Y), g.FindOrAddPoint(b.X, b.Y), false);
    l->Level = level;
    l->UserData = reinterpret_cast<void*>(static_cast<intptr_t>(100 + i));
    if (first == nullptr) first = l;
  }
  return first;
}

// Appends nothing to old results, as the last argument clears the target first. The graph is left
// intact, so the same one can be converted several times with different settings.
std::vector<OutContour> Convert(M2dGraph& g, int16_t level, bool keepOpen) {
  std::vector<OutContour> out;
  M2dGraphBorderConvert<M2dGraphBorderExtractSource2dGraph, VectorTarget> c{M2dGraphBorderExtractSource2dGraph(g),
                                                                           VectorTarget(out)};
  c.Convert(level, keepOpen, false, true);
  return out;
}

// A contour point takes its data from the line that starts there, so point 1 of the first ring has
// 101. The last point of the open chain starts no line and gets null.
TEST(PlanarGraphConvert, OrientationAndOpenChains) {
  M2dGraph g;
  Chain(g, {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true);
  Chain(g, {{20, 0}, {30, 0}, {30, 10}, {20, 10}}, true);
  Chain(g, {{50, 0}, {60, 5}, {70, 0}}, false);
  Chain(g, {{100, 0}, {110, 0}}, false, 3);  // other level: not taken
  auto out = Convert(g, 0, true);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].Closed);
  EXPECT_TRUE(out[0].Clockwise);
  EXPECT_EQ(out[0].Points.size(), 4u);
  EXPECT_EQ(out[0].Data[1], reinterpret_cast<void*>(intptr_t{101}));
  EXPECT_FALSE(out[1].Clockwise);
  EXPECT_FALSE(out[2].Closed);
  ASSERT_EQ(out[2].Points.size(), 3u);
  EXPECT_EQ(out[2].Points[2].X, 70);
  EXPECT_EQ(out[2].Data[2], nullptr);
  // keepOpen 0 drops the open chain.
  EXPECT_EQ(Convert(g, 0, false).size(), 2u);
  // 0x7fff takes the first line's level.
  EXPECT_EQ(Convert(g, kLevelKeepNeutral, false).size(), 2u);
}

// The walk begins at the first listed line, b to c, but the chain has to start at a. The result
// must therefore run from x = 0 to x = 9 regardless of the order in which lines were added.
TEST(PlanarGraphConvert, OpenChainStartedInTheMiddleIsWalkedBackwards) {
  M2dGraph g;
  M2dGraphPoint* a = g.FindOrAddPoint(0, 0);
  M2dGraphPoint* b = g.FindOrAddPoint(5, 0);
  M2dGraphPoint* c = g.FindOrAddPoint(9, 3);
  g.LineList.AddLine(b, c, false);  // first in the list
  g.LineList.AddLine(a, b, false);
  auto out = Convert(g, 0, true);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].Points.size(), 3u);
  EXPECT_EQ(out[0].Points[0].X, 0);
  EXPECT_EQ(out[0].Points[2].X, 9);
}

// The two contours already in the target show the effect of the last argument: they stay with
// false and go with true, even though the graph has nothing to convert.
TEST(PlanarGraphConvert, EmptyGraphOnlyClearsTarget) {
  M2dGraph g;
  std::vector<OutContour> out(2);
  M2dGraphBorderConvert<M2dGraphBorderExtractSource2dGraph, VectorTarget> c{M2dGraphBorderExtractSource2dGraph(g),
                                                                           VectorTarget(out)};
  c.Convert(kLevelKeepNeutral, true, false, false);
  EXPECT_EQ(out.size(), 2u);
  c.Convert(kLevelKeepNeutral, true, false, true);
  EXPECT_TRUE(out.empty());
}

// The negative coordinate separates floor from truncation: -2.67 becomes -3, not -2. The positive
// one separates it from rounding: 2.67 becomes 2, not 3.
TEST(PlanarGraphConvert, FractionalPointsLandOnTheirFloor) {
  M2dGraph g;
  M2dGraphPoint* a = g.FindOrAddPoint(Rational(-3, 2, 1, 2, 3));  // (-2.67, 2.67)
  M2dGraphPoint* b = g.FindOrAddPoint(4, 0);
  g.LineList.AddLine(a, b, false);
  auto out = Convert(g, 0, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Points[0].X, -3);
  EXPECT_EQ(out[0].Points[0].Y, 2);
}

TEST(PlanarGraphAttributes, OwnedPairIsDuplicatedAndReleased) {
  M2dGraph g;
  M2dGraphLine* a = g.LineList.AddLine(g.FindOrAddPoint(0, 0), g.FindOrAddPoint(1, 0), false);
  M2dGraphLine* b = g.LineList.AddLine(g.FindOrAddPoint(0, 1), g.FindOrAddPoint(1, 1), false);
  auto* pair = new int32_t[2]{7, 8};
  a->UserData = pair;
  // The flag makes the line the owner of the pair. Copying the attributes must then allocate a
  // second pair, since two owners of the same one would free it twice.
  a->Flags |= kLineOwnsPair;
  a->Level = 3;
  b->CopyAttributes(*a);
  EXPECT_TRUE(b->OwnsPair());
  EXPECT_NE(b->UserData, a->UserData);
  EXPECT_EQ(static_cast<int32_t*>(b->UserData)[1], 8);
  EXPECT_EQ(b->Level, 3);
  // Frees b's copy early and clears both pointer and flag, so that deleting the line later does
  // not release it again.
  g.FreeLineData(b);
  EXPECT_EQ(b->UserData, nullptr);
  EXPECT_FALSE(b->OwnsPair());
  // a's pair is released when the line is deleted (sanitizer checks the leak).
}

}  // namespace
}  // namespace Vorpex
