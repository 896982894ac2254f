// Whole runs of the engine driver on assemblies of closed shells that
// overlap or touch, measured as vorpex_road --check measures them: no
// support inside the part (every shell's material) shrunk by MarginToPart,
// outside the contact tips.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/driver/RoadRun.h"
#include "bench/driver/SupportGeometry.h"
#include "lattice/tests/support/GridFixtures.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;

const fs::path kDefaultParameters =
    (fs::path(VORPEX_TEST_DATA_DIR) / "../../../samples/default.vorpex_par").lexically_normal();

struct AssemblyCase {
  const char* Name;
  std::vector<test::Facet> (*Shells)();
};

void PrintTo(const AssemblyCase& row, std::ostream* os) { *os << row.Name; }

// A channel built of boxes whose corners sit inside one another: a plate,
// on it a wall along x whose foot lies inside the plate, two arms across
// its ends overlapping the wall, and a roof over them all. The lattice
// under the roof stands beside the wall's face, which runs along the
// lattice rows.
std::vector<test::Facet> Channel() {
  return test::Joined({test::Box(60, 60, 5, 160, 140, 12), test::Box(60, 60, 9, 160, 71, 60),
                       test::Box(60, 60, 9, 75, 140, 60), test::Box(145, 60, 9, 160, 140, 60),
                       test::Box(60, 65, 56, 160, 120, 60)});
}

// A pin in a bore that it touches all round, sticking out below and above
// the hovering block.
std::vector<test::Facet> PinInBore() {
  return test::Joined({test::SquareTube(90, 90, 110, 110, 96, 96, 104, 104, 10, 20), test::Box(96, 96, 6, 104, 104, 24)});
}

class AssemblyRoad : public ::testing::TestWithParam<AssemblyCase> {
 protected:
  testing::ScopedLatticeGlobals keep_;
  Platform::testing::TempFolder dir_;
};

TEST_P(AssemblyRoad, NoSupportInsideThePart) {
  const fs::path part = dir_.File("part.stl");
  ASSERT_TRUE(Platform::testing::WriteFileBytes(part, test::BinaryStl(GetParam().Shells())));
  VyrVorpexParameters set;
  std::string error;
  ASSERT_TRUE(Driver::LoadRoadParameters(kDefaultParameters, {}, set, error)) << error;
  MEngineSettings settings;
  ASSERT_TRUE(Driver::ConvertRoadParameters(set, settings, error)) << error;
  Driver::MDriverSettings points;
  Driver::MGridSettings grid;
  Driver::DriverSettingsFrom(settings, points, grid);
  Driver::MRoadRun run(points, grid, false);
  const fs::path supports = dir_.File("supports.stl");
  ASSERT_EQ(run.Run(part, supports), 0);

  const std::vector<Driver::MSlicedLayer> layers = Driver::ReadSlicedLayers(run.Grid().Points().SlicePath());
  Driver::MIntrusion inside;
  ASSERT_TRUE(Driver::MeasureSupportsInsideInput(part, supports, layers, Driver::ContactTipsOf(run),
                                                 Driver::IntrusionSettingsFrom(points, grid), inside, error))
      << error;
  EXPECT_GT(inside.LayersCompared, 0u);
  EXPECT_EQ(inside.Total, 0.0) << "largest " << inside.Worst << " mm2 at z " << inside.WorstZ;
}

INSTANTIATE_TEST_SUITE_P(Shells, AssemblyRoad,
                         ::testing::Values(AssemblyCase{"channel_of_overlapping_boxes", Channel},
                                           AssemblyCase{"pin_in_touching_bore", PinInBore}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
