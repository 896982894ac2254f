// Classification of the graph boolean: every line gets the winding level of
// the region on its left, from one probe ray per connected part of the graph
// and propagation around points; then result selection and merging.

#include <algorithm>
#include <deque>
#include <vector>

#include "geometry/GraphBoolean.h"
#include "geometry/detail/GraphRational.h"

namespace Vorpex {

namespace {

struct LineDirection {
  int64_t Dx, Dy;
  int Code;  // -1: the line starts at the point, +1: it ends there
  int Class; // 0 straight down, 1 dx > 0, 2 straight up, 3 dx < 0
};

LineDirection DirectionAt(const M2dGraphPoint* p, const M2dGraphLine* line) {
  const M2dGraphLine* s = line->SourceLine;
  LineDirection d;
  d.Dx = static_cast<int64_t>(s->End->X) - s->Start->X;
  d.Dy = static_cast<int64_t>(s->End->Y) - s->Start->Y;
  d.Code = -1;
  if (line->Start != p) {
    d.Dx = -d.Dx;
    d.Dy = -d.Dy;
    d.Code = 1;
  }
  d.Class = d.Dx > 0 ? 1 : (d.Dx < 0 ? 3 : (d.Dy < 0 ? 0 : 2));
  return d;
}

// Counter-clockwise from straight down; a line starting at the point before
// one ending there; coincident lines in one stacking order at both ends.
// Comparing two coincident lines hands the lower Id's user datum to the
// higher Id.
int CompareLineDirections(const M2dGraphPoint* p, M2dGraphLine* a, M2dGraphLine* b) {
  const LineDirection da = DirectionAt(p, a), db = DirectionAt(p, b);
  if (da.Class != db.Class) return da.Class < db.Class ? -1 : 1;
  if (da.Class == 1 || da.Class == 3) {
    const detail::Int128 cross =
        static_cast<detail::Int128>(da.Dx) * db.Dy - static_cast<detail::Int128>(da.Dy) * db.Dx;
    if (cross > 0) return -1;
    if (cross < 0) return 1;
  }
  if (da.Code != db.Code) return da.Code < db.Code ? -1 : 1;
  if (a->Id == b->Id) return 0;
  M2dGraphLine* low = a->Id < b->Id ? a : b;
  M2dGraphLine* high = a->Id < b->Id ? b : a;
  high->TakeUserData(*low);
  const bool ascending = da.Class == 0 || da.Class == 1;
  return (a->Id < b->Id) == ascending ? -1 : 1;
}

void AssignLevel(M2dGraphLine* line, int64_t level, uint8_t extraMark) {
  line->Level = static_cast<int16_t>(level);
  line->Marks |= kLineMarkLevelAssigned | extraMark;
}

int WindingStep(const M2dGraphLine* line) { return line->IsNeutral() ? 0 : 1; }

// A crossing of a line with the probe ray, at Numerator/Denominator along it.
struct RayCrossing {
  M2dGraphLine* TargetLine;
  int64_t DirA, DirB;  // direction pair, DirA > 0
  int64_t Numerator, Denominator;
};

bool RayCrossingBefore(const RayCrossing& a, const RayCrossing& b) {
  const int pos = detail::CompareSignedFractions(a.Numerator, a.Denominator, b.Numerator, b.Denominator);
  if (pos != 0) return pos < 0;
  const detail::Int128 l = static_cast<detail::Int128>(a.DirB) * b.DirA;
  const detail::Int128 r = static_cast<detail::Int128>(a.DirA) * b.DirB;
  if (l != r) return l < r;
  const M2dGraphLine* la = a.TargetLine;
  const M2dGraphLine* lb = b.TargetLine;
  if (la->Start->RaySide != lb->Start->RaySide) return la->Start->RaySide == 0;
  if (la->Start == lb->Start && la->End == lb->End) {
    const int64_t ia = la->Start->IndexOfLine(la), ib = la->Start->IndexOfLine(lb);
    return la->Start->RaySide == 0 ? ia < ib : ia > ib;
  }
  // Fixed order without storage addresses: higher Id, then higher slot first.
  if (la->Id != lb->Id) return la->Id > lb->Id;
  return la->MaskIndex > lb->MaskIndex;
}

}  // namespace

void M2dBoolean::SortLinesAt(M2dGraphPoint* p) {
  std::vector<M2dGraphLine*> sorted;
  sorted.reserve(p->LineCount);
  for (uint32_t k = 0; k < p->LineCount; ++k) {
    M2dGraphLine* line = p->Lines[k];
    size_t at = 0;
    while (at < sorted.size() && CompareLineDirections(p, line, sorted[at]) >= 0) ++at;
    sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(at), line);
  }
  std::copy(sorted.begin(), sorted.end(), p->Lines);
}

void M2dBoolean::SortLinesAroundPoints() {
  for (M2dGraphPoint* p = PointList.FirstPoint(); p != nullptr; p = NextOf(p)) SortLinesAt(p);
}

void M2dBoolean::PropagateLevels(M2dGraphPoint* p) {
  const uint32_t n = p->LineCount;
  uint32_t i = 0;
  while (i < n && !(p->Lines[i]->Marks & kLineMarkLevelAssigned)) ++i;
  if (i == n) return;
  const M2dGraphLine* first = p->Lines[i];
  int64_t w = first->Start == p ? first->Level : first->Level + WindingStep(first);
  for (uint32_t k = 1; k < n; ++k) {
    M2dGraphLine* line = p->Lines[(i + k) % n];
    if (line->Start == p) {
      w -= WindingStep(line);
      AssignLevel(line, w, 0);
    } else {
      AssignLevel(line, w, 0);
      w += WindingStep(line);
    }
  }
}

M2dGraphPoint* M2dBoolean::ClassifyByRay(M2dGraphLine* source) {
  const bool vertical = source->Start->X != source->End->X;
  M2dGraphPoint* e;
  if (vertical)
    e = source->Start->X < source->End->X ? source->Start : source->End;
  else
    e = source->Start->Y > source->End->Y ? source->Start : source->End;
  const int64_t x0 = e->X, y0 = e->Y;
  for (M2dGraphPoint* p = PointList.FirstPoint(); p != nullptr; p = NextOf(p)) {
    // X and Y are floors, so comparing with an integer probe needs no products.
    if (vertical)
      p->RaySide = (p->X > x0 || (p->X == x0 && p->FracX > 0)) ? 1 : 0;
    else
      p->RaySide = p->Y < y0 ? 1 : 0;
  }
  std::vector<RayCrossing> crossings;
  for (M2dGraphLine* line = LineList.FirstLine(); line != nullptr; line = NextOf(line)) {
    if (line->Start->RaySide == line->End->RaySide) continue;
    const M2dGraphLine* s = line->SourceLine;
    const int64_t sx = s->Start->X, sy = s->Start->Y;
    const int64_t dx = s->End->X - sx, dy = s->End->Y - sy;
    RayCrossing c{line, dx, dy, (x0 - sx) * dy + sy * dx, dx};
    if (!vertical) c = {line, -dy, dx, (y0 - sy) * dx + sx * dy, dy};
    if (c.DirA < 0) {
      c.DirA = -c.DirA;
      c.DirB = -c.DirB;
    }
    if (c.Denominator < 0) {
      c.Numerator = -c.Numerator;
      c.Denominator = -c.Denominator;
    }
    crossings.insert(std::upper_bound(crossings.begin(), crossings.end(), c, RayCrossingBefore), c);
  }
  int64_t w = 0;
  for (const RayCrossing& c : crossings) {
    M2dGraphLine* line = c.TargetLine;
    if (line->Start->RaySide == 1) {
      AssignLevel(line, w, kLineMarkLevelFromRay);
      w += WindingStep(line);
    } else {
      w -= WindingStep(line);
      AssignLevel(line, w, kLineMarkLevelFromRay);
    }
  }
  return e;
}

void M2dBoolean::ClassifyLines() {
  SortLinesAroundPoints();
  for (M2dGraphPoint* p = PointList.FirstPoint(); p != nullptr; p = NextOf(p)) p->Visited = 0;
  for (M2dGraphLine* l = LineList.FirstLine(); l != nullptr; l = NextOf(l))
    l->Marks = static_cast<uint8_t>(l->Marks & ~(kLineMarkExtraction | kLineMarkLevelFromRay));
  std::deque<M2dGraphPoint*> queue;
  M2dGraphPoint* head = PointList.FirstPoint();
  for (M2dGraphPoint* p = head; p != nullptr; p = NextOf(p)) {
    if (p->LineCount == 0) continue;
    M2dGraphLine* source = p->Lines[0]->SourceLine;
    if (source->Start->Visited) continue;
    M2dGraphPoint* seed = p;
    if (p == head && p->LineCount < 3) {
      M2dGraphLine* l = p->Lines[0];
      AssignLevel(l, (l->Start == p && !l->IsNeutral()) ? -1 : 0, 0);
    } else {
      seed = ClassifyByRay(source);
    }
    seed->Visited = 1;
    queue.push_back(seed);
    while (!queue.empty()) {
      M2dGraphPoint* q = queue.front();
      queue.pop_front();
      PropagateLevels(q);
      for (uint32_t k = 0; k < q->LineCount; ++k) {
        M2dGraphLine* l = q->Lines[k];
        M2dGraphPoint* far = l->Start == q ? l->End : l->Start;
        if (far->Visited) continue;
        far->Visited = 1;
        queue.push_back(far);
      }
    }
  }
  if (MergePieces) MergeSplitPieces();
  if (!KeepDoubleEdges) RemoveProbeLines();
}

namespace {

// Joins piece r into piece q at p when one ends where the other starts: q
// then reaches r's far end, which is returned. Null (nothing changed) when
// they do not chain or the join would make a line from a point to itself.
M2dGraphPoint* JoinPieces(const M2dGraphPoint* p, M2dGraphLine* q, const M2dGraphLine* r) {
  if (q->Start == p && r->End == p && r->Start != q->End) return q->Start = r->Start;
  if (q->End == p && r->Start == p && r->End != q->Start) return q->End = r->End;
  return nullptr;
}

}  // namespace

template <class Predicate>
void M2dBoolean::DeleteLinesIf(Predicate doomed) {
  M2dGraphLine* l = LineList.FirstLine();
  while (l != nullptr) {
    M2dGraphLine* next = NextOf(l);
    if (doomed(*l)) DeleteLine(l);
    l = next;
  }
}

void M2dBoolean::MergeSplitPieces() {
  for (M2dGraphPoint* p = PointList.FirstPoint(); p != nullptr; p = NextOf(p)) {
    if (p->LineCount != 2) continue;
    M2dGraphLine* q = p->Lines[0];
    M2dGraphLine* r = p->Lines[1];
    if (q->Id != r->Id || q->SourceLine != r->SourceLine) continue;
    M2dGraphPoint* far = JoinPieces(p, q, r);
    if (far == nullptr) continue;
    p->RemoveLineRef(q);
    far->AddLineRef(q);
    DeleteLine(r);
    SortLinesAt(q->Start);
    SortLinesAt(q->End);
  }
}

void M2dBoolean::RemoveProbeLines() {
  DeleteLinesIf([](const M2dGraphLine& l) { return l.IsProbe(); });
}

void M2dBoolean::ConvertNeutralLines() {
  for (M2dGraphLine* l = LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
    if (!l->IsNeutral()) continue;
    l->Flags &= ~kLineNeutral;
    l->Level = static_cast<int16_t>(l->Level - 1);
    M2dGraphLine* r = LineList.AddLine(l->End, l->Start, false);
    r->CopyAttributes(*l);
    r->Flags &= ~kLineNeutral;
    r->Level = l->Level;
    const M2dGraphLine* s = l->SourceLine;
    r->SourceLine = s == l ? r : CutLines.AddLine(s->End, s->Start, false);
  }
  SortLinesAroundPoints();
}

void M2dBoolean::SelectResult(int16_t level) {
  DeleteLinesIf([level](const M2dGraphLine& l) {
    return l.IsNeutral() ? l.Level != kLevelKeepNeutral : l.Level != level;
  });
}

void M2dBoolean::MergeResultLines() {
  for (M2dGraphPoint* p = PointList.FirstPoint(); p != nullptr; p = NextOf(p)) {
    if (p->LineCount != 2) continue;
    M2dGraphLine* q = p->Lines[0];
    M2dGraphLine* r = p->Lines[1];
    if (q->Id != r->Id) continue;
    M2dGraphPoint* far = JoinPieces(p, q, r);
    if (far == nullptr) continue;
    // q takes r's place at the far end, keeping that point's order.
    far->Lines[far->IndexOfLine(r)] = q;
    delete[] p->Lines;
    p->Lines = nullptr;
    p->LineCount = 0;
    DeleteLine(r);
  }
}

void M2dBoolean::RemoveUnmarkedLines() {
  DeleteLinesIf([](const M2dGraphLine& l) { return l.Kind() == 0; });
}

void M2dBoolean::Run(int16_t level) {
  if (Refused) return;
  ComputeIntersections();
  ResolveDoubleEdges(!YRanges.empty());
  ClassifyLines();
  if (KeepDoubleEdges) ConvertNeutralLines();
  SelectResult(level);
  if (MergeResult) MergeResultLines();
}

}  // namespace Vorpex
