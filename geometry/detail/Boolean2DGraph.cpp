// The Boolean2D graph: containers, filling from borders, point merging and the
// angular order of edges around a point.

#include <algorithm>
#include <climits>

#include "geometry/detail/Boolean2DEngine.h"
#include "geometry/detail/BorderChecks.h"

namespace Vorpex::Boolean2D {

namespace {

// Integer division, so only whole elements are counted: a 48-byte element gives 85 per block.
constexpr uint64_t PerBlock(size_t elementSize) { return 4096 / elementSize; }

}  // namespace

namespace pairs {

// Every field is written because the chain walkers rely on a null item to mark the end of the
// items and a null NextPair to mark the last pair.
M2dGraphObjectPair* NewPair(PairPool& pool) {
  M2dGraphObjectPair* p = pool.Allocate();
  p->Item[0] = p->Item[1] = nullptr;
  p->Aux = 0;
  p->NextPair = nullptr;
  return p;
}

// Walks from the head each time, so the cost grows with the length of the chain. The first two
// items land in the head pair itself; a third one makes a new pair and takes its slot 0.
void Append(M2dGraphObjectPair& head, void* item, PairPool& pool) {
  M2dGraphObjectPair* p = &head;
  for (;;) {
    if (!p->Item[0]) {
      p->Item[0] = item;
      return;
    }
    if (!p->Item[1]) {
      p->Item[1] = item;
      return;
    }
    if (!p->NextPair) break;
    p = p->NextPair;
  }
  M2dGraphObjectPair* n = NewPair(pool);
  n->Item[0] = item;
  p->NextPair = n;
}

// Stopping at the first empty slot is valid because chains have no holes. Counting pairs instead
// would overstate the result when the last pair is half full.
size_t Count(const M2dGraphObjectPair& head) {
  size_t n = 0;
  for (const M2dGraphObjectPair* p = &head; p; p = p->NextPair) {
    for (int s = 0; s < 2; ++s) {
      if (!p->Item[s]) return n;
      ++n;
    }
  }
  return n;
}

// Visits every slot without stopping at an empty one. Both arguments must be non-null: a null
// `from` would match the empty slots, and a null `to` would punch a hole that ends later walks
// early.
void Replace(M2dGraphObjectPair& head, const void* from, void* to) {
  for (M2dGraphObjectPair* p = &head; p; p = p->NextPair) {
    for (int s = 0; s < 2; ++s) {
      if (p->Item[s] == from) p->Item[s] = to;
    }
  }
}

}  // namespace pairs

// ---------------------------------------------------------------------------

M2dGraphPointList::M2dGraphPointList()
    : MemorySourceWithIterator<M2dGraphPoint>(PerBlock(sizeof(M2dGraphPoint))) {}

M2dGraphPoint* M2dGraphPointList::CreatePoint(int32_t x, int32_t y) {
  M2dGraphPoint* p = NewPoint();
  *p = M2dGraphPoint{};
  p->X = x;
  p->Y = y;
  p->Flags = PointValid;
  return p;
}

// The index of a point in refs is its creation number, which MergeCoincidentPoints uses to break
// ties.
void M2dGraphPointList::CollectPoints(std::vector<M2dGraphPoint*>& refs) {
  refs.clear();
  refs.reserve(Count());
  ForEach([&](M2dGraphPoint* p) { refs.push_back(p); });
}

M2dGraphPoint* M2dGraphPointList::FindStartPoint() {
  M2dGraphPoint* best = nullptr;
  ForEach([&](M2dGraphPoint* p) {
    // Pending crossings are skipped because their coordinates are not computed yet. The strict
    // comparison keeps the earliest created point among those of equal Y; the result is null when
    // no point qualifies.
    if ((p->Flags & PointValid) && !(p->Flags & PointPending) && p->HasLines() && (!best || p->Y < best->Y)) {
      best = p;
    }
  });
  return best;
}

// Counts slots rather than items, two per pair, so three edges give 4. The sorters reserve this
// upper bound once and then need no reallocation for any point.
size_t M2dGraphPointList::MaxLineSlots() {
  size_t most = 0;
  ForEach([&](M2dGraphPoint* p) {
    size_t n = 0;
    for (const M2dGraphObjectPair* q = &p->Lines; q; q = q->NextPair) n += 2;
    most = std::max(most, n);
  });
  return most;
}

// ---------------------------------------------------------------------------

M2dGraphLineList::M2dGraphLineList(PairPool* pairs)
    : MemorySourceWithIterator<M2dGraphLine>(PerBlock(sizeof(M2dGraphLine))), Pairs(pairs) {}

// Leaves the edge lists of both points alone; the caller has to register the edge there, as
// AddLine and ReplaceLine do. Ids rise with each call, so a smaller Id means an older edge.
M2dGraphLine* M2dGraphLineList::CreateLine(M2dGraphPoint* start, M2dGraphPoint* end, M2dGraphLine* parent,
                                           bool transparent, void* user) {
  M2dGraphLine* e = NewLine();
  *e = M2dGraphLine{};
  e->Start = start;
  e->End = end;
  e->Parent = parent;
  e->User = user;
  e->Id = Counter++;
  e->Flags = transparent ? LineTransparent : 0;
  e->Flags2 = LineLive;
  return e;
}

M2dGraphLine* M2dGraphLineList::AddLine(M2dGraphPoint* start, M2dGraphPoint* end, M2dGraphLine* parent,
                                        bool transparent, void* user) {
  M2dGraphLine* e = CreateLine(start, end, parent, transparent, user);
  pairs::Append(start->Lines, e, *Pairs);
  pairs::Append(end->Lines, e, *Pairs);
  return e;
}

// Makes the piece of e between p and q, where p is an end of e whose list still holds e. The piece
// takes over e's slot at p, keeping its place in the list, and is appended at q. With `reverse`
// the piece runs from q to p, so a piece cut at e's End still points the way e does. The old edge
// stays in memory as the Parent, no longer live.
M2dGraphLine* M2dGraphLineList::ReplaceLine(M2dGraphLine* e, M2dGraphPoint* p, M2dGraphPoint* q, bool reverse) {
  M2dGraphLine* piece = reverse ? CreateLine(q, p, e, e->Transparent(), e->User)
                                : CreateLine(p, q, e, e->Transparent(), e->User);
  pairs::Replace(p->Lines, e, piece);
  pairs::Append(q->Lines, piece, *Pairs);
  e->Flags2 &= ~LineLive;
  return piece;
}

// ---------------------------------------------------------------------------

MBooleanGraph::MBooleanGraph() : Pairs(PerBlock(sizeof(M2dGraphObjectPair) + 8)), Lines(&Pairs) {
  // The lists keep the address of the graph's own watch, so Reset can assign a fresh value to it
  // without connecting them again.
  Points.Abort = &Abort;
  Lines.Abort = &Abort;
  Reset();
}

MBooleanGraph::~MBooleanGraph() {
  PointRefs.clear();
  Pairs.Release(false);
  Ranges.clear();
  Lines.Release();
  Points.Release();
}

void MBooleanGraph::Reset() {
  // The bounds start inverted, so the first point added sets both ends of each range.
  MinX = INT_MAX;
  MaxX = INT_MIN;
  MinY = INT_MAX;
  MaxY = INT_MIN;
  MaxSplitCount = 0;
  KeepDoubleEdges = 0;
  Refused = false;
  Abort = AbortWatch{};
  Points.Rewind();
  Lines.Rewind();
  Lines.Counter = 1;
  Ranges.clear();
  Pairs.Release(false);
  PointRefs.clear();
  SortedHead = nullptr;
}

// One refused border makes this and all later calls return false until Reset. The limit is checked
// before anything is created, so a refused border leaves no points or edges behind. `reversed`
// flips only the direction of the edges; points are still created in contour order.
bool MBooleanGraph::AddBorder(const Border& border, bool reversed, bool recordRange) {
  // Crossings are exact only for points within the coordinate limit.
  if (Refused || !detail::BorderWithinCoordinateLimit(border)) {
    Refused = true;
    return false;
  }
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* first = c->FirstPoint;
    if (!first) continue;
    M2dGraphPoint* start = Points.CreatePoint(first->X, first->Y);
    M2dGraphPoint* last = start;
    MinX = std::min(MinX, first->X);
    MaxX = std::max(MaxX, first->X);
    int32_t lowY = first->Y, highY = first->Y;
    int created = 1;
    for (const BorderPoint* q = first->Next; q != first; q = q->Next) {
      // Compares with the last point created, so a run of equal points collapses into one and no
      // zero-length edge arises.
      if (q->X == last->X && q->Y == last->Y) continue;
      M2dGraphPoint* p = Points.CreatePoint(q->X, q->Y);
      ++created;
      lowY = std::min(lowY, q->Y);
      highY = std::max(highY, q->Y);
      MinX = std::min(MinX, q->X);
      MaxX = std::max(MaxX, q->X);
      if (reversed) {
        // The user value comes from the contour point just before q, which is the last of the run
        // when duplicates were skipped.
        Lines.AddLine(p, last, nullptr, false, q->Prev->User);
      } else {
        Lines.AddLine(last, p, nullptr, false, q->Prev->User);
      }
      last = p;
    }
    // All points of the contour share one place, so it has no edges and records no range.
    if (created == 1) continue;
    // A closed square given as four points gets three edges in the loop and its fourth here. If
    // the contour repeats its first point at the end, the loop has already made the fourth edge,
    // and MergeCoincidentPoints later joins the two points.
    if (c->Closed && (last->X != start->X || last->Y != start->Y)) {
      if (reversed) {
        Lines.AddLine(start, last, nullptr, false, first->Prev->User);
      } else {
        Lines.AddLine(last, start, nullptr, false, first->Prev->User);
      }
    }
    if (recordRange) Ranges.push_back(ContourRange{0, lowY, highY});
    MinY = std::min(MinY, lowY);
    MaxY = std::max(MaxY, highY);
  }
  return true;
}

// Leaves SortedHead as a chain of distinct places in (y, x) order, which the sweep walks.
// PointRefs still holds the absorbed duplicates too, sorted the same way.
void MBooleanGraph::MergeCoincidentPoints() {
  Points.CollectPoints(PointRefs);
  // Sorted by (y, x, creation number): equal points stay in creation order, so
  // the point that absorbs its duplicates is always the oldest. The keys are
  // sorted by value, without touching the points.
  struct Key {
    uint64_t Place;
    uint32_t Creation;
  };
  std::vector<Key> keys(PointRefs.size());
  for (uint32_t i = 0; i < PointRefs.size(); ++i) {
    const M2dGraphPoint* p = PointRefs[i];
    // Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7fffffff and 0
    // becomes 0x80000000. With y in the high half, one comparison orders by y, then x.
    keys[i] = {(uint64_t(uint32_t(p->Y) ^ 0x80000000u) << 32) | (uint32_t(p->X) ^ 0x80000000u), i};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.Place != b.Place ? a.Place < b.Place : a.Creation < b.Creation;
  });
  std::vector<M2dGraphPoint*> sorted(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = PointRefs[keys[i].Creation];
  PointRefs.swap(sorted);
  SortedHead = nullptr;
  M2dGraphPoint* tail = nullptr;
  for (M2dGraphPoint* p : PointRefs) {
    // Equal places are adjacent after the sort, so comparing with the last kept point finds every
    // duplicate.
    if (tail && p->X == tail->X && p->Y == tail->Y) {
      MergePoint(tail, p);
      continue;
    }
    if (tail) tail->Next = p; else SortedHead = p;
    tail = p;
  }
  if (tail) tail->Next = nullptr;
}

void MBooleanGraph::MergePoint(M2dGraphPoint* kept, M2dGraphPoint* duplicate) {
  for (M2dGraphObjectPair* q = &duplicate->Lines; q; q = q->NextPair) {
    for (int s = 0; s < 2; ++s) {
      M2dGraphLine* e = static_cast<M2dGraphLine*>(q->Item[s]);
      if (!e) break;
      // Moves one end per visit. An edge with both ends at the duplicate is listed there twice, so
      // the second visit moves its End.
      if (e->Start == duplicate) e->Start = kept; else e->End = kept;
      pairs::Append(kept->Lines, e, Pairs);
    }
  }
  // The duplicate keeps its own edge list; the cleared flag is what makes FindStartPoint and the
  // angular sort pass over it.
  duplicate->Flags &= ~PointValid;
}

// ---------------------------------------------------------------------------
// Angular order around a point, counter-clockwise from straight down.

namespace {

// Dx and Dy point away from the shared point, whichever way the edge runs.
struct AngleRecord {
  int64_t Dx, Dy;
  bool Outgoing;
  M2dGraphLine* Line;
};

// 0: straight down, 1: dx > 0, 2: straight up, 3: dx < 0.
int Quadrant(const AngleRecord& r) {
  if (r.Dx == 0) return r.Dy < 0 ? 0 : 2;
  return r.Dx > 0 ? 1 : 3;
}

AngleRecord MakeRecord(const M2dGraphPoint* p, M2dGraphLine* e) {
  // A piece may end at a rounded crossing, which tilts it slightly, so the direction is taken from
  // the edge it was cut from.
  const M2dGraphLine* dir = e->Parent ? e->Parent : e;
  int64_t dx = int64_t(dir->End->X) - dir->Start->X;
  int64_t dy = int64_t(dir->End->Y) - dir->Start->Y;
  if (e->Parent && (e->Flags2 & LineAgainstParent)) {
    dx = -dx;
    dy = -dy;
  }
  const bool out = e->Start == p;
  // An edge from (0,0) to (6,3) gives (6,3) at its start and (-6,-3) at its end.
  return out ? AngleRecord{dx, dy, true, e} : AngleRecord{-dx, -dy, false, e};
}

// -1, 0 or 1 by the direction's angle, then outgoing before incoming.
int CompareDirection(const AngleRecord& a, const AngleRecord& b) {
  const int qa = Quadrant(a), qb = Quadrant(b);
  if (qa != qb) return qa < qb ? -1 : 1;
  if (qa == 1 || qa == 3) {
    // Compares the slopes Dy/Dx without dividing. Both Dx have the same sign within a quadrant, so
    // their product is positive and the order holds: for (2,1) and (1,3), 1 < 6 puts the first one
    // earlier. Straight up and straight down need no such test, as each is a single direction.
    const int64_t l = a.Dy * b.Dx, r = b.Dy * a.Dx;
    if (l != r) return l < r ? -1 : 1;
  }
  if (a.Outgoing != b.Outgoing) return a.Outgoing ? -1 : 1;
  return 0;
}

// Edges lying on each other are seen in opposite directions from their two ends, one in each half
// turn. Reversing the tie order in the second half therefore keeps their side-by-side order
// consistent along the edge.
bool FirstHalfTurn(const AngleRecord& r) { return Quadrant(r) <= 1; }

// Same direction and sense: by the roots' creation numbers, the older root
// handing its user value to the other edge.
bool LineAgeLess(const AngleRecord& a, const AngleRecord& b) {
  const uint64_t ra = a.Line->Root()->Id, rb = b.Line->Root()->Id;
  if (ra < rb) b.Line->User = a.Line->User;
  if (rb < ra) a.Line->User = b.Line->User;
  return FirstHalfTurn(a) ? ra < rb : ra > rb;
}

bool LineIdLess(const AngleRecord& a, const AngleRecord& b) {
  uint64_t ka, kb;
  // Pieces of one parent share a root, so root numbers would tie and their own numbers decide.
  if (a.Line->Parent == b.Line->Parent) {
    ka = a.Line->Id;
    kb = b.Line->Id;
  } else {
    ka = a.Line->Root()->Id;
    kb = b.Line->Root()->Id;
  }
  return FirstHalfTurn(a) ? ka < kb : ka > kb;
}

// Insertion sort: the comparisons made depend only on the list order, so the
// user values handed over inside LineAgeLess are the same on every platform.
template <class TieLess>
void SortPointLines(M2dGraphPoint* p, std::vector<AngleRecord>& records, std::vector<M2dGraphLine*>& lines,
                    TieLess tieLess) {
  // A single edge has nothing to be ordered against.
  if (!(p->Flags & PointValid) || !p->HasLines() || !p->Lines.Item[1]) return;
  pairs::Collect(p->Lines, lines);
  records.clear();
  for (M2dGraphLine* e : lines) records.push_back(MakeRecord(p, e));
  for (size_t i = 1; i < records.size(); ++i) {
    AngleRecord r = records[i];
    size_t j = i;
    while (j > 0) {
      const int c = CompareDirection(r, records[j - 1]);
      // A full tie stops the shift, so such edges keep their list order.
      if (c > 0 || (c == 0 && !tieLess(r, records[j - 1]))) break;
      records[j] = records[j - 1];
      --j;
    }
    records[j] = r;
  }
  for (size_t i = 0; i < records.size(); ++i) lines[i] = records[i].Line;
  // The number of edges is unchanged, so they fit the existing pairs.
  pairs::Store(p->Lines, lines);
}

}  // namespace

void M2dGraphPointList::SortLinesByAngle() {
  std::vector<AngleRecord> records;
  std::vector<M2dGraphLine*> lines;
  records.reserve(MaxLineSlots());
  InSlices(Abort, Count(), [&](size_t from, size_t to) {
    ForEachAhead(
        hints::Edges, hints::EdgeDirections,
        [&](M2dGraphPoint* p) { SortPointLines(p, records, lines, LineAgeLess); }, from, to);
  });
}

// Unlike SortLinesByAngle, this leaves the user values of the edges untouched.
void M2dGraphPointList::SortLinesByAngleById() {
  std::vector<AngleRecord> records;
  std::vector<M2dGraphLine*> lines;
  records.reserve(MaxLineSlots());
  ForEachAhead(hints::Edges, hints::EdgeDirections,
               [&](M2dGraphPoint* p) { SortPointLines(p, records, lines, LineIdLess); });
}

}  // namespace Vorpex::Boolean2D
