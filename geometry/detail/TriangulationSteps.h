#pragma once

// Steps and exact predicates of TriangulateBorders, open to the folder's tests.
// Orientation: orient(u, v, w) > 0 when u, v, w turn counter-clockwise (x right,
// y up). Products are exact for every int32 coordinate.

#include "geometry/Border.h"
#include "geometry/Triangulation.h"

namespace Vorpex::detail {

// Sign (-1, 0, 1) of (v - u) x (w - u).
int Orient(const BorderPoint* u, const BorderPoint* v, const BorderPoint* w);

// Fills `work` with copies of outer's contours (same orientation attribute,
// same ring order) and of subtracted's contours (inverted attribute, reversed
// ring). Every copy's user value is the input point it copies.
void BuildTriangulationBorder(Border& work, const Border* outer, const Border* subtracted);

// Joins the hole holding the rightmost hole point M into the first outer
// contour reaching at least as far right, at that contour's first point in
// ring order from which M is visible; the hole leaves the work border. false
// when there is no hole, or when no point is visible from M: then *unbridged
// (when given) is M's hole, still in the border; otherwise it is set to null.
bool BridgeOneHole(Border& work, BorderContour** unbridged = nullptr);

// true when no side of any work contour, other than the sides ending at a or b
// themselves (by identity), touches the closed segment a-b.
bool IsBridgeVisible(const Border& work, const BorderPoint* a, const BorderPoint* b);

// Inserts after b copies of m and the rest of m's ring, m again and b again:
// ... b, m, (hole ring), m, b, ...
void SpliceHole(BorderContour& contour, BorderPoint* b, const BorderPoint* m);

// Cuts ears off the contour until at most 2 points remain, handing each to the
// callback; then clears it. Stops, and clears the contour, when a whole pass
// finds no ear.
void EarClipContour(ITriangleTarget& mesh, CapTriangleCallback callback, BorderContour& contour);

// true when the corner at v (between previous p and next a) may be cut: convex
// for a clockwise contour, or a collinear fold-back.
bool IsEarCorner(const BorderPoint* a, const BorderPoint* v, const BorderPoint* p);

// true when q lies in the triangle (a, v, p) or on its boundary.
bool IsInTriangle(const BorderPoint* q, const BorderPoint* a, const BorderPoint* v, const BorderPoint* p);

// true when the closed segments p1-p2 and q1-q2 share a point.
bool SegmentsTouch(const BorderPoint* p1, const BorderPoint* p2, const BorderPoint* q1, const BorderPoint* q2);

}  // namespace Vorpex::detail
