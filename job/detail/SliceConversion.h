#pragma once

// The lattice drawn into slice files through the Faces generator: every
// wall cut at each layer height into hatch vectors. (Struts with a
// thickness need the Beams generator, which the lattice output library
// does not offer yet; until then an edge thickness is drawn by its faces.)

#include <cstdint>

#include "lattice/DiamondGrid.h"
#include "lattice/output/GridConversion.h"
#include "mesh/SliceIO.h"

namespace Vorpex::detail {

// One file, opened for writing: header, every layer, end record. The
// caller closes and finalizes the writer. False when the writer refused a
// header, layer or end record.
bool ConvertGridIntoSliceFile(I2DSliceIO& writer, MGeometryProperties& properties, const MDiamondGrid& grid,
                              QztProgressNode* progress, int32_t layerStep, int32_t resolution);

// Seventeen files (grid, foundation, the 15 connection files by category x
// 5 + kind), all opened for writing. As above.
bool ConvertGridIntoComponentSliceFiles(I2DSliceIO* const writers[17], MGeometryProperties& properties,
                                        const MDiamondGrid& grid, QztProgressNode* progress, int32_t layerStep,
                                        int32_t resolution);

}  // namespace Vorpex::detail
