/*
 * Writes the given rings to a slice file, opens it through MSharedData and adds that part to the
 * wrapper, all in the constructor, where a failed step leaves ok_ false.
 */
#include "lattice/tests/support/SlicedParts.h"

#include <climits>
#include <memory>

#include "mesh/SliceIO.h"
#include "mesh/tests/support/SliceFileWriting.h"

namespace Vorpex::testing {

std::vector<XY> Rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

SlicedParts::SlicedParts(const std::vector<Rings>& layers, int32_t firstZ, int32_t step, uint64_t gridLayerCount,
                         int64_t openLayer) {
  const std::wstring path = dir_.WideFile("part.slc");
  std::vector<std::unique_ptr<M2DSlice>> slices;
  std::vector<std::vector<M2DSlice*>> written;
  for (size_t i = 0; i < layers.size(); ++i) {
    auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
    SetSliceZ(*slice, firstZ + static_cast<int32_t>(i) * step);
    // With openLayer at -1 no index matches and all rings are written closed; with 2 the third
    // layer's rings are open.
    for (const auto& ring : layers[i]) AddRing(slice->Contours, ring, static_cast<int64_t>(i) != openLayer);
    written.push_back({slice.get()});
  }
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 3000;
  if (!io || !WriteSliceFile(*io, path, written, {&kind}, 1)) return;
  const MSliceFile* file = part_.OpenSliceFile(path, 4, INT_MAX);
  if (file == nullptr || part_.LayerCount() != layers.size()) return;
  // Must follow the comparison above, which checks the count read from the file, and precede
  // AddPart, which is to get the resized grid.
  if (gridLayerCount != 0) part_.SetLayerGrid(part_.FirstZ(), part_.LayerStep(), gridLayerCount);
  ok_ = wrapper_.AddPart(&part_, false);
}

}  // namespace Vorpex::testing
