// A whole part through the engine driver to a finished lattice: the torus
// sliced, its points computed with the lattice initiated and the first
// classification running beside them, then GenerateGrid.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "bench/TorusStl.h"
#include "bench/driver/GridRun.h"
#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using Driver::MDriverSettings;
using Driver::MGridRun;
using Driver::MGridSettings;

// Binary STL bytes with every vertex moved by (dx, dy, dz) millimetres.
std::string Moved(std::string bytes, float dx, float dy, float dz) {
  for (size_t facet = 84; facet + 50 <= bytes.size(); facet += 50) {
    for (size_t vertex = facet + 12; vertex < facet + 48; vertex += 12) {
      float p[3];
      std::memcpy(p, &bytes[vertex], sizeof p);
      p[0] += dx;
      p[1] += dy;
      p[2] += dz;
      std::memcpy(&bytes[vertex], p, sizeof p);
    }
  }
  return bytes;
}

// The torus (major radius 40 mm, minor 15 mm) with its lowest point 5 mm
// above the platform, centred at (100, 100) mm on a 200 mm platform, cut
// every 0.5 mm, under 3 mm diamonds without a foundation (the lattice
// stands on the platform; its levels 1.5 mm apart reach under the torus's
// down-facing rim, which lies within 2 mm of its lowest point).
TEST(GridDriver, TorusReachesTheFinishedLattice) {
  testing::ScopedLatticeGlobals keep;
  testing::TempFolder dir;
  const std::wstring stl = testing::WriteStl(dir, "torus.stl", Moved(bench::TorusStl(20000), 100, 100, 20));
  MDriverSettings settings;
  settings.LayerThickness = 5000;
  settings.ClassifierThreads = 2;
  MGridSettings grid;
  grid.MaxX = 2000000;
  grid.MaxY = 2000000;
  grid.MaxZ = 1000000;
  grid.DiamondWidth = 30000;
  grid.FoundationType = 0;
  grid.TeamSize = 2;
  MGridRun run(settings, grid);
  std::future<int> result = std::async(std::launch::async, [&] { return run.Run(stl); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the run hangs";
  ASSERT_EQ(result.get(), 0);
  MDiamondGrid& g = *run.Grid();
  EXPECT_EQ(g.State, LatticeStateFinal);
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_TRUE(testing::AllLayersReady(run.Points().Part(), ReadyIslands | ReadyPoints | ReadyFinal));

  // Every support point is served by one classified upward connection.
  uint64_t points = 0;
  for (const MSharedDataLayer& layer : run.Points().Part().Layers()) {
    for (const MIslandRecord& island : layer.Islands) points += island.Points.Count;
  }
  EXPECT_GT(points, 10u);
  EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), points);
  uint64_t gridJoins = 0;
  const auto check = [&](const MUpwardsConnection& c) {
    EXPECT_NE(c.Kind, Unclassified);
    EXPECT_GE(c.Points.size(), 2u);
    if (c.Kind != UGr2P) return;
    ++gridJoins;
    // A grid connection ends on a joined lattice node that keeps members.
    const MConnectionPoint& end = c.Points.back();
    const int64_t k = (int64_t{end.Z} - g.LatticeBottomZ) / g.VerticalPitch - 1;
    const int64_t column = (int64_t{end.X} - g.ColumnOriginX) / g.HalfDiamondWidth;
    const int64_t row = (int64_t{end.Y} - g.RowOriginY) / g.HalfDiamondWidth;
    ASSERT_TRUE(k >= 0 && k < int64_t(g.LevelCount) && column >= 0 && column < int64_t(g.CellsPerRow) && row >= 0 &&
                row < int64_t(g.RowCount));
    const Cell& node = g.LevelCells[k][uint64_t(row) * g.CellsPerRow + uint64_t(column)];
    EXPECT_TRUE(node.Has(Cell::GridJoin));
    EXPECT_TRUE(node.Has(Cell::GroupA));
  };
  for (const MUpwardsConnection& c : g.RegularConnections) check(c);
  for (const MUpwardsConnection& c : g.VerticalConnections) check(c);
  // The torus hovers over the platform with the lattice under it: most
  // points join the lattice.
  EXPECT_GT(2 * gridJoins, points);
  // The foundation stands under the lattice.
  uint64_t foundation = 0;
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) foundation += (g.Columns[i].Marks & ColumnRecord::FoundationNode) != 0;
  EXPECT_GT(foundation, 0u);
}

}  // namespace
}  // namespace Vorpex
