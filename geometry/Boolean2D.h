#pragma once

// The Boolean2D polygon boolean: a planar graph of integer points and directed
// edges, cut at exact crossings, with winding levels on every edge.
//
// Winding count W: 0 far outside; across a non-transparent edge W is one higher
// on its right (direction (dx, dy): right is where (dy, -dx) points) than on
// its left. A clockwise contour (x right, y up) added unreversed counts +1
// inside. Result contours run clockwise around covered regions (orientation
// attribute 1) and counter-clockwise around holes (0). Every decision is made
// with exact integer arithmetic on the input; crossing points are rounded once,
// to the nearest integer, halves away from the start of the edge swept.
// Coordinates must stay within +-kMaxCoordinate (geometry/CoordinateLimit.h).

#include <cstdint>
#include <set>
#include <vector>

#include "geometry/Border.h"
#include "geometry/detail/Boolean2DGraph.h"

namespace Vorpex::Boolean2D {

// The graph's points, in creation order.
class M2dGraphPointList : public MemorySourceWithIterator<M2dGraphPoint> {
 public:
  M2dGraphPointList();
  M2dGraphPoint* NewPoint() { return New(); }
  // A valid point with coordinates and an empty edge list.
  M2dGraphPoint* CreatePoint(int32_t x, int32_t y);

  void CollectPoints(std::vector<M2dGraphPoint*>& refs);
  // Reduces each bundle of edges joining the same two points to its net
  // multiplicity; mask is ORed into the surplus edges' flag word.
  void MarkOverlappingLines(int16_t mask);
  void SortLinesByAngle();
  void SortLinesByAngleById();
  M2dGraphPoint* FindStartPoint();
  size_t MaxLineSlots();
  void SelectLines(int16_t outsideLevel, int16_t insideLevel, bool keepDoubleEdges);
  void ResolveCrossingPoints();
};

// The graph's edges, in creation order, with the creation counter.
class M2dGraphLineList : public MemorySourceWithIterator<M2dGraphLine> {
 public:
  explicit M2dGraphLineList(PairPool* pairs);
  M2dGraphLine* NewLine() { return New(); }
  M2dGraphLine* CreateLine(M2dGraphPoint* start, M2dGraphPoint* end, M2dGraphLine* parent, bool transparent,
                           void* user);
  M2dGraphLine* AddLine(M2dGraphPoint* start, M2dGraphPoint* end, M2dGraphLine* parent, bool transparent,
                        void* user);
  // A piece of e from p to q (q to p when reverse) that takes e's place in p's list.
  M2dGraphLine* ReplaceLine(M2dGraphLine* e, M2dGraphPoint* p, M2dGraphPoint* q, bool reverse);
  void SortSplitPoints();

  uint64_t Counter = 1;
  PairPool* Pairs;
};

struct ContourRange {
  uint8_t Merged;
  int32_t MinY;
  int32_t MaxY;
};

// One engine per thread. Fill with AddBorder (or the window operations), Run
// once, extract, then Reset or destroy. Borders handed in are only read.
class MBooleanEngine {
 public:
  MBooleanEngine();
  ~MBooleanEngine();
  MBooleanEngine(const MBooleanEngine&) = delete;
  MBooleanEngine& operator=(const MBooleanEngine&) = delete;

  void Reset();
  // Each side P -> Q becomes an edge P -> Q (Q -> P when reversed) carrying
  // P's user value; repeated points are skipped.
  void AddBorder(const Border& border, bool reversed, bool recordRange);

  // mode 0: boundary of W >= 1; mode 1: boundary of W >= 2.
  void Run(int mode);
  void ExtractResult(Border& result);
  // Keeps level 0 (first minus second) and level -1 (second minus first).
  void RunMutualDifference();
  void ExtractLevel(Border& result, int16_t level);

  // Steps, in the order Run uses them.
  void AddProbeLines();
  // The probe comb at the given ascending heights over the current bounds.
  void AddProbeComb(const std::vector<int32_t>& heights);
  void MergeCoincidentPoints();
  void MergePoint(M2dGraphPoint* kept, M2dGraphPoint* duplicate);
  void SplitAtIntersections();
  void AddSplitPoint(M2dGraphLine* e, M2dGraphPoint* p);
  void ChainSplitLines();
  void PropagateWinding();
  M2dGraphPoint* PropagateWindingAtPoint(M2dGraphPoint* p, M2dGraphPoint* tail);
  void SplitDoubleEdges();
  void SelectResult(int16_t outsideLevel, int16_t insideLevel);

  bool HasLines() const { return Lines.Counter != 1; }

  int32_t MinX, MaxX, MinY, MaxY;
  M2dGraphPointList Points;
  PairPool Pairs;
  M2dGraphLineList Lines;
  std::vector<ContourRange> Ranges;
  std::vector<M2dGraphPoint*> PointRefs;
  M2dGraphPoint* SortedHead = nullptr;
  uint64_t MaxSplitCount = 0;
  uint8_t KeepDoubleEdges = 0;

 private:
  // Probe lines, merging, cutting, overlap reduction, angular order, winding
  // levels and the double edges: everything before the selection.
  void BuildWindingGraph();
  void SweepUpwardAt(M2dGraphPoint* u, M2dGraphLine* e, M2dGraphPoint* s);
  void SweepHorizontal(M2dGraphPoint* rowStart, M2dGraphPoint* u, M2dGraphLine* e);
  void LinkReconciledPoints();
  void CutLines();
  void CollapsePassThrough();
  void TraceContour(Border& result, M2dGraphLine* s);

  std::vector<M2dGraphLine*> scratch_;
};

// Next edge of a result contour: at cur's end, the edge of cur's Level that
// follows cur in the point's list, wrapping round.
M2dGraphLine* NextResultLine(M2dGraphLine* cur);

// Turns contours of either orientation that may overlap, touch or cross into a
// clean border by the even-odd rule applied contour by contour (by length).
// User values of the result are null.
class MContourNormalizer {
 public:
  void Normalize(Border& border);
  void OrientContours(Border& border);
  void MarkProbeLines();
  void ReorientByLength();

  MBooleanEngine Engine;
  std::vector<double> Lengths;
};

// Clips the area bounded by free segments to a square window. Call order:
// Reset, SetWindow, AddSegment..., ExtractResult. Result points carry
// WindowUser on window sides and SegmentUser on segment sides.
class MWindowBoolean {
 public:
  void Reset();
  void SetWindow(int32_t x, int32_t y, int32_t size);
  // Segments run in the direction of their contours (area on their right).
  // A segment of zero length bounds nothing and is dropped.
  void AddSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void ExtractResult(Border& result);

  MBooleanEngine Engine;
  void* WindowUser = nullptr;
  void* SegmentUser = nullptr;
  std::set<int32_t> Heights;
  int32_t WindowMinX = 0, WindowMaxX = 0, WindowMinY = 0, WindowMaxY = 0;
};

}  // namespace Vorpex::Boolean2D
