// The baseplate STL: closed solids from hand-built layer stacks, checked on
// the written file's facets (every directed edge met once the other way
// round, enclosed volume), the header, and the file written whole or not
// at all.

#include <gtest/gtest.h>

#include <admesh/stl.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lattice/output/BaseplateStl.h"
#include "lattice/output/tests/support/AdmeshChecks.h"
#include "lattice/output/tests/support/StlFacetChecks.h"
#include "mesh/tests/support/SliceTestSupport.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::TempFolder;
using testing::XY;

void AddRing(Border& b, const std::vector<XY>& ring, uint8_t orientation) {
  BorderContour* c = testing::AddRing(b, ring);
  c->Orientation = orientation;
}

std::vector<XY> Square(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};  // clockwise
}
std::vector<XY> Hole(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};  // counter-clockwise
}

struct Solid {
  std::string Header;
  std::vector<std::array<std::array<float, 3>, 3>> Facets;
  std::vector<uint16_t> Attributes;
  uint64_t OpenEdges = 0;
  double Volume = 0;
  float MaxZ = -1e30f;
};

Solid ReadSolid(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Solid s;
  if (bytes.size() < 84) return s;
  s.Header = bytes.substr(0, 80);
  uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  EXPECT_EQ(bytes.size(), 84 + 50 * uint64_t{count});
  std::map<std::array<float, 6>, int> edges;
  for (uint32_t i = 0; i < count && 84 + 50 * (i + 1) <= bytes.size(); ++i) {
    const char* f = bytes.data() + 84 + 50 * i;
    std::array<std::array<float, 3>, 3> v;
    std::memcpy(v.data(), f + 12, 36);
    uint16_t attribute = 0;
    std::memcpy(&attribute, f + 48, 2);
    s.Facets.push_back(v);
    s.Attributes.push_back(attribute);
    for (int k = 0; k < 3; ++k) {
      const auto& a = v[k];
      const auto& b = v[(k + 1) % 3];
      ++edges[{a[0], a[1], a[2], b[0], b[1], b[2]}];
      --edges[{b[0], b[1], b[2], a[0], a[1], a[2]}];
      s.MaxZ = std::max(s.MaxZ, a[2]);
    }
    s.Volume += (double(v[0][0]) * (double(v[1][1]) * v[2][2] - double(v[1][2]) * v[2][1]) -
                 double(v[0][1]) * (double(v[1][0]) * v[2][2] - double(v[1][2]) * v[2][0]) +
                 double(v[0][2]) * (double(v[1][0]) * v[2][1] - double(v[1][1]) * v[2][0])) /
                6;
  }
  for (const auto& [edge, balance] : edges) s.OpenEdges += static_cast<uint64_t>(std::abs(balance));
  s.OpenEdges /= 2;
  return s;
}

// Layers of a stack, each a list of rings (outer clockwise, holes not).
struct LayerRings {
  std::vector<std::vector<XY>> Outer;
  std::vector<std::vector<XY>> Holes;
};

MBorderLayerStack Stack(const std::vector<LayerRings>& layers, int32_t firstZ, int32_t step) {
  MBorderLayerStack stack;
  stack.FirstZ = firstZ;
  stack.LayerStep = step;
  stack.Layers.resize(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    for (const auto& r : layers[i].Outer) AddRing(stack.Layers[i], r, 1);
    for (const auto& r : layers[i].Holes) AddRing(stack.Layers[i], r, 0);
  }
  return stack;
}

TEST(BaseplateStl, ClosedSolidsOfTheLayerStacks) {
  const LayerRings square{{Square(0, 0, 10000, 10000)}, {}};
  const LayerRings ring{{Square(0, 0, 10000, 10000)}, {Hole(4000, 4000, 6000, 6000)}};
  struct Row {
    const char* Label;
    std::vector<LayerRings> Layers;
    double Volume;
    float MaxZ;
  } rows[] = {
      {"three identical outlines: a prism", {square, square, square}, 1e8 * 3 * 1000, 5000},
      {"one layer", {square}, 1e8 * 1000, 3000},
      {"a ring, three layers", {ring, ring, ring}, (1e8 - 4e6) * 3 * 1000, 5000},
      {"shrinking by 15 a layer",
       {square, {{Square(15, 15, 9985, 9985)}, {}}, {{Square(30, 30, 9970, 9970)}, {}}},
       0,
       5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    TempFolder dir;
    const std::filesystem::path path = dir.Path() / "plate.stl";
    ASSERT_TRUE(WriteBaseplateFile(path, Stack(row.Layers, 2000, 1000), 1.0, false));
    const Solid s = ReadSolid(path);
    EXPECT_EQ(s.Header.substr(0, 12), ";ISSUP;SOLID");
    EXPECT_FALSE(s.Facets.empty());
    EXPECT_EQ(s.OpenEdges, 0u);
    EXPECT_GT(s.Volume, 0);
    if (row.Volume != 0) {
      EXPECT_DOUBLE_EQ(s.Volume, row.Volume);
    }
    EXPECT_EQ(s.MaxZ, row.MaxZ);
    for (const uint16_t a : s.Attributes) EXPECT_EQ(a, 0);
  }
}

// A clockwise square with a point every `step` along its sides.
std::vector<XY> SubdividedSquare(int32_t size, int32_t step) {
  std::vector<XY> ring;
  for (int32_t y = 0; y < size; y += step) ring.push_back({0, y});
  for (int32_t x = 0; x < size; x += step) ring.push_back({x, size});
  for (int32_t y = size; y > 0; y -= step) ring.push_back({size, y});
  for (int32_t x = size; x > 0; x -= step) ring.push_back({x, 0});
  return ring;
}

// Outlines of many points stacked into a flat-topped plate: the vertices
// of the layers in between lie inside flat walls and all go; the top and
// the bottom keep fewer vertices than their outlines have (a square plate
// only its corners); no facet is left without area or turned; the solid
// stays closed with its volume, as admesh reads it.
TEST(BaseplateStl, FlatFacesLoseTheirInnerVerticesAndStayClosed) {
  const std::vector<XY> outline = SubdividedSquare(10000, 1000);  // 40 points
  const LayerRings plate{{outline}, {}};
  const LayerRings framed{{outline}, {Hole(4000, 4000, 6000, 6000)}};
  struct Row {
    const char* Label;
    std::vector<LayerRings> Layers;
    size_t OutlinePoints;
    size_t Corners;  // 0: not only corners are left
    double Volume;
  } rows[] = {
      {"square plate, four layers", {plate, plate, plate, plate}, 40, 4, 1e8 * 4 * 1000},
      {"square plate, one layer", {plate}, 40, 4, 1e8 * 1000},
      {"plate with a hole, three layers", {framed, framed, framed}, 44, 0, (1e8 - 4e6) * 3 * 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    TempFolder dir;
    const std::filesystem::path path = dir.Path() / "plate.stl";
    ASSERT_TRUE(WriteBaseplateFile(path, Stack(row.Layers, 2000, 1000), 1.0, false));
    const Solid s = ReadSolid(path);
    std::set<std::array<float, 3>> top, bottom, between;
    for (const auto& facet : s.Facets) {
      for (const auto& v : facet) {
        if (v[2] == s.MaxZ) top.insert(v);
        else if (v[2] == 2000) bottom.insert(v);
        else between.insert(v);
      }
    }
    EXPECT_TRUE(between.empty()) << between.size() << " vertices inside the walls";
    EXPECT_LT(top.size(), row.OutlinePoints);
    EXPECT_LT(bottom.size(), row.OutlinePoints);
    if (row.Corners != 0) {
      EXPECT_EQ(top.size(), row.Corners);
      EXPECT_EQ(bottom.size(), row.Corners);
    }
    const testing::StlFacetFigures figures = testing::StlFacetFiguresOfFile(path);
    EXPECT_TRUE(figures.Clean()) << figures.Text();
    EXPECT_EQ(s.OpenEdges, 0u);
    EXPECT_DOUBLE_EQ(s.Volume, row.Volume);

    stl_file solid;
    ASSERT_NO_FATAL_FAILURE(testing::OpenInAdmesh(solid, path));
    EXPECT_EQ(solid.stats.number_of_facets, static_cast<int>(s.Facets.size()));
    EXPECT_EQ(3 * solid.stats.number_of_facets - solid.stats.connected_edges, 0) << "open edges";
    stl_calculate_volume(&solid);
    EXPECT_GT(solid.stats.volume, 0);
    stl_close(&solid);
  }
}

// No layer: nothing is written, not even a header; the file is empty. A
// target that cannot be written is reported and nothing is left behind.
TEST(BaseplateStl, EmptyStacksAndUnwritableTargets) {
  TempFolder dir;
  const std::filesystem::path path = dir.Path() / "plate.stl";
  ASSERT_TRUE(WriteBaseplateFile(path, MBorderLayerStack{}, 1.0, false));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  const std::filesystem::path missing = dir.Path() / "no such folder" / "plate.stl";
  EXPECT_FALSE(WriteBaseplateFile(missing, Stack({{{Square(0, 0, 100, 100)}, {}}}, 0, 10), 1.0, false));
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A tall baseplate has hundreds of caps: under the abort flag the mesh
// stops before the second, empty, and the file gets nothing, not even a
// header (the run discards it).
TEST(BaseplateStl, TheAbortFlagStopsTheMeshAndWritesNothing) {
  std::vector<LayerRings> layers(50, LayerRings{{Square(0, 0, 100, 100)}, {}});
  const MBorderLayerStack stack = Stack(layers, 2000, 1000);
  MStlBase mesh;
  ASSERT_TRUE(BuildBaseplateMesh(mesh, stack));
  ASSERT_GT(mesh.Triangles().Count, 0u);

  const ScopedAbortRequest abort;
  EXPECT_FALSE(BuildBaseplateMesh(mesh, stack));
  EXPECT_EQ(mesh.Triangles().Count, 0u);
  TempFolder dir;
  const std::filesystem::path path = dir.Path() / "plate.stl";
  EXPECT_FALSE(WriteBaseplateFile(path, stack, 1.0, false));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace Vorpex
