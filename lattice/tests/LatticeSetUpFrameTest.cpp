// The set-up's rotated frame, its lattice globals and its place in the
// lattice's states.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::Degrees;
using testing::Rectangle;
using testing::Rings;
using testing::SetBaseParameters;
using testing::SlicedParts;

// 101 layers from z 100000, step 1000, of one ring.
std::vector<Rings> Layers(const std::vector<testing::XY>& ring) { return std::vector<Rings>(101, {ring}); }

const std::vector<testing::XY> kSquare = Rectangle(1000000, 1000000, 1100000, 1100000);

// A diamond (square turned by 45 degrees) around (1000000, 1000000) with
// corners 100000 away: its box is 900000..1100000.
const std::vector<testing::XY> kDiamond = {
    {900000, 1000000}, {1000000, 1100000}, {1100000, 1000000}, {1000000, 900000}};

// Turned by 45 degrees about the box's centre the diamond becomes a square
// of half side 100000 / sqrt 2: its corners map to +-70710 (trunc of
// 70710.678). The box's own corners would map to +-141421. So 9 rows cover
// 141420 from -80000 (centred), and with 3 offset nodes each side the
// lattice has 15 rows from -140000; the same in X. The rotated platform
// (corners 1411385 from the centre) leaves room for the offset.
TEST(LatticeSetUpFrame, RotatedBoxComesFromTheMergedBordersReadOnItsOwnCopy) {
  SlicedParts parts(Layers(kDiamond), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  grid.SetGridParameters(40000, Degrees(45), 4000, 3000, 5, 2, 1, 2000, 3, Degrees(45), 0, Degrees(60));

  // The job's thread keeps reading through its wrapper while the set-up
  // runs on another thread: the set-up must read through a copy of its own
  // (ThreadSanitizer reports a shared read otherwise).
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread setUp([&] {
    ok = grid.SetUpLattice(parts.Wrapper());
    done = true;
  });
  Border border;
  uint64_t reads = 0;
  while (!done) parts.Wrapper().GetMergedBorder(border, reads++ % 101);
  setUp.join();

  ASSERT_TRUE(ok);
  EXPECT_EQ(grid.Result, 0);
  EXPECT_EQ(grid.RotationShiftX, -1000000);
  EXPECT_EQ(grid.RotationShiftY, -1000000);
  EXPECT_TRUE(grid.Rotation.IsRotated());
  EXPECT_EQ(grid.RowCount, 15u);
  EXPECT_EQ(grid.RowOriginY, -140000);
  EXPECT_EQ(grid.CellsPerRow, 15u);
  EXPECT_EQ(grid.ColumnOriginX, -140000);
}

TEST(LatticeSetUpFrame, AbortWhileReadingTheRotatedPartsStopsWithCode18) {
  SlicedParts parts(Layers(kDiamond), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  grid.SetGridParameters(40000, Degrees(45), 4000, 3000, 5, 2, 1, 2000, 3, Degrees(45), 0, Degrees(60));
  ScopedAbortRequest abort;

  EXPECT_FALSE(grid.SetUpLattice(parts.Wrapper()));
  EXPECT_EQ(grid.Result, LatticeResultAborted);
  EXPECT_EQ(grid.State, LatticeStateConstructed);
}

struct GlobalsRow {
  const char* Name;
  int32_t HalfBorderContactWidth;
  int32_t HalfInteriorContactWidth;
  uint64_t StepLimits[5];
  int32_t BorderSelfSupportRise;
};

void PrintTo(const GlobalsRow& row, std::ostream* os) { *os << row.Name; }

class LatticeGlobalsAfterSetUp : public ::testing::TestWithParam<GlobalsRow> {};

// Hull reduction 1 and inner hull reduction 2: H = 2, I = 4, so the step
// counts n(0..4) are 4, 4, 4 x 2, 4 x 3 + 1 + 1 / 2, 4 x 4 + 1 + 9 / 2 =
// 4, 4, 8, 13, 21, times q = 2 x 2000 / (sum of the contact half widths).
// The rise is 1000 x ceil(tan 60deg x border contact half width / 1000).
TEST_P(LatticeGlobalsAfterSetUp, HoldTheLatticeValues) {
  const GlobalsRow& row = GetParam();
  SlicedParts parts(Layers(kSquare), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  grid.HalfBorderContactWidth = row.HalfBorderContactWidth;
  grid.HalfInteriorContactWidth = row.HalfInteriorContactWidth;

  ASSERT_TRUE(grid.SetUpLattice(parts.Wrapper()));

  const MLatticeGlobals& globals = LatticeGlobals();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(globals.ColumnStepLimits[i], row.StepLimits[i]) << i;
  EXPECT_EQ(globals.BorderSelfSupportRise, row.BorderSelfSupportRise);
  EXPECT_EQ(globals.ColumnRatio, 5u);
  EXPECT_EQ(globals.HalfWidth, 20000);
  EXPECT_EQ(globals.Penetration, 2000);  // the top penetration rounded up to whole layers
  EXPECT_EQ(globals.LayerStep, 1000);
  EXPECT_EQ(globals.BeamDiameter, 1000);
  EXPECT_EQ(globals.VerticalPitch, 20000);
  EXPECT_EQ(globals.JoinStepBack, 1);
  EXPECT_EQ(globals.LevelCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LatticeGlobalsAfterSetUp,
    ::testing::Values(GlobalsRow{"QIsTwo", 1000, 1000, {8, 8, 16, 26, 42}, 2000},
                      // q = 0.5: 6.5 and 10.5 truncate.
                      GlobalsRow{"QIsHalf", 4000, 4000, {2, 2, 4, 6, 10}, 7000},
                      // Both half widths 0, allowed at the parameters' minimum: q
                      // is infinite and every limit saturates.
                      GlobalsRow{"ContactWidthSumZeroSaturates", 0, 0,
                                 {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX}, 0}),
    [](const ::testing::TestParamInfo<GlobalsRow>& info) { return std::string(info.param.Name); });

TEST(LatticeSetUpFrame, ARefusedSetUpRunsEveryCheckAgainAndASetUpLatticeStaysSetUp) {
  SlicedParts parts(Layers(kSquare), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  grid.ColumnHeightToWidthRatio = 4;
  grid.GridUpwardsToPartFaults.push_back({1, 2, 3});
  grid.GussetDownwardsToPartFaults.push_back({4, 5, 6});

  EXPECT_FALSE(grid.SetUpLattice(parts.Wrapper()));
  EXPECT_EQ(grid.Result, LatticeResultBadParameters);

  grid.ColumnHeightToWidthRatio = 5;
  EXPECT_TRUE(grid.SetUpLattice(parts.Wrapper()));
  EXPECT_EQ(grid.Result, 0);
  EXPECT_EQ(grid.State, LatticeStateSetUp);
  EXPECT_TRUE(grid.GetGridUpwardsToPartFaults().empty());
  EXPECT_TRUE(grid.GetGussetDownwardsToPartFaults().empty());

  // Set up once: a later call changes nothing, also after a parameter change.
  grid.HalfDiamondWidth = MDiamondGrid::Unset;
  EXPECT_TRUE(grid.SetUpLattice(parts.Wrapper()));
  EXPECT_EQ(grid.State, LatticeStateSetUp);
  EXPECT_EQ(grid.VerticalPitch, 20000);
}

TEST(LatticeSetUpFrame, InitiateGridReportsASetUpFailure) {
  SlicedParts parts(Layers(kSquare), 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  grid.PlatformMaxX = 1100000;
  MReinforcementData data;

  EXPECT_FALSE(grid.InitiateGrid(parts.Wrapper(), &data));
  EXPECT_EQ(grid.Result, LatticeResultOutsideEnvelope);
  EXPECT_EQ(grid.State, LatticeStateConstructed);
  EXPECT_TRUE(data.Levels.empty());
}

}  // namespace
}  // namespace Vorpex
