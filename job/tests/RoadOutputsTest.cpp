// The end-to-end check's slice outputs through the job on a small part:
// single SLC, SLI and CLI files and a split read back with the slice
// readers at the same heights, beams as closed contours, and every file the
// same for 1, 2 and 8 threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "job/Pipeline.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/SliceIO.h"
#include "mesh/tests/support/StlFixtures.h"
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

// A 10 mm cube 20 mm over the platform: lattice levels over a foundation.
std::string Cube() { return test::BinaryStl(testing::Box(95, 95, 20, 105, 105, 30)); }

// The end-to-end check's powder set at 0.5 mm layers, with more changes.
VyrVorpexParameters PowderParameters(const std::vector<std::string>& more) {
  VyrVorpexParameters set;
  EXPECT_TRUE(LoadParameterFile(kDefaultParameters.wstring(), set)) << kDefaultParameters;
  std::vector<std::string> changes = {"Material/Type=Powder", "MaxSuctionPressure=0", "EdgeThickness=0",
                                      "LayerThickness=0.5"};
  changes.insert(changes.end(), more.begin(), more.end());
  for (const std::string& change : changes) {
    std::string error;
    EXPECT_TRUE(ApplyParameterOverride(set, change, error)) << error;
  }
  return set;
}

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
  const std::wstring part = testing::WriteFile(dir, "cube.stl", Cube());
  const VyrVorpexParameters set = PowderParameters(GetParam().Changes);
  std::map<std::string, std::string> reference;
  for (uint32_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const fs::path out = dir.Path() / ("t" + std::to_string(threads));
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

}  // namespace
}  // namespace Vorpex
