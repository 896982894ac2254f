#pragma once

// Triangulation of the area of a border by ear clipping, for the caps and
// rings that close a baseplate solid. All decisions are exact integer tests on
// the contours' internal-unit coordinates.

#include "geometry/Border.h"

namespace Vorpex {

// Receives the triangles. The corners are the user values of the input
// border's points (for a mesh: its vertices, MStlPoint* of MStlBase); a
// triangle mesh implements this with its AddTriangle. Triangles are handed on
// in clipping order.
class ITriangleTarget {
 public:
  // false when the triangle is refused (two corners are the same vertex);
  // the triangulation goes on either way.
  virtual bool AddTriangle(void* corner1, void* corner2, void* corner3) = 0;

 protected:
  ITriangleTarget() = default;
  ITriangleTarget(const ITriangleTarget&) = default;
  ITriangleTarget& operator=(const ITriangleTarget&) = default;
  ~ITriangleTarget() = default;
};

// Called for every ear cut off at `corner`, with its neighbours on the work
// contour. Work points carry as user value the input point they copy.
using CapTriangleCallback = void (*)(ITriangleTarget& mesh, const BorderPoint* next, const BorderPoint* corner,
                                     const BorderPoint* previous);

// Hands on (next, corner, previous): for a clockwise outer contour (x right,
// y up) these turn counter-clockwise, so the normal points to +z.
void AddCapTriangle(ITriangleTarget& mesh, const BorderPoint* next, const BorderPoint* corner,
                    const BorderPoint* previous);

// Hands on (next, previous, corner): the normal points to -z.
void AddCapTriangleReversed(ITriangleTarget& mesh, const BorderPoint* next, const BorderPoint* corner,
                            const BorderPoint* previous);

// Fills the area of `outer` minus the contours of `subtracted` (may be null;
// its contours must lie inside outer contours) with triangles. Outer contours
// are clockwise with orientation attribute 1, holes counter-clockwise with 0;
// every input point's user value is the mesh vertex standing for it.
//
// Holes are joined to the outer contours by bridges. A hole that no bridge
// reaches (one not enclosed by an outer contour) is left out: its area is not
// subtracted. A contour on which clipping finds no ear any more (self-crossing
// or wrongly oriented) stops there and its remaining points give no triangles.
void TriangulateBorders(ITriangleTarget& mesh, CapTriangleCallback callback, const Border* outer,
                        const Border* subtracted);

}  // namespace Vorpex
