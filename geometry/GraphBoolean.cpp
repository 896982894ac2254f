/*
 * Turns loaded contours into a planar graph whose lines meet only at points. Contours become
 * directed lines with one y range each, and neutral probe lines drawn through those ranges tie
 * separate contours together. After long lines are split, a sweep records each crossing as a
 * fraction on the lines it cuts, and a later pass replaces those lines by pieces. The two stages
 * share the Crossings chain of each line, filled by the sweep and emptied by the cutting.
 * Cancelling opposite lines compares whole lines between the same two points, so it relies on the
 * cutting being done. A derived class carries z values to the new points.
 */
#include "geometry/GraphBoolean.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <new>
#include <set>

#include "geometry/CoordinateLimit.h"
#include "geometry/detail/BorderChecks.h"
#include "geometry/detail/GraphRational.h"

namespace Vorpex {

namespace {

constexpr int32_t kProbeMargin = 10;
static_assert(kProbeMargin < kEngineMargin, "probe lines stay within the exact range");
// Equal to kMaxLineLength, so no tooth of the comb is longer than lines are allowed to be.
constexpr int64_t kProbeStep = 50000;
constexpr int kBandCount = 10;

// Sweep marks of a line (bits 4-6 of Marks).
constexpr uint8_t kSweepEndFirst = 0x10;  // End precedes Start in (X, Y) order
constexpr uint8_t kSweepDownward = 0x20;  // Start.Y >= End.Y
constexpr uint8_t kSweepActive = 0x40;

// These three helpers read the sweep marks, so they hold only after SweepCandidatePairs has set
// them. The first end is the one with the smaller X, or the smaller Y when both X are equal.
M2dGraphPoint* SweepFirst(const M2dGraphLine* l) { return (l->Marks & kSweepEndFirst) ? l->End : l->Start; }
int32_t LowerY(const M2dGraphLine* l) { return (l->Marks & kSweepDownward) ? l->End->Y : l->Start->Y; }
int32_t UpperY(const M2dGraphLine* l) { return (l->Marks & kSweepDownward) ? l->Start->Y : l->End->Y; }

}  // namespace

M2dBoolean::M2dBoolean() = default;

// CutLines is a member of this class, so its lines are deleted here, before the base graph is
// destroyed.
M2dBoolean::~M2dBoolean() { CutLines.DeleteAll(); }

void M2dBoolean::Clear() {
  CutLines.DeleteAll();
  YRanges.clear();
  M2dGraph::Clear();
  Refused = 0;
}

// Clear resets Refused, so the flag must be set after it.
void M2dBoolean::Refuse() {
  Clear();
  Refused = 1;
}

// ---------------------------------------------------------------- loading

bool M2dBoolean::AddContour(const GraphContourPoint* points, size_t count, bool closed, bool reversed) {
  // Crossings are exact only for points within the coordinate limit.
  if (Refused || !std::all_of(points, points + count,
                              [](const GraphContourPoint& p) { return WithinCoordinateLimit(p.X, p.Y); })) {
    Refuse();
    return false;
  }
  // Returns before count - 1 could wrap around for an open contour; no y range is recorded.
  if (count == 0) return true;
  M2dGraphPoint* pa = FindOrAddPoint(points[0].X, points[0].Y);
  int32_t minY = points[0].Y, maxY = points[0].Y;
  const size_t sides = closed ? count : count - 1;
  for (size_t s = 0; s < sides; ++s) {
    const GraphContourPoint& a = points[s];
    const GraphContourPoint& b = points[(s + 1) % count];
    M2dGraphPoint* pb = FindOrAddPoint(b.X, b.Y);
    minY = std::min(minY, b.Y);
    maxY = std::max(maxY, b.Y);
    // Repeated neighbouring points make no line, so a closed contour of one point adds just that
    // point and its y range.
    if (pa != pb) {
      M2dGraphLine* line = reversed ? LineList.AddLine(pb, pa, false) : LineList.AddLine(pa, pb, false);
      line->UserData = a.User;
    }
    pa = pb;
  }
  AddYRange(minY, maxY);
  return true;
}

bool M2dBoolean::AddBorder(const Border& border, bool reversed) {
  if (Refused || !detail::BorderWithinCoordinateLimit(border)) {
    Refuse();
    return false;
  }
  for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    const BorderPoint* first = c->FirstPoint;
    if (first == nullptr) continue;
    ContourScratch.clear();
    const BorderPoint* p = first;
    // Runs until Next comes back to the first point, so the points must form a ring even in an
    // open contour; Closed only decides whether the side from last to first is made.
    do {
      ContourScratch.push_back({p->X, p->Y, p->User});
      p = p->Next;
    } while (p != first);
    AddContour(ContourScratch.data(), ContourScratch.size(), c->Closed != 0, reversed);
  }
  return true;
}

void M2dBoolean::AddYRange(int32_t minY, int32_t maxY) { YRanges.push_back({0, minY, maxY}); }

// ---------------------------------------------------------------- probe comb

void M2dBoolean::AddProbeLines() {
  if (YRanges.size() <= 1) return;
  if (!Bounds.Valid) UpdateBounds();
  const MBounds b = Bounds;
  const int64_t left = std::max<int64_t>(static_cast<int64_t>(b.MinX) - kProbeMargin, INT32_MIN);
  const int64_t right = static_cast<int64_t>(b.MaxX) + kProbeMargin;
  std::set<int32_t> heights;
  for (size_t r = 0; r < YRanges.size(); ++r) {
    // A range already met by an earlier row needs none of its own. With ranges [0, 100], [40, 60]
    // and [200, 300], the row at 50 crosses the first two, the third gets a row at 250, and the
    // spine joins 50 to 250.
    if (YRanges[r].Crossed) continue;
    const int32_t c = static_cast<int32_t>((static_cast<int64_t>(YRanges[r].MinY) + YRanges[r].MaxY) / 2);
    heights.insert(c);
    for (int64_t x = left; x < right; x += kProbeStep) {
      // The comb may reach past the coordinate range at the far right; the
      // last tooth then stops at the largest coordinate.
      const int32_t x0 = static_cast<int32_t>(x);
      const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(x + kProbeStep, INT32_MAX));
      M2dGraphPoint* to = FindOrAddPoint(x1, c);
      M2dGraphPoint* from = FindOrAddPoint(x0, c);
      if (M2dGraphLine* l = LineList.AddLine(from, to, true)) l->Flags |= kLineProbe;
    }
    for (YRange& other : YRanges)
      if (other.MinY <= c && c <= other.MaxY) other.Crossed = 1;
  }
  const int32_t spineX = static_cast<int32_t>(left);
  // The set yields the heights in ascending order, so each spine line joins two neighbouring rows
  // at the points where their first teeth start.
  for (auto it = heights.begin(); it != heights.end() && std::next(it) != heights.end(); ++it) {
    M2dGraphPoint* from = FindOrAddPoint(spineX, *it);
    M2dGraphPoint* to = FindOrAddPoint(spineX, *std::next(it));
    if (M2dGraphLine* l = LineList.AddLine(from, to, true)) l->Flags |= kLineProbe;
  }
}

// ---------------------------------------------------------------- crossings

void M2dBoolean::PushCrossing(M2dGraphLine* line, int64_t numerator, int64_t denominator) {
  // SortCrossings casts both numbers to unsigned, so the denominator has to be positive here.
  // Records are pushed at the head, which leaves the chain unsorted.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  M2dGraphIntersection* r = new (IntersectionPool.Allocate()) M2dGraphIntersection{};
  r->TargetLine = line;
  r->Numerator = numerator;
  r->Denominator = denominator;
  r->Next = line->Crossings;
  line->Crossings = r;
}

// Solves a.Start + (t/d)(a.End - a.Start) = b.Start + (u/d)(b.End - b.Start) in integers. For
// (0,0)-(4,4) and (0,4)-(4,0), den is 32 and t and u are both 16, so each line is cut at 16/32,
// the point (2,2).
void M2dBoolean::IntersectLines(M2dGraphLine* a, M2dGraphLine* b) {
  const int64_t ax = a->Start->X, ay = a->Start->Y, bx = b->Start->X, by = b->Start->Y;
  const int64_t dax = a->End->X - ax, day = a->End->Y - ay;
  const int64_t dbx = b->End->X - bx, dby = b->End->Y - by;
  const int64_t ex = bx - ax, ey = by - ay;
  const int64_t den = day * dbx - dax * dby;
  if (den != 0) {
    // Lines that are not parallel meet once at most, and here that place is already a shared graph
    // point.
    if (a->Start == b->Start || a->Start == b->End || a->End == b->Start || a->End == b->End) return;
    int64_t t = ey * dbx - ex * dby, u = ey * dax - ex * day, d = den;
    if (d < 0) {
      t = -t;
      u = -u;
      d = -d;
    }
    // The limits 0 and d count as crossings: when one line merely ends on the other, the other
    // still has to be cut there.
    if (t < 0 || t > d || u < 0 || u > d) return;
    PushCrossing(a, t, d);
    PushCrossing(b, u, d);
    return;
  }
  if (ey * dax != ex * day) return;
  // Collinear: each endpoint strictly inside the other line cuts it.
  int made = 0;
  const std::array<M2dGraphLine*, 2> lines{a, b};
  for (int i = 0; i < 2 && made < 2; ++i) {
    M2dGraphLine* self = lines[i];
    M2dGraphLine* other = lines[1 - i];
    const int64_t ox = other->Start->X, oy = other->Start->Y;
    const int64_t odx = other->End->X - ox, ody = other->End->Y - oy;
    for (M2dGraphPoint* e : {self->Start, self->End}) {
      // Measures along x unless the other line is vertical. For x ranges 0 to 10 and 5 to 15 on
      // one line, the end at 10 cuts the second at 5/10 and the start at 5 cuts the first at 5/10.
      int64_t n = odx != 0 ? e->X - ox : e->Y - oy;
      int64_t d = odx != 0 ? odx : ody;
      if (d < 0) {
        n = -n;
        d = -d;
      }
      if (n <= 0 || n >= d || made >= 2) continue;
      PushCrossing(other, n, d);
      ++made;
    }
  }
}

// Walks the points and relies on their list running in ascending (X, Y) order: a line becomes
// active at its first end and inactive at its second. A new line is tested only against active
// lines in the y bands it touches.
void M2dBoolean::SweepCandidatePairs() {
  if (!Bounds.Valid) UpdateBounds();
  const int64_t minY = Bounds.MinY, maxY = Bounds.MaxY;
  // The ten bands reach beyond the bounds on both sides, and h is at least 3, so a flat graph
  // causes no division by zero. For y from 0 to 100, h is 13 and base -15, which puts 0 in band 1
  // and 100 in band 8.
  const int64_t h = (maxY - minY + 10) / 10 + 2;
  const int64_t base = (minY + maxY) / 2 - 5 * h;
  auto bandOf = [&](int32_t y) {
    return static_cast<int>(std::clamp<int64_t>((y - base) / h, 0, kBandCount - 1));
  };
  for (M2dGraphLine* l = LineList.FirstLine(); l != nullptr; l = NextOf(l)) {
    uint8_t m = l->Marks & ~kLineMarkSweepMask;
    const M2dGraphPoint* s = l->Start;
    const M2dGraphPoint* e = l->End;
    if (e->X < s->X || (e->X == s->X && e->Y < s->Y)) m |= kSweepEndFirst;
    if (s->Y >= e->Y) m |= kSweepDownward;
    l->Marks = m;
  }
  std::array<std::vector<M2dGraphLine*>, kBandCount> bands;
  for (M2dGraphPoint* p = PointList.FirstPoint(); p != nullptr; p = NextOf(p)) {
    for (uint32_t k = 0; k < p->LineCount; ++k) {
      M2dGraphLine* line = p->Lines[k];
      if (SweepFirst(line) != p) {
        // Clearing the mark is enough; the line leaves each band list when that list is next
        // scanned and compacted.
        line->Marks &= ~kSweepActive;
        continue;
      }
      const int lo = bandOf(LowerY(line)), hi = bandOf(UpperY(line));
      for (int band = lo; band <= hi; ++band) bands[band].push_back(line);
      line->Marks |= kSweepActive;
      for (int band = lo; band <= hi; ++band) {
        std::vector<M2dGraphLine*>& list = bands[band];
        size_t keep = 0;
        for (size_t j = 0; j < list.size(); ++j) {
          M2dGraphLine* other = list[j];
          if (!(other->Marks & kSweepActive)) continue;  // taken out
          list[keep++] = other;
          if (other == line) continue;
          if (UpperY(other) < LowerY(line) || UpperY(line) < LowerY(other)) continue;
          if (other->IsNeutral() && line->IsNeutral() && !KeepDoubleEdges) continue;
          // Two lines that share several bands are tested once in each, so the same crossing can
          // be recorded repeatedly; SortCrossings merges the copies.
          IntersectLines(line, other);
        }
        list.resize(keep);
      }
    }
  }
}

// Computes start + (end - start) * n / d exactly, as a floor plus a remainder over d. From X -4 to
// -1 at 1/2 the numerator is -5, giving -3 and remainder 1, that is -2.5. Only X and Y of the
// line's ends are read, so they must be whole points. IntersectionKey is overwritten by each call.
M2dGraphPoint* M2dBoolean::AddIntersectionPoint(const M2dGraphIntersection& record) {
  const M2dGraphLine* l = record.TargetLine;
  const int64_t n = record.Numerator, d = record.Denominator;
  const detail::Int128 sx = l->Start->X, sy = l->Start->Y;
  const detail::Int128 ex = l->End->X, ey = l->End->Y;
  const detail::FloorQuotient qx = detail::FloorDivide(sx * d + (ex - sx) * n, d);
  const detail::FloorQuotient qy = detail::FloorDivide(sy * d + (ey - sy) * n, d);
  IntersectionKey.X = static_cast<int32_t>(qx.Quotient);
  IntersectionKey.Y = static_cast<int32_t>(qy.Quotient);
  IntersectionKey.FracX = qx.Remainder;
  IntersectionKey.FracY = qy.Remainder;
  IntersectionKey.Denominator = static_cast<uint64_t>(d);
  return FindOrAddPoint(IntersectionKey);
}

namespace {

// Crossings of one line sorted by parameter, equal parameters merged; the
// dropped records are handed to `drop`.
template <class Drop>
M2dGraphIntersection* SortCrossings(M2dGraphIntersection* chain, Drop drop) {
  // Insertion sort by exact comparison, because denominators differ with the crossing partner: 1/2
  // and 2/4 are equal and leave one record.
  M2dGraphIntersection* sorted = nullptr;
  while (chain != nullptr) {
    M2dGraphIntersection* r = chain;
    chain = chain->Next;
    M2dGraphIntersection** at = &sorted;
    int cmp = -1;
    while (*at != nullptr) {
      cmp = detail::CompareFractions(static_cast<uint64_t>(r->Numerator), static_cast<uint64_t>(r->Denominator),
                                     static_cast<uint64_t>((*at)->Numerator),
                                     static_cast<uint64_t>((*at)->Denominator));
      if (cmp <= 0) break;
      at = &(*at)->Next;
    }
    if (*at != nullptr && cmp == 0) {
      drop(r);
      continue;
    }
    r->Next = *at;
    *at = r;
  }
  return sorted;
}

}  // namespace

void M2dBoolean::InsertIntersectionPoints() {
  M2dGraphLine* line = LineList.FirstLine();
  while (line != nullptr) {
    // Taken before the line moves to CutLines, where it would no longer lead on through this list.
    M2dGraphLine* next = NextOf(line);
    M2dGraphIntersection* records =
        SortCrossings(line->Crossings, [this](M2dGraphIntersection* r) { IntersectionPool.Free(r); });
    line->Crossings = nullptr;
    if (records == nullptr) {
      line = next;
      continue;
    }
    // Pieces go to the tail; they carry no crossings, so the walk may pass them.
    LineList.MoveLineTo(line, CutLines);
    M2dGraphPoint* p = line->Start;
    auto makePiece = [&](M2dGraphPoint* from, M2dGraphPoint* to) {
      M2dGraphLine* piece = LineList.AddLine(from, to, false);
      if (piece == nullptr) return piece;
      piece->Flags = static_cast<uint8_t>(line->Flags & (kLineNeutral | kLineProbe | kLineKindMask));
      piece->Id = line->Id;
      piece->SourceLine = line;
      return piece;
    };
    while (records != nullptr) {
      M2dGraphIntersection* r = records;
      records = records->Next;
      // A record at parameter 0 returns the line's own start, so p and q coincide and there may be
      // no piece; the hooks below still run.
      M2dGraphPoint* q = AddIntersectionPoint(*r);
      M2dGraphLine* piece = makePiece(p, q);
      OnPointInserted(q, p, line->End);
      OnLineCut(line);
      if (piece != nullptr) {
        piece->CopyAttributes(*line);
        Masks.LineMasks.CopyData(line->MaskIndex, piece->MaskIndex);
      }
      IntersectionPool.Free(r);
      p = q;
    }
    // A last record at parameter 1 has already reached the end, so no piece remains. Records 1/4
    // and 1/2 on a line from x 0 to 8 give pieces 0-2, 2-4 and 4-8.
    if (p != line->End) {
      M2dGraphLine* piece = makePiece(p, line->End);
      piece->CopyAttributes(*line);
      Masks.LineMasks.CopyData(line->MaskIndex, piece->MaskIndex);
      OnLineCut(line);
    }
    line = next;
  }
}

// The order matters: probe lines come first so that they are split and crossed like the others,
// and splitting precedes the sweep because it replaces lines. Cutting waits until the sweep has
// finished walking the points' line lists.
void M2dBoolean::ComputeIntersections() {
  AddProbeLines();
  SplitLongLines(kMaxLineLength);
  SweepCandidatePairs();
  InsertIntersectionPoints();
}

// ---------------------------------------------------------------- double edges

void M2dBoolean::DeleteLineKeepingCursor(M2dGraphLine* line, M2dGraphLine*& cursor) {
  // Moves the cursor on first, so the caller's walk never continues from a deleted line.
  if (line == cursor) cursor = NextOf(cursor);
  DeleteLine(line);
}

// Opposite lines cancel one for one, since together they leave the same winding on both sides. Two
// lines one way and one the other way leave a single line.
void M2dBoolean::ResolveDoubleEdges(bool keepAsNeutral) {
  M2dGraphLine* p = LineList.FirstLine();
  while (p != nullptr) {
    M2dGraphLine* next = NextOf(p);
    if (p->IsNeutral()) {
      p = next;
      continue;
    }
    M2dGraphPoint* s = p->Start;
    // The index stays put after a deletion, because the line is gone from the point's list and
    // another may now occupy its slot.
    for (uint32_t i = 0; i < s->LineCount;) {
      M2dGraphLine* o = s->Lines[i];
      const bool joinsSame = (o->Start == p->Start && o->End == p->End) || (o->Start == p->End && o->End == p->Start);
      if (o != p && o->IsNeutral() && o->IsProbe() && joinsSame) {
        DeleteLineKeepingCursor(o, next);
        continue;
      }
      ++i;
    }
    M2dGraphLine* reverse = nullptr;
    for (uint32_t i = 0; i < s->LineCount && reverse == nullptr; ++i) {
      M2dGraphLine* o = s->Lines[i];
      if (o != p && o->End == p->Start && o->Start == p->End && !o->IsNeutral()) reverse = o;
    }
    if (reverse != nullptr) {
      DeleteLineKeepingCursor(reverse, next);
      // The survivor is also marked as a probe, so a later non-neutral line between the same
      // points removes it in the loop above.
      if (keepAsNeutral)
        p->Flags |= kLineNeutral | kLineProbe;
      else
        DeleteLine(p);
    }
    p = next;
  }
}

// ---------------------------------------------------------------- z information

M2dBooleanWithZInfo::MZInfo::MZInfo(const MZInfo& other) { *this = other; }

// The new array is filled before the old one is released, so a failed allocation leaves the target
// unchanged. Capacity shrinks to the count, so the next Append reallocates.
M2dBooleanWithZInfo::MZInfo& M2dBooleanWithZInfo::MZInfo::operator=(const MZInfo& other) {
  if (&other == this) return *this;
  std::unique_ptr<int32_t[]> values;
  if (other.ZCount > 0) {
    values = std::make_unique_for_overwrite<int32_t[]>(other.ZCount);
    std::copy(other.ZValues.get(), other.ZValues.get() + other.ZCount, values.get());
  }
  ZValues = std::move(values);
  ZCount = ZCapacity = other.ZCount;
  return *this;
}

void M2dBooleanWithZInfo::MZInfo::Append(int32_t z) {
  if (ZCount == UINT16_MAX) return;
  if (ZCount == ZCapacity) {
    auto grown = std::make_unique_for_overwrite<int32_t[]>(ZCapacity + 1);
    std::copy(ZValues.get(), ZValues.get() + ZCount, grown.get());
    ZValues = std::move(grown);
    ++ZCapacity;
  }
  ZValues[ZCount++] = z;
}

M2dBooleanWithZInfo::M2dBooleanWithZInfo() = default;

// Empties the graph while ZMask still exists; members of this class are gone by the time the base
// destructor runs.
M2dBooleanWithZInfo::~M2dBooleanWithZInfo() { Clear(); }

int32_t M2dBooleanWithZInfo::MeanZ(const M2dGraphPoint* point) const {
  const MZInfo& z = ZMask[point->MaskIndex];
  if (z.ZCount == 0) return 0;
  // 65535 values of 32 bits sum to less than 2^47, so 64 bits cannot overflow.
  int64_t sum = 0;
  for (uint16_t i = 0; i < z.ZCount; ++i) sum += z.ZValues[i];
  return static_cast<int32_t>(sum / z.ZCount);
}

// Tests each axis separately, not the true length. New halves join the tail of the list and are
// tested in turn, so a span of 120000 becomes four of 30000.
void M2dBooleanWithZInfo::SplitLongLines(double maxLength) {
  M2dGraphLine* line = LineList.FirstLine();
  while (line != nullptr) {
    M2dGraphLine* next = NextOf(line);
    M2dGraphPoint* s = line->Start;
    M2dGraphPoint* e = line->End;
    const int64_t dx = static_cast<int64_t>(e->X) - s->X, dy = static_cast<int64_t>(e->Y) - s->Y;
    if (std::fabs(static_cast<double>(dx)) <= maxLength && std::fabs(static_cast<double>(dy)) <= maxLength) {
      line = next;
      continue;
    }
    M2dGraphPoint* m = FindOrAddPoint(static_cast<int32_t>((static_cast<int64_t>(s->X) + e->X) / 2),
                                      static_cast<int32_t>((static_cast<int64_t>(s->Y) + e->Y) / 2));
    // A midpoint on an endpoint cannot shorten the line: keep it whole.
    if (m == s || m == e) {
      line = next;
      continue;
    }
    const MZInfo zs = ZMask[s->MaskIndex];
    const MZInfo ze = ZMask[e->MaskIndex];
    MZInfo& zm = ZMask[m->MaskIndex];
    for (uint16_t i = 0; i < std::min(zs.ZCount, ze.ZCount); ++i)
      zm.Append(static_cast<int32_t>((static_cast<int64_t>(zs.ZValues[i]) + ze.ZValues[i]) / 2));
    // The halves keep the replaced line's attributes (user datum, kind mark,
    // flags) and its copied mask data, as the plain split does, so callers
    // that filter lines by kind after a run keep them.
    for (M2dGraphLine* half : {LineList.AddLine(s, m, false), LineList.AddLine(m, e, false)}) {
      half->CopyAttributes(*line);
      Masks.LineMasks.CopyData(line->MaskIndex, half->MaskIndex);
    }
    // If the replaced line was the last one, the two halves now end the list; the walk resumes at
    // the first of them instead of stopping with both untested.
    if (next == nullptr) next = PrevOf(LineList.LastLine());
    DeleteLine(line);
    line = next;
  }
}

// Each line cut at a point appends its own interpolated values, so a single crossing of lines at z
// 10 and z 20 leaves both in the list and MeanZ gives 15.
M2dGraphPoint* M2dBooleanWithZInfo::AddIntersectionPoint(const M2dGraphIntersection& record) {
  M2dGraphPoint* q = M2dBoolean::AddIntersectionPoint(record);
  const M2dGraphLine* l = record.TargetLine;
  // Copies are needed because q can be an end of this line, and appending to its list would then
  // change the values being read.
  const MZInfo zs = ZMask[l->Start->MaskIndex];
  const MZInfo ze = ZMask[l->End->MaskIndex];
  const double t = static_cast<double>(record.Numerator) / static_cast<double>(record.Denominator);
  MZInfo& zq = ZMask[q->MaskIndex];
  for (uint16_t i = 0; i < std::min(zs.ZCount, ze.ZCount); ++i) {
    // The step is cut toward zero: from z 10 to 15 at 1/2 it is 2, giving 12. Position stays
    // exact, while z goes through double.
    const double step = std::trunc((static_cast<double>(ze.ZValues[i]) - zs.ZValues[i]) * t);
    zq.Append(static_cast<int32_t>(zs.ZValues[i] + static_cast<int64_t>(step)));
  }
  return q;
}

}  // namespace Vorpex
