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

// e runs upward from u to v; tests it against the edges leaving s upward or
// rightward (s follows u in the chain, at most at v's height).
void MBooleanGraph::SweepUpwardAt(M2dGraphPoint* u, M2dGraphLine* e, M2dGraphPoint* s) {
  M2dGraphPoint* v = e->OtherEnd(u);
  const int64_t xmin = std::min(u->X, v->X), xmax = std::max(u->X, v->X);
  const int64_t dex = int64_t(v->X) - u->X, dey = int64_t(v->Y) - u->Y;
  {
    pairs::ForEach<M2dGraphLine>(s->Lines, [&](M2dGraphLine* f) {
      if (f == e) return;
      M2dGraphPoint* t = f->OtherEnd(s);
      if (t->Y < s->Y) return;
      if (t->Y > s->Y) {
        if (std::max(s->X, t->X) < xmin || std::min(s->X, t->X) > xmax) return;
        const int64_t dfx = int64_t(t->X) - s->X, dfy = int64_t(t->Y) - s->Y;
        int64_t d = dfx * dey - dfy * dex;
        if (d != 0) {
          int64_t n1 = (int64_t(t->X) - u->X) * (int64_t(s->Y) - u->Y) -
                       (int64_t(s->X) - u->X) * (int64_t(t->Y) - u->Y);
          const int64_t n2 = (int64_t(v->X) - s->X) * (int64_t(u->Y) - s->Y) -
                             (int64_t(u->X) - s->X) * (int64_t(v->Y) - s->Y);
          int64_t m;
          if (d < 0) {
            d = -d;
            n1 = -n1;
            m = n2;
          } else {
            m = -n2;
          }
          if (n1 < 0 || n1 > d || m < 0 || m > d) return;
          if (m == 0) {
            if (s != u && s != v) AddSplitPoint(e, s);
          } else if (m == d) {
            if (t != u && t != v) AddSplitPoint(e, t);
          } else {
            M2dGraphPoint* x = NewCrossing(Points, e, f);
            AddSplitPoint(e, x);
            AddSplitPoint(f, x);
          }
        } else {
          if ((int64_t(s->X) - u->X) * dey != (int64_t(s->Y) - u->Y) * dex) return;
          if (!(s->Y < v->Y && t->Y > u->Y)) return;
          if (s->Y < u->Y) {
            AddSplitPoint(f, u);
          } else if (s->Y > u->Y) {
            AddSplitPoint(e, s);
          }
          if (t->Y > v->Y) {
            AddSplitPoint(f, v);
          } else if (t->Y < v->Y) {
            AddSplitPoint(e, t);
          }
        }
      } else {
        if (!(t->X > s->X && t->X >= xmin && s->X <= xmax)) return;
        auto side = [&](const M2dGraphPoint* p) {
          return (int64_t(p->Y) - u->Y) * dex - (int64_t(p->X) - u->X) * dey;
        };
        if (side(s) < 0 || side(t) > 0) return;
        if (v->Y == s->Y) {
          if (v != s && v != t) AddSplitPoint(f, v);
        } else {
          M2dGraphPoint* x = NewCrossing(Points, e, f);
          AddSplitPoint(e, x);
          AddSplitPoint(f, x);
        }
      }
    });
  }
}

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
  explicit SweepColumns(const std::vector<M2dGraphPoint*>& chain) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const M2dGraphPoint* p : chain) {
      lo = std::min(lo, p->X);
      hi = std::max(hi, p->X);
    }
    lo_ = lo;
    const size_t count = std::max<size_t>(1, size_t(std::sqrt(double(chain.size()))));
    width_ = std::max<int64_t>(1, (int64_t(hi) - lo) / int64_t(count) + 1);
    // Column span of every point, then the entries column by column in one
    // array (chain positions ascending within a column).
    std::vector<std::pair<uint32_t, uint32_t>> spans(chain.size(), {1, 0});
    start_.assign(count + 1, 0);
    for (uint32_t i = 0; i < chain.size(); ++i) {
      const M2dGraphPoint* s = chain[i];
      int64_t from = INT64_MAX, to = INT64_MIN;
      pairs::ForEach<M2dGraphLine>(s->Lines, [&](const M2dGraphLine* f) {
        const M2dGraphPoint* t = f->OtherEnd(s);
        if (t->Y < s->Y || (t->Y == s->Y && t->X < s->X)) return;
        from = std::min<int64_t>(from, std::min(s->X, t->X));
        to = std::max<int64_t>(to, std::max(s->X, t->X));
      });
      if (from > to) continue;
      spans[i] = {uint32_t(Column(from)), uint32_t(Column(to))};
      for (uint32_t c = spans[i].first; c <= spans[i].second; ++c) ++start_[c + 1];
    }
    for (size_t c = 0; c < count; ++c) start_[c + 1] += start_[c];
    entries_.resize(start_[count]);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (uint32_t i = 0; i < chain.size(); ++i) {
      for (uint32_t c = spans[i].first; c <= spans[i].second; ++c) entries_[fill[c]++] = {i, chain[i]->Y};
    }
  }

  // Chain positions after `after` with y up to maxY whose edges may reach the
  // x range [xmin, xmax], ascending and unique.
  void Candidates(uint32_t after, int32_t maxY, int64_t xmin, int64_t xmax, std::vector<uint32_t>& out) const {
    out.clear();
    const size_t first = Column(xmin), last = Column(xmax);
    for (size_t c = first; c <= last; ++c) {
      const auto begin = entries_.begin() + start_[c], end = entries_.begin() + start_[c + 1];
      auto it = std::upper_bound(begin, end, after, [](uint32_t a, const Entry& e) { return a < e.Position; });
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
  std::vector<Entry> entries_;
};

}  // namespace

void MBooleanGraph::SplitAtIntersections() {
  std::vector<M2dGraphPoint*> chain;
  for (M2dGraphPoint* u = SortedHead; u; u = u->Next) chain.push_back(u);
  const SweepColumns columns(chain);
  std::vector<uint32_t> candidates;
  std::vector<M2dGraphLine*> lines;
  M2dGraphPoint* rowStart = nullptr;
  for (uint32_t i = 0; i < chain.size(); ++i) {
    M2dGraphPoint* u = chain[i];
    if (!rowStart || rowStart->Y != u->Y) rowStart = u;
    pairs::Collect(u->Lines, lines);
    for (M2dGraphLine* e : lines) {
      M2dGraphPoint* v = e->OtherEnd(u);
      if (v->Y > u->Y) {
        columns.Candidates(i, v->Y, std::min(u->X, v->X), std::max(u->X, v->X), candidates);
        for (uint32_t k : candidates) SweepUpwardAt(u, e, chain[k]);
      } else if (v->Y == u->Y && v->X > u->X) {
        SweepHorizontal(rowStart, u, e);
      }
    }
  }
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
  ForEach([&](M2dGraphLine* e) { SortEdgeSplits(e, records); });
}

// Places shared by several split entries get one representative: the real
// point when there is one, otherwise the first pending point.
void MBooleanGraph::LinkReconciledPoints() {
  Lines.ForEach([&](M2dGraphLine* e) {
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
  });
  Lines.ForEach([&](M2dGraphLine* e) {
    ForEachSplit(e, [&](M2dGraphObjectPair* q, int s) {
      M2dGraphPoint* p = static_cast<M2dGraphPoint*>(q->Item[s]);
      while ((p->Flags & PointPending) && p->ReplacedBy) {
        p->Flags &= ~PointValid;
        p = p->ReplacedBy;
      }
      q->Item[s] = p;
    });
  });
}

void MBooleanGraph::CutLines() {
  const size_t existing = Lines.Count();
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
      existing);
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

}  // namespace

void M2dGraphPointList::ResolveCrossingPoints() {
  ForEach([](M2dGraphPoint* p) {
    if ((p->Flags & PointPending) && (p->Flags & PointValid)) ResolveCrossing(p);
  });
}

}  // namespace Vorpex::Boolean2D
