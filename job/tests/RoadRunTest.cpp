// Whole runs of the end-to-end check's parts through the job, judged on the
// files written: the powder (faces) supports of small parts and the torus
// load in admesh and are the same bytes for 1, 2 and 8 threads; the default
// (resin) parameter file gives a closed solid of beams, the same for 1 and
// 2 threads; the torus on a baseplate gets a closed plate of its three
// layers; the torus's lattice with edges 0.6 mm thick is a closed solid, on
// the platform and on a grid foundation whose walls are written; on
// assemblies of closed shells that overlap or touch no support lies inside
// the part (every shell's material) shrunk by MarginToPart, outside the
// contact tips, measured as the checker of finished runs measures it; a
// cube's slice outputs read back at the same heights in SLC, SLI, CLI and
// the split, beams as closed contours, every file the same for 1, 2 and 8
// threads; the default file with the powder changes converts to the
// figures those runs rest on. Every solid STL written has each closed piece
// facing outward, and each slice output beside it holds at every layer
// what the STL holds there; a bracket whose lattice ends on the part below
// pins this for the downward connections.

#include <admesh/stl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "job/EngineSettings.h"
#include "job/HardwareThreads.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/FinishedRun.h"
#include "job/tests/support/JobTestSupport.h"
#include "job/tests/support/SupportGeometry.h"
#include "lattice/output/tests/support/AdmeshChecks.h"
#include "lattice/output/tests/support/SolidOutputExpectations.h"
#include "lattice/output/tests/support/StlFacetChecks.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceIO.h"
#include "mesh/tests/support/StlFixtures.h"
#include "mesh/tests/support/TorusStl.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterOverride.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::JobPtr;
using testing::NewJob;
using testing::RecordingLogger;
using testing::TempFolder;

const fs::path kDefaultParameters =
    (fs::path(VORPEX_TEST_DATA_DIR) / "../../../samples/default.vorpex_par").lexically_normal();
// The end-to-end check's powder run: faces, no suction.
const std::vector<std::string> kPowder = {"Material/Type=Powder", "MaxSuctionPressure=0", "EdgeThickness=0"};

// The default parameter file with the changes, at 0.5 mm layers.
VyrVorpexParameters RoadParameters(std::vector<std::string> changes) {
  VyrVorpexParameters set;
  EXPECT_TRUE(LoadParameterFile(kDefaultParameters.wstring(), set)) << kDefaultParameters;
  changes.push_back("LayerThickness=0.5");
  for (const std::string& change : changes) {
    std::string error;
    EXPECT_TRUE(ApplyParameterOverride(set, change, error)) << error;
  }
  return set;
}

// The default parameter file with the powder changes, converted as the job
// converts it: the figures the end-to-end check's powder runs rest on.
struct FieldCase {
  const char* Name;
  int32_t (*Field)(const MEngineSettings&);
  int32_t Expected;
};
void PrintTo(const FieldCase& row, std::ostream* out) { *out << row.Name; }
class PowderSettings : public ::testing::TestWithParam<FieldCase> {};

TEST_P(PowderSettings, DefaultFileWithThePowderChangesConverts) {
  VyrVorpexParameters set;
  ASSERT_TRUE(LoadParameterFile(kDefaultParameters.wstring(), set)) << kDefaultParameters;
  for (const std::string& change : kPowder) {
    std::string error;
    ASSERT_TRUE(ApplyParameterOverride(set, change, error)) << error;
  }
  MEngineSettings settings;
  ASSERT_TRUE(ConvertParametersToEngineSettings(settings, set));
  EXPECT_EQ(GetParam().Field(settings), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PowderSettings,
    ::testing::Values(
        FieldCase{"material_powder", [](const MEngineSettings& s) { return s.MaterialType; }, 1},
        FieldCase{"no_suction", [](const MEngineSettings& s) { return int32_t(s.Machine.SuctionFactor); }, 0},
        FieldCase{"edge_thickness_0", [](const MEngineSettings& s) { return s.Grid.EdgeThickness; }, 0},
        FieldCase{"edge_width_1mm", [](const MEngineSettings& s) { return s.Grid.EdgeWidth; }, 10000},
        FieldCase{"diamond_8mm", [](const MEngineSettings& s) { return s.Grid.DiamondWidth; }, 80000},
        FieldCase{"beam_0_2mm", [](const MEngineSettings& s) { return s.Machine.LaserBeamDiameter; }, 2000},
        FieldCase{"layer_0_125mm", [](const MEngineSettings& s) { return s.StlInput.LayerThickness; }, 1250},
        FieldCase{"envelope_2100mm",
                  [](const MEngineSettings& s) { return s.Machine.BuildEnvelope.Rectangular.MaxX; }, 21000000},
        FieldCase{"rectangular_platform",
                  [](const MEngineSettings& s) { return int32_t(s.Machine.BuildEnvelope.PlatformShape); }, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

std::string HoveringPlate() { return test::BinaryStl(testing::Box(90, 90, 10, 110, 110, 12)); }
std::string StackedPlates() {
  return test::BinaryStl(
      testing::Joined({testing::Box(90, 90, 10, 110, 110, 12), testing::Box(92, 92, 20, 108, 108, 22)}));
}
std::string Cube() { return test::BinaryStl(testing::Box(95, 95, 5, 105, 105, 15)); }
// Major radius 40 mm, minor 15 mm, centred at (100, 100) mm, its lowest
// point 5 mm over the platform.
std::string Torus(int64_t facets) { return testing::MovedStl(testing::TorusStl(facets), 100, 100, 20); }

// One run of the part with the set on the given number of threads into the
// outputs (names in the folder; "split.<ext>" a split folder); the run's
// logger.
struct RoadRun {
  RecordingLogger Logger;
  bool Ok = false;
  RoadRun(const TempFolder& dir, const std::wstring& part, const VyrVorpexParameters& set, uint32_t threads,
          const std::vector<std::string>& outputs, const std::string& baseplate = {}) {
    ScopedHardwareThreads scoped(threads);
    JobPtr job = NewJob(set);
    job->AddPart(part.c_str(), nullptr, nullptr, nullptr, nullptr);
    for (const std::string& name : outputs) {
      const bool split = name.rfind("split.", 0) == 0;
      if (split) fs::create_directory(dir.File(name));
      job->AddOutput(dir.WideFile(name), split ? 1 : 0);
    }
    if (!baseplate.empty()) job->AddBaseplateOutput(dir.WideFile(baseplate));
    Ok = job->Run(&Logger);
  }
};

// The facet count of a binary STL when its size matches it; 0 otherwise.
uint32_t FacetsOf(const std::string& bytes) {
  uint32_t facets = 0;
  if (bytes.size() >= 84) std::memcpy(&facets, bytes.data() + 80, 4);
  return bytes.size() == 84 + 50ull * facets ? facets : 0;
}

// Signed volume of the facets as written (mm³): positive when they face out.
double WrittenVolume(const std::string& bytes) {
  double volume = 0;
  for (size_t f = 84; f + 50 <= bytes.size(); f += 50) {
    float v[9];
    std::memcpy(v, bytes.data() + f + 12, sizeof v);
    volume += double(v[0]) * (double(v[4]) * v[8] - double(v[5]) * v[7]) -
              double(v[1]) * (double(v[3]) * v[8] - double(v[5]) * v[6]) +
              double(v[2]) * (double(v[3]) * v[7] - double(v[4]) * v[6]);
  }
  return volume / 6;
}

uint64_t SlcLayersOf(const fs::path& path) {
  MSliceFile file(path.wstring(), MakeSharedSliceIO(4), false);
  if (!file.IsValid()) return 0;
  MSliceLayerMap map(&file, INT32_MAX);
  return map.FileLayerCount();
}

struct Part {
  const char* Name;
  std::string (*Stl)();
};
void PrintTo(const Part& part, std::ostream* out) { *out << part.Name; }

class FirstRoad : public ::testing::TestWithParam<Part> {};

TEST_P(FirstRoad, PowderSupportsLoadInAdmeshAndAreTheSameForAnyThreadCount) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "part.stl", GetParam().Stl());
  const VyrVorpexParameters set = RoadParameters(kPowder);
  std::string reference;
  for (uint32_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    const std::string name = "supports" + std::to_string(threads) + ".stl";
    RoadRun run(dir, part, set, threads, {name});
    ASSERT_TRUE(run.Ok) << testing::ErrorText(run.Logger);
    const std::string bytes = testing::ReadFile(dir.WideFile(name));
    EXPECT_GT(FacetsOf(bytes), 0u) << "size " << bytes.size();
    if (threads != 1) {
      EXPECT_TRUE(bytes == reference) << threads << " threads give other bytes";
      continue;
    }
    reference = bytes;
    stl_file stl;
    ASSERT_NO_FATAL_FAILURE(testing::OpenInAdmesh(stl, dir.File(name)));
    EXPECT_EQ(stl_get_error(&stl), 0);
    EXPECT_EQ(stl.stats.number_of_facets, static_cast<int>(FacetsOf(bytes)));
    stl_close(&stl);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, FirstRoad,
                         ::testing::Values(Part{"hovering_plate", HoveringPlate}, Part{"stacked_plates", StackedPlates},
                                           Part{"cube", Cube}, Part{"torus_lifted_5mm", [] { return Torus(4000); }}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The default (resin) parameter file: the supports are a closed solid of
// beams in admesh, the same bytes at 1 and 2 threads.
TEST(ResinRoad, DefaultParameterFileGivesClosedBeams) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "cube.stl", Cube());
  const VyrVorpexParameters set = RoadParameters({});
  ASSERT_NE(set.Grid.EdgeThickness.Value, 0.0);
  std::string reference;
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    const std::string name = "supports" + std::to_string(threads) + ".stl";
    RoadRun run(dir, part, set, threads, {name});
    ASSERT_TRUE(run.Ok) << testing::ErrorText(run.Logger);
    const std::string bytes = testing::ReadFile(dir.WideFile(name));
    EXPECT_EQ(bytes.substr(0, 12), ";ISSUP;SOLID");
    if (threads != 1) {
      EXPECT_TRUE(bytes == reference) << threads << " threads give other bytes";
      continue;
    }
    reference = bytes;
    ASSERT_NO_FATAL_FAILURE(testing::ExpectClosedSolid(dir.File(name)));
    testing::ExpectOutwardPieces(dir.File(name));
  }
}

// The torus run of the lattice tests: 200 mm platform, 100 mm high, 3 mm
// diamonds, 0.5 mm layers, on two threads.
std::vector<std::string> TorusChanges(std::vector<std::string> more) {
  std::vector<std::string> changes = {"Machine/BuildEnvelope/RectangularBuildEnvelope/MaxX=200",
                                      "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxY=200",
                                      "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxZ=100", "DiamondWidth=3"};
  changes.insert(changes.end(), more.begin(), more.end());
  return changes;
}

// The torus on a baseplate of 1 mm: the plate's STL is a ";SOLID" file that
// admesh reads with every edge shared, its facets facing out, and the
// plate as slices holds its layers.
TEST(RoadBaseplate, TheBaseplateStlIsAClosedSolid) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "torus.stl", Torus(20000));
  const VyrVorpexParameters set = RoadParameters(
      TorusChanges({"FoundationType=Baseplate", "BaseplateHeight=1", "BaseplateOffset=0.5", "BaseplateMargin=1"}));
  {
    ScopedHardwareThreads scoped(2);
    JobPtr job = NewJob(set);
    job->AddPart(part.c_str(), nullptr, nullptr, nullptr, nullptr);
    job->AddOutput(dir.WideFile("supports.stl"), 0);
    job->AddBaseplateOutput(dir.WideFile("plate.stl"));
    job->AddBaseplateOutput(dir.WideFile("plate.slc"));
    RecordingLogger logger;
    ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  }
  const std::string bytes = testing::ReadFile(dir.WideFile("plate.stl"));
  ASSERT_GT(bytes.size(), 84u);
  EXPECT_EQ(bytes.substr(0, 12), ";ISSUP;SOLID");
  ASSERT_NO_FATAL_FAILURE(testing::ExpectClosedSolid(dir.File("plate.stl")));
  EXPECT_GT(WrittenVolume(bytes), 0);
  const testing::StlFacetFigures figures = testing::StlFacetFiguresOfBytes(bytes);
  EXPECT_TRUE(figures.Clean()) << figures.Text();
  // 1 mm of 0.5 mm layers, from the platform.
  EXPECT_EQ(SlcLayersOf(dir.File("plate.slc")), 3u);
  testing::ExpectSolidOutputsAgree(dir.File("plate.stl"), {dir.File("plate.slc")});
  testing::ExpectOutwardPieces(dir.File("supports.stl"));
}

// The torus's lattice with edges 0.6 mm thick, standing on the platform
// and on a grid foundation: beams, a ";SOLID" file that admesh reads
// without open edges, its facets facing out; the grid foundation's walls
// are written (the split's foundation file).
class RoadBeams : public ::testing::TestWithParam<const char*> {};

TEST_P(RoadBeams, TheLatticeWithAnEdgeThicknessIsAClosedSolid) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "torus.stl", Torus(20000));
  const std::string foundation = GetParam();
  const VyrVorpexParameters set = RoadParameters(TorusChanges({"EdgeThickness=0.6", "FoundationType=" + foundation}));
  RoadRun run(dir, part, set, 2, {"lattice.stl", "split.slc"});
  ASSERT_TRUE(run.Ok) << testing::ErrorText(run.Logger);
  const std::string bytes = testing::ReadFile(dir.WideFile("lattice.stl"));
  EXPECT_EQ(bytes.substr(0, 12), ";ISSUP;SOLID");
  EXPECT_GT(FacetsOf(bytes), 0u);
  ASSERT_NO_FATAL_FAILURE(testing::ExpectClosedSolid(dir.File("lattice.stl")));
  EXPECT_GT(WrittenVolume(bytes), 0);
  const testing::StlFacetFigures figures = testing::StlFacetFiguresOfBytes(bytes);
  EXPECT_TRUE(figures.Clean()) << figures.Text();
  EXPECT_TRUE(fs::exists(dir.File("split.slc") / "grid.slc")) << "the lattice's levels";
  testing::ExpectSolidOutputsAgree(dir.File("lattice.stl"), {dir.File("split.slc")});
  if (foundation == "Grid") {
    EXPECT_TRUE(fs::exists(dir.File("split.slc") / "foundation.slc")) << "the foundation's walls";
  }
}

INSTANTIATE_TEST_SUITE_P(Foundations, RoadBeams, ::testing::Values("None", "Grid"),
                         [](const auto& info) {
                           return std::string(info.param) == "Grid" ? "grid_foundation" : "on_the_platform";
                         });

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

class AssemblyRoad : public ::testing::TestWithParam<AssemblyCase> {};

// The default parameter file; the supports STL, its NES file (the contact
// tips of the connections) and the point file are judged as the checker
// judges a finished run.
TEST_P(AssemblyRoad, NoSupportInsideThePart) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "part.stl", test::BinaryStl(GetParam().Shells()));
  VyrVorpexParameters set;
  ASSERT_TRUE(LoadParameterFile(kDefaultParameters.wstring(), set)) << kDefaultParameters;
  {
    JobPtr job = NewJob(set);
    const std::wstring points = dir.WideFile("part.vorpex_pnts");
    job->AddPart(part.c_str(), nullptr, nullptr, points.c_str(), nullptr);
    job->AddOutput(dir.WideFile("supports.stl"), 0);
    job->AddOutput(dir.WideFile("supports.nes"), 0);
    RecordingLogger logger;
    ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  }
  MEngineSettings settings;
  ASSERT_TRUE(ConvertParametersToEngineSettings(settings, set));
  std::string error;
  ASSERT_TRUE(testing::SliceAsTheJob(dir.File("part.stl"), settings, dir.File("layers.slc").string(), error)) << error;
  const std::vector<testing::MSlicedLayer> layers = testing::ReadSlicedLayers(dir.File("layers.slc"));
  testing::MContactTips tips;
  ASSERT_TRUE(testing::ReadSupportPoints(dir.File("part.vorpex_pnts"), dir.File("layers.slc"), tips.Top));
  ASSERT_TRUE(testing::ReadNesTips(dir.File("supports.nes"), tips));
  const auto byZ = [](const testing::MPointAt& a, const testing::MPointAt& b) { return a.Z < b.Z; };
  std::stable_sort(tips.Top.begin(), tips.Top.end(), byZ);
  std::stable_sort(tips.Bottom.begin(), tips.Bottom.end(), byZ);
  testing::MIntrusion inside;
  ASSERT_TRUE(testing::MeasureSupportsInsideInput(dir.File("part.stl"), dir.File("supports.stl"), layers, tips,
                                                  testing::GeometrySettingsOf(settings), inside, error))
      << error;
  EXPECT_GT(inside.LayersCompared, 0u);
  EXPECT_EQ(inside.Total, 0.0) << "largest " << inside.Worst << " mm2 at z " << inside.WorstZ;
  testing::ExpectOutwardPieces(dir.File("supports.stl"));
}

INSTANTIATE_TEST_SUITE_P(Shells, AssemblyRoad,
                         ::testing::Values(AssemblyCase{"channel_of_overlapping_boxes", Channel},
                                           AssemblyCase{"pin_in_touching_bore", PinInBore}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A bracket 5 mm over the platform: a lower and an upper plate joined by a
// wall along one side. The lattice under the upper plate stands on the
// lower plate beside the wall, and the nodes it ends on there are joined
// to the part below by downward connections: straight down onto the plate,
// and one slanting into the wall's face.
std::vector<test::Facet> Bracket() {
  return test::Joined({test::Box(40, 40, 5, 70, 60, 8), test::Box(40, 40, 5, 43, 60, 30),
                       test::Box(40, 40, 27, 70, 60, 30)});
}

// The default parameter file: every downward connection is a solid facing
// outward in the support STL, and every slice output holds it.
TEST(RoadDownwardConnections, AreOutwardSolidsThatEverySliceOutputHolds) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "bracket.stl", test::BinaryStl(Bracket()));
  VyrVorpexParameters set;
  ASSERT_TRUE(LoadParameterFile(kDefaultParameters.wstring(), set)) << kDefaultParameters;
  RoadRun run(dir, part, set, 2, {"supports.stl", "supports.slc", "supports.sli", "supports.cli", "split.cli"});
  ASSERT_TRUE(run.Ok) << testing::ErrorText(run.Logger);
  EXPECT_GT(run.Logger.Platform.Support.Connections.NormalConnections.NDGu2P, 0u)
      << "the bracket no longer makes downward connections";
  testing::ExpectSolidOutputsAgree(dir.File("supports.stl"), {dir.File("supports.slc"), dir.File("supports.sli"),
                                                              dir.File("supports.cli"), dir.File("split.cli")});
}

// A 10 mm cube 20 mm over the platform: lattice levels over a foundation.
std::string HighCube() { return test::BinaryStl(testing::Box(95, 95, 20, 105, 105, 30)); }

// Every layer of a slice file read back: its z values, and the header's
// layer count (-1: none declared).
struct ReadBack {
  bool Opened = false;
  std::vector<int32_t> Z;
  int64_t Declared = -1;
};
ReadBack ReadLayers(const fs::path& file, uint16_t formatId) {
  ReadBack r;
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(formatId);
  r.Opened = io && io->Open(file.wstring(), 0) && io->DoReadHeader(0);
  if (!r.Opened) return r;
  M2DSlice slice;
  while (!io->AtEnd() && io->ReadLayer(slice, true)) r.Z.push_back(slice.Height.Z);
  r.Declared = io->DeclaredLayerCount();
  return r;
}

// Every contour of every layer of a slice file as stored: the number of
// contours, and whether each is closed with at least three points.
struct StoredContours {
  size_t Layers = 0;
  size_t Contours = 0;
  size_t Open = 0;
};
StoredContours ReadStoredContours(const fs::path& file, uint16_t formatId) {
  StoredContours r;
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(formatId);
  if (!io || !io->Open(file.wstring(), 0) || !io->DoReadHeader(0)) return r;
  M2DSlice slice;
  while (!io->AtEnd() && io->DoReadLayer(slice, true)) {
    ++r.Layers;
    for (const M2DSliceContour* c = slice.Contours.FirstContour; c != nullptr; c = c->Next) {
      ++r.Contours;
      if (!c->Closed || c->PointCount < 3) ++r.Open;
    }
    slice.Clear();
  }
  return r;
}

// The outputs by name ("split.slc": a split folder) and their files' bytes.
const std::vector<std::string> kOutputs = {"supports.slc", "supports.sli", "supports.cli",
                                           "split.slc",    "supports.nes", "supports.STL"};
std::map<std::string, std::string> Contents(const fs::path& out) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), out).string()] = testing::ReadFile(entry.path().wstring());
  }
  return files;
}

// Faces for a lattice without edge thickness (hatch vectors per layer),
// beams for one with it (closed contours per layer).
struct LatticeKind {
  const char* Name;
  std::vector<std::string> Changes;
  const char* StlHeader;
  bool Contours;  // closed contours per layer (beams)
};
void PrintTo(const LatticeKind& kind, std::ostream* out) { *out << kind.Name; }

class RoadOutputs : public ::testing::TestWithParam<LatticeKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, RoadOutputs,
                         ::testing::Values(LatticeKind{"Faces", {}, ";ISSUP;FACES", false},
                                           LatticeKind{"Beams", {"EdgeThickness=0.6"}, ";ISSUP;SOLID", true}),
                         [](const ::testing::TestParamInfo<LatticeKind>& info) { return info.param.Name; });

TEST_P(RoadOutputs, SliceFilesReadBackAndEveryFileIsTheSameForAnyThreadCount) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "cube.stl", HighCube());
  std::vector<std::string> changes = kPowder;
  changes.insert(changes.end(), GetParam().Changes.begin(), GetParam().Changes.end());
  const VyrVorpexParameters set = RoadParameters(changes);
  std::map<std::string, std::string> reference;
  for (uint32_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const fs::path out = dir.Path() / ('t' + std::to_string(threads));
    fs::create_directories(out);
    {
      ScopedHardwareThreads scoped(threads);
      JobPtr job = NewJob(set);
      job->AddPart(part.c_str(), nullptr, nullptr, nullptr, nullptr);
      for (const std::string& name : kOutputs) {
        const bool split = name.rfind("split.", 0) == 0;
        if (split) fs::create_directory(out / name);
        job->AddOutput((out / name).wstring(), split ? 1 : 0);
      }
      RecordingLogger logger;
      ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
    }
    const std::map<std::string, std::string> contents = Contents(out);
    if (threads != 1) {
      EXPECT_TRUE(contents == reference) << "the files differ from those of one thread";
      continue;
    }
    reference = contents;

    // Single files: every format reads back with the same layer heights.
    const ReadBack slc = ReadLayers(out / "supports.slc", 4);
    ASSERT_TRUE(slc.Opened);
    EXPECT_GT(slc.Z.size(), 10u);
    for (const auto& [name, id] : {std::pair{"supports.sli", 3}, std::pair{"supports.cli", 0}}) {
      const ReadBack r = ReadLayers(out / name, static_cast<uint16_t>(id));
      ASSERT_TRUE(r.Opened) << name;
      EXPECT_EQ(r.Z, slc.Z) << name;
      if (r.Declared >= 0) {
        EXPECT_EQ(r.Declared, static_cast<int64_t>(r.Z.size())) << name;
      }
    }
    // The split: the grid and the foundation, the normal connections that
    // exist, no suction files; together the components' layers are the
    // single file's.
    const fs::path split = out / "split.slc";
    EXPECT_TRUE(fs::exists(split / "grid.slc"));
    EXPECT_TRUE(fs::exists(split / "foundation.slc"));
    std::set<int32_t> heights;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(split)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find("suction"), std::string::npos) << name;
      ++files;
      const ReadBack r = ReadLayers(entry.path(), 4);
      ASSERT_TRUE(r.Opened) << name;
      EXPECT_FALSE(r.Z.empty()) << name;
      heights.insert(r.Z.begin(), r.Z.end());
    }
    EXPECT_GE(files, 3u);
    EXPECT_EQ(std::vector<int32_t>(heights.begin(), heights.end()), slc.Z);
    EXPECT_EQ(testing::ReadFile((out / "supports.nes").wstring()).substr(0, 3), "NES");
    EXPECT_EQ(testing::ReadFile((out / "supports.STL").wstring()).substr(0, 12), GetParam().StlHeader);

    // Beams are written as closed contours, in the split too (faces are
    // lines, which SLC stores as open polylines), each layer holding the
    // STL's section there.
    if (!GetParam().Contours) continue;
    testing::ExpectSolidOutputsAgree(out / "supports.STL", {out / "supports.slc", out / "supports.sli",
                                                            out / "supports.cli", split});
    for (const auto& [file, id] : {std::pair{out / "supports.slc", 4}, std::pair{out / "supports.cli", 0},
                                   std::pair{split / "grid.slc", 4}, std::pair{split / "foundation.slc", 4}}) {
      const StoredContours c = ReadStoredContours(file, static_cast<uint16_t>(id));
      EXPECT_GT(c.Layers, 0u) << file;
      EXPECT_GT(c.Contours, 0u) << file;
      EXPECT_EQ(c.Open, 0u) << file;
    }
  }
}

}  // namespace
}  // namespace Vorpex
