// The advice of the lattice's column-ratio warning: parts are told to move
// away from the build envelope's boundaries only where the offset the
// lattice is given around them reaches past the usable platform.
//
// The lattice is laid out by hand from the base parameters
// (lattice/tests/support/GridFixtures.h): a platform of 0..200 mm in X and
// Y shrunk by half the 4 mm strut width to 0.2..199.8 mm, nodes 2 mm apart
// and 3 offset nodes: the offset reaches 6 mm around the parts' box. The
// part is a 10 mm square, 101 layers of 0.1 mm from z 10 mm.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "job/OutputWriting.h"
#include "job/tests/support/JobTestSupport.h"
#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"

namespace Vorpex {
namespace {

const std::wstring kIncrease = L"Increase 'Maximum offset around part'";
const std::wstring kIncreaseOrShift =
    L"Increase 'Maximum offset around part' (and/or shift parts further away from build envelope boundaries)";

struct AdviceRow {
  const char* Name;
  int32_t X0, Y0;  // the square's lowest corner, internal units (10000 per mm)
  std::function<void(MDiamondGrid&)> Platform;
  const std::wstring* Advice;
};
void PrintTo(const AdviceRow& row, std::ostream* os) { *os << row.Name; }

void Unchanged(MDiamondGrid&) {}

void RotatedBy30Degrees(MDiamondGrid& g) {
  g.Rotated = 1;
  g.RotationAngle = testing::Degrees(30);
}

// A round platform of radius 100 mm about (100, 100) mm: 99.8 mm usable.
void Round(MDiamondGrid& g) {
  g.RectangularPlatform = 0;
  g.PlatformRadius = 1000000;
  g.PlatformCenterX = 1000000;
  g.PlatformCenterY = 1000000;
}

class ColumnRatioAdvice : public ::testing::TestWithParam<AdviceRow> {};

TEST_P(ColumnRatioAdvice, ShiftsPartsOnlyWhereTheOffsetReachesPastThePlatform) {
  testing::ScopedLatticeGlobals keep;
  const AdviceRow& row = GetParam();
  const std::vector<testing::Rings> layers(
      101, {testing::Rectangle(row.X0, row.Y0, row.X0 + 100000, row.Y0 + 100000)});
  testing::SlicedParts parts(layers, 100000, 1000);
  ASSERT_TRUE(parts.Ok());
  MDiamondGrid grid;
  testing::SetBaseParameters(grid);
  row.Platform(grid);
  ASSERT_TRUE(grid.SetUpLattice(parts.Wrapper()));
  ASSERT_EQ(grid.MaxOffsetAroundPart, 3u);  // the 6 mm the rows below work with
  grid.Parts = &parts.Wrapper();
  grid.ColumnRatioNotEnforced = 1;
  testing::RecordingLogger logger;
  ReportGridWarnings(logger, grid);
  ASSERT_EQ(logger.Warnings.size(), 1u);
  EXPECT_EQ(logger.Warnings[0].Description, L"'Column width to height ratio' could not be enforced (in some regions)");
  EXPECT_EQ(logger.Warnings[0].SubInfo, std::vector<std::wstring>{*row.Advice});
}

INSTANTIATE_TEST_SUITE_P(
    GridWarnings, ColumnRatioAdvice,
    ::testing::Values(
        AdviceRow{"far_from_every_side", 1000000, 1000000, Unchanged, &kIncrease},
        // 6.2 mm from the platform's edge, 6 mm from the usable edge: the
        // offset just fits; 0.1 mm nearer it does not.
        AdviceRow{"offset_just_within_the_low_x_side", 62000, 1000000, Unchanged, &kIncrease},
        AdviceRow{"offset_past_the_low_x_side", 61000, 1000000, Unchanged, &kIncreaseOrShift},
        AdviceRow{"offset_just_within_the_high_y_side", 1000000, 1838000, Unchanged, &kIncrease},
        AdviceRow{"offset_past_the_high_y_side", 1000000, 1839000, Unchanged, &kIncreaseOrShift},
        // A rotated lattice stands on the same platform.
        AdviceRow{"rotated_far_from_every_side", 1000000, 1000000, RotatedBy30Degrees, &kIncrease},
        AdviceRow{"rotated_offset_past_the_low_x_side", 61000, 1000000, RotatedBy30Degrees, &kIncreaseOrShift},
        // On the round platform the offset's farthest corner, at (116, 4)
        // mm, lies 97.3 mm from the centre; 5 mm lower, at (116, -1) mm,
        // 102.3 mm.
        AdviceRow{"round_offset_within_the_edge", 1000000, 100000, Round, &kIncrease},
        AdviceRow{"round_offset_past_the_edge", 1000000, 50000, Round, &kIncreaseOrShift}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
