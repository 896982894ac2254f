// Part clusters through the layers: bodies that merge, end and start, their
// mass and centre of mass, the virtual supports of a first layer on the
// platform, and the centre of mass of a part that weighs nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <string>
#include <vector>

#include "points/detail/PartClusters.h"
#include "points/tests/support/PointStageFixtures.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace Vorpex {
namespace {

using detail::PartCluster;
using detail::PartClusterList;
using testing::Rect;
using testing::Ring;
using testing::StackLayer;
using testing::StackPart;

constexpr double kSquare = 1e10;  // area of a 100000 x 100000 square

// Reads the part's layers and carries the clusters up to layer `upTo`.
class ClusterWalk {
 public:
  ClusterWalk(MSharedData& part, const ReinforcementConstants& c) : part_(part), c_(c) {
    clusters.Start(part.Layers()[0]);
    Accumulate(0);
  }

  void MatchUpTo(uint64_t upTo) {
    for (uint64_t i = layer_ + 1; i <= upTo; ++i) {
      clusters.MatchIslands(part_.Layers()[i - 1], part_.Layers()[i]);
      Accumulate(i);
      layer_ = i;
    }
  }

  PartCluster* ClusterOf(std::size_t island) const { return clusters.IslandClusters()[island]; }

  PartClusterList clusters;
  Border border;

 private:
  void Accumulate(uint64_t i) {
    part_.GetLayerBorder(border, i);
    clusters.AccumulateLayer(border, c_, part_.Layers()[i].Z);
  }

  MSharedData& part_;
  const ReinforcementConstants& c_;
  uint64_t layer_ = 0;
};

ReinforcementConstants UnitWeight() {
  ReinforcementConstants c;
  c.Values[ReinforcementConstants::LayerWeight] = 1.0;  // the mass is the summed area
  return c;
}

TEST(PartClusters, BodiesMergeEndAndStartWithTheirMasses) {
  const StackLayer a{Rect(0, 0, 100000, 100000)};
  const StackLayer b{Rect(200000, 0, 300000, 100000)};
  // 0: A and B; 1: B has ended; 2: D starts where B was; 3: a bridge joins
  // A and D; 4: the bridge has ended and E starts far away.
  StackPart stack({{a[0], b[0]}, {a[0]}, {a[0], b[0]}, {Rect(0, 0, 300000, 100000)}, {Rect(500000, 0, 600000, 100000)}});
  ASSERT_TRUE(stack.Part);
  const ReinforcementConstants c = UnitWeight();
  ClusterWalk walk(*stack.Part, c);
  PartCluster* clusterA = walk.ClusterOf(0);
  PartCluster* clusterB = walk.ClusterOf(1);
  EXPECT_DOUBLE_EQ(clusterA->Mass, kSquare);
  EXPECT_DOUBLE_EQ(clusterA->Area, kSquare);
  EXPECT_DOUBLE_EQ(clusterA->CentroidX, 50000);

  walk.MatchUpTo(1);
  EXPECT_EQ(walk.ClusterOf(0), clusterA);
  EXPECT_DOUBLE_EQ(clusterA->Mass, 2 * kSquare);
  ASSERT_EQ(walk.clusters.Retired().size(), 1u);
  EXPECT_EQ(walk.clusters.Retired().front(), clusterB);

  // D takes the most recently retired cluster, its mass from its own layer.
  walk.MatchUpTo(2);
  EXPECT_EQ(walk.ClusterOf(0), clusterA);
  EXPECT_EQ(walk.ClusterOf(1), clusterB);
  EXPECT_TRUE(walk.clusters.Retired().empty());
  EXPECT_DOUBLE_EQ(clusterB->Mass, kSquare);
  EXPECT_EQ(clusterB->Age, 0u);
  EXPECT_DOUBLE_EQ(clusterA->Mass, 3 * kSquare);

  // The older A absorbs D: 3 + 1 squares, and the bridge of 3.
  walk.MatchUpTo(3);
  EXPECT_EQ(walk.ClusterOf(0), clusterA);
  EXPECT_DOUBLE_EQ(clusterA->Mass, 7 * kSquare);
  EXPECT_NEAR(clusterA->CentreOfMass[0], 850000.0 / 7, 1e-6);
  EXPECT_NEAR(clusterA->CentreOfMass[1], 50000, 1e-6);
  // Layers at z 1000, 2000, 3000 (A), 3000 (D), 4000 (the bridge, 3 squares).
  EXPECT_NEAR(clusterA->CentreOfMass[2], 21000.0 / 7, 1e-9);
  EXPECT_EQ(clusterA->Age, 3u);
  ASSERT_EQ(walk.clusters.Retired().size(), 1u);
  EXPECT_EQ(walk.clusters.Retired().front(), clusterB);
  EXPECT_DOUBLE_EQ(clusterB->Mass, 0.0);

  // The bridge ends; E starts afresh in A's cluster (next idle one of the
  // active list), with only its own mass.
  walk.MatchUpTo(4);
  EXPECT_EQ(walk.ClusterOf(0), clusterA);
  EXPECT_DOUBLE_EQ(clusterA->Mass, kSquare);
  EXPECT_DOUBLE_EQ(clusterA->CentreOfMass[0], 550000);
  EXPECT_EQ(walk.clusters.Active().size(), 1u);
}

TEST(PartClusters, ClustersJoiningOneIslandAboveAllEndInTheOldest) {
  // Three towers; the middle one starts a layer later (younger), then one
  // plate joins all three.
  const Ring left = Rect(0, 0, 100000, 100000), middle = Rect(200000, 0, 300000, 100000),
             right = Rect(400000, 0, 500000, 100000);
  StackPart stack({{left, right}, {left, middle, right}, {left, middle, right}, {Rect(0, 0, 500000, 100000)}});
  ASSERT_TRUE(stack.Part);
  const ReinforcementConstants c = UnitWeight();
  ClusterWalk walk(*stack.Part, c);
  walk.MatchUpTo(2);
  PartCluster* l = walk.ClusterOf(0);
  PartCluster* m = walk.ClusterOf(1);
  PartCluster* r = walk.ClusterOf(2);
  walk.MatchUpTo(3);
  EXPECT_EQ(walk.ClusterOf(0), l);
  // 3 + 2 + 3 tower layers and a plate of 5 squares; every candidate and
  // support list joined too.
  EXPECT_DOUBLE_EQ(l->Mass, 13 * kSquare);
  EXPECT_DOUBLE_EQ(m->Mass, 0.0);
  EXPECT_DOUBLE_EQ(r->Mass, 0.0);
  EXPECT_EQ(walk.clusters.Active().size(), 1u);
  EXPECT_EQ(walk.clusters.Retired().size(), 2u);
}

TEST(PartClusters, SupportsAndCandidatesOfAnAbsorbedClusterMoveAlong) {
  const Ring left = Rect(0, 0, 100000, 100000), right = Rect(200000, 0, 300000, 100000);
  StackPart stack({{left, right}, {Rect(0, 0, 300000, 100000)}});
  ASSERT_TRUE(stack.Part);
  MSharedData& part = *stack.Part;
  testing::AddPoint(part, 0, 0, 50000, 50000, MSupportPoint::BorderPoint);
  testing::AddPoint(part, 0, 1, 250000, 50000, MSupportPoint::BorderPoint);
  testing::AddPoint(part, 0, 1, 260000, 50000, 0, MSupportPoint::Connected | MSupportPoint::HeldBack);
  testing::AddPoint(part, 0, 1, 270000, 50000, 0, 0);
  testing::AddCandidate(part, 0, 1, 240000, 40000);
  testing::MarkPointsFinal(part);
  const ReinforcementConstants c = UnitWeight();
  ClusterWalk walk(part, c);
  walk.clusters.TakeLayerSupports(part.Layers()[0], c);
  EXPECT_TRUE(part.Layers()[0].Islands[1].ReinforcementCandidates.Count == 0);
  walk.MatchUpTo(1);
  PartCluster* k = walk.ClusterOf(0);
  EXPECT_EQ(k->Supports.Count(), 2u);
  EXPECT_EQ(k->BorderReserve.size(), 1u);
  EXPECT_EQ(k->InteriorReserve.size(), 1u);
  ASSERT_EQ(k->Candidates.Count, 1u);
  EXPECT_EQ(k->Candidates.First->Data.Island, &part.Layers()[0].Islands[1]);
  EXPECT_EQ(k->Candidates.First->Data.CachedDistance, -1.0);
  EXPECT_TRUE(k->Changed);
  EXPECT_TRUE(k->RefinementWanted);
}

struct PlatformRow {
  const char* Name;
  double Degrees;  // the 2a x b rectangle turned about its centre
};

class PlatformSupports : public ::testing::TestWithParam<PlatformRow> {};

// The corners of a 2a x b rectangle centred at (cx, cy), turned by deg,
// clockwise, rounded to units.
Ring TurnedRectangle(double a, double b, double cx, double cy, double deg) {
  const double t = deg * std::numbers::pi / 180;
  const double ux = std::cos(t), uy = std::sin(t), vx = -uy, vy = ux;
  Ring ring;
  for (auto [su, sv] : {std::pair{1, 1}, {1, -1}, {-1, -1}, {-1, 1}}) {
    ring.push_back({static_cast<int32_t>(std::lround(cx + su * a * ux + sv * b / 2 * vx)),
                    static_cast<int32_t>(std::lround(cy + su * a * uy + sv * b / 2 * vy))});
  }
  return ring;
}

// Four virtual supports at the corners of the footprint, whichever way it
// is turned: (o / 2) e1 and (m / 2) e2 from the centroid, with o and m the
// rectangle's sides.
TEST_P(PlatformSupports, FourVirtualSupportsAtTheCornersOfARectangularFootprint) {
  const double a = 200000, b = 100000;
  const Ring footprint = TurnedRectangle(a, b, 500000, 500000, GetParam().Degrees);
  StackPart stack({{footprint}, {footprint}});
  ASSERT_TRUE(stack.Part);
  ReinforcementConstants c = UnitWeight();
  c.Values[ReinforcementConstants::BorderArea] = 2.5e9;  // t = sqrt(2a b / 2.5e9) = 4
  c.Values[ReinforcementConstants::BorderForce] = 0.5;
  ClusterWalk walk(*stack.Part, c);
  MSupportPointList created;
  walk.clusters.AddPlatformSupports(walk.border, stack.Part->Layers()[0], c, created);

  const PartCluster* k = walk.ClusterOf(0);
  ASSERT_EQ(k->Supports.Count(), 4u);
  std::vector<bool> matched(4, false);
  for (const detail::SupportPointCluster::Member& m : k->Supports.Members()) {
    EXPECT_EQ(m.Point->ContactType, MSupportPoint::ContactVirtualPlatform);
    EXPECT_EQ(m.Point->Z, stack.Part->Layers()[0].Z);
    EXPECT_NEAR(m.Weight, 1.0, 1e-3);
    EXPECT_NEAR(detail::SupportPointCluster::ForceCapacityOf(m, c), 0.5, 1e-3);
    for (std::size_t i = 0; i < 4; ++i) {
      const double dx = m.Point->X - footprint[i].first, dy = m.Point->Y - footprint[i].second;
      if (std::hypot(dx, dy) < 5) matched[i] = true;
    }
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(matched[i]) << "corner " << i << " has no support";
  EXPECT_EQ(created.Count, 4u);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlatformSupports,
                         ::testing::Values(PlatformRow{"along_x", 0}, PlatformRow{"along_y", 90},
                                           PlatformRow{"turned_left_45", 45}, PlatformRow{"turned_right_45", -45},
                                           PlatformRow{"turned_30", 30}),
                         [](const auto& info) { return std::string(info.param.Name); });

// With equal densities no layer weighs anything. The centre of mass stays
// where it was instead of becoming 0 / 0, so the recoater check still runs:
// a tall narrow body on one border contact tips.
TEST(PartClusters, AWeightlessPartStillMeetsTheRecoater) {
  std::vector<StackLayer> layers(60, StackLayer{Rect(0, 0, 10000, 10000)});
  StackPart stack(layers);
  ASSERT_TRUE(stack.Part);
  MSharedData& part = *stack.Part;
  testing::AddPoint(part, 0, 0, 0, 0, MSupportPoint::BorderPoint);
  testing::MarkPointsFinal(part);
  MReinforcementAnalysisInput input = testing::ResinInput();
  input.DensitySolidPhase = input.DensityLiquidPhase;
  const ReinforcementConstants c = MakeReinforcementConstants(input, part.LayerStep());
  ASSERT_EQ(c[ReinforcementConstants::LayerWeight], 0.0);

  ClusterWalk walk(part, c);
  walk.clusters.TakeLayerSupports(part.Layers()[0], c);
  walk.MatchUpTo(59);
  PartCluster* k = walk.ClusterOf(0);
  EXPECT_EQ(k->Mass, 0.0);
  for (double g : k->CentreOfMass) EXPECT_TRUE(std::isfinite(g));
  // 59 layers of 1000 above the contact, a chord of up to sqrt 2 x 10000 at
  // 5e-7 N per unit: 59000 x 7.07e-3 = 417 N units against the contact's 309.
  EXPECT_EQ(k->EvaluateWeightAndRecoater(part.Layers()[59].Z, c), detail::ClusterTipping);
}

}  // namespace
}  // namespace Vorpex
