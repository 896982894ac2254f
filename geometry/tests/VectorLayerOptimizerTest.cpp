/*
 * Feeds segments to the layer optimizer and checks what it writes into a recording slice: which
 * lines survive merging, in what order and direction they are chained, and the box, length and Z
 * reported with them. Segments collect in the optimizer through AddVector until WriteLayer hands
 * them over and leaves it empty for the next layer, which several tests rely on by reusing one
 * optimizer. Tests about merging compare lines without regard to order or direction, while tests
 * about chaining compare them exactly.
 */
#include "geometry/VectorLayerOptimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace Vorpex {
namespace {

using Vector = std::array<int32_t, 4>;  // x1, y1, x2, y2

// Left in Z by Clear, so the checks on Z pass only if SetZ is called after Clear.
constexpr int32_t kUndefinedZ = static_cast<int32_t>(0xFEFEFEFEu);
// Elements 0 and 4 scale x and y, and elements 2 and 5 shift them; 1 and 3 are zero in every
// transform used here.
constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};

// Slice stand-in: keeps what a slice would hold after the optimizer wrote it.
class FakeSlice final : public IVectorLayerTarget {
 public:
  struct Block {
    int32_t TypeId, LabelId;
    // The count announced before any vector arrives, kept apart from Vectors so that a test can
    // compare the two.
    std::size_t Reserved;
    std::vector<Vector> Vectors;
  };

  void Clear() override {
    Blocks.clear();
    HasContent = false;
    Z = kUndefinedZ;
  }
  void AppendVectorBlock(int32_t typeId, int32_t labelId, std::size_t count) override {
    Blocks.push_back({typeId, labelId, count, {}});
  }
  // Goes to the newest block, so AppendVectorBlock must have been called since the last Clear;
  // back() on an empty list is undefined.
  void AppendVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override {
    Blocks.back().Vectors.push_back({x1, y1, x2, y2});
  }
  void SetZ(int32_t z) override { Z = z; }

  std::vector<Block> Blocks;
  bool HasContent = true;  // stands for contours and point blocks held before
  int32_t Z = 123;
};

struct Layer {
  FakeSlice Slice;
  VectorLayerBox Box;
  // No real length is negative, so a value that WriteLayer failed to set stands out.
  double Length = -1;
};

// Takes the optimizer by reference because writing empties it: a second call gives only what was
// added in between. The slice is new each time, so nothing carries over from an earlier layer.
Layer Write(MVectorLayerOptimizer& optimizer, int32_t z = 0) {
  Layer layer;
  optimizer.WriteLayer(layer.Slice, layer.Box, layer.Length, z);
  return layer;
}

// A segment as a set of two end points, for comparisons that ignore direction.
Vector Undirected(const Vector& v) {
  // Puts the end point with the smaller x first, or the smaller y when x is equal: (10,5)-(0,0)
  // becomes (0,0)-(10,5).
  const bool swap = std::tie(v[2], v[3]) < std::tie(v[0], v[1]);
  return swap ? Vector{v[2], v[3], v[0], v[1]} : v;
}

// Duplicates are kept, so a line written twice still fails the comparison.
std::vector<Vector> UndirectedSorted(const std::vector<Vector>& vectors) {
  std::vector<Vector> result;
  for (const Vector& v : vectors) result.push_back(Undirected(v));
  std::sort(result.begin(), result.end());
  return result;
}

std::string Describe(const std::vector<Vector>& vectors) {
  std::string text;
  for (const Vector& v : vectors) {
    text += "(" + std::to_string(v[0]) + "," + std::to_string(v[1]) + ")-(" + std::to_string(v[2]) + "," +
            std::to_string(v[3]) + ") ";
  }
  return text;
}

struct Added {
  Vector V;
  // Lines of different kinds are not joined end to end, yet an exact repeat counts as the same
  // line even across kinds.
  uint8_t Kind;
};

struct MergeRow {
  const char* Name;
  std::vector<Added> Input;
  std::vector<Vector> Written;  // in any order and direction
};

class MergeTest : public ::testing::TestWithParam<MergeRow> {};

TEST_P(MergeTest, StoresEachLineOnce) {
  const MergeRow& row = GetParam();
  for (int32_t cellSize : {1000, 7}) {  // all in one cell, and spread over many
    SCOPED_TRACE("cell size " + std::to_string(cellSize));
    MVectorLayerOptimizer optimizer(-100, -100, 100, 100, kIdentity, cellSize, 0, -1);
    for (const Added& a : row.Input) optimizer.AddVector(a.V[0], a.V[1], a.V[2], a.V[3], a.Kind);
    const Layer layer = Write(optimizer);
    ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
    const auto& vectors = layer.Slice.Blocks[0].Vectors;
    EXPECT_EQ(UndirectedSorted(vectors), UndirectedSorted(row.Written)) << Describe(vectors);
    // The announced count must already allow for merged and dropped lines.
    EXPECT_EQ(layer.Slice.Blocks[0].Reserved, row.Written.size());
  }
}

// Two lines join when they share an end point, have the same kind and run straight on, whichever
// way each was entered. (-9,-6)-(0,0) and (0,0)-(30,20) join because 9 * 20 equals 6 * 30.
// FoldBack is collinear too but turns back on itself, so both lines stay. In GapClosed the last
// line touches both earlier ones, and all three must become one. ZeroLength leaves no vector,
// though the block is still written.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeTest,
    ::testing::Values(
        MergeRow{"Repeat", {{{0, 0, 10, 0}, 0}, {{0, 0, 10, 0}, 0}}, {{0, 0, 10, 0}}},
        MergeRow{"RepeatReversed", {{{0, 0, 10, 5}, 0}, {{10, 5, 0, 0}, 0}}, {{0, 0, 10, 5}}},
        MergeRow{"ZeroLength", {{{3, 3, 3, 3}, 0}}, {}},
        MergeRow{"Continuation", {{{0, 0, 10, 0}, 0}, {{10, 0, 20, 0}, 0}}, {{0, 0, 20, 0}}},
        MergeRow{"ContinuationBackwards", {{{10, 0, 20, 0}, 0}, {{0, 0, 10, 0}, 0}}, {{0, 0, 20, 0}}},
        MergeRow{"ContinuationFromTheFarEnd", {{{20, 0, 10, 0}, 0}, {{0, 0, 10, 0}, 0}}, {{0, 0, 20, 0}}},
        MergeRow{"DiagonalContinuation", {{{-9, -6, 0, 0}, 0}, {{0, 0, 30, 20}, 0}}, {{-9, -6, 30, 20}}},
        MergeRow{"SteepContinuation", {{{0, -50, 1, -25}, 0}, {{1, -25, 2, 0}, 0}}, {{0, -50, 2, 0}}},
        MergeRow{"GapClosed",
                 {{{0, 0, 10, 0}, 0}, {{20, 0, 30, 0}, 0}, {{10, 0, 20, 0}, 0}},
                 {{0, 0, 30, 0}}},
        MergeRow{"ContinuationOfOtherKind",
                 {{{0, 0, 10, 0}, 0}, {{10, 0, 20, 0}, 1}},
                 {{0, 0, 10, 0}, {10, 0, 20, 0}}},
        MergeRow{"Bend", {{{0, 0, 10, 0}, 0}, {{10, 0, 20, 5}, 0}}, {{0, 0, 10, 0}, {10, 0, 20, 5}}},
        MergeRow{"FoldBack", {{{0, 0, 10, 0}, 0}, {{10, 0, 5, 0}, 0}}, {{0, 0, 10, 0}, {10, 0, 5, 0}}},
        MergeRow{"CrossKindRepeat", {{{0, 0, 10, 0}, 0}, {{10, 0, 0, 0}, 1}}, {{0, 0, 10, 0}}},
        MergeRow{"OutsideTheBox",
                 {{{-300, -150, -200, -150}, 0}, {{150, 20, 300, 20}, 0}, {{300, 20, 400, 20}, 0}},
                 {{-300, -150, -200, -150}, {150, 20, 400, 20}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Two segments at the same distance from the chain's start at (0, 0): the one
// first in its cell's list, the newer, is taken first. Storing the first
// again with another kind puts the copy in front, and the copy is the one
// kept.
TEST(VectorLayerOptimizer, CrossKindRepeatKeepsTheLaterOne) {
  MVectorLayerOptimizer optimizer(0, 0, 100, 100, kIdentity, 1000, 0, -1);
  optimizer.AddVector(10, 0, 20, 0, 0);
  optimizer.AddVector(0, 10, 0, 20, 0);
  optimizer.AddVector(10, 0, 20, 0, 1);
  Layer layer = Write(optimizer);
  ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
  EXPECT_EQ(layer.Slice.Blocks[0].Vectors, (std::vector<Vector>{{10, 0, 20, 0}, {0, 10, 0, 20}}));

  // The same two lines without the repeat: (0,10)-(0,20) is now the newer, wins the tie and comes
  // first. This shows that the order above came from the copy.
  optimizer.AddVector(10, 0, 20, 0, 0);
  optimizer.AddVector(0, 10, 0, 20, 0);
  layer = Write(optimizer);
  ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
  EXPECT_EQ(layer.Slice.Blocks[0].Vectors, (std::vector<Vector>{{0, 10, 0, 20}, {10, 0, 20, 0}}));
}

// Box (5,5)-(105,105) in 10-unit cells: the centred grid has its cell (r, c)
// at [10c, 10c + 10) x [10r, 10r + 10). The chain starts in the cell nearest
// the grid's first, at the point nearest (0, 0), and each next segment is
// taken from the nearest non-empty cell at the end point nearest the chain's
// end.
TEST(VectorLayerOptimizer, ChainsNearestFirst) {
  // The lines are added in the reverse of the expected order, each with its far end first, so
  // neither the order nor the directions can come out right by merely echoing the input.
  MVectorLayerOptimizer optimizer(5, 5, 105, 105, kIdentity, 10, 0, -1);
  optimizer.AddVector(95, 95, 90, 90, 0);  // far corner
  optimizer.AddVector(55, 50, 50, 50, 0);  // middle
  optimizer.AddVector(35, 2, 20, 2, 0);    // across two cells
  optimizer.AddVector(18, 3, 12, 3, 0);    // second cell
  optimizer.AddVector(8, 2, 2, 2, 0);      // first cell, wholly inside
  const Layer layer = Write(optimizer);
  ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
  const std::vector<Vector> expected = {
      {2, 2, 8, 2}, {12, 3, 18, 3}, {20, 2, 35, 2}, {50, 50, 55, 50}, {90, 90, 95, 95}};
  EXPECT_EQ(layer.Slice.Blocks[0].Vectors, expected) << Describe(layer.Slice.Blocks[0].Vectors);
}

// A cell whose segments all lie in it is emptied while they are chained; the
// chain must then go on from the nearest other cell.
TEST(VectorLayerOptimizer, CellsEmptiedByWholeSegmentsEndTheirTurn) {
  MVectorLayerOptimizer optimizer(0, 0, 100, 100, kIdentity, 50, 0, -1);
  optimizer.AddVector(1, 1, 9, 9, 0);
  optimizer.AddVector(20, 30, 40, 30, 0);
  optimizer.AddVector(60, 60, 70, 70, 0);
  // From (9,9) the nearest remaining end is (20,30), and from (40,30) it is (60,60), so every line
  // keeps its direction.
  const Layer layer = Write(optimizer);
  ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
  EXPECT_EQ(layer.Slice.Blocks[0].Vectors,
            (std::vector<Vector>{{1, 1, 9, 9}, {20, 30, 40, 30}, {60, 60, 70, 70}}));
}

TEST(VectorLayerOptimizer, WritesBoxLengthAndZAndStartsAFreshLayer) {
  MVectorLayerOptimizer optimizer(-1000, -1000, 1000, 1000, kIdentity, 100, 7, 3);
  optimizer.AddVector(-30, 40, 0, 0, 0);
  optimizer.AddVector(100, 200, 100, 260, 2);
  FakeSlice slice;
  // Content from before the call, which must be gone afterwards.
  slice.AppendVectorBlock(1, 1, 0);
  VectorLayerBox box;
  double length = 0;
  optimizer.WriteLayer(slice, box, length, 5000);
  EXPECT_FALSE(slice.HasContent);
  ASSERT_EQ(slice.Blocks.size(), 1u);
  EXPECT_EQ(slice.Blocks[0].TypeId, 7);
  EXPECT_EQ(slice.Blocks[0].LabelId, 3);
  EXPECT_EQ(slice.Blocks[0].Vectors.size(), 2u);
  EXPECT_EQ(slice.Z, 5000);
  EXPECT_EQ(box.MinX, -30);
  EXPECT_EQ(box.MaxX, 100);
  EXPECT_EQ(box.MinY, 0);
  EXPECT_EQ(box.MaxY, 260);
  // The first line is a 30-40-50 triangle's long side. The jump between the two lines is not
  // counted.
  EXPECT_DOUBLE_EQ(length, 50 + 60);

  // The second layer must not inherit the first one's box or length: MinX goes from -30 up to 1.
  optimizer.AddVector(1, 1, 4, 5, 0);
  optimizer.WriteLayer(slice, box, length, 6000);
  ASSERT_EQ(slice.Blocks.size(), 1u);
  EXPECT_EQ(slice.Blocks[0].Vectors, (std::vector<Vector>{{1, 1, 4, 5}}));
  EXPECT_DOUBLE_EQ(length, 5);
  EXPECT_EQ(box.MinX, 1);
  EXPECT_EQ(box.MaxY, 5);
  EXPECT_EQ(slice.Z, 6000);

  // An empty layer still gets its block and its Z. The box stays inverted, minimum above maximum,
  // so its users must test for that before taking a width from it.
  optimizer.WriteLayer(slice, box, length, 7000);
  ASSERT_EQ(slice.Blocks.size(), 1u);
  EXPECT_TRUE(slice.Blocks[0].Vectors.empty());
  EXPECT_EQ(box.MinX, INT32_MAX);
  EXPECT_EQ(box.MaxX, INT32_MIN);
  EXPECT_EQ(box.MinY, INT32_MAX);
  EXPECT_EQ(box.MaxY, INT32_MIN);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(slice.Z, 7000);
}

TEST(VectorLayerOptimizer, TransformTruncatesTowardZeroAndSaturates) {
  const double transform[6] = {0.5, 0, 1.25, 0, -1, 0.5};
  MVectorLayerOptimizer optimizer(-100, -100, 100, 100, transform, 1000, 0, -1);
  optimizer.AddVector(3, 5, -7, 5, 0);
  Layer layer = Write(optimizer);
  ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
  // (3, 5) -> (2.75, -4.5) -> (2, -4); (-7, 5) -> (-2.25, -4.5) -> (-2, -4).
  ASSERT_EQ(layer.Slice.Blocks[0].Vectors.size(), 1u);
  EXPECT_EQ(Undirected(layer.Slice.Blocks[0].Vectors[0]), (Vector{-2, -4, 2, -4}));
  // Measured after truncation, from -2 to 2; the untruncated ends lie 5 apart. Rounding down
  // instead would give -3 and -5 for -2.25 and -4.5.
  EXPECT_DOUBLE_EQ(layer.Length, 4);
  EXPECT_EQ(layer.Box.MinX, -2);
  EXPECT_EQ(layer.Box.MaxY, -4);

  // 1 * 1e12 is far beyond int32, so each coordinate must stop at the limit on its own side
  // instead of wrapping.
  const double huge[6] = {1e12, 0, 0, 0, -1e12, 0};
  MVectorLayerOptimizer scaled(-100, -100, 100, 100, huge, 1000, 0, -1);
  scaled.AddVector(0, 0, 1, 1, 0);
  layer = Write(scaled);
  ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
  EXPECT_EQ(layer.Slice.Blocks[0].Vectors, (std::vector<Vector>{{0, 0, INT32_MAX, INT32_MIN}}));
}

// With one-unit cells the first box needs about 2^32 cells a side, 2^64 in all, so a wrapped
// 64-bit product could pass for a small grid. The second needs about 2^62, which fits 64 bits but
// not memory. Both must end in bad_alloc or a type derived from it.
TEST(VectorLayerOptimizer, GridBeyondMemoryFailsAsAllocation) {
  EXPECT_THROW(MVectorLayerOptimizer(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, kIdentity, 1, 0, -1),
               std::bad_alloc);
  EXPECT_THROW(MVectorLayerOptimizer(0, 0, INT32_MAX, INT32_MAX, kIdentity, 1, 0, -1), std::bad_alloc);
}

TEST(VectorLayerOptimizer, ExtremeCoordinatesAndDegenerateGrids) {
  // A cell size of 0 must be accepted without a division by zero.
  for (int32_t cellSize : {0, 1, 1 << 30}) {
    SCOPED_TRACE("cell size " + std::to_string(cellSize));
    MVectorLayerOptimizer optimizer(10, 10, 0, 0, kIdentity, cellSize, 0, -1);  // inverted box
    // This line's extent is 2^32 - 1 on each axis, more than int32 can hold, so differences have
    // to be taken in a wider type.
    optimizer.AddVector(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0);
    optimizer.AddVector(INT32_MAX, INT32_MIN, 0, 0, 1);
    const Layer layer = Write(optimizer);
    ASSERT_EQ(layer.Slice.Blocks.size(), 1u);
    EXPECT_EQ(layer.Slice.Blocks[0].Vectors.size(), 2u);
    EXPECT_EQ(layer.Box.MinX, INT32_MIN);
    EXPECT_EQ(layer.Box.MaxY, INT32_MAX);
  }
}

}  // namespace
}  // namespace Vorpex
