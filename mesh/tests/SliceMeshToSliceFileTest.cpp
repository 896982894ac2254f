#include "mesh/SliceMeshToSliceFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "mesh/SharedData.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/tests/support/LayerFileFixtures.h"
#include "mesh/tests/support/SliceTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

// Reads binary STL bytes (millimetres) into a mesh.
void ReadMesh(const std::vector<test::Facet>& facets, MStlBase& mesh) {
  test::TempFile stl(test::BinaryStl(facets));
  MStlReader reader;
  reader.Path = stl.WidePath();
  reader.Scale = 10000.0;
  reader.SetTarget(mesh);
  ASSERT_TRUE(reader.Read());
}

int32_t LowestZ(const MStlBase& mesh) { return mesh.Points().First->Data.Z; }
int32_t HighestZ(const MStlBase& mesh) { return mesh.Points().Last->Data.Z; }

struct SliceRow {
  const char* Label;
  float CubeBottom;  // mm; the cube's edge is 2 mm
  int32_t Thickness;
  int32_t Position;
  int32_t HalfBeam;
  uint64_t Layers;   // as the written file reads back
  int32_t FirstZ;
  int32_t Width;     // of the layer half way up, after the beam offset
};

class SliceMeshToSliceFileTable : public ::testing::TestWithParam<SliceRow> {};

// The cube spans z 0 to 20000 unless it is moved down. Layer bases start at
// floor(zMin / t) * t; the written z is the base (bottom), base + t (top)
// or the middle.
TEST_P(SliceMeshToSliceFileTable, WritesLayersThatReadBackAtTheirHeights) {
  const SliceRow& row = GetParam();
  MStlBase mesh;
  ReadMesh(test::Cube(2.0f, {0, 0, row.CubeBottom}), mesh);
  testing::TempFolder dir;
  const std::wstring path = dir.WideFile("part.slc");
  bool manifold = false;
  ASSERT_EQ(SliceMeshToSliceFile(mesh, row.Thickness, row.Position, row.HalfBeam, LowestZ(mesh), HighestZ(mesh),
                                 path, &manifold),
            SliceMeshOk);
  EXPECT_TRUE(manifold);

  MSharedData part;
  ASSERT_NE(part.OpenSliceFile(path, 4, INT_MAX), nullptr);
  ASSERT_EQ(part.LayerCount(), row.Layers);
  EXPECT_EQ(part.FirstZ(), row.FirstZ);
  // The layer grid that the job checks a mesh's faults against is the one cut.
  const MMeshLayerGrid grid = MeshLayerGrid(row.Thickness, row.Position, LowestZ(mesh), HighestZ(mesh));
  EXPECT_EQ(grid.Count, static_cast<int64_t>(row.Layers));
  EXPECT_EQ(grid.CutHeight(0), row.FirstZ);
  EXPECT_EQ(grid.CutHeight(grid.Count - 1), row.FirstZ + static_cast<int32_t>(row.Layers - 1) * row.Thickness);
  EXPECT_EQ(part.LayerStep(), row.Thickness);
  Border middle;
  part.GetLayerBorder(middle, row.Layers / 2);
  EXPECT_EQ(middle.ContourCount, 1);
  EXPECT_EQ(testing::BorderWidth(middle), row.Width);
}

INSTANTIATE_TEST_SUITE_P(
    Cube, SliceMeshToSliceFileTable,
    ::testing::Values(
        SliceRow{"middle", 0.0f, 1000, 1, 0, 20, 500, 20000},
        // The last cut lies in the top face: an empty layer, still written.
        SliceRow{"top", 0.0f, 1000, 0, 0, 20, 1000, 20000},
        // The first cut lies in the bottom face, whose corners count as below.
        SliceRow{"bottom", 0.0f, 1000, 2, 0, 20, 0, 20000},
        // zMin -12500, t 3000: the first base is -15000 (floor), not -12000,
        // so the first top cut is -12000, and (7500 + 15000) / 3000 = 7 layers.
        SliceRow{"below_zero_floor", -1.25f, 3000, 0, 0, 7, -12000, 20000},
        // Half a beam of 0.05 mm off every side.
        SliceRow{"beam_offset", 0.0f, 1000, 1, 500, 20, 500, 19000}),
    [](const auto& info) { return std::string(info.param.Label); });

struct CrossingRow {
  const char* Label;
  int32_t Position;  // layers of 1000 units over a mesh from z 0 to 10000
  int64_t Low, High;  // an edge's z span
  int64_t Layer;      // the first layer cut in [Low, High); -1: none
};

class LayerGridCrossing : public ::testing::TestWithParam<CrossingRow> {};

// Ten layers; the middle position cuts at 500, 1500, ..., 9500, the top
// one at 1000, ..., 10000, the bottom one at 0, ..., 9000.
TEST_P(LayerGridCrossing, FindsTheFirstLayerThatCrossesAnEdge) {
  const CrossingRow& row = GetParam();
  const MMeshLayerGrid grid = MeshLayerGrid(1000, row.Position, 0, 10000);
  ASSERT_EQ(grid.Count, 10);
  EXPECT_EQ(grid.FirstCutIn(row.Low, row.High), row.Layer);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, LayerGridCrossing,
    ::testing::Values(CrossingRow{"between_two_cuts", 1, 600, 1400, -1},
                      CrossingRow{"from_a_cut_upwards", 1, 1500, 1600, 1},
                      CrossingRow{"up_to_a_cut", 1, 1400, 1500, -1},
                      CrossingRow{"across_several_cuts", 1, 1400, 4000, 1},
                      CrossingRow{"horizontal_on_a_cut", 1, 1500, 1500, -1},
                      CrossingRow{"below_the_first_cut", 1, -5000, 400, -1},
                      CrossingRow{"above_the_last_cut", 1, 9600, 20000, -1},
                      CrossingRow{"over_every_cut", 1, -5000, 20000, 0},
                      CrossingRow{"top_position", 0, 900, 1001, 0},
                      CrossingRow{"top_position_last_cut", 0, 10000, 10001, 9},
                      CrossingRow{"bottom_position", 2, 0, 1, 0},
                      CrossingRow{"bottom_position_past_the_last", 2, 9001, 20000, -1}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- Assemblies: closed shells that overlap or touch ----

// Material area of a border: outer contours add, holes subtract (mm2).
double MaterialArea(const Border& border) {
  double area = 0;
  for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    double twice = 0;
    const BorderPoint* p = c->FirstPoint;
    do {
      twice += static_cast<double>(p->X) * p->Next->Y - static_cast<double>(p->Next->X) * p->Y;
      p = p->Next;
    } while (p != c->FirstPoint);
    area += (c->Orientation != 0 ? 1 : -1) * std::fabs(twice) / 2;
  }
  return area / 1e8;
}

struct AssemblyRow {
  const char* Label;
  std::vector<test::Facet> (*Shells)();
  int32_t HalfBeam;
  int32_t Z;          // the layer read back, by its height (internal units)
  int32_t Contours;   // of that layer
  double Area;        // mm2: where any shell encloses it, less the half beam on every side
};

void PrintTo(const AssemblyRow& row, std::ostream* os) { *os << row.Label; }

class SliceAssembly : public ::testing::TestWithParam<AssemblyRow> {};

// Material is wherever any closed shell encloses it: a layer of an
// assembly reads back as the union of its shells, and the half beam comes
// off the union's outline only, so touching shells stay one piece.
TEST_P(SliceAssembly, LayerHoldsTheUnionOfTheShells) {
  const AssemblyRow& row = GetParam();
  MStlBase mesh;
  ReadMesh(row.Shells(), mesh);
  testing::TempFolder dir;
  const std::wstring path = dir.WideFile("assembly.slc");
  ASSERT_EQ(SliceMeshToSliceFile(mesh, 1000, 1, row.HalfBeam, LowestZ(mesh), HighestZ(mesh), path), SliceMeshOk);
  MSharedData part;
  ASSERT_NE(part.OpenSliceFile(path, 4, INT_MAX), nullptr);
  const uint64_t layer = static_cast<uint64_t>((row.Z - part.FirstZ()) / part.LayerStep());
  ASSERT_LT(layer, part.LayerCount());
  Border border;
  part.GetLayerBorder(border, layer);
  EXPECT_EQ(border.ContourCount, row.Contours);
  EXPECT_NEAR(MaterialArea(border), row.Area, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, SliceAssembly,
    ::testing::Values(
        AssemblyRow{"box_inside_box", [] { return test::Joined({test::Box(0, 0, 0, 4, 4, 4), test::Box(1, 1, 1, 3, 3, 3)}); },
                    0, 25000, 1, 16.0},
        AssemblyRow{"box_corner_inside_box",
                    [] { return test::Joined({test::Box(0, 0, 0, 4, 4, 4), test::Box(2, 2, 2, 6, 6, 6)}); }, 0, 35000, 1,
                    28.0},
        AssemblyRow{"touching_boxes_with_beam",
                    [] { return test::Joined({test::Box(0, 0, 0, 2, 2, 2), test::Box(2, 0, 0, 4, 2, 2)}); }, 500, 15000,
                    1, 3.9 * 1.9},
        AssemblyRow{"pin_in_bore", [] { return test::Joined({test::SquareTube(0, 0, 6, 6, 2, 2, 4, 4, 0, 2),
                                                             test::Box(2, 2, -1, 4, 4, 3)}); },
                    0, 15000, 1, 36.0},
        AssemblyRow{"pin_in_bore_with_beam", [] { return test::Joined({test::SquareTube(0, 0, 6, 6, 2, 2, 4, 4, 0, 2),
                                                                       test::Box(2, 2, -1, 4, 4, 3)}); },
                    500, 15000, 1, 5.9 * 5.9}),
    [](const auto& info) { return std::string(info.param.Label); });

// The first layer with an open contour stops the slicing; the place given
// is its cutting height and the contour's first point, on the rim of the
// missing side (y = 0, at one of its two vertical edges).
TEST(SliceMeshToSliceFileTest, OpenMeshStopsWithSixAndGivesThePlace) {
  std::vector<test::Facet> facets = test::Cube(2.0f);
  facets.erase(facets.begin() + 4, facets.begin() + 6);  // the front side
  MStlBase mesh;
  ReadMesh(facets, mesh);
  testing::TempFolder dir;
  bool manifold = true;
  MOpenContourPlace place{-1, -1, -1};
  EXPECT_EQ(SliceMeshToSliceFile(mesh, 1000, 1, 0, LowestZ(mesh), HighestZ(mesh), dir.WideFile("open.slc"), &manifold,
                                 &place),
            SliceMeshOpenContour);
  EXPECT_FALSE(manifold);
  EXPECT_EQ(place.Z, 500);
  EXPECT_EQ(place.Y, 0);
  EXPECT_TRUE(place.X == 0 || place.X == 20000) << place.X;
}

// The cube's side lies 0.1808 mm inside the coordinate limit: its layers
// grown by 0.1 mm fit, grown by 0.2 mm they would pass the limit.
TEST(SliceMeshToSliceFileTest, OffsetPastTheCoordinateLimitStopsWithSeven) {
  MStlBase mesh;
  ReadMesh(test::Cube(2.0f, {107372.0f, 0, 0}), mesh);
  testing::TempFolder dir;
  bool manifold = false;
  EXPECT_EQ(SliceMeshToSliceFile(mesh, 1000, 1, -1000, LowestZ(mesh), HighestZ(mesh), dir.WideFile("fits.slc")),
            SliceMeshOk);
  MOpenContourPlace place{-1, -1, -1};
  EXPECT_EQ(SliceMeshToSliceFile(mesh, 1000, 1, -2000, LowestZ(mesh), HighestZ(mesh), dir.WideFile("beyond.slc"),
                                 &manifold, &place),
            SliceMeshBeyondLimit);
  EXPECT_TRUE(manifold);
  // The first layer, cut at 500, is the one.
  EXPECT_EQ(place.Z, 500);
}

TEST(SliceMeshToSliceFileTest, FileAndThicknessFailuresGiveFive) {
  MStlBase mesh;
  ReadMesh(test::Cube(2.0f), mesh);
  testing::TempFolder dir;
  struct Row {
    const char* Label;
    std::wstring Path;
    int32_t Thickness;
  } rows[] = {
      {"folder missing", dir.WideFile("missing/part.slc"), 1000},
      {"path is a folder", dir.WideFile(""), 1000},
      {"thickness 0", dir.WideFile("zero.slc"), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    bool manifold = false;
    EXPECT_EQ(SliceMeshToSliceFile(mesh, row.Thickness, 1, 0, 0, 20000, row.Path, &manifold), SliceMeshFileError);
    EXPECT_TRUE(manifold);
  }
}

}  // namespace
}  // namespace Vorpex
