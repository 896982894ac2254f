#pragma once

// The Boolean2D engine's graph with its steps, one by one. Only the engine,
// the normaliser, the window boolean and their tests include this header;
// every other caller uses geometry/Boolean2D.h or geometry/ContourNormalizer.h.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/Border.h"
#include "geometry/detail/Boolean2DGraph.h"
#include "platform/Abort.h"

namespace Vorpex::Boolean2D {

// Whether a run of a graph stops at the abort flag (platform/Abort.h), and
// whether it did; the graph's point and edge lists share it with the graph.
// A dense layer's graph has millions of edges, and each pass over them
// takes a second or more.
struct AbortWatch {
  static constexpr size_t kItemsPerPoll = 4096;

  // Whether the run is to stop, the flag read now (between steps).
  bool Seen() {
    if (Watching && !Stopped && AbortRequested().load() != 0) Stopped = true;
    return Stopped;
  }
  // Seen, between two slices of a pass (InSlices).
  bool Look() {
    ++Looks;
    return Seen();
  }

  bool Watching = false;
  bool Stopped = false;
  uint64_t Looks = 0;  // taken between slices since the last Reset
};

// Runs pass(from, to) over the items [0, count) of a pass over the points
// or edges: at once for a run that does not watch (or a list on its own,
// watch null), which so takes no look at the flag; in slices of
// kItemsPerPoll items for one that does, looking between them and leaving
// the rest once the flag is seen. A look per item, even one that only
// finds that nobody watches, costs a pass over millions of edges with
// little work each (most have no split) a good part of its time.
template <class Pass>
void InSlices(AbortWatch* watch, size_t count, Pass&& pass) {
  const size_t slice = watch != nullptr && watch->Watching ? AbortWatch::kItemsPerPoll : count;
  for (size_t from = 0; from < count; from += slice) {
    if (from != 0 && watch->Look()) return;
    pass(from, std::min(count, from + slice));
  }
}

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
  // The owning graph's (null for a list on its own: never skips).
  AbortWatch* Abort = nullptr;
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
  AbortWatch* Abort = nullptr;  // the owning graph's
};

struct ContourRange {
  uint8_t Merged;
  int32_t MinY;
  int32_t MaxY;
};

// The graph of one engine run and the steps that make, cut, wind, select and
// trace it. MBooleanEngine (geometry/Boolean2D.h) runs them in the order of a
// boolean; the contour normaliser and the window boolean run their own
// sequences. One per thread. Fill with AddBorder (or the window operations),
// Run once, extract, then Reset or destroy. Borders handed in are only read.
class MBooleanGraph {
 public:
  MBooleanGraph();
  ~MBooleanGraph();
  MBooleanGraph(const MBooleanGraph&) = delete;
  MBooleanGraph& operator=(const MBooleanGraph&) = delete;

  void Reset();
  // Each side P -> Q becomes an edge P -> Q (Q -> P when reversed) carrying
  // P's user value; repeated points are skipped. False, and the graph
  // refused, for a border with a point beyond the coordinate limit.
  bool AddBorder(const Border& border, bool reversed, bool recordRange);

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

  // With Abort.Watching set (MBooleanEngine::WatchAbort), Run and
  // RunMutualDifference look at the abort flag between the steps
  // (Abort.Seen), and every pass over the points or edges every
  // AbortWatch::kItemsPerPoll items (InSlices). A step that sees it sets
  // Abort.Stopped and skips the rest of its pass; the steps after it are
  // skipped, and the graph then selects and extracts nothing until Reset.
  // The normaliser and the window boolean leave it clear.
  AbortWatch Abort;

  int32_t MinX, MaxX, MinY, MaxY;
  M2dGraphPointList Points;
  PairPool Pairs;
  M2dGraphLineList Lines;
  std::vector<ContourRange> Ranges;
  std::vector<M2dGraphPoint*> PointRefs;
  M2dGraphPoint* SortedHead = nullptr;
  uint64_t MaxSplitCount = 0;
  uint8_t KeepDoubleEdges = 0;
  // Set when input beyond the coordinate limit was offered: the graph takes
  // nothing more, runs as a no-op and selects nothing, until Reset.
  bool Refused = false;

 private:
  // Probe lines, merging, cutting, overlap reduction, angular order, winding
  // levels and the double edges: everything before the selection.
  void BuildWindingGraph();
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

}  // namespace Vorpex::Boolean2D
