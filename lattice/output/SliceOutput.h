#pragma once

// One destination slice file of the lattice's slice outputs: its writer,
// the layer kind it writes with and the slice that carries each layer.

#include <cstdint>
#include <vector>

#include "mesh/Slice.h"
#include "mesh/SliceIO.h"

namespace Vorpex {

// The outputs of a split destination, in file order: grid, foundation, then
// the connection outputs by category x 5 + kind.
inline constexpr int kSliceOutputGrid = 0;
inline constexpr int kSliceOutputFoundation = 1;
inline constexpr int kSliceOutputConnections = 2;
inline constexpr int kSliceOutputCount = 17;

class MSliceOutput {
 public:
  // writer: not owned, may be null (the output is then only computed). The
  // kind: contours before hatches, hatch spacing 0.3 mm in x and y.
  explicit MSliceOutput(I2DSliceIO* writer);
  MSliceOutput(const MSliceOutput&) = delete;
  MSliceOutput& operator=(const MSliceOutput&) = delete;

  // Whether a writer is there with its file open.
  bool IsOpen() const;
  // The header with the run's unit scale (inch runs: InchOutputFlag()) and
  // the resolution; true when no file is open. False when the writer refused.
  bool WriteHeader(int32_t resolution);
  // Writes the slice as one layer when the file is open; false when the
  // writer refused it.
  bool WriteLayer();
  // The end record when the file is open for writing.
  bool WriteEnd();

  I2DSliceIO* Writer;
  MSliceLayerKind Kind;
  MSliceLayerKinds Kinds;
  M2DSlice Slice;
  std::vector<M2DSlice*> Slices;
};

}  // namespace Vorpex
