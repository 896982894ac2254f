#pragma once

// The contour steps of the reachable-border file: node squares whose
// corners carry marks, their rectilinear growth layer by layer, the
// simplification that keeps the marks, and the thinning of corners.
//
// Corner marks live in a point's user value: 0 for a point that stays where
// it is (the grid rectangle, the parts' borders and points the booleans
// make), 1, 2, 3 and 4 for corners that move outward by (+e, -e), (-e, -e),
// (-e, +e) and (+e, +e) in the lattice frame (x right, y up). A clockwise
// contour through corners marked 1, 2, 3, 4 in that order grows by e on
// every side.

#include <cstdint>

#include "geometry/Border.h"

namespace Vorpex::detail {

inline uint8_t CornerMark(const BorderPoint& p) { return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(p.User)); }
inline void SetCornerMark(BorderPoint& p, uint8_t mark) {
  p.User = reinterpret_cast<void*>(static_cast<uintptr_t>(mark));
}

// Appends to border the square of half side e around (x, y): (x + e, y - e)
// mark 1, (x - e, y - e) mark 2, (x - e, y + e) mark 3, (x + e, y + e)
// mark 4, clockwise.
void AppendNodeSquare(Border& border, int32_t x, int32_t y, int32_t e);

// Grows every contour by e where its corners are marked: the marks are
// first turned to match the side each corner starts, then the corners and
// the points next to them move; an unmarked point that a marked side
// reaches gets a fixed copy, so parts' borders stay where they are.
void GrowContour(BorderContour& contour, int32_t e);
void GrowBorder(Border& border, int32_t e);

// Removes coincident points and points within UnitsPerMm x 0.0005 of the
// chord of their neighbours; a point between two differently marked
// neighbours goes only when it lies within e of its predecessor. Removed
// marks pass to a neighbour, so corners keep moving.
void SimplifyMarkedContour(BorderContour& contour, int32_t e);
void SimplifyMarkedBorder(Border& border, int32_t e);

// Removes the successor of every point where the two marks are 3 and 1,
// 1 and 3, 2 and 4, or 4 and 2: a corner cut where two diagonal corners
// meet.
void ThinCornersContour(BorderContour& contour);
void ThinCornersBorder(Border& border);

}  // namespace Vorpex::detail
