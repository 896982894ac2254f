#pragma once

// The baseplate's layer outlines: the footprint of the lattice's
// foundation columns traced as closed contours, then grown by the plate's
// offset and cut back layer by layer by the parts above it.
//
// Orientation: outer contours clockwise (x right, y up, Orientation 1),
// holes counter-clockwise. Signed offset distances follow the offsetter: a
// positive distance shrinks material. Internal units throughout.

#include <cstdint>
#include <functional>

#include "geometry/Border.h"
#include "lattice/CellBits.h"
#include "mesh/SliceIO.h"

namespace Vorpex::detail {

// The outline around every unit square of the level-0 node grid whose four
// corner nodes are open (a column record without NoBaseplate). columns:
// rowCount x cellsPerRow records, row-major. Node (f, g) lies at (originX +
// f stepX, originY + g stepY). Replaces out's contours; every contour is
// closed, its Orientation 1 for an outer one.
void TraceColumnOutline(Border& out, const ColumnRecord* columns, uint64_t rowCount, uint64_t cellsPerRow,
                        int32_t originX, int32_t originY, int32_t stepX, int32_t stepY);

// The parts' merged outline of one global layer of their layer grid (empty
// when no part has it).
using PartLayerReader = std::function<void(Border& out, uint64_t layer)>;

// Fills out with layerCount layers (layer t at platformZ + t layerStep) from
// the outline: layer 0 is the outline grown by offset, each later layer a
// copy of the one below, simplified and shrunk by 15; every layer is cut
// back by the parts' outlines of the margin + layer-step window above it,
// each grown by the horizontal radius of the margin sphere at its height.
// partsFirstZ, partsLayerCount: the parts' layer grid (same layer step).
// False, every layer empty, when a growth would pass the coordinate limit.
// The abort flag (platform/Abort.h), looked at before every layer (a tall
// baseplate under a wide margin takes seconds), stops it with the layers
// above left as they are: the caller polls the flag and discards them.
bool BuildBaseplateLayers(MBorderLayerStack& out, const Border& outline, const PartLayerReader& parts,
                          int32_t partsFirstZ, uint64_t partsLayerCount, uint64_t layerCount, int32_t platformZ,
                          int32_t layerStep, int32_t offset, int32_t margin);

}  // namespace Vorpex::detail
