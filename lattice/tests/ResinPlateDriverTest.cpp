// The reinforcement stages of the lattice run as the job runs them, through
// the engine driver: a resin plate's point stage, and beside it the lattice
// initiated with reinforcement data, the reinforcement sweep and the
// reachable-border file beside the classification thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/driver/LatticeStages.h"
#include "mesh/SharedData.h"
#include "mesh/tests/support/StlFixtures.h"
#include "points/ReinforcementAnalysis.h"
#include "platform/tests/support/TempFolder.h"
#include "points/tests/support/PointStageFixtures.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace Vorpex {
namespace {

using Driver::MDriverSettings;
using Driver::MLatticeRun;
using Driver::MLatticeSettings;
using testing::Box;

// A 20 x 20 mm plate, 2 mm thick, 30 mm above the platform, sliced in
// 0.25 mm layers, as an STL file in dir.
std::wstring PlateStl(const Platform::testing::TempFolder& dir) {
  const std::filesystem::path stl = dir.Path() / "plate.stl";
  std::ofstream(stl, std::ios::binary) << test::BinaryStl(Box(100, 100, 30, 120, 120, 32));
  return stl.wstring();
}

MDriverSettings PlateSettings() {
  MDriverSettings points;
  points.LayerThickness = 2500;
  points.SlicePosition = 1;
  return points;
}

// The default (resin) lattice with its grid foundation; the run stops
// before the analysis, which takes the candidates out of the islands.
TEST(ResinPlateDriver, CandidatesLandInsideTheirIslands) {
  Platform::testing::TempFolder dir;
  MLatticeSettings lattice;
  lattice.AnalyseReinforcement = false;
  MLatticeRun run(PlateSettings(), lattice);
  ASSERT_EQ(run.Run(PlateStl(dir)), 0);

  MDiamondGrid& grid = run.Grid();
  EXPECT_EQ(grid.State, LatticeStateClassified);
  // The classification beside the sweep and the file connected the plate.
  EXPECT_FALSE(grid.RegularConnections.empty() && grid.VerticalConnections.empty());
  EXPECT_GT(run.CandidateCount(), 0u);
  EXPECT_TRUE(run.Swept());
  MSharedData& part = run.Points().Part();
  EXPECT_TRUE(testing::AllLayersReady(part, ReadyReinforcementSwept));

  // Every landed candidate lies in its island's section (boundary
  // included) and carries its layer's z; nothing is left in a level list
  // that the layers reached.
  uint64_t landed = 0;
  Border section;
  for (uint64_t k = 0; k < part.LayerCount(); ++k) {
    const MSharedDataLayer& layer = part.Layers()[k];
    part.GetLayerBorder(section, k);
    for (size_t i = 0; i < layer.Islands.size(); ++i) {
      for (const auto* e = layer.Islands[i].ReinforcementCandidates.First; e != nullptr; e = e->Next, ++landed) {
        const MSupportPoint& p = e->Data;
        EXPECT_EQ(p.Z, layer.Z);
        bool inOuter = false, inHole = false;
        size_t contour = 0;
        for (const BorderContour* c = section.FirstContour; c != nullptr; c = c->Next, ++contour) {
          if (contour >= layer.ContourMap.size() || layer.ContourMap[contour] != static_cast<int32_t>(i)) continue;
          const int at = c->ClassifyPoint(p.X, p.Y);
          if (c->Orientation == 1) inOuter = inOuter || at != 2;
          else inHole = inHole || at == 1;
        }
        EXPECT_TRUE(inOuter && !inHole) << "layer " << k << " island " << i << ": (" << p.X << ", " << p.Y << ")";
      }
    }
  }
  EXPECT_GT(landed, 0u);
  EXPECT_LE(landed, run.CandidateCount());
  for (const ReinforcementLevel& level : run.Data().Levels) {
    if (level.Z <= part.Layers().back().Z) {
      EXPECT_EQ(level.Candidates.Count, 0u) << "level at " << level.Z;
    }
  }

  // The reachable-border file answers for the plate's layers.
  Border reach;
  {
    std::lock_guard<std::mutex> lock(ReachableBorderQueryMutex());
    ASSERT_TRUE(grid.QueryReachableBorder(reach, part.Layers()[1].Z));
  }
  EXPECT_GT(reach.ContourCount, 0);
}

// The whole reinforcement stage: the analysis after the sweep, the file and
// the classification, with the lattice's query.
TEST(ResinPlateDriver, TheAnalysisRunsOnTheLatticesQuery) {
  Platform::testing::TempFolder dir;
  MLatticeRun run(PlateSettings(), MLatticeSettings{});
  ASSERT_EQ(run.Run(PlateStl(dir)), 0);
  ASSERT_NE(run.Reinforcement(), nullptr);
  EXPECT_EQ(run.Reinforcement()->Record(0).ResultCode, 0);
  EXPECT_TRUE(run.Swept());
  EXPECT_FALSE(run.Grid().ReachableBorderPath.empty());
}

// A tall slender resin blade (1 x 4 mm, 50 mm tall, 10 mm above the
// platform) through the whole stage with the lattice's reachable-border
// query: its contacts alone do not hold it against the recoater, so the
// analysis adds balancing points on the reachable rim, the same ones on one
// and on eight analysis threads.
TEST(ResinPlateDriver, SlenderPartGetsTheSameBalancingPointsOnOneAndEightThreads) {
  Platform::testing::TempFolder dir;
  const std::filesystem::path stl = dir.Path() / "blade.stl";
  std::ofstream(stl, std::ios::binary) << test::BinaryStl(Box(100, 100, 10, 101, 104, 60));
  MDriverSettings points;
  points.LayerThickness = 5000;
  points.SlicePosition = 1;
  std::vector<testing::AnalysedPoint> first;
  for (uint32_t workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    MLatticeSettings lattice;
    lattice.AnalysisWorkers = workers;
    MLatticeRun run(points, lattice);
    ASSERT_EQ(run.Run(stl.wstring()), 0);
    ASSERT_NE(run.Reinforcement(), nullptr);
    const std::vector<testing::AnalysedPoint> analysed = testing::AnalysedPointsOf(run.Points().Part());
    const std::vector<testing::AnalysedPoint> balancing = testing::OfCategory(analysed, MSupportPoint::CategoryBalancing);
    EXPECT_FALSE(balancing.empty());
    // No lattice node stands under the blade: every point added comes from
    // the reachable-border file.
    EXPECT_EQ(run.CandidateCount(), 0u);
    for (const testing::AnalysedPoint& p : balancing) EXPECT_EQ(p.State, MSupportPoint::StateReachableBorder);
    if (workers == 1) first = analysed;
    else EXPECT_TRUE(analysed == first);
  }
}

}  // namespace
}  // namespace Vorpex
