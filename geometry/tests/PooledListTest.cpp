/*
 * Exercises a singly linked list with its bucket index, a doubly linked list, and a list fed from
 * a memory pool, by reading their public fields after each operation. In the index, a bucket
 * counts the elements from its head up to the next bucket's head, and one boundary entry behind
 * the last bucket holds the list's last element alone. Sorted lists need a comparator before the
 * first insertion. Removal takes two steps, a lookup that yields the predecessor and an unlink
 * behind it, after which the caller owns the element. ExpectIndexConsistent recounts the index
 * against the chain between such steps.
 */
#include "geometry/PooledList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <random>
#include <set>
#include <vector>

#include "geometry/MemoryPool.h"

namespace Vorpex {
namespace {

// Compares instead of subtracting, so keys at opposite ends of the int range cannot overflow. The
// sign is that of key relative to payload.
int CompareInts(const int& key, const int& payload) { return key > payload ? 1 : (key < payload ? -1 : 0); }

using IntList = S_LIST<int>;
using IntElement = SLIST_ELEMENT<int>;

std::vector<int> Values(const IntList& list) {
  std::vector<int> values;
  for (const IntElement* e = list.First; e != nullptr; e = e->Next) values.push_back(e->Data);
  return values;
}

// Heads are untyped pointers in the index, so the cast must name the list's real element type.
// Passing BucketCount as the entry reads the boundary, which is the largest key.
int HeadValue(const IntList& list, std::int32_t entry) {
  return static_cast<const IntElement*>(list.Index->Entries[static_cast<std::size_t>(entry)].Head)->Data;
}

// Checks every invariant of the bucket index against the list itself.
void ExpectIndexConsistent(const IntList& list) {
  // A failed ASSERT leaves only this helper. The calling test runs on, so its own later
  // dereferences are not guarded by these checks.
  ASSERT_NE(list.Index, nullptr);
  const SLIST_INDEX& index = *list.Index;
  ASSERT_EQ(static_cast<std::size_t>(index.Capacity), index.Entries.size());
  // Strictly less, because the boundary entry sits at Entries[BucketCount] and needs a slot of its
  // own.
  ASSERT_LT(index.BucketCount, index.Capacity);
  EXPECT_EQ(index.FirstBucket, 0);
  // An empty list still keeps one bucket, and its boundary counts 0 instead of the usual 1.
  if (list.Count == 0) {
    EXPECT_EQ(index.BucketCount, 1);
    EXPECT_EQ(index.Entries[1].Count, 0);
    return;
  }
  EXPECT_EQ(index.Entries[0].Head, list.First);
  EXPECT_EQ(index.Entries[static_cast<std::size_t>(index.BucketCount)].Head, list.Last);
  EXPECT_EQ(index.Entries[static_cast<std::size_t>(index.BucketCount)].Count, 1);
  // Starts at 1 for the last element: the boundary entry counts it and the bucket loop stops in
  // front of it.
  std::uint64_t total = 1;
  const IntElement* e = list.First;
  // The cursor e carries over from bucket to bucket, so each head must be exactly the element
  // where the previous count ended. A gap or an overlap between buckets shows up at the next head.
  for (std::int32_t bucket = 0; bucket < index.BucketCount; ++bucket) {
    const std::size_t at = static_cast<std::size_t>(bucket);
    ASSERT_EQ(index.Entries[at].Head, e) << "bucket " << bucket;
    const void* nextHead = index.Entries[at + 1].Head;
    std::int32_t counted = 0;
    // The null check runs before e->Next is read. If the next head is not reachable from here, the
    // walk ends with a failure instead of running off the chain.
    for (; e != nextHead; e = e->Next, ++counted) ASSERT_NE(e, nullptr) << "bucket " << bucket;
    EXPECT_EQ(index.Entries[at].Count, counted) << "bucket " << bucket;
    EXPECT_LE(counted, index.BucketLimit);
    // A sole bucket may be empty: with one element in the list, Entries[0] and the boundary share
    // that element as head and the bucket counts 0. With several buckets, an emptied one must have
    // been dropped.
    if (index.BucketCount > 1) {
      EXPECT_GT(counted, 0) << "empty bucket " << bucket << " kept";
    }
    total += static_cast<std::uint64_t>(counted);
  }
  EXPECT_EQ(total, list.Count);
  // Slots behind the boundary must be cleared, so a shrinking index leaves no pointers to elements
  // that may since have been deleted.
  for (std::size_t at = static_cast<std::size_t>(index.BucketCount) + 1; at < index.Entries.size(); ++at) {
    EXPECT_EQ(index.Entries[at].Head, nullptr);
  }
}

// Returns an owning raw pointer. The caller has to delete it, as the Clear test does through a
// unique_ptr.
IntList* SortedList() {
  auto* list = new IntList();
  list->SetComparator(CompareInts);
  return list;
}

// With 21 keys, 21 is the boundary and bucket 0 holds 1 to 20. Adding 22 pushes 21 into the
// bucket, which then has 21 elements and splits into 1 to 10 and 11 to 21, while 22 becomes the
// boundary.
TEST(SortedListTest, TwentySecondAscendingKeySplitsTheBucket) {
  IntList list;
  list.SetComparator(CompareInts);
  for (int key = 1; key <= 21; ++key) list.FindOrInsert(key);
  EXPECT_EQ(list.Index->BucketCount, 1);
  EXPECT_EQ(list.Index->Entries[0].Count, 20);
  EXPECT_EQ(HeadValue(list, 1), 21);
  EXPECT_EQ(list.Index->Entries[1].Count, 1);

  list.FindOrInsert(22);
  ASSERT_EQ(list.Index->BucketCount, 2);
  EXPECT_EQ(list.Index->Entries[0].Count, 10);
  EXPECT_EQ(HeadValue(list, 1), 11);
  EXPECT_EQ(list.Index->Entries[1].Count, 11);
  EXPECT_EQ(HeadValue(list, 2), 22);
  EXPECT_EQ(list.Index->Entries[2].Count, 1);
  ExpectIndexConsistent(list);
}

TEST(SortedListTest, ExistingKeyIsReturnedWithoutChange) {
  IntList list;
  list.SetComparator(CompareInts);
  std::vector<IntElement*> elements;
  for (int key = 0; key < 100; key += 2) elements.push_back(list.FindOrInsert(key));
  // Copies the counts of all entries, unused ones included, so the later comparison also catches a
  // split or a stray write behind the boundary.
  const std::vector<std::int32_t> countsBefore = [&] {
    std::vector<std::int32_t> counts;
    for (const auto& entry : list.Index->Entries) counts.push_back(entry.Count);
    return counts;
  }();
  for (int key = 0; key < 100; key += 2) {
    SCOPED_TRACE(key);
    // Compares addresses, not values: a duplicate key must yield the very element created first.
    // Key 6, for example, is the fourth one inserted and so elements[3].
    EXPECT_EQ(list.FindOrInsert(key), elements[static_cast<std::size_t>(key / 2)]);
  }
  EXPECT_EQ(list.Count, 50u);
  for (std::size_t i = 0; i < countsBefore.size(); ++i) EXPECT_EQ(list.Index->Entries[i].Count, countsBefore[i]);
}

TEST(SortedListTest, RandomInsertionKeepsOrderAndIndex) {
  // The fixed seed repeats the same insertion order on every run with the same library, so a
  // failure can be reproduced.
  std::mt19937 random(20261213);
  std::vector<int> keys(3000);
  std::iota(keys.begin(), keys.end(), -1500);
  std::shuffle(keys.begin(), keys.end(), random);
  IntList list;
  list.SetComparator(CompareInts);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(list.FindOrInsert(keys[i])->Data, keys[i]);
    // The check walks the whole list, so it runs on every 500th insertion and once more at the
    // end.
    if (i % 500 == 0) ExpectIndexConsistent(list);
  }
  std::vector<int> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Values(list), sorted);
  EXPECT_GT(list.Index->BucketCount, 100);
  ExpectIndexConsistent(list);
}

TEST(SortedListTest, FindReturnsThePredecessor) {
  IntList list;
  list.SetComparator(CompareInts);
  EXPECT_EQ(list.Find(5), nullptr);  // empty
  for (int key = 10; key <= 1000; key += 10) list.FindOrInsert(key);
  ASSERT_GT(list.Index->BucketCount, 3);
  // The predecessor of a bucket's head lies in the bucket before it, so this key makes the lookup
  // cross a bucket border. The key 10 above it has the head itself as predecessor.
  const int bucketHead = HeadValue(list, 2);
  struct Row {
    int Key;
    // False covers two cases that Find does not tell apart: an absent key such as 15, and 10,
    // which is present but first and therefore has no predecessor.
    bool Found;
  } rows[] = {{10, false},  {20, true},  {15, false}, {5, false},         {1000, true},
              {1010, false}, {990, true}, {500, true}, {bucketHead, true}, {bucketHead + 10, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Key);
    const IntElement* before = list.Find(row.Key);
    if (!row.Found) {
      EXPECT_EQ(before, nullptr);
      continue;
    }
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->Next->Data, row.Key);
  }
  EXPECT_EQ(list.Find(20), list.First);
}

struct RemovalCase {
  const char* Name;
  unsigned Seed;
  int Keys;
  // Lets gtest print the row's name in its messages instead of the raw bytes of the struct.
  friend std::ostream& operator<<(std::ostream& out, const RemovalCase& row) { return out << row.Name; }
};

class SortedListRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(SortedListRemoval, FindThenRemoveKeepsCountsConsistent) {
  const RemovalCase& row = GetParam();
  std::mt19937 random(row.Seed);
  std::vector<int> keys(static_cast<std::size_t>(row.Keys));
  std::iota(keys.begin(), keys.end(), 0);
  IntList list;
  list.SetComparator(CompareInts);
  // Multiplying by 3 leaves gaps between neighbouring keys. The unscaled numbers stay in keys and
  // remaining, so every lookup has to scale them again.
  for (int key : keys) list.FindOrInsert(key * 3);
  std::shuffle(keys.begin(), keys.end(), random);
  std::set<int> remaining(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int key = keys[i] * 3;
    IntElement* before = list.Find(key);
    // A null predecessor means either first or absent. Taking it as first is valid here only
    // because each key is known to be in the list, and the Data check below would expose a wrong
    // element.
    IntElement* removed = before != nullptr ? list.RemoveAfter(before) : list.PopFront();
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->Data, key);
    delete removed;
    remaining.erase(keys[i]);
    EXPECT_EQ(list.Count, remaining.size());
    // Checks sparsely while the list is long, then after every removal once fewer than 30 remain,
    // where the last buckets shrink and disappear.
    if (i % 37 == 0 || remaining.size() < 30) ExpectIndexConsistent(list);
    if (!remaining.empty() && i % 101 == 0) {
      // The list stays usable for insertion while it shrinks.
      const int back = *remaining.begin() * 3;
      EXPECT_EQ(list.FindOrInsert(back)->Data, back);
    }
  }
  EXPECT_EQ(list.First, nullptr);
  EXPECT_EQ(list.Last, nullptr);
  EXPECT_EQ(list.PopFront(), nullptr);
  // Emptying the list by removal keeps comparator and index, unlike Clear, so it accepts a new key
  // at once.
  EXPECT_EQ(list.FindOrInsert(7)->Data, 7);
  ExpectIndexConsistent(list);
}

INSTANTIATE_TEST_SUITE_P(Orders, SortedListRemoval,
                         ::testing::Values(RemovalCase{"Small", 1, 25}, RemovalCase{"Medium", 2, 400},
                                           RemovalCase{"Large", 3, 2500}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SortedListTest, RemovingTheLastElementDropsAnEmptiedBucket) {
  IntList list;
  list.SetComparator(CompareInts);
  for (int key = 1; key <= 22; ++key) list.FindOrInsert(key);  // buckets of 10 and 11 + boundary
  // Stops at 2 because key 1 is the first element and has no predecessor to remove it by. Once 12
  // is gone, 11 is the last element and belongs to the boundary, so a second bucket starting at 11
  // would count 0 and must not survive.
  for (int key = 22; key >= 2; --key) {
    SCOPED_TRACE(key);
    IntElement* before = list.Find(key);
    ASSERT_NE(before, nullptr);
    delete list.RemoveAfter(before);
    ExpectIndexConsistent(list);
    // For key 2 this looks up 1, which is still present but first, so null is expected there.
    EXPECT_EQ(list.Find(key - 1) != nullptr, key - 1 > 1);
  }
  EXPECT_EQ(list.Index->BucketCount, 1);
}

TEST(SortedListTest, ClearDropsTheComparatorUntilSetAgain) {
  std::unique_ptr<IntList> list(SortedList());
  for (int key = 0; key < 50; ++key) list->FindOrInsert(key);
  list->Clear();
  EXPECT_EQ(list->Count, 0u);
  EXPECT_EQ(list->First, nullptr);
  EXPECT_EQ(list->Last, nullptr);
  EXPECT_EQ(list->Compare, nullptr);
  EXPECT_EQ(list->Index, nullptr);
  // Without a comparator there is no order to insert by, so the call returns null and adds
  // nothing. Callers must check the result before using it.
  EXPECT_EQ(list->FindOrInsert(1), nullptr);
  EXPECT_EQ(list->Find(1), nullptr);
  list->SetComparator(CompareInts);
  ASSERT_NE(list->Index, nullptr);
  EXPECT_EQ(list->FindOrInsert(3)->Data, 3);
  SLIST_INDEX* index = list->Index;
  list->SetComparator(CompareInts);  // already sorted: nothing happens
  // The same index address shows that a repeated call does not rebuild the index under the element
  // already inserted.
  EXPECT_EQ(list->Index, index);
  EXPECT_EQ(list->Count, 1u);
}

// The elements stand as 2, 1, which is not ascending. An index over them would give wrong lookups,
// so the list stays unsorted and both fields stay null.
TEST(SortedListTest, ComparatorIsNotSetOnAListHoldingElements) {
  IntList list;
  list.Append(2);
  list.Append(1);
  list.SetComparator(CompareInts);
  EXPECT_EQ(list.Index, nullptr);
  EXPECT_EQ(list.Compare, nullptr);
}

struct GrowthCase {
  std::int32_t Capacity;
  std::int32_t Grown;
  friend std::ostream& operator<<(std::ostream& out, const GrowthCase& row) {
    return out << row.Capacity << " to " << row.Grown;
  }
};

class IndexGrowth : public ::testing::TestWithParam<GrowthCase> {};

// A full entry array (capacity - 1 buckets plus the boundary) grows on the next split.
TEST_P(IndexGrowth, FullIndexGrowsOnSplit) {
  const GrowthCase& row = GetParam();
  // The index only points into this vector and never owns its elements. The vector must not be
  // resized after linking, as the Next pointers are addresses inside it.
  std::vector<IntElement> chain(22);
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i] = IntElement{i + 1 < chain.size() ? &chain[i + 1] : nullptr, int(i)};
  SLIST_INDEX index;
  index.Init();
  index.Capacity = row.Capacity;
  index.Entries.assign(static_cast<std::size_t>(row.Capacity), SLIST_INDEX::Entry{nullptr, 0});
  // For capacity 200 this gives 199 buckets: the last at entry 198, the boundary at 199, and no
  // slot free. Splitting the 21 elements at 198 moves the boundary to entry 200, which exists only
  // after growth.
  index.BucketCount = row.Capacity - 1;
  const std::size_t last = static_cast<std::size_t>(index.BucketCount) - 1;
  index.Entries[last] = {&chain[0], 21};
  index.Entries[last + 1] = {&chain[21], 1};
  index.Rebalance<IntElement>(index.BucketCount - 1);
  EXPECT_EQ(index.Capacity, row.Grown);
  ASSERT_EQ(index.Entries.size(), static_cast<std::size_t>(row.Grown));
  EXPECT_EQ(index.BucketCount, row.Capacity);
  EXPECT_EQ(index.Entries[last].Count, 10);
  EXPECT_EQ(index.Entries[last + 1].Head, &chain[10]);
  EXPECT_EQ(index.Entries[last + 1].Count, 11);
  EXPECT_EQ(index.Entries[last + 2].Head, &chain[21]);
}

// The first three capacities double, while 1600 grows by 1000, so the rows cover both growth
// steps.
INSTANTIATE_TEST_SUITE_P(Capacities, IndexGrowth,
                         ::testing::Values(GrowthCase{200, 400}, GrowthCase{400, 800}, GrowthCase{1000, 2000},
                                           GrowthCase{1600, 2600}),
                         [](const auto& info) { return "From" + std::to_string(info.param.Capacity); });

TEST(SortedListTest, AscendingKeysGrowTheIndexThroughTheList) {
  IntList list;
  list.SetComparator(CompareInts);
  int key = 0;
  while (list.Index->Capacity == 200) {
    // Ends the test if the capacity never changes, since the loop has no other exit.
    ASSERT_LT(key, 10000);
    list.FindOrInsert(key++);
  }
  EXPECT_EQ(list.Index->Capacity, 400);
  EXPECT_EQ(list.Index->BucketCount, 200);
  ExpectIndexConsistent(list);
}

TEST(UnsortedListTest, AppendAndPushFrontKeepTheirOrder) {
  IntList list;
  list.Append(2);
  list.Append(3);
  list.PushFront(1);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.Last->Data, 3);
  EXPECT_EQ(list.Count, 3u);
  EXPECT_EQ(list.Find(2), nullptr);  // no comparator, no lookup
  delete list.RemoveAfter(list.First);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
  // Removes the tail, so Last has to move back to the element passed in, or a later Append would
  // link behind a deleted one.
  delete list.RemoveAfter(list.First);
  EXPECT_EQ(list.Last, list.First);
  EXPECT_EQ(list.RemoveAfter(list.First), nullptr);
}

// A sorted list whose elements come from a pool, as the planar graph's point list.
class PooledIntList : public S_LIST<int> {
 public:
  PooledIntList() : pool_(MCyclicMemoryPool<IntElement>::DefaultElementsPerBlock) { SetComparator(CompareInts); }
  // Clear has to run here. By the time the base destructor runs, pool_ is destroyed and virtual
  // calls no longer reach this class's DeleteElement.
  ~PooledIntList() override { Clear(); }
  Element* CreateElement() override { return pool_.Allocate(); }
  void DeleteElement(Element* element) override { pool_.Free(element); }
  const MCyclicMemoryPool<IntElement>& Pool() const { return pool_; }

 private:
  MCyclicMemoryPool<IntElement> pool_;
};

TEST(PooledListTest, DerivedListTakesElementsFromItsPool) {
  PooledIntList list;
  for (int key = 500; key > 0; --key) list.FindOrInsert(key);
  EXPECT_EQ(list.Pool().LiveCount(), 500u);
  // Find(250) yields the element 249, and RemoveAfter only unlinks 250. The live count drops when
  // DeleteElement hands it back to the pool.
  list.DeleteElement(list.RemoveAfter(list.Find(250)));
  EXPECT_EQ(list.Pool().LiveCount(), 499u);
  list.Clear();
  EXPECT_EQ(list.Pool().LiveCount(), 0u);
  // The pool also gives up its blocks once no element is live.
  EXPECT_EQ(list.Pool().BlockCount(), 0u);
}

using IntDList = D_LIST<int>;

struct DRemoveCase {
  const char* Name;
  int Size;
  // Serves as position and value alike, because the test stores each element's index as its Data.
  int Removed;
  std::vector<int> Left;
  friend std::ostream& operator<<(std::ostream& out, const DRemoveCase& row) { return out << row.Name; }
};

class DoubleListRemove : public ::testing::TestWithParam<DRemoveCase> {};

TEST_P(DoubleListRemove, UnlinksWhereverTheElementLies) {
  const DRemoveCase& row = GetParam();
  IntDList list;
  std::vector<IntDList::Element*> elements;
  for (int i = 0; i < row.Size; ++i) {
    elements.push_back(list.CreateElement());
    elements.back()->Data = i;
    list.Append(elements.back());
  }
  IntDList::Element* removed = elements[static_cast<std::size_t>(row.Removed)];
  list.Remove(removed);
  // After the first call both links are null, just as they are for the sole element of a list.
  // Links alone therefore cannot show membership, and the count must not drop twice.
  list.Remove(removed);  // a second removal leaves the list alone
  EXPECT_EQ(removed->Next, nullptr);
  EXPECT_EQ(removed->Prev, nullptr);
  EXPECT_EQ(list.Count, row.Left.size());
  std::vector<int> forward, backward;
  for (auto* e = list.First; e != nullptr; e = e->Next) forward.push_back(e->Data);
  // Inserting at the front turns the backward walk into forward order, so both directions compare
  // with the same row. A broken Prev link shows only here.
  for (auto* e = list.Last; e != nullptr; e = e->Prev) backward.insert(backward.begin(), e->Data);
  EXPECT_EQ(forward, row.Left);
  EXPECT_EQ(backward, row.Left);
  // Remove only unlinks, so the element still has to be deleted by its holder.
  list.DeleteElement(removed);
}

INSTANTIATE_TEST_SUITE_P(Positions, DoubleListRemove,
                         ::testing::Values(DRemoveCase{"Only", 1, 0, {}}, DRemoveCase{"First", 3, 0, {1, 2}},
                                           DRemoveCase{"Last", 3, 2, {0, 1}}, DRemoveCase{"Inner", 3, 1, {0, 2}}),
                         [](const auto& info) { return std::string(info.param.Name); });

class CountingDList : public D_LIST<int> {
 public:
  // Clears while the override and the deleted vector still exist; the base destructor could reach
  // neither.
  ~CountingDList() override { Clear(); }
  void DeleteElement(Element* element) override {
    // Data is read before the delete, as the element is gone afterwards.
    deleted.push_back(element->Data);
    delete element;
  }
  std::vector<int> deleted;
};

TEST(DoubleListTest, ClearDeletesFirstToLastThroughTheSlot) {
  CountingDList list;
  for (int i = 0; i < 4; ++i) {
    auto* e = list.CreateElement();
    e->Data = i;
    list.Append(e);
  }
  list.Clear();
  EXPECT_EQ(list.deleted, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(list.Count, 0u);
  EXPECT_EQ(list.First, nullptr);
  EXPECT_EQ(list.Last, nullptr);
}

}  // namespace
}  // namespace Vorpex
