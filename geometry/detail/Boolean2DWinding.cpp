// The Boolean2D run: overlap reduction, winding levels, selection of the
// result edges and their extraction into contours.

#include <vector>

#include <type_traits>

#include "geometry/detail/Boolean2DEngine.h"
#include "geometry/Invariant.h"

namespace Vorpex::Boolean2D {

namespace {

// Turns a graph of directed edges into contours by winding number. BuildWindingGraph thins bundles
// of edges joining the same two points, sorts the edges round each point and spreads levels from
// one start point to whatever is connected with it. SelectResult then keeps the edges of the
// wanted levels, and ExtractResult or ExtractLevel walks them into a Border. The steps communicate
// through flags, levels and lists on the shared edges and points, so their order matters.
constexpr int16_t kNoLevel = 0x7fff;

void OrFlagWord(M2dGraphLine* e, int16_t mask) {
  e->Flags |= uint8_t(mask & 0xff);
  e->Flags2 |= uint8_t((mask >> 8) & 0xff);
}

// Reduces the bundle `group` (edges joining the same two points, list order)
// to its net multiplicity.
void ReduceGroup(const std::vector<M2dGraphLine*>& group, int16_t mask) {
  if (group.size() < 2) return;
  int net = 0;
  for (const M2dGraphLine* e : group) {
    // Leaving edges count 1, arriving ones -1, transparent ones nothing. Three leaving and one
    // arriving give 2: the last loop keeps the first two leaving edges and masks the other two.
    if (!e->Transparent()) net += (e->Flags2 & LineIncoming) ? -1 : 1;
  }
  if (net == 0) {
    // The bundle cancels out, but one transparent edge stays so that the two points remain joined
    // and PropagateWinding can still pass between them.
    group[0]->Flags |= LineProbe | LineTransparent;
    for (size_t i = 1; i < group.size(); ++i) OrFlagWord(group[i], mask);
    return;
  }
  const bool keepIncoming = net < 0;
  int remaining = net < 0 ? -net : net;
  for (M2dGraphLine* e : group) {
    const bool incoming = e->Flags2 & LineIncoming;
    if (remaining > 0 && !e->Transparent() && incoming == keepIncoming) {
      --remaining;
    } else {
      OrFlagWord(e, mask);
    }
  }
}

// A bundle is reduced once, from whichever of its two points is visited first. At the second point
// LineGrouped keeps it from being counted again, and only the filter on LineOverlap still acts on
// it.
void MarkPointOverlaps(M2dGraphPoint* p, int16_t mask, std::vector<M2dGraphLine*>& lines,
                       std::vector<M2dGraphLine*>& group) {
  pairs::Collect(p->Lines, lines);
  for (M2dGraphLine* e : lines) {
    if (e->Flags2 & LineGrouped) continue;
    e->Other = e->OtherEnd(p);
    if (e->End == p) e->Flags2 |= LineIncoming; else e->Flags2 &= ~LineIncoming;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i]->Flags2 & LineGrouped) continue;
    group.clear();
    group.push_back(lines[i]);
    lines[i]->Flags2 |= LineGrouped;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      M2dGraphLine* f = lines[j];
      if (!(f->Flags2 & LineGrouped) && f->Other == lines[i]->Other) {
        f->Flags2 |= LineGrouped;
        group.push_back(f);
      }
    }
    ReduceGroup(group, mask);
  }
  // Remove the surplus edges from the list.
  size_t kept = 0;
  for (M2dGraphLine* e : lines) {
    if (!(e->Flags & LineOverlap)) lines[kept++] = e;
  }
  if (kept == lines.size()) return;
  lines.resize(kept);
  pairs::Store(p->Lines, lines);
  if (lines.empty()) p->Flags &= ~PointValid;
}

bool EndsAt(const M2dGraphLine* e, const M2dGraphPoint* p) { return e->End == p; }

}  // namespace

void M2dGraphPointList::MarkOverlappingLines(int16_t mask) {
  std::vector<M2dGraphLine*> lines, group;
  InSlices(Abort, Count(), [&](size_t from, size_t to) {
    ForEachAhead(
        hints::Edges, hints::None,
        [&](M2dGraphPoint* p) {
          if ((p->Flags & PointValid) && p->HasLines()) MarkPointOverlaps(p, mask, lines, group);
        },
        from, to);
  });
}

// Bundles are found by comparing point addresses, so coincident points must be merged before
// MarkOverlappingLines. PropagateWinding counts its way round each point and needs the sorted
// lists. After a stop the graph is incomplete, so callers check Abort first.
void MBooleanGraph::BuildWindingGraph() {
  AddProbeLines();
  if (Abort.Seen()) return;
  MergeCoincidentPoints();
  if (Abort.Seen()) return;
  SplitAtIntersections();
  if (Abort.Seen()) return;
  ChainSplitLines();
  if (Abort.Seen()) return;
  Points.MarkOverlappingLines(kOverlapMaskRemove);
  if (Abort.Seen()) return;
  Points.SortLinesByAngle();
  if (Abort.Seen()) return;
  PropagateWinding();
  if (Abort.Seen()) return;
  if (KeepDoubleEdges) SplitDoubleEdges();
}

void MBooleanGraph::Run(int mode) {
  if (Refused || !HasLines()) return;
  BuildWindingGraph();
  if (Abort.Seen()) return;
  SelectResult(int16_t(mode), kNoLevel);
  if (Abort.Seen()) return;
  Points.ResolveCrossingPoints();
}

void MBooleanGraph::PropagateWinding() {
  M2dGraphPoint* p0 = Points.FindStartPoint();
  if (!p0) return;
  M2dGraphLine* e0 = static_cast<M2dGraphLine*>(p0->Lines.Item[0]);
  // The winding before the first edge counts as 0, and an ordinary edge stores the lower of its
  // two sides. A leaving edge steps down to -1; an arriving one stores 0 and has 1 behind it.
  e0->Level = (e0->Start == p0 && !e0->Transparent()) ? -1 : 0;
  e0->Flags |= LineLevelSet;
  p0->Flags |= PointQueued;
  p0->WorkNext = nullptr;
  // The walk of a run that watches looks every kItemsPerPoll points, that
  // of any other never (InSlices does not fit: the list grows as the walk
  // goes). Two cursors run ahead on the work list (as far as it reaches yet)
  // and fetch the edges, then the edges' far ends, of the points to come. A
  // cursor left behind by the visits catches up through the list.
  const auto walk = [this, p0](auto watching) {
    constexpr int kAhead = 6;
    M2dGraphPoint* tail = p0;
    M2dGraphPoint* far = p0;
    M2dGraphPoint* near = p0;
    int farLead = 0, nearLead = 0;
    [[maybe_unused]] size_t left = AbortWatch::kItemsPerPoll;
    for (M2dGraphPoint* p = p0; p; p = p->WorkNext, --farLead, --nearLead) {
      if constexpr (decltype(watching)::value) {
        if (--left == 0) {
          if (Abort.Look()) return;
          left = AbortWatch::kItemsPerPoll;
        }
      }
      // The leads fall by one per visit and can go below zero while the list is short. far runs up
      // to 12 points ahead and near up to 6, so near reads edges requested earlier.
      for (; farLead < 2 * kAhead && far->WorkNext; ++farLead) {
        far = far->WorkNext;
        hints::Edges(far);
      }
      for (; nearLead < kAhead && near->WorkNext; ++nearLead) {
        near = near->WorkNext;
        for (const void* item : near->Lines.Item) {
          if (const auto* e = static_cast<const M2dGraphLine*>(item)) {
            Prefetch(e->Start);
            Prefetch(e->End);
          }
        }
      }
      tail = PropagateWindingAtPoint(p, tail);
    }
  };
  if (Abort.Watching) {
    walk(std::true_type{});
  } else {
    walk(std::false_type{});
  }
}

// Starts at the first edge that has a level and goes once round the point, setting the others
// except ignored ones. With four edges and ref 2 the order is 3, 0, 1. The returned tail must be
// passed to the next call.
M2dGraphPoint* MBooleanGraph::PropagateWindingAtPoint(M2dGraphPoint* p, M2dGraphPoint* tail) {
  if (p->Flags & PointDone) return tail;
  std::vector<M2dGraphLine*>& lines = scratch_;
  pairs::Collect(p->Lines, lines);
  size_t ref = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!(lines[i]->Flags2 & LineIgnored) && (lines[i]->Flags & LineLevelSet)) {
      ref = i;
      break;
    }
  }
  auto enqueue = [&](M2dGraphLine* e) {
    M2dGraphPoint* o = e->OtherEnd(p);
    if (o->Flags & PointQueued) return;
    o->Flags |= PointQueued;
    tail->WorkNext = o;
    tail = o;
    o->WorkNext = nullptr;
  };
  // Every point on the work list was reached through an edge with a level.
  VORPEX_INVARIANT(ref < lines.size() || lines.empty());
  if (ref < lines.size()) {
    M2dGraphLine* r = lines[ref];
    // This is the winding just past the reference edge. The loop lowers it before storing at a
    // leaving edge and raises it after storing at an arriving one, so either end of an edge yields
    // the same lower side.
    int level = r->Level + ((EndsAt(r, p) && !r->Transparent()) ? 1 : 0);
    enqueue(r);
    for (size_t k = 1; k < lines.size(); ++k) {
      M2dGraphLine* e = lines[(ref + k) % lines.size()];
      if (e->Flags2 & LineIgnored) continue;
      if (e->Start == p) {
        if (!e->Transparent()) --level;
        e->Level = int16_t(level);
      } else {
        e->Level = int16_t(level);
        if (!e->Transparent()) ++level;
      }
      e->Flags |= LineLevelSet;
      enqueue(e);
    }
  }
  p->Flags |= PointDone;
  tail->WorkNext = nullptr;
  return tail;
}

// Each transparent edge becomes two opposite edges one level below their
// surroundings. The reverse edge is marked as running against its parent so
// that the angular sort places it in its own direction.
void MBooleanGraph::SplitDoubleEdges() {
  // Counted before the pass adds edges. A transparent edge with winding 0 on both sides becomes
  // two edges of level -1: one steps from 0 to -1, its reverse back to 0.
  const size_t existing = Lines.Count();
  Lines.ForEach(
      [&](M2dGraphLine* e) {
        if (!(e->Flags & LineTransparent) || !(e->Flags2 & LineLive)) return;
        e->Level = int16_t(e->Level - 1);
        e->Flags &= ~LineTransparent;
        M2dGraphLine* n = Lines.AddLine(e->End, e->Start, e->Parent, false, e->User);
        n->Flags = e->Flags;
        n->Flags2 = uint8_t(e->Flags2 ^ LineAgainstParent);
        n->Level = e->Level;
      },
      existing);
  Points.SortLinesByAngle();
}

void M2dGraphPointList::SelectLines(int16_t outsideLevel, int16_t insideLevel, bool keepDoubleEdges) {
  std::vector<M2dGraphLine*> lines;
  InSlices(Abort, Count(), [&](size_t from, size_t to) {
    ForEachAhead(
        hints::Edges, hints::None,
        [&](M2dGraphPoint* p) {
          if (!(p->Flags & PointValid)) return;
          pairs::Collect(p->Lines, lines);
          size_t kept = 0;
          for (M2dGraphLine* e : lines) {
            // Both end points judge an edge by the same fields, so they agree on whether it
            // matches.
            const bool keep = e->Transparent()
                                  ? e->Level == insideLevel && (!(e->Flags & LineProbe) || keepDoubleEdges)
                                  : e->Level == outsideLevel;
            if (!keep) continue;
            e->Flags |= LineSelected;
            lines[kept++] = e;
          }
          lines.resize(kept);
          pairs::Store(p->Lines, lines);
          if (kept == 0) {
            p->Flags &= ~PointValid;
            p->Lines.Item[0] = p->Lines.Item[1] = nullptr;
            return;
          }
          const M2dGraphLine* s = static_cast<M2dGraphLine*>(p->Lines.Item[0]);
          const M2dGraphLine* t = static_cast<M2dGraphLine*>(p->Lines.Item[1]);
          // Two pieces of one root edge running its way. The two sides of a
          // slit (KeepDoubleEdges) share a parent too but run against each
          // other; joining them would make an edge from a point to itself.
          if (kept == 2 && s->Parent && s->Parent == t->Parent &&
              ((s->Flags2 ^ t->Flags2) & LineAgainstParent) == 0) {
            p->Flags |= PointPassThrough;
          }
        },
        from, to);
  });
}

// Joins the two pieces of one root edge that meet at a pass-through point.
void MBooleanGraph::CollapsePassThrough() {
  Points.ForEach([&](M2dGraphPoint* p) {
    if ((p->Flags & (PointValid | PointPassThrough)) != (PointValid | PointPassThrough)) return;
    M2dGraphLine* s = static_cast<M2dGraphLine*>(p->Lines.Item[0]);
    M2dGraphLine* t = static_cast<M2dGraphLine*>(p->Lines.Item[1]);
    if (!(s->Flags & t->Flags & LineSelected)) return;
    // The edge ending at p takes over the other's far end and its place in the far point's list.
    // In a chain A-p-q-B visited in that order, the edge from A first reaches q, is found there
    // again and then extends to B.
    if (s->End == p) {
      s->End = t->End;
      pairs::Replace(t->End->Lines, t, s);
      t->Flags &= ~LineSelected;
    } else {
      t->End = s->End;
      pairs::Replace(s->End->Lines, s, t);
      s->Flags &= ~LineSelected;
    }
    p->Flags &= ~PointValid;
  });
}

void MBooleanGraph::SelectResult(int16_t outsideLevel, int16_t insideLevel) {
  Points.SelectLines(outsideLevel, insideLevel, KeepDoubleEdges != 0);
  CollapsePassThrough();
}

// Takes the next edge of cur's level after cur in the end point's list, wrapping round to the
// first one before it. Ordinary edges of one level alternate between arriving and leaving round a
// point, so the successor of an arriving edge leaves. With no other candidate it returns cur,
// which is already extracted and so ends the trace.
M2dGraphLine* NextResultLine(M2dGraphLine* cur) {
  M2dGraphPoint* p = cur->End;
  M2dGraphLine* firstSame = nullptr;
  bool passed = false;
  for (M2dGraphObjectPair* q = &p->Lines; q; q = q->NextPair) {
    for (int s = 0; s < 2; ++s) {
      M2dGraphLine* e = static_cast<M2dGraphLine*>(q->Item[s]);
      if (!e) return firstSame ? firstSame : cur;
      if (e->Level != cur->Level) continue;
      if (passed) return e;
      if (e == cur) passed = true;
      else if (!firstSame) firstSame = e;
    }
  }
  return firstSame ? firstSame : cur;
}

void MBooleanGraph::TraceContour(Border& result, M2dGraphLine* s) {
  BorderContour* contour = result.AddContour();
  s->Flags |= LineExtracted;
  BorderPoint* last = contour->AppendPoint(s->Start->X, s->Start->Y, s->User);
  M2dGraphLine* cur = s;
  double sum = 0;
  M2dGraphLine* stop;
  for (;;) {
    const M2dGraphPoint* a = cur->Start;
    const M2dGraphPoint* b = cur->End;
    // Accumulates twice the signed area, positive for a clockwise ring with y up: the unit square
    // (0,0), (0,1), (1,1), (1,0) gives 2. Coordinates are widened before they are added.
    sum += double(int64_t(a->Y) + b->Y) * double(int64_t(b->X) - a->X);
    last->User = cur->User;
    last = contour->AppendPoint(b->X, b->Y, nullptr);
    M2dGraphLine* n = NextResultLine(cur);
    if (n->Flags & LineExtracted) {
      stop = n;
      break;
    }
    n->Flags |= LineExtracted;
    cur = n;
  }
  // Back at s the ring is closed and its last point repeats the first, so it is removed. An edge
  // that is its own successor loses both points, leaving an empty contour. A dead end after two
  // edges stops at the second one instead and gives an open contour of three points.
  if (stop == s) {
    contour->Closed = 1;
    contour->Orientation = sum > 0 ? 1 : 0;
    contour->RemovePoint(last);
    if (cur == s) contour->RemovePoint(contour->FirstPoint);
  } else {
    contour->Closed = 0;
  }
}

void MBooleanGraph::ExtractResult(Border& result) {
  result.Clear();
  if (Abort.Stopped) return;
  bool found = false;
  int16_t level = 0;
  Lines.ForEach([&](M2dGraphLine* e) {
    if (!(e->Flags & LineSelected) || (e->Flags & LineExtracted)) return;
    if (!found) {
      found = true;
      // The first selected edge fixes the level; selected edges of other levels are left out and
      // can be fetched with ExtractLevel.
      level = e->Level;
    }
    if (e->Level == level && !(e->Flags & LineExtracted)) TraceContour(result, e);
  });
}

void MBooleanGraph::ExtractLevel(Border& result, int16_t level) {
  // Clearing the marks lets one graph be read for several levels in turn.
  Lines.ForEach([](M2dGraphLine* e) { e->Flags &= ~LineExtracted; });
  result.Clear();
  if (Abort.Stopped) return;
  Lines.ForEach([&](M2dGraphLine* e) {
    if ((e->Flags & LineSelected) && !(e->Flags & LineExtracted) && e->Level == level) TraceContour(result, e);
  });
}

void MBooleanGraph::RunMutualDifference() {
  if (Refused || !HasLines()) return;
  BuildWindingGraph();
  if (Abort.Seen()) return;
  Lines.ForEach([](M2dGraphLine* e) {
    // SelectLines accepts a second level only for transparent edges, so those of level -1 are
    // marked transparent to pass its insideLevel test while ordinary edges of level 0 pass as
    // outsideLevel.
    if (!e->Transparent() && e->Level == -1) e->Flags |= LineTransparent;
  });
  SelectResult(0, -1);
  Lines.ForEach([](M2dGraphLine* e) {
    // With the mark gone, the edges of level -1 count as ordinary again; their level still
    // separates them from those of level 0 during tracing.
    if (e->Transparent() && e->Level == -1) e->Flags &= ~LineTransparent;
  });
  Points.ResolveCrossingPoints();
}

}  // namespace Vorpex::Boolean2D
