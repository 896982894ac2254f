#pragma once

// Lets the vector layer optimizer (geometry/VectorLayerOptimizer.h) write a
// layer of hatch vectors into a slice of the slice model.

#include <cstddef>
#include <cstdint>

#include "geometry/VectorLayerOptimizer.h"
#include "mesh/Slice.h"

namespace Vorpex {

// Writes through to one M2DSlice, which must outlive the adapter. One thread
// at a time, as the slice.
class MSliceVectorTarget final : public IVectorLayerTarget {
 public:
  explicit MSliceVectorTarget(M2DSlice& slice) : slice_(&slice) {}

  // M2DSlice::Clear: contours, vector blocks and point blocks go, z becomes
  // undefined; modes and thickness stay.
  void Clear() override;
  // A new last vector block with this type id and label id, room for
  // vectorCount vectors.
  void AppendVectorBlock(int32_t typeId, int32_t labelId, std::size_t vectorCount) override;
  // Appends to the last vector block (a block with type 0, label -1 is
  // appended first when the slice has none).
  void AppendVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  // Sets z and derives bottom, top and reported z (M2DSliceLayerHeight::Update).
  void SetZ(int32_t z) override;

  M2DSlice& Slice() { return *slice_; }

 private:
  M2DSlice* slice_;
};

}  // namespace Vorpex
