#pragma once

#include <cstdint>

#include "mesh/SliceIO.h"

// Glue between a format's layer parser and the two sinks: the parser is one
// function of (sink, slice or null) for both reading and scanning.
namespace Vorpex::detail {

// The parsed layer z goes to the slice (with its derived heights) when
// reading, to the scan record when scanning.
inline void SetLayerZ(I2DSliceIO::MLayerInput& sink, M2DSlice* slice, int32_t z) {
  if (slice != nullptr) {
    slice->Height.Z = z;
    slice->Height.Update();
  } else {
    sink.Record().Z = z;
  }
}

template <class Parse>
bool ReadLayerWith(M2DSlice& slice, Parse parse) {
  I2DSliceIO::MLayerReader reader(slice);
  return parse(reader, &slice);
}

// The record starts empty; the scanner's destructor books the last contour.
template <class Parse>
bool ScanLayerWith(MSliceLayerScanRecord& record, Parse parse) {
  record = MSliceLayerScanRecord{};
  I2DSliceIO::MLayerScanner scanner(record);
  return parse(scanner, static_cast<M2DSlice*>(nullptr));
}

}  // namespace Vorpex::detail
