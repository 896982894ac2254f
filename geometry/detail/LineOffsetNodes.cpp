#include "geometry/detail/LineOffsetNodes.h"

#include <cstdlib>

namespace Vorpex::LineOffset {

namespace {

// Plain aggregates with constant initialisation: valid before any static
// constructor, and no destructor of their own (the exit functions free them).
constinit SpareList<RowInterval> gIntervals{};
constinit SpareList<BlockedSegment> gSegments{};
constinit SpareList<IntervalRow> gIntervalRows{};
constinit SpareList<SegmentRow> gSegmentRows{};
constinit SpareList<RasterEdge> gEdges{};
constinit SpareList<RowCrossing> gCrossings{};
constinit SpareList<RowOutlineTracer> gTracers{};

void FreeIntervals() { FreeNodes(gIntervals); }
void FreeSegments() { FreeNodes(gSegments); }
void FreeIntervalRows() { FreeRows(gIntervalRows); }
void FreeSegmentRows() { FreeRows(gSegmentRows); }
void FreeEdges() { FreeNodes(gEdges); }
void FreeCrossings() { FreeNodes(gCrossings); }
void FreeTracers() { FreeNodes(gTracers); }

// Exit functions run in reverse order of registration: the row lists are
// registered last so that they run first and hand their rows' elements back
// to the element lists before those are freed.
struct ExitRegistration {
  ExitRegistration() {
    std::atexit(FreeIntervals);
    std::atexit(FreeSegments);
    std::atexit(FreeEdges);
    std::atexit(FreeCrossings);
    std::atexit(FreeTracers);
    std::atexit(FreeIntervalRows);
    std::atexit(FreeSegmentRows);
  }
};
const ExitRegistration gExitRegistration;

}  // namespace

template <> SpareList<RowInterval>& ProcessSpareList<RowInterval>() { return gIntervals; }
template <> SpareList<BlockedSegment>& ProcessSpareList<BlockedSegment>() { return gSegments; }
template <> SpareList<IntervalRow>& ProcessSpareList<IntervalRow>() { return gIntervalRows; }
template <> SpareList<SegmentRow>& ProcessSpareList<SegmentRow>() { return gSegmentRows; }
template <> SpareList<RasterEdge>& ProcessSpareList<RasterEdge>() { return gEdges; }
template <> SpareList<RowCrossing>& ProcessSpareList<RowCrossing>() { return gCrossings; }
template <> SpareList<RowOutlineTracer>& ProcessSpareList<RowOutlineTracer>() { return gTracers; }

}  // namespace Vorpex::LineOffset
