#pragma once

// The raster of the line offsetter (geometry/LineOffsetter.h): its rows, node
// lists and the steps of a run. Only the line offsetter and its tests include
// this header.

#include <cstdint>
#include <vector>

#include "geometry/Border.h"
#include "geometry/detail/LineOffsetNodes.h"
#include "platform/Abort.h"

namespace Vorpex::LineOffset {

class MRaster {
 public:
  // spacing: the row spacing s (> 0), also both wave steps.
  explicit MRaster(int spacing);
  ~MRaster();
  MRaster(const MRaster&) = delete;
  MRaster& operator=(const MRaster&) = delete;

  // ---- steps of M2dLineOffsetter::Run, public for tests ----
  // A spacing far below the region's size and the distance makes hundreds
  // of thousands of rows and as many wave steps: the steps that walk the
  // rows look at the abort flag (platform/Abort.h) once every kRowsPerPoll
  // rows, the wave's steps as well. Each returns false when it stopped for
  // the flag, unfinished: the raster holds no result then, only rows the
  // next SetUpRaster takes over.
  bool SetUpRaster(const Border& region, int distance);
  bool RasterizeRegion(const Border& region);
  bool BuildBlockedSegments(Border& grown);
  bool GrowWave();
  // True when cells stay unreached; then the current wave holds them.
  bool FindUnreachedParts(Border& grown);
  // False when it stopped for the flag, grown half rebuilt.
  bool RebuildOutput(Border& grown);

  static constexpr int32_t kRowsPerPoll = 1024;

  using IntervalRowList = NodeList<IntervalRow>;
  using SegmentRowList = NodeList<SegmentRow>;

  // Row i of a row list (i < the list's count).
  static IntervalRow* RowAt(const IntervalRowList& rows, int32_t i);
  static SegmentRow* RowAt(const SegmentRowList& rows, int32_t i);
  const IntervalRowList& CurrentWave() const { return CurrentIsB ? WaveB : WaveA; }
  const IntervalRowList& RegionRows() const { return WaveA; }
  const SegmentRowList& BlockedRows() const { return Blocked; }

  // Spare lists, one per node kind.
  SpareList<RowInterval> SpareIntervals;
  SpareList<BlockedSegment> SpareSegments;
  SpareList<IntervalRow> SpareIntervalRows;
  SpareList<SegmentRow> SpareSegmentRows;
  SpareList<RasterEdge> SpareEdges;
  SpareList<RowCrossing> SpareCrossings;
  SpareList<RowOutlineTracer> SpareTracers;

  IntervalRowList WaveA;
  IntervalRowList WaveB;
  SegmentRowList Blocked;
  uint8_t CurrentIsB = 0;

  std::vector<uint8_t> RowFlags;  // one per row, 1 while the row is still changing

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
  SortedNodeList<RasterEdge> Edges;
  SortedNodeList<RowCrossing> Crossings;

 private:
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
  void CrossRow(NodeList<RasterEdge>& active, int32_t c);
  // Smallest / largest along coordinate walked from p along its contour
  // (both ways) while the points stay within [c - s, c + s]; start when none.
  void WalkBand(const BorderPoint* p, int32_t c, int32_t& lo, int32_t& hi) const;
  void BuildRowSegments(SegmentRow& row);
  bool ClipRowToSegments(IntervalRow& t, SegmentRow& r);
  void CollectUnreachedStretches(int32_t c, IntervalRow& w, SegmentRow& r,
                                 IntervalRow& u);
  bool TraceUnreachedCells();
  // Whether to stop at row i of a pass: the flag, looked at every kRowsPerPoll rows.
  static bool StopAtRow(int32_t i) { return i % kRowsPerPoll == 0 && AbortRequested().load() != 0; }
  void DeleteContoursNotCounted(Border& grown);

  uint64_t NextSeq = 0;
};

}  // namespace Vorpex::LineOffset
