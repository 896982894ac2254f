// The slicing of an STL input: where its layers lie, for every slice
// position and below z = 0, and what stops it.

#include <gtest/gtest.h>

#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "job/StlInputSlicer.h"
#include "mesh/SliceFile.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "job/tests/support/JobFixtures.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::TempFolder;

void ReadMesh(const std::vector<test::Facet>& facets, MStlBase& mesh) {
  std::istringstream stream(test::BinaryStl(facets));
  MStlReader reader;
  reader.SetStream(&stream);
  reader.Scale = 10000;
  reader.SetTarget(mesh);
  ASSERT_TRUE(reader.Read());
}

struct SliceRow {
  const char* Label;
  float Size, Bottom;  // a cube, mm
  int32_t Thickness;   // internal units
  int32_t Position;
  int32_t FirstZ, LastZ;  // of the layers written, internal units
  uint64_t Layers;
};
void PrintTo(const SliceRow& row, std::ostream* out) { *out << row.Label; }

class SliceToFile : public ::testing::TestWithParam<SliceRow> {};

TEST_P(SliceToFile, LayersLieOnTheFloorGridAtTheirReportedHeight) {
  const SliceRow& row = GetParam();
  MStlBase mesh;
  ReadMesh(test::Cube(row.Size, {100, 100, row.Bottom}), mesh);
  const int32_t zMin = mesh.Points().First->Data.Z;
  const int32_t zMax = mesh.Points().Last->Data.Z;
  TempFolder dir;
  const std::wstring path = dir.WideFile("part.slc");
  StlInputSlicer slicer(mesh, path, row.Thickness, row.Position, 0);
  ASSERT_TRUE(slicer.SliceToFile(zMin, zMax));
  EXPECT_TRUE(slicer.Manifold());
  MSliceFile file(path, 4, false, 0, true);
  ASSERT_TRUE(file.IsValid());
  ASSERT_EQ(file.LayerCount(), row.Layers);
  EXPECT_EQ(file.Layers().front().Z, row.FirstZ);
  EXPECT_EQ(file.Layers().back().Z, row.LastZ);
}

INSTANTIATE_TEST_SUITE_P(
    Slicing, SliceToFile,
    ::testing::Values(
        // 10 mm from z 10 in 0.2 mm layers: bases 10.0 .. 19.8.
        SliceRow{"top", 10, 10, 2000, 0, 102000, 200000, 50},
        SliceRow{"middle", 10, 10, 2000, 1, 101000, 199000, 50},
        SliceRow{"bottom", 10, 10, 2000, 2, 100000, 198000, 50},
        SliceRow{"other_position_is_middle", 10, 10, 2000, 7, 101000, 199000, 50},
        // 2 mm from z -1.3 in 0.5 mm layers: the first base is floor(-2.6)
        // = -3 layers, -1.5 mm, and (0.7 + 1.5) / 0.5 = 4 layers follow.
        SliceRow{"below_zero_top", 2, -1.3f, 5000, 0, -10000, 5000, 4},
        SliceRow{"below_zero_bottom", 2, -1.3f, 5000, 2, -15000, 0, 4},
        // 1 mm from z 10 in 3333-unit layers: bases 99990, 103323, 106656,
        // each cut at (2b + t) / 2 truncated.
        SliceRow{"odd_middle", 1, 10, 3333, 1, 101656, 108322, 3}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(Slicing, ALayerThicknessOfZeroSlicesNothing) {
  MStlBase mesh;
  ReadMesh(test::Cube(10, {100, 100, 10}), mesh);
  TempFolder dir;
  StlInputSlicer slicer(mesh, dir.WideFile("part.slc"), 0, 0, 0);
  EXPECT_FALSE(slicer.SliceToFile(100000, 200000));
  EXPECT_TRUE(slicer.Manifold()) << "no cut was made";
}

TEST(Slicing, AnOpenContourClearsTheManifoldFlag) {
  std::vector<test::Facet> facets = test::Cube(10, {100, 100, 10});
  for (auto it = facets.begin(); it != facets.end(); ++it) {
    if (it->V[0][2] != it->V[1][2]) {  // a wall facet
      facets.erase(it);
      break;
    }
  }
  MStlBase mesh;
  ReadMesh(facets, mesh);
  TempFolder dir;
  StlInputSlicer slicer(mesh, dir.WideFile("part.slc"), 2000, 0, 0);
  EXPECT_FALSE(slicer.SliceToFile(100000, 200000));
  EXPECT_FALSE(slicer.Manifold());
}

// A cancelled run's slicing stops, and the job must not blame the input
// for it: the mesh counts as closed and the slicer says it was aborted.
TEST(Slicing, AnAbortStopsSlicingWithoutBlamingTheMesh) {
  MStlBase mesh;
  ReadMesh(test::Cube(10, {100, 100, 10}), mesh);
  TempFolder dir;
  StlInputSlicer slicer(mesh, dir.WideFile("part.slc"), 1000, 0, 0);
  const ScopedAbortRequest abort;
  EXPECT_FALSE(slicer.SliceToFile(100000, 200000));
  EXPECT_TRUE(slicer.Aborted());
  EXPECT_TRUE(slicer.Manifold());
}

}  // namespace
}  // namespace Vorpex
