#pragma once

// The graph boolean: contours are loaded into a planar graph as directed
// lines, every crossing becomes an exact rational point, every line gets the
// winding level of the region on its left, and the lines of one level are
// chained back into contours.
//
// Winding: the inside of a clockwise contour (x right, y up) has winding 1,
// of a counter-clockwise one -1, far away 0. A line has winding Level on its
// left and Level + 1 on its right; a neutral line Level on both sides.
// Selecting level L keeps the boundary of the region with winding > L, with
// that region on its right (outer contours clockwise, holes counter-clockwise).
//
// Typical use: load (AddBorder or FindOrAddPoint/LineList.AddLine/AddYRange),
// Run(level), ExtractResult(border). Reuse after Clear().

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/GraphBorderConvert.h"
#include "geometry/PlanarGraph.h"

namespace Vorpex {

// A crossing on TargetLine at parameter Numerator/Denominator (Denominator > 0)
// from its start to its end.
struct M2dGraphIntersection {
  M2dGraphLine* TargetLine = nullptr;
  int64_t Numerator = 0;
  int64_t Denominator = 1;
  M2dGraphIntersection* Next = nullptr;
};

// One point of a contour handed to the loader.
struct GraphContourPoint {
  int32_t X;
  int32_t Y;
  void* User;
};

class M2dBoolean : public M2dGraph {
 public:
  struct YRange {
    uint8_t Crossed = 0;
    int32_t MinY = 0;
    int32_t MaxY = 0;
  };

  // Lines are cut to at most this length (internal units) before crossings
  // are computed, so crossing denominators stay small.
  static constexpr double kMaxLineLength = 50000.0;

  M2dBoolean();
  ~M2dBoolean() override;

  void Clear() override;
  // Removes probe lines lying on real lines and cancels exactly opposite lines.
  virtual void ResolveDoubleEdges(bool keepAsNeutral);
  virtual M2dGraphPoint* AddIntersectionPoint(const M2dGraphIntersection& record);
  virtual void OnLineCut(M2dGraphLine* /*cutLine*/) {}

  // ---- loading ----
  // One contour in ring order; n sides when closed, n - 1 when open. Each line
  // carries the user value of the point where its side begins in contour order
  // (also when reversed). Records the contour's y range. False for a point
  // beyond the coordinate limit: the graph is then emptied and refused.
  bool AddContour(const GraphContourPoint* points, size_t count, bool closed, bool reversed);
  // Every contour with at least one point, in ring order from its first point;
  // false, as AddContour, for a border with a point beyond the limit.
  bool AddBorder(const Border& border, bool reversed);
  void AddYRange(int32_t minY, int32_t maxY);

  // ---- intersection stage ----
  // Probe comb, long-line split, crossings: afterwards lines meet only at points.
  void ComputeIntersections();
  // Neutral probe lines joining the loaded contours (more than one y range).
  void AddProbeLines();
  void InsertIntersectionPoints();

  // ---- classification and result ----
  // The whole run: intersections, double edges, classification, selection of
  // the boundary of winding > level, merged pieces. Extract afterwards.
  void Run(int16_t level);
  // Gives every line its Level and kLineMarkLevelAssigned; lines whose level a
  // probe ray wrote also get kLineMarkLevelFromRay.
  void ClassifyLines();
  // Every point's lines counter-clockwise from straight down.
  void SortLinesAroundPoints();
  void SortLinesAt(M2dGraphPoint* point);
  void PropagateLevels(M2dGraphPoint* point);
  // Casts the probe ray of the source line's component; the seed point.
  M2dGraphPoint* ClassifyByRay(M2dGraphLine* source);
  void MergeSplitPieces();
  void RemoveProbeLines();
  void ConvertNeutralLines();
  // Keeps non-neutral lines of that level and neutral lines of kLevelKeepNeutral.
  void SelectResult(int16_t level);
  void MergeResultLines();
  // Deletes every line whose kind mark is 0.
  void RemoveUnmarkedLines();
  // Chains the selected lines into target (see GraphBorderConvert.h):
  // level of the first line, open chains kept, not strict.
  void ExtractResult(Border& border, bool clearTarget) {
    ExtractResult(M2dGraphExtractTargetBorderLongVoid(border), clearTarget);
  }
  template <class Target>
  void ExtractResult(Target target, bool clearTarget) {
    M2dGraphBorderConvert<M2dGraphBorderExtractSource2dGraph, Target> convert(
        M2dGraphBorderExtractSource2dGraph(*this), target);
    convert.Convert(kLevelKeepNeutral, true, false, clearTarget);
  }

  MLineList CutLines{this, 0};  // lines replaced by their pieces
  std::vector<YRange> YRanges;
  uint8_t MergePieces = 1;
  uint8_t KeepDoubleEdges = 0;
  uint8_t MergeResult = 1;
  // Set when a loader met a point beyond the coordinate limit: the graph
  // stays empty, takes no more contours and runs as a no-op until Clear.
  // Points and lines added directly are not checked.
  uint8_t Refused = 0;

 protected:
  void IntersectLines(M2dGraphLine* a, M2dGraphLine* b);
  void PushCrossing(M2dGraphLine* line, int64_t numerator, int64_t denominator);
  void SweepCandidatePairs();
  void DeleteLineKeepingCursor(M2dGraphLine* line, M2dGraphLine*& cursor);
  template <class Predicate>
  void DeleteLinesIf(Predicate doomed);
  void Refuse();

  MCyclicMemoryPool<M2dGraphIntersection> IntersectionPool{102};
  M2dGraphPoint IntersectionKey;
  std::vector<GraphContourPoint> ContourScratch;
};

// The graph boolean with a list of z values per point, interpolated at new
// points (midpoints of split lines, crossings).
class M2dBooleanWithZInfo : public M2dBoolean {
 public:
  struct MZInfo {
    uint16_t ZCount = 0;
    uint16_t ZCapacity = 0;
    std::unique_ptr<int32_t[]> ZValues;  // ZCapacity entries, the first ZCount in use

    MZInfo() = default;
    MZInfo(const MZInfo& other);
    MZInfo& operator=(const MZInfo& other);
    MZInfo(MZInfo&&) noexcept = default;
    MZInfo& operator=(MZInfo&&) noexcept = default;
    ~MZInfo() = default;
    // Grows the storage by exactly one entry when full; a list already
    // holding 65535 values takes no more.
    void Append(int32_t z);
  };

  M2dBooleanWithZInfo();
  ~M2dBooleanWithZInfo() override;

  // Halves lines longer than maxLength on either axis at the integer midpoint.
  void SplitLongLines(double maxLength) override;
  M2dGraphPoint* AddIntersectionPoint(const M2dGraphIntersection& record) override;
  // Mean of the point's z values toward zero; 0 without values.
  int32_t MeanZ(const M2dGraphPoint* point) const;
  template <class Target>
  void ExtractResultWithZ(Target target, bool clearTarget);

  MDataMask<M2dGraphPoint, MZInfo> ZMask{&Masks};
};

// z source: a point carries the mean of its z values as its datum.
class M2dGraphBorderExtractSource2dBoolWithZInfo {
 public:
  explicit M2dGraphBorderExtractSource2dBoolWithZInfo(M2dBooleanWithZInfo& graph) : TheGraph(&graph) {}
  M2dGraph& Graph() const { return *TheGraph; }
  void* Datum(const M2dGraphLine* line) const { return EndDatum(line->Start); }
  void* EndDatum(const M2dGraphPoint* point) const {
    return reinterpret_cast<void*>(static_cast<intptr_t>(TheGraph->MeanZ(point)));
  }

 private:
  M2dBooleanWithZInfo* TheGraph;
};

template <class Target>
void M2dBooleanWithZInfo::ExtractResultWithZ(Target target, bool clearTarget) {
  M2dGraphBorderConvert<M2dGraphBorderExtractSource2dBoolWithZInfo, Target> convert(
      M2dGraphBorderExtractSource2dBoolWithZInfo(*this), target);
  convert.Convert(kLevelKeepNeutral, true, false, clearTarget);
}

}  // namespace Vorpex
