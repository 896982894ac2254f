#pragma once

#include <cstdint>
#include <vector>

#include "mesh/SharedData.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex::testing {

using Rings = std::vector<std::vector<XY>>;

// A clockwise axis-parallel rectangle (x right, y up), internal units.
std::vector<XY> Rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// One part sliced into the given layers (layer i at firstZ + i x step, each
// a set of closed rings in internal units), written as a millimetre SLC file
// in a private folder, opened as the job opens it and wrapped alone in a
// MMultipleSharedDataWrapper. Whole-millimetre and 0.1 mm coordinates below
// 256 mm read back exactly.
//
// gridLayerCount (when not 0) resizes the part's layer grid before it is
// wrapped, for wrappers whose layer count differs from the file's (one
// layer, or more layers than written: those read empty). The rings of layer
// openLayer (when not -1) are written as open contours.
class SlicedParts {
 public:
  SlicedParts(const std::vector<Rings>& layers, int32_t firstZ, int32_t step, uint64_t gridLayerCount = 0,
              int64_t openLayer = -1);
  SlicedParts(const SlicedParts&) = delete;
  SlicedParts& operator=(const SlicedParts&) = delete;

  bool Ok() const { return ok_; }
  MSharedData& Part() { return part_; }
  MMultipleSharedDataWrapper& Wrapper() { return wrapper_; }

 private:
  TempFolder dir_;
  MSharedData part_;
  MMultipleSharedDataWrapper wrapper_;
  bool ok_ = false;
};

}  // namespace Vorpex::testing
