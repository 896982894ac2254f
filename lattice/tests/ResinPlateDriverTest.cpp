// The reinforcement stages of the lattice run as the job runs them, through
// the engine driver: a resin plate's point stage, and beside it the lattice
// initiated with reinforcement data, the reinforcement sweep and the
// reachable-border file beside the classification thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/driver/LatticeStages.h"
#include "mesh/SharedData.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/tests/support/TempFolder.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using Driver::MDriverSettings;
using Driver::MLatticeRun;
using Driver::MLatticeSettings;
using testing::Box;

// A 20 x 20 mm plate, 2 mm thick, 30 mm above the platform, sliced in
// 0.25 mm layers; the default (resin) lattice with its grid foundation.
TEST(ResinPlateDriver, CandidatesLandInsideTheirIslands) {
  Platform::testing::TempFolder dir;
  const std::filesystem::path stl = dir.Path() / "plate.stl";
  std::ofstream(stl, std::ios::binary) << test::BinaryStl(Box(100, 100, 30, 120, 120, 32));
  MDriverSettings points;
  points.LayerThickness = 2500;
  points.SlicePosition = 1;
  MLatticeRun run(points, MLatticeSettings{});
  ASSERT_EQ(run.Run(stl.wstring()), 0);

  MDiamondGrid& grid = run.Grid();
  EXPECT_EQ(grid.State, LatticeStateClassified);
  EXPECT_GT(run.CandidateCount(), 0u);
  EXPECT_TRUE(run.Swept());
  MSharedData& part = run.Points().Part();
  EXPECT_TRUE(testing::AllLayersReady(part, ReadyReinforcementSwept));

  // Every landed candidate lies in its island's section (boundary
  // included), carries its layer's z, and nothing is left in a level list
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
    std::lock_guard<std::mutex> lock(ReachableBorderQueryLock());
    ASSERT_TRUE(grid.QueryReachableBorder(reach, part.Layers()[1].Z));
  }
  EXPECT_GT(reach.ContourCount, 0);
}

}  // namespace
}  // namespace Vorpex
