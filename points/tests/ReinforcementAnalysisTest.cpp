// The reinforcement analysis of whole parts written as slice stacks, with
// points and lattice candidates placed by hand and a lattice stand-in that
// answers the reachable-border query: which points it adds, how they look,
// and that they survive the point cache.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Abort.h"
#include "points/PointCache.h"
#include "points/detail/PartClusters.h"
#include "points/tests/support/PointStageFixtures.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace Vorpex {
namespace {

using testing::AnalysedPoint;
using testing::FakeReachableBorder;
using testing::Rect;
using testing::StackLayer;
using testing::StackPart;

// A 1 x 1 mm tower of `layers` layers of 0.1 mm, held by one border point
// at its corner (0, 0) on the first layer. From about 4.4 mm up the
// recoater's load on a diagonal chord (sqrt 2 mm at 5 N/m) about the
// vertical through that point is more than the contact's 309 N units.
struct Tower {
  explicit Tower(int layers = 100) : Stack(std::vector<StackLayer>(layers, StackLayer{Rect(0, 0, 10000, 10000)})) {
    if (!Stack.Part) return;
    testing::AddPoint(*Stack.Part, 0, 0, 0, 0, MSupportPoint::BorderPoint);
  }
  MSharedData& Part() { return *Stack.Part; }
  StackPart Stack;
};

std::vector<AnalysedPoint> OfState(const std::vector<AnalysedPoint>& points, uint8_t state) {
  std::vector<AnalysedPoint> out;
  for (const AnalysedPoint& p : points) {
    if (p.State == state) out.push_back(p);
  }
  return out;
}

bool Analyse(MSharedData& part, ReachableBorderQueryOperator& lattice, MReinforcementAnalysisInput& input,
             bool restsOnPlatform = false) {
  testing::MarkPointsFinal(part);
  return AnalysePartReinforcement(input, part, lattice, restsOnPlatform);
}

TEST(ReinforcementAnalysis, ACandidateBecomesABalancingPointOfItsIsland) {
  Tower tower;
  ASSERT_TRUE(tower.Stack.Part);
  testing::AddCandidate(tower.Part(), 30, 0, 5000, 5000, 3);
  FakeReachableBorder lattice;
  MReinforcementAnalysisInput input = testing::ResinInput();
  EXPECT_TRUE(Analyse(tower.Part(), lattice, input));
  EXPECT_EQ(input.ResultCode, 0);

  const std::vector<AnalysedPoint> fromCandidates = OfState(testing::AnalysedPointsOf(tower.Part()), 2);
  ASSERT_EQ(fromCandidates.size(), 1u);
  const AnalysedPoint& p = fromCandidates[0];
  EXPECT_EQ(p.Layer, 30u);
  EXPECT_EQ(p.Island, 0u);
  EXPECT_EQ(p.X, 5000);
  EXPECT_EQ(p.Y, 5000);
  EXPECT_EQ(p.Z, tower.Part().Layers()[30].Z);
  EXPECT_EQ(p.Category, MSupportPoint::CategoryBalancing);
  EXPECT_EQ(p.Flags, MSupportPoint::BorderPoint);
  EXPECT_EQ(p.ContactType, MSupportPoint::ContactBorder);
  EXPECT_EQ(p.StateValues[0], -1);
  EXPECT_EQ(p.StateValues[1], -1);
  EXPECT_EQ(tower.Part().Layers()[30].Islands[0].ReinforcementCandidates.Count, 0u);
  const MSupportPoint& record = tower.Part().Layers()[30].Islands[0].Points.Last->Data;
  EXPECT_EQ(record.Value, 0.0);
  EXPECT_EQ(record.StateByte, 3);
}

struct BorderPointRow {
  const char* Name;
  std::vector<testing::Ring> Reachable;
  uint8_t Flags;  // of the first point placed on the border
};

class ReachableBorderPoints : public ::testing::TestWithParam<BorderPointRow> {};

// The first point goes to the corner farthest from the holding point,
// (10000, 10000), moved by the beam (2000) into the material along the
// mean of the directions to the vertices 1.2 mm (beam + connection width)
// back and forward along the contour: both lead to (0, 0), so the
// direction is (-1, -1) / sqrt 2: (8586, 8586), and its direction scaled
// by 1.2 mm in StateValues. From the lattice's border it counts at once;
// from the section itself (nothing reachable) it can be removed again.
TEST_P(ReachableBorderPoints, TheFarthestCornerLeansIntoTheMaterial) {
  Tower tower;
  ASSERT_TRUE(tower.Stack.Part);
  FakeReachableBorder lattice(GetParam().Reachable);
  MReinforcementAnalysisInput input = testing::ResinInput();
  EXPECT_TRUE(Analyse(tower.Part(), lattice, input));
  EXPECT_GT(lattice.Calls(), 0u);

  const std::vector<AnalysedPoint> placed = OfState(testing::AnalysedPointsOf(tower.Part()), 1);
  ASSERT_FALSE(placed.empty());
  const AnalysedPoint& p = placed[0];
  EXPECT_GT(p.Layer, 40u);
  EXPECT_EQ(p.Z, tower.Part().Layers()[p.Layer].Z);
  EXPECT_EQ(p.X, 8586);
  EXPECT_EQ(p.Y, 8586);
  EXPECT_EQ(p.StateValues[0], -8485);
  EXPECT_EQ(p.StateValues[1], -8485);
  EXPECT_EQ(p.Category, MSupportPoint::CategoryBalancing);
  EXPECT_EQ(p.Flags, GetParam().Flags);
  EXPECT_EQ(p.ContactType, MSupportPoint::ContactBorder);
  EXPECT_EQ(p.ConnectionBits, 0);
  // Every point it placed lies in the tower, on a layer of its own z.
  for (const AnalysedPoint& q : placed) {
    EXPECT_TRUE(q.X > 0 && q.X < 10000 && q.Y > 0 && q.Y < 10000) << q.X << ", " << q.Y;
    EXPECT_EQ(q.Z, tower.Part().Layers()[q.Layer].Z);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReachableBorderPoints,
    ::testing::Values(BorderPointRow{"lattice_reaches_everything", {Rect(-50000, -50000, 60000, 60000)},
                                     MSupportPoint::BorderPoint},
                      BorderPointRow{"nothing_reachable", {}, MSupportPoint::BorderPoint | MSupportPoint::Removable}),
    [](const auto& info) { return std::string(info.param.Name); });

// The lattice reaches only the strip x < 4000 of the tower. The cut keeps
// the section's corners (0, 0) and (0, 10000); the new vertex (4000, 10000)
// after the latter stands for it, and (4000, 0) after it is dropped. The
// farthest of them from the holding point, (4000, 10000), places its point
// at the corner (0, 10000), moved into the material along (1, -1) / sqrt 2.
TEST(ReinforcementAnalysis, NewVerticesOfTheCutStandForTheSectionVertexBeforeThem) {
  Tower tower;
  ASSERT_TRUE(tower.Stack.Part);
  FakeReachableBorder lattice({Rect(-5000, -5000, 4000, 15000)});
  MReinforcementAnalysisInput input = testing::ResinInput();
  EXPECT_TRUE(Analyse(tower.Part(), lattice, input));
  const std::vector<AnalysedPoint> placed = OfState(testing::AnalysedPointsOf(tower.Part()), 1);
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed[0].X, 1414);
  EXPECT_EQ(placed[0].Y, 8586);
  EXPECT_EQ(placed[0].StateValues[0], 8485);
  EXPECT_EQ(placed[0].StateValues[1], -8485);
  for (const AnalysedPoint& p : placed) EXPECT_LT(p.X, 4000) << p.X << ", " << p.Y;
}

// A 40 x 1 mm wall held at (0, 0); the lattice reaches x < 30 mm. The cut's
// new vertex (300000, 10000) stands for the section corner (0, 10000) far
// behind it, so it stays far from every support after a point was placed at
// that corner: the same point must not be placed again and again. At the
// corner the walk back reaches (400000, 0), the walk forward (400000, 10000):
// d = (0.99992, -0.01250), and the point lies at (1999, 10000 - 24).
TEST(ReinforcementAnalysis, AVertexFarFromItsCornerPlacesThatCornersPointOnce) {
  StackPart stack(std::vector<StackLayer>(100, StackLayer{Rect(0, 0, 400000, 10000)}));
  ASSERT_TRUE(stack.Part);
  testing::AddPoint(*stack.Part, 0, 0, 0, 0, MSupportPoint::BorderPoint);
  FakeReachableBorder lattice({Rect(-5000, -5000, 300000, 15000)});
  MReinforcementAnalysisInput input = testing::ResinInput();
  EXPECT_TRUE(Analyse(*stack.Part, lattice, input));
  const std::vector<AnalysedPoint> placed = OfState(testing::AnalysedPointsOf(*stack.Part), 1);
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed[0].X, 1999);
  EXPECT_EQ(placed[0].Y, 9976);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      EXPECT_FALSE(placed[i].X == placed[j].X && placed[i].Y == placed[j].Y && placed[i].Z == placed[j].Z)
          << placed[i].X << ", " << placed[i].Y << " at " << placed[i].Z;
    }
  }
}

struct SuctionRow {
  const char* Name;
  double SuctionKPa;
  std::size_t Anchors;  // worked by hand
};

class SuctionChecks : public ::testing::TestWithParam<SuctionRow> {};

// A 20 x 20 mm plate of two layers on four border points. At 10 kPa the
// suction is 4 N on the second layer against 4 x 0.21 N: the contacts are
// pulled off, and ceil((4 - 0.84) / 0.84) = 4 anchors are taken from the
// candidates. Without suction both suction loops are skipped and nothing
// else fails.
TEST_P(SuctionChecks, SuctionAddsAnchorsFromTheCandidates) {
  StackPart stack({{Rect(0, 0, 200000, 200000)}, {Rect(0, 0, 200000, 200000)}});
  ASSERT_TRUE(stack.Part);
  MSharedData& part = *stack.Part;
  for (auto [x, y] : {std::pair{20000, 20000}, {180000, 20000}, {180000, 180000}, {20000, 180000}}) {
    testing::AddPoint(part, 0, 0, x, y, MSupportPoint::BorderPoint);
  }
  for (int32_t x = 50000; x <= 150000; x += 50000) {
    for (int32_t y = 50000; y <= 150000; y += 50000) testing::AddCandidate(part, 1, 0, x, y);
  }
  FakeReachableBorder lattice;
  MReinforcementAnalysisInput input = testing::ResinInput();
  input.SuctionLoad = GetParam().SuctionKPa * 1000 / 1000 / 1000 / 10000 / 10000;
  EXPECT_TRUE(Analyse(part, lattice, input));
  EXPECT_EQ(input.InsufficientPoints, 0);

  const std::vector<AnalysedPoint> points = testing::AnalysedPointsOf(part);
  const std::vector<AnalysedPoint> anchors = testing::OfCategory(points, MSupportPoint::CategorySuction);
  EXPECT_EQ(anchors.size(), GetParam().Anchors);
  EXPECT_EQ(points.size(), 4 + GetParam().Anchors);
  for (const AnalysedPoint& p : anchors) {
    EXPECT_EQ(p.Layer, 1u);
    EXPECT_EQ(p.State, MSupportPoint::StateLatticeCandidate);
    EXPECT_EQ(p.Flags, MSupportPoint::Anchor);
    EXPECT_EQ(p.ContactType, MSupportPoint::ContactAnchor);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SuctionChecks,
                         ::testing::Values(SuctionRow{"ten_kilopascal", 10.0, 4}, SuctionRow{"no_suction", 0.0, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ReinforcementAnalysis, TooFewCandidatesForTheSuctionSetTheFlag) {
  StackPart stack({{Rect(0, 0, 200000, 200000)}, {Rect(0, 0, 200000, 200000)}});
  ASSERT_TRUE(stack.Part);
  testing::AddPoint(*stack.Part, 0, 0, 100000, 100000, MSupportPoint::BorderPoint);
  testing::AddCandidate(*stack.Part, 1, 0, 50000, 50000);
  FakeReachableBorder lattice;
  MReinforcementAnalysisInput input = testing::ResinInput();
  EXPECT_TRUE(Analyse(*stack.Part, lattice, input));
  EXPECT_EQ(input.InsufficientPoints, 1);
  EXPECT_EQ(testing::OfCategory(testing::AnalysedPointsOf(*stack.Part), MSupportPoint::CategorySuction).size(), 1u);
}

struct PlatformRow {
  const char* Name;
  bool RestsOnPlatform;
  bool Balanced;  // points added
};

class OnThePlatform : public ::testing::TestWithParam<PlatformRow> {};

// On the platform the tower stands on its whole footprint (four virtual
// supports at its corners) instead of its one point, and holds.
TEST_P(OnThePlatform, AFootprintOnThePlatformHoldsWhereOnePointDoesNot) {
  Tower tower(60);
  ASSERT_TRUE(tower.Stack.Part);
  FakeReachableBorder lattice({Rect(-50000, -50000, 60000, 60000)});
  MReinforcementAnalysisInput input = testing::ResinInput();
  EXPECT_TRUE(Analyse(tower.Part(), lattice, input, GetParam().RestsOnPlatform));
  const std::size_t balancing =
      testing::OfCategory(testing::AnalysedPointsOf(tower.Part()), MSupportPoint::CategoryBalancing).size();
  EXPECT_EQ(balancing > 0, GetParam().Balanced);
}

INSTANTIATE_TEST_SUITE_P(Rows, OnThePlatform,
                         ::testing::Values(PlatformRow{"on_one_point", false, true},
                                           PlatformRow{"on_the_platform", true, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two towers: one balanced by a lattice candidate (State 2), the other by a
// point on the reachable border (State 1, with its two values).
TEST(ReinforcementAnalysis, AddedPointsKeepTheirStatesThroughThePointCache) {
  const std::vector<StackLayer> layers(100, StackLayer{Rect(0, 0, 10000, 10000), Rect(200000, 0, 210000, 10000)});
  StackPart stack(layers);
  ASSERT_TRUE(stack.Part);
  MSharedData& part = *stack.Part;
  testing::AddPoint(part, 0, 0, 0, 0, MSupportPoint::BorderPoint);
  testing::AddPoint(part, 0, 1, 200000, 0, MSupportPoint::BorderPoint);
  testing::AddCandidate(part, 30, 0, 5000, 5000);
  FakeReachableBorder lattice({Rect(-50000, -50000, 260000, 60000)});
  MReinforcementAnalysisInput input = testing::ResinInput();
  ASSERT_TRUE(Analyse(part, lattice, input));
  const std::vector<AnalysedPoint> before = testing::AnalysedPointsOf(part);
  ASSERT_FALSE(OfState(before, 1).empty());
  ASSERT_FALSE(OfState(before, 2).empty());

  const std::wstring path = (stack.Dir.Path() / "part.vorpex_pnts").wstring();
  std::string narrow(path.begin(), path.end());
  std::FILE* file = std::fopen(narrow.c_str(), "wb+");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WritePointCache(part, MPointCacheParameters{}, file));
  StackPart again(layers, false);
  ASSERT_TRUE(again.Part);
  MPointCacheParameters read;
  ASSERT_TRUE(ReadPointCache(path, *again.Part, read));
  const std::vector<AnalysedPoint> after = testing::AnalysedPointsOf(*again.Part);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].Layer, before[i].Layer);
    EXPECT_EQ(after[i].X, before[i].X);
    EXPECT_EQ(after[i].Y, before[i].Y);
    EXPECT_EQ(after[i].Z, before[i].Z);
    EXPECT_EQ(after[i].State, before[i].State);
    EXPECT_EQ(after[i].Flags, before[i].Flags & (MSupportPoint::BorderPoint | MSupportPoint::Anchor));
    EXPECT_EQ(after[i].StateValues[0], before[i].StateValues[0]);
    EXPECT_EQ(after[i].StateValues[1], before[i].StateValues[1]);
  }
}

TEST(ReinforcementAnalysis, AbortEndsTheWaitForAFinalLayer) {
  Tower tower(20);
  ASSERT_TRUE(tower.Stack.Part);
  // Layer 10 never becomes final.
  for (uint64_t i = 0; i < 10; ++i) tower.Part().Layers()[i].MarkReady(ReadyPoints | ReadyFinal);
  FakeReachableBorder lattice;
  MReinforcementAnalysisInput input = testing::ResinInput();
  ScopedAbortRequest abort(false);
  std::future<bool> walked = std::async(std::launch::async, [&] {
    return AnalysePartReinforcement(input, tower.Part(), lattice, false);
  });
  EXPECT_EQ(walked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  abort.Raise();
  ASSERT_EQ(walked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(walked.get());
}

// A cluster held by a point at (0, 0) and a removable one at (0, 20000);
// only its weight acts, 0.05 N at x = 1000 or 3000. Each point holds a
// moment of 100 about the axis along both (x = 0): together 200, alone 100
// against 0.05 N x the distance.
struct RefineRow {
  const char* Name;
  double CentreX;
  bool Removed;
};

class Refinement : public ::testing::TestWithParam<RefineRow> {};

TEST_P(Refinement, AnAddedPointThatIsNotNeededGoesBackToTheReserve) {
  ReinforcementConstants c;
  c.Values[ReinforcementConstants::BorderWeight] = 1.0;
  c.Values[ReinforcementConstants::BorderForce] = 1.0;
  c.Values[ReinforcementConstants::BorderMoment] = 100.0;
  RecoaterLoadSweep sweep;
  detail::PartCluster k(&sweep);
  k.Reset();
  std::deque<MSupportPoint> points(2);
  for (MSupportPoint& p : points) p.Flags = MSupportPoint::BorderPoint;
  points[1].Y = 20000;
  points[0].ConnectionBits = MSupportPoint::Connected;
  k.TakeSupportPoint(&points[0], c);  // counts, and wants refinement
  k.UseAddedPoint(&points[1], c);
  k.Mass = 0.05;
  k.CentreOfMass = {GetParam().CentreX, 0, 0};

  MReinforcementAnalysisInput input;
  detail::QueryContext context;
  EXPECT_TRUE(k.Stabilise(input, 1000, c, context));
  EXPECT_FALSE(k.RefinementWanted);
  EXPECT_EQ(input.InsufficientPoints, 0);
  if (GetParam().Removed) {
    EXPECT_EQ(k.Supports.Count(), 1u);
    ASSERT_EQ(k.InteriorReserve.size(), 1u);
    EXPECT_EQ(k.InteriorReserve[0], &points[1]);
  } else {
    EXPECT_EQ(k.Supports.Count(), 2u);
    EXPECT_TRUE(k.InteriorReserve.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Refinement,
                         ::testing::Values(RefineRow{"not_needed", 1000, true}, RefineRow{"needed", 3000, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
