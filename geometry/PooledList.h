#pragma once

// Intrusive lists of the kernel whose elements are made and destroyed through
// virtual slots, so that a derived list can take them from a pool or a store of
// its own instead of the heap.
//
// S_LIST<T>: singly linked; unsorted (Append, PushFront) or kept sorted by a
// comparator with a bucket index (SetComparator, FindOrInsert, Find, RemoveAfter,
// PopFront). D_LIST<T>: doubly linked, in insertion order.
//
// Ownership: a list owns its elements and deletes them through its own
// DeleteElement; an element belongs to at most one list. The base destructors
// can only reach the base DeleteElement (heap delete), so a derived list that
// overrides CreateElement/DeleteElement calls Clear in its own destructor.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "geometry/Invariant.h"

namespace Vorpex {

template <class T>
struct SLIST_ELEMENT {
  SLIST_ELEMENT* Next;
  T Data;
};

// Bucket index of a sorted S_LIST. For a list that is not empty: entries
// 0 .. BucketCount - 1 are buckets; bucket i holds the elements from its head up
// to, not including, the head of entry i + 1; the boundary entry (position
// BucketCount) holds the last element and counts it; the counts, the boundary's
// included, add up to the list count. Bucket 0 may be empty only while it is the
// only bucket.
struct SLIST_INDEX {
  struct Entry {
    void* Head;  // an SLIST_ELEMENT<T>* of the owning list
    std::int32_t Count;
  };

  std::int32_t FirstBucket = 0;
  std::int32_t BucketCount = 1;
  std::int32_t Capacity = 0;     // entries allocated
  std::int32_t BucketLimit = 20; // most elements a bucket may hold
  std::vector<Entry> Entries;    // Capacity entries

  static constexpr std::int32_t InitialCapacity = 200;

  // 200 entries {null, 0}, bucket limit 20, one bucket.
  void Init() {
    FirstBucket = 0;
    BucketCount = 1;
    Capacity = InitialCapacity;
    BucketLimit = 20;
    Entries.assign(static_cast<std::size_t>(Capacity), Entry{nullptr, 0});
  }

  Entry& Boundary() { return Entries[static_cast<std::size_t>(BucketCount)]; }

  // After an insertion into or a removal from entry i: splits a bucket that holds
  // more than BucketLimit elements, removes an emptied entry (except bucket 0 while
  // it is the only bucket). Element is the list's element type.
  template <class Element>
  void Rebalance(std::int32_t i);

 private:
  template <class Element>
  void Split(std::int32_t i);
};

template <class Element>
void SLIST_INDEX::Rebalance(std::int32_t i) {
  const std::size_t at = static_cast<std::size_t>(i);
  if (Entries[at].Count > BucketLimit) {
    Split<Element>(i);
    return;
  }
  if (Entries[at].Count != 0 || (i == 0 && BucketCount == 1)) return;
  const auto boundary = Entries.begin() + BucketCount;
  std::copy(Entries.begin() + i + 1, boundary + 1, Entries.begin() + i);
  *boundary = Entry{nullptr, 0};
  if (BucketCount > 1) --BucketCount;
}

template <class Element>
void SLIST_INDEX::Split(std::int32_t i) {
  if (Capacity == BucketCount + 1) {
    // Geometric growth while small, linear once large.
    Capacity = Capacity >= 1000 ? Capacity + 1000 : Capacity * 2;
    Entries.resize(static_cast<std::size_t>(Capacity), Entry{nullptr, 0});
  }
  const auto boundary = Entries.begin() + BucketCount;
  std::copy_backward(Entries.begin() + i, boundary + 1, boundary + 2);
  const std::int32_t half = BucketLimit / 2;
  Element* head = static_cast<Element*>(Entries[static_cast<std::size_t>(i)].Head);
  for (std::int32_t k = 0; k < half; ++k) head = head->Next;
  Entries[static_cast<std::size_t>(i) + 1] = Entry{head, half + 1};
  Entries[static_cast<std::size_t>(i)].Count = half;
  ++BucketCount;
}

template <class T>
class S_LIST {
 public:
  using Element = SLIST_ELEMENT<T>;
  // 1 when the key sorts after the payload, -1 when before, 0 when equal.
  using Comparator = int (*)(const T& key, const T& payload);

  S_LIST() = default;
  S_LIST(const S_LIST&) = delete;
  S_LIST& operator=(const S_LIST&) = delete;
  virtual ~S_LIST() {
    Clear();
    delete Index;
  }

  virtual Element* CreateElement() { return new Element(); }
  virtual void DeleteElement(Element* element) { delete element; }

  // Makes the list sorted by comparator with a fresh index. Nothing happens when a
  // comparator is set already, when comparator is null, or when the list holds
  // elements (a fresh index could not describe them).
  void SetComparator(Comparator comparator);

  // Deletes every element, first to last, through DeleteElement. A sorted list
  // loses its index and comparator: call SetComparator again to keep it sorted.
  void Clear();

  // New element with payload value linked after the last one. Does not update the
  // index; for unsorted lists.
  Element* Append(const T& value);

  // New element with payload key linked before the first one. The index is the
  // caller's business (FindOrInsert keeps it).
  Element* PushFront(const T& key);

  // Sorted lists: the element whose payload equals key, made and linked at its
  // sorted place when missing. Null when the list has no comparator.
  Element* FindOrInsert(const T& key);

  // Sorted lists: the element before the one whose payload equals key. Null when
  // the list is empty or unsorted, when key is missing, and when key equals the
  // first element (use PopFront for that one).
  Element* Find(const T& key) const;

  // Unlinks and returns the successor of element (not deleted); null when there is
  // none. Keeps the index consistent.
  Element* RemoveAfter(Element* element);

  // Unlinks and returns the first element (not deleted); null when empty.
  Element* PopFront();

  std::uint64_t Count = 0;
  Element* First = nullptr;
  Element* Last = nullptr;
  Comparator Compare = nullptr;  // null while unsorted
  SLIST_INDEX* Index = nullptr;  // present exactly while Compare is set
  std::int32_t RemovalHint = 0;  // bucket of the last RemoveAfter

 private:
  Element* HeadOf(std::int32_t entry) const {
    return static_cast<Element*>(Index->Entries[static_cast<std::size_t>(entry)].Head);
  }
  Element* LinkAfter(Element* previous, const T& key);
  std::int32_t Bisect(const T& key, std::int32_t& equalEntry) const;
  Element* WalkBefore(Element* from, const T& key) const;
  std::int32_t BucketHolding(const Element* element) const;
  void Rebalance(std::int32_t entry) { Index->template Rebalance<Element>(entry); }
};

template <class T>
void S_LIST<T>::SetComparator(Comparator comparator) {
  if (Compare != nullptr || comparator == nullptr || Count != 0) return;
  Compare = comparator;
  delete Index;
  Index = new SLIST_INDEX();
  Index->Init();
}

template <class T>
void S_LIST<T>::Clear() {
  Element* element = First;
  while (element != nullptr) {
    Element* next = element->Next;
    DeleteElement(element);
    element = next;
  }
  First = Last = nullptr;
  Count = 0;
  if (Index != nullptr) {
    delete Index;
    Index = nullptr;
    Compare = nullptr;
  }
}

template <class T>
typename S_LIST<T>::Element* S_LIST<T>::Append(const T& value) {
  Element* element = CreateElement();
  element->Next = nullptr;
  if (Last != nullptr) Last->Next = element;
  else First = element;
  Last = element;
  ++Count;
  element->Data = value;
  return element;
}

template <class T>
typename S_LIST<T>::Element* S_LIST<T>::PushFront(const T& key) {
  Element* element = CreateElement();
  element->Data = key;
  element->Next = First;
  First = element;
  if (Last == nullptr) Last = element;
  ++Count;
  return element;
}

template <class T>
typename S_LIST<T>::Element* S_LIST<T>::LinkAfter(Element* previous, const T& key) {
  Element* element = CreateElement();
  element->Data = key;
  element->Next = previous->Next;
  previous->Next = element;
  if (Last == previous) Last = element;
  ++Count;
  return element;
}

// Bisection over the bucket heads for a key between the first and the last
// element: the last entry whose head sorts before key. equalEntry receives the
// entry whose head equals key (the search stops there), else -1.
template <class T>
std::int32_t S_LIST<T>::Bisect(const T& key, std::int32_t& equalEntry) const {
  std::int32_t lo = Index->BucketCount;
  std::int32_t hi = 0;
  equalEntry = -1;
  while (lo - hi > 1) {
    const std::int32_t mid = hi + (lo - hi) / 2;
    const int order = Compare(key, HeadOf(mid)->Data);
    if (order == 0) {
      equalEntry = mid;
      return mid;
    }
    if (order < 0) lo = mid;
    else hi = mid;
  }
  return hi;
}

// From an element that sorts before key, the last element that does; its successor
// exists because key does not sort after the last element.
template <class T>
typename S_LIST<T>::Element* S_LIST<T>::WalkBefore(Element* from, const T& key) const {
  while (Compare(key, from->Next->Data) > 0) from = from->Next;
  return from;
}

template <class T>
typename S_LIST<T>::Element* S_LIST<T>::FindOrInsert(const T& key) {
  if (Index == nullptr) return nullptr;
  SLIST_INDEX& index = *Index;
  if (Count == 0) {
    Element* element = PushFront(key);
    index.Entries[0].Head = element;
    index.Boundary().Head = element;
    ++index.Boundary().Count;
    return element;
  }
  int order = Compare(key, HeadOf(0)->Data);
  if (order == 0) return HeadOf(0);
  if (order < 0) {
    Element* element = PushFront(key);
    index.Entries[0].Head = element;
    ++index.Entries[0].Count;
    Rebalance(0);
    return element;
  }
  order = Compare(key, Last->Data);
  if (order == 0) return Last;
  if (order > 0) {
    Element* element = LinkAfter(Last, key);
    index.Boundary().Head = element;
    const std::int32_t before = index.BucketCount - 1;
    ++index.Entries[static_cast<std::size_t>(before)].Count;
    Rebalance(before);
    return element;
  }
  std::int32_t equal;
  const std::int32_t bucket = Bisect(key, equal);
  if (equal >= 0) return HeadOf(equal);
  Element* previous = WalkBefore(HeadOf(bucket), key);
  if (Compare(key, previous->Next->Data) == 0) return previous->Next;
  Element* element = LinkAfter(previous, key);
  ++index.Entries[static_cast<std::size_t>(bucket)].Count;
  Rebalance(bucket);
  return element;
}

template <class T>
typename S_LIST<T>::Element* S_LIST<T>::Find(const T& key) const {
  if (Count == 0 || Index == nullptr) return nullptr;
  if (Compare(key, First->Data) <= 0) return nullptr;
  const int orderToLast = Compare(key, Last->Data);
  if (orderToLast > 0) return nullptr;
  std::int32_t start;
  if (orderToLast == 0) {
    start = Index->BucketCount - 1;
  } else {
    std::int32_t equal;
    start = Bisect(key, equal);
    if (equal >= 0) start = equal - 1;
  }
  Element* previous = WalkBefore(HeadOf(start), key);
  return Compare(key, previous->Next->Data) == 0 ? previous : nullptr;
}

// The bucket holding element (not the first nor the last element): forward scan
// over the bucket heads from one bucket before the removal hint.
template <class T>
std::int32_t S_LIST<T>::BucketHolding(const Element* element) const {
  std::int32_t entry = RemovalHint - 1;
  if (entry < 0 || entry >= Index->BucketCount || Compare(element->Data, HeadOf(entry)->Data) < 0) {
    entry = 0;
  }
  while (Compare(element->Data, HeadOf(entry)->Data) > 0) ++entry;
  return HeadOf(entry) == element ? entry : entry - 1;
}

template <class T>
typename S_LIST<T>::Element* S_LIST<T>::RemoveAfter(Element* element) {
  if (Count == 0 || element == nullptr || element->Next == nullptr) return nullptr;
  Element* removed = element->Next;
  if (Index != nullptr) {
    SLIST_INDEX& index = *Index;
    std::int32_t bucket;
    if (removed == Last) {
      index.Boundary().Head = element;
      bucket = index.BucketCount - 1;
    } else {
      bucket = BucketHolding(removed);
      RemovalHint = bucket;
    }
    SLIST_INDEX::Entry& entry = index.Entries[static_cast<std::size_t>(bucket)];
    --entry.Count;
    if (entry.Head == removed) entry.Head = removed->Next;
    Rebalance(bucket);
  }
  element->Next = removed->Next;
  if (removed == Last) Last = element;
  --Count;
  return removed;
}

template <class T>
typename S_LIST<T>::Element* S_LIST<T>::PopFront() {
  Element* removed = First;
  if (removed == nullptr) return nullptr;
  First = removed->Next;
  if (First == nullptr) Last = nullptr;
  --Count;
  if (Index != nullptr) {
    SLIST_INDEX& index = *Index;
    if (Count != 0) {
      index.Entries[0].Head = First;
      --index.Entries[0].Count;
      Rebalance(0);
    } else {
      index.Boundary() = SLIST_INDEX::Entry{nullptr, 0};
      Rebalance(index.BucketCount);
      index.Entries[0].Head = nullptr;
    }
  }
  return removed;
}

template <class T>
struct DLIST_ELEMENT {
  DLIST_ELEMENT* Next;
  DLIST_ELEMENT* Prev;
  T Data;
};

template <class T>
class D_LIST {
 public:
  using Element = DLIST_ELEMENT<T>;

  D_LIST() = default;
  D_LIST(const D_LIST&) = delete;
  D_LIST& operator=(const D_LIST&) = delete;
  virtual ~D_LIST() { Clear(); }

  virtual Element* CreateElement() { return new Element(); }
  virtual void DeleteElement(Element* element) { delete element; }

  // Links element after the last one.
  void Append(Element* element) {
    element->Next = nullptr;
    element->Prev = Last;
    if (Last != nullptr) Last->Next = element;
    else First = element;
    Last = element;
    ++Count;
  }

  // Unlinks element wherever it lies and clears its links; not deleted. An element
  // that is not linked into this list (removed before) is left alone.
  void Remove(Element* element) {
    const bool linked = (element->Prev != nullptr ? element->Prev->Next == element : First == element) &&
                        (element->Next != nullptr ? element->Next->Prev == element : Last == element);
    if (!linked) return;
    if (element->Prev != nullptr) element->Prev->Next = element->Next;
    else First = element->Next;
    if (element->Next != nullptr) element->Next->Prev = element->Prev;
    else Last = element->Prev;
    element->Next = element->Prev = nullptr;
    --Count;
  }

  // Unlinks and deletes every element, first to last, through DeleteElement.
  void Clear() {
    while (Element* element = First) {
      First = element->Next;
      if (First != nullptr) First->Prev = nullptr;
      --Count;
      DeleteElement(element);
    }
    Last = nullptr;
  }

  std::uint64_t Count = 0;
  Element* First = nullptr;
  Element* Last = nullptr;
};

}  // namespace Vorpex
