// The engine driver's parameters: the default parameter file with the
// first road's overrides converted, and the refusals. The whole runs of
// the first road go through the job (job/tests/RoadRunTest.cpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/driver/RoadRun.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;

// Checks the two steps from a parameter file to engine settings, and the check that follows them.
// LoadRoadParameters reads the file and applies the overrides, ConvertRoadParameters turns the set
// into integer settings, and CheckFirstRoad decides whether the road accepts them. The steps run
// in that order, since each needs the result of the one before, and report failure through one
// shared error string.
const fs::path kDefaultParameters =
    (fs::path(VORPEX_TEST_DATA_DIR) / "../../../../samples/default.vorpex_par").lexically_normal();
// Material/Type carries its group because Type alone is refused as ambiguous, as a case below
// shows.
const std::vector<std::string> kFirstRoad = {"Material/Type=Powder", "MaxSuctionPressure=0", "EdgeThickness=0"};

// ---- Parameters ----

struct FieldCase {
  const char* Name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  int32_t (*Field)(const MEngineSettings&);
  int32_t Expected;
};
class RoadParameters : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RoadParameters, DefaultFileWithTheFirstRoadOverridesConverts) {
  VyrVorpexParameters set;
  std::string error;
  // ASSERT ends the test here, so a set that failed to load is never converted.
  ASSERT_TRUE(Driver::LoadRoadParameters(kDefaultParameters, kFirstRoad, set, error)) << error;
  MEngineSettings settings;
  ASSERT_TRUE(Driver::ConvertRoadParameters(set, settings, error)) << error;
  EXPECT_EQ(GetParam().Field(settings), GetParam().Expected);
  EXPECT_TRUE(Driver::CheckFirstRoad(settings, error)) << error;
}

// Lengths come out in units of 0.0001 mm: 0.125 mm becomes 1250 and 2100 mm becomes 21000000.
INSTANTIATE_TEST_SUITE_P(
    Fields, RoadParameters,
    ::testing::Values(
        FieldCase{"material_powder", [](const MEngineSettings& s) { return s.MaterialType; }, 1},
        FieldCase{"no_suction", [](const MEngineSettings& s) { return int32_t(s.Machine.SuctionFactor); }, 0},
        FieldCase{"edge_thickness_0", [](const MEngineSettings& s) { return s.Grid.EdgeThickness; }, 0},
        FieldCase{"edge_width_1mm", [](const MEngineSettings& s) { return s.Grid.EdgeWidth; }, 10000},
        FieldCase{"diamond_8mm", [](const MEngineSettings& s) { return s.Grid.DiamondWidth; }, 80000},
        FieldCase{"beam_0.2mm", [](const MEngineSettings& s) { return s.Machine.LaserBeamDiameter; }, 2000},
        FieldCase{"layer_0.125mm", [](const MEngineSettings& s) { return s.StlInput.LayerThickness; }, 1250},
        FieldCase{"envelope_2100mm", [](const MEngineSettings& s) { return s.Machine.BuildEnvelope.Rectangular.MaxX; },
                  21000000}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so beam_0.2mm is registered as
      // beam_0_2mm.
      std::string name = info.param.Name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

struct RefusedCase {
  const char* Name;
  std::vector<std::string> Overrides;
  // Text that must occur somewhere in the message; the rest of the wording is free.
  const char* Mentions;
};
class RoadRefusals : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RoadRefusals, MessageNamesTheValueOrSetting) {
  VyrVorpexParameters set;
  MEngineSettings settings;
  std::string error;
  std::vector<std::string> overrides = kFirstRoad;
  // The case's overrides follow those of the first road, so the road's own settings stay in place
  // and the added one is the cause of the refusal.
  overrides.insert(overrides.end(), GetParam().Overrides.begin(), GetParam().Overrides.end());
  // The chain stops at the first step that refuses, so error holds that step's message. A case
  // need not say which step that is.
  const bool ok = Driver::LoadRoadParameters(kDefaultParameters, overrides, set, error) &&
                  Driver::ConvertRoadParameters(set, settings, error) && Driver::CheckFirstRoad(settings, error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find(GetParam().Mentions), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoadRefusals,
    ::testing::Values(RefusedCase{"nan", {"DiamondWidth=nan"}, "DiamondWidth"},
                      RefusedCase{"infinite", {"Grid/EdgeWidth=inf"}, "EdgeWidth"},
                      RefusedCase{"ambiguous", {"Type=Powder"}, "Type"},
                      RefusedCase{"unknown", {"NoSuchThing=1"}, "NoSuchThing"},
                      RefusedCase{"not_a_number", {"DiamondWidth=8mm"}, "DiamondWidth"},
                      RefusedCase{"circular_platform", {"PlatformShape=Circular"}, "PlatformShape"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The parameterized tests are registered under Fields/RoadParameters, so this plain test can use
// the bare suite name without mixing fixtures.
TEST(RoadParameters, MissingFileIsNamed) {
  VyrVorpexParameters set;
  std::string error;
  EXPECT_FALSE(Driver::LoadRoadParameters("/nonexistent/x.vorpex_par", {}, set, error));
  EXPECT_NE(error.find("/nonexistent/x.vorpex_par"), std::string::npos) << error;
}

}  // namespace
}  // namespace Vorpex
