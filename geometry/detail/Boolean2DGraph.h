#pragma once

// Records and containers of the Boolean2D planar graph. Only the engine, the
// normaliser, the window boolean and their tests include this header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/MemoryPool.h"

namespace Vorpex::Boolean2D {

struct M2dGraphLine;
struct M2dGraphPoint;

// Two items, an auxiliary word and the next pair. Edge lists of points hold
// edges; split lists of edges hold points, with the marks of the two items in
// the two low bytes of Aux. Lists have no holes: items fill slots in order.
struct M2dGraphObjectPair {
  void* Item[2];
  uintptr_t Aux;
  M2dGraphObjectPair* NextPair;
};

enum PointFlag : uint8_t {
  PointPending = 0x01,
  PointValid = 0x02,
  PointQueued = 0x10,
  PointDone = 0x40,
  PointPassThrough = 0x80,
};

enum LineFlag : uint8_t {
  LineHorizontalDone = 0x01,
  LineProbe = 0x02,
  LineTransparent = 0x04,
  LineExtracted = 0x08,
  LineReconcile = 0x10,
  LineOverlap = 0x20,
  LineLevelSet = 0x40,
  LineSelected = 0x80,
};

enum LineFlag2 : uint8_t {
  LineIgnored = 0x01,
  LineLive = 0x02,
  // The edge runs against its Parent: its angular direction is the Parent's
  // reversed (the reverse edges made for KeepDoubleEdges).
  LineAgainstParent = 0x04,
  LineIncoming = 0x08,
  LineGrouped = 0x10,
};

enum SplitMark : uint8_t {
  SplitAtStart = 0x01,
  SplitSameAsNext = 0x02,
};

// Masks of MarkOverlappingLines over the 16-bit word Flags | Flags2 << 8.
inline constexpr int16_t kOverlapMaskRemove = 32;   // LineOverlap
inline constexpr int16_t kOverlapMaskKeep = 262;    // LineProbe, LineTransparent, LineIgnored

struct M2dGraphPoint {
  int32_t X;
  int32_t Y;
  uint8_t Flags;
  M2dGraphObjectPair Lines;     // first pair of the edge list
  // One link per phase of a run, so they share their place: the sorted chain
  // (merging and sweep), the point a pending crossing is folded into (cutting;
  // pending points never join the chain) and the winding work list.
  union {
    M2dGraphPoint* Next;        // sorted chain
    M2dGraphPoint* ReplacedBy;  // pending crossing folded into another point
    M2dGraphPoint* WorkNext;    // winding work list
  };
  M2dGraphLine* CrossA;         // pending crossing: the swept edge
  M2dGraphLine* CrossB;         // pending crossing: the other edge

  bool HasLines() const { return Lines.Item[0] != nullptr; }
};

struct M2dGraphLine {
  M2dGraphPoint* Start;
  M2dGraphPoint* End;
  M2dGraphObjectPair* Splits;   // split list (cut points), first pair
  // The last pair of the split list while the sweep fills it; then scratch of
  // the overlap reduction: the edge's other end.
  union {
    M2dGraphObjectPair* SplitTail;
    M2dGraphPoint* Other;
  };
  M2dGraphLine* Parent;         // the edge this one is a piece of
  uint64_t Id;                  // creation number, from 1
  void* User;
  uint32_t SplitCount;
  int16_t Level;                // winding count on the left side
  uint8_t Flags;
  uint8_t Flags2;

  M2dGraphPoint* OtherEnd(const M2dGraphPoint* p) const { return Start == p ? End : Start; }
  const M2dGraphLine* Root() const {
    const M2dGraphLine* r = this;
    while (r->Parent) r = r->Parent;
    return r;
  }
  bool Transparent() const { return Flags & LineTransparent; }
};

// Elements of a memory source, visited in creation order. The source hands
// out elements block by block; runs of consecutive elements are recorded so
// that the elements can be visited without knowing the block layout.
template <class T>
class MemorySourceWithIterator {
 public:
  explicit MemorySourceWithIterator(uint64_t perBlock) : source_(perBlock) {}

  T* New() {
    T* p = source_.Allocate();
    if (!runs_.empty() && runs_.back().first + runs_.back().second == p) {
      ++runs_.back().second;
    } else {
      runs_.push_back({p, 1});
    }
    ++count_;
    return p;
  }
  size_t Count() const { return count_; }

  // Visits the first `limit` elements; f may create new elements meanwhile.
  template <class F>
  void ForEach(F&& f, size_t limit = SIZE_MAX) {
    Visit(runs_, f, limit);
  }
  // Visits the elements from `from` up to `to` (creation order), those
  // there were when it began; f may create new elements meanwhile.
  template <class F>
  void ForEach(F&& f, size_t from, size_t to) {
    Visit(from == 0 ? runs_ : Slice(from, to), f, to - from);
  }

  // Visits every element as ForEach does, first handing the elements 2 * kAhead
  // and kAhead places further on to near and far: hints that fetch into the
  // cache what the visit of those elements will read (their edges, then what
  // the edges point to). f must not create elements.
  template <class Near, class Far, class F>
  void ForEachAhead(Near&& near, Far&& far, F&& f) {
    ForEachAhead(near, far, f, 0, count_);
  }
  // The same for the elements from `from` up to `to` (creation order).
  template <class Near, class Far, class F>
  void ForEachAhead(Near&& near, Far&& far, F&& f, size_t from, size_t to) {
    constexpr size_t kAhead = 8;
    const Runs& runs = from == 0 && to >= count_ ? runs_ : Slice(from, to);
    Cursor visit(runs), hintFar(runs), hintNear(runs);
    for (size_t k = 0; k < kAhead; ++k) {
      if (T* e = hintNear.Next()) near(e);
    }
    for (size_t k = 0; k < kAhead; ++k) {
      if (T* e = hintNear.Next()) near(e);
      if (T* e = hintFar.Next()) far(e);
    }
    while (T* e = visit.Next()) {
      if (T* n = hintNear.Next()) near(n);
      if (T* n = hintFar.Next()) far(n);
      f(e);
    }
  }

  void Rewind() {
    source_.Rewind();
    runs_.clear();
    count_ = 0;
    sliceRun_ = sliceStart_ = 0;
  }
  void Release() {
    source_.Release(false);
    runs_.clear();
    count_ = 0;
    sliceRun_ = sliceStart_ = 0;
  }

 private:
  using Runs = std::vector<std::pair<T*, size_t>>;

  template <class F>
  static void Visit(const Runs& runs, F& f, size_t limit) {
    size_t seen = 0;
    for (size_t r = 0; r < runs.size() && seen < limit; ++r) {
      for (size_t i = 0; i < runs[r].second && seen < limit; ++i, ++seen) f(runs[r].first + i);
    }
  }

  // The runs of the elements from `from` up to `to`, in slice_. A pass
  // takes its slices in order: the search starts where the last one ended.
  const Runs& Slice(size_t from, size_t to) {
    if (from < sliceStart_) sliceRun_ = sliceStart_ = 0;
    for (; sliceRun_ < runs_.size() && sliceStart_ + runs_[sliceRun_].second <= from; ++sliceRun_) {
      sliceStart_ += runs_[sliceRun_].second;
    }
    slice_.clear();
    size_t start = sliceStart_;
    for (size_t r = sliceRun_; r < runs_.size() && start < to; ++r) {
      const size_t end = start + runs_[r].second;
      const size_t a = std::max(from, start), b = std::min(to, end);
      if (a < b) slice_.push_back({runs_[r].first + (a - start), b - a});
      start = end;
    }
    return slice_;
  }

  // Walks the runs in order; null after the last element.
  class Cursor {
   public:
    explicit Cursor(const Runs& runs) : runs_(runs) {}
    T* Next() {
      while (run_ < runs_.size() && index_ == runs_[run_].second) {
        ++run_;
        index_ = 0;
      }
      return run_ < runs_.size() ? runs_[run_].first + index_++ : nullptr;
    }

   private:
    const Runs& runs_;
    size_t run_ = 0;
    size_t index_ = 0;
  };

  MMemorySource<T> source_;
  Runs runs_;
  size_t count_ = 0;
  Runs slice_;
  size_t sliceRun_ = 0, sliceStart_ = 0;  // where the last slice began its search
};

using PairPool = MCyclicMemoryPool<M2dGraphObjectPair>;

// Cache hint: the memory at p will be read soon (null is allowed).
inline void Prefetch(const void* p) { __builtin_prefetch(p); }

// Hints for passes over points and edges in creation order
// (MemorySourceWithIterator::ForEachAhead).
namespace hints {

inline void None(const void*) {}

// A point's first edges.
inline void Edges(const M2dGraphPoint* p) {
  Prefetch(p->Lines.Item[0]);
  Prefetch(p->Lines.Item[1]);
  Prefetch(p->Lines.NextPair);
}

// What the angular order reads of a point's first edges: the edge that gives
// the direction and its ends.
inline void EdgeDirections(const M2dGraphPoint* p) {
  for (const void* item : p->Lines.Item) {
    const auto* e = static_cast<const M2dGraphLine*>(item);
    if (!e) return;
    if (e->Parent) {
      Prefetch(e->Parent);
    } else {
      Prefetch(e->Start);
      Prefetch(e->End);
    }
  }
}

// An edge's first split entries.
inline void Splits(const M2dGraphLine* e) { Prefetch(e->Splits); }
inline void SplitPoints(const M2dGraphLine* e) {
  if (!e->Splits) return;
  Prefetch(e->Splits->Item[0]);
  Prefetch(e->Splits->Item[1]);
}

}  // namespace hints

// Small helpers over pair chains (edge lists and split lists).
namespace pairs {

M2dGraphObjectPair* NewPair(PairPool& pool);

// Appends into the first empty slot of the chain starting at `head`; returns
// the pair that received the item and its slot.
void Append(M2dGraphObjectPair& head, void* item, PairPool& pool);

// Number of items in the chain.
size_t Count(const M2dGraphObjectPair& head);

// Copies the items of the chain into out (cleared first).
template <class T>
void Collect(const M2dGraphObjectPair& head, std::vector<T*>& out) {
  out.clear();
  for (const M2dGraphObjectPair* p = &head; p; p = p->NextPair) {
    for (int s = 0; s < 2; ++s) {
      if (!p->Item[s]) return;
      out.push_back(static_cast<T*>(p->Item[s]));
    }
  }
}

// Writes items back in order from the first slot and clears the tail.
template <class T>
void Store(M2dGraphObjectPair& head, const std::vector<T*>& items) {
  size_t i = 0;
  for (M2dGraphObjectPair* p = &head; p; p = p->NextPair) {
    for (int s = 0; s < 2; ++s) p->Item[s] = i < items.size() ? items[i++] : nullptr;
  }
}

// Calls f(item) for every item of the chain, in order.
template <class T, class F>
void ForEach(const M2dGraphObjectPair& head, F&& f) {
  for (const M2dGraphObjectPair* p = &head; p; p = p->NextPair) {
    for (int s = 0; s < 2; ++s) {
      if (!p->Item[s]) return;
      f(static_cast<T*>(p->Item[s]));
    }
  }
}

// Replaces every slot holding `from` by `to`.
void Replace(M2dGraphObjectPair& head, const void* from, void* to);

}  // namespace pairs

}  // namespace Vorpex::Boolean2D
