/*
 * Carries rings from memory through a slice file on disk into a slice file stack, and builds the
 * triangles of a box. The constructor writes the file, opens it, makes a layer map of it and adds
 * that map to the stack, in this order. If one of these steps fails, ok_ stays false, so ask Ok
 * before using the stack.
 */
#include "lattice/tests/support/NoSupportLayers.h"

#include <climits>

#include "mesh/SliceIO.h"
#include "mesh/tests/support/SliceFileWriting.h"

namespace Vorpex::testing {

NoSupportLayers::NoSupportLayers(const std::vector<Rings>& layers, int32_t firstZ, int32_t step) {
  const std::wstring path = dir_.WideFile("zone.slc");
  // Owns the slices; written holds bare pointers to them, so they must live until WriteSliceFile
  // returns.
  std::vector<std::unique_ptr<M2DSlice>> slices;
  std::vector<std::vector<M2DSlice*>> written;
  for (size_t i = 0; i < layers.size(); ++i) {
    auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
    SetSliceZ(*slice, firstZ + static_cast<int32_t>(i) * step);
    for (const auto& ring : layers[i]) AddRing(slice->Contours, ring);
    written.push_back({slice.get()});
  }
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 3000;
  if (!io || !WriteSliceFile(*io, path, written, {&kind}, 1)) return;
  file_ = std::make_unique<MSliceFile>(path, 4, false, 0, true);
  if (!file_->IsValid()) return;
  map_ = std::make_unique<MSliceLayerMap>(file_.get(), INT_MAX);
  ok_ = map_->IsRegular() && stack_.AddLayerMap(map_.get()) && stack_.LayerCount() == layers.size();
}

std::vector<int32_t> BoxTriangles(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1) {
  const int32_t c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                           {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  // The bottom's corners 0, 2, 1 run clockwise seen from above, so that side faces down; this
  // needs x0 < x1, y0 < y1 and z0 < z1.
  const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<int32_t> out;
  for (const auto& f : faces) {
    for (int k : f) out.insert(out.end(), c[k], c[k] + 3);
  }
  return out;
}

}  // namespace Vorpex::testing
