#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/SliceIO.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex::testing {

// Runs the whole writing life cycle of a slice file: open, header, one
// WriteLayer per entry of layers (each a vector of slices at one z), end
// record, close, finalize. True when every step succeeded and the file kept
// no error.
bool WriteSliceFile(I2DSliceIO& io, const std::wstring& path, const std::vector<std::vector<M2DSlice*>>& layers,
                    const MSliceLayerKinds& kinds, int32_t resolution,
                    int32_t unitScale = I2DSliceIO::MetricUnitScale());

// A file of the given bytes in a scratch folder, opened for reading by a
// format object whose header has been read (header tells whether it was).
template <class IO>
struct OpenedSliceFile {
  TempFolder dir;
  IO io;
  bool header = false;
  explicit OpenedSliceFile(const std::vector<uint8_t>& bytes) {
    WriteAllBytes(dir.Path() / "hand", bytes);
    header = io.Open(dir.WideFile("hand"), 0) && io.DoReadHeader(0);
  }
};

// Sets a slice's z and derived heights.
void SetSliceZ(M2DSlice& slice, int32_t z);

// "DDMMYY" of the local date now, as the CLI header's $$DATE line carries it.
std::string LocalDateDdMmYy();

}  // namespace Vorpex::testing
