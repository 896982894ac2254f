/*
 * Passes a layer of hatch vectors on to one slice: AppendVectorBlock opens a block, and the
 * AppendVector calls after it add to whichever block is then last, so the order of calls decides
 * the type and label of a vector.
 */
#include "mesh/SliceVectorTarget.h"

namespace Vorpex {

void MSliceVectorTarget::Clear() { slice_->Clear(); }

void MSliceVectorTarget::AppendVectorBlock(int32_t typeId, int32_t labelId, std::size_t vectorCount) {
  M2DSliceVectorBlock* block = slice_->Vectors.Append();
  block->TypeId = typeId;
  block->LabelId = labelId;
  block->Items.reserve(vectorCount);
}

void MSliceVectorTarget::AppendVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  M2DSliceVectorBlock* block = slice_->Vectors.Last;
  if (!block) {
    block = slice_->Vectors.Append();
    block->TypeId = 0;
    block->LabelId = -1;
  }
  M2DSliceVector v;
  v.X1 = x1;
  v.Y1 = y1;
  v.X2 = x2;
  v.Y2 = y2;
  block->Items.push_back(v);
}

void MSliceVectorTarget::SetZ(int32_t z) {
  slice_->Height.Z = z;
  slice_->Height.Update();
}

}  // namespace Vorpex
