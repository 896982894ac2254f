#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/GraphBoolean.h"
#include "geometry/tests/GraphTestHelpers.h"

namespace Vorpex {
namespace {

using namespace graphtest;

// ---- whole runs: regions and their contours ----

struct RunRow {
  const char* Name;
  std::vector<Operand> Operands;
  int16_t Level;
  int64_t TwiceArea;  // of the extracted contours, clockwise positive
  int64_t Tolerance;
  size_t Contours;
};

class GraphBooleanRun : public ::testing::TestWithParam<RunRow> {};

TEST_P(GraphBooleanRun, KeepsTheRegionAboveTheLevel) {
  const RunRow& row = GetParam();
  const std::vector<OutContour> out = RunBoolean(row.Operands, row.Level);
  EXPECT_EQ(out.size(), row.Contours);
  EXPECT_NEAR(TwiceArea(out), row.TwiceArea, row.Tolerance);
  for (const OutContour& c : out) {
    EXPECT_TRUE(c.Closed);
    EXPECT_EQ(c.Clockwise, TwiceClockwiseArea(c.Points) > 0);
  }
}

const Poly kSquare = Rect(0, 0, 10, 10);

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphBooleanRun,
    ::testing::Values(
        RunRow{"SingleSquare", {{kSquare}}, 0, 200, 0, 1},
        RunRow{"EqualSquaresUniteToOne", {{kSquare}, {kSquare}}, 0, 200, 0, 1},
        RunRow{"EqualSquaresIntersect", {{kSquare}, {kSquare}}, 1, 200, 0, 1},
        RunRow{"SharedSideUnion", {{kSquare}, {Rect(10, 0, 20, 10)}}, 0, 400, 0, 1},
        RunRow{"OverlapUnion", {{kSquare}, {Rect(5, 5, 15, 15)}}, 0, 350, 0, 1},
        RunRow{"OverlapIntersection", {{kSquare}, {Rect(5, 5, 15, 15)}}, 1, 50, 0, 1},
        RunRow{"OverlapDifference", {{kSquare}, {Rect(5, 5, 15, 15), true}}, 0, 150, 0, 1},
        RunRow{"CoveredDifferenceIsEmpty", {{kSquare}, {Rect(-1, -1, 11, 11), true}}, 0, 0, 0, 0},
        RunRow{"CounterClockwiseAloneVanishes", {{Reversed(kSquare)}}, 0, 0, 0, 0},
        // Outer box, a hole, an island in the hole: three contours.
        RunRow{"NestedIslandInHole",
               {{Rect(0, 0, 100, 100)}, {Reversed(Rect(20, 20, 80, 80))}, {Rect(40, 40, 60, 60)}},
               0,
               2 * (10000 - 3600 + 400),
               0,
               3},
        // Regions touching at one corner stay two contours.
        RunRow{"TouchingCorners", {{kSquare}, {Rect(10, 10, 20, 20)}}, 0, 400, 0, 2},
        RunRow{"StackedRegionsJoinedBySpine", {{kSquare}, {Rect(0, 30, 10, 40)}}, 0, 400, 0, 2},
        RunRow{"FarApartWithLongProbe", {{kSquare}, {Rect(200000, 5, 200010, 15)}}, 0, 400, 0, 2},
        // Figure eight: one lobe winds +1, the other -1.
        RunRow{"FigureEightKeepsClockwiseLobe", {{{{0, 0}, {0, 10}, {10, 0}, {10, 10}}}}, 0, 50, 0, 1},
        // Crossings at fractional points land on their floors.
        RunRow{"FractionalCrossings", {{kSquare}, {{{5, 5}, {7, 20}, {9, 5}}}}, 1, 100 / 3, 3, 1},
        RunRow{"ThinSliver", {{{{0, 0}, {0, 100}, {1, 0}}}}, 0, 100, 0, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- classification details ----

M2dGraphLine* FindLine(M2dGraph& g, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  for (M2dGraphLine* l = g.LineList.FirstLine(); l != nullptr; l = NextOf(l))
    if (l->Start->X == x0 && l->Start->Y == y0 && l->End->X == x1 && l->End->Y == y1) return l;
  return nullptr;
}

void Classify(M2dBoolean& b) {
  b.ComputeIntersections();
  b.ResolveDoubleEdges(!b.YRanges.empty());
  b.ClassifyLines();
}

TEST(GraphClassification, StackedEqualSidesGetSuccessiveLevels) {
  M2dBoolean b;
  b.MergePieces = 0;
  Load(b, kSquare, false, true, 1000);
  Load(b, kSquare, false, true, 2000);
  Classify(b);
  std::vector<int16_t> levels;
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
    if (l->Start->X == 0 && l->End->X == 0 && l->Start->Y == 0) {
      levels.push_back(l->Level);
      // Sorting coincident lines hands the older line's datum to the newer one.
      EXPECT_EQ(l->UserData, reinterpret_cast<void*>(intptr_t{1000}));
    }
  }
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(std::min(levels[0], levels[1]), 0);
  EXPECT_EQ(std::max(levels[0], levels[1]), 1);
}

TEST(GraphClassification, NeutralLinesThroughRegionsCarryTheLocalWinding) {
  // As the lattice does: a border, and neutral lines from inner points to an
  // outside corner and along a border side.
  M2dBoolean b;
  Load(b, Rect(0, 0, 100, 100));
  Load(b, Reversed(Rect(40, 40, 60, 60)));
  M2dGraphPoint* corner = b.FindOrAddPoint(-10, -10);
  b.LineList.AddLine(b.FindOrAddPoint(30, 30), corner, true);  // inside the region
  b.LineList.AddLine(b.FindOrAddPoint(50, 50), corner, true);  // from inside the hole
  b.LineList.AddLine(b.FindOrAddPoint(0, 0), b.FindOrAddPoint(100, 0), true);  // along the bottom side
  Classify(b);
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
    EXPECT_TRUE(l->Marks & kLineMarkLevelAssigned);
    if (!l->IsNeutral()) continue;
    const double mx = (l->Start->ExactX() + l->End->ExactX()) / 2;
    const double my = (l->Start->ExactY() + l->End->ExactY()) / 2;
    if (my == 0) {
      EXPECT_TRUE(l->Level == 0 || l->Level == 1) << "along the side";
      continue;
    }
    const bool inRegion = mx > 0 && mx < 100 && my > 0 && my < 100 && !(mx > 40 && mx < 60 && my > 40 && my < 60);
    EXPECT_EQ(l->Level, inRegion ? 1 : 0) << "piece at (" << mx << ", " << my << ")";
  }
}

TEST(GraphClassification, RayMarkOnlyWhereTheProbeRaySetTheLevel) {
  // Two squares without y ranges: no probe comb, two components. The first
  // point of the list seeds the first one; the second is classified by a
  // vertical ray x = 20 through its lower left corner, crossing its bottom
  // and top sides only.
  M2dBoolean b;
  for (const Poly& sq : {kSquare, Rect(20, 0, 30, 10)}) {
    for (size_t i = 0; i < sq.size(); ++i) {
      const Pt& p = sq[i];
      const Pt& q = sq[(i + 1) % sq.size()];
      b.LineList.AddLine(b.FindOrAddPoint(p.X, p.Y), b.FindOrAddPoint(q.X, q.Y), false);
    }
  }
  Classify(b);
  size_t fromRay = 0;
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
    EXPECT_TRUE(l->Marks & kLineMarkLevelAssigned);
    EXPECT_EQ(l->Level, 0);  // clockwise: outside on the left
    const bool horizontalOfSecond = l->Start->Y == l->End->Y && l->Start->X >= 20;
    EXPECT_EQ((l->Marks & kLineMarkLevelFromRay) != 0, horizontalOfSecond);
    fromRay += (l->Marks & kLineMarkLevelFromRay) != 0;
  }
  EXPECT_EQ(fromRay, 2u);
}

TEST(GraphClassification, VerticalSourceLineUsesHorizontalProbeAlongRegionBorder) {
  M2dBoolean b;
  // The first point of the list seeds its own line. The next component's
  // first point (0,-5) has only a neutral line going straight up along the
  // square's left side, so it is classified by the ray y = 5 through the
  // upper end of that line.
  b.LineList.AddLine(b.FindOrAddPoint(-50, 0), b.FindOrAddPoint(-50, 1), true);
  for (size_t i = 0; i < kSquare.size(); ++i) {
    const Pt& p = kSquare[i];
    const Pt& q = kSquare[(i + 1) % kSquare.size()];
    b.LineList.AddLine(b.FindOrAddPoint(p.X, p.Y), b.FindOrAddPoint(q.X, q.Y), false);
  }
  b.LineList.AddLine(b.FindOrAddPoint(0, -5), b.FindOrAddPoint(0, 5), true);
  Classify(b);
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
    EXPECT_TRUE(l->Marks & kLineMarkLevelAssigned);
    if (!l->IsNeutral()) {
      EXPECT_EQ(l->Level, 0) << l->Start->X << "," << l->Start->Y;
    }
    // Crossing y = 5: the lower piece of the left side, the neutral piece
    // beside it, and the right side.
    const bool crossesRay = (l->Start->Y < 5) != (l->End->Y < 5) && l->Start->X == l->End->X;
    EXPECT_EQ((l->Marks & kLineMarkLevelFromRay) != 0, crossesRay) << l->Start->X << "," << l->Start->Y;
  }
  EXPECT_EQ(FindLine(b, 0, -5, 0, 0)->Level, 0);
}

TEST(GraphClassification, ProbesRemovedAndCutPiecesJoinedAgain) {
  M2dBoolean b;
  Load(b, Rect(0, 0, 100, 100), false, true, 500);
  Load(b, Rect(0, 200, 100, 300));  // a second range: probe comb and spine
  b.Run(0);
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) EXPECT_FALSE(l->IsProbe());
  // The probe at y = 50 cut the sides x = 0 and x = 100; the pieces are one line again.
  EXPECT_EQ(b.LineList.Count, 8u);
  const M2dGraphLine* left = FindLine(b, 0, 0, 0, 100);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->UserData, reinterpret_cast<void*>(intptr_t{500}));
}

TEST(GraphClassification, KeepDoubleEdgesTurnsNeutralLinesIntoPairs) {
  M2dBoolean b;
  b.KeepDoubleEdges = 1;
  Load(b, kSquare);
  // A neutral line inside the square becomes a pair of opposite lines one
  // level down from the inside: both survive selection of level 0.
  M2dGraphLine* n = b.LineList.AddLine(b.FindOrAddPoint(2, 5), b.FindOrAddPoint(8, 5), true);
  b.Run(0);
  EXPECT_FALSE(n->IsNeutral());
  EXPECT_EQ(n->Level, 0);
  const M2dGraphLine* r = FindLine(b, 8, 5, 2, 5);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Level, 0);
  EXPECT_EQ(r->SourceLine, r);
}

TEST(GraphClassification, RemoveUnmarkedLinesKeepsKindMarkedOnes) {
  M2dBooleanWithZInfo b;
  Load(b, Rect(0, 0, 120000, 10));
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l))
    if (l->Start->Y == l->End->Y) l->SetKind(1);
  b.Run(0);
  b.RemoveUnmarkedLines();
  // The long sides were halved by the z split and their halves keep the kind
  // mark; only the two short sides go.
  int64_t length = 0;
  for (M2dGraphLine* l = b.LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
    EXPECT_EQ(l->Kind(), 1);
    length += std::abs(l->End->X - l->Start->X);
  }
  EXPECT_EQ(length, 240000);
}

TEST(GraphClassification, ZValuesCarriedThroughCrossingsIntoResult) {
  M2dBooleanWithZInfo b;
  auto z = [&](int32_t x, int32_t y, int32_t value) {
    b.ZMask[b.FindOrAddPoint(x, y)->MaskIndex].Append(value);
  };
  const Poly a = Rect(0, 0, 100, 100), c = Rect(50, 50, 150, 150);
  for (const Pt& p : a) z(p.X, p.Y, 1000);
  for (const Pt& p : c) z(p.X, p.Y, 3000);
  Load(b, a);
  Load(b, c);
  // Without the probe comb: its touching crossings at c's corners would add
  // more values there, which the crossing on c's side then interpolates too.
  b.YRanges.clear();
  b.Run(0);
  std::vector<OutContour> out;
  b.ExtractResultWithZ(VectorTarget(out), true);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].Points.size(), 8u);
  for (size_t i = 0; i < out[0].Points.size(); ++i) {
    const Pt& p = out[0].Points[i];
    const intptr_t zMean = reinterpret_cast<intptr_t>(out[0].Data[i]);
    // Crossings (100,50) and (50,100) hold one value from each square.
    const bool crossing = (p.X == 100 && p.Y == 50) || (p.X == 50 && p.Y == 100);
    EXPECT_EQ(zMean, crossing ? 2000 : (p.X <= 100 && p.Y <= 100 ? 1000 : 3000)) << p.X << "," << p.Y;
  }
}

}  // namespace
}  // namespace Vorpex
