// Island classification on layer stacks written as slice files in code.

#include "points/IslandClassifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/MeshSlicer.h"
#include "mesh/SliceIO.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "mesh/tests/support/TorusStl.h"
#include "platform/Abort.h"
#include "points/tests/support/IslandStacks.h"

namespace Vorpex {
namespace {

using testing::Hole;
using testing::IslandAt;
using testing::IslandsOf;
using testing::Rect;
using testing::Ring;
using testing::TempFolder;
using testing::StackLayer;
using testing::XY;

constexpr uint32_t kWorkerCounts[] = {1, 2, 8};

// ---- partition ----

TEST(IslandPartitionTest, ChunksOfEightToSixteenLayers) {
  struct Row {
    uint64_t Threads, Layers, ChunkSize, ChunkCount, ThreadCount;
  } rows[] = {
      {2, 9, 8, 2, 2},       // 8 + 1
      {1, 100, 100, 1, 1},   // one thread: one chunk, no stitch
      {0, 20, 20, 1, 1},     // 0 counts as one thread
      {8, 5, 8, 1, 1},       // fewer than 8 layers: one chunk
      {8, 200, 16, 13, 8},   // capped at 16
      {4, 40, 11, 4, 4},     // ceil(40 / 4) + 1
      {16, 20, 8, 3, 3},     // raised to 8; fewer chunks than threads
      {4, 0, 8, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.Threads << " threads, " << row.Layers << " layers");
    const MIslandClassifier::MPartition p = MIslandClassifier::Partition(row.Threads, row.Layers);
    EXPECT_EQ(p.ItemCount, row.Layers);
    EXPECT_EQ(p.ChunkSize, row.ChunkSize);
    EXPECT_EQ(p.ChunkCount, row.ChunkCount);
    EXPECT_EQ(p.ThreadCount, row.ThreadCount);
  }
}

// ---- stacks with known links ----

// An island named by a point inside its outer contour; its expected links
// name islands of the neighbouring layers by points too (the lowest index
// of those islands), none for an empty list.
struct Expect {
  int Layer;
  XY At;
  std::vector<XY> Below;
  std::vector<XY> Above;
};

struct StackRow {
  const char* Name;
  std::vector<StackLayer> Layers;
  int32_t Distance;
  std::vector<Expect> Expects;
};

std::ostream& operator<<(std::ostream& out, const StackRow& row) { return out << row.Name; }

constexpr int32_t kD = 2000;  // outline distance of the rows, 0.2 mm

// A square turned by 45 degrees whose right tip lies at (x, y).
Ring Diamond(int32_t x, int32_t y, int32_t r = 20000) {
  return {{x - r, y + r}, {x, y}, {x - r, y - r}, {x - 2 * r, y}};
}

// Rectangle of the layer below whose left side faces a tip or side at x = 0.
Ring FacingRect(int32_t gap) { return Rect(gap, -100000, gap + 50000, 100000); }

std::vector<StackRow> StackRows() {
  const Ring left = Rect(0, 0, 40000, 40000), right = Rect(60000, 0, 100000, 40000);
  const Ring frame = Rect(0, 0, 100000, 100000), frameHole = Hole(20000, 20000, 80000, 80000);
  return {
      {"IdenticalLayers",
       {{left, right}, {left, right}, {left, right}},
       kD,
       {{0, {1000, 1000}, {}, {{1000, 1000}}},
        {0, {61000, 1000}, {}, {{61000, 1000}}},
        {1, {1000, 1000}, {{1000, 1000}}, {{1000, 1000}}},
        {1, {61000, 1000}, {{61000, 1000}}, {{61000, 1000}}},
        {2, {1000, 1000}, {{1000, 1000}}, {}},
        {2, {61000, 1000}, {{61000, 1000}}, {}}}},
      {"PlateOverTheHoleBelow",
       {{frame, frameHole}, {Rect(30000, 30000, 70000, 70000)}},
       kD,
       {{0, {1000, 1000}, {}, {}}, {1, {50000, 50000}, {}, {}}}},
      {"PlateBridgingTheHoleBelow",
       {{frame, frameHole}, {Rect(10000, 10000, 90000, 90000)}},
       kD,
       {{0, {1000, 1000}, {}, {{50000, 50000}}}, {1, {50000, 50000}, {{1000, 1000}}, {}}}},
      {"IslandInTheHoleOfAnother",
       {{frame, frameHole, Rect(40000, 40000, 60000, 60000)}, {frame, frameHole, Rect(40000, 40000, 60000, 60000)}},
       kD,
       {{0, {50000, 50000}, {}, {{50000, 50000}}},
        {0, {1000, 1000}, {}, {{1000, 1000}}},
        {1, {50000, 50000}, {{50000, 50000}}, {}},
        {1, {1000, 1000}, {{1000, 1000}}, {}}}},
      {"OneIslandOverTwo",
       {{left, right}, {Rect(10000, 10000, 90000, 30000)}},
       kD,
       {{0, {1000, 1000}, {}, {{50000, 20000}}},
        {0, {61000, 1000}, {}, {{50000, 20000}}},
        {1, {50000, 20000}, {{1000, 1000}, {61000, 1000}}, {}}}},
      {"EmptyMiddleLayer",
       {{left}, {}, {left}},
       kD,
       {{0, {1000, 1000}, {}, {}}, {2, {1000, 1000}, {}, {}}}},
      // Outlines lie d outside a contour along the corner bisectors: d / sqrt(2)
      // beside the sides of a rectangle, d beyond a right-angled tip. Parallel
      // sides are never joined through their outlines, horizontal ones are
      // not stored.
      {"GapBelowOutlineDistance",
       {{FacingRect(kD / 2)}, {Rect(-50000, -100000, 0, 100000)}},
       kD,
       {{1, {-1000, 0}, {}, {}}}},
      {"DiamondTipAt1.6d",
       {{FacingRect(kD * 16 / 10)}, {Diamond(0, 0)}},
       kD,
       {{1, {-1000, 0}, {{kD * 16 / 10 + 1000, 0}}, {}}, {0, {kD * 16 / 10 + 1000, 0}, {}, {{-1000, 0}}}}},
      {"DiamondTipAt1.8d",
       {{FacingRect(kD * 18 / 10)}, {Diamond(0, 0)}},
       kD,
       {{1, {-1000, 0}, {}, {}}}},
      {"DiamondTipAt1.6dWithoutOutlines",
       {{FacingRect(kD * 16 / 10)}, {Diamond(0, 0)}},
       0,
       {{1, {-1000, 0}, {}, {}}}},
      {"CollinearFacingSides",
       {{Rect(0, 0, 50000, 100000)}, {Rect(50000, 50000, 100000, 150000)}},
       kD,
       {{1, {51000, 51000}, {{1000, 1000}}, {}}}},
  };
}

class IslandStackTest : public ::testing::TestWithParam<StackRow> {};

TEST_P(IslandStackTest, LinksNameTheJoinedIslands) {
  const StackRow& row = GetParam();
  TempFolder dir;
  const std::wstring path = dir.WideFile("stack.slc");
  ASSERT_TRUE(testing::WriteStack(path, row.Layers));
  std::vector<testing::LayerIslands> first;
  for (uint32_t workers : kWorkerCounts) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    auto part = testing::OpenPart(path);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->LayerCount(), row.Layers.size());
    ASSERT_TRUE(MIslandClassifier::Classify(*part, row.Distance, workers));
    testing::ExpectConsistentIslands(*part);
    for (const Expect& e : row.Expects) {
      SCOPED_TRACE(::testing::Message() << "island at (" << e.At.first << ", " << e.At.second << ") of layer "
                                        << e.Layer);
      const auto lowest = [&](int layer, const std::vector<XY>& points) {
        int32_t index = -1;
        for (const XY& p : points) {
          const int32_t at = IslandAt(*part, layer, p.first, p.second);
          EXPECT_GE(at, 0) << "no island at (" << p.first << ", " << p.second << ") of layer " << layer;
          index = index == -1 ? at : std::min(index, at);
        }
        return index;
      };
      const int32_t self = IslandAt(*part, e.Layer, e.At.first, e.At.second);
      ASSERT_GE(self, 0);
      const MIslandRecord& island = part->Layers()[e.Layer].Islands[self];
      EXPECT_EQ(island.Below, lowest(e.Layer - 1, e.Below));
      EXPECT_EQ(island.Above, lowest(e.Layer + 1, e.Above));
    }
    for (uint64_t i = 0; i < part->LayerCount(); ++i) {
      if (row.Layers[i].empty()) {
        EXPECT_TRUE(part->Layers()[i].Islands.empty());
        EXPECT_TRUE(part->Layers()[i].ContourMap.empty());
      }
    }
    if (first.empty()) first = IslandsOf(*part);
    EXPECT_EQ(IslandsOf(*part), first);
  }
}

INSTANTIATE_TEST_SUITE_P(Stacks, IslandStackTest, ::testing::ValuesIn(StackRows()),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// 9 layers on 2 workers: chunks of 8 and 1. The last chunk's only layer
// gets its Below links from the boundary stitch.
TEST(IslandClassifierTest, SingleLayerLastChunkIsStitched) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("nine.slc");
  std::vector<StackLayer> layers;
  for (int i = 0; i < 9; ++i) {
    // Two islands; from layer 5 on the right one comes first in y, so the
    // stitched links are not all 0.
    const int32_t shift = i >= 5 ? 50000 : 0;
    layers.push_back({Rect(0, shift, 40000, shift + 40000), Rect(60000, 0, 100000, 40000)});
  }
  ASSERT_TRUE(testing::WriteStack(path, layers));
  ASSERT_EQ(MIslandClassifier::Partition(2, 9).ChunkCount, 2u);
  auto part = testing::OpenPart(path);
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(MIslandClassifier::Classify(*part, kD, 2));
  testing::ExpectConsistentIslands(*part);
  const int32_t left = IslandAt(*part, 8, 1000, 51000), right = IslandAt(*part, 8, 61000, 1000);
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);
  const MSharedDataLayer& last = part->Layers()[8];
  EXPECT_EQ(last.Islands[left].Below, IslandAt(*part, 7, 1000, 51000));
  EXPECT_EQ(last.Islands[right].Below, IslandAt(*part, 7, 61000, 1000));
  EXPECT_EQ(part->Layers()[7].Islands[IslandAt(*part, 7, 1000, 51000)].Above, left);
}

// ---- many islands on several threads ----

// 200 layers of a 6 x 6 field of columns that start and stop at seeded
// random layers, grow and shrink, some with holes (and islands in them),
// some bridged to their right neighbour for a few layers.
std::vector<StackLayer> ManyIslands(int layerCount) {
  const std::vector<testing::SeededColumn> columns =
      testing::SeededColumns(36, 20240611, static_cast<uint32_t>(layerCount / 2), 10, static_cast<uint32_t>(layerCount));
  std::vector<StackLayer> layers(layerCount);
  for (int i = 0; i < layerCount; ++i) {
    for (int c = 0; c < 36; ++c) {
      const testing::SeededColumn& col = columns[c];
      if (i < col.From || i > col.To) continue;
      const int32_t x = (c % 6) * 100000, y = (c / 6) * 100000;
      const int32_t grow = 1000 * ((i - col.From) % 20);  // 0 to 19000
      Ring outer = Rect(x + 20000 - grow, y + 20000 - grow, x + 60000 + grow, y + 60000 + grow);
      if (col.Kind == 3 && (i / 7) % 2 == 0) outer = Rect(x + 20000 - grow, y + 20000, x + 130000, y + 50000);
      layers[i].push_back(outer);
      if (col.Kind == 1 || col.Kind == 2) layers[i].push_back(Hole(x + 30000, y + 30000, x + 50000, y + 50000));
      if (col.Kind == 2 && i % 3 != 0) layers[i].push_back(Rect(x + 35000, y + 35000, x + 45000, y + 45000));
    }
  }
  // The grid starts at the first layer with contours: keep layer 0 filled.
  layers[0].push_back(Rect(-50000, -50000, -20000, -20000));
  return layers;
}

TEST(IslandClassifierTest, RecordsAreTheSameForAnyWorkerCount) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("many.slc");
  ASSERT_TRUE(testing::WriteStack(path, ManyIslands(200)));
  std::vector<testing::LayerIslands> first;
  size_t islands = 0, joined = 0;
  for (uint32_t workers : kWorkerCounts) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    auto part = testing::OpenPart(path);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->LayerCount(), 200u);
    ASSERT_TRUE(MIslandClassifier::Classify(*part, kD, workers));
    // Every thread read through a map copy of its own and released it.
    const MIslandClassifier::MPartition partition = MIslandClassifier::Partition(workers, 200);
    EXPECT_EQ(part->MapCount(), 1 + partition.ThreadCount);
    Border border;
    for (uint64_t map = 1; map < part->MapCount(); ++map) {
      EXPECT_EQ(part->GetLayerBorderFromMap(border, map, 0).ContourCount, 0);
    }
    EXPECT_GT(part->GetLayerBorder(border, 0).ContourCount, 0);
    const std::vector<testing::LayerIslands> records = IslandsOf(*part);
    if (first.empty()) {
      first = records;
      testing::ExpectConsistentIslands(*part);
      for (const testing::LayerIslands& layer : records) {
        islands += layer.Links.size();
        for (const auto& link : layer.Links) joined += link.first >= 0 && link.second >= 0 ? 1 : 0;
      }
    }
    EXPECT_TRUE(records == first);
  }
  // The field is busy: thousands of islands, most carried and carrying.
  EXPECT_GT(islands, 3000u);
  EXPECT_GT(joined, islands / 2);
}

TEST(IslandClassifierTest, StopsWhenAborted) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("many.slc");
  ASSERT_TRUE(testing::WriteStack(path, ManyIslands(40)));
  for (uint32_t workers : kWorkerCounts) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    auto part = testing::OpenPart(path);
    ASSERT_NE(part, nullptr);
    ScopedAbortRequest abort;
    EXPECT_FALSE(MIslandClassifier::Classify(*part, kD, workers));
    EXPECT_FALSE(part->Layers().back().IsReady(ReadyIslands));
  }
}

TEST(IslandClassifierTest, PartWithoutLayersIsDone) {
  MSharedData part;
  EXPECT_TRUE(MIslandClassifier::Classify(part, kD, 2));
}

// ---- a sliced mesh ----

// The torus's layers cut as the job cuts an STL part, written as SLC and as
// CLI: both files classify alike. Every layer holds one ring-shaped island
// carried by the one below.
TEST(IslandClassifierTest, SlicedTorusClassifiesAlikeFromSlcAndCli) {
  MStlBase mesh;
  {
    std::istringstream stream(testing::TorusStl(20000));
    MStlReader reader;
    reader.Scale = 10000.0;
    reader.SetStream(&stream);
    reader.SetTarget(mesh);
    ASSERT_TRUE(reader.Read());
  }
  MTriangleZSweep sweep(&mesh);
  std::vector<std::unique_ptr<M2DSlice>> slices;
  std::vector<std::vector<M2DSlice*>> stack;
  int32_t z = 0;
  for (z = -150000 + 2500; z < 150000; z += 5000) {
    auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
    MMeshPlaneSlicer slicer(sweep, *slice);
    slicer.SetCuttingHeight(z);
    sweep.MoveTo(z, z);
    slicer.SliceAll();
    testing::SetSliceZ(*slice, z);
    stack.push_back({slice.get()});
  }
  TempFolder dir;
  MSliceLayerKind kind;
  struct Format {
    const char* Name;
    uint16_t Id;
    int32_t Resolution;
  } formats[] = {{"part.slc", 4, 1}, {"part.cli", 0, 10000}};
  std::vector<testing::LayerIslands> records[2];
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(formats[f].Name);
    std::unique_ptr<I2DSliceIO> io = CreateSliceIO(formats[f].Id);
    ASSERT_TRUE(testing::WriteSliceFile(*io, dir.WideFile(formats[f].Name), stack, {&kind}, formats[f].Resolution));
    auto part = testing::OpenPart(dir.WideFile(formats[f].Name), formats[f].Id);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->LayerCount(), 60u);
    ASSERT_TRUE(MIslandClassifier::Classify(*part, 500, 2));
    testing::ExpectConsistentIslands(*part);
    records[f] = IslandsOf(*part);
  }
  EXPECT_TRUE(records[0] == records[1]);
  for (size_t i = 0; i < records[0].size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "layer " << i);
    ASSERT_EQ(records[0][i].Links.size(), 1u);
    EXPECT_EQ(records[0][i].ContourMap, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(records[0][i].Links[0].first, i == 0 ? -1 : 0);
    EXPECT_EQ(records[0][i].Links[0].second, i + 1 == records[0].size() ? -1 : 0);
  }
}

}  // namespace
}  // namespace Vorpex
