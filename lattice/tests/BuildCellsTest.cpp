// BuildCells and InitiateGrid on sliced parts: results, states, the same
// cells for every thread count, and the cells the initiation leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <numeric>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::CellBits;
using testing::Degrees;
using testing::Rectangle;
using testing::Rings;
using testing::SetBaseParameters;
using testing::SlicedParts;
using testing::XY;

// A ring (an octagon with an octagonal hole) whose size changes from layer
// to layer, centred on (1000000, 1000000); radii in internal units.
std::vector<XY> Octagon(int32_t radius, bool clockwise) {
  std::vector<XY> ring;
  for (int i = 0; i < 8; ++i) {
    const double a = (clockwise ? -1 : 1) * 6.283185307179586 * (i + 0.5) / 8;
    ring.emplace_back(1000000 + 1000 * static_cast<int32_t>(std::lround(radius * std::cos(a) / 1000)),
                      1000000 + 1000 * static_cast<int32_t>(std::lround(radius * std::sin(a) / 1000)));
  }
  return ring;
}

std::vector<Rings> RingLayers(int count) {
  std::vector<Rings> layers;
  for (int i = 0; i < count; ++i) {
    const int32_t outer = 60000 + 2000 * (i % 17);
    layers.push_back({Octagon(outer, true), Octagon(outer - 25000, false)});
  }
  return layers;
}

// Runs fn on another thread and fails the program when it has not returned
// within the limit: a marking that hangs must not hang the suite.
template <class Fn>
auto WithinSeconds(int seconds, Fn fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "still running after %d s\n", seconds);
    std::_Exit(1);
  }
  return done.get();
}

struct TeamRow {
  const char* Name;
  bool Rotated;
};

void PrintTo(const TeamRow& row, std::ostream* os) { *os << row.Name; }

class BuildCellsTeams : public ::testing::TestWithParam<TeamRow> {};

// 60 layers of changing rings from z 100000: three cell arrays see them.
// Every thread count gives the same cells, bit for bit.
TEST_P(BuildCellsTeams, GiveTheSameCellsForOneTwoAndEightThreads) {
  SlicedParts parts(RingLayers(60), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  std::vector<std::vector<uint64_t>> cells;
  for (const int team : {1, 2, 8}) {
    MDiamondGrid grid;
    SetBaseParameters(grid);
    if (GetParam().Rotated) {
      grid.SetGridParameters(40000, Degrees(45), 4000, 3000, 5, 2, 1, 2000, 3, Degrees(30), 0, Degrees(60));
    }
    grid.TeamSize = team;
    grid.Parts = &parts.Wrapper();
    ASSERT_TRUE(grid.SetUpLattice(parts.Wrapper()));
    ASSERT_TRUE(grid.BuildCells()) << grid.Result;
    EXPECT_EQ(grid.State, LatticeStateCellsBuilt);
    cells.push_back(CellBits(grid));
  }
  ASSERT_FALSE(cells[0].empty());
  EXPECT_TRUE(cells[0] == cells[1]);
  EXPECT_TRUE(cells[0] == cells[2]);
  // The part left its marks: some nodes stand on it, some members are gone.
  const auto count = [&](uint64_t bit) {
    return std::count_if(cells[0].begin(), cells[0].end(), [bit](uint64_t b) { return (b & bit) != 0; });
  };
  EXPECT_GT(count(Cell::OnPart), 0);
  EXPECT_GT(count(Cell::PartShadow), 0);
  EXPECT_GT(count(Cell::Chosen), 0);
  EXPECT_LT(count(Cell::NodeVertical), count(Cell::Reached));
}

INSTANTIATE_TEST_SUITE_P(Frames, BuildCellsTeams,
                         ::testing::Values(TeamRow{"Machine", false}, TeamRow{"RotatedThirtyDegrees", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BuildCells, InitiateGridLeavesTheCellsThatBuildCellsLeft) {
  SlicedParts parts(RingLayers(45), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid built;
  SetBaseParameters(built);
  built.Parts = &parts.Wrapper();
  ASSERT_TRUE(built.SetUpLattice(parts.Wrapper()));
  ASSERT_TRUE(built.BuildCells());

  MDiamondGrid initiated;
  SetBaseParameters(initiated);
  ASSERT_TRUE(initiated.InitiateGrid(parts.Wrapper(), nullptr));

  EXPECT_EQ(initiated.Parts, &parts.Wrapper());
  EXPECT_EQ(initiated.State, LatticeStateInitiated);
  EXPECT_EQ(initiated.Result, LatticeResultOk);
  const std::vector<uint64_t> cells = CellBits(initiated);
  EXPECT_TRUE(cells == CellBits(built));
  // The snapshot holds bits 0-9.
  for (uint64_t bits : cells) ASSERT_EQ((bits >> 10) & Cell::Members, bits & Cell::Members);
}

TEST(BuildCells, AnOpenContourGivesNonManifoldInputAndEnds) {
  const ScopedAbortRequest clearAtEnd(false);
  SlicedParts parts(RingLayers(40), 100000, 1000, 0, 17);
  ASSERT_TRUE(parts.Ok());
  for (const int team : {1, 8}) {
    AbortRequested().store(0);
    MDiamondGrid grid;
    SetBaseParameters(grid);
    grid.TeamSize = team;
    grid.Parts = &parts.Wrapper();
    ASSERT_TRUE(grid.SetUpLattice(parts.Wrapper()));

    EXPECT_FALSE(WithinSeconds(60, [&] { return grid.BuildCells(); }));
    EXPECT_EQ(grid.Result, LatticeResultNonManifold) << team << " threads";
    EXPECT_EQ(grid.State, LatticeStateSetUp);
    EXPECT_NE(AbortRequested().load(), 0);
  }
}

TEST(BuildCells, AnAbortRequestedBeforehandStopsWithCode18) {
  SlicedParts parts(RingLayers(20), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  grid.Parts = &parts.Wrapper();
  ASSERT_TRUE(grid.SetUpLattice(parts.Wrapper()));
  const ScopedAbortRequest abort;

  EXPECT_FALSE(grid.BuildCells());
  EXPECT_EQ(grid.Result, LatticeResultAborted);
  EXPECT_EQ(grid.State, LatticeStateSetUp);
}

TEST(BuildCells, WithoutLayerDataIsAParameterError) {
  SlicedParts parts(RingLayers(20), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  ASSERT_TRUE(grid.SetUpLattice(parts.Wrapper()));

  EXPECT_FALSE(grid.BuildCells());
  EXPECT_EQ(grid.Result, LatticeResultBadParameters);
  EXPECT_EQ(grid.State, LatticeStateSetUp);
}

}  // namespace
}  // namespace Vorpex
