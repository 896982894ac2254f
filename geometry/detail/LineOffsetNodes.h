#pragma once

// Node containers of the line offsetter: singly linked node lists whose nodes
// are recycled through spare lists (never freed while their owner lives), rows
// that are themselves node lists, and a sorted node list with a bucket index.
// Every container belongs to one thread; the process-wide spare lists are only
// read as the first element source of new rows and freed at process exit.

#include <cstdint>

#include "geometry/Border.h"

namespace Vorpex::LineOffset {

// Nodes taken from an empty spare list are allocated this many at a time.
inline constexpr int32_t kRefillCount = 1024;
// Most nodes one bucket of a SortedNodeList holds before it is split.
inline constexpr int32_t kBucketLimit = 20;
// Bucket index entries are added and dropped this many at a time.
inline constexpr int32_t kIndexGrowth = 1000;

// Stamp of a blocked-segment side the wave has not reached.
inline constexpr uint64_t kStampUnset = 4294967295u;

// ---------------------------------------------------------------- node kinds

// A stretch of a row covered by cells; along-row coordinates, Lo <= Hi.
struct RowInterval {
  int32_t Lo = 0;
  int32_t Hi = 0;
  RowInterval* Next = nullptr;
};

// A stretch of a row outside the grown region. Stamps hold the wave distance
// at which the wave first reached a side (kStampUnset = not yet; the row's
// outer ends carry 0). The points are the region crossings at the sides (null
// at the row start / row end), with the contour they belong to.
struct BlockedSegment {
  int32_t Start = 0;
  int32_t End = 0;
  uint64_t StartStamp = kStampUnset;
  uint64_t EndStamp = kStampUnset;
  BorderPoint* StartPoint = nullptr;
  BorderPoint* EndPoint = nullptr;
  BorderContour* StartContour = nullptr;
  BorderContour* EndContour = nullptr;
  BlockedSegment* Next = nullptr;
};

// A contour side, its ends ordered by the scan coordinate (on a tie the side's
// start is Lower). Seq is given when the edge is made and orders equal keys.
struct RasterEdge {
  BorderPoint* Lower = nullptr;
  BorderPoint* Upper = nullptr;
  uint8_t Upward = 0;  // the contour runs from Lower to Upper
  BorderContour* Contour = nullptr;
  uint64_t Seq = 0;
  RasterEdge* Next = nullptr;
};

// Where a side crosses a row: along-row coordinate and the side's start point
// in contour order.
struct RowCrossing {
  int32_t Along = 0;
  BorderPoint* Point = nullptr;
  BorderContour* Contour = nullptr;
  uint64_t Seq = 0;
  RowCrossing* Next = nullptr;
};

// One side of an outline being traced row by row: (along, scan) points.
struct RowOutlineTracer {
  int32_t PrevA = 0, PrevC = 0;
  int32_t CurA = 0, CurC = 0;
  int32_t LastStep = 0;
  uint8_t Fresh = 1;
  uint8_t Side = 0;  // 0 follows interval starts, 1 interval ends
  RowOutlineTracer* Next = nullptr;
};

// ---------------------------------------------------------------- node lists

// Count, head and tail of a chain linked through the nodes' Next. A list that
// holds nodes knows the spare list they come from and go back to; a spare
// list has none.
template <class T>
struct NodeList {
  int32_t Count = 0;
  T* Head = nullptr;
  T* Tail = nullptr;
  NodeList* Spare = nullptr;
};

template <class T>
using SpareList = NodeList<T>;

// Appends a chain of n nodes (head..tail) in one splice.
template <class T>
void Splice(NodeList<T>& to, T* head, T* tail, int32_t n) {
  if (n == 0) return;
  tail->Next = nullptr;
  if (to.Tail) to.Tail->Next = head; else to.Head = head;
  to.Tail = tail;
  to.Count += n;
}

// Unlinks the head; null when empty. The node's Next is cleared.
template <class T>
T* UnlinkHead(NodeList<T>& list) {
  T* n = list.Head;
  if (!n) return nullptr;
  list.Head = n->Next;
  if (!list.Head) list.Tail = nullptr;
  --list.Count;
  n->Next = nullptr;
  return n;
}

// A node from the spare list, refilled with kRefillCount new nodes when empty.
template <class T>
T* Take(SpareList<T>& spare) {
  if (!spare.Head) {
    for (int32_t i = 0; i < kRefillCount; ++i) {
      T* n = new T();
      Splice(spare, n, n, 1);
    }
  }
  return UnlinkHead(spare);
}

template <class T>
void GiveBack(SpareList<T>& spare, T* node) {
  Splice(spare, node, node, 1);
}

// Hands every node back to the list's spare list in one splice.
template <class T>
void Empty(NodeList<T>& list) {
  if (list.Head) Splice(*list.Spare, list.Head, list.Tail, list.Count);
  list.Head = list.Tail = nullptr;
  list.Count = 0;
}

template <class T>
T* Append(NodeList<T>& list) {
  T* n = Take(*list.Spare);
  Splice(list, n, n, 1);
  return n;
}

// A node linked after `after`, or at the head for null.
template <class T>
T* InsertAfter(NodeList<T>& list, T* after) {
  T* n = Take(*list.Spare);
  if (!after) {
    n->Next = list.Head;
    list.Head = n;
    if (!list.Tail) list.Tail = n;
  } else {
    n->Next = after->Next;
    after->Next = n;
    if (list.Tail == after) list.Tail = n;
  }
  ++list.Count;
  return n;
}

// Unlinks the node after `after` (the head for null) and gives it back.
template <class T>
void RemoveAfter(NodeList<T>& list, T* after) {
  T* n = after ? after->Next : list.Head;
  if (!n) return;
  if (after) after->Next = n->Next; else list.Head = n->Next;
  if (list.Tail == n) list.Tail = after;
  --list.Count;
  GiveBack(*list.Spare, n);
}

template <class T>
void RemoveHead(NodeList<T>& list) {
  RemoveAfter(list, static_cast<T*>(nullptr));
}

// Deletes every node of a spare list.
template <class T>
void FreeNodes(SpareList<T>& spare) {
  while (T* n = UnlinkHead(spare)) delete n;
}

// ---------------------------------------------------------------- rows

// A row: a node list of elements plus the link to the next row.
template <class E>
struct RowNode : NodeList<E> {
  RowNode* Next = nullptr;
};

using IntervalRow = RowNode<RowInterval>;
using SegmentRow = RowNode<BlockedSegment>;

// The process-wide spare lists, one per node kind. Constant-initialised so
// they exist before any static constructor runs; freed at exit.
template <class T>
SpareList<T>& ProcessSpareList();

// Rows taken for a row list; new rows start with the process-wide element
// spare list as their element source, which the owner then replaces.
template <class E>
RowNode<E>* NewRow(NodeList<RowNode<E>>& rows) {
  SpareList<RowNode<E>>& spare = *rows.Spare;
  if (!spare.Head) {
    for (int32_t i = 0; i < kRefillCount; ++i) {
      auto* r = new RowNode<E>();
      r->Spare = &ProcessSpareList<E>();
      Splice(spare, r, r, 1);
    }
  }
  RowNode<E>* r = UnlinkHead(spare);
  Splice(rows, r, r, 1);
  return r;
}

// Frees a row spare list: each row first returns its elements to its source.
template <class E>
void FreeRows(SpareList<RowNode<E>>& spare) {
  while (RowNode<E>* r = UnlinkHead(spare)) {
    Empty(*r);
    delete r;
  }
}

// ---------------------------------------------------------------- sorted list

// A node list kept in the order of Compare, with an index of buckets (first
// node, node count) of at most kBucketLimit nodes each. Nodes comparing equal
// to one already held are not inserted, so comparisons break ties by a
// creation number, never by addresses.
template <class T>
class SortedNodeList : public NodeList<T> {
 public:
  using Compare = int (*)(const T*, const T*);
  struct Bucket {
    T* First = nullptr;
    int32_t Count = 0;
  };

  explicit SortedNodeList(Compare compare = nullptr, uint8_t freeingMode = 0)
      : Cmp(compare), FreeingMode(freeingMode) {}
  ~SortedNodeList() { delete[] Index; }
  SortedNodeList(const SortedNodeList&) = delete;
  SortedNodeList& operator=(const SortedNodeList&) = delete;

  void SetCompare(Compare compare) { Cmp = compare; }
  int32_t BucketCount() const { return Entries; }
  const Bucket& BucketAt(int32_t i) const { return Index[i]; }

  // False when an equal node is already held (the node stays the caller's).
  bool Insert(T* node) {
    if (!this->Head) {
      node->Next = nullptr;
      this->Head = this->Tail = node;
      this->Count = 1;
      Reserve(1);
      Entries = 1;
      Index[0] = {node, 1};
      return true;
    }
    int c = Cmp(node, this->Head);
    if (c == 0) return false;
    if (c < 0) {
      node->Next = this->Head;
      this->Head = node;
      ++this->Count;
      Index[0].First = node;
      ++Index[0].Count;
      SplitIfFull(0);
      return true;
    }
    int32_t b = Entries - 1;
    c = Cmp(node, Index[b].First);
    if (c == 0) return false;
    if (c < 0) {
      b = BucketOf(node);
      if (b < 0) return false;
    }
    // Linear walk inside bucket b, past every node the new one is greater than.
    T* prev = Index[b].First;
    T* const stop = b + 1 < Entries ? Index[b + 1].First : nullptr;
    for (T* n = prev->Next; n != stop; n = n->Next) {
      c = Cmp(node, n);
      if (c == 0) return false;
      if (c < 0) break;
      prev = n;
    }
    node->Next = prev->Next;
    prev->Next = node;
    if (this->Tail == prev) this->Tail = node;
    ++this->Count;
    ++Index[b].Count;
    SplitIfFull(b);
    return true;
  }

  // Unlinks the head without giving it back; null when empty.
  T* PopHead() {
    T* n = UnlinkHead(*this);
    if (!n) return nullptr;
    Bucket& first = Index[0];
    if (--first.Count == 0) {
      for (int32_t i = 1; i < Entries; ++i) Index[i - 1] = Index[i];
      Index[--Entries] = {};
      ShrinkIfFreeing();
    } else {
      first.First = this->Head;
    }
    return n;
  }

  void RemoveHead() {
    if (T* n = PopHead()) GiveBack(*this->Spare, n);
  }

  // The bucket whose head is the last one not greater than the node; -1 when
  // the node is before the first head or equals a bucket head.
  int32_t BucketOf(const T* node) const {
    if (Entries == 0 || Cmp(node, Index[0].First) < 0) return -1;
    int32_t lo = 0, hi = Entries - 1;
    const int last = Cmp(node, Index[hi].First);
    if (last == 0) return -1;
    if (last > 0) return hi;
    while (hi - lo > 1) {
      const int32_t mid = (lo + hi) / 2;
      const int c = Cmp(node, Index[mid].First);
      if (c == 0) return -1;
      if (c < 0) hi = mid; else lo = mid;
    }
    return lo;
  }

  // Gives every node back in one splice; a given comparison replaces the old.
  void Clear(Compare compare = nullptr) {
    if (FreeingMode) {
      delete[] Index;
      Index = nullptr;
      Capacity = 0;
    } else {
      for (int32_t i = 0; i < Entries; ++i) Index[i] = {};
    }
    Entries = 0;
    if (compare) Cmp = compare;
    Empty(*this);
  }

 private:
  void Reserve(int32_t needed) {
    if (needed <= Capacity) return;
    int32_t cap = Capacity;
    while (cap < needed) cap += kIndexGrowth;
    auto* grown = new Bucket[cap];
    for (int32_t i = 0; i < Entries; ++i) grown[i] = Index[i];
    delete[] Index;
    Index = grown;
    Capacity = cap;
  }

  void ShrinkIfFreeing() {
    if (!FreeingMode || Capacity - Entries < kIndexGrowth) return;
    int32_t cap = Capacity;
    while (cap - Entries >= kIndexGrowth) cap -= kIndexGrowth;
    Bucket* smaller = cap > 0 ? new Bucket[cap] : nullptr;
    for (int32_t i = 0; i < Entries; ++i) smaller[i] = Index[i];
    delete[] Index;
    Index = smaller;
    Capacity = cap;
  }

  // A bucket over the limit keeps half the limit; a new entry after it starts
  // at the node that many places further on and holds the rest.
  void SplitIfFull(int32_t b) {
    if (Index[b].Count <= kBucketLimit) return;
    Reserve(Entries + 1);
    T* n = Index[b].First;
    for (int32_t i = 0; i < kBucketLimit / 2; ++i) n = n->Next;
    for (int32_t i = Entries; i > b + 1; --i) Index[i] = Index[i - 1];
    Index[b + 1] = {n, Index[b].Count - kBucketLimit / 2};
    Index[b].Count = kBucketLimit / 2;
    ++Entries;
  }

  Compare Cmp;
  Bucket* Index = nullptr;
  int32_t Entries = 0;
  int32_t Capacity = 0;
  uint8_t FreeingMode;
};

}  // namespace Vorpex::LineOffset
