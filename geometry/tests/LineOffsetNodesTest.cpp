/*
 * Checks the pooled node lists used for line offsetting: a spare list hands out nodes, the lists
 * link them, and emptying a list gives them back instead of freeing them. Interval rows, the
 * bucketed sorted list and rows that hold elements of their own are each tested on this base.
 * Teardown therefore has a fixed order: return the nodes to their spare list first, then free that
 * spare list.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geometry/detail/LineOffsetNodes.h"
#include "geometry/detail/LineOffsetRows.h"

namespace Vorpex::LineOffset {
namespace {

// Seq breaks ties on Along, so the result is 0 only when both fields match. As Make numbers its
// nodes upwards, that means a node compared with itself.
int CompareCrossings(const RowCrossing* a, const RowCrossing* b) {
  if (a->Along != b->Along) return a->Along < b->Along ? -1 : 1;
  return a->Seq < b->Seq ? -1 : (a->Seq > b->Seq ? 1 : 0);
}

struct Lists {
  SpareList<RowInterval> spare;
  NodeList<RowInterval> list{0, nullptr, nullptr, &spare};
  ~Lists() {
    Empty(list);
    FreeNodes(spare);
  }
};

std::vector<std::pair<int32_t, int32_t>> Intervals(const NodeList<RowInterval>& row) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (const RowInterval* i = row.Head; i; i = i->Next) v.push_back({i->Lo, i->Hi});
  return v;
}

TEST(LineOffsetNodes, RefillTakeEmptyAndRemove) {
  Lists l;
  RowInterval* first = Append(l.list);
  EXPECT_EQ(l.spare.Count, kRefillCount - 1);
  for (int i = 0; i < 9; ++i) Append(l.list)->Lo = i + 1;
  first->Lo = 0;
  InsertAfter(l.list, static_cast<RowInterval*>(nullptr))->Lo = -1;
  EXPECT_EQ(l.list.Head->Lo, -1);
  RemoveHead(l.list);
  // Eleven nodes were linked, -1 to 9. Dropping -1 and 1 leaves 0 and 2 to 9, which is nine.
  RemoveAfter(l.list, l.list.Head);  // drops 1
  EXPECT_EQ(l.list.Head->Next->Lo, 2);
  EXPECT_EQ(l.list.Count, 9);
  EXPECT_EQ(l.list.Tail->Lo, 9);
  const int32_t before = l.spare.Count;
  Empty(l.list);
  EXPECT_EQ(l.spare.Count, before + 9);
  EXPECT_EQ(l.list.Head, nullptr);
  EXPECT_EQ(l.list.Count, 0);
}

TEST(LineOffsetNodes, UniteAndCopyRows) {
  Lists a, b;
  // Both lists draw on a's spare nodes. b is destroyed before a, so that source outlives b's list.
  b.list.Spare = &a.spare;
  RowInterval* cursor = nullptr;
  for (auto [lo, hi] : std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {10, 12}, {20, 30}}) UniteInterval(a.list, cursor, lo, hi);
  // The cursor carries over between calls while the intervals ascend; going back to a lower one
  // starts again from null.
  cursor = nullptr;
  UniteInterval(a.list, cursor, 5, 10);  // touching both neighbours
  EXPECT_EQ(Intervals(a.list), (std::vector<std::pair<int32_t, int32_t>>{{0, 12}, {20, 30}}));
  cursor = nullptr;
  UniteInterval(a.list, cursor, 14, 16);
  UniteInterval(a.list, cursor, 40, 41);
  EXPECT_EQ(Intervals(a.list), (std::vector<std::pair<int32_t, int32_t>>{{0, 12}, {14, 16}, {20, 30}, {40, 41}}));
  // Six stale nodes against four to copy: the copy must overwrite their values, drop the surplus
  // and move the tail.
  for (int i = 0; i < 6; ++i) Append(b.list)->Lo = 99;
  CopyRow(a.list, b.list);
  EXPECT_EQ(Intervals(b.list), Intervals(a.list));
  EXPECT_EQ(b.list.Tail->Hi, 41);
  Empty(b.list);
}

class SortedNodeListTest : public ::testing::Test {
 protected:
  ~SortedNodeListTest() override {
    list.Clear();
    FreeNodes(spare);
  }
  // The node belongs to no list until Insert accepts it; a node that stays out must be given back
  // by hand.
  RowCrossing* Make(int32_t along) {
    RowCrossing* x = Take(spare);
    x->Along = along;
    x->Seq = seq++;
    return x;
  }
  std::vector<int32_t> Order() const {
    std::vector<int32_t> v;
    for (const RowCrossing* x = list.Head; x; x = x->Next) v.push_back(x->Along);
    return v;
  }
  SpareList<RowCrossing> spare;
  SortedNodeList<RowCrossing> list{&CompareCrossings};
  uint64_t seq = 0;
  void SetUp() override { list.Spare = &spare; }
};

TEST_F(SortedNodeListTest, BucketSplitsAtTheLimitAndEqualNodesStayOut) {
  for (int i = 0; i < kBucketLimit; ++i) ASSERT_TRUE(list.Insert(Make(i * 10)));
  EXPECT_EQ(list.BucketCount(), 1);
  // The new node counts before the split: 21 nodes part into 0, 5, 10 to 80 (ten) and 90 to 190
  // (eleven).
  ASSERT_TRUE(list.Insert(Make(5)));
  ASSERT_EQ(list.BucketCount(), 2);
  EXPECT_EQ(list.BucketAt(0).Count, 10);
  EXPECT_EQ(list.BucketAt(1).Count, 11);
  EXPECT_EQ(list.BucketAt(1).First->Along, 90);
  // The same node again compares equal: the list is unchanged.
  RowCrossing* head = list.Head;
  const int32_t count = list.Count;
  EXPECT_FALSE(list.Insert(head));
  EXPECT_FALSE(list.Insert(list.BucketAt(1).First));
  EXPECT_EQ(list.Count, count);
  EXPECT_EQ(list.Head, head);
}

TEST_F(SortedNodeListTest, RandomInsertsStaySortedWithTiesInCreationOrder) {
  std::mt19937 rng(7);
  std::vector<RowCrossing*> made;
  for (int i = 0; i < 3000; ++i) {
    made.push_back(Make(int32_t(rng() % 500)));
    ASSERT_TRUE(list.Insert(made.back()));
  }
  int32_t total = 0;
  for (int32_t b = 0; b < list.BucketCount(); ++b) {
    EXPECT_LE(list.BucketAt(b).Count, kBucketLimit);
    total += list.BucketAt(b).Count;
  }
  EXPECT_EQ(total, 3000);
  // Ascending keys fill the last bucket again and again: past the first
  // index growth.
  for (int i = 0; i < 12000; ++i) ASSERT_TRUE(list.Insert(Make(500 + i)));
  // Each split at the end leaves ten nodes behind, so 12000 ascending inserts add about 1200
  // buckets.
  EXPECT_GT(list.BucketCount(), 1000);
  // Strictly less, not just unequal: this checks the keys and the creation order of ties together.
  for (const RowCrossing* x = list.Head; x->Next; x = x->Next) EXPECT_LT(CompareCrossings(x, x->Next), 0);
  // Removing heads keeps the buckets' heads and counts consistent.
  for (int i = 0; i < 1500; ++i) list.RemoveHead();
  EXPECT_EQ(list.Count, 13500);
  EXPECT_EQ(list.BucketAt(0).First, list.Head);
  RowCrossing* probe = Make(400);
  const int32_t b = list.BucketOf(probe);
  ASSERT_GE(b, 0);
  // The probe has the newest Seq, so it sorts after every linked 400. Its bucket is the last one
  // whose first node is not greater.
  EXPECT_LE(CompareCrossings(list.BucketAt(b).First, probe), 0);
  if (b + 1 < list.BucketCount()) {
    EXPECT_GT(CompareCrossings(list.BucketAt(b + 1).First, probe), 0);
  }
  // Never inserted, so Clear would not return it. Giving it back before the count is read keeps it
  // out of the 13500.
  GiveBack(spare, probe);
  const int32_t spareBefore = spare.Count;
  list.Clear();
  EXPECT_EQ(spare.Count, spareBefore + 13500);
  EXPECT_EQ(list.BucketCount(), 0);
  ASSERT_TRUE(list.Insert(Make(3)));
  EXPECT_EQ(Order(), std::vector<int32_t>{3});
}

TEST(LineOffsetNodes, NewRowsStartWithTheProcessWideElementSource) {
  SpareList<IntervalRow> rowSpare;
  NodeList<IntervalRow> rows{0, nullptr, nullptr, &rowSpare};
  SpareList<RowInterval> own;
  IntervalRow* r = NewRow(rows);
  EXPECT_EQ(r->Spare, &ProcessSpareList<RowInterval>());
  EXPECT_EQ(rowSpare.Count, kRefillCount - 1);
  // A private source makes the element count below independent of the process-wide list.
  r->Spare = &own;
  Append(*r);
  Append(*r);
  Empty(rows);
  FreeRows(rowSpare);  // returns the row's elements to its source first
  // One refill served both elements, and both came back, so the count is a full refill again.
  EXPECT_EQ(own.Count, kRefillCount);
  FreeNodes(own);
}

}  // namespace
}  // namespace Vorpex::LineOffset
