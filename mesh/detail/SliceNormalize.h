#pragma once

#include "mesh/Slice.h"

namespace Vorpex::detail {

// Turns the contours of a layer read from a file, which may run either way,
// overlap, touch or cross, into a clean layer: overlaps united, outer
// boundaries clockwise (x right, y up; orientation 1), holes counter-clockwise
// (orientation 0). The result replaces the layer's contours.
void NormalizeSliceContours(M2DSliceContourLayer& layer);

}  // namespace Vorpex::detail
