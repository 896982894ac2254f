/*
 * Checks how the layer records, slice files and ready marks of one or more parts fit together on a
 * regular z grid. A part gets its grid from a slice file or from SetLayerGrid. The wrapper lines
 * parts up on a common grid by start index and merges their islands, links and borders for a
 * global layer; the stack lines up bare layer maps in the same way. The last test runs the stages
 * on threads, where the order matters: a stage fills a layer's records and then sets its mark, and
 * other stages wait for that mark before they read.
 */
#include "mesh/SharedData.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "geometry/MemoryPool.h"
#include "mesh/SliceFileStack.h"
#include "mesh/tests/support/LayerFileFixtures.h"

namespace Vorpex {
namespace {

using testing::BorderWidth;
using testing::LayerContent;
using testing::RingsOf;
using testing::TempFolder;
using testing::SquareSide;
using testing::SquaresAt;
using testing::WriteSlcFile;

constexpr uint16_t kSlc = 4;

// ---- one part ----

TEST(SharedDataTest, GridCoversGapsAndGapLayersReadEmpty) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("part.slc");
  ASSERT_TRUE(WriteSlcFile(path, SquaresAt({100, 200, 400, 500})));
  MSharedData part;
  MSliceFile* file = part.OpenSliceFile(path, kSlc, INT_MAX);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->IsValid());
  // The grid runs from the first z to the last in steps of 100, so (500 - 100) / 100 + 1 gives
  // five records for the four layers in the file.
  EXPECT_EQ(file->Window(), 0x100000);
  EXPECT_EQ(part.FirstZ(), 100);
  EXPECT_EQ(part.LayerStep(), 100);
  ASSERT_EQ(part.LayerCount(), 5u);
  // Index 2 is z 300, which the file lacks. The file's third square therefore sits at grid index
  // 3: grid indices and file layer indices part ways after a gap.
  const int32_t widths[] = {SquareSide(0), SquareSide(1), 0, SquareSide(2), SquareSide(3)};
  Border border;
  for (uint64_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(part.Layers()[i].Z, int32_t(100 + 100 * i));
    EXPECT_TRUE(part.Layers()[i].Islands.empty());
    EXPECT_FALSE(part.Layers()[i].IsReady(ReadyIslands | ReadyPoints | ReadyFinal | ReadyReinforcementSwept));
    EXPECT_EQ(BorderWidth(part.GetLayerBorder(border, i)), widths[i]);
    EXPECT_EQ(border.ContourCount, widths[i] == 0 ? 0 : 1);
  }

  // Copies for other readers read the same borders through files of their own.
  const uint64_t copy = part.AddLayerMapCopy();
  // Index 0 is the map made when the file was opened, so copies count from 1.
  EXPECT_EQ(copy, 1u);
  EXPECT_EQ(part.AddLayerMapCopy(), 2u);
  Border other;
  for (uint64_t i = 0; i < 5; ++i) {
    part.GetLayerBorderFromMap(other, copy, i);
    EXPECT_EQ(RingsOf(other), RingsOf(part.GetLayerBorder(border, i)));
  }
  // A released copy reads empty; its index is not given out again, and the
  // other maps read on.
  part.ReleaseLayerMapCopy(copy);
  EXPECT_EQ(part.GetLayerBorderFromMap(other, copy, 0).ContourCount, 0);
  EXPECT_EQ(part.AddLayerMapCopy(), 3u);
  // Giving up index 0 must not disturb copy 2 or GetLayerBorder, which are both read again below.
  part.ReleaseLayerMapCopy(0);
  EXPECT_EQ(BorderWidth(part.GetLayerBorderFromMap(other, 2, 0)), SquareSide(0));
  EXPECT_EQ(BorderWidth(part.GetLayerBorder(border, 0)), SquareSide(0));

  // Releasing the files drops every map but keeps the grid, so code that runs later can still use
  // the records, while a border read gives an empty border instead of failing.
  part.ReleaseFiles();
  EXPECT_EQ(part.File(), nullptr);
  EXPECT_EQ(part.MapCount(), 0u);
  EXPECT_EQ(part.LayerCount(), 5u);  // the records stay
  EXPECT_EQ(part.GetLayerBorder(border, 0).ContourCount, 0);
  EXPECT_TRUE(std::filesystem::remove(dir.Path() / "part.slc"));
}

// Files the job must report: none of them gives the part layer records.
TEST(SharedDataTest, PartsWithoutAGridHaveNoLayerRecords) {
  TempFolder dir;
  // Valid is about the scan of the file and Regular about its z values. The part gets records only
  // if there is also a step: a single layer counts as regular but has no second z to measure a
  // step from, so it ends up with none either.
  struct Row {
    const char* Name;
    std::vector<testing::TestLayer> Layers;
    bool Valid;
    bool Regular;
  } rows[] = {
      {"no layers", {}, true, false},
      {"no contour points", {{100, LayerContent::HatchOnly}}, true, false},
      {"duplicate z", SquaresAt({100, 200, 200}), true, false},
      {"off the grid", SquaresAt({100, 200, 250, 410}), true, false},
      {"single layer", SquaresAt({100}), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::wstring path = dir.WideFile("part.slc");
    ASSERT_TRUE(WriteSlcFile(path, row.Layers));
    MSharedData part;
    MSliceFile* file = part.OpenSliceFile(path, kSlc, INT_MAX);
    EXPECT_EQ(file->IsValid(), row.Valid);
    EXPECT_EQ(part.Map0()->IsRegular(), row.Regular);
    EXPECT_EQ(part.LayerCount(), 0u);
    // Without a grid the step is -1, which tells this state apart from a real step; a first z of 0
    // alone could not.
    EXPECT_EQ(part.LayerStep(), -1);
    EXPECT_EQ(part.FirstZ(), 0);
  }
  MSharedData missing;
  // Opening a missing file still returns a file object, so the caller has to ask IsValid rather
  // than test for null. A map 0 exists as well, which is why the next copy gets index 1.
  EXPECT_FALSE(missing.OpenSliceFile(dir.WideFile("missing.slc"), kSlc, INT_MAX)->IsValid());
  EXPECT_EQ(missing.LayerCount(), 0u);
  EXPECT_EQ(missing.AddLayerMapCopy(), 1u);
  MSharedData empty;
  // A part that never opened a file has nothing to copy and answers UINT64_MAX. Reading through
  // that index gives an empty border, so a caller may pass the result on unchecked.
  EXPECT_EQ(empty.AddLayerMapCopy(), UINT64_MAX);
  Border border;
  EXPECT_EQ(empty.GetLayerBorderFromMap(border, UINT64_MAX, 0).ContourCount, 0);
}

// ---- records ----

TEST(IslandRecordsTest, NewRecordsAndMovedCandidates) {
  const MSupportPoint p;
  EXPECT_EQ(p.State, 0);
  EXPECT_EQ(p.StateByte, 1);
  EXPECT_EQ(p.StateValues[0], -1);
  EXPECT_EQ(p.StateValues[1], -1);
  // The OR is 0 only if each of these fields is 0.
  EXPECT_EQ(p.X | p.Y | p.Z | p.Category | p.ConnectionBits | p.Flags | p.ContactType, 0);
  EXPECT_EQ(p.ContactWidth, 0u);
  EXPECT_EQ(p.Value, 0.0);
  EXPECT_EQ(p.CachedDistance, 0.0);
  EXPECT_EQ(p.Island, nullptr);

  std::vector<MIslandRecord> islands(1);
  EXPECT_EQ(islands[0].Below, -1);
  EXPECT_EQ(islands[0].Above, -1);
  islands[0].ReinforcementCandidates.AppendNew().X = 7;
  islands[0].Points.AppendNew().X = 1;
  // Keeps the address of the point itself, to show below that neither the growth of the vector nor
  // the change of list copies it.
  MSupportPoint* candidate = &islands[0].ReinforcementCandidates.First->Data;
  islands.resize(40);  // records move as the vector grows; their points do not

  MIslandRecord& island = islands[0];
  ASSERT_EQ(island.ReinforcementCandidates.Count, 1u);
  EXPECT_EQ(&island.ReinforcementCandidates.First->Data, candidate);
  auto* element = island.ReinforcementCandidates.First;
  // The element is linked into one list at a time, so it is taken out of the candidates before it
  // is appended to the points. The same node moves over, which keeps pointers to its data valid.
  island.ReinforcementCandidates.Remove(element);
  island.Points.Append(element);
  EXPECT_EQ(island.Points.Count, 2u);
  EXPECT_EQ(island.ReinforcementCandidates.Count, 0u);
  EXPECT_EQ(&island.Points.Last->Data, candidate);
  EXPECT_EQ(island.Points.Last->Data.X, 7);
}

// ---- several parts ----

// A part with a grid but without a file (records only).
struct GridPart {
  int32_t FirstZ;
  // With a step of zero or less the test never calls SetLayerGrid, and the part stays without a
  // grid.
  int32_t Step;
  uint64_t Count;
};

// Added holds the expected AddPart result for each part, and Starts the common grid index of each
// part's own layer 0. A refused part keeps an entry too, with start 0, so both lists are as long
// as Parts.
struct WrapperRow {
  const char* Name;
  std::vector<GridPart> Parts;
  std::vector<bool> Added;
  int32_t FirstZ;
  int32_t Step;
  uint64_t Count;
  std::vector<uint64_t> Starts;
};

// In the first row the parts span z 1000 to 5500 and 500 to 2000. The common grid then runs from
// 500 to 5500, which is 11 layers, and the first part's start moves from 0 to (1000 - 500) / 500 =
// 1. In the half step row (1250 - 1000) / 500 is not whole, so the part is refused and the grid
// stays as it was.
const WrapperRow kWrapperRows[] = {
    {"LowerSecondPartMovesTheGrid", {{1000, 500, 10}, {500, 500, 4}}, {true, true}, 500, 500, 11, {1, 0}},
    {"HigherPartExtendsTheGrid", {{500, 500, 4}, {1500, 500, 6}}, {true, true}, 500, 500, 8, {0, 2}},
    {"InsidePart", {{0, 100, 50}, {1000, 100, 5}}, {true, true}, 0, 100, 50, {0, 10}},
    {"OtherStepRefused", {{1000, 500, 10}, {1000, 250, 4}}, {true, false}, 1000, 500, 10, {0, 0}},
    {"HalfStepOffRefused", {{1000, 500, 10}, {1250, 500, 4}}, {true, false}, 1000, 500, 10, {0, 0}},
    {"PartWithoutGridRefused", {{0, -1, 0}, {300, 100, 3}}, {false, true}, 300, 100, 3, {0, 0}},
};

class WrapperGridTest : public ::testing::TestWithParam<WrapperRow> {};

TEST_P(WrapperGridTest, CommonGrid) {
  const WrapperRow& row = GetParam();
  // The vector has its full size before any address is handed out, because the wrapper keeps
  // working with these pointers and growth would move the parts.
  std::vector<MSharedData> parts(row.Parts.size());
  MMultipleSharedDataWrapper wrapper;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (row.Parts[p].Step > 0) parts[p].SetLayerGrid(row.Parts[p].FirstZ, row.Parts[p].Step, row.Parts[p].Count);
    EXPECT_EQ(wrapper.AddPart(&parts[p], false), row.Added[p]) << "part " << p;
  }
  EXPECT_EQ(wrapper.FirstZ(), row.FirstZ);
  EXPECT_EQ(wrapper.LayerStep(), row.Step);
  EXPECT_EQ(wrapper.LayerCount(), row.Count);
  ASSERT_EQ(wrapper.Entries().size(), parts.size());
  for (size_t p = 0; p < parts.size(); ++p) EXPECT_EQ(wrapper.Entries()[p].Start, row.Starts[p]) << "part " << p;
}

INSTANTIATE_TEST_SUITE_P(Parts, WrapperGridTest, ::testing::ValuesIn(kWrapperRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// Replaces the layer's islands and contour map. Each link is a pair of island indices in the layer
// below and the layer above, -1 for none; map gives the island of each contour, so {0, 0, 1} puts
// contours 0 and 1 on island 0.
void SetIslands(MSharedDataLayer& layer, std::vector<std::pair<int32_t, int32_t>> links, std::vector<int32_t> map) {
  layer.Islands.clear();
  for (const auto& [below, above] : links) {
    MIslandRecord& r = layer.Islands.emplace_back();
    r.Below = below;
    r.Above = above;
  }
  layer.ContourMap = std::move(map);
}

TEST(WrapperTest, MergedLayerShiftsIslandsAndLinks) {
  // A covers global layers 0-2, B covers 1-3.
  MSharedData a, b;
  a.SetLayerGrid(100, 100, 3);
  b.SetLayerGrid(200, 100, 3);
  MMultipleSharedDataWrapper wrapper;
  ASSERT_TRUE(wrapper.AddPart(&a, false));
  ASSERT_TRUE(wrapper.AddPart(&b, false));
  SetIslands(a.Layers()[0], {{-1, 0}, {-1, 0}, {-1, 1}}, {0, 1, 2});  // 3 islands at global 0
  SetIslands(a.Layers()[1], {{0, 0}, {2, -1}}, {0, 0, 1});             // 2 at global 1 (one hole)
  SetIslands(a.Layers()[2], {{0, -1}}, {0});                           // 1 at global 2
  SetIslands(b.Layers()[0], {{-1, 0}, {-1, 1}, {-1, -1}}, {0, 1, 2, 2});
  SetIslands(b.Layers()[1], {{0, -1}, {1, -1}}, {0, 1});

  MMergedLayer merged;
  // Global layer 1 is A's layer 1 and B's layer 0. B's first island links up to 0, which becomes 1
  // behind A's single island at global 2.
  wrapper.GatherLayer(merged, 1);
  EXPECT_EQ(merged.Z, 200);
  ASSERT_EQ(merged.Islands.size(), 5u);
  // A's islands keep their numbers; B's become 2-4, its links move past A's
  // islands of the neighbouring layers (3 below at global 0, 1 above at
  // global 2); a missing link stays -1.
  const std::pair<int32_t, int32_t> links[] = {{0, 0}, {2, -1}, {-1, 1}, {-1, 2}, {-1, -1}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(merged.Islands[i].Below, links[i].first);
    EXPECT_EQ(merged.Islands[i].Above, links[i].second);
  }
  // The merged records point at the lists inside the parts' own islands instead of copying them.
  // They hold only as long as the part's island vector is not resized, so a layer is gathered
  // after its islands are complete.
  EXPECT_EQ(merged.Islands[2].Points, &b.Layers()[0].Islands[0].Points);
  EXPECT_EQ(merged.Islands[4].Candidates, &b.Layers()[0].Islands[2].ReinforcementCandidates);
  // A's contours come first with their numbers unchanged; B's 0, 1, 2, 2 each gain 2, the number
  // of A's islands in this layer.
  EXPECT_EQ(merged.ContourMap, (std::vector<int32_t>{0, 0, 1, 2, 3, 4, 4}));

  wrapper.GatherLayer(merged, 2);  // B's links point past A's islands: 2 below, none above
  ASSERT_EQ(merged.Islands.size(), 3u);
  EXPECT_EQ(merged.Islands[1].Below, 2);
  EXPECT_EQ(merged.Islands[2].Below, 3);
  EXPECT_EQ(merged.ContourMap, (std::vector<int32_t>{0, 1, 2}));

  // Only B reaches global 3, and its layer there has no islands. The reused record must come back
  // empty, without the islands of the gather before.
  wrapper.GatherLayer(merged, 3);
  EXPECT_TRUE(merged.Islands.empty());
  EXPECT_TRUE(merged.ContourMap.empty());
}

TEST(WrapperTest, ReadyMarksOfEveryPartThatHasTheLayer) {
  MSharedData a, b;
  a.SetLayerGrid(0, 10, 2);
  b.SetLayerGrid(10, 10, 2);
  MMultipleSharedDataWrapper wrapper;
  ASSERT_TRUE(wrapper.AddPart(&a, false));
  ASSERT_TRUE(wrapper.AddPart(&b, false));
  // A layer that no part has counts as ready, so a stage may ask for the layer above the topmost
  // one without a special case.
  EXPECT_TRUE(wrapper.IsLayerReady(ReadyIslands, 7));  // no part has it
  a.Layers()[1].MarkReady(ReadyIslands);
  EXPECT_FALSE(wrapper.IsLayerReady(ReadyIslands, 1));
  b.Layers()[0].MarkReady(ReadyIslands | ReadyPoints);
  EXPECT_TRUE(wrapper.IsLayerReady(ReadyIslands, 1));
  // Every part that has the layer must carry all the marks asked for: b has both here, but a has
  // no points mark.
  EXPECT_FALSE(wrapper.IsLayerReady(ReadyIslands | ReadyPoints, 1));
  // Marking through the wrapper reaches a's layer 1 and b's layer 0 and adds to the marks already
  // there, so the islands mark survives.
  wrapper.MarkLayerReady(ReadyReinforcementSwept | ReadyPoints, 1);
  EXPECT_TRUE(wrapper.IsLayerReady(ReadyIslands | ReadyPoints | ReadyReinforcementSwept, 1));
  EXPECT_FALSE(wrapper.IsLayerReady(ReadyFinal, 1));
  EXPECT_FALSE(a.Layers()[0].IsReady(ReadyIslands));
}

TEST(WrapperTest, MergedBorderReadsEveryPartThroughItsMap) {
  TempFolder dir;
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("a.slc"), SquaresAt({100, 200, 300})));
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("b.slc"), SquaresAt({200, 300, 500})));  // gap at 400
  MSharedData a, b;
  ASSERT_TRUE(a.OpenSliceFile(dir.WideFile("a.slc"), kSlc, INT_MAX)->IsValid());
  ASSERT_TRUE(b.OpenSliceFile(dir.WideFile("b.slc"), kSlc, INT_MAX)->IsValid());
  MMultipleSharedDataWrapper wrapper;
  ASSERT_TRUE(wrapper.AddPart(&a, false));
  // With true the entry gets a map of its own; with false it shares the part's map 0.
  ASSERT_TRUE(wrapper.AddPart(&b, true));
  EXPECT_EQ(wrapper.Entries()[0].Map, a.Map0());
  EXPECT_NE(wrapper.Entries()[1].Map, b.Map0());
  EXPECT_EQ(wrapper.LayerCount(), 5u);
  EXPECT_EQ(wrapper.MaxX(), SquareSide(2));

  // A copied wrapper gets its own maps even for entries that shared map 0. This lets another
  // thread read borders through its own copy.
  MMultipleSharedDataWrapper copy(wrapper);
  EXPECT_NE(copy.Entries()[0].Map, a.Map0());
  // Squares are listed in the order the parts were added. At z 200, global layer 1, that is a's
  // second square and then b's first; at z 500 only b still has a layer.
  const std::vector<int32_t> sides[] = {{SquareSide(0)},
                                        {SquareSide(1), SquareSide(0)},
                                        {SquareSide(2), SquareSide(1)},
                                        {},  // b's gap
                                        {SquareSide(2)}};
  Border merged, copied;
  for (uint64_t g = 0; g < 5; ++g) {
    SCOPED_TRACE(g);
    wrapper.GetMergedBorder(merged, g);
    std::vector<int32_t> widths;
    for (const BorderContour* c = merged.FirstContour; c; c = c->Next) {
      // BorderWidth measures a whole border, so each contour goes into a border of its own to be
      // measured alone.
      Border one;
      one.AddContour()->CopyFrom(*c);
      widths.push_back(BorderWidth(one));
    }
    EXPECT_EQ(widths, sides[g]);
    EXPECT_EQ(RingsOf(copy.GetMergedBorder(copied, g)), RingsOf(merged));
  }
  // The copy is emptied before the files of the parts it shares with the wrapper are released.
  copy.Clear();
  wrapper.ReleasePartFiles();
  EXPECT_EQ(a.File(), nullptr);
  EXPECT_EQ(b.File(), nullptr);
  EXPECT_EQ(a.LayerCount(), 3u);
  EXPECT_EQ(wrapper.GetMergedBorder(merged, 1).ContourCount, 0);
}

// ---- no-support stack ----

TEST(SliceFileStackTest, MapsOnOneGrid) {
  TempFolder dir;
  const std::vector<std::pair<const char*, std::vector<int32_t>>> files = {
      {"a.slc", {300, 400, 500}}, {"b.slc", {100, 200}}, {"half.slc", {150, 250}}, {"c.slc", {600}}};
  // Files are declared before the maps that point to them, so the maps are destroyed first.
  std::vector<std::unique_ptr<MSliceFile>> opened;
  std::vector<std::unique_ptr<MSliceLayerMap>> maps;
  for (const auto& [name, zs] : files) {
    ASSERT_TRUE(WriteSlcFile(dir.WideFile(name), SquaresAt(zs)));
    opened.push_back(std::make_unique<MSliceFile>(dir.WideFile(name), kSlc, false, 0, true));
    maps.push_back(std::make_unique<MSliceLayerMap>(opened.back().get(), INT_MAX));
  }
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("irregular.slc"), SquaresAt({100, 200, 250, 410})));
  MSliceFile irregularFile(dir.WideFile("irregular.slc"), kSlc, false, 0, true);
  MSliceLayerMap irregular(&irregularFile, INT_MAX);

  MSliceFileStack stack;
  // The result says whether the stack is consistent, not whether this map was added: the same
  // irregular map gets false on the empty stack and true once a good map is in.
  EXPECT_FALSE(stack.AddLayerMap(&irregular));  // not added; nothing consistent yet
  EXPECT_TRUE(stack.AddLayerMap(maps[0].get()));
  EXPECT_TRUE(stack.AddLayerMap(&irregular));  // not added, flag unchanged
  EXPECT_TRUE(stack.AddLayerMap(maps[1].get()));  // below: the grid moves down
  EXPECT_EQ(stack.FirstZ(), 100);
  EXPECT_EQ(stack.LayerCount(), 5u);
  ASSERT_EQ(stack.Entries().size(), 2u);
  // The map at z 300 came first, but the grid now begins at 100, so its start is (300 - 100) / 100
  // = 2.
  EXPECT_EQ(stack.Entries()[0].Start, 2u);
  EXPECT_EQ(stack.Entries()[1].Start, 0u);

  M2DSlice slice;
  stack.ReadMergedLayer(slice, 1);
  EXPECT_EQ(slice.Contours.ContourCount, 1);
  // A merged layer carries no z of its own; a caller gets it from the grid.
  EXPECT_EQ(slice.Height.Z, M2DSliceLayerHeight::UndefinedZ);
  stack.ReadMergedLayer(slice, 2);
  EXPECT_EQ(slice.Contours.ContourCount, 1);

  // 150 lies half a step above 100. One misfit makes the stack inconsistent for good, yet the two
  // entries already in it stay.
  EXPECT_FALSE(stack.AddLayerMap(maps[2].get()));  // half a step off: not added
  EXPECT_FALSE(stack.IsConsistent());
  EXPECT_FALSE(stack.AddLayerMap(maps[3].get()));  // inconsistent from now on
  EXPECT_EQ(stack.Entries().size(), 2u);
}

TEST(SliceFileStackTest, SingleLayerMapsFitOnlyAtTheSameZ) {
  TempFolder dir;
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("a.slc"), SquaresAt({300})));
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("b.slc"), SquaresAt({300})));
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("c.slc"), SquaresAt({500})));
  MSliceFile fa(dir.WideFile("a.slc"), kSlc, false, 0, true), fb(dir.WideFile("b.slc"), kSlc, false, 0, true),
      fc(dir.WideFile("c.slc"), kSlc, false, 0, true);
  MSliceFileStack stack;
  // The stack now deletes the maps it accepts. A refused map stays with the caller, hence the
  // delete below. The files are declared before the stack and so outlive its maps.
  stack.OwnsMaps = 1;
  EXPECT_TRUE(stack.AddLayerMap(new MSliceLayerMap(&fa, INT_MAX)));
  EXPECT_TRUE(stack.AddLayerMap(new MSliceLayerMap(&fb, INT_MAX)));
  auto* c = new MSliceLayerMap(&fc, INT_MAX);
  EXPECT_FALSE(stack.AddLayerMap(c));
  delete c;
  EXPECT_EQ(stack.LayerCount(), 1u);
  M2DSlice slice;
  stack.ReadMergedLayer(slice, 0);
  // One square from each of the two maps at z 300.
  EXPECT_EQ(slice.Contours.ContourCount, 2);
}

// ---- threads ----

// Producers write layer records and then set marks; consumers wait for the
// marks and read. Readers on other threads take map copies of their own.
TEST(ReadyMarkThreadTest, RecordsWrittenBeforeAMarkAreSeenAfterIt) {
  TempFolder dir;
  constexpr int kLayers = 12;
  std::vector<int32_t> zs;
  for (int i = 0; i < kLayers; ++i) zs.push_back(100 * (i + 1));
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("a.slc"), SquaresAt(zs)));
  ASSERT_TRUE(WriteSlcFile(dir.WideFile("b.slc"), SquaresAt(zs)));
  MSharedData a, b;
  ASSERT_EQ(a.OpenSliceFile(dir.WideFile("a.slc"), kSlc, INT_MAX)->IsValid(), true);
  ASSERT_EQ(b.OpenSliceFile(dir.WideFile("b.slc"), kSlc, INT_MAX)->IsValid(), true);
  MMultipleSharedDataWrapper wrapper;
  ASSERT_TRUE(wrapper.AddPart(&a, false));
  ASSERT_TRUE(wrapper.AddPart(&b, false));

  // One classifier per part: reads its borders through its own map copy,
  // writes one island per layer and marks it.
  auto classify = [](MSharedData* part, int islandsPerLayer) {
    // Each classifier reads through a map of its own, so it shares no reader with the sweep
    // running beside it.
    const uint64_t map = part->AddLayerMapCopy();
    Border border;
    for (uint64_t i = 0; i < part->LayerCount(); ++i) {
      part->GetLayerBorderFromMap(border, map, i);
      MSharedDataLayer& layer = part->Layers()[i];
      for (int k = 0; k < islandsPerLayer; ++k) {
        MIslandRecord& island = layer.Islands.emplace_back();
        island.Below = i == 0 ? -1 : k;
        island.Points.AppendNew().X = BorderWidth(border);
        layer.ContourMap.push_back(k);
      }
      // The mark comes last: once it is set other threads read the islands, and a later append
      // could move them.
      layer.MarkReady(ReadyIslands);
    }
  };
  // The points stage of part a waits for the islands mark, adds points and
  // sets its own mark while the sweep below sets another mark of the same records.
  auto points = [](MSharedData* part) {
    for (uint64_t i = 0; i < part->LayerCount(); ++i) {
      MSharedDataLayer& layer = part->Layers()[i];
      ASSERT_TRUE(layer.WaitReady(ReadyIslands));
      layer.Islands[0].Points.AppendNew().X = -1;
      layer.MarkReady(ReadyPoints);
    }
  };
  // Only the sweep writes these, one slot per layer, and they are read after the join, so they
  // need no lock.
  std::vector<int32_t> seen(kLayers, 0);
  std::vector<size_t> merged(kLayers, 0);
  auto sweep = [&wrapper, &seen, &merged] {
    MMultipleSharedDataWrapper own(wrapper);
    Border border;
    for (uint64_t g = 0; g < own.LayerCount(); ++g) {
      // The links of g point into g - 1 and g + 1: their islands must exist too.
      ASSERT_TRUE(own.WaitLayerReady(ReadyIslands, g));
      // For the last layer g + 1 is 12, which no part has, so the wait ends at once with true.
      ASSERT_TRUE(own.WaitLayerReady(ReadyIslands, g + 1));
      MMergedLayer layer;
      own.GatherLayer(layer, g);
      merged[g] = layer.Islands.size();
      // The last merged island is b's. Reading a's points here would race with the points stage,
      // which may be appending to them.
      seen[g] = layer.Islands.back().Points->First->Data.X;  // written before b's mark
      own.GetMergedBorder(border, g);
      own.MarkLayerReady(ReadyReinforcementSwept, g);
    }
  };
  // All four start together; only the marks put their work in order.
  std::thread ta(classify, &a, 1), tb(classify, &b, 2), tp(points, &a), ts(sweep);
  ta.join();
  tb.join();
  tp.join();
  ts.join();
  for (int g = 0; g < kLayers; ++g) {
    SCOPED_TRACE(g);
    // One island from a and two from b.
    EXPECT_EQ(merged[g], 3u);
    EXPECT_EQ(seen[g], SquareSide(g));
    // The points stage and the sweep may mark the same record of a at the same moment, and neither
    // mark may be lost.
    EXPECT_TRUE(wrapper.IsLayerReady(ReadyIslands | ReadyReinforcementSwept, g));
    EXPECT_TRUE(a.Layers()[g].IsReady(ReadyPoints));
    EXPECT_EQ(a.Layers()[g].Islands[0].Points.Count, 2u);
  }
}

}  // namespace
}  // namespace Vorpex
