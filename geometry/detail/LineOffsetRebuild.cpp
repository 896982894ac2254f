// The unreached cells of the line offsetter's wave and the rebuild of the
// grown region without them.

#include <algorithm>
#include <vector>

#include "geometry/GraphBoolean.h"
#include "geometry/detail/LineOffsetRaster.h"
#include "geometry/detail/LineOffsetRows.h"

namespace Vorpex::LineOffset {

namespace {

// The graph the outline tracers of this thread write to, and the row
// direction that turns (along, scan) into (x, y).
struct TracingContext {
  M2dBoolean* Graph = nullptr;
  uint8_t RowsAlongX = 1;
};

thread_local TracingContext* tTracing = nullptr;

class TracingScope {
 public:
  TracingScope(M2dBoolean& graph, uint8_t rowsAlongX) : Saved(tTracing) {
    Context.Graph = &graph;
    Context.RowsAlongX = rowsAlongX;
    tTracing = &Context;
  }
  ~TracingScope() { tTracing = Saved; }
  TracingScope(const TracingScope&) = delete;
  TracingScope& operator=(const TracingScope&) = delete;

 private:
  TracingContext Context;
  TracingContext* Saved;
};

void AddGraphLine(M2dBoolean& graph, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  M2dGraphPoint* a = graph.FindOrAddPoint(x1, y1);
  M2dGraphPoint* b = graph.FindOrAddPoint(x2, y2);
  if (a != b) graph.LineList.AddLine(a, b, false);
}

// A line from (a1, c1) to (a2, c2) in row coordinates. Outlines run counter-
// clockwise for rows along x; swapping the axes mirrors them, so the line is
// reversed there.
void AddRowLine(int32_t a1, int32_t c1, int32_t a2, int32_t c2) {
  const TracingContext& t = *tTracing;
  if (t.RowsAlongX) AddGraphLine(*t.Graph, a1, c1, a2, c2);
  else AddGraphLine(*t.Graph, c2, a2, c1, a1);
}

// Side 1 tracers run with increasing scan coordinate, side 0 with decreasing.
void AddTracerLine(const RowOutlineTracer& t) {
  if (t.Side == 1) AddRowLine(t.PrevA, t.PrevC, t.CurA, t.CurC);
  else AddRowLine(t.CurA, t.CurC, t.PrevA, t.PrevC);
}

void Extend(RowOutlineTracer& t, int32_t a, int32_t c) {
  if (t.Fresh) {
    t.LastStep = a - t.PrevA;
    t.CurA = a;
    t.CurC = c;
    t.Fresh = 0;
    return;
  }
  const int32_t step = a - t.CurA;
  if (std::abs(int64_t(step) - t.LastStep) <= 1) {
    t.CurA = a;
    t.CurC = c;
    return;
  }
  AddTracerLine(t);
  t.PrevA = t.CurA;
  t.PrevC = t.CurC;
  t.CurA = a;
  t.CurC = c;
  t.LastStep = a - t.PrevA;
  t.Fresh = t.PrevA == t.CurA && t.PrevC == t.CurC;
}

void Flush(const RowOutlineTracer& t) {
  if (!t.Fresh) AddTracerLine(t);
}

// An open outline over one interval of the previous row: its two side tracers.
struct OpenCell {
  int32_t Lo, Hi;
  RowOutlineTracer* Start;
  RowOutlineTracer* End;
};

class OutlineTracing {
 public:
  explicit OutlineTracing(SpareList<RowOutlineTracer>& spare) : Spare(spare) {}

  RowOutlineTracer* NewTracer(uint8_t side, int32_t a, int32_t p, int32_t c) {
    RowOutlineTracer* t = Take(Spare);
    *t = RowOutlineTracer{};
    t->Side = side;
    t->PrevA = t->CurA = a;
    t->PrevC = t->CurC = p;
    Extend(*t, a, c);
    return t;
  }
  void Drop(RowOutlineTracer* t) { GiveBack(Spare, t); }

  void Open(const RowInterval& q, int32_t p, int32_t c) {
    AddRowLine(q.Lo, p, q.Hi, p);
    Next.push_back({q.Lo, q.Hi, NewTracer(0, q.Lo, p, c), NewTracer(1, q.Hi, p, c)});
  }
  void Close(const OpenCell& o, int32_t c) {
    Extend(*o.Start, o.Lo, c);
    Extend(*o.End, o.Hi, c);
    Flush(*o.Start);
    Flush(*o.End);
    AddRowLine(o.Hi, c, o.Lo, c);
    Drop(o.Start);
    Drop(o.End);
  }
  void CloseAll(int32_t c) {
    for (const OpenCell& o : Cells) Close(o, c);
    Cells.clear();
  }
  // Gives the tracers of the open outlines back unfinished.
  void DropAll() {
    for (const OpenCell& o : Cells) {
      Drop(o.Start);
      Drop(o.End);
    }
    Cells.clear();
  }
  // One flagged row: its intervals q continue, split, join, open or close the
  // outlines of the previous row.
  void Row(const IntervalRow& q, int32_t c, int32_t s);

  std::vector<OpenCell> Cells;  // outlines open over the previous row
  std::vector<OpenCell> Next;

 private:
  SpareList<RowOutlineTracer>& Spare;
};

void OutlineTracing::Row(const IntervalRow& row, int32_t c, int32_t s) {
  const int32_t p = c - s;
  Next.clear();
  size_t pi = 0;
  const RowInterval* q = row.Head;
  while (pi < Cells.size() && q) {
    if (q->Hi < Cells[pi].Lo) {
      Open(*q, p, c);
      q = q->Next;
      continue;
    }
    if (Cells[pi].Hi < q->Lo) {
      Close(Cells[pi++], c);
      continue;
    }
    RowOutlineTracer* start = Cells[pi].Start;
    Extend(*start, q->Lo, c);
    for (;;) {
      const OpenCell& cell = Cells[pi];
      if (q->Next && q->Next->Lo <= cell.Hi) {
        // Split: the gap between two intervals above one cell.
        const RowInterval* right = q->Next;
        RowOutlineTracer* end = NewTracer(1, q->Hi, p, c);
        RowOutlineTracer* nextStart = NewTracer(0, right->Lo, p, c);
        AddRowLine(right->Lo, p, q->Hi, p);
        Next.push_back({q->Lo, q->Hi, start, end});
        start = nextStart;
        q = right;
      } else if (pi + 1 < Cells.size() && Cells[pi + 1].Lo <= q->Hi) {
        // Join: two cells below one interval close the notch between them.
        const OpenCell& right = Cells[pi + 1];
        Extend(*cell.End, cell.Hi, c);
        Extend(*right.Start, right.Lo, c);
        Flush(*cell.End);
        Flush(*right.Start);
        AddRowLine(cell.Hi, c, right.Lo, c);
        Drop(cell.End);
        Drop(right.Start);
        Cells[pi + 1].Start = nullptr;
        ++pi;
      } else {
        break;
      }
    }
    RowOutlineTracer* end = Cells[pi].End;
    Extend(*end, q->Hi, c);
    Next.push_back({q->Lo, q->Hi, start, end});
    ++pi;
    q = q->Next;
  }
  for (; q; q = q->Next) Open(*q, p, c);
  for (; pi < Cells.size(); ++pi) Close(Cells[pi], c);
  Cells.swap(Next);
  Next.clear();
}

}  // namespace

// ---------------------------------------------------------------- unreached

void MRaster::DeleteContoursNotCounted(Border& grown) {
  for (BorderContour* c = grown.FirstContour; c;) {
    BorderContour* next = c->Next;
    if (c->Flags2 != 1) RemoveContour(grown, c);
    c = next;
  }
}

void MRaster::CollectUnreachedStretches(int32_t c, IntervalRow& w, SegmentRow& r, IntervalRow& u) {
  RowInterval* cursor = nullptr;
  auto emit = [&](int32_t lo, int32_t hi, const BlockedSegment* before, const BlockedSegment* after) {
    if (lo >= hi) return;
    int64_t from = lo, to = hi;
    if (before) {
      int32_t min = lo, unused = lo;
      if (before->EndPoint) WalkBand(before->EndPoint, c, min, unused);
      from = int64_t(min) - Spacing;
    }
    if (after) {
      int32_t max = hi, unused = hi;
      if (after->StartPoint) WalkBand(after->StartPoint, c, unused, max);
      to = int64_t(max) + Spacing;
    }
    cursor = nullptr;  // widened stretches may reach back over earlier ones
    UniteInterval(u, cursor, ClampToInt32(from), ClampToInt32(to));
  };
  const RowInterval* I = w.Head;
  for (const BlockedSegment* S = r.Head; S && S->Next; S = S->Next) {
    const BlockedSegment* T = S->Next;
    while (I && I->Hi <= S->End) I = I->Next;
    int32_t pos = S->End;
    const BlockedSegment* before = S;
    for (; I && I->Lo < T->Start; I = I->Next) {
      emit(pos, I->Lo, before, nullptr);
      pos = I->Hi;
      before = nullptr;
    }
    emit(pos, T->Start, before, T);
  }
}

bool MRaster::FindUnreachedParts(Border& grown) {
  if (!Changed) {
    DeleteContoursNotCounted(grown);
    return false;
  }
  Changed = 0;
  const IntervalRowList& wave = CurrentIsB ? WaveB : WaveA;
  IntervalRowList& other = CurrentIsB ? WaveA : WaveB;
  IntervalRow* w = wave.Head;
  IntervalRow* u = other.Head;
  SegmentRow* r = Blocked.Head;
  auto mark = [](BorderContour* contour) {
    if (contour) contour->Flags1 = static_cast<uint8_t>(contour->Flags1 | kUnreachedMark);
  };
  for (int32_t i = 0; i < RowCount; ++i, w = w->Next, u = u->Next, r = r->Next) {
    const int32_t c = RowCoord(i);
    Empty(*u);
    if (RowFlags[i]) {
      uint8_t flag = 0;
      for (BlockedSegment* S = r->Head; S; S = S->Next) {
        if (S->StartStamp == kStampUnset && S->StartPoint) {
          mark(S->StartContour);
          flag = 1;
        }
        if (S->EndStamp == kStampUnset && S->EndPoint) {
          mark(S->EndContour);
          flag = 1;
        }
      }
      RowFlags[i] = flag;
      Changed |= flag;
      if (flag) CollectUnreachedStretches(c, *w, *r, *u);
    }
    // Two wave intervals inside one inside part: the stretch between them
    // was not reached from either side.
    const BlockedSegment* S = r->Head;
    RowInterval* cursor = nullptr;
    for (const RowInterval* a = w->Head; a && a->Next; a = a->Next) {
      const RowInterval* b = a->Next;
      while (S && S->Start < a->Hi) S = S->Next;
      if (S && S->End <= b->Lo) continue;
      const BlockedSegment* after = S;
      while (after && after->Start < b->Hi) after = after->Next;
      if (after) mark(after->StartContour);
      Changed = 1;
      RowFlags[i] = 1;
      cursor = nullptr;
      UniteInterval(*u, cursor, a->Hi, b->Lo);
    }
  }
  if (Changed) {
    CurrentIsB = !CurrentIsB;
    return true;
  }
  DeleteContoursNotCounted(grown);
  return false;
}

// ---------------------------------------------------------------- rebuild

bool MRaster::TraceUnreachedCells() {
  OutlineTracing tracing(SpareTracers);
  const IntervalRowList& wave = CurrentWave();
  const IntervalRow* row = wave.Head;
  for (int32_t i = 0; i < RowCount; ++i, row = row->Next) {
    if (StopAtRow(i)) {
      tracing.DropAll();
      return false;
    }
    const int32_t c = RowCoord(i);
    if (!RowFlags[i]) tracing.CloseAll(c);
    else tracing.Row(*row, c, Spacing);
  }
  tracing.CloseAll(RowCoord(RowCount));
  return true;
}

bool MRaster::RebuildOutput(Border& grown) {
  M2dBoolean graph;
  TracingScope scope(graph, RowsAlongX);

  DeleteContoursNotCounted(grown);
  for (BorderContour* c = grown.FirstContour; c; c = c->Next)
    if (c->Flags1 & kUnreachedMark) c->Flags2 = 0;

  // A hole that goes takes the outer contour around it along: the first
  // marked one containing its first point, else the innermost containing one.
  for (BorderContour* x = grown.FirstContour; x; x = x->Next) {
    if (x->Flags2 != 0 || x->Orientation || !x->FirstPoint) continue;
    // Every hole walks the contours: a raster of fine rows leaves many.
    if (AbortRequested().load() != 0) return false;
    const BorderPoint& first = *x->FirstPoint;
    BorderContour* found = nullptr;
    for (BorderContour* o = grown.FirstContour; o; o = o->Next) {
      if (!o->Orientation || o->ClassifyPoint(first.X, first.Y) == 2) continue;
      if (o->Flags2 == 0) {
        found = o;
        break;
      }
      if (!found || (o->FirstPoint && found->ClassifyPoint(o->FirstPoint->X, o->FirstPoint->Y) != 2)) found = o;
    }
    if (found) found->Flags2 = 0;
  }

  for (BorderContour* c = grown.FirstContour; c;) {
    BorderContour* next = c->Next;
    if (c->Flags2 == 0) {
      const BorderPoint* p = c->FirstPoint;
      const uint32_t sides = c->Closed ? c->PointCount : c->PointCount - 1;
      for (uint32_t n = 0; n < sides; ++n, p = p->Next) AddGraphLine(graph, p->X, p->Y, p->Next->X, p->Next->Y);
      RemoveContour(grown, c);
    }
    c = next;
  }

  if (!TraceUnreachedCells()) return false;
  graph.Run(0);
  graph.ExtractResult(grown, false);
  grown.Simplify(-1);
  return true;
}

}  // namespace Vorpex::LineOffset
