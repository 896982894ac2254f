#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/tests/support/SlicedParts.h"
#include "mesh/SliceFile.h"
#include "mesh/SliceFileStack.h"

namespace Vorpex::testing {

// No-support zones given as one SLC file (layer i at firstZ + i x step,
// rings in internal units, written in a private folder) and offered to a
// slice file stack as the job offers them.
class NoSupportLayers {
 public:
  NoSupportLayers(const std::vector<Rings>& layers, int32_t firstZ, int32_t step);
  NoSupportLayers(const NoSupportLayers&) = delete;
  NoSupportLayers& operator=(const NoSupportLayers&) = delete;

  bool Ok() const { return ok_; }
  MSliceFileStack& Stack() { return stack_; }

 private:
  TempFolder dir_;
  std::unique_ptr<MSliceFile> file_;
  std::unique_ptr<MSliceLayerMap> map_;
  MSliceFileStack stack_;
  bool ok_ = false;
};

// The six sides of an axis-parallel box as 12 triangles (9 int32 each,
// outward facing), for no-support volumes given as triangles.
std::vector<int32_t> BoxTriangles(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1);

}  // namespace Vorpex::testing
