// The road's outputs through the engine driver on a small part: single SLC,
// SLI and CLI files and a 17-file split read back with the slice readers,
// the same bytes for 1, 2 and 8 threads; a failing component file is named
// and nothing hangs; no-support zones and the baseplate on the road.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/driver/RoadRun.h"
#include "bench/driver/SupportOutputs.h"
#include "lattice/output/tests/support/AdmeshChecks.h"
#include "lattice/tests/support/GridFixtures.h"
#include "mesh/SliceIO.h"
#include "points/tests/support/PointStageFixtures.h"
#include "platform/Abort.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;

namespace fs = std::filesystem;
using Driver::MRoadOutput;

const fs::path kDefaultParameters =
    (fs::path(VORPEX_TEST_DATA_DIR) / "../../../../samples/default.vorpex_par").lexically_normal();

// A 10 mm cube 20 mm over the platform: lattice levels over a foundation.
std::string Cube() { return test::BinaryStl(testing::Box(95, 95, 20, 105, 105, 30)); }

// The road's powder settings at 0.5 mm layers, with more overrides.
MEngineSettings RoadSettings(std::vector<std::string> more = {}) {
  std::vector<std::string> overrides = {"Material/Type=Powder", "MaxSuctionPressure=0", "EdgeThickness=0",
                                        "LayerThickness=0.5"};
  overrides.insert(overrides.end(), more.begin(), more.end());
  VyrVorpexParameters set;
  std::string error;
  EXPECT_TRUE(Driver::LoadRoadParameters(kDefaultParameters, overrides, set, error)) << error;
  MEngineSettings settings;
  EXPECT_TRUE(Driver::ConvertRoadParameters(set, settings, error)) << error;
  EXPECT_TRUE(Driver::CheckFirstRoad(settings, error)) << error;
  return settings;
}

// One road, given 120 s before it counts as hanging.
struct Road {
  Driver::MDriverSettings Points;
  Driver::MGridSettings Grid;
  std::unique_ptr<Driver::MRoadRun> Run;

  Road(const MEngineSettings& settings, int threads) {
    Driver::DriverSettingsFrom(settings, Points, Grid);
    Points.ClassifierThreads = static_cast<uint32_t>(threads);
    Grid.TeamSize = threads;
    Run = std::make_unique<Driver::MRoadRun>(Points, Grid, false);
    Run->SetOutputSettings(Driver::SupportOutputSettingsFrom(settings));
  }
  int Go(const std::wstring& part, const std::vector<MRoadOutput>& outputs) {
    std::future<int> result = std::async(std::launch::async, [&] { return Run->Run(part, outputs); });
    if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the run hangs";
      AbortRequested().store(1);
    }
    return result.get();
  }
};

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

// The files of an output: the file, or the component files of a split.
std::map<std::string, std::string> Contents(const fs::path& dir, const MRoadOutput& output) {
  std::map<std::string, std::string> files;
  if (!output.Split) {
    files[output.Path.string()] = ReadFileBytes(dir / output.Path);
    return files;
  }
  for (const auto& entry : fs::directory_iterator(dir / output.Path))
    files[entry.path().filename().string()] = ReadFileBytes(entry.path());
  return files;
}

// The format by the lower-cased extension, and the automatic slice
// resolution: the largest multiple of 10000 / gcd(10000, layer step) at
// which the largest coordinate fits 16 bits.
TEST(RoadOutputChoices, FormatByExtensionAndAutomaticResolution) {
  const std::pair<const char*, Driver::SupportFormat> formats[] = {
      {"a/supports.stl", Driver::SupportFormat::Stl}, {"supports.NES", Driver::SupportFormat::Nes},
      {"x.Slc", Driver::SupportFormat::Slc},          {"x.sli", Driver::SupportFormat::Sli},
      {"x.CLI", Driver::SupportFormat::Cli},          {"supports.txt", Driver::SupportFormat::Other},
      {"dir.slc/supports", Driver::SupportFormat::Other}, {".stl", Driver::SupportFormat::Other},
  };
  for (const auto& [path, format] : formats) EXPECT_EQ(Driver::SupportFormatOf(path), format) << path;
  struct Row {
    int32_t MaxX, MaxY, MaxZ, LayerStep;
    uint16_t Resolution;
  } rows[] = {
      {3000000, 3000000, 2000000, 500, 200},     // 218.45 steps/mm in steps of 20
      {3000000, 3000000, 2000000, 0, 218},       // no layer step: steps of 1
      {21000000, 7100000, 8000000, 1250, 24},    // the default envelope at 0.125 mm, steps of 8
      {5000, 5000, 5000, 10000, 65535},          // capped at 16 bits
  };
  for (const Row& r : rows)
    EXPECT_EQ(Driver::AutoSliceResolution(r.MaxX, r.MaxY, r.MaxZ, r.LayerStep), r.Resolution)
        << r.MaxX << " " << r.LayerStep;
}

const std::vector<MRoadOutput> kOutputs = {{"supports.slc", false}, {"supports.sli", false},
                                           {"supports.cli", false}, {"split.slc", true},
                                           {"supports.nes", false}, {"supports.STL", false}};

// Faces for a lattice without edge thickness (hatch vectors per layer),
// Beams for one with it (closed contours per layer).
struct LatticeKind {
  const char* Name;
  std::vector<std::string> Overrides;
  const char* StlHeader;
  bool Contours;  // closed contours per layer (beams)
};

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

class RoadOutputs : public ::testing::TestWithParam<LatticeKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, RoadOutputs,
                         ::testing::Values(LatticeKind{"Faces", {}, ";ISSUP;FACES", false},
                                           LatticeKind{"Beams", {"EdgeThickness=0.6"}, ";ISSUP;SOLID", true}),
                         [](const ::testing::TestParamInfo<LatticeKind>& info) { return info.param.Name; });

TEST_P(RoadOutputs, SliceFilesReadBackAndEveryFileIsTheSameForAnyThreadCount) {
  testing::ScopedLatticeGlobals keep;
  testing::TempFolder dir;
  const std::wstring part = testing::WriteStl(dir, "cube.stl", Cube());
  std::vector<std::string> overrides = GetParam().Overrides;
  const MEngineSettings settings = RoadSettings(overrides);
  std::vector<std::map<std::string, std::string>> reference;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const fs::path out = dir.Path() / ("t" + std::to_string(threads));
    fs::create_directories(out);
    std::vector<MRoadOutput> outputs = kOutputs;
    for (MRoadOutput& o : outputs) o.Path = out / o.Path;
    Road road(settings, threads);
    ASSERT_EQ(road.Go(part, outputs), 0) << road.Run->OutputError();
    std::vector<std::map<std::string, std::string>> contents;
    for (const MRoadOutput& o : kOutputs) contents.push_back(Contents(out, o));
    if (threads != 1) {
      for (size_t k = 0; k < kOutputs.size(); ++k)
        EXPECT_TRUE(contents[k] == reference[k]) << kOutputs[k].Path << " differs";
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
    for (const std::string& name : Driver::ComponentNames()) {
      const fs::path file = split / (name + ".slc");
      if (name.find("suction") != std::string::npos) {
        EXPECT_FALSE(fs::exists(file)) << name;
      }
      if (!fs::exists(file)) continue;
      ++files;
      const ReadBack r = ReadLayers(file, 4);
      ASSERT_TRUE(r.Opened) << name;
      EXPECT_FALSE(r.Z.empty()) << name;
      heights.insert(r.Z.begin(), r.Z.end());
    }
    EXPECT_GE(files, 3u);
    EXPECT_EQ(std::vector<int32_t>(heights.begin(), heights.end()), slc.Z);
    EXPECT_EQ(ReadFileBytes(out / "supports.nes").substr(0, 3), "NES");
    EXPECT_EQ(ReadFileBytes(out / "supports.STL").substr(0, 12), GetParam().StlHeader);

    // Beams are written as closed contours, in the split too (faces are
    // lines, which SLC stores as open polylines).
    if (!GetParam().Contours) continue;
    for (const auto& [file, id] : {std::pair{out / "supports.slc", 4}, std::pair{out / "supports.cli", 0},
                                   std::pair{split / "grid.slc", 4}, std::pair{split / "foundation.slc", 4}}) {
      const StoredContours c = ReadStoredContours(file, static_cast<uint16_t>(id));
      EXPECT_GT(c.Layers, 0u) << file;
      EXPECT_GT(c.Contours, 0u) << file;
      EXPECT_EQ(c.Open, 0u) << file;
    }
  }
}

// A finished lattice of the cube for the failure cases.
class RoadOutputFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    part_ = testing::WriteStl(dir_, "cube.stl", Cube());
    road_ = std::make_unique<Road>(settings_, 2);
    ASSERT_EQ(road_->Go(part_, {{dir_.Path() / "supports.stl", false}}), 0);
  }
  testing::ScopedLatticeGlobals keep_;
  testing::TempFolder dir_;
  MEngineSettings settings_ = RoadSettings();
  std::wstring part_;
  std::unique_ptr<Road> road_;
};

// One of the 17 files on a full device: its index comes back, every other
// file is complete (its end record read back), and nothing hangs.
TEST_F(RoadOutputFailures, ComponentOnAFullDeviceIsNamedAndTheOthersAreComplete) {
  const fs::path folder = dir_.Path() / "split";
  fs::create_directories(folder);
  constexpr int kFull = 1;  // the foundation
  std::array<fs::path, Driver::kComponentCount> paths;
  for (int k = 0; k < Driver::kComponentCount; ++k)
    paths[k] = k == kFull ? fs::path("/dev/full") : folder / (Driver::ComponentNames()[k] + ".slc");
  Driver::MSupportOutputs outputs(Driver::SupportOutputSettingsFrom(settings_), *road_->Run->Grid().Grid());
  std::array<bool, Driver::kComponentCount> empty{};
  std::future<int> failed = std::async(std::launch::async, [&] {
    return outputs.WriteComponentFiles(paths, Driver::SupportFormat::Slc, nullptr, empty);
  });
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the writers hang";
  EXPECT_EQ(failed.get(), kFull);
  EXPECT_FALSE(empty[kFull]);
  const ReadBack grid = ReadLayers(paths[0], 4);
  ASSERT_TRUE(grid.Opened);
  EXPECT_FALSE(grid.Z.empty());
  for (int k = 2; k < Driver::kComponentCount; ++k) {
    const ReadBack r = ReadLayers(paths[k], 4);
    EXPECT_TRUE(r.Opened) << Driver::ComponentNames()[k];
    EXPECT_EQ(r.Z.empty(), empty[k]) << Driver::ComponentNames()[k];
  }
}

// Through the road: a split whose grid file cannot take its place (a
// folder holds the name) fails with 8, names the file and replaces nothing;
// an output of another extension is refused by name.
TEST_F(RoadOutputFailures, FailedOutputsAreNamedAndReplaceNothing) {
  struct Row {
    const char* Label;
    MRoadOutput Output;
    const char* Blocker;  // a folder made inside the output first
    const char* Named;
  } rows[] = {
      {"split, grid file blocked", {"blocked.slc", true}, "grid.slc", "grid.slc"},
      {"unknown extension", {"supports.txt", false}, nullptr, "supports.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    const fs::path target = dir_.Path() / row.Output.Path;
    if (row.Blocker != nullptr) fs::create_directories(target / row.Blocker);
    Road road(settings_, 2);
    const int code = road.Go(part_, {{target, row.Output.Split}});
    EXPECT_EQ(code, 8);
    EXPECT_NE(road.Run->OutputError().find(row.Named), std::string::npos) << road.Run->OutputError();
    if (row.Blocker != nullptr) {
      EXPECT_TRUE(fs::is_directory(target / row.Blocker));
      // Only the blocker: no component took its place, no working file stayed.
      EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

// The road with a no-support zone and a baseplate: a bad zone ends the run
// with its code before anything is written; an STL zone is loaded and the
// baseplate is a closed solid that admesh reads.
TEST(RoadZonesAndBaseplate, BadZoneIsRefusedAndTheBaseplateIsAClosedSolid) {
  testing::ScopedLatticeGlobals keep;
  testing::TempFolder dir;
  const std::wstring part = testing::WriteStl(dir, "cube.stl", Cube());
  const MEngineSettings settings = RoadSettings({"FoundationType=Baseplate"});
  const fs::path plate = dir.Path() / "plate.stl";
  const fs::path supports = dir.Path() / "supports.stl";
  {
    Road road(settings, 2);
    const std::wstring zone = testing::WriteStl(dir, "zone.txt", test::BinaryStl(testing::Box(0, 0, 0, 1, 1, 1)));
    road.Run->Grid().SetNoSupportZones({zone});
    road.Run->Grid().SetBaseplateOutput(plate.wstring());
    EXPECT_EQ(road.Go(part, {{supports, false}}), 5);
    EXPECT_EQ(road.Run->Grid().Zones().FailedPath(), zone);
    EXPECT_FALSE(fs::exists(plate));
    EXPECT_FALSE(fs::exists(supports));
  }
  Road road(settings, 2);
  // A zone over one corner of the cube's underside.
  const std::wstring zone = testing::WriteStl(dir, "zone.stl", test::BinaryStl(testing::Box(90, 90, 0, 98, 98, 6)));
  road.Run->Grid().SetNoSupportZones({zone});
  road.Run->Grid().SetBaseplateOutput(plate.wstring());
  ASSERT_EQ(road.Go(part, {{supports, false}}), 0) << road.Run->OutputError();
  EXPECT_GT(road.Run->Grid().Zones().Stack().LayerCount(), 0u);
  EXPECT_EQ(ReadFileBytes(plate).substr(0, 12), ";ISSUP;SOLID");
  ASSERT_NO_FATAL_FAILURE(testing::ExpectClosedSolid(plate));
}

}  // namespace
}  // namespace Vorpex
