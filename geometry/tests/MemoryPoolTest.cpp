/*
 * Exercises the block-based pools end to end: fixed-size elements are carved from blocks, and
 * emptied or released pools hand those blocks to one process-wide list from which later pools
 * draw. The fixture empties that list around its tests, so block counts and addresses can be
 * asserted exactly. The first tests drive the cyclic pool, the dual pool and the memory source
 * directly; later ones reach the pools through standard containers whose allocators name a pool
 * chain or a fixed pool. Containers must be gone before their chain is destroyed, hence the inner
 * scopes. Checks that would upset the whole process run in a child and report through its exit
 * code.
 */
#include "geometry/MemoryPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <omp.h>

#include "platform/tests/support/TakeAllMemory.h"

namespace Vorpex {
namespace {

// A 40-byte payload: 48-byte elements, 85 per block, as the contour points.
struct Point40 {
  std::int64_t Values[5];
};

// Payload of a chosen size with alignment 1, so the element sizes checked below come from the
// pool's own rounding and not from the payload's alignment.
template <std::size_t Size>
struct Bytes {
  unsigned char Data[Size];
};

// Each element is the payload plus 8 bytes for its mark: 40 + 8 = 48. The capacities below agree
// with 4096-byte blocks: 4096 / 48 gives 85, 4096 / 32 gives 128 and 4096 / 64 gives 64, with any
// remainder left unused.
static_assert(MCyclicMemoryPool<Point40>::ElementSize == 48);
static_assert(MCyclicMemoryPool<Point40>::DefaultElementsPerBlock == 85);
static_assert(MCyclicMemoryPool<Bytes<24>>::DefaultElementsPerBlock == 128);
static_assert(MCyclicMemoryPool<Bytes<56>>::DefaultElementsPerBlock == 64);
static_assert(MCyclicMemoryPool<Bytes<80>>::DefaultElementsPerBlock == 46);  // 88-byte elements
static_assert(MCyclicMemoryPool<Bytes<4>>::ElementSize == 16);  // the free-list link never covers the mark
// A memory source keeps no mark, so elements lie at their plain size: 4096 / 40 gives 102, against
// 85 in the cyclic pool.
static_assert(MMemorySource<Point40>::DefaultElementsPerBlock == 102);
static_assert(MMemorySource<std::int32_t>::DefaultElementsPerBlock == 1024);
#ifdef __GLIBCXX__
// The static connection-set pools serve the tree nodes of pointer sets.
static_assert(sizeof(std::_Rb_tree_node<void*>) == sizeof(PointerSetNode));
// Four 8-byte words of tree header plus the pointer make 40; a list node has two links plus the
// pointer, 24. The container tests below rely on these literal sizes.
static_assert(sizeof(std::_Rb_tree_node<void*>) == 40);
static_assert(sizeof(std::_List_node<void*>) == 24);
#endif

std::size_t SharedListLength() { return detail::SharedBlocks().size(); }

// Every test starts from an empty shared list, so block reuse is observable.
class MemoryPoolTest : public ::testing::Test {
 protected:
  // FreeBlockList also nulls the list head it is given, so the shared list is valid and empty
  // afterwards.
  void SetUp() override { FreeBlockList(SharedBlockList()); }
  void TearDown() override { FreeBlockList(SharedBlockList()); }
};

// Returns the elements in allocation order, which the callers use as the expected address order
// inside a block. The elements stay live; the caller frees them or releases the pool.
std::vector<Point40*> AllocateMany(MCyclicMemoryPool<Point40>& pool, int count) {
  std::vector<Point40*> elements;
  for (int i = 0; i < count; ++i) elements.push_back(pool.Allocate());
  return elements;
}

// Uses a local list head, so the shared list plays no part. The first word of a waiting block is
// the link to the next one, which is why the test writes that word by hand before pushing the
// block.
TEST_F(MemoryPoolTest, TakeBlockReusesListHeadOrZeroFillsNewBlock) {
  void* list = nullptr;
  auto* fresh = static_cast<unsigned char*>(TakeBlock(list));
  EXPECT_TRUE(std::all_of(fresh, fresh + PoolBlockSize, [](unsigned char b) { return b == 0; }));
  // A pattern other than zero tells a reused block from a fresh one. The link then overwrites only
  // the first pointer, so byte 100 still shows the pattern.
  std::memset(fresh, 0x5A, PoolBlockSize);
  *reinterpret_cast<void**>(fresh) = list;
  list = fresh;
  auto* again = static_cast<unsigned char*>(TakeBlock(list));
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(again[100], 0x5A);  // a reused block keeps its content
  *reinterpret_cast<void**>(again) = nullptr;
  // With its first word null the block is a complete one-entry list that FreeBlockList can walk to
  // its end.
  list = again;
  FreeBlockList(list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(MemoryPoolTest, EightySixthElementTakesSecondBlock) {
  MCyclicMemoryPool<Point40> pool(85);
  std::vector<Point40*> elements = AllocateMany(pool, 85);
  EXPECT_EQ(pool.BlockCount(), 1u);
  for (int i = 1; i < 85; ++i) {
    // Neighbours lie one ElementSize apart: 40 bytes of payload and the 8-byte mark.
    EXPECT_EQ(reinterpret_cast<char*>(elements[i]) - reinterpret_cast<char*>(elements[i - 1]), 48);
  }
  pool.Allocate();
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.LiveCount(), 86u);
}

// The requested count is clamped at both ends: 1000 falls to what one block holds, and 0 rises to
// 1 so that a block always yields an element.
TEST_F(MemoryPoolTest, ElementsPerBlockBeyondBlockIsLimited) {
  MCyclicMemoryPool<Point40> tooMany(1000);
  MCyclicMemoryPool<Point40> none(0);
  MMemorySource<Point40> source(1000);
  EXPECT_EQ(tooMany.ElementsPerBlock(), 85u);
  EXPECT_EQ(none.ElementsPerBlock(), 1u);
  EXPECT_EQ(source.ElementsPerBlock(), 102u);
  // Shows that the limit governs carving too: had 1000 been taken at its word, 86 elements would
  // have stayed in one block.
  AllocateMany(tooMany, 86);
  EXPECT_EQ(tooMany.BlockCount(), 2u);
  tooMany.Release(false);
}

// 100 elements span two blocks, 85 and 15. Blocks are kept until the live count reaches 0, even
// when one of them is already entirely free, and then both go back together.
TEST_F(MemoryPoolTest, FreeingLastElementReturnsBlocksAndNextPoolReusesThem) {
  MCyclicMemoryPool<Point40> pool(85);
  std::vector<Point40*> elements = AllocateMany(pool, 100);
  // Marks the second word, not the first: the first word of a block becomes the list link once the
  // block is returned, so a value there would not survive.
  for (std::size_t i = 0; i < elements.size(); ++i) elements[i]->Values[1] = 1000 + static_cast<std::int64_t>(i);
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) pool.Free(elements[i]);
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(SharedListLength(), 0u);
  pool.Free(elements.back());
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(pool.LiveCount(), 0u);
  ASSERT_EQ(SharedListLength(), 2u);
  EXPECT_EQ(SharedBlockList(), static_cast<void*>(elements.front()));  // chain in array order

  MCyclicMemoryPool<Point40> other(85);
  Point40* reused = other.Allocate();
  // The list is taken from its head, and the pool's first block was chained first, so the next
  // pool starts at the very same address.
  EXPECT_EQ(reused, elements.front());
  EXPECT_EQ(reused->Values[1], 1000);  // old content, not a zero-filled heap block
  EXPECT_EQ(SharedListLength(), 1u);
}

// One row: how many of 170 elements are freed, and what the next allocation must then do.
struct RebuildCase {
  const char* Name;
  int Freed;
  std::size_t BlocksAfter;
  // True when the next allocation must come from the freed elements, false when it must come from
  // a new block.
  bool ReusesFirstFreed;
  // Lets the test framework print the row's name in messages instead of its raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const RebuildCase& row) { return out << row.Name; }
};

class CyclicPoolRebuild : public MemoryPoolTest, public ::testing::WithParamInterface<RebuildCase> {};

// Two full blocks give 170 elements, so the next allocation must either gather the freed ones into
// a new free list or take a third block. Gathering happens only if the capacity covers the live
// elements, the new one and a whole block's worth to spare.
TEST_P(CyclicPoolRebuild, RebuildsOnlyWhenAWholeBlockIsFree) {
  const RebuildCase& row = GetParam();
  MCyclicMemoryPool<Point40> pool(85);
  std::vector<Point40*> elements = AllocateMany(pool, 170);
  // Free the newest elements first, so address order differs from freeing order.
  for (int i = 0; i < row.Freed; ++i) pool.Free(elements[169 - i]);
  // The lowest freed index, which was in fact freed last. With 100 freed it is 70, and a rebuilt
  // list hands out elements 70 and 71 in that order.
  const int firstFreed = 170 - row.Freed;
  Point40* next = pool.Allocate();
  EXPECT_EQ(pool.BlockCount(), row.BlocksAfter);
  if (row.ReusesFirstFreed) {
    EXPECT_EQ(next, elements[firstFreed]);
    EXPECT_EQ(pool.Allocate(), elements[firstFreed + 1]);
  } else {
    // Freed elements exist here too, yet the new one comes from the third block: freeing alone
    // does not make an element available again.
    EXPECT_EQ(std::find(elements.begin(), elements.end(), next), elements.end());
  }
  // The rebuild branch has allocated twice, the other once: 100 freed gives 170 - 100 + 2 = 72.
  EXPECT_EQ(pool.LiveCount(), static_cast<std::uint64_t>(170 - row.Freed + (row.ReusesFirstFreed ? 2 : 1)));
}

// The sums beside the rows read capacity against live elements including the new one, plus one
// block. 86 freed is the exact boundary: 84 live + 1 + 85 = 170. One fewer freed makes it 171, and
// the pool grows.
INSTANTIATE_TEST_SUITE_P(
    Capacity, CyclicPoolRebuild,
    ::testing::Values(RebuildCase{"HundredFreedRebuilds", 100, 2, true},      // 170 >= 71 + 85
                      RebuildCase{"EightySixFreedRebuilds", 86, 2, true},     // 170 >= 85 + 85
                      RebuildCase{"EightyFiveFreedGrows", 85, 3, false},      // 170 < 86 + 85
                      RebuildCase{"TenFreedGrows", 10, 3, false}),            // 170 < 161 + 85
    [](const auto& info) { return std::string(info.param.Name); });

// The mark, set to PoolMarkFreed by the first free, makes the second one a no-op, so the live
// count does not drop twice.
TEST_F(MemoryPoolTest, SecondFreeOfAnElementIsIgnored) {
  MCyclicMemoryPool<Point40> pool(85);
  Point40* a = pool.Allocate();
  // A second live element keeps the pool from emptying; otherwise the first free would give the
  // block back before its mark is inspected.
  pool.Allocate();
  pool.Free(a);
  pool.Free(a);
  EXPECT_EQ(pool.LiveCount(), 1u);
  EXPECT_EQ(MCyclicMemoryPool<Point40>::MarkOf(a), PoolMarkFreed);
  EXPECT_EQ(pool.BlockCount(), 1u);
}

// The argument asks to keep blocks while elements are live. With 90 live, Release(true) changes
// nothing, while Release(false) drops them all and returns both blocks, leaving every pointer into
// them invalid.
TEST_F(MemoryPoolTest, ReleaseKeepsBlocksOnlyWhileElementsAreLive) {
  MCyclicMemoryPool<Point40> pool(85);
  AllocateMany(pool, 90);
  pool.Release(true);
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.LiveCount(), 90u);
  EXPECT_EQ(SharedListLength(), 0u);
  pool.Release(false);
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(pool.LiveCount(), 0u);
  EXPECT_EQ(SharedListLength(), 2u);
  // A released pool starts over from the shared list.
  pool.Allocate();
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(SharedListLength(), 1u);
}

// Head nodes and ordinary nodes come from separate halves with their own blocks and counts. Free
// takes a bare pointer for either kind and reports whether it freed something; the element's mark
// records which kind it is.
TEST_F(MemoryPoolTest, DualPoolKeepsHeadAndMainHalvesApart) {
  MDualCyclicMemoryPool<Bytes<40>> pool(85);
  // The dual pool reports the payload size, without the mark. Allocators match their node size
  // against this number.
  EXPECT_EQ(pool.ElementSize(), 40u);
  void* node = pool.Allocate();
  void* other = pool.Allocate();
  void* head = pool.AllocateHeadNode();
  EXPECT_EQ(MCyclicMemoryPool<Bytes<40>>::MarkOf(static_cast<Bytes<40>*>(head)), PoolMarkHeadNode);
  EXPECT_EQ(pool.MainHalf().LiveCount(), 2u);
  EXPECT_EQ(pool.HeadHalf().LiveCount(), 1u);
  EXPECT_EQ(pool.MainHalf().BlockCount(), 1u);
  EXPECT_EQ(pool.HeadHalf().BlockCount(), 1u);

  EXPECT_TRUE(pool.Free(head));
  EXPECT_EQ(pool.HeadHalf().LiveCount(), 0u);
  EXPECT_EQ(pool.HeadHalf().BlockCount(), 0u);  // the emptied half went back to the shared list
  EXPECT_EQ(pool.MainHalf().LiveCount(), 2u);
  // Freeing the head again reports false, although its block has already moved to the shared list.
  EXPECT_FALSE(pool.Free(head));

  EXPECT_TRUE(pool.Free(node));
  EXPECT_FALSE(pool.Free(node));
  EXPECT_EQ(pool.MainHalf().LiveCount(), 1u);
  EXPECT_TRUE(pool.Free(other));
  EXPECT_EQ(pool.MainHalf().BlockCount(), 0u);
  // One block from each half.
  EXPECT_EQ(SharedListLength(), 2u);
}

// Release reaches both halves through the base interface: one element in each half keeps its block
// under Release(true), and Release(false) returns the two blocks.
TEST_F(MemoryPoolTest, DualPoolReleaseThroughEitherInterface) {
  MDualCyclicMemoryPool<Bytes<24>> pool(128);
  pool.Allocate();
  pool.AllocateHeadNode();
  IReleaseableMemory& releaseable = pool;
  releaseable.Release(true);
  EXPECT_EQ(pool.MainHalf().LiveCount(), 1u);
  releaseable.Release(false);
  EXPECT_EQ(pool.MainHalf().BlockCount() + pool.HeadHalf().BlockCount(), 0u);
  EXPECT_EQ(SharedListLength(), 2u);
}

// A source has no free for single elements; it is rewound or released as a whole. 103 elements are
// one more than a block holds, so the rewind is checked across a block boundary.
TEST_F(MemoryPoolTest, MemorySourceRewindsAndReleases) {
  MMemorySource<Point40> source(102);
  std::vector<Point40*> first;
  for (int i = 0; i < 103; ++i) first.push_back(source.Allocate());
  EXPECT_EQ(source.BlockCount(), 2u);
  // Elements are packed without a mark, so the stride is the plain 40 bytes.
  EXPECT_EQ(reinterpret_cast<char*>(first[101]) - reinterpret_cast<char*>(first[0]), 101 * 40);
  source.Rewind();
  // After a rewind the same addresses come out in the same order and no further block is taken.
  for (int i = 0; i < 103; ++i) EXPECT_EQ(source.Allocate(), first[i]);
  EXPECT_EQ(source.BlockCount(), 2u);
  source.Release(true);
  EXPECT_EQ(source.BlockCount(), 2u);
  source.Release(false);
  EXPECT_EQ(source.BlockCount(), 0u);
  EXPECT_EQ(SharedListLength(), 2u);
}

// A run is contiguous, so it must fit in what is left of the current block or start in the next.
// 1000 + 24 fills the first block of 1024 exactly.
TEST_F(MemoryPoolTest, MemorySourceRunsStayInsideOneBlock) {
  MMemorySource<std::int32_t> source(1024);
  std::int32_t* a = source.Allocate(1000);
  std::int32_t* b = source.Allocate(24);
  EXPECT_EQ(b, a + 1000);
  EXPECT_EQ(source.BlockCount(), 1u);
  std::int32_t* c = source.Allocate(2);  // does not fit the 0 left: next block
  EXPECT_EQ(source.BlockCount(), 2u);
  EXPECT_TRUE(c < a || c >= a + 1024);  // not inside the first block (the next may follow it in memory)
  // An empty run and one longer than a block yield null, and neither takes a block.
  EXPECT_EQ(source.Allocate(0), nullptr);
  EXPECT_EQ(source.Allocate(1025), nullptr);
  EXPECT_EQ(source.BlockCount(), 2u);
}

// A node of set<int> takes 40 bytes and one of list<int> 24, so the first insertion into each adds
// its own pool to the chain.
TEST_F(MemoryPoolTest, DestroyDualPoolChainReturnsEveryPool) {
  DualPoolChain chain;
  {
    std::set<int, std::less<int>, CyclicPoolAllocator<int>> set{CyclicPoolAllocator<int>(&chain)};
    std::list<int, CyclicPoolAllocator<int>> list{CyclicPoolAllocator<int>(&chain)};
    set.insert(1);
    list.push_back(1);
  }
  ASSERT_NE(chain.First, nullptr);
  // First and Last differ only when the chain has at least two pools.
  EXPECT_NE(chain.First, chain.Last);
  DestroyDualPoolChain(chain);
  EXPECT_EQ(chain.First, nullptr);
  EXPECT_EQ(chain.Last, nullptr);
}

using PointerSet = std::set<void*, std::less<void*>, CyclicPoolAllocator<void*>>;
using PointerList = std::list<void*, CyclicPoolAllocator<void*>>;

// A pool the owner puts into its chain before any container binds; allocators
// for 40-byte nodes find it by its element size.
MDualCyclicMemoryPool<Bytes<40>>& AddPool40(DualPoolChain& chain) {
  // Overwrites both ends, so the chain must be empty. The pool goes away with
  // DestroyDualPoolChain, after which the returned reference must not be used.
  auto* pool = new MDualCyclicMemoryPool<Bytes<40>>(85);
  chain.First = chain.Last = pool;
  return *pool;
}

TEST_F(MemoryPoolTest, StandardNodeSizesMatchThePoolTable) {
  DualPoolChain chain;
  std::vector<std::size_t> sizes;
  {
    PointerSet set{CyclicPoolAllocator<void*>(&chain)};
    PointerList list{CyclicPoolAllocator<void*>(&chain)};
    std::set<double, std::less<double>, CyclicPoolAllocator<double>> doubles{CyclicPoolAllocator<double>(&chain)};
    set.insert(nullptr);
    list.push_back(nullptr);
    doubles.insert(1.0);
    for (IDualCyclicMemoryPool* pool = chain.First; pool != nullptr; pool = pool->Next) {
      sizes.push_back(pool->ElementSize());
    }
  }
  // Pools stand in order of first use: the pointer set's, then the list's. A double is as wide as
  // a pointer, so its tree nodes are 40 bytes as well and need no third pool.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{40, 24}));  // the set of doubles shares the 40-byte pool
  DestroyDualPoolChain(chain);
}

// Counts nodes and head nodes separately: each container that binds holds one head node in the
// head half, besides its ordinary nodes in the main half.
TEST_F(MemoryPoolTest, ContainersOfOneChainShareAPoolAndEachHoldAHeadNode) {
  DualPoolChain chain;
  const auto& pool = AddPool40(chain);
  {
    PointerSet a{CyclicPoolAllocator<void*>(&chain)};
    std::multiset<double, std::less<double>, CyclicPoolAllocator<double>> b{CyclicPoolAllocator<double>(&chain)};
    EXPECT_EQ(pool.HeadHalf().LiveCount(), 0u);  // nothing is bound before the first node
    a.insert(&chain);
    b.insert(2.0);
    b.insert(2.0);
    EXPECT_EQ(chain.First, chain.Last);
    // One head node for each container, and three nodes: one in the set and two in the multiset,
    // which keeps the duplicate 2.0.
    EXPECT_EQ(pool.HeadHalf().LiveCount(), 2u);
    EXPECT_EQ(pool.MainHalf().LiveCount(), 3u);
    {
      PointerSet copy(a);  // a container built as a copy binds on its own
      EXPECT_EQ(pool.HeadHalf().LiveCount(), 3u);
      EXPECT_EQ(pool.MainHalf().LiveCount(), 4u);
    }
    EXPECT_EQ(pool.HeadHalf().LiveCount(), 2u);
    PointerSet moved(std::move(a));
    // Moving hands the nodes over without allocating, and the count of head nodes stays at two.
    EXPECT_EQ(pool.HeadHalf().LiveCount(), 2u);
    EXPECT_EQ(pool.MainHalf().LiveCount(), 3u);
  }
  EXPECT_EQ(pool.HeadHalf().LiveCount(), 0u);
  EXPECT_EQ(pool.MainHalf().LiveCount(), 0u);
  EXPECT_EQ(pool.HeadHalf().BlockCount() + pool.MainHalf().BlockCount(), 0u);
  DestroyDualPoolChain(chain);
}

// Splicing moves nodes without allocating, so the target ends up owning ten nodes while never
// having asked for one. Its destructor must still return them to the right pool.
TEST_F(MemoryPoolTest, UnboundListFreesSplicedNodesWithoutBinding) {
  DualPoolChain chain;
  auto* pool = new MDualCyclicMemoryPool<Bytes<24>>(128);
  chain.First = chain.Last = pool;
  {
    PointerList source{CyclicPoolAllocator<void*>(&chain)};
    for (int i = 0; i < 10; ++i) source.push_back(nullptr);
    {
      PointerList target{CyclicPoolAllocator<void*>(&chain)};
      target.splice(target.end(), source);
      EXPECT_EQ(target.size(), 10u);
    }
    EXPECT_EQ(pool->MainHalf().LiveCount(), 0u);
    // The one head node left is the source's, which is empty but still alive.
    EXPECT_EQ(pool->HeadHalf().LiveCount(), 1u);  // the target never bound
  }
  EXPECT_EQ(pool->HeadHalf().LiveCount(), 0u);
  DestroyDualPoolChain(chain);
}

// Three rounds of insertion and partial removal leave gaps that later rounds refill, over several
// blocks and three node sizes.
TEST_F(MemoryPoolTest, StandardContainersChurnAndLeaveNothingLive) {
  DualPoolChain chain;
  {
    PointerSet set{CyclicPoolAllocator<void*>(&chain)};
    std::map<int, std::int64_t, std::less<int>, CyclicPoolAllocator<std::pair<const int, std::int64_t>>> map{
        CyclicPoolAllocator<std::pair<const int, std::int64_t>>(&chain)};
    PointerList list{CyclicPoolAllocator<void*>(&chain)};
    std::vector<char> keys(3000);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 3000; ++i) {
        set.insert(&keys[i]);
        map[i] = i * 7;
        list.push_back(&keys[i]);
      }
      for (int i = 0; i < 3000; i += 2) {
        set.erase(&keys[i]);
        map.erase(i);
      }
      // Keeps the upper 1500 pointers of this round; earlier rounds' survivors pass the test
      // again, so three rounds leave 4500.
      list.remove_if([&](void* p) { return static_cast<char*>(p) < &keys[1500]; });
    }
    EXPECT_EQ(set.size(), 1500u);
    EXPECT_EQ(map.size(), 1500u);
    EXPECT_EQ(map.at(2999), 2999 * 7);
    EXPECT_EQ(list.size(), 4500u);
    PointerSet assigned{CyclicPoolAllocator<void*>(&chain)};
    assigned = set;
    EXPECT_EQ(assigned, set);
    set.swap(assigned);
    map.clear();
  }
  // Every pool emptied both halves, so all their blocks already wait in the shared
  // list and destroying the chain returns none.
  std::size_t pools = 0;
  for (IDualCyclicMemoryPool* pool = chain.First; pool != nullptr; pool = pool->Next) ++pools;
  EXPECT_EQ(pools, 3u);  // 40-byte set nodes, 48-byte map nodes, 24-byte list nodes
  const std::size_t returned = SharedListLength();
  EXPECT_GT(returned, 0u);
  DestroyDualPoolChain(chain);
  EXPECT_EQ(SharedListLength(), returned);
}

// Here the allocator is given a pool, not a chain, so it cannot add a pool for another node size.
// 200 nodes go to the upwards pool and leave the downwards one untouched.
TEST_F(MemoryPoolTest, StaticConnectionPoolsServePointerSets) {
  auto& upwards = UpwardsConnectionSetPool();
  auto& downwards = DownwardsConnectionSetPool();
  EXPECT_EQ(upwards.ElementSize(), 40u);
  EXPECT_EQ(upwards.MainHalf().ElementsPerBlock(), 85u);
  EXPECT_EQ(downwards.HeadHalf().ElementsPerBlock(), 85u);
  {
    PointerSet set{CyclicPoolAllocator<void*>(&upwards)};
    std::vector<char> keys(200);
    for (char& key : keys) set.insert(&key);
    EXPECT_EQ(upwards.MainHalf().LiveCount(), 200u);
    EXPECT_EQ(upwards.HeadHalf().LiveCount(), 1u);
    EXPECT_EQ(downwards.MainHalf().LiveCount(), 0u);
  }
  EXPECT_EQ(upwards.MainHalf().LiveCount(), 0u);
  EXPECT_EQ(upwards.HeadHalf().LiveCount(), 0u);
  EXPECT_EQ(upwards.MainHalf().BlockCount(), 0u);
  // A fixed pool serves nodes of its own size only.
  PointerList list{CyclicPoolAllocator<void*>(&downwards)};
  // A list node is 24 bytes and this pool serves 40, so the allocation throws, and no head node
  // may remain behind.
  EXPECT_THROW(list.push_back(nullptr), std::bad_alloc);
  EXPECT_EQ(downwards.HeadHalf().LiveCount(), 0u);
}

// Each thread owns its pool and source; only the block list is shared. Failures are counted in one
// slot per thread, which needs no lock, and are asserted after the parallel region.
TEST_F(MemoryPoolTest, ThreadsWithOwnPoolsShareTheBlockSupply) {
  constexpr int threads = 4;
  std::vector<int> failures(threads, 0);
#pragma omp parallel num_threads(threads)
  {
    const int me = omp_get_thread_num();
    MCyclicMemoryPool<Point40> pool(85);
    MMemorySource<Point40> source(102);
    for (int round = 0; round < 200; ++round) {
      std::vector<Point40*> elements;
      for (int i = 0; i < 300; ++i) {
        elements.push_back(pool.Allocate());
        // The value is unique to thread, round and index: thread 2, round 3, index 4 gives
        // 2003004. A block handed to two threads at once would show up as a wrong value below.
        elements.back()->Values[2] = me * 1000000 + round * 1000 + i;
        source.Allocate();
      }
      for (int i = 0; i < 300; ++i) {
        if (elements[i]->Values[2] != me * 1000000 + round * 1000 + i) ++failures[me];
        pool.Free(elements[i]);
      }
      if (pool.BlockCount() != 0) ++failures[me];
      // Releases after rounds 49, 99, 149 and 199, so the source holds blocks over many rounds and
      // has given them all back by the end.
      if (round % 50 == 49) source.Release(false);
    }
  }
  EXPECT_EQ(failures, std::vector<int>(threads, 0));
  // Read under the lock: the workers handed the blocks in through it.
  std::unordered_set<void*> distinct;
  // A block returned twice would appear twice in the list and fail the insertion.
  for (void* block : detail::SharedBlocks()) EXPECT_TRUE(distinct.insert(block).second);
  // One round of one pool alone takes and returns four blocks, as 300 elements exceed 3 x 85 =
  // 255.
  EXPECT_GE(distinct.size(), 4u);
}

TEST_F(MemoryPoolTest, BlocksReturnedAfterExitReleaseGoToTheHeap) {
  // Runs in a child process, since the exit-time release would change the shared list for the
  // tests that follow. Code 2 means the release left blocks in the list, 3 that a later return put
  // one back. The final exit also destroys the static pools while they still hold elements.
  EXPECT_EXIT(
      {
        static MCyclicMemoryPool<Point40> lateStatic(85);  // as a static destroyed after the release
        MCyclicMemoryPool<Point40> pool(85);
        AllocateMany(pool, 200);
        AllocateMany(lateStatic, 10);
        UpwardsConnectionSetPool().AllocateHeadNode();
        MCyclicMemoryPool<Point40> emptied(85);
        emptied.Free(emptied.Allocate());  // one block waiting in the shared list
        detail::ReleaseSharedBlocksAtExit();
        if (SharedBlockList() != nullptr) std::exit(2);
        pool.Release(false);
        if (SharedBlockList() != nullptr) std::exit(3);
        pool.Allocate();  // blocks still come from the heap
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A process that ends with its run leaves the list's blocks where they are
// through the exit-time release; a block returned later still goes to the
// heap, and lists of its own are freed as before.
TEST_F(MemoryPoolTest, BlocksLeftToTheProcessEndStayThroughTheExitRelease) {
  // Exit codes name the step that failed. The gathered list holds the three blocks of 3 x 85
  // elements and must stay identical through the exit-time release and through the return of the
  // two blocks that 86 elements gave the late pool.
  EXPECT_EXIT(
      {
        MCyclicMemoryPool<Point40> late(85);  // as a pool destroyed after the release
        AllocateMany(late, 86);
        MCyclicMemoryPool<Point40> pool(85);
        AllocateMany(pool, 3 * 85);
        pool.Release(false);
        const std::vector<void*> gathered = detail::SharedBlocks();
        if (gathered.size() != 3) std::exit(2);
        LeaveSharedBlocksToTheProcessEnd();
        if (!SharedBlocksLeftToTheProcessEnd()) std::exit(3);
        void* own = nullptr;
        own = TakeBlock(own);
        FreeBlockList(own);
        if (own != nullptr) std::exit(4);
        detail::ReleaseSharedBlocksAtExit();
        if (detail::SharedBlocks() != gathered) std::exit(5);
        late.Release(false);
        if (detail::SharedBlocks() != gathered) std::exit(6);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A sanitizer's allocator keeps its own reserve outside the heap that the
// limit leaves: taking all memory ends that allocator, not ours (g++ names
// the sanitizers, clang tells through __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORPEX_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORPEX_SANITIZER_ALLOCATOR 1
#endif
#endif

#if !defined(VORPEX_SANITIZER_ALLOCATOR)
// A block that cannot be had fails the allocation with std::bad_alloc and
// leaves the pool as it was: it gives its blocks back whole. The pools own
// three blocks first, so their arrays have room for a fourth and only the
// block itself can fail.
TEST_F(MemoryPoolTest, ABlockThatCannotBeHadLeavesThePoolWhole) {
  // Done in a child because it uses up the memory of the process. The shared list is emptied
  // first, as a block waiting there would satisfy the request. Code 5 means the memory could not
  // be taken, 3 that an allocation did not fail or the pool's block count changed.
  EXPECT_EXIT(
      {
        MCyclicMemoryPool<Point40> pool(85);
        MMemorySource<Point40> source(102);
        for (int i = 0; i < 2 * 85 + 1; ++i) pool.Allocate();
        for (int i = 0; i < 2 * 102 + 1; ++i) source.Allocate();
        if (pool.BlockCount() != 3) std::exit(2);
        FreeBlockList(SharedBlockList());
        if (!Platform::testing::TakeAllMemory()) std::exit(5);
        bool poolFailed = false;
        bool sourceFailed = false;
        try {
          // The third block has one element in use, so 84 more fit and the 85th needs a fourth
          // block.
          for (int i = 0; i < 85; ++i) pool.Allocate();
        } catch (const std::bad_alloc&) {
          poolFailed = true;
        }
        try {
          // Likewise 101 more fit in the source's third block, and the 102nd fails.
          for (int i = 0; i < 102; ++i) source.Allocate();
        } catch (const std::bad_alloc&) {
          sourceFailed = true;
        }
        if (!poolFailed || !sourceFailed || pool.BlockCount() != 3) std::exit(3);
        pool.Release(false);
        source.Release(false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

#ifdef VORPEX_CHECKS
// The expected text is a regular expression, so the plus sign is escaped to match the condition as
// written.
TEST(InvariantTest, FailedConditionStopsWithItsText) {
  EXPECT_DEATH(VORPEX_INVARIANT(1 + 1 == 3), "1 \\+ 1 == 3");
}
#endif

}  // namespace
}  // namespace Vorpex
