#include "geometry/MemoryPool.h"

#include <cstring>
#include <mutex>
#include <type_traits>

namespace Vorpex {

namespace {

// BlockSupplyLock guards Head and Closed. A std::mutex rather than an OpenMP
// critical section: blocks pass between threads through the list, and
// ThreadSanitizer sees a mutex's hand-over where it cannot see libgomp's.
struct SharedSupply {
  std::mutex BlockSupplyLock;
  void* Head = nullptr;
  // Set by the exit-time release; afterwards returned blocks go to the heap, so a
  // pool destroyed later in the exit sequence neither leaks nor touches freed memory.
  bool Closed = false;
  // LeaveSharedBlocksToTheProcessEnd: the exit-time release leaves the list's
  // blocks reachable from Head.
  bool LeftToTheEnd = false;
};

// Constant-initialised and trivially destructible: it exists before any static
// constructor runs and is never destroyed, whatever the order of static destruction.
static_assert(std::is_trivially_destructible_v<SharedSupply>, "the supply must outlive every static pool");
SharedSupply& Supply() {
  static constinit SharedSupply supply{};
  return supply;
}

void*& NextOf(void* block) { return *static_cast<void**>(block); }

// A holder keeps BlockSupplyLock for a list link or two, while the
// booleans of several stages take and return blocks all the time: a thread
// that finds it taken tries again for a few microseconds before it sleeps,
// so that a brief overlap costs no sleep and wake-up in the kernel.
class SupplyGuard {
 public:
  explicit SupplyGuard(std::mutex& lock) : lock_(lock) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (lock_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    lock_.lock();
  }
  ~SupplyGuard() { lock_.unlock(); }
  SupplyGuard(const SupplyGuard&) = delete;
  SupplyGuard& operator=(const SupplyGuard&) = delete;

 private:
  static constexpr int kAttempts = 100;
  std::mutex& lock_;
};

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
  {
    const SupplyGuard lock(Supply().BlockSupplyLock);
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
  const SupplyGuard lock(Supply().BlockSupplyLock);
  DeleteChain(list);
  list = nullptr;
}

void LeaveSharedBlocksToTheProcessEnd() {
  SharedSupply& supply = Supply();
  const SupplyGuard lock(supply.BlockSupplyLock);
  supply.LeftToTheEnd = true;
}

bool SharedBlocksLeftToTheProcessEnd() {
  SharedSupply& supply = Supply();
  const SupplyGuard lock(supply.BlockSupplyLock);
  return supply.LeftToTheEnd;
}

namespace detail {

void ReturnBlocks(void* const* blocks, std::size_t count) {
  // The blocks still belong to the caller here; only the final link needs the lock.
  for (std::size_t i = 0; i + 1 < count; ++i) NextOf(blocks[i]) = blocks[i + 1];
  SharedSupply& supply = Supply();
  const SupplyGuard lock(supply.BlockSupplyLock);
  if (supply.Closed) {
    NextOf(blocks[count - 1]) = nullptr;
    DeleteChain(blocks[0]);
  } else {
    NextOf(blocks[count - 1]) = supply.Head;
    supply.Head = blocks[0];
  }
}

std::vector<void*> SharedBlocks() {
  SharedSupply& supply = Supply();
  const SupplyGuard lock(supply.BlockSupplyLock);
  std::vector<void*> blocks;
  for (void* block = supply.Head; block != nullptr; block = NextOf(block)) blocks.push_back(block);
  return blocks;
}

void ReleaseSharedBlocksAtExit() {
  SharedSupply& supply = Supply();
  const SupplyGuard lock(supply.BlockSupplyLock);
  if (!supply.LeftToTheEnd) {
    DeleteChain(supply.Head);
    supply.Head = nullptr;
  }
  supply.Closed = true;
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
