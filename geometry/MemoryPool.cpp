#include "geometry/MemoryPool.h"

#include <cstring>

#include "platform/ThreadSanitizer.h"

namespace Vorpex {

namespace {

struct SharedSupply {
  void* Head = nullptr;
  // Set by the exit-time release; afterwards returned blocks go to the heap, so a
  // pool destroyed later in the exit sequence neither leaks nor touches freed memory.
  bool Closed = false;
};

// Constant-initialised and trivially destructible: it exists before any static
// constructor runs and is never destroyed, whatever the order of static destruction.
SharedSupply& Supply() {
  static constinit SharedSupply supply{};
  return supply;
}

void*& NextOf(void* block) { return *static_cast<void**>(block); }

// Caller holds BlockSupplyLock.
void DeleteChain(void* block) {
  while (block != nullptr) {
    void* next = NextOf(block);
    ::operator delete(block);
    block = next;
  }
}

struct ExitRelease {
  ~ExitRelease() { detail::ReleaseSharedBlocksAtExit(); }
};

}  // namespace

void*& SharedBlockList() { return Supply().Head; }

void* TakeBlock(void*& list) {
  void* block = nullptr;
#pragma omp critical(BlockSupplyLock)
  {
    const CriticalSectionSeen seen(&Supply());
    block = list;
    if (block != nullptr) list = NextOf(block);
  }
  if (block == nullptr) {
    // The heap is not part of the shared state: no need to hold the lock for it.
    block = ::operator new(PoolBlockSize);
    std::memset(block, 0, PoolBlockSize);
  }
  return block;
}

void FreeBlockList(void*& list) {
#pragma omp critical(BlockSupplyLock)
  {
    const CriticalSectionSeen seen(&Supply());
    DeleteChain(list);
    list = nullptr;
  }
}

namespace detail {

void ReturnBlocks(void* const* blocks, std::size_t count) {
  // The blocks still belong to the caller here; only the final link needs the lock.
  for (std::size_t i = 0; i + 1 < count; ++i) NextOf(blocks[i]) = blocks[i + 1];
  SharedSupply& supply = Supply();
#pragma omp critical(BlockSupplyLock)
  {
    const CriticalSectionSeen seen(&Supply());
    if (supply.Closed) {
      NextOf(blocks[count - 1]) = nullptr;
      DeleteChain(blocks[0]);
    } else {
      NextOf(blocks[count - 1]) = supply.Head;
      supply.Head = blocks[0];
    }
  }
}

void ReleaseSharedBlocksAtExit() {
  SharedSupply& supply = Supply();
#pragma omp critical(BlockSupplyLock)
  {
    const CriticalSectionSeen seen(&Supply());
    DeleteChain(supply.Head);
    supply.Head = nullptr;
    supply.Closed = true;
  }
}

}  // namespace detail

void DestroyDualPoolChain(DualPoolChain& chain) {
  while (IDualCyclicMemoryPool* pool = chain.First) {
    chain.First = pool->Next;
    pool->Release(false);
    delete pool;
  }
  chain.Last = nullptr;
}

MDualCyclicMemoryPool<PointerSetNode>& UpwardsConnectionSetPool() {
  static MDualCyclicMemoryPool<PointerSetNode> pool(85);
  return pool;
}

MDualCyclicMemoryPool<PointerSetNode>& DownwardsConnectionSetPool() {
  static MDualCyclicMemoryPool<PointerSetNode> pool(85);
  return pool;
}

namespace {

ExitRelease exitRelease;

// The connection-set pools exist from program start, as the lattice expects.
[[maybe_unused]] const bool connectionPoolsBuilt = (UpwardsConnectionSetPool(), DownwardsConnectionSetPool(), true);

}  // namespace

}  // namespace Vorpex
