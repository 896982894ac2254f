#pragma once

// Growth of a region by a distance through an allowed area, only as far as
// the growth can travel inside that area: parts of the allowed area that a
// plain offset reaches only by jumping a gap are left out. Works on a raster
// of parallel scan rows one spacing apart: a wave starts from the region's row
// intervals and spreads one spacing per step inside the plainly grown region;
// cells the wave does not reach are cut out of the result.
//
// Lengths are internal units (int32). Regions follow the engine's orientation:
// outer contours clockwise, holes counter-clockwise (x right, y up).

#include <cstdint>

#include "geometry/Border.h"
#include "geometry/detail/LineOffsetNodes.h"

namespace Vorpex {

class M2dLineOffsetter {
 public:
  // spacing: the row spacing s (> 0), also both wave steps.
  explicit M2dLineOffsetter(int spacing);
  ~M2dLineOffsetter();
  M2dLineOffsetter(const M2dLineOffsetter&) = delete;
  M2dLineOffsetter& operator=(const M2dLineOffsetter&) = delete;

  // output := the region grown by distance (>= 0) inside the allowed area
  // grown by s/2, without the parts the growth cannot reach. Empty when the
  // region or the allowed area has no contour. The two plain offsets run as
  // two OpenMP sections on a team of two threads (nested regions allowed for
  // this region). Not re-entrant on one object. allowed is not changed.
  void Run(const Border& region, Border& allowed, Border& output, int distance);

  // ---- steps of Run, public for tests ----
  void SetUpRaster(const Border& region, int distance);
  void RasterizeRegion(const Border& region);
  void BuildBlockedSegments(Border& grown);
  void GrowWave();
  // True when cells stay unreached; then the current wave holds them.
  bool FindUnreachedParts(Border& grown);
  void RebuildOutput(Border& grown);

  using IntervalRowList = LineOffset::NodeList<LineOffset::IntervalRow>;
  using SegmentRowList = LineOffset::NodeList<LineOffset::SegmentRow>;

  // Row i of a row list (i < the list's count).
  static LineOffset::IntervalRow* RowAt(const IntervalRowList& rows, int32_t i);
  static LineOffset::SegmentRow* RowAt(const SegmentRowList& rows, int32_t i);
  const IntervalRowList& CurrentWave() const { return CurrentIsB ? WaveB : WaveA; }
  const IntervalRowList& RegionRows() const { return WaveA; }
  const SegmentRowList& BlockedRows() const { return Blocked; }

  // Spare lists, one per node kind.
  LineOffset::SpareList<LineOffset::RowInterval> SpareIntervals;
  LineOffset::SpareList<LineOffset::BlockedSegment> SpareSegments;
  LineOffset::SpareList<LineOffset::IntervalRow> SpareIntervalRows;
  LineOffset::SpareList<LineOffset::SegmentRow> SpareSegmentRows;
  LineOffset::SpareList<LineOffset::RasterEdge> SpareEdges;
  LineOffset::SpareList<LineOffset::RowCrossing> SpareCrossings;
  LineOffset::SpareList<LineOffset::RowOutlineTracer> SpareTracers;

  IntervalRowList WaveA;
  IntervalRowList WaveB;
  SegmentRowList Blocked;
  uint8_t CurrentIsB = 0;

  uint8_t* RowFlags = nullptr;  // 1 while the row is still changing
  int32_t RowFlagsSize = 0;

  int32_t RowCount = 0;
  int32_t Distance = 0;
  int32_t Spacing;
  int32_t InRowStep;
  int32_t CrossRowStep;
  int32_t MarginRows = 0;
  int32_t WaveDistance = 0;
  int32_t RowStart = 0;
  int32_t RowEnd = 0;
  int32_t FirstRow = 0;
  int32_t LastRow = 0;
  uint8_t RowsAlongX = 1;  // rows are horizontal lines; clear: x and y swap roles
  uint8_t Changed = 0;
  // Number of runs that rebuilt their output (tests and benchmarks read it).
  int64_t Rebuilds = 0;

  Border Scratch;
  LineOffset::SortedNodeList<LineOffset::RasterEdge> Edges;
  LineOffset::SortedNodeList<LineOffset::RowCrossing> Crossings;

 private:
  friend struct LineOffsetAccess;
  int32_t AlongOf(const BorderPoint& p) const { return RowsAlongX ? p.X : p.Y; }
  int32_t ScanOf(const BorderPoint& p) const { return RowsAlongX ? p.Y : p.X; }
  int32_t RowCoord(int32_t i) const { return FirstRow + i * Spacing; }

  void CollectRegionEdges(const Border& region);
  void CollectOutputEdges(Border& grown);
  void AddContourEdges(BorderContour& contour);
  // Substitute rectangle of a thin contour lying between two rows, spanning
  // one spacing across the nearest row line; linked after `after`.
  BorderContour* AddRowRectangle(Border& border, BorderContour* after, int32_t scanMin, int32_t alongMin,
                                 int32_t alongMax, bool clockwise);
  bool WithinOneBand(int32_t scanMin, int32_t scanMax) const;
  // Fills the crossing list for the row at scan coordinate c from the edges.
  void CrossRow(LineOffset::NodeList<LineOffset::RasterEdge>& active, int32_t c);
  // Smallest / largest along coordinate walked from p along its contour
  // (both ways) while the points stay within [c - s, c + s]; start when none.
  void WalkBand(const BorderPoint* p, int32_t c, int32_t& lo, int32_t& hi) const;
  void BuildRowSegments(LineOffset::SegmentRow& row);
  bool ClipRowToSegments(LineOffset::IntervalRow& t, LineOffset::SegmentRow& r);
  void CollectUnreachedStretches(int32_t c, LineOffset::IntervalRow& w, LineOffset::SegmentRow& r,
                                 LineOffset::IntervalRow& u);
  void TraceUnreachedCells();
  void DeleteContoursNotCounted(Border& grown);

  uint64_t NextSeq = 0;
};

}  // namespace Vorpex
