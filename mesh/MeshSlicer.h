#pragma once

// Cutting a triangle mesh into layer contours with horizontal planes, bottom
// to top. MTriangleZSweep keeps the triangles that can reach the current
// plane by walking the mesh's z-sorted vertex list upwards; MMeshPlaneSlicer
// cuts them at one z and chains the cut segments into contours by walking
// from triangle to neighbouring triangle.
//
// Both write working fields of the mesh (vertex side flags, triangle index,
// sweep state and walk flags), so one mesh is sliced by one sweep and one
// slicer on one thread at a time. Adjacency must be on.

#include <climits>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "mesh/Slice.h"
#include "mesh/StlMesh.h"

namespace Vorpex {

// The set of triangles with at least one corner at or below the upper bound
// and at least one at or above the lower bound, sorted by triangle index.
class MTriangleZSweep {
 public:
  // Numbers the mesh's triangles 0, 1, 2, ... in list order and clears their
  // sweep counts. mesh may be null (every move then gives an empty set).
  explicit MTriangleZSweep(MStlBase* mesh);
  MTriangleZSweep(const MTriangleZSweep&) = delete;
  MTriangleZSweep& operator=(const MTriangleZSweep&) = delete;

  // Makes the active set hold every triangle reaching [low, high] (internal
  // units). Moving upwards costs only the vertices passed; a lower `low`
  // than the previous call rebuilds the set from the bottom; the same bounds
  // twice change nothing. The slicer calls it with low = high = cutting z.
  void MoveTo(int32_t low, int32_t high);

  // The current active set, ascending triangle index.
  const std::vector<MStlTriangleRecord*>& Active() const { return arrays_[current_]; }
  MStlBase* Mesh() const { return mesh_; }

 private:
  using VertexNode = SLIST_ELEMENT<MStlPoint>;

  void Rewind();
  // Counts one vertex event on each triangle of the vertex; a triangle seen
  // for the first time joins the current array.
  void PassVertex(const MStlPoint& vertex);

  MStlBase* mesh_;
  std::vector<MStlTriangleRecord*> arrays_[2];  // one is current, the other scratch
  int current_ = 0;
  VertexNode* upper_ = nullptr;  // next vertex to pass with z <= high
  VertexNode* lower_ = nullptr;  // next vertex to pass with z < low
  int32_t lastLow_ = INT_MAX;
  int32_t lastHigh_ = INT_MAX;
};

// Cuts the sweep's active set at one height and appends one contour per
// chain of cut segments to the target slice.
//
// A corner exactly on the plane counts as below, so a plane through a vertex
// behaves as one just above it, and a face lying in the plane is not cut.
// Cut points are computed in double, rounded to float and truncated toward
// zero to internal units; a point equal to the one before it is dropped (a
// plane through a vertex cuts the edges meeting there at one point). A
// closed contour repeats its first point at its end and carries orientation
// 1 when it runs clockwise (x right, y up): with facets counter-clockwise
// seen from outside, outer boundaries get 1 and holes 0. A closed contour
// of zero area (a plane touching a lowest vertex) is left out. A contour left open (closed flag 0) means the mesh is not closed,
// or not consistently oriented, along that plane; its points run from one
// free edge to the other. A triangle without area (corners on one line)
// starts no contour and is walked through only where no triangle with area
// continues the walk: it closes a T-junction, and one laid along an edge
// that two faces share changes nothing.
class MMeshPlaneSlicer {
 public:
  MMeshPlaneSlicer(MTriangleZSweep& sweep, M2DSlice& target);
  MMeshPlaneSlicer(const MMeshPlaneSlicer&) = delete;
  MMeshPlaneSlicer& operator=(const MMeshPlaneSlicer&) = delete;

  // The height (internal units) read by every SliceAll; the caller keeps the
  // variable alive and updates it between layers.
  void SetCuttingHeight(const int32_t& z) { height_ = &z; }

  // Cuts the active set at the cutting height; contours are appended in a
  // deterministic order (ascending index of their first crossing triangle).
  // Does nothing without a cutting height. Always returns 0.
  int SliceAll();

 private:
  struct CutPoint {
    float X, Y, Z;
  };

  void Walk(MStlTriangleRecord* start, int32_t z);
  // First unvisited triangle of s in which s is directly followed by r
  // (forward) or directly preceded by it (backward).
  static MStlTriangleRecord* Neighbour(MStlPoint* s, MStlPoint* r, bool forward);
  // Moves the edge (s below, r above) across triangle t to its other crossed edge.
  static void StepAcross(const MStlTriangle& t, MStlPoint*& s, MStlPoint*& r);
  static CutPoint Cut(const MStlPoint& below, const MStlPoint& above, int32_t z);
  void Emit();

  MTriangleZSweep* sweep_;
  M2DSlice* target_;
  const int32_t* height_ = nullptr;
  std::deque<CutPoint> queue_;
  std::vector<MStlTriangleRecord*> crossing_;
  std::vector<std::pair<int32_t, int32_t>> points_;  // the contour being emitted, internal units
  uint8_t closed_ = 0;
};

}  // namespace Vorpex
