#pragma once

// The steps of the contact window (points/ContactWindow.h): its records,
// the point-in-contour tests and the moves that settle one point. Private to
// points/; its tests include it.
//
// Lengths are internal units; regions are borders with outer contours
// clockwise (orientation attribute 1) and holes counter-clockwise (x right,
// y up).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/Border.h"
#include "mesh/IslandRecords.h"
#include "platform/Abort.h"

namespace Vorpex {

class M2dOffsetter;

namespace detail {

// Sums of the area centroid over every side (x1, y1) -> (x2, y2) of a set of
// contours: c = x2 y1 - x1 y2, A += c, Sx += (x1 + x2) c, Sy += (y1 + y2) c.
// The centroid is (Sx / 3A, Sy / 3A); A is 0 for contours without area.
struct CentroidSums {
  double A = 0, Sx = 0, Sy = 0;
  void Add(const BorderContour& contour);
  void Add(const Border& border);
};

// Even-odd crossing test of (x, y) over every contour of the border at once.
// A point on a horizontal side, or whose crossing x (rounded half up and
// truncated) equals x, lies on the border and counts as inside.
bool BorderContainsPoint(const Border& border, int32_t x, int32_t y);

// The same test for one contour; in addition a point less than one unit
// from a non-horizontal side (whose y range, widened by one unit, holds y)
// lies on the contour and counts as inside.
bool ContourContainsPoint(const BorderContour& contour, int32_t x, int32_t y);

// The nearest point of the border to (px, py) over every side (its start
// point, and the foot of the perpendicular when it falls on the side; a
// candidate wins only when strictly nearer). False for a border without
// points. d2 receives the squared distance.
bool NearestBorderPoint(const Border& border, double px, double py, double& nx, double& ny, double& d2);

// Moves the point onto the nearest point of the border, truncated; an empty
// border leaves it where it is.
void SnapToNearestBorderPoint(MSupportPoint& point, const Border& border);

// Unlinks and deletes one contour of the border.
void DeleteContour(Border& border, BorderContour* contour);

// One side of a layer's border as the window clipping walks it: the end with
// the smaller y first, and whether the side runs from that end to the other
// in its contour's direction (a side of equal y counts as forward).
struct WindowEdge {
  double X0, Y0;  // lower end
  double X1, Y1;  // upper end
  bool Forward;
};

// Every side of every contour (the closing side included), sorted stably by
// ascending lower y.
void BuildWindowEdges(const Border& border, std::vector<WindowEdge>& edges);

// One point whose contact is tested over the window of layers above it.
struct ContactWindowEntry {
  MSupportPoint* Point = nullptr;
  // Element i: the part's section around the point in the i-th layer of the
  // window, the point's own layer being element 0.
  std::vector<Border> Borders;
  std::size_t Cursor = 0;  // position in the current layer's edge list
  // The point's island in the layer most recently passed; -1 for none.
  int32_t Island = -1;
  // Layers added so far minus one (all ones before the first); also the
  // next element of Borders to fill.
  uint64_t Collected = UINT64_MAX;

  ContactWindowEntry(MSupportPoint* point, uint64_t window, int32_t island)
      : Point(point), Borders(window), Island(island) {}

  // Settles the point over its window: keeps it where its contact disc (of
  // radius (ContactWidth + beamDiameter) / 2) fits inside the part in one
  // of the upper layers, otherwise pulls it by at most xyOffset into the
  // area that stays inside the part over the window. offsetter: a reusable
  // offsetter with default options.
  void Finish(int32_t xyOffset, int32_t beamDiameter, M2dOffsetter& offsetter);

  // Keeps, of B[0]'s outer contours, the innermost one that contains the
  // point, and the holes inside it. Nothing changes with one outer contour
  // or none; when no outer contour contains the point, B[0] ends empty.
  void KeepContainingContour();

  // Moves the point towards the area: onto its nearest point when that is
  // nearer than about a + 5 units (a (a + 10) > squared distance), else by
  // exactly a towards it. A point on the area's boundary moves along the
  // line towards the area's centroid, to the nearest crossing with the
  // boundary more than one unit away.
  void PullIntoArea(const Border& area, int32_t a);

  // Moves the point towards the centroid of the sums, but not past the
  // nearest crossing of that line with a side of B[0].
  void MoveTowardCentroid(const CentroidSums& sums);
};

// Steps the entries [first, last) in order, looking at the run's abort flag
// before each: the border points of a dense layer give thousands of
// entries, each clipped by a window boolean per layer and settled by an
// offset and a boolean per layer of its window, so that a run of them takes
// seconds. False once the flag is seen: that entry and the ones after it
// are left as they are.
template <class Iterator, class Step>
bool StepEntriesUntilAbort(Iterator first, Iterator last, Step&& step) {
  for (; first != last; ++first) {
    if (AbortRequested().load() != 0) return false;
    step(*first);
  }
  return true;
}

}  // namespace detail
}  // namespace Vorpex
