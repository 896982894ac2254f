#pragma once

// Per-thread work areas of the lattice's two parallel layer sweeps: the part
// marking (MarkPartsWorkspace) and the connection classification's batch
// sweep (SweepBatchWorkspace). Every pooled container of a workspace takes
// its nodes from dual pools of a chain owned by the same workspace, so a
// thread allocates its nodes without the process heap and no container is
// shared between threads.
//
// Lifecycle: built as an array, one element per thread, at the start of the
// sweep (new[] destroys the elements already built when one constructor
// throws); a workspace is used by one thread only; destroyed at the end of
// the sweep, its containers first, then its chains, which return their pools
// (DestroyDualPoolChain). Workspaces are neither copied nor moved: their
// containers point at the chains inside them.

#include <cstdint>
#include <list>
#include <vector>

#include "geometry/Border.h"
#include "geometry/MemoryPool.h"
#include "lattice/SweepSets.h"
#include "platform/Progress.h"

namespace Vorpex::detail {

// A closed range [Start, End] along a scan line, internal units.
struct MInterval {
  int32_t Start = 0;
  int32_t End = 0;
};

using PooledIntervalList = std::list<MInterval, CyclicPoolAllocator<MInterval>>;
using PooledSweepLineList = std::list<MLineSweepLine, CyclicPoolAllocator<MLineSweepLine>>;

// A DualPoolChain that releases its pools when it goes. Declared before the
// containers that use it, so it is destroyed after them.
struct OwnedPoolChain {
  OwnedPoolChain() = default;
  OwnedPoolChain(const OwnedPoolChain&) = delete;
  OwnedPoolChain& operator=(const OwnedPoolChain&) = delete;
  ~OwnedPoolChain() { DestroyDualPoolChain(Chain); }

  DualPoolChain Chain;
};

// The part marking's thread state.
struct MarkPartsWorkspace {
  MarkPartsWorkspace() {
    CrossingsKeeper.insert(0.0);
    EdgesKeeper.insert(MLineSweepLine{});
    ActiveEdgesKeeper.push_back(MLineSweepLine{});
    RegionKeeper.push_back(MInterval{});
  }
  MarkPartsWorkspace(const MarkPartsWorkspace&) = delete;
  MarkPartsWorkspace& operator=(const MarkPartsWorkspace&) = delete;

  // Chains: 0 crossings, 1 edges, 2 active edges, 3 the four regions.
  OwnedPoolChain Chains[4];
  Border MergedBorder;  // the thread's copy of the layer in hand (machine frame)
  // The thread's progress slot: its value (percent of the thread's share,
  // up to 100) and weight, and the value last reported to the node.
  double ProgressValue = 0.0;
  double ProgressWeight = 0.0;
  int32_t ThreadIndex = 0;
  // Edges of the layer in the pass's scan frame, by their lower end.
  PooledSweepLineSet Edges{CyclicPoolAllocator<MLineSweepLine>(&Chains[1].Chain)};
  // Edges that may cross the scan line's bands.
  PooledSweepLineList ActiveEdges{CyclicPoolAllocator<MLineSweepLine>(&Chains[2].Chain)};
  // Crossing positions at one y, read in pairs as inside ranges.
  PooledDoubleSet Crossings{CyclicPoolAllocator<double>(&Chains[0].Chain)};
  // The scan line's regions: the part within the band of a member's width
  // (BandRegion), the same grown by the margin (MarginRegion), the part
  // within the contact cone (ConeRegion) and on the scan line itself
  // (LineRegion).
  PooledIntervalList BandRegion{CyclicPoolAllocator<MInterval>(&Chains[3].Chain)};
  PooledIntervalList MarginRegion{CyclicPoolAllocator<MInterval>(&Chains[3].Chain)};
  PooledIntervalList ConeRegion{CyclicPoolAllocator<MInterval>(&Chains[3].Chain)};
  PooledIntervalList LineRegion{CyclicPoolAllocator<MInterval>(&Chains[3].Chain)};
  // One live node in each pool of the workspace. A pool hands all its
  // blocks back to the process-wide block list when its last node is freed,
  // and that list is shared under a lock: without these, emptying the
  // containers for every scan line would take that lock again and again.
  PooledDoubleSet CrossingsKeeper{CyclicPoolAllocator<double>(&Chains[0].Chain)};
  PooledSweepLineSet EdgesKeeper{CyclicPoolAllocator<MLineSweepLine>(&Chains[1].Chain)};
  PooledSweepLineList ActiveEdgesKeeper{CyclicPoolAllocator<MLineSweepLine>(&Chains[2].Chain)};
  PooledIntervalList RegionKeeper{CyclicPoolAllocator<MInterval>(&Chains[3].Chain)};
  // Work counts of the thread: layers, scan lines with a region, node tests.
  uint64_t LayersDone = 0;
  uint64_t ScanLinesMarked = 0;
  uint64_t NodesTested = 0;
  // The y positions a scan line's sweep visits (reused, so its capacity
  // stays with the thread).
  std::vector<int32_t> VisitedY;
  QztProgressSlot* Slot = nullptr;  // the thread's entry in the marking's progress node
  double ReportedValue = 0.0;
};

// The classification's batch-sweep thread state: the crossing set, a pooled
// list, the row's column marks and the row state of the row step.
struct SweepBatchWorkspace {
  SweepBatchWorkspace() = default;
  SweepBatchWorkspace(const SweepBatchWorkspace&) = delete;
  SweepBatchWorkspace& operator=(const SweepBatchWorkspace&) = delete;

  OwnedPoolChain Chains[2];
  PooledDoubleSet Crossings{CyclicPoolAllocator<double>(&Chains[0].Chain)};
  PooledIntervalList Ranges{CyclicPoolAllocator<MInterval>(&Chains[1].Chain)};
  // One byte per column of the lattice (CellsPerRow): 1 where the layer's
  // border comes near enough to the row's nodes to test the connections of
  // that column.
  std::vector<uint8_t> ColumnMarks;
  // The row in hand: its band (internal units, lattice frame) and the
  // segment ranges of the wall test and of the leg steps.
  int32_t BandLow = 0;
  int32_t BandHigh = 0;
  PooledSweepLineSet::const_iterator WallBegin;
  PooledSweepLineSet::const_iterator WallEnd;
  PooledSweepLineSet::const_iterator StepBegin;
  PooledSweepLineSet::const_iterator StepEnd;
  // Work count of the thread: connections stepped.
  uint64_t ConnectionsStepped = 0;
};

}  // namespace Vorpex::detail
