/*
 * Wraps one optional slice writer so that header, layer and end record do nothing and report
 * success while no file is open; a false result comes from the writer itself.
 */
#include "lattice/output/SliceOutput.h"

#include "geometry/UnitScale.h"

namespace Vorpex {

MSliceOutput::MSliceOutput(I2DSliceIO* writer) : Writer(writer) {
  const int32_t spacing = static_cast<int32_t>(0.3 * UnitScale::Instance()->UnitsPerMm);
  Kind.ContoursFirst = 1;
  Kind.HatchSpacingX = spacing;
  Kind.HatchSpacingY = spacing;
  // Both lists are given the addresses of this object's own members, so it must stay in place
  // while they are used.
  Kinds.push_back(&Kind);
  Slices.push_back(&Slice);
}

bool MSliceOutput::IsOpen() const { return Writer && Writer->File().IsOpen(); }

bool MSliceOutput::WriteHeader(int32_t resolution) {
  if (!IsOpen()) return true;
  const int32_t unitScale = InchOutputFlag() ? I2DSliceIO::InchUnitScale() : I2DSliceIO::MetricUnitScale();
  return Writer->WriteHeader(Kinds, unitScale, resolution);
}

bool MSliceOutput::WriteLayer() { return !IsOpen() || Writer->WriteLayer(Kinds, Slices); }

bool MSliceOutput::WriteEnd() {
  if (!IsOpen() || Writer->Mode() != 1) return true;
  return Writer->DoWriteEnd();
}

}  // namespace Vorpex
