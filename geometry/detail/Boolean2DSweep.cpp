// The Boolean2D sweep: probe lines, crossing and touching detection, cutting
// of edges at their split points, and the exact rounding of crossing points.
// Every decision uses exact 64-bit products of 32-bit coordinate differences;
// only parameters along edges are compared in 128 bits.

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "geometry/detail/Boolean2DEngine.h"
#include "geometry/CoordinateLimit.h"
#include "geometry/Invariant.h"

namespace Vorpex::Boolean2D {

namespace {

constexpr int32_t kProbeMargin = 10;
static_assert(kProbeMargin < kEngineMargin, "probe lines stay within the exact range");

uint8_t SplitMarkOf(const M2dGraphObjectPair* p, int slot) { return uint8_t(p->Aux >> (8 * slot)); }

void SetSplitMark(M2dGraphObjectPair* p, int slot, uint8_t mark) {
  p->Aux = (p->Aux & ~(uintptr_t(0xff) << (8 * slot))) | (uintptr_t(mark) << (8 * slot));
}

}  // namespace

void MBooleanGraph::AddProbeLines() {
  if (Ranges.size() < 2) return;
  std::set<int32_t> heights;
  for (size_t g = 0; g < Ranges.size(); ++g) {
    if (Ranges[g].Merged) continue;
    const int32_t h = (Ranges[g].MinY + Ranges[g].MaxY) / 2;
    heights.insert(h);
    for (size_t k = g + 1; k < Ranges.size(); ++k) {
      if (Ranges[k].MinY <= h && h <= Ranges[k].MaxY) Ranges[k].Merged = 1;
    }
  }
  AddProbeComb(std::vector<int32_t>(heights.begin(), heights.end()));
}

void MBooleanGraph::AddProbeComb(const std::vector<int32_t>& heights) {
  const int32_t xl = MinX - kProbeMargin, xr = MaxX + kProbeMargin;
  M2dGraphPoint* previous = nullptr;
  for (int32_t h : heights) {
    M2dGraphPoint* l = Points.CreatePoint(xl, h);
    M2dGraphPoint* r = Points.CreatePoint(xr, h);
    Lines.AddLine(l, r, nullptr, true, nullptr)->Flags |= LineProbe;
    if (!previous) previous = Points.CreatePoint(xl, MinY - kProbeMargin);
    Lines.AddLine(previous, l, nullptr, true, nullptr)->Flags |= LineProbe;
    previous = l;
  }
}

void MBooleanGraph::AddSplitPoint(M2dGraphLine* e, M2dGraphPoint* p) {
  if (!e->Splits) {
    e->Splits = e->SplitTail = pairs::NewPair(Pairs);
  } else if (e->SplitTail->Item[1]) {
    M2dGraphObjectPair* n = pairs::NewPair(Pairs);
    e->SplitTail->NextPair = n;
    e->SplitTail = n;
  }
  e->SplitTail->Item[e->SplitTail->Item[0] ? 1 : 0] = p;
  ++e->SplitCount;
  MaxSplitCount = std::max<uint64_t>(MaxSplitCount, e->SplitCount);
}

namespace {

M2dGraphPoint* NewCrossing(M2dGraphPointList& points, M2dGraphLine* a, M2dGraphLine* b) {
  M2dGraphPoint* x = points.NewPoint();
  *x = M2dGraphPoint{};
  x->CrossA = a;
  x->CrossB = b;
  x->Flags = PointPending | PointValid;
  return x;
}

}  // namespace

namespace {

// The sorted chain as the sweep reads it, laid out in chain order: for every
// point its coordinates and the edges leaving it upward or rightward (in the
// point's list order) with their far ends. Neighbours in the chain, which the
// sweep visits together, lie side by side here, wherever the points and edges
// themselves lie in memory.
struct SweepPoint {
  int32_t X, Y;
  uint32_t First, End;  // its edges: Edges[First .. End)
  M2dGraphPoint* Point;
};

struct SweepEdge {
  int32_t X, Y;  // the far end
  M2dGraphLine* Line;
  M2dGraphPoint* Far;
};

struct SweepChain {
  std::vector<SweepPoint> Points;
  std::vector<SweepEdge> Edges;

  explicit SweepChain(M2dGraphPoint* head) {
    for (M2dGraphPoint* u = head; u; u = u->Next) {
      const uint32_t first = uint32_t(Edges.size());
      pairs::ForEach<M2dGraphLine>(u->Lines, [&](M2dGraphLine* e) {
        M2dGraphPoint* v = e->OtherEnd(u);
        if (v->Y > u->Y || (v->Y == u->Y && v->X > u->X)) Edges.push_back({v->X, v->Y, e, v});
      });
      Points.push_back({u->X, u->Y, first, uint32_t(Edges.size()), u});
    }
  }
};

// e runs upward from u to its far end v; tests it against the edges leaving s
// upward or rightward (s follows u in the chain, at most at v's height).
void SweepUpward(MBooleanGraph& g, const SweepPoint& u, const SweepEdge& e, const SweepChain& chain,
                 const SweepPoint& s) {
  const int64_t xmin = std::min(u.X, e.X), xmax = std::max(u.X, e.X);
  const int64_t dex = int64_t(e.X) - u.X, dey = int64_t(e.Y) - u.Y;
  M2dGraphPoint* const up = u.Point;
  M2dGraphPoint* const vp = e.Far;
  for (uint32_t k = s.First; k < s.End; ++k) {
    const SweepEdge& f = chain.Edges[k];
    if (f.Line == e.Line) continue;
    if (f.Y > s.Y) {
      if (std::max(s.X, f.X) < xmin || std::min(s.X, f.X) > xmax) continue;
      const int64_t dfx = int64_t(f.X) - s.X, dfy = int64_t(f.Y) - s.Y;
      int64_t d = dfx * dey - dfy * dex;
      if (d != 0) {
        int64_t n1 = (int64_t(f.X) - u.X) * (int64_t(s.Y) - u.Y) - (int64_t(s.X) - u.X) * (int64_t(f.Y) - u.Y);
        const int64_t n2 = (int64_t(e.X) - s.X) * (int64_t(u.Y) - s.Y) - (int64_t(u.X) - s.X) * (int64_t(e.Y) - s.Y);
        int64_t m;
        if (d < 0) {
          d = -d;
          n1 = -n1;
          m = n2;
        } else {
          m = -n2;
        }
        if (n1 < 0 || n1 > d || m < 0 || m > d) continue;
        if (m == 0) {
          if (s.Point != up && s.Point != vp) g.AddSplitPoint(e.Line, s.Point);
        } else if (m == d) {
          if (f.Far != up && f.Far != vp) g.AddSplitPoint(e.Line, f.Far);
        } else {
          M2dGraphPoint* x = NewCrossing(g.Points, e.Line, f.Line);
          g.AddSplitPoint(e.Line, x);
          g.AddSplitPoint(f.Line, x);
        }
      } else {
        if ((int64_t(s.X) - u.X) * dey != (int64_t(s.Y) - u.Y) * dex) continue;
        if (!(s.Y < e.Y && f.Y > u.Y)) continue;
        if (s.Y < u.Y) {
          g.AddSplitPoint(f.Line, up);
        } else if (s.Y > u.Y) {
          g.AddSplitPoint(e.Line, s.Point);
        }
        if (f.Y > e.Y) {
          g.AddSplitPoint(f.Line, vp);
        } else if (f.Y < e.Y) {
          g.AddSplitPoint(e.Line, f.Far);
        }
      }
    } else {
      // f is horizontal, seen from its left end s.
      if (!(f.X > s.X && f.X >= xmin && s.X <= xmax)) continue;
      auto side = [&](int32_t px, int32_t py) { return (int64_t(py) - u.Y) * dex - (int64_t(px) - u.X) * dey; };
      if (side(s.X, s.Y) < 0 || side(f.X, f.Y) > 0) continue;
      if (e.Y == s.Y) {
        if (vp != s.Point && vp != f.Far) g.AddSplitPoint(f.Line, vp);
      } else {
        M2dGraphPoint* x = NewCrossing(g.Points, e.Line, f.Line);
        g.AddSplitPoint(e.Line, x);
        g.AddSplitPoint(f.Line, x);
      }
    }
  }
}

}  // namespace

// e is horizontal, u its left end; tests it against the edges at the points of
// its row.
void MBooleanGraph::SweepHorizontal(M2dGraphPoint* rowStart, M2dGraphPoint* u, M2dGraphLine* e) {
  M2dGraphPoint* v = e->OtherEnd(u);
  for (M2dGraphPoint* s = rowStart; s && s->Y == u->Y; s = s->Next) {
    pairs::ForEach<M2dGraphLine>(s->Lines, [&](M2dGraphLine* f) {
      if (f == e) return;
      M2dGraphPoint* t = f->OtherEnd(s);
      if (t->Y > s->Y) {
        if (s != u && s != v && u->X <= s->X && s->X <= v->X) AddSplitPoint(e, s);
      } else if (t->Y == s->Y) {
        if ((f->Flags & LineHorizontalDone) || !(s->X < t->X && s->X < v->X && t->X > u->X)) return;
        if (u->X > s->X) {
          AddSplitPoint(f, u);
        } else if (s != u) {
          AddSplitPoint(e, s);
        }
        if (t->X > v->X) {
          AddSplitPoint(f, v);
        } else if (t != v) {
          AddSplitPoint(e, t);
        }
      }
    });
  }
  e->Flags |= LineHorizontalDone;
}

namespace {

// Columns of the x axis, each listing (by chain position, ascending) the chain
// points that have an edge leaving upward or rightward across that column. An
// edge swept upward only meets edges leaving points listed in the columns its
// x range covers, so visiting those points in chain order makes exactly the
// tests (and registrations, in the same order) of a walk over the whole chain.
class SweepColumns {
 public:
  explicit SweepColumns(const SweepChain& chain) {
    const std::vector<SweepPoint>& points = chain.Points;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const SweepPoint& p : points) {
      lo = std::min(lo, p.X);
      hi = std::max(hi, p.X);
    }
    lo_ = lo;
    const size_t count = std::max<size_t>(1, size_t(std::sqrt(double(points.size()))));
    width_ = std::max<int64_t>(1, (int64_t(hi) - lo) / int64_t(count) + 1);
    // Column span of every point, then the entries column by column in one
    // array (chain positions ascending within a column).
    std::vector<std::pair<uint32_t, uint32_t>> spans(points.size(), {1, 0});
    start_.assign(count + 1, 0);
    for (uint32_t i = 0; i < points.size(); ++i) {
      const SweepPoint& s = points[i];
      if (s.First == s.End) continue;
      int64_t from = INT64_MAX, to = INT64_MIN;
      for (uint32_t k = s.First; k < s.End; ++k) {
        const SweepEdge& f = chain.Edges[k];
        from = std::min<int64_t>(from, std::min(s.X, f.X));
        to = std::max<int64_t>(to, std::max(s.X, f.X));
      }
      spans[i] = {uint32_t(Column(from)), uint32_t(Column(to))};
      for (uint32_t c = spans[i].first; c <= spans[i].second; ++c) ++start_[c + 1];
    }
    for (size_t c = 0; c < count; ++c) start_[c + 1] += start_[c];
    cursor_.assign(start_.begin(), start_.end() - 1);
    entries_.resize(start_[count]);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (uint32_t i = 0; i < points.size(); ++i) {
      for (uint32_t c = spans[i].first; c <= spans[i].second; ++c) entries_[fill[c]++] = {i, points[i].Y};
    }
  }

  // Chain positions after `after` with y up to maxY whose edges may reach the
  // x range [xmin, xmax], ascending and unique. `after` never decreases from
  // one call to the next: each column keeps a cursor on its first entry
  // beyond it.
  void Candidates(uint32_t after, int32_t maxY, int64_t xmin, int64_t xmax, std::vector<uint32_t>& out) {
    out.clear();
    const size_t first = Column(xmin), last = Column(xmax);
    for (size_t c = first; c <= last; ++c) {
      const Entry* end = entries_.data() + start_[c + 1];
      const Entry* it = entries_.data() + cursor_[c];
      while (it != end && it->Position <= after) ++it;
      cursor_[c] = uint32_t(it - entries_.data());
      for (; it != end && it->Y <= maxY; ++it) out.push_back(it->Position);
    }
    if (first != last) {
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
    }
  }

 private:
  size_t Column(int64_t x) const {
    const int64_t c = (x - lo_) / width_;
    return size_t(std::clamp<int64_t>(c, 0, int64_t(start_.size()) - 2));
  }

  int64_t lo_ = 0;
  int64_t width_ = 1;
  struct Entry {
    uint32_t Position;  // in the chain
    int32_t Y;
  };
  std::vector<uint32_t> start_;  // column c: entries_[start_[c] .. start_[c + 1])
  std::vector<uint32_t> cursor_;  // column c: its first entry beyond the last `after`
  std::vector<Entry> entries_;
};

}  // namespace

void MBooleanGraph::SplitAtIntersections() {
  const SweepChain chain(SortedHead);
  SweepColumns columns(chain);
  std::vector<uint32_t> candidates;
  M2dGraphPoint* rowStart = nullptr;
  int32_t rowY = 0;
  InSlices(&Abort, chain.Points.size(), [&](size_t from, size_t to) {
    for (uint32_t i = uint32_t(from); i < to; ++i) {
      const SweepPoint& u = chain.Points[i];
      if (!rowStart || rowY != u.Y) {
        rowStart = u.Point;
        rowY = u.Y;
      }
      for (uint32_t k = u.First; k < u.End; ++k) {
        const SweepEdge& e = chain.Edges[k];
        if (e.Y > u.Y) {
          columns.Candidates(i, e.Y, std::min(u.X, e.X), std::max(u.X, e.X), candidates);
          for (uint32_t c : candidates) SweepUpward(*this, u, e, chain, chain.Points[c]);
        } else {
          SweepHorizontal(rowStart, u.Point, e.Line);
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Ordering the split points along each edge.

namespace {

struct SplitRecord {
  int64_t Num;
  int64_t Den;
  M2dGraphPoint* Point;
  bool Unique;
};

int CompareParameter(const SplitRecord& a, const SplitRecord& b) {
  const __int128 l = __int128(a.Num) * b.Den, r = __int128(b.Num) * a.Den;
  return l < r ? -1 : (l > r ? 1 : 0);
}

SplitRecord MakeSplitRecord(const M2dGraphLine* e, M2dGraphPoint* p) {
  const int64_t dex = int64_t(e->End->X) - e->Start->X, dey = int64_t(e->End->Y) - e->Start->Y;
  SplitRecord r{0, 0, p, true};
  if (p->Flags & PointPending) {
    const M2dGraphLine* f = p->CrossA == e ? p->CrossB : p->CrossA;
    const int64_t dfx = int64_t(f->End->X) - f->Start->X, dfy = int64_t(f->End->Y) - f->Start->Y;
    r.Den = dex * dfy - dey * dfx;
    const int64_t ax = int64_t(f->Start->X) - e->Start->X, ay = int64_t(f->Start->Y) - e->Start->Y;
    const int64_t bx = int64_t(f->End->X) - e->Start->X, by = int64_t(f->End->Y) - e->Start->Y;
    r.Num = ax * by - ay * bx;
  } else if ((dex < 0 ? -dex : dex) > (dey < 0 ? -dey : dey)) {
    r.Den = dex;
    r.Num = int64_t(p->X) - e->Start->X;
  } else {
    r.Den = dey;
    r.Num = int64_t(p->Y) - e->Start->Y;
  }
  if (r.Den < 0) {
    r.Den = -r.Den;
    r.Num = -r.Num;
  }
  return r;
}

void SortEdgeSplits(M2dGraphLine* e, std::vector<SplitRecord>& records) {
  e->Flags &= ~LineReconcile;
  if (!e->Splits) return;
  records.clear();
  for (M2dGraphObjectPair* q = e->Splits; q; q = q->NextPair) {
    for (int s = 0; s < 2 && q->Item[s]; ++s) records.push_back(MakeSplitRecord(e, static_cast<M2dGraphPoint*>(q->Item[s])));
  }
  // A stable sort keeps registration order among equal places, so the result
  // does not depend on the library's sort. Most edges have a few entries: an
  // insertion sort (stable too) spares the merge buffer.
  auto less = [](const SplitRecord& a, const SplitRecord& b) {
    const int c = CompareParameter(a, b);
    if (c != 0) return c < 0;
    return !(a.Point->Flags & PointPending) && (b.Point->Flags & PointPending);
  };
  if (records.size() <= 16) {
    for (size_t i = 1; i < records.size(); ++i) {
      const SplitRecord r = records[i];
      size_t j = i;
      for (; j > 0 && less(r, records[j - 1]); --j) records[j] = records[j - 1];
      records[j] = r;
    }
  } else {
    std::stable_sort(records.begin(), records.end(), less);
  }
  const size_t n = records.size();
  bool shared = false;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (CompareParameter(records[i], records[i + 1]) == 0) {
      records[i].Unique = records[i + 1].Unique = false;
      shared = true;
    }
  }
  size_t i = 0;
  for (M2dGraphObjectPair* q = e->Splits; q; q = q->NextPair) {
    q->Aux = 0;
    for (int s = 0; s < 2 && q->Item[s]; ++s, ++i) {
      q->Item[s] = records[i].Point;
      uint8_t mark = 0;
      if (i == 0 && records[0].Num == 0) mark |= SplitAtStart;
      const bool sameAsNext = i + 1 < n ? CompareParameter(records[i], records[i + 1]) == 0
                                        : records[i].Num == records[i].Den;
      if (sameAsNext) mark |= SplitSameAsNext;
      SetSplitMark(q, s, mark);
    }
  }
  if (records[0].Num == 0 || shared || records[n - 1].Num == records[n - 1].Den) e->Flags |= LineReconcile;
}

M2dGraphPoint* Representative(M2dGraphPoint* p) {
  while ((p->Flags & PointPending) && p->ReplacedBy) p = p->ReplacedBy;
  return p;
}

template <class F>
void ForEachSplit(M2dGraphLine* e, F&& f) {
  for (M2dGraphObjectPair* q = e->Splits; q; q = q->NextPair) {
    for (int s = 0; s < 2 && q->Item[s]; ++s) f(q, s);
  }
}

}  // namespace

void M2dGraphLineList::SortSplitPoints() {
  std::vector<SplitRecord> records;
  InSlices(Abort, Count(), [&](size_t from, size_t to) {
    ForEachAhead(
        hints::Splits, hints::SplitPoints, [&](M2dGraphLine* e) { SortEdgeSplits(e, records); }, from, to);
  });
}

// Places shared by several split entries get one representative: the real
// point when there is one, otherwise the first pending point.
void MBooleanGraph::LinkReconciledPoints() {
  InSlices(&Abort, Lines.Count(), [&](size_t from, size_t to) {
    Lines.ForEach(
        [&](M2dGraphLine* e) {
          if (!(e->Flags & LineReconcile)) return;
          M2dGraphPoint* anchor = e->Start;
          bool joining = SplitMarkOf(e->Splits, 0) & SplitAtStart;
          ForEachSplit(e, [&](M2dGraphObjectPair* q, int s) {
            M2dGraphPoint* p = static_cast<M2dGraphPoint*>(q->Item[s]);
            if (joining) {
              M2dGraphPoint* r = Representative(p);
              if (r != anchor) {
                if (r->Flags & PointPending) {
                  r->ReplacedBy = anchor;
                } else {
                  anchor->ReplacedBy = r;
                  anchor = r;
                }
              }
            } else {
              anchor = Representative(p);
            }
            joining = SplitMarkOf(q, s) & SplitSameAsNext;
          });
          if (joining && anchor != e->End) anchor->ReplacedBy = e->End;
        },
        from, to);
  });
  if (Abort.Stopped) return;
  InSlices(&Abort, Lines.Count(), [&](size_t from, size_t to) {
    Lines.ForEachAhead(
        hints::Splits, hints::SplitPoints,
        [&](M2dGraphLine* e) {
          ForEachSplit(e, [&](M2dGraphObjectPair* q, int s) {
            M2dGraphPoint* p = static_cast<M2dGraphPoint*>(q->Item[s]);
            while ((p->Flags & PointPending) && p->ReplacedBy) {
              p->Flags &= ~PointValid;
              p = p->ReplacedBy;
            }
            q->Item[s] = p;
          });
        },
        from, to);
  });
}

void MBooleanGraph::CutLines() {
  InSlices(&Abort, Lines.Count(), [&](size_t from, size_t to) {
    Lines.ForEach(
        [&](M2dGraphLine* e) {
          if (!e->Splits) return;
          M2dGraphPoint* prev = e->Start;
          bool first = true;
          const uint8_t probe = e->Flags & LineProbe;
          bool cut = false;
          auto piece = [&](M2dGraphLine* l) {
            l->Flags |= probe;
            cut = true;
          };
          ForEachSplit(e, [&](M2dGraphObjectPair* q, int s) {
            M2dGraphPoint* p = static_cast<M2dGraphPoint*>(q->Item[s]);
            if (p == prev) return;
            if (first && p == e->End) {
              prev = p;
            } else if (first) {
              piece(Lines.ReplaceLine(e, e->Start, p, false));
              first = false;
              prev = p;
            } else if (p == e->End) {
              piece(Lines.ReplaceLine(e, e->End, prev, true));
              first = true;
              prev = p;
            } else {
              piece(Lines.AddLine(prev, p, e, e->Transparent(), e->User));
              prev = p;
            }
          });
          if (!first) piece(Lines.ReplaceLine(e, e->End, prev, true));
          if (cut) e->Flags2 &= ~LineLive;
        },
        from, to);
  });
}

void MBooleanGraph::ChainSplitLines() {
  Lines.SortSplitPoints();
  LinkReconciledPoints();
  CutLines();
}

// ---------------------------------------------------------------------------
// Exact rounding of crossing points.

namespace {

// Offset from E1's start along one axis: d * n / den rounded to the nearest
// integer, halves away from the start. 0 <= n <= den.
int64_t RoundedOffset(int64_t d, int64_t n, int64_t den) {
  const uint64_t m = uint64_t(d < 0 ? -d : d);
  const unsigned __int128 dividend = (unsigned __int128)m * uint64_t(n) + uint64_t(den / 2);
  const int64_t q = int64_t(dividend / uint64_t(den));
  return d >= 0 ? q : -q;
}

void ResolveCrossing(M2dGraphPoint* p) {
  const M2dGraphLine* e1 = p->CrossA;
  const M2dGraphLine* e2 = p->CrossB;
  const int64_t d1x = int64_t(e1->End->X) - e1->Start->X, d1y = int64_t(e1->End->Y) - e1->Start->Y;
  const int64_t d2x = int64_t(e2->End->X) - e2->Start->X, d2y = int64_t(e2->End->Y) - e2->Start->Y;
  int64_t d = d2x * d1y - d2y * d1x;
  int64_t n = (int64_t(e2->Start->Y) - e1->Start->Y) * d2x - (int64_t(e2->Start->X) - e1->Start->X) * d2y;
  if (d < 0) {
    d = -d;
    n = -n;
  }
  // The sweep made the point only for edges that cross within both.
  VORPEX_INVARIANT(d > 0 && n >= 0 && n <= d);
  const int32_t sx = e1->Start->X, sy = e1->Start->Y;
  p->X = int32_t(sx + RoundedOffset(d1x, n, d));
  p->Y = int32_t(sy + RoundedOffset(d1y, n, d));
  p->Flags &= ~PointPending;
}

// The crossings among the points from `from` up to `to`. A function of its
// own: most points are no crossing, and inlined into the loop over the
// slices this loop would keep what it reads per point on the stack.
[[gnu::noinline]] void ResolveCrossingsAmong(M2dGraphPointList& points, size_t from, size_t to) {
  auto crossingEdges = [](const M2dGraphPoint* p) {
    if (!(p->Flags & PointPending)) return;
    Prefetch(p->CrossA);
    Prefetch(p->CrossB);
  };
  auto crossingEnds = [](const M2dGraphPoint* p) {
    if (!(p->Flags & PointPending)) return;
    Prefetch(p->CrossA->Start);
    Prefetch(p->CrossA->End);
    Prefetch(p->CrossB->Start);
    Prefetch(p->CrossB->End);
  };
  points.ForEachAhead(
      crossingEdges, crossingEnds,
      [](M2dGraphPoint* p) {
        if ((p->Flags & PointPending) && (p->Flags & PointValid)) ResolveCrossing(p);
      },
      from, to);
}

}  // namespace

void M2dGraphPointList::ResolveCrossingPoints() {
  InSlices(Abort, Count(), [this](size_t from, size_t to) { ResolveCrossingsAmong(*this, from, to); });
}

}  // namespace Vorpex::Boolean2D
