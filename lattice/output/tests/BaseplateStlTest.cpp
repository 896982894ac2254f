// The baseplate STL: closed solids from hand-built layer stacks, checked on
// the written file's facets (every directed edge met once the other way
// round, enclosed volume), the header, and the file written whole or not
// at all.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lattice/output/BaseplateStl.h"
#include "mesh/tests/support/SliceTestSupport.h"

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

}  // namespace
}  // namespace Vorpex
