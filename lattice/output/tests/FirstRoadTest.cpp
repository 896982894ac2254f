// The first whole road through the engine driver: the default parameter
// file with the first road's overrides, a part in, a faces STL of its
// supports out, checked with admesh; the parameter conversion and the
// overrides; the default (resin) file with reinforcement and beams; an
// abort in the middle of a run.

#include <admesh/stl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "bench/TorusStl.h"
#include "bench/driver/RoadRun.h"
#include "lattice/output/tests/support/AdmeshChecks.h"
#include "lattice/tests/support/GridFixtures.h"
#include "platform/Abort.h"
#include "platform/tests/support/FileBytes.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;

namespace fs = std::filesystem;

const fs::path kDefaultParameters =
    (fs::path(VORPEX_TEST_DATA_DIR) / "../../../../samples/default.vorpex_par").lexically_normal();
const std::vector<std::string> kFirstRoad = {"Material/Type=Powder", "MaxSuctionPressure=0", "EdgeThickness=0"};

// ---- Parameters ----

struct FieldCase {
  const char* Name;
  int32_t (*Field)(const MEngineSettings&);
  int32_t Expected;
};
class RoadParameters : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RoadParameters, DefaultFileWithTheFirstRoadOverridesConverts) {
  VyrVorpexParameters set;
  std::string error;
  ASSERT_TRUE(Driver::LoadRoadParameters(kDefaultParameters, kFirstRoad, set, error)) << error;
  MEngineSettings settings;
  ASSERT_TRUE(Driver::ConvertRoadParameters(set, settings, error)) << error;
  EXPECT_EQ(GetParam().Field(settings), GetParam().Expected);
  EXPECT_TRUE(Driver::CheckFirstRoad(settings, error)) << error;
}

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
      std::string name = info.param.Name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

struct RefusedCase {
  const char* Name;
  std::vector<std::string> Overrides;
  const char* Mentions;
};
class RoadRefusals : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RoadRefusals, MessageNamesTheValueOrSetting) {
  VyrVorpexParameters set;
  MEngineSettings settings;
  std::string error;
  std::vector<std::string> overrides = kFirstRoad;
  overrides.insert(overrides.end(), GetParam().Overrides.begin(), GetParam().Overrides.end());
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

TEST(RoadParameters, MissingFileIsNamed) {
  VyrVorpexParameters set;
  std::string error;
  EXPECT_FALSE(Driver::LoadRoadParameters("/nonexistent/x.vorpex_par", {}, set, error));
  EXPECT_NE(error.find("/nonexistent/x.vorpex_par"), std::string::npos) << error;
}

// ---- End to end ----

struct Part {
  const char* Name;
  std::string (*Stl)();
};

std::string Lifted(std::string bytes, float dx, float dy, float dz) {
  for (size_t facet = 84; facet + 50 <= bytes.size(); facet += 50) {
    for (size_t vertex = facet + 12; vertex < facet + 48; vertex += 12) {
      float p[3];
      std::memcpy(p, &bytes[vertex], sizeof p);
      p[0] += dx, p[1] += dy, p[2] += dz;
      std::memcpy(&bytes[vertex], p, sizeof p);
    }
  }
  return bytes;
}

std::string HoveringPlate() { return test::BinaryStl(testing::Box(90, 90, 10, 110, 110, 12)); }
std::string StackedPlates() {
  return test::BinaryStl(testing::Joined({testing::Box(90, 90, 10, 110, 110, 12), testing::Box(92, 92, 20, 108, 108, 22)}));
}
std::string Cube() { return test::BinaryStl(testing::Box(95, 95, 5, 105, 105, 15)); }
std::string Torus() { return Lifted(bench::TorusStl(4000), 100, 100, 20); }

// Settings of the first road at a coarser layer for quick runs.
MEngineSettings FirstRoadSettings() {
  VyrVorpexParameters set;
  std::string error;
  std::vector<std::string> overrides = kFirstRoad;
  overrides.push_back("LayerThickness=0.5");
  EXPECT_TRUE(Driver::LoadRoadParameters(kDefaultParameters, overrides, set, error)) << error;
  MEngineSettings settings;
  EXPECT_TRUE(Driver::ConvertRoadParameters(set, settings, error)) << error;
  return settings;
}

// The driver's settings of a run with the given thread count.
void ThreadedRoadSettings(const MEngineSettings& settings, int threads, Driver::MDriverSettings& points,
                          Driver::MGridSettings& grid) {
  Driver::DriverSettingsFrom(settings, points, grid);
  points.ClassifierThreads = static_cast<uint32_t>(threads);
  grid.TeamSize = threads;
}

int RunRoad(const MEngineSettings& settings, const std::wstring& part, const fs::path& out, int threads) {
  Driver::MDriverSettings points;
  Driver::MGridSettings grid;
  ThreadedRoadSettings(settings, threads, points, grid);
  Driver::MRoadRun run(points, grid, false);
  std::future<int> result = std::async(std::launch::async, [&] { return run.Run(part, out); });
  if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the run hangs";
    AbortRequested().store(1);
  }
  return result.get();
}

class FirstRoad : public ::testing::TestWithParam<Part> {
 protected:
  testing::ScopedLatticeGlobals keep_;
  testing::TempFolder dir_;
};

TEST_P(FirstRoad, SupportsStlLoadsInAdmeshAndIsTheSameForAnyThreadCount) {
  const std::wstring part = testing::WriteStl(dir_, "part.stl", GetParam().Stl());
  const MEngineSettings settings = FirstRoadSettings();
  std::string reference;
  for (int threads : {1, 2, 8}) {
    const fs::path out = dir_.File("supports" + std::to_string(threads) + ".stl");
    ASSERT_EQ(RunRoad(settings, part, out, threads), 0) << threads << " threads";
    const std::string bytes = ReadFileBytes(out);
    ASSERT_GE(bytes.size(), 84u);
    uint32_t facets;
    std::memcpy(&facets, bytes.data() + 80, 4);
    EXPECT_GT(facets, 0u);
    EXPECT_EQ(bytes.size(), 84u + 50u * facets);
    if (threads == 1) {
      reference = bytes;
      stl_file stl;
      ASSERT_NO_FATAL_FAILURE(testing::OpenInAdmesh(stl, out));
      EXPECT_EQ(stl_get_error(&stl), 0);
      EXPECT_EQ(stl.stats.number_of_facets, static_cast<int>(facets));
      stl_close(&stl);
    } else {
      EXPECT_TRUE(bytes == reference) << threads << " threads give other bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, FirstRoad,
                         ::testing::Values(Part{"hovering_plate", HoveringPlate}, Part{"stacked_plates", StackedPlates},
                                           Part{"cube", Cube}, Part{"torus_lifted_5mm", Torus}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The default (resin) parameter file runs without overrides: the
// reinforcement stages run, and the supports are a closed solid of beams
// in admesh, the same bytes at 1 and 2 threads.
TEST(ResinRoad, DefaultParameterFileGivesClosedBeamsWithReinforcement) {
  testing::ScopedLatticeGlobals keep;
  testing::TempFolder dir;
  const std::wstring part = testing::WriteStl(dir, "cube.stl", Cube());
  VyrVorpexParameters set;
  MEngineSettings settings;
  std::string error;
  ASSERT_TRUE(Driver::LoadRoadParameters(kDefaultParameters, {"LayerThickness=0.5"}, set, error)) << error;
  ASSERT_TRUE(Driver::ConvertRoadParameters(set, settings, error)) << error;
  ASSERT_TRUE(Driver::CheckFirstRoad(settings, error)) << error;
  ASSERT_NE(settings.Grid.EdgeThickness, 0);
  std::string reference;
  for (int threads : {1, 2}) {
    Driver::MDriverSettings points;
    Driver::MGridSettings grid;
    ThreadedRoadSettings(settings, threads, points, grid);
    Driver::MRoadRun run(points, grid, false);
    const fs::path out = dir.File("supports" + std::to_string(threads) + ".stl");
    std::future<int> result = std::async(std::launch::async, [&] { return run.Run(part, out); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the run hangs";
    ASSERT_EQ(result.get(), 0) << threads << " threads";
    EXPECT_NE(run.Grid().Reinforcement(), nullptr);
    EXPECT_EQ(run.Grid().Grid()->State, LatticeStateFinal);
    const std::string bytes = ReadFileBytes(out);
    ASSERT_GE(bytes.size(), 84u);
    EXPECT_EQ(bytes.substr(0, 12), ";ISSUP;SOLID");
    if (threads != 1) {
      EXPECT_TRUE(bytes == reference) << threads << " threads give other bytes";
      continue;
    }
    reference = bytes;
    stl_file stl;
    ASSERT_NO_FATAL_FAILURE(testing::OpenInAdmesh(stl, out));
    EXPECT_EQ(3 * stl.stats.number_of_facets - stl.stats.connected_edges, 0) << "open edges";
    stl_calculate_volume(&stl);
    EXPECT_GT(stl.stats.volume, 0);
    stl_close(&stl);
  }
}

TEST(FirstRoadAbort, AbortInTheMiddleEndsWith18AndLeavesNoFile) {
  testing::ScopedLatticeGlobals keep;
  testing::TempFolder dir;
  const std::wstring part = testing::WriteStl(dir, "torus.stl", Torus());
  const MEngineSettings settings = FirstRoadSettings();
  Driver::MDriverSettings points;
  Driver::MGridSettings grid;
  Driver::DriverSettingsFrom(settings, points, grid);
  points.ClassifierThreads = 2;
  grid.TeamSize = 2;
  Driver::MRoadRun run(points, grid, false);
  const fs::path out = dir.File("supports.stl");
  ScopedAbortRequest abort(false);
  std::future<int> result = std::async(std::launch::async, [&] { return run.Run(part, out); });
  // Raised once the point stage is under way.
  while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         run.Grid().Points().PointsProgress() <= 0.0) {
  }
  abort.Raise();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the run hangs";
  EXPECT_EQ(result.get(), 18);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace Vorpex
