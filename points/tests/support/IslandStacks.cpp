/*
 * Builds slice files from rings, opens them as parts and checks the island records against answers
 * worked out afresh from the borders. WriteStack and OpenPart are linked only by the path and the
 * format id, so both need the same values. IslandAt and ExpectConsistentIslands rely on
 * InnermostOuter, which numbers the outer contours in border order, the numbering the island
 * records are expected to follow.
 */
#include "points/tests/support/IslandStacks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "mesh/SliceIO.h"
#include "mesh/tests/support/SliceFileWriting.h"

namespace Vorpex::testing {
namespace {

// Shoelace sum with the sign dropped, so outer contours and holes both give positive areas. The
// products are taken in double because two int32_t coordinates multiplied can overflow. Rect(0, 0,
// 10, 20) sums to -400 and gives 200.
double Area(const BorderContour& c) {
  double twice = 0;
  const BorderPoint* p = c.FirstPoint;
  for (uint32_t k = 0; k < c.PointCount; ++k, p = p->Next) {
    twice += double(p->X) * p->Next->Y - double(p->Next->X) * p->Y;
  }
  return std::fabs(twice) / 2;
}

// Index among the outer contours of the innermost outer contour holding
// (x, y) strictly inside; -1 when none.
int32_t InnermostOuter(const Border& border, double x, double y) {
  int32_t index = 0, found = -1;
  double smallest = INFINITY;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    // Holes are skipped without advancing index, so index stays a position among the outer
    // contours. A point in a hole therefore still finds the outer contour around it, which the
    // hole check in ExpectConsistentIslands needs.
    if (c->Orientation != 1) continue;
    if (c->ClassifyPoint(x, y) == 1 && Area(*c) < smallest) {
      smallest = Area(*c);
      found = index;
    }
    ++index;
  }
  return found;
}

}  // namespace

std::vector<SeededColumn> SeededColumns(int count, uint32_t seed, uint32_t startRange, int minLength,
                                        uint32_t lengthRange) {
  // seed is the function's own copy, captured by reference so that each draw moves it on. The
  // shift drops the low 8 bits, which repeat with short periods in such a generator. n must not be
  // 0.
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  std::vector<SeededColumn> columns;
  for (int c = 0; c < count; ++c) {
    const int from = static_cast<int>(next(startRange));
    // A braced list is evaluated left to right, so the length is drawn before the kind on every
    // compiler. With minLength 3 and lengthRange 5, To lies 3 to 7 layers above From.
    columns.push_back({from, from + minLength + static_cast<int>(next(lengthRange)), static_cast<int>(next(4))});
  }
  return columns;
}

// Needs x0 < x1 and y0 < y1: swapping one pair reverses the direction and makes the outer contour
// a hole.
Ring Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }
Ring Hole(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

bool WriteStack(const std::wstring& path, const std::vector<StackLayer>& layers, uint16_t formatId,
                const std::vector<int32_t>& zs) {
  // slices owns the layers while stack only points at them, so slices must live until the file is
  // written. Each slice is allocated on its own and keeps its address when the vector grows.
  std::vector<std::unique_ptr<M2DSlice>> slices;
  std::vector<std::vector<M2DSlice*>> stack;
  for (size_t i = 0; i < layers.size(); ++i) {
    auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
    // A non-empty zs needs an entry for each layer. Without zs, the third layer (i = 2) lies at
    // 3000.
    SetSliceZ(*slice, zs.empty() ? kStackStep * static_cast<int32_t>(i + 1) : zs[i]);
    for (const Ring& ring : layers[i]) AddRing(slice->Contours, ring);
    stack.push_back({slice.get()});
  }
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(formatId);
  MSliceLayerKind kind;
  return io && WriteSliceFile(*io, path, stack, {&kind}, formatId == 0 ? 10000 : 1);
}

std::unique_ptr<MSharedData> OpenPart(const std::wstring& path, uint16_t formatId) {
  auto part = std::make_unique<MSharedData>();
  const MSliceFile* file = part->OpenSliceFile(path, formatId, INT_MAX);
  if (!file->IsValid() || part->LayerCount() == 0) return nullptr;
  return part;
}

std::vector<LayerIslands> IslandsOf(const MSharedData& part) {
  std::vector<LayerIslands> out;
  for (const MSharedDataLayer& layer : part.Layers()) {
    LayerIslands& islands = out.emplace_back();
    islands.ContourMap = layer.ContourMap;
    for (const MIslandRecord& island : layer.Islands) islands.Links.emplace_back(island.Below, island.Above);
  }
  return out;
}

int32_t IslandAt(MSharedData& part, uint64_t layer, int32_t x, int32_t y) {
  Border border;
  return InnermostOuter(part.GetLayerBorder(border, layer), x, y);
}

void ExpectConsistentIslands(MSharedData& part) {
  // The size checks are ASSERTs because the loops after them index by those sizes; a failure there
  // ends the whole check, later layers included.
  const std::vector<MSharedDataLayer>& layers = part.Layers();
  Border border;
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "layer " << i);
    const MSharedDataLayer& layer = layers[i];
    EXPECT_TRUE(layer.IsReady(ReadyIslands));
    part.GetLayerBorder(border, i);
    ASSERT_EQ(layer.ContourMap.size(), static_cast<size_t>(border.ContourCount));
    int32_t outer = 0;
    size_t k = 0;
    for (const BorderContour* c = border.FirstContour; c; c = c->Next, ++k) {
      if (c->Orientation == 1) {
        EXPECT_EQ(layer.ContourMap[k], outer++) << "outer contour " << k;
      } else {
        // The first point stands for the whole hole, so it must lie strictly inside its outer
        // contour. For contours in the order outer, hole, outer the expected map is 0, 0, 1.
        const BorderPoint* p = c->FirstPoint;
        EXPECT_EQ(layer.ContourMap[k], InnermostOuter(border, p->X, p->Y)) << "hole " << k;
      }
    }
    ASSERT_EQ(layer.Islands.size(), static_cast<size_t>(outer));
    const auto count = [&](size_t j) { return static_cast<int32_t>(layers[j].Islands.size()); };
    for (size_t n = 0; n < layer.Islands.size(); ++n) {
      const int32_t self = static_cast<int32_t>(n);
      const MIslandRecord& island = layer.Islands[n];
      EXPECT_GE(island.Below, -1);
      // The first layer has nothing below it: the bound 0 together with the check above leaves -1
      // as the only passing value. The last layer's Above is treated the same way.
      EXPECT_LT(island.Below, i == 0 ? 0 : count(i - 1));
      EXPECT_GE(island.Above, -1);
      EXPECT_LT(island.Above, i + 1 == layers.size() ? 0 : count(i + 1));
      // A link names the lowest joined island, so the island it names links
      // back to this island or to a lower one.
      if (island.Below >= 0 && island.Below < count(i - 1)) {
        // Equality would be too strict here: when islands 0 and 1 both join island 0 below, that
        // island's Above is 0, so island 1 gets back 0, which is lower than itself.
        const int32_t back = layers[i - 1].Islands[island.Below].Above;
        EXPECT_TRUE(back >= 0 && back <= self) << "island " << n << " below " << island.Below << " back " << back;
      }
      if (island.Above >= 0 && island.Above < count(i + 1)) {
        const int32_t back = layers[i + 1].Islands[island.Above].Below;
        EXPECT_TRUE(back >= 0 && back <= self) << "island " << n << " above " << island.Above << " back " << back;
      }
    }
  }
}

}  // namespace Vorpex::testing
