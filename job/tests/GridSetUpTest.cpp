// The lattice set-up from the run's settings: what is handed over, the
// shrunk platform, halves and angles.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "job/OutputWriting.h"
#include "job/detail/GridStages.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"

namespace Vorpex {
namespace {

struct SetUpRow {
  const char* Label;
  void (*Change)(MEngineSettings& settings);
  void (*Check)(const MDiamondGrid& grid);
};
void PrintTo(const SetUpRow& row, std::ostream* out) { *out << row.Label; }

class GridSetUp : public ::testing::TestWithParam<SetUpRow> {};

TEST_P(GridSetUp, HandsTheSettingsToTheLattice) {
  testing::RecordingLogger logger;
  MGenerationRun run;
  InternalProgress progress{logger, nullptr, nullptr};
  MProcessingInfo info{run, progress};
  MEngineSettings& s = run.Input.Settings;
  s.Machine.LaserBeamDiameter = 1001;
  s.Machine.BuildEnvelope.Rectangular = {0, 0, 0, 2000000, 1000000, 800000};
  s.TopConnection.InteriorPointContactWidth = 2001;
  s.TopConnection.Width = 6000;
  s.Grid.DiamondWidth = 80000;
  s.Grid.DiamondAngle = 45.0;
  s.Grid.Foundation = FoundationKindGrid;
  s.Grid.MaxFoundationHeight = 80000;
  GetParam().Change(s);
  // The node outlives the lattice whose progress item hangs under it.
  QztProgressNode gridNode(1);
  MMultipleSharedDataWrapper parts;
  MDiamondGrid grid;
  detail::SetUpGrid(run.Input, info, grid, parts, gridNode);
  GetParam().Check(grid);
}

constexpr int32_t kUnset = MDiamondGrid::Unset;

INSTANTIATE_TEST_SUITE_P(
    Job, GridSetUp,
    ::testing::Values(
        // (1001 + 1) / 2 = 501 on every side.
        SetUpRow{"rectangle_shrunk_by_half_the_beam_rounded_up", [](MEngineSettings&) {},
                 [](const MDiamondGrid& g) {
                   EXPECT_EQ(g.PlatformMinX, 501);
                   EXPECT_EQ(g.PlatformMinY, 501);
                   EXPECT_EQ(g.PlatformMaxX, 2000000 - 501);
                   EXPECT_EQ(g.PlatformMaxY, 1000000 - 501);
                   EXPECT_EQ(g.BeamDiameter, 1001);
                   EXPECT_EQ(g.RectangularPlatform, 1);
                 }},
        SetUpRow{"circle_radius_less_half_the_beam",
                 [](MEngineSettings& s) {
                   s.Machine.BuildEnvelope.PlatformShape = 1;
                   s.Machine.BuildEnvelope.Circular = {0, 500000, 1000000, 1200000, 1300000};
                 },
                 [](const MDiamondGrid& g) {
                   EXPECT_EQ(g.RectangularPlatform, 0);
                   EXPECT_EQ(g.PlatformRadius, 1000000 - 501);
                   EXPECT_EQ(g.PlatformCenterX, 1200000);
                   EXPECT_EQ(g.PlatformCenterY, 1300000);
                   EXPECT_EQ(g.EnvelopeMaxZ, 500000);
                 }},
        SetUpRow{"halves_rounded_down",
                 [](MEngineSettings&) {},
                 [](const MDiamondGrid& g) {
                   EXPECT_EQ(g.HalfInteriorContactWidth, 1000);
                   EXPECT_EQ(g.HalfTopWidth, 3000);
                 }},
        SetUpRow{"negative_and_saturated_lengths_are_not_handed",
                 [](MEngineSettings& s) {
                   s.TopConnection.Penetration = -5;
                   s.BottomConnection.ContactMargin = 2147483647;
                   s.BottomConnection.Penetration = 2147483646;
                 },
                 [](const MDiamondGrid& g) {
                   EXPECT_EQ(g.TopPenetration, kUnset);
                   EXPECT_EQ(g.BottomContactMargin, kUnset);
                   EXPECT_EQ(g.BottomPenetration, 2147483646);
                 }},
        SetUpRow{"angles_in_radians",
                 [](MEngineSettings& s) { s.Grid.RotationAroundZ = 90.0; },
                 [](const MDiamondGrid& g) {
                   EXPECT_NEAR(g.DiamondAngle, M_PI / 4, 1e-12);
                   EXPECT_NEAR(g.RotationAngle, M_PI / 2, 1e-12);
                 }},
        SetUpRow{"foundation_height_only_under_a_grid_foundation",
                 [](MEngineSettings& s) { s.Grid.Foundation = FoundationKindBaseplate; s.Grid.BaseplateHeight = 3000; },
                 [](const MDiamondGrid& g) {
                   EXPECT_EQ(g.MaxFoundationHeight, 0);
                   EXPECT_EQ(g.Baseplate, 1);
                   EXPECT_EQ(g.BaseplateHeight, 3000);
                 }}));

}  // namespace
}  // namespace Vorpex

namespace Vorpex {
namespace {

// The lattice's counters replace whatever the log held; its two warnings
// carry their exact texts.
TEST(GridWarnings, CountsAreReplacedAndWarningsWorded) {
  testing::RecordingLogger logger;
  logger.Platform.Support.Connections.NormalConnections.NDGu2P = 7;
  logger.Platform.Support.Connections.SuctionReinforcementConnections.NP2P = 9;
  MDiamondGrid grid;
  grid.ColumnRatioNotEnforced = 1;
  grid.IgnoredConnectionCount = 12;
  ReportGridWarnings(logger, grid);
  EXPECT_EQ(logger.Platform.Support.Connections, LogConnectionCounts{});
  ASSERT_EQ(logger.Warnings.size(), 2u);
  EXPECT_EQ(logger.Warnings[0].Description, L"'Column width to height ratio' could not be enforced (in some regions)");
  EXPECT_EQ(logger.Warnings[0].SubInfo,
            std::vector<std::wstring>{
                L"Increase 'Maximum offset around part' (and/or shift parts further away from build envelope boundaries)"});
  EXPECT_EQ(logger.Warnings[1].Description, L"High risk on build failures");
  EXPECT_EQ(logger.Warnings[1].SubInfo,
            std::vector<std::wstring>{L"Number of connections ignored due to no support volume: 12"});
}

}  // namespace
}  // namespace Vorpex
