// Whole runs with outputs: an STL part made in code taken through every
// stage to its support files, and the output step's rules.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "job/HardwareThreads.h"
#include "job/OutputSet.h"
#include "job/OutputWriting.h"
#include "job/ProcessingInfo.h"
#include "job/ResultCodes.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "lattice/output/tests/support/SolidOutputExpectations.h"
#include "lattice/output/tests/support/StlFacetChecks.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceIO.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Abort.h"
#include "platform/DestinationLock.h"
#include "platform/TextConversion.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::JobPtr;
using testing::NewJob;
using testing::QuickParameters;
using testing::RecordingLogger;
using testing::TempFolder;

// A cube of 10 mm hovering from z 10 to 20 mm: everything below it is
// support.
struct HoveringCube {
  TempFolder Dir;
  std::wstring Input;

  HoveringCube() {
    Input = testing::WriteFile(Dir, "cube.stl", test::BinaryStl(testing::Box(100, 100, 10, 110, 110, 20)));
  }
  std::wstring Path(const char* name) const { return Dir.WideFile(name); }
  JobPtr Job(const VyrVorpexParameters& parameters = QuickParameters()) const {
    JobPtr job = NewJob(parameters);
    job->AddPart(Input.c_str(), nullptr, nullptr, nullptr, nullptr);
    return job;
  }
};

// Files beside the targets that a write leaves behind (working files).
std::vector<std::string> WorkingFilesIn(const TempFolder& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.find("~vxw") != std::string::npos) left.push_back(name);
  }
  return left;
}

// What build processors reject in a support or baseplate STL: facets
// without area, facets facing up on the lowest plane, and in a solid, a
// closed piece facing inward.
void ExpectCleanStl(const std::wstring& path) {
  const testing::StlFacetFigures figures = testing::StlFacetFiguresOfFile(fs::path(path));
  EXPECT_TRUE(figures.Clean()) << figures.Text();
  EXPECT_GT(figures.Facets, 0u);
  if (testing::IsSolidStl(testing::ReadFile(path))) testing::ExpectOutwardPieces(fs::path(path));
}

// Reads a slice file back; its layer count (0 when it cannot be read).
uint64_t SliceLayersOf(const std::wstring& path, uint16_t format) {
  MSliceFile file(path, MakeSharedSliceIO(format), false);
  if (!file.IsValid()) return 0;
  MSliceLayerMap map(&file, INT32_MAX);
  return map.FileLayerCount();
}

TEST(WholeRuns, AHoveringCubeGetsEveryOutputType) {
  HoveringCube cube;
  JobPtr job = cube.Job();
  for (const char* name : {"s.stl", "s.slc", "s.sli", "s.cli", "s.nes", "s.txt"}) job->AddOutput(cube.Path(name), 0);
  for (const char* folder : {"split.slc", "split.sli", "split.cli"}) {
    fs::create_directory(fs::path(cube.Path(folder)));
    job->AddOutput(cube.Path(folder), 1);
  }
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  EXPECT_EQ(logger.Status.Progress, 100u);
  for (const char* name : {"s.stl", "s.slc", "s.sli", "s.cli", "s.nes"}) {
    EXPECT_GT(fs::file_size(fs::path(cube.Path(name))), 84u) << name;
  }
  EXPECT_FALSE(fs::exists(fs::path(cube.Path("s.txt"))));
  ExpectCleanStl(cube.Path("s.stl"));
  // The unknown extension is not listed as written.
  const std::vector<std::wstring> expected = {cube.Path("s.stl"), cube.Path("s.slc"), cube.Path("s.sli"),
                                              cube.Path("s.cli"), cube.Path("s.nes"), cube.Path("split.slc"),
                                              cube.Path("split.sli"), cube.Path("split.cli")};
  EXPECT_EQ(logger.Platform.Support.OutputFileName, expected);
  EXPECT_GT(SliceLayersOf(cube.Path("s.slc"), 4), 10u);
  EXPECT_GT(SliceLayersOf(cube.Path("s.sli"), 3), 10u);
  EXPECT_GT(SliceLayersOf(cube.Path("s.cli"), 0), 10u);
  // The cube is low enough for the foundation to reach it: foundation and
  // connections, no lattice levels. Components without geometry leave no
  // file; the others read back.
  // The three split folders hold the same components, each file readable
  // by its format's reader.
  const struct {
    const char* Folder;
    const char* Extension;
    uint16_t Format;
  } splits[] = {{"split.slc", ".slc", 4}, {"split.sli", ".sli", 3}, {"split.cli", ".cli", 0}};
  std::vector<std::vector<std::string>> components;
  for (const auto& split : splits) {
    SCOPED_TRACE(split.Folder);
    const fs::path folder(cube.Path(split.Folder));
    EXPECT_TRUE(fs::exists(folder / (std::string("foundation") + split.Extension)));
    EXPECT_FALSE(fs::exists(folder / (std::string("grid") + split.Extension)));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().extension(), split.Extension);
      EXPECT_GT(SliceLayersOf(entry.path().wstring(), split.Format), 0u) << entry.path();
      names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    components.push_back(names);
    // No suction (resin without suction pressure): no suction component files.
    for (const char* kind : {"ugr2p", "ugu2p", "up2p", "dgu2p", "uf2p"}) {
      EXPECT_FALSE(fs::exists(folder / (std::string("connection_suction_") + kind + split.Extension)));
    }
  }
  EXPECT_FALSE(components[0].empty());
  EXPECT_EQ(components[1], components[0]);
  EXPECT_EQ(components[2], components[0]);
  for (const char* name : {"s.slc", "s.sli", "s.cli", "split.slc", "split.sli", "split.cli"}) {
    testing::ExpectSlicesHoldTheStl(fs::path(cube.Path("s.stl")), fs::path(cube.Path(name)));
  }
  EXPECT_GT(logger.Platform.Support.Properties.SurfaceArea, 0.0);
  EXPECT_GT(logger.Platform.Support.Dimensions.MaxZ, 9.0);
  const LogConnectionCounts& counts = logger.Platform.Support.Connections;
  EXPECT_GT(counts.NormalConnections.NUGr2P + counts.NormalConnections.NUF2P, 0u);
  EXPECT_TRUE(WorkingFilesIn(cube.Dir).empty());
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

// An upright T extruded along y from 100 to 110 mm: a stem x 103-107 mm
// from z 10 to 20 mm under a bar x 95-115 mm from z 20 to 23 mm, one closed
// shell (the bar's underside keeps the stem's corners, so no edge ends on
// another's middle).
std::vector<test::Facet> TShape() {
  using P = std::array<float, 2>;  // (x, z)
  // The outline in the xz plane, counter-clockwise seen from -y.
  const std::vector<P> outline = {{103, 10}, {107, 10}, {107, 20}, {115, 20},
                                  {115, 23}, {95, 23},  {95, 20},  {103, 20}};
  // The cap: the stem's two triangles and a fan of the bar from (95, 23).
  const std::vector<std::array<P, 3>> cap = {{P{103, 10}, P{107, 10}, P{107, 20}}, {P{103, 10}, P{107, 20}, P{103, 20}},
                                             {P{95, 23}, P{95, 20}, P{103, 20}},   {P{95, 23}, P{103, 20}, P{107, 20}},
                                             {P{95, 23}, P{107, 20}, P{115, 20}},  {P{95, 23}, P{115, 20}, P{115, 23}}};
  const float y0 = 100, y1 = 110;
  std::vector<test::Facet> facets;
  auto add = [&facets](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
    test::Facet f;
    f.V = {a, b, c};
    facets.push_back(f);
  };
  for (const auto& t : cap) {
    // Seen from -y the cap at y0 faces outwards as listed; the one at y1 turns.
    add({t[0][0], y0, t[0][1]}, {t[1][0], y0, t[1][1]}, {t[2][0], y0, t[2][1]});
    add({t[0][0], y1, t[0][1]}, {t[2][0], y1, t[2][1]}, {t[1][0], y1, t[1][1]});
  }
  for (size_t i = 0; i < outline.size(); ++i) {
    const P a = outline[i], b = outline[(i + 1) % outline.size()];
    add({a[0], y0, a[1]}, {b[0], y1, b[1]}, {b[0], y0, b[1]});
    add({a[0], y0, a[1]}, {a[0], y1, a[1]}, {b[0], y1, b[1]});
  }
  return facets;
}

// The T's stem foot and the undersides of both arms need support: the
// support reaches from the platform up to the arms' underside at z 20 mm
// and out under both arms, beyond the stem.
TEST(WholeRuns, ATShapeIsSupportedUnderItsFootAndBothArms) {
  TempFolder dir;
  const std::wstring input = testing::WriteFile(dir, "t.stl", test::BinaryStl(TShape()));
  JobPtr job = NewJob(QuickParameters());
  job->AddPart(input.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(dir.WideFile("supports.stl"), 0);
  job->AddOutput(dir.WideFile("supports.slc"), 0);
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  EXPECT_EQ(logger.Platform.Parts.at(0).Properties.NumberOfTriangles, 28u);
  EXPECT_NEAR(logger.Platform.Parts.at(0).Properties.Volume, 4 * 10 * 10 + 20 * 3 * 10, 1e-3);
  const LogDimensions& support = logger.Platform.Support.Dimensions;
  EXPECT_LT(support.MinZ, 1.0);
  EXPECT_GT(support.MaxZ, 19.0);
  EXPECT_LE(support.MaxZ, 23.0);
  EXPECT_LT(support.MinX, 100.0);  // under the left arm, beyond the stem
  EXPECT_GT(support.MaxX, 110.0);  // under the right arm
  const std::string stl = testing::ReadFile(dir.WideFile("supports.stl"));
  ASSERT_GE(stl.size(), 84u);
  uint32_t count = 0;
  std::memcpy(&count, stl.data() + 80, 4);
  EXPECT_GT(count, 0u);
  EXPECT_EQ(stl.size(), 84 + 50ull * count);
  ExpectCleanStl(dir.WideFile("supports.stl"));
  EXPECT_GT(SliceLayersOf(dir.WideFile("supports.slc"), 4), 50u);
  testing::ExpectSlicesHoldTheStl(dir.File("supports.stl"), dir.File("supports.slc"));
}

// The support's figures as the written files give them, measured here
// without the converters: an STL's facets and volume from its bytes; a
// slice file's contour length (closing sides included) and hatch vector
// length, and every layer's contour area, from its layers read back.
struct WrittenFigures {
  uint64_t Facets = 0;
  double Volume = 0;         // mm³: of an STL's facets
  double Area = 0;           // mm²: of an STL's facets
  double ContourLength = 0;  // mm: contours, and hatch vectors
  double LayerArea = 0;      // mm²: every layer's contour area (holes off), summed
};

WrittenFigures StlFigures(const std::wstring& path) {
  const std::string bytes = testing::ReadFile(path);
  WrittenFigures f;
  if (bytes.size() < 84) return f;
  f.Facets = (bytes.size() - 84) / 50;
  for (uint64_t i = 0; i < f.Facets; ++i) {
    float v[9];
    std::memcpy(v, bytes.data() + 84 + 50 * i + 12, sizeof v);
    const double a[3] = {v[0], v[1], v[2]}, b[3] = {v[3], v[4], v[5]}, c[3] = {v[6], v[7], v[8]};
    f.Volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                 a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    f.Area += std::hypot(u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]) / 2;
  }
  return f;
}

// A slice file, or every file of a split folder.
WrittenFigures SliceFigures(const std::wstring& path, uint16_t format) {
  WrittenFigures f;
  std::vector<std::wstring> files;
  if (fs::is_directory(fs::path(path))) {
    for (const auto& entry : fs::directory_iterator(fs::path(path))) files.push_back(entry.path().wstring());
  } else {
    files.push_back(path);
  }
  for (const std::wstring& file : files) {
    MSliceFile read(file, MakeSharedSliceIO(format), true);
    EXPECT_TRUE(read.IsValid());
    M2DSlice layer;
    for (uint64_t i = 0; i < read.LayerCount(); ++i) {
      read.ReadLayer(layer, i);
      double twiceArea = 0;
      for (const M2DSliceContour* c = layer.Contours.FirstContour; c != nullptr; c = c->Next) {
        const M2DSliceContourPoint* p = c->FirstPoint;
        for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) {
          f.ContourLength += std::hypot(double(p->Next->X) - p->X, double(p->Next->Y) - p->Y) / 1e4;
          twiceArea += (double(p->Next->Y) + p->Y) * (double(p->Next->X) - p->X) / 1e8;
        }
      }
      f.LayerArea += std::abs(twiceArea) / 2;
      for (const M2DSliceVectorBlock* block = layer.Vectors.First; block != nullptr; block = block->Next) {
        for (const M2DSliceVector& v : block->Items) {
          f.ContourLength += std::hypot(double(v.X2) - v.X1, double(v.Y2) - v.Y1) / 1e4;
        }
      }
    }
  }
  return f;
}

struct FigureRow {
  const char* Name;
  std::vector<std::pair<const char*, int32_t>> Outputs;  // name, split flag
  bool Walls = false;  // no edge thickness: the lattice is drawn as walls
  // Relative, of the slice figures: a format that stores whole steps moves
  // every point by up to half a step.
  double SliceTolerance = 1e-4;
};
void PrintTo(const FigureRow& row, std::ostream* out) { *out << row.Name; }

class SupportFigures : public ::testing::TestWithParam<FigureRow> {};

// Facets come from the STL, the contour length from the first slice output;
// without an STL the slice output's figures stand, its volume being its
// layers' area times the layer thickness (0.2 mm).
TEST_P(SupportFigures, AreThoseOfTheWrittenFiles) {
  const FigureRow& row = GetParam();
  HoveringCube cube;
  VyrVorpexParameters parameters = QuickParameters();
  if (row.Walls) parameters.Grid.EdgeThickness.Value = 0;
  JobPtr job = cube.Job(parameters);
  const char* stl = nullptr;
  const char* slices = nullptr;
  uint16_t format = 0;
  for (const auto& [name, split] : row.Outputs) {
    if (split != 0) fs::create_directory(fs::path(cube.Path(name)));
    job->AddOutput(cube.Path(name), split);
    const std::string extension = fs::path(name).extension().string();
    if (extension == ".stl") {
      stl = name;
    } else if (slices == nullptr) {
      slices = name;
      format = extension == ".slc" ? 4 : extension == ".sli" ? 3 : 0;
    }
  }
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  const LogProperties& logged = logger.Platform.Support.Properties;
  const auto near = [](double expected, double tolerance) { return expected * tolerance + 1e-9; };
  if (stl != nullptr) {
    const WrittenFigures f = StlFigures(cube.Path(stl));
    ASSERT_GT(f.Facets, 0u);
    EXPECT_EQ(logged.NumberOfTriangles, f.Facets);
    if (!row.Walls) {
      EXPECT_NEAR(logged.Volume, f.Volume, near(f.Volume, 1e-4));
    }
    // The area of the triangles drawn: the simplification keeps the surface.
    EXPECT_NEAR(logged.SurfaceArea, f.Area, near(f.Area, 1e-4));
  } else {
    EXPECT_EQ(logged.NumberOfTriangles, 0u) << "slice files hold no facets";
  }
  if (slices != nullptr) {
    const WrittenFigures f = SliceFigures(cube.Path(slices), format);
    ASSERT_GT(f.ContourLength, 0.0);
    EXPECT_NEAR(logged.ContourLength, f.ContourLength, near(f.ContourLength, row.SliceTolerance));
    if (stl == nullptr && !row.Walls) {
      EXPECT_NEAR(logged.Volume, f.LayerArea * 0.2, near(f.LayerArea * 0.2, row.SliceTolerance));
    }
  } else {
    EXPECT_EQ(logged.ContourLength, 0.0) << "an STL has no contours";
  }
}

INSTANTIATE_TEST_SUITE_P(
    WholeRuns, SupportFigures,
    ::testing::Values(FigureRow{"stl", {{"s.stl", 0}}}, FigureRow{"slc", {{"s.slc", 0}}},
                      FigureRow{"cli_then_stl", {{"s.cli", 0}, {"s.stl", 0}}},
                      // SLI at the envelope's automatic resolution: 30 steps per mm.
                      FigureRow{"stl_then_sli", {{"s.stl", 0}, {"s.sli", 0}}, false, 5e-3},
                      FigureRow{"split_slc", {{"split.slc", 1}}},
                      FigureRow{"walls_cli_then_stl", {{"w.cli", 0}, {"w.stl", 0}}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WholeRuns, OutputsAreTheSameForOneTwoAndEightThreads) {
  HoveringCube cube;
  std::vector<std::string> first;
  for (uint32_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    ScopedHardwareThreads scoped(threads);
    JobPtr job = cube.Job();
    for (const char* name : {"t.stl", "t.slc", "t.nes"}) job->AddOutput(cube.Path(name), 0);
    RecordingLogger logger;
    ASSERT_TRUE(job->Run(&logger));
    std::vector<std::string> bytes;
    for (const char* name : {"t.stl", "t.slc", "t.nes"}) bytes.push_back(testing::ReadFile(cube.Path(name)));
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_TRUE(bytes == first);
    }
  }
}

// Extensions choose the writer after lower-casing: ".NES" is NES, ".Stl" is
// STL; ".txt" is written nowhere and not listed, and the run still succeeds.
struct ExtensionRow {
  const char* Name;
  const char* Magic;  // the file's first bytes; null: no file
};
void PrintTo(const ExtensionRow& row, std::ostream* out) { *out << row.Name; }

class OutputExtensions : public ::testing::TestWithParam<ExtensionRow> {};

TEST_P(OutputExtensions, ChooseTheWriterAfterLowerCasing) {
  const ExtensionRow& row = GetParam();
  HoveringCube cube;
  JobPtr job = cube.Job();
  job->AddOutput(cube.Path(row.Name), 0);
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  const fs::path path(cube.Path(row.Name));
  if (row.Magic == nullptr) {
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(logger.Platform.Support.OutputFileName.empty());
    return;
  }
  const std::string magic = row.Magic;
  EXPECT_EQ(testing::ReadFile(path.wstring()).find(magic), 0u);
  EXPECT_EQ(logger.Platform.Support.OutputFileName, std::vector<std::wstring>{path.wstring()});
}

INSTANTIATE_TEST_SUITE_P(Job, OutputExtensions,
                         ::testing::Values(ExtensionRow{"upper.NES", "NES"}, ExtensionRow{"mixed.Stl", ";ISSUP"},
                                           ExtensionRow{"upper.SLC", "-SLCVER"}, ExtensionRow{"notes.txt", nullptr}));

// A baseplate run writes the plate as a closed STL solid and as SLC layers.
TEST(WholeRuns, BaseplatesAreWrittenInEveryFormat) {
  HoveringCube cube;
  VyrVorpexParameters parameters = QuickParameters();
  parameters.Grid.FoundationType.Value = 1;
  JobPtr job = cube.Job(parameters);
  job->AddOutput(cube.Path("supports.stl"), 0);
  job->AddBaseplateOutput(cube.Path("plate.stl"));
  job->AddBaseplateOutput(cube.Path("plate.slc"));
  job->AddBaseplateOutput(cube.Path("plate.txt"));
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  const std::string plate = testing::ReadFile(cube.Path("plate.stl"));
  EXPECT_NE(plate.find(";SOLID"), std::string::npos);
  EXPECT_GT(plate.size(), 84u);
  ExpectCleanStl(cube.Path("plate.stl"));
  ExpectCleanStl(cube.Path("supports.stl"));
  EXPECT_GT(SliceLayersOf(cube.Path("plate.slc"), 4), 0u);
  testing::ExpectSlicesHoldTheStl(fs::path(cube.Path("plate.stl")), fs::path(cube.Path("plate.slc")));
  EXPECT_FALSE(fs::exists(fs::path(cube.Path("plate.txt"))));
  EXPECT_TRUE(WorkingFilesIn(cube.Dir).empty());
}

// A job whose parts need points but that has no outputs writes the point
// caches and builds no lattice: no stage of the lattice is begun.
TEST(WholeRuns, AJobWithoutOutputsBuildsNoLattice) {
  HoveringCube cube;
  JobPtr job = NewJob();
  const std::wstring cache = cube.Path("cube.vorpex_pnts");
  job->AddPart(cube.Input.c_str(), nullptr, nullptr, cache.c_str(), nullptr);
  testing::RecordingBar bar;
  job->ProgressBar = &bar;
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger));
  EXPECT_TRUE(fs::exists(fs::path(cache)));
  for (const std::wstring& text : bar.Texts()) {
    EXPECT_EQ(text.find(testing::kStageNames[StageInitiateGrid]), std::wstring::npos) << text;
    EXPECT_EQ(text.find(testing::kStageNames[StageClassifyConnections]), std::wstring::npos) << text;
  }
  EXPECT_TRUE(logger.Platform.Support.OutputFileName.empty());
}

// A resin run that writes the point cache and a run that reuses it give the
// same supports: the cache holds the computed points only, and the
// reinforcement analysis, which adds points to the parts' islands, runs
// after the point stage has written it. The blade is slender enough to get
// balancing points.
TEST(WholeRuns, ReusingThePointCacheOfAResinRunGivesTheSameSupports) {
  TempFolder dir;
  const std::wstring blade =
      testing::WriteFile(dir, "blade.stl", test::BinaryStl(testing::Box(100, 100, 10, 101, 104, 40)));
  const std::wstring cache = dir.WideFile("blade.vorpex_pnts");
  std::string first;
  for (int run = 0; run < 2; ++run) {
    JobPtr job = NewJob();
    const std::wstring output = dir.WideFile(run == 0 ? "written.stl" : "reused.stl");
    if (run == 0) {
      job->AddPart(blade.c_str(), nullptr, nullptr, cache.c_str(), nullptr);
    } else {
      job->AddPart(blade.c_str(), nullptr, cache.c_str(), nullptr, nullptr);
    }
    job->AddOutput(output.c_str(), 0);
    RecordingLogger logger;
    ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
    const std::string bytes = testing::ReadFile(output);
    ASSERT_GT(bytes.size(), 84u);
    if (run == 0) {
      first = bytes;
      ASSERT_TRUE(fs::exists(fs::path(cache)));
    } else {
      EXPECT_TRUE(bytes == first) << "the run reusing the point cache wrote other supports";
    }
  }
}

// The number the "High risk on build failures" warning gives (0 without it).
uint64_t IgnoredConnections(const RecordingLogger& logger) {
  const std::wstring prefix = L"Number of connections ignored due to no support volume: ";
  for (const LogMessage& w : logger.Warnings) {
    for (const std::wstring& line : w.SubInfo) {
      if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()));
    }
  }
  return 0;
}

// A zone box round the hovering cube from the platform to z 30 mm: as an
// STL mesh it removes the connections standing wholly inside it, the same
// ones as its layers in an SLC file on the run's layer grid; an STL zone
// that is not closed fails with 6 and its path. No temporary slice file is
// left behind.
TEST(WholeRuns, AnStlZoneRemovesTheConnectionsInsideItAsItsSlcLayersDo) {
  HoveringCube cube;
  const std::vector<test::Facet> box = testing::Box(90, 90, 0, 120, 120, 30);
  const std::wstring stl = testing::WriteFile(cube.Dir, "zone.stl", test::BinaryStl(box));
  // Without one side facet every layer holds an open contour.
  std::vector<test::Facet> side = box;
  side.erase(std::find_if(side.begin(), side.end(), [](const test::Facet& f) { return f.V[0][2] != f.V[1][2]; }));
  const std::wstring open = testing::WriteFile(cube.Dir, "open.stl", test::BinaryStl(side));
  std::vector<double> zs;
  for (int k = 1; k <= 150; ++k) zs.push_back(0.2 * k);
  const std::wstring slc = cube.Path("zone.slc");
  ASSERT_TRUE(testing::WriteSquareStack(slc, testing::Slc, zs, 90, 120));
  uint64_t removed[2] = {0, 0};
  for (int form = 0; form < 3; ++form) {
    const std::wstring& zone = form == 0 ? stl : form == 1 ? slc : open;
    SCOPED_TRACE(Platform::WStringToUtf8(zone));
    JobPtr job = NewJob();
    job->AddPart(cube.Input.c_str(), nullptr, nullptr, nullptr, zone.c_str());
    job->AddOutput(cube.Path("supports.stl"), 0);
    RecordingLogger logger;
    if (form < 2) {
      ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
      removed[form] = IgnoredConnections(logger);
    } else {
      EXPECT_FALSE(job->Run(&logger));
      ASSERT_EQ(logger.Errors.size(), 1u);
      EXPECT_EQ(logger.Errors[0].Description, L"Non manifold input");
      // The missing facet (the front's second) leaves its diagonal, its top
      // edge and its vertical edge at x 90, y 90 mm open; the vertical edge
      // comes first, and every layer crosses it: it is named once.
      EXPECT_EQ(logger.Errors[0].SubInfo,
                (std::vector<std::wstring>{zone,
                                           L"the layer at z 0.2 mm is the first that crosses a faulty edge: an edge "
                                           L"with one facet from x 90, y 90, z 0 to x 90, y 90, z 30 mm",
                                           L"3 edges with one facet, holes in the surface"}));
    }
    EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
  }
  EXPECT_GT(removed[1], 0u);
  EXPECT_EQ(removed[0], removed[1]) << "the STL zone and its SLC layers remove the same connections";
}

// A grid stage that fails (here: a no-support zone of an unknown kind)
// removes the point cache the run wrote and writes no output.
TEST(WholeRuns, AFailedGridStageRemovesThePointCacheOfTheRun) {
  HoveringCube cube;
  const std::wstring cache = cube.Path("cube.vorpex_pnts");
  const std::wstring zone = testing::WriteFile(cube.Dir, "zone.txt", "not a zone");
  JobPtr job = NewJob();
  job->AddPart(cube.Input.c_str(), nullptr, nullptr, cache.c_str(), zone.c_str());
  job->AddOutput(cube.Path("supports.stl"), 0);
  RecordingLogger logger;
  EXPECT_FALSE(job->Run(&logger));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Invalid or corrupt input file");
  EXPECT_EQ(logger.Errors[0].SubInfo, std::vector<std::wstring>{zone});
  EXPECT_FALSE(fs::exists(fs::path(cache)));
  EXPECT_FALSE(fs::exists(fs::path(cube.Path("supports.stl"))));
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

// Zones the grid stage cannot use fail the run before any output is
// written, naming the zone under the error: a zone whose layers lie on no
// regular grid (0.5 mm apart, then 0.2 mm, then 0.8 mm), a zone on another
// layer step than the zone before it, a missing file. Slice parts with the
// same faults name the part: the irregular one, and of two parts on other
// steps the one off the grid of the larger, which comes first.
TEST(WholeRuns, BadZonesFailTheRunAndNothingIsWritten) {
  HoveringCube cube;
  std::vector<double> regular, fine;
  for (int k = 1; k <= 150; ++k) regular.push_back(0.2 * k);
  for (int k = 1; k <= 300; ++k) fine.push_back(0.1 * k);
  const std::wstring regularZone = cube.Path("regular.slc");
  const std::wstring otherStepZone = cube.Path("other step.slc");
  const std::wstring irregularZone = cube.Path("irregular.slc");
  ASSERT_TRUE(testing::WriteSquareStack(regularZone, testing::Slc, regular, 90, 120));
  ASSERT_TRUE(testing::WriteSquareStack(otherStepZone, testing::Slc, fine, 90, 120));
  ASSERT_TRUE(testing::WriteSquareStack(irregularZone, testing::Slc, {0.5, 1.0, 1.2, 2.0}, 90, 120));
  const std::wstring second =
      testing::WriteFile(cube.Dir, "second.stl", test::BinaryStl(testing::Box(130, 130, 10, 140, 140, 20)));
  std::vector<double> coarseLayers, fineLayers;
  for (int k = 0; k < 20; ++k) coarseLayers.push_back(10 + 0.2 * k);
  for (int k = 0; k < 80; ++k) fineLayers.push_back(10 + 0.1 * k);
  const std::wstring coarsePart = cube.Path("coarse.slc");
  const std::wstring finePart = cube.Path("fine.slc");
  ASSERT_TRUE(testing::WriteSquareStack(coarsePart, testing::Slc, coarseLayers, 90, 100));
  ASSERT_TRUE(testing::WriteSquareStack(finePart, testing::Slc, fineLayers, 130, 140));
  struct Row {
    const char* Label;
    std::vector<std::pair<std::wstring, std::wstring>> Parts;  // input, zone
    std::wstring Named;  // the first line under the error
    const wchar_t* Description;
  } rows[] = {
      {"an irregular SLC zone", {{cube.Input, irregularZone}}, irregularZone,
       L"The input has inconsistent layer thicknesses (or inconsistent resolution)"},
      {"a zone on another layer step", {{cube.Input, regularZone}, {second, otherStepZone}}, otherStepZone,
       L"Inconsistent layer thicknesses (or inconsistent resolution) between inputs"},
      {"a missing SLC zone", {{cube.Input, cube.Path("missing.slc")}}, cube.Path("missing.slc"),
       L"Invalid or corrupt input file"},
      {"an irregular slice part", {{irregularZone, {}}}, irregularZone,
       L"The input has inconsistent layer thicknesses (or inconsistent resolution)"},
      {"slice parts on other layer steps", {{coarsePart, {}}, {finePart, {}}}, coarsePart,
       L"Inconsistent layer thicknesses (or inconsistent resolution) between inputs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    JobPtr job = NewJob();
    for (const auto& [input, zone] : row.Parts) {
      job->AddPart(input.c_str(), nullptr, nullptr, nullptr, zone.empty() ? nullptr : zone.c_str());
    }
    job->AddOutput(cube.Path("supports.stl"), 0);
    RecordingLogger logger;
    EXPECT_FALSE(job->Run(&logger));
    ASSERT_EQ(logger.Errors.size(), 1u);
    EXPECT_EQ(Platform::WStringToUtf8(logger.Errors[0].Description), Platform::WStringToUtf8(row.Description));
    ASSERT_FALSE(logger.Errors[0].SubInfo.empty());
    EXPECT_EQ(logger.Errors[0].SubInfo[0], row.Named);
    EXPECT_FALSE(fs::exists(fs::path(cube.Path("supports.stl"))));
    EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
  }
}

// A point file that cannot be written (its folder would be a plain file)
// does not keep the supports from being written; the run then fails with
// code 8 naming the point file.
TEST(WholeRuns, APointFileThatCannotBeWrittenFailsTheRunAfterTheSupports) {
  HoveringCube cube;
  testing::WriteFile(cube.Dir, "plain-file", "x");
  const std::wstring points = cube.Path("plain-file/cube.vorpex_pnts");
  const std::wstring supports = cube.Path("supports.stl");
  JobPtr job = NewJob(QuickParameters());
  job->AddPart(cube.Input.c_str(), nullptr, nullptr, points.c_str(), nullptr);
  job->AddOutput(supports, 0);
  RecordingLogger logger;
  EXPECT_FALSE(job->Run(&logger));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Failed to write file");
  EXPECT_EQ(logger.Errors[0].SubInfo, (std::vector<std::wstring>{points, L"Not a directory"}));
  EXPECT_GT(testing::ReadFile(supports).size(), 84u);
  EXPECT_TRUE(job->OutputsWritten);
  EXPECT_EQ(logger.Platform.Support.OutputFileName, std::vector<std::wstring>{supports});
  EXPECT_TRUE(WorkingFilesIn(cube.Dir).empty());
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

// A bar that limits the size of the files this process may write once the
// outputs are being written, so that the first output fails part-way (the
// limit holds for root too).
class FileSizeLimitingBar : public testing::RecordingBar {
 public:
  ~FileSizeLimitingBar() override {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, SIG_DFL);
  }
  void SetText(const std::wstring& text) override {
    if (!limited_ && text.find(testing::kStageNames[StageConvertOutput]) != std::wstring::npos) {
      std::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &previous_);
      rlimit small = previous_;
      small.rlim_cur = 4096;
      limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    RecordingBar::SetText(text);
  }
  bool Limited() const { return limited_; }

 private:
  bool limited_ = false;
  rlimit previous_{};
};

// The warnings of the previous outputs a failed run keeps: one per path.
std::vector<std::wstring> KeptOutputs(const RecordingLogger& logger) {
  std::vector<std::wstring> paths;
  for (const LogMessage& warning : logger.Warnings) {
    if (warning.Description != L"Previous output kept: the run failed before replacing it") continue;
    paths.insert(paths.end(), warning.SubInfo.begin(), warning.SubInfo.end());
  }
  return paths;
}

// A failing first output (cut short by the file size limit) fails the run
// with code 8 and why, keeps its previous file byte for byte, and the
// second output's too, which the run does not write: a warning says it is
// the previous one.
TEST(WholeRuns, AFailedOutputKeepsEveryPreviousFileAndSaysWhy) {
  HoveringCube cube;
  const std::wstring first = cube.Path("first.stl");
  const std::wstring second = cube.Path("second.stl");
  ASSERT_FALSE(testing::WriteFile(cube.Dir, "first.stl", "previous").empty());
  ASSERT_FALSE(testing::WriteFile(cube.Dir, "second.stl", "old").empty());
  JobPtr job = cube.Job();
  job->AddOutput(first, 0);
  job->AddOutput(second, 0);
  RecordingLogger logger;
  {
    FileSizeLimitingBar bar;
    job->ProgressBar = &bar;
    EXPECT_FALSE(job->Run(&logger));
    ASSERT_TRUE(bar.Limited());
  }
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Failed to write file");
  EXPECT_EQ(logger.Errors[0].SubInfo,
            (std::vector<std::wstring>{first, L"File too large", L"The previous file was kept"}));
  EXPECT_EQ(KeptOutputs(logger), std::vector<std::wstring>{second});
  EXPECT_EQ(testing::ReadFile(first), "previous");
  EXPECT_EQ(testing::ReadFile(second), "old");
  EXPECT_TRUE(WorkingFilesIn(cube.Dir).empty());
}

// SLI files of 65535 units a millimetre hold no coordinate past a
// millimetre: the writer refuses the cube's supports, and the run fails
// saying so (no errno says it), a single file's previous bytes kept.
TEST(WholeRuns, ASliceFileTheFormatCannotHoldFailsTheRunSayingWhy) {
  for (const JobOutput& output : {JobOutput{L"s.sli", 0}, JobOutput{L"split.sli", 1}}) {
    SCOPED_TRACE(Platform::WStringToUtf8(output.Path));
    HoveringCube cube;
    const std::wstring path = cube.Path(Platform::WStringToUtf8(output.Path).c_str());
    if (output.SplitByComponent != 0) {
      fs::create_directory(fs::path(path));
    } else {
      ASSERT_FALSE(testing::WriteFile(cube.Dir, "s.sli", "previous").empty());
    }
    VyrVorpexParameters parameters = QuickParameters();
    parameters.SliceOutput.SliResolution.Value = 65535;
    JobPtr job = cube.Job(parameters);
    job->AddOutput(path, output.SplitByComponent);
    RecordingLogger logger;
    EXPECT_FALSE(job->Run(&logger));
    ASSERT_EQ(logger.Errors.size(), 1u);
    EXPECT_EQ(logger.Errors[0].Description, L"Failed to write file");
    ASSERT_FALSE(logger.Errors[0].SubInfo.empty());
    EXPECT_EQ(logger.Errors[0].SubInfo.back(),
              L"a coordinate, z value or spacing does not fit the slice format's field");
    // A split folder is a zip's working folder, which its caller removes.
    if (output.SplitByComponent == 0) {
      EXPECT_EQ(testing::ReadFile(path), "previous");
    }
    EXPECT_TRUE(WorkingFilesIn(cube.Dir).empty());
  }
}

// A lattice with a strut leading off its level arrays, which the final
// passes never leave, is refused by the conversion: the output step fails
// the run with the conversion's code ("Unknown error"), keeps the previous
// file and leaves no file of a split output.
TEST(WholeRuns, ALatticeTheConversionRefusesFailsTheRunWithItsCode) {
  for (const JobOutput& output : {JobOutput{L"s.stl", 0}, JobOutput{L"s.slc", 0}, JobOutput{L"split.cli", 1}}) {
    SCOPED_TRACE(Platform::WStringToUtf8(output.Path));
    TempFolder dir;
    const fs::path path = dir.Path() / output.Path;
    if (output.SplitByComponent != 0) fs::create_directory(path);
    else ASSERT_FALSE(testing::WriteFile(dir, Platform::WStringToUtf8(output.Path).c_str(), "previous").empty());
    MDiamondGrid grid;
    grid.RowCount = grid.CellsPerRow = 3;
    grid.CellsPerLevel = 9;
    grid.LevelCount = 1;
    grid.HalfDiamondWidth = grid.VerticalPitch = 10000;
    grid.LatticeBottomZ = 5000;
    grid.LayerStep = 1000;
    grid.AllocateCells();
    for (uint64_t i = 0; i < grid.CellsPerLevel; ++i) grid.LevelCells[0][i].Bits = 0;
    grid.LevelCells[0][3].Bits = Cell::EdgeMinusX;  // column 0, row 1
    RecordingLogger logger;
    MGenerationRun run;
    InternalProgress progress{logger, nullptr, nullptr};
    MProcessingInfo info{run, progress};
    QztProgressNode node(1);
    MOutputSet written;
    EXPECT_FALSE(
        WriteOutputs(run.Input, info, logger, grid, {{path.wstring(), output.SplitByComponent}}, 1000, node, written));
    EXPECT_FALSE(PlaceOutputs(info, written, false));
    EXPECT_EQ(info.ResultCode->load(), kConversionStrutOffGrid);
    if (output.SplitByComponent != 0) EXPECT_TRUE(fs::is_empty(path));
    else EXPECT_EQ(testing::ReadFile(path.wstring()), "previous");
    EXPECT_TRUE(WorkingFilesIn(dir).empty());
  }
}

// Another run keeps putting its outputs in place at the run's destination
// past the wait: the run fails naming the destination and why, in words of
// its own, and keeps the previous file.
TEST(WholeRuns, AnotherRunKeepingTheDestinationPastTheWaitFailsTheRun) {
  TempFolder dir;
  const fs::path path = dir.Path() / "s.stl";
  ASSERT_FALSE(testing::WriteFile(dir, "s.stl", "previous").empty());
  RecordingLogger logger;
  MGenerationRun run;
  InternalProgress progress{logger, nullptr, nullptr};
  MProcessingInfo info{run, progress};
  MOutputSet written;
  Platform::MFileReplacement* file = written.Add(path.wstring());
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("new"));
  written.RunWait = std::chrono::milliseconds(0);
  Platform::MDestinationLock anotherRun(path);
  ASSERT_EQ(anotherRun.TryLock(), Platform::MDestinationLock::Attempt::Locked);
  EXPECT_FALSE(PlaceOutputs(info, written, false));
  const LogMessage error = ResultCodeError(info.ResultCode->load(), run);
  EXPECT_EQ(error.Description, L"Failed to write file");
  EXPECT_EQ(error.SubInfo, (std::vector<std::wstring>{path.wstring(), L"The previous file was kept",
                                                      L"Another run was still putting its outputs in place there "
                                                      L"after 0 s"}));
  EXPECT_EQ(testing::ReadFile(path.wstring()), "previous");
  EXPECT_TRUE(WorkingFilesIn(dir).empty());
}

// A bar that raises the abort request once the run passes a percentage.
class AbortingBar : public testing::RecordingBar {
 public:
  AbortingBar(ScopedAbortRequest& abort, double at) : abort_(abort), at_(at) {}
  int32_t SetPercent(double percent) override {
    if (percent >= at_) abort_.Raise();
    return RecordingBar::SetPercent(percent);
  }

 private:
  ScopedAbortRequest& abort_;
  double at_;
};

class AbortedRuns : public ::testing::TestWithParam<double> {};

TEST_P(AbortedRuns, EndWithTheAbortAndReplaceNothing) {
  HoveringCube cube;
  const std::wstring output = cube.Path("kept.stl");
  ASSERT_FALSE(testing::WriteFile(cube.Dir, "kept.stl", "previous").empty());
  JobPtr job = cube.Job();
  job->AddOutput(output, 0);
  ScopedAbortRequest abort(false);
  AbortingBar bar(abort, GetParam());
  job->ProgressBar = &bar;
  RecordingLogger logger;
  auto result = std::async(std::launch::async, [&] { return job->Run(&logger); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a thread was left waiting";
  EXPECT_FALSE(result.get());
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Operation aborted by user");
  EXPECT_EQ(testing::ReadFile(output), "previous");
  EXPECT_TRUE(WorkingFilesIn(cube.Dir).empty());
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(Job, AbortedRuns, ::testing::Values(10.0, 50.0, 90.0));

// A bar that does one thing once the outputs are being written.
class OutputStageBar : public testing::RecordingBar {
 public:
  explicit OutputStageBar(std::function<void()> action) : action_(std::move(action)) {}
  void SetText(const std::wstring& text) override {
    if (action_ && text.find(testing::kStageNames[StageConvertOutput]) != std::wstring::npos) {
      std::exchange(action_, nullptr)();
    }
    RecordingBar::SetText(text);
  }

 private:
  std::function<void()> action_;
};

// The outputs of a run go in place together or not at all.
struct OutputSetRun {
  HoveringCube Cube;
  std::vector<std::wstring> Outputs;
  RecordingLogger Logger;

  // Outputs (folder-relative names), each with a previous file holding
  // "previous <name>".
  explicit OutputSetRun(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      fs::create_directories((Cube.Dir.Path() / name).parent_path());
      Outputs.push_back(testing::WriteFile(Cube.Dir, name, std::string("previous ") + name));
    }
  }
  bool Run(std::function<void()> atTheOutputs, bool hold = false) {
    JobPtr job = Cube.Job();
    for (const std::wstring& output : Outputs) job->AddOutput(output, 0);
    job->HoldOutputs = hold;
    OutputStageBar bar(std::move(atTheOutputs));
    job->ProgressBar = &bar;
    const bool succeeded = job->Run(&Logger);
    Held = std::move(job->HeldOutputs);
    return succeeded;
  }
  MOutputSet Held;
};

TEST(OutputSets, ACancelWhileTheOutputsAreWrittenChangesNoFile) {
  OutputSetRun run({"a.stl", "b.slc", "c.nes"});
  ScopedAbortRequest abort(false);
  EXPECT_FALSE(run.Run([&] { abort.Raise(); }));
  ASSERT_EQ(run.Logger.Errors.size(), 1u);
  EXPECT_EQ(run.Logger.Errors[0].Description, L"Operation aborted by user");
  EXPECT_EQ(testing::ReadFile(run.Outputs[0]), "previous a.stl");
  EXPECT_EQ(testing::ReadFile(run.Outputs[1]), "previous b.slc");
  EXPECT_EQ(testing::ReadFile(run.Outputs[2]), "previous c.nes");
  EXPECT_TRUE(WorkingFilesIn(run.Cube.Dir).empty());
}

// The second output's folder goes while the outputs are written: the first
// output, written already, does not go in place, the third is not written,
// and both keep their previous files, each named in a warning.
TEST(OutputSets, AFailedOutputPutsNoNewFileInPlace) {
  OutputSetRun run({"a.stl", "gone/b.slc", "c.stl"});
  EXPECT_FALSE(run.Run([&] { fs::remove_all(run.Cube.Dir.Path() / "gone"); }));
  ASSERT_EQ(run.Logger.Errors.size(), 1u);
  EXPECT_EQ(run.Logger.Errors[0].Description, L"Failed to write file");
  EXPECT_EQ(run.Logger.Errors[0].SubInfo, (std::vector<std::wstring>{run.Outputs[1], L"No such file or directory"}));
  EXPECT_EQ(KeptOutputs(run.Logger), (std::vector<std::wstring>{run.Outputs[0], run.Outputs[2]}));
  EXPECT_EQ(testing::ReadFile(run.Outputs[0]), "previous a.stl");
  EXPECT_EQ(testing::ReadFile(run.Outputs[2]), "previous c.stl");
  EXPECT_TRUE(WorkingFilesIn(run.Cube.Dir).empty());
}

// A caller that holds the outputs puts them in place itself.
TEST(OutputSets, HeldOutputsGoInPlaceWhenTheCallerCommits) {
  OutputSetRun run({"a.stl", "b.slc"});
  ASSERT_TRUE(run.Run(nullptr, /*hold=*/true));
  EXPECT_EQ(testing::ReadFile(run.Outputs[0]), "previous a.stl");
  EXPECT_EQ(testing::ReadFile(run.Outputs[1]), "previous b.slc");
  ASSERT_EQ(run.Held.Size(), 2u);
  MOutputSetFailure failure;
  ASSERT_TRUE(run.Held.Commit(failure));
  EXPECT_GT(testing::ReadFile(run.Outputs[0]).size(), 84u);  // an STL header, its count and facets
  EXPECT_NE(testing::ReadFile(run.Outputs[1]), "previous b.slc");
  EXPECT_TRUE(WorkingFilesIn(run.Cube.Dir).empty());
}

// --- The output step's rules ---------------------------------------------------

struct ResolutionRow {
  const char* Label;
  int32_t Shape;  // 0 rectangle, 1 circle, 2 another
  int32_t Max;    // MaxX = MaxY (rectangle) or CenterX = CenterY (circle), mm x 10000
  int32_t MaxZ;
  int32_t Radius;
  int32_t LayerStep;
  uint16_t Expected;
};
void PrintTo(const ResolutionRow& row, std::ostream* out) { *out << row.Label; }

class AutoResolution : public ::testing::TestWithParam<ResolutionRow> {};

TEST_P(AutoResolution, IsTheLargestFittingMultipleOfTheStep) {
  const ResolutionRow& row = GetParam();
  MBuildEnvelopeSettings envelope;
  envelope.PlatformShape = row.Shape;
  envelope.Rectangular.MaxX = envelope.Rectangular.MaxY = row.Max;
  envelope.Rectangular.MaxZ = row.MaxZ;
  envelope.Circular.CenterX = envelope.Circular.CenterY = row.Max;
  envelope.Circular.Radius = row.Radius;
  envelope.Circular.MaxZ = row.MaxZ;
  EXPECT_EQ(AutoSliceResolution(envelope, row.LayerStep), row.Expected);
}

// 300 x 300 x 200 mm at 0.05 mm: c = 3000000, g = 500, h = 20,
// floor(218.45 / 20) x 20 = 200. A 2 mm envelope at 0.05 mm: 32767.5 / 20 ->
// 1638 x 20 = 32760. Circle: c = 100 + 2 x 100 mm = 3000000 as above. No
// coordinate above 0: the largest multiple of 20 within 65535 (65520).
// Another shape: c = 2147483647 -> floor(305.2 / 20) = 0 -> 1. Step 0: h = 1.
INSTANTIATE_TEST_SUITE_P(
    Job, AutoResolution,
    ::testing::Values(ResolutionRow{"envelope_300mm_step_0_05", 0, 3000000, 2000000, 0, 500, 200},
                      ResolutionRow{"envelope_2mm", 0, 20000, 20000, 0, 500, 32760},
                      ResolutionRow{"circle_radius_100mm", 1, 1000000, 2000000, 1000000, 500, 200},
                      ResolutionRow{"no_positive_coordinate", 0, -10000, 0, 0, 500, 65520},
                      ResolutionRow{"other_shape", 2, 0, 0, 0, 500, 1},
                      ResolutionRow{"step_0", 0, 3000000, 2000000, 0, 0, 218}));

}  // namespace
}  // namespace Vorpex
