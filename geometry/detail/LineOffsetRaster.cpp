/*
 * Turns contours into rows of covered intervals and spreads that cover outward, row by row, as a
 * wave confined by blocked segments. SetUpRaster chooses the row direction and empties the rows,
 * so it comes first; RasterizeRegion then fills WaveA from the region and BuildBlockedSegments
 * fills Blocked from the grown outline, both through a sorted edge list swept by CrossRow.
 * GrowWave needs both results: it dilates rows between WaveA and WaveB and clips them against
 * Blocked, which stamps each segment side with the distance at which the wave met it.
 */
#include "geometry/detail/LineOffsetRaster.h"

#include <algorithm>
#include <cmath>

#include "geometry/detail/LineOffsetRows.h"

namespace Vorpex::LineOffset {

namespace {

// Ordering by the lower end lets CrossRow take edges off the head as the row coordinate rises.
int CompareEdgesByY(const RasterEdge* a, const RasterEdge* b) {
  if (a->Lower->Y != b->Lower->Y) return a->Lower->Y < b->Lower->Y ? -1 : 1;
  return a->Seq < b->Seq ? -1 : (a->Seq > b->Seq ? 1 : 0);
}

int CompareEdgesByX(const RasterEdge* a, const RasterEdge* b) {
  if (a->Lower->X != b->Lower->X) return a->Lower->X < b->Lower->X ? -1 : 1;
  return a->Seq < b->Seq ? -1 : (a->Seq > b->Seq ? 1 : 0);
}

// Sorted by position along the row, so neighbouring crossings pair up as entry and exit of a
// covered stretch.
int CompareCrossings(const RowCrossing* a, const RowCrossing* b) {
  if (a->Along != b->Along) return a->Along < b->Along ? -1 : 1;
  return a->Seq < b->Seq ? -1 : (a->Seq > b->Seq ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

MRaster::MRaster(int spacing)
    : Spacing(spacing), InRowStep(spacing), CrossRowStep(spacing), Edges(nullptr), Crossings(&CompareCrossings) {
  // Both wave buffers draw rows from one spare list. Edges starts without a comparison; the
  // collecting methods set it through Clear once the row direction is known.
  WaveA.Spare = &SpareIntervalRows;
  WaveB.Spare = &SpareIntervalRows;
  Blocked.Spare = &SpareSegmentRows;
  Edges.Spare = &SpareEdges;
  Crossings.Spare = &SpareCrossings;
  RowFlags.assign(1024, 0);
}

MRaster::~MRaster() {
  // Order matters: rows hand their elements back to the member spare lists, then the rows
  // themselves go back, and only then are the spares freed. FreeRows runs after FreeNodes on the
  // elements, which works because the rows are empty by then.
  for (IntervalRow* r = WaveA.Head; r; r = r->Next) Empty(*r);
  for (IntervalRow* r = WaveB.Head; r; r = r->Next) Empty(*r);
  for (SegmentRow* r = Blocked.Head; r; r = r->Next) Empty(*r);
  Empty(WaveA);
  Empty(WaveB);
  Empty(Blocked);
  Edges.Clear();
  Crossings.Clear();
  Scratch.Clear();
  FreeNodes(SpareIntervals);
  FreeNodes(SpareSegments);
  FreeRows(SpareIntervalRows);
  FreeRows(SpareSegmentRows);
  FreeNodes(SpareEdges);
  FreeNodes(SpareCrossings);
  FreeNodes(SpareTracers);
}

// Walks from the head, so the cost grows with i; null when the list is shorter than that.
IntervalRow* MRaster::RowAt(const IntervalRowList& rows, int32_t i) {
  IntervalRow* r = rows.Head;
  while (r && i-- > 0) r = r->Next;
  return r;
}

SegmentRow* MRaster::RowAt(const SegmentRowList& rows, int32_t i) {
  SegmentRow* r = rows.Head;
  while (r && i-- > 0) r = r->Next;
  return r;
}

// ---------------------------------------------------------------- raster frame

bool MRaster::SetUpRaster(const Border& region, int distance) {
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool any = false;
  for (const BorderContour* c = region.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t n = 0; n < c->PointCount; ++n, p = p->Next) {
      if (!any) {
        minX = maxX = p->X;
        minY = maxY = p->Y;
        any = true;
      }
      minX = std::min(minX, p->X);
      maxX = std::max(maxX, p->X);
      minY = std::min(minY, p->Y);
      maxY = std::max(maxY, p->Y);
    }
  }
  const int64_t width = int64_t(maxX) - minX, height = int64_t(maxY) - minY;
  // Rows run along the longer extent, which keeps their number down; a tie picks x.
  RowsAlongX = height <= width;
  const int64_t scanMin = RowsAlongX ? minY : minX, scanMax = RowsAlongX ? maxY : maxX;
  const int64_t alongMin = RowsAlongX ? minX : minY, alongMax = RowsAlongX ? maxX : maxY;
  const int64_t s = Spacing;
  // Example: spacing 10, distance 25, scan range 0 to 95 gives k = 3 and count = 9 + 1 + 6 = 16,
  // with FirstRow at -30. RowStart lies (3 + 1) * 10 + 1 = 41 before the smallest along value.
  MarginRows = distance / Spacing + 1;
  const int64_t k = MarginRows;
  const int32_t count = static_cast<int32_t>((scanMax - scanMin) / s + 1 + 2 * k);
  FirstRow = ClampToInt32(scanMin - k * s);
  LastRow = ClampToInt32(scanMax + k * s);
  RowStart = ClampToInt32(alongMin - (k + 1) * s - 1);
  RowEnd = ClampToInt32(alongMax + (k + 1) * s + 1);

  // The three lists grow in step and never shrink here, so they may hold more rows than RowCount.
  // Each new row's element source is switched from the process-wide spare list to this object's
  // own.
  while (WaveA.Count < count) {
    if (StopAtRow(static_cast<int32_t>(WaveA.Count))) return false;
    NewRow(WaveA)->Spare = &SpareIntervals;
    NewRow(WaveB)->Spare = &SpareIntervals;
    NewRow(Blocked)->Spare = &SpareSegments;
  }
  IntervalRow* a = WaveA.Head;
  IntervalRow* b = WaveB.Head;
  SegmentRow* r = Blocked.Head;
  // Still uses the previous RowCount: those are the rows an earlier run may have filled.
  for (int32_t i = 0; i < RowCount; ++i, a = a->Next, b = b->Next, r = r->Next) {
    Empty(*a);
    Empty(*b);
    Empty(*r);
  }
  RowCount = count;
  // Capacity goes up to a multiple of 1024 above the count, so 1500 rows get 2048 flags. Every row
  // in use then starts flagged, making the first wave step visit all of them.
  if (RowFlags.size() < size_t(RowCount)) RowFlags.assign(size_t(RowCount) / 1024 * 1024 + 1024, 0);
  std::fill_n(RowFlags.begin(), RowCount, uint8_t{1});
  return true;
}

// True when both coordinates fall between the same two row lines, the lower line included. With
// FirstRow 0 and spacing 10, 12 and 19 share band 1, while 19 and 20 do not.
bool MRaster::WithinOneBand(int32_t scanMin, int32_t scanMax) const {
  return (int64_t(scanMax) - FirstRow) / Spacing == (int64_t(scanMin) - FirstRow) / Spacing;
}

BorderContour* MRaster::AddRowRectangle(Border& border, BorderContour* after, int32_t scanMin,
                                                 int32_t alongMin, int32_t alongMax, bool clockwise) {
  const int64_t s = Spacing;
  // Rounds to the nearest row, halves upward. With FirstRow 0 and spacing 10, scanMin 12 gives t =
  // 1 and a rectangle from 5 to 15, which row 10 is sure to cross.
  const int64_t t = static_cast<int64_t>(std::floor(double(int64_t(scanMin) - FirstRow) / double(s) + 0.5));
  // One spacing centred on the row nearest to the contour's lowest point.
  const int64_t r = FirstRow + t * s - s / 2;
  const int32_t lo = ClampToInt32(r), hi = ClampToInt32(r + s);
  // Corners in (along, scan): clockwise in (x, y) when the rows run along x;
  // swapping the axes mirrors the turning sense.
  int32_t corners[4][2] = {{alongMin, hi}, {alongMax, hi}, {alongMax, lo}, {alongMin, lo}};
  const bool reverse = clockwise != bool(RowsAlongX);
  BorderContour* c = border.InsertContourAfter(after);
  for (int i = 0; i < 4; ++i) {
    const int32_t* k = corners[reverse ? 3 - i : i];
    if (RowsAlongX) c->AppendPoint(k[0], k[1], nullptr); else c->AppendPoint(k[1], k[0], nullptr);
  }
  c->Closed = 1;
  c->Orientation = clockwise ? 1 : 0;
  return c;
}

// Needs at least one point, as the side count of an open contour is an unsigned PointCount - 1;
// the callers pass contours of two or more. The edges keep pointers into the contour, so it must
// outlive them.
void MRaster::AddContourEdges(BorderContour& contour) {
  BorderPoint* p = contour.FirstPoint;
  const uint32_t sides = contour.Closed ? contour.PointCount : contour.PointCount - 1;
  for (uint32_t n = 0; n < sides; ++n, p = p->Next) {
    BorderPoint* q = p->Next;
    // Sides along a row never cross one.
    if (ScanOf(*p) == ScanOf(*q)) continue;
    RasterEdge* e = Take(SpareEdges);
    e->Upward = ScanOf(*p) < ScanOf(*q);
    e->Lower = e->Upward ? p : q;
    e->Upper = e->Upward ? q : p;
    e->Contour = &contour;
    e->Seq = NextSeq++;
    if (!Edges.Insert(e)) GiveBack(SpareEdges, e);
  }
}

namespace {

struct Extent {
  int32_t ScanMin, ScanMax, AlongMin, AlongMax;
};

// A contour without points yields all zeros.
Extent ExtentOf(const BorderContour& c, bool rowsAlongX) {
  const BorderPoint* p = c.FirstPoint;
  Extent e{};
  for (uint32_t n = 0; n < c.PointCount; ++n, p = p->Next) {
    const int32_t scan = rowsAlongX ? p->Y : p->X, along = rowsAlongX ? p->X : p->Y;
    if (n == 0) e = {scan, scan, along, along};
    e.ScanMin = std::min(e.ScanMin, scan);
    e.ScanMax = std::max(e.ScanMax, scan);
    e.AlongMin = std::min(e.AlongMin, along);
    e.AlongMax = std::max(e.AlongMax, along);
  }
  return e;
}

}  // namespace

// ---------------------------------------------------------------- crossings

void MRaster::CrossRow(NodeList<RasterEdge>& active, int32_t c) {
  Crossings.Clear();
  while (Edges.Head && ScanOf(*Edges.Head->Lower) <= c) {
    RasterEdge* e = Edges.PopHead();
    Splice(active, e, e, 1);
  }
  RasterEdge* prev = nullptr;
  for (RasterEdge* e = active.Head; e;) {
    if (ScanOf(*e->Upper) <= c) {
      e = e->Next;
      RemoveAfter(active, prev);
      continue;
    }
    const double al = AlongOf(*e->Lower), au = AlongOf(*e->Upper);
    const double cl = ScanOf(*e->Lower), cu = ScanOf(*e->Upper);
    RowCrossing* x = Take(SpareCrossings);
    // Linear interpolation, truncated toward zero: from (along 0, scan 0) to (10, 4), row 1 gives
    // 2.5 and thus 2. The divisor is nonzero because sides parallel to the rows were never added.
    x->Along = static_cast<int32_t>(std::trunc((au - al) * (double(c) - cl) / (cu - cl) + al));
    x->Point = e->Upward ? e->Lower : e->Upper;
    x->Contour = e->Contour;
    // A fresh number keeps two crossings at the same position distinct; losing one would shift the
    // pairing of all that follow.
    x->Seq = NextSeq++;
    if (!Crossings.Insert(x)) GiveBack(SpareCrossings, x);
    prev = e;
    e = e->Next;
  }
}

// Widens lo and hi over the contour points connected to a crossing that stay within one spacing of
// the row. It goes backward from the side's start and forward from its end, stopping at the first
// point outside, so detail between rows still counts towards the row's cover.
void MRaster::WalkBand(const BorderPoint* p, int32_t c, int32_t& lo, int32_t& hi) const {
  const int64_t bandLo = int64_t(c) - Spacing, bandHi = int64_t(c) + Spacing;
  auto inBand = [&](const BorderPoint* q) { return ScanOf(*q) >= bandLo && ScanOf(*q) <= bandHi; };
  auto take = [&](const BorderPoint* q) {
    lo = std::min(lo, AlongOf(*q));
    hi = std::max(hi, AlongOf(*q));
  };
  for (const BorderPoint* q = p; inBand(q);) {
    take(q);
    q = q->Prev;
    if (q == p) return;  // the whole ring lies in the band
  }
  const BorderPoint* first = p->Next;
  for (const BorderPoint* q = first; inBand(q);) {
    take(q);
    q = q->Next;
    if (q == first) return;
  }
}

// ---------------------------------------------------------------- region rows

void MRaster::CollectRegionEdges(const Border& region) {
  Scratch.Clear();
  Edges.Clear(RowsAlongX ? &CompareEdgesByY : &CompareEdgesByX);
  for (BorderContour* c = region.FirstContour; c; c = c->Next) {
    if (c->PointCount < 2) continue;
    const Extent e = ExtentOf(*c, RowsAlongX);
    // A low contour that straddles a row line keeps its own sides, since that row will cross it
    // anyway.
    if (int64_t(e.ScanMax) - e.ScanMin < Spacing && WithinOneBand(e.ScanMin, e.ScanMax)) {
      // Falls between two rows: its rectangle around the nearest row line
      // stands in for it (its own sides would pair up with the rectangle's).
      BorderContour* r =
          AddRowRectangle(Scratch, Scratch.LastContour, e.ScanMin, e.AlongMin, e.AlongMax, c->Orientation != 0);
      AddContourEdges(*r);
    } else {
      AddContourEdges(*c);
    }
  }
}

bool MRaster::RasterizeRegion(const Border& region) {
  CollectRegionEdges(region);
  NodeList<RasterEdge> active;
  active.Spare = &SpareEdges;
  // The region spans rows MarginRows to RowCount - MarginRows - 1; one more is scanned on either
  // side. The one after is needed because a rectangle can round up to it: with spacing 10, k = 3
  // and scan range 0 to 97, a contour at 96 to 97 lands on row 13 of 16, at 100.
  IntervalRow* row = RowAt(WaveA, MarginRows - 1);
  bool stopped = false;
  for (int32_t i = MarginRows - 1; i <= RowCount - MarginRows && row; ++i, row = row->Next) {
    if (StopAtRow(i - (MarginRows - 1))) {
      stopped = true;
      break;
    }
    const int32_t c = RowCoord(i);
    CrossRow(active, c);
    // Takes crossings two at a time. The first may only move the start down and the second only
    // the end up; the opposite result of each walk goes to unused.
    for (RowCrossing* x = Crossings.Head; x && x->Next; x = x->Next->Next) {
      int32_t start = x->Along, unused = x->Along;
      WalkBand(x->Point, c, start, unused);
      int32_t end = x->Next->Along;
      unused = end;
      WalkBand(x->Next->Point, c, unused, end);
      if (start == end) continue;
      // Overlapping or touching stretches merge, so 0 to 10 followed by 8 to 15 becomes 0 to 15.
      if (row->Tail && start <= row->Tail->Hi) {
        row->Tail->Hi = std::max(row->Tail->Hi, end);
      } else {
        RowInterval* n = Append(*row);
        n->Lo = start;
        n->Hi = end;
      }
    }
  }
  // Also runs after a stop, so the edges return to the spare list either way.
  Empty(active);
  Crossings.Clear();
  Edges.Clear();
  return !stopped;
}

// ---------------------------------------------------------------- blocked rows

void MRaster::CollectOutputEdges(Border& grown) {
  Edges.Clear(RowsAlongX ? &CompareEdgesByY : &CompareEdgesByX);
  for (BorderContour* c = grown.FirstContour; c;) {
    // Taken before a rectangle may be inserted after c, so that the loop does not visit the
    // rectangle as well.
    BorderContour* next = c->Next;
    c->Flags1 = static_cast<uint8_t>(c->Flags1 & ~kUnreachedMark);
    c->Flags2 = 0;
    if (c->PointCount >= 2) {
      const Extent e = ExtentOf(*c, RowsAlongX);
      if (int64_t(e.ScanMax) - e.ScanMin >= Spacing) {
        c->Flags2 = 1;
        // Flags2 marks the contours whose sides take part in the rows. Of the lower ones, only a
        // clockwise contour between two rows is represented, by a rectangle placed in grown itself
        // because the blocked segments keep pointers to its points and contour.
        AddContourEdges(*c);
      } else if (c->Orientation && WithinOneBand(e.ScanMin, e.ScanMax)) {
        BorderContour* r = AddRowRectangle(grown, c, e.ScanMin, e.AlongMin, e.AlongMax, true);
        r->Flags2 = 1;
        AddContourEdges(*r);
      }
    }
    c = next;
  }
}

void MRaster::BuildRowSegments(SegmentRow& row) {
  auto add = [&](int32_t start, int32_t end, uint64_t startStamp, uint64_t endStamp, const RowCrossing* from,
                 const RowCrossing* to) {
    // Empty pieces are dropped and a piece starting where the last one ended extends it, keeping
    // the earlier start data. Crossings at 20 and 20 in a row from 0 to 100 thus leave one
    // segment, 0 to 100, with both stamps 0.
    if (start == end) return;
    BlockedSegment* s = row.Tail;
    if (!s || s->End != start) {
      s = Append(row);
      s->Start = start;
      s->StartStamp = startStamp;
      s->StartPoint = from ? from->Point : nullptr;
      s->StartContour = from ? from->Contour : nullptr;
    }
    s->End = end;
    s->EndStamp = endStamp;
    s->EndPoint = to ? to->Point : nullptr;
    s->EndContour = to ? to->Contour : nullptr;
  };
  // Blocks everything outside the crossing pairs. A row from 0 to 100 with crossings 20 and 40
  // gives 0 to 20, stamped 0 and unset, and 40 to 100, stamped unset and 0.
  int32_t pos = RowStart;
  uint64_t stamp = 0;
  const RowCrossing* leaving = nullptr;
  for (const RowCrossing* x = Crossings.Head; x && x->Next; x = x->Next->Next) {
    add(pos, x->Along, stamp, kStampUnset, leaving, x);
    leaving = x->Next;
    pos = leaving->Along;
    stamp = kStampUnset;
  }
  add(pos, RowEnd, stamp, 0, leaving, nullptr);
}

// Covers the margin rows too, and appends to rows that SetUpRaster must have emptied. The segments
// point into grown, which has to stay alive and unmoved while they are used.
bool MRaster::BuildBlockedSegments(Border& grown) {
  CollectOutputEdges(grown);
  NodeList<RasterEdge> active;
  active.Spare = &SpareEdges;
  SegmentRow* row = Blocked.Head;
  bool stopped = false;
  for (int32_t i = 0; i < RowCount; ++i, row = row->Next) {
    if (StopAtRow(i)) {
      stopped = true;
      break;
    }
    CrossRow(active, RowCoord(i));
    BuildRowSegments(*row);
  }
  Empty(active);
  Crossings.Clear();
  Edges.Clear();
  return !stopped;
}

// ---------------------------------------------------------------- wave

namespace {

// Widening to 64 bits before clamping keeps ends near the int32 limits from wrapping.
void DilateRowInto(const IntervalRow& source, IntervalRow& target, int32_t step) {
  RowInterval* cursor = nullptr;
  for (const RowInterval* s = source.Head; s; s = s->Next)
    UniteInterval(target, cursor, ClampToInt32(int64_t(s->Lo) - step), ClampToInt32(int64_t(s->Hi) + step));
}

// The first value stays, so a stamp records the earliest arrival and the 0 of a row's outer ends
// is never replaced.
void SetIfUnset(uint64_t& stamp, uint64_t value) {
  if (stamp == kStampUnset) stamp = value;
}

}  // namespace

bool MRaster::GrowWave() {
  CurrentIsB = 1;
  IntervalRowList* source = &WaveA;
  IntervalRowList* target = &WaveB;
  WaveDistance = Spacing;
  Changed = 1;
  // Distance 25 with spacing 10 allows 3 + 1 = 4 steps, at wave distances 10, 20, 30 and 40. The
  // loop ends sooner once a step finds no flagged row.
  int32_t steps = static_cast<int32_t>(std::ceil(double(Distance) / double(Spacing))) + 1;
  // With a spacing far below the distance the wave takes a great many
  // steps, each over every row: minutes for one layer. At the finest
  // spacing a large part's layer has hundreds of thousands of rows, and a
  // cancel must not wait for the step over them: it looks between rows too.
  while (steps-- > 0 && Changed) {
    if (AbortRequested().load() != 0) return false;
    Changed = 0;
    IntervalRow* prev = nullptr;
    IntervalRow* src = source->Head;
    IntervalRow* tgt = target->Head;
    SegmentRow* blocked = Blocked.Head;
    for (int32_t i = 0; i < RowCount; ++i) {
      if (StopAtRow(i)) return false;
      if (RowFlags[i]) {
        Changed = 1;
        Empty(*tgt);
        // Reads only the source buffer, so the result does not depend on the row order within a
        // step. The next row is guarded by RowCount, not by null, since the list can be longer.
        if (prev) DilateRowInto(*prev, *tgt, CrossRowStep);
        DilateRowInto(*src, *tgt, InRowStep);
        if (i + 1 < RowCount) DilateRowInto(*src->Next, *tgt, CrossRowStep);
        // 2 marks a row settled in this step: its source copy follows once
        // every neighbour has read the source.
        RowFlags[i] = ClipRowToSegments(*tgt, *blocked) ? 1 : 2;
      }
      prev = src;
      src = src->Next;
      tgt = tgt->Next;
      blocked = blocked->Next;
    }
    src = source->Head;
    tgt = target->Head;
    for (int32_t i = 0; i < RowCount; ++i, src = src->Next, tgt = tgt->Next) {
      if (RowFlags[i] != 2) continue;
      // With both buffers equal, the row can be skipped from now on while its neighbours read the
      // right content whichever buffer is the source.
      CopyRow(*tgt, *src);
      RowFlags[i] = 0;
    }
    WaveDistance += Spacing;
    std::swap(source, target);
  }
  // After the swap, source is the buffer written last.
  CurrentIsB = source == &WaveB;
  return true;
}

// Cuts the blocked segments out of the dilated intervals, stamps the sides the wave reaches, and
// returns whether the row must be visited again. Both lists are walked once in ascending order,
// advancing whichever item lies behind.
bool MRaster::ClipRowToSegments(IntervalRow& t, SegmentRow& r) {
  // A row the wave has not entered is settled only if one segment blocks it from end to end;
  // otherwise the wave may still arrive.
  if (t.Count == 0) return r.Count != 1;
  if (r.Count == 0) return false;
  const uint64_t wave = static_cast<uint64_t>(WaveDistance);
  bool changing = false;
  RowInterval* prevI = nullptr;
  RowInterval* I = t.Head;
  BlockedSegment* S = r.Head;
  while (I && S) {
    if (S->End <= I->Lo) {
      if (S->End == I->Lo) SetIfUnset(S->EndStamp, wave);
      // The segment is now behind the wave's current interval. An unstamped start, or an unstamped
      // end with a gap before the interval, means there is still ground to cover.
      if (S->StartStamp == kStampUnset ||
          (S->End < I->Lo && S->EndStamp == kStampUnset))
        changing = true;
      S = S->Next;
    } else if (S->Start < I->Hi) {
      // Segment 20 to 30 inside interval 10 to 50 leaves 10 to 20 and 30 to 50, with both sides
      // stamped; the right part may meet further segments.
      if (I->Lo < S->Start && S->End < I->Hi) {
        SetIfUnset(S->StartStamp, wave);
        SetIfUnset(S->EndStamp, wave);
        RowInterval* right = InsertAfter(t, I);
        right->Lo = S->End;
        right->Hi = I->Hi;
        I->Hi = S->Start;
        prevI = I;
        I = right;
        S = S->Next;
      } else if (I->Lo < S->Start) {
        // Interval 10 to 25 against segment 20 to 30 shrinks to 10 to 20. The segment is kept, as
        // a later interval may reach its end.
        SetIfUnset(S->StartStamp, wave);
        I->Hi = S->Start;
      } else if (S->End < I->Hi) {
        SetIfUnset(S->EndStamp, wave);
        I->Lo = S->End;
      } else {
        I = I->Next;
        RemoveAfter(t, prevI);
      }
    } else {
      // Two intervals before the same segment have an open gap between them that later steps must
      // close.
      if (I->Next && I->Next->Lo < S->Start) changing = true;
      prevI = I;
      I = I->Next;
    }
  }
  // Segments past the last interval keep the row active while a side is unstamped.
  for (; S; S = S->Next)
    if (S->StartStamp == kStampUnset || S->EndStamp == kStampUnset) changing = true;
  return changing;
}

}  // namespace Vorpex::LineOffset
