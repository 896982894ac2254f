// The lattice set-up from the run's settings: what is handed over, the
// shrunk platform, halves and angles.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "job/OutputWriting.h"
#include "job/detail/GridStages.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

// Plain function pointers suffice because the lambdas of the table capture nothing. Change edits
// the shared base settings before the set-up, and Check inspects the lattice after it.
struct SetUpRow {
  const char* Label;
  void (*Change)(MEngineSettings& settings);
  void (*Check)(const MDiamondGrid& grid);
};
// The table below has no name generator, so its tests are numbered and this label is what
// identifies a failing row.
void PrintTo(const SetUpRow& row, std::ostream* out) { *out << row.Label; }

class GridSetUp : public ::testing::TestWithParam<SetUpRow> {};

// Calls SetUpGrid alone, without a job or a part, so each check sees the lattice as the set-up
// left it.
TEST_P(GridSetUp, HandsTheSettingsToTheLattice) {
  testing::RecordingLogger logger;
  MGenerationRun run;
  InternalProgress progress{logger, nullptr, nullptr};
  MProcessingInfo info{run, progress};
  MEngineSettings& s = run.Input.Settings;
  // Odd on purpose, as is the contact width of 2001 below: only an odd length shows which way a
  // half is rounded. Half of 1001 is 501 rounded up and 500 rounded down.
  s.Machine.LaserBeamDiameter = 1001;
  // Minima come first, then maxima, each in the order x, y, z. In units of 0.0001 mm this is a
  // platform of 200 by 100 mm with a height of 80 mm.
  s.Machine.BuildEnvelope.Rectangular = {0, 0, 0, 2000000, 1000000, 800000};
  s.TopConnection.InteriorPointContactWidth = 2001;
  s.TopConnection.Width = 6000;
  s.Grid.DiamondWidth = 80000;
  s.Grid.DiamondAngle = 45.0;
  s.Grid.Foundation = FoundationKindGrid;
  // Stays set in the row that switches to a baseplate, where the lattice must nevertheless end up
  // with a height of 0.
  s.Grid.MaxFoundationHeight = 80000;
  // Has to come after the base values, which would otherwise overwrite the row's own, and before
  // SetUpGrid, which reads them.
  GetParam().Change(s);
  // The node outlives the lattice whose progress item hangs under it.
  QztProgressNode gridNode(1);
  MMultipleSharedDataWrapper parts;
  MDiamondGrid grid;
  detail::SetUpGrid(run.Input, info, grid, parts, gridNode);
  GetParam().Check(grid);
}

// The lattice's mark for a length that was not handed over. It equals the largest int32,
// 2147483647, the value at which a converted length saturates.
constexpr int32_t kUnset = MDiamondGrid::Unset;

INSTANTIATE_TEST_SUITE_P(
    Job, GridSetUp,
    ::testing::Values(
        // (1001 + 1) / 2 = 501 on every side.
        SetUpRow{"rectangle_shrunk_by_half_the_beam_rounded_up", [](MEngineSettings&) {},
                 [](const MDiamondGrid& g) {
                   // The platform shrinks inwards on all four sides: the minima rise from 0 to
                   // 501, and the maxima fall to 1999499 and 999499.
                   EXPECT_EQ(g.PlatformMinX, 501);
                   EXPECT_EQ(g.PlatformMinY, 501);
                   EXPECT_EQ(g.PlatformMaxX, 2000000 - 501);
                   EXPECT_EQ(g.PlatformMaxY, 1000000 - 501);
                   // The beam itself is handed over in full; only the platform's bounds take the
                   // rounded half.
                   EXPECT_EQ(g.BeamDiameter, 1001);
                   EXPECT_EQ(g.RectangularPlatform, 1);
                 }},
        SetUpRow{"circle_radius_less_half_the_beam",
                 [](MEngineSettings& s) {
                   s.Machine.BuildEnvelope.PlatformShape = 1;
                   // The order is least z, greatest z, radius, centre x, centre y. The values all
                   // differ, so two swapped fields would show in the checks.
                   s.Machine.BuildEnvelope.Circular = {0, 500000, 1000000, 1200000, 1300000};
                 },
                 [](const MDiamondGrid& g) {
                   EXPECT_EQ(g.RectangularPlatform, 0);
                   // Only the radius shrinks, to 999499; the centre is handed over as it is.
                   EXPECT_EQ(g.PlatformRadius, 1000000 - 501);
                   EXPECT_EQ(g.PlatformCenterX, 1200000);
                   EXPECT_EQ(g.PlatformCenterY, 1300000);
                   EXPECT_EQ(g.EnvelopeMaxZ, 500000);
                 }},
        SetUpRow{"halves_rounded_down",
                 [](MEngineSettings&) {},
                 [](const MDiamondGrid& g) {
                   // Widths round down, unlike the half beam of the platform: 2001 / 2 gives 1000.
                   // The even top width of 6000 halves exactly to 3000.
                   EXPECT_EQ(g.HalfInteriorContactWidth, 1000);
                   EXPECT_EQ(g.HalfTopWidth, 3000);
                 }},
        SetUpRow{"negative_and_saturated_lengths_are_not_handed",
                 [](MEngineSettings& s) {
                   // Three lengths around the limits of what is handed over: one below 0, one at
                   // the saturation value and one just below it.
                   s.TopConnection.Penetration = -5;
                   s.BottomConnection.ContactMargin = 2147483647;
                   s.BottomConnection.Penetration = 2147483646;
                 },
                 [](const MDiamondGrid& g) {
                   EXPECT_EQ(g.TopPenetration, kUnset);
                   EXPECT_EQ(g.BottomContactMargin, kUnset);
                   // The largest length that still counts as a real value; one unit more would be
                   // read as unset.
                   EXPECT_EQ(g.BottomPenetration, 2147483646);
                 }},
        SetUpRow{"angles_in_radians",
                 [](MEngineSettings& s) { s.Grid.RotationAroundZ = 90.0; },
                 [](const MDiamondGrid& g) {
                   // The base settings' 45 degrees. Both angles are compared with a tolerance,
                   // because the conversion to radians is a floating-point calculation.
                   EXPECT_NEAR(g.DiamondAngle, M_PI / 4, 1e-12);
                   EXPECT_NEAR(g.RotationAngle, M_PI / 2, 1e-12);
                 }},
        SetUpRow{"foundation_height_only_under_a_grid_foundation",
                 [](MEngineSettings& s) { s.Grid.Foundation = FoundationKindBaseplate; s.Grid.BaseplateHeight = 3000; },
                 [](const MDiamondGrid& g) {
                   // Exactly 0 rather than the unset mark, although the settings still hold 80000.
                   EXPECT_EQ(g.MaxFoundationHeight, 0);
                   EXPECT_EQ(g.Baseplate, 1);
                   EXPECT_EQ(g.BaseplateHeight, 3000);
                 }}));

// A whole run with a build envelope value at the bound of its parameter
// (the value 1e30 or -1e30 in a file is limited to, with a warning): the
// largest length, 214748.3647 mm, which converts to the lattice's mark of an
// unset value, is taken as a bound no part reaches; a value the lattice
// cannot take (below 0 once the platform is shrunk by half the beam)
// refuses the run naming the parameter, its value and its least value.
struct EnvelopeRow {
  const char* Label;
  void (*Change)(VyrVorpexParameters& parameters);
  std::vector<std::wstring> Refusal;  // the error's sub-lines; empty: the run succeeds
};
void PrintTo(const EnvelopeRow& row, std::ostream* out) { *out << row.Label; }

class EnvelopeAtItsBound : public ::testing::TestWithParam<EnvelopeRow> {};

// Goes through the job as a caller would, from parameters in millimetres to the written file, so
// it covers the conversion, the check of the envelope and the lattice together.
TEST_P(EnvelopeAtItsBound, IsTakenOrRefusedByName) {
  const EnvelopeRow& row = GetParam();
  testing::TempFolder dir;
  // A cube with edges of 10, placed clear of 0 on each axis, so that the part itself lies within
  // the positive range the lattice needs.
  const std::wstring cube =
      testing::WriteFile(dir, "cube.stl", test::BinaryStl(test::Box(100, 100, 10, 110, 110, 20)));
  VyrVorpexParameters parameters = testing::QuickParameters();
  row.Change(parameters);
  testing::JobPtr job = testing::NewJob(parameters);
  job->AddPart(cube.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(dir.WideFile("supports.stl"), 0);
  testing::RecordingLogger logger;
  const bool succeeded = job->Run(&logger);
  // An empty list of sub-lines selects the successful outcome. The output file is checked too,
  // since a run that reported success without writing anything would otherwise pass.
  if (row.Refusal.empty()) {
    EXPECT_TRUE(succeeded) << testing::ErrorText(logger);
    EXPECT_TRUE(std::filesystem::exists(dir.File("supports.stl")));
    return;
  }
  EXPECT_FALSE(succeeded);
  // Stops the test here if the count differs, as the lines below index the first error.
  ASSERT_EQ(logger.Errors.size(), 1u) << testing::ErrorText(logger);
  EXPECT_EQ(logger.Errors[0].Description, L"Parameters incorrect and/or uninitialized");
  // Compares the whole list, so the order and number of the sub-lines matter as well as their
  // wording.
  EXPECT_EQ(logger.Errors[0].SubInfo, row.Refusal) << testing::ErrorText(logger);
}

INSTANTIATE_TEST_SUITE_P(
    Job, EnvelopeAtItsBound,
    ::testing::Values(
        EnvelopeRow{"rectangle_top_at_the_largest_length",
                    [](VyrVorpexParameters& p) { p.Machine.RectangularBuildEnvelope.MaxZ.Value = 214748.3647; },
                    {}},
        // The lattice's arithmetic near the largest length holds (the
        // sanitizer build checks it for overflow).
        EnvelopeRow{"rectangle_maxima_at_the_largest_length",
                    [](VyrVorpexParameters& p) {
                      // 214748.3647 * 10000 = 2147483647, the largest int32, so adding even one
                      // unit to such a bound would overflow.
                      p.Machine.RectangularBuildEnvelope.MaxX.Value = 214748.3647;
                      p.Machine.RectangularBuildEnvelope.MaxY.Value = 214748.3647;
                      p.Machine.RectangularBuildEnvelope.MaxZ.Value = 214748.3647;
                    },
                    {}},
        EnvelopeRow{"circle_top_at_the_largest_length",
                    [](VyrVorpexParameters& p) {
                      // Selects the circle; without this the rectangle would be the envelope in
                      // use and the changed circle would not be tested. The last row needs it for
                      // the same reason.
                      p.Machine.PlatformShape.Value = 1;
                      p.Machine.CircularBuildEnvelope.MaxZ.Value = 214748.3647;
                    },
                    {}},
        EnvelopeRow{"rectangle_reaching_the_least_x",
                    [](VyrVorpexParameters& p) { p.Machine.RectangularBuildEnvelope.MinX.Value = -214748.3647; },
                    {L"Check the parameter file",
                     L"Machine/BuildEnvelope/RectangularBuildEnvelope/MinX is -214748.3647 mm; it must be at least "
                     L"-0.1 mm",
                     L"The platform, less half the laser beam on each side, must lie at x 0 or above"}},
        EnvelopeRow{"rectangle_reaching_the_least_z",
                    [](VyrVorpexParameters& p) { p.Machine.RectangularBuildEnvelope.MinZ.Value = -214748.3647; },
                    {L"Check the parameter file",
                     L"Machine/BuildEnvelope/RectangularBuildEnvelope/MinZ is -214748.3647 mm; it must be at least "
                     L"0 mm",
                     L"The build envelope must lie at z 0 or above"}},
        EnvelopeRow{"circle_centred_below_y_0",
                    [](VyrVorpexParameters& p) {
                      p.Machine.PlatformShape.Value = 1;
                      p.Machine.CircularBuildEnvelope.CenterY.Value = -5;
                    },
                    {L"Check the parameter file",
                     L"Machine/BuildEnvelope/CircularBuildEnvelope/CenterY is -5 mm; it must be at least 0 mm",
                     L"The platform's centre must lie at x and y 0 or above"}}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace Vorpex

namespace Vorpex {
namespace {

// The lattice's counters replace whatever the log held; its two warnings
// carry their exact texts.
TEST(GridWarnings, CountsAreReplacedAndWarningsWorded) {
  testing::RecordingLogger logger;
  // Counts other than 0 in two different groups, so that adding to the log or clearing only part
  // of it would be noticed.
  logger.Platform.Support.Connections.NormalConnections.NDGu2P = 7;
  logger.Platform.Support.Connections.SuctionReinforcementConnections.NP2P = 9;
  MDiamondGrid grid;
  // Each of these two fields triggers one warning. The rest of the lattice is left as constructed.
  grid.ColumnRatioNotEnforced = 1;
  grid.IgnoredConnectionCount = 12;
  ReportGridWarnings(logger, grid);
  // The lattice has made no connections, so the replaced counts must equal a default record, and
  // both the 7 and the 9 must be gone.
  EXPECT_EQ(logger.Platform.Support.Connections, LogConnectionCounts{});
  // Guards the indexing below. The order is fixed too: the warning on the column ratio comes
  // first, then the one on ignored connections.
  ASSERT_EQ(logger.Warnings.size(), 2u);
  EXPECT_EQ(logger.Warnings[0].Description, L"'Column width to height ratio' could not be enforced (in some regions)");
  EXPECT_EQ(logger.Warnings[0].SubInfo,
            std::vector<std::wstring>{
                L"Increase 'Maximum offset around part' (and/or shift parts further away from build envelope boundaries)"});
  EXPECT_EQ(logger.Warnings[1].Description, L"High risk on build failures");
  // The count of ignored connections set above, 12, is written at the end of the sub-line.
  EXPECT_EQ(logger.Warnings[1].SubInfo,
            std::vector<std::wstring>{L"Number of connections ignored due to no support volume: 12"});
}

}  // namespace
}  // namespace Vorpex
