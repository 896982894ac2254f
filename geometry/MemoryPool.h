#pragma once

// Block supply and pools of the geometry kernel.
//
// Every pool carves fixed-size elements out of 4096-byte blocks. All pools of the
// process take their blocks from one shared list of free blocks and give them back
// to it as a whole, so memory circulates between the pools of a run without going
// back to the heap; the job returns the accumulated blocks to the heap at the end
// of a run (FreeBlockList (SharedBlockList ())).
//
// Threads: pools, memory sources and pooled containers belong to one thread at a
// time. Only the shared block list is shared; every change of it happens under
// the mutex BlockSupplyLock (in MemoryPool.cpp).
//
// Pools hand out raw storage: nothing is constructed on allocation and nothing is
// destroyed on free. A block taken again from the shared list keeps its old
// content; only a block newly taken from the heap is zero-filled.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "geometry/Invariant.h"

namespace Vorpex {

// Size in bytes of one block.
inline constexpr std::size_t PoolBlockSize = 4096;

// State marks of cyclic pool elements.
inline constexpr std::uint32_t PoolMarkLive = 0;
inline constexpr std::uint32_t PoolMarkFreed = 1;
inline constexpr std::uint32_t PoolMarkHeadNode = 2;  // live head node of a dual pool

// A free-block list is the pointer to its first block; while a block lies in a
// list its first 8 bytes hold the pointer to the next block (null at the end).
//
// SharedBlockList: the process-wide list. It is never destroyed, so pools that are
// destroyed during exit (static pools among them) can always return their blocks.
// At process exit every block in it is returned to the heap under BlockSupplyLock
// (unless they are left to the process's end); blocks that pools return after
// that go straight to the heap.
void*& SharedBlockList();

// Under BlockSupplyLock: unlinks and returns the first block of the list; when the
// list is empty, takes a new zero-filled block from the heap (std::bad_alloc when
// the heap is exhausted).
void* TakeBlock(void*& list);

// Under BlockSupplyLock: returns every block of the list to the heap; the list ends
// empty. Blocks owned by living pools are not affected.
void FreeBlockList(void*& list);

// For a process that ends with its run: the blocks of SharedBlockList stay in
// the list until the process ends (the exit-time release keeps them there) and
// the system takes them back with the process. A run gathers hundreds of
// thousands of blocks; handing them to the heap one by one touches each
// block's page and may shrink the heap a page at a time, which delays the end
// of a cancelled run on a busy machine. The job asks
// SharedBlocksLeftToTheProcessEnd before it frees the list at a run's end.
// Processes that run several runs never call it.
void LeaveSharedBlocksToTheProcessEnd();
bool SharedBlocksLeftToTheProcessEnd();

namespace detail {

// Chains the blocks in array order and pushes the chain, under BlockSupplyLock,
// onto the front of SharedBlockList (after the exit-time release: to the heap).
void ReturnBlocks(void* const* blocks, std::size_t count);
// A block of SharedBlockList for `owned`, which has room for it: a pool's
// blocks never hold a null, also where memory runs out (std::bad_alloc,
// with `owned` as it was).
inline void* TakeOwnedBlock(std::vector<void*>& owned) {
  if (owned.size() == owned.capacity()) owned.reserve(owned.empty() ? 4 : 2 * owned.size());
  return TakeBlock(SharedBlockList());
}

// The blocks of SharedBlockList in list order, read under BlockSupplyLock, so
// that a thread that did not hand the blocks in sees them as they were handed
// (tests and checks).
std::vector<void*> SharedBlocks();

// The exit-time release of SharedBlockList: frees its blocks (keeps them where
// they are left to the process's end) and sends every block returned later to
// the heap. Runs once at process exit; tests call it only in a child process.
void ReleaseSharedBlocksAtExit();

// Elements per block as the owner asked, limited to 1 .. what fits in one block,
// so that a pool never writes past the end of its blocks.
constexpr std::uint64_t FittingElementsPerBlock(std::uint64_t requested, std::size_t elementSize) {
  const std::uint64_t most = PoolBlockSize / elementSize;
  return requested < 1 ? 1 : (requested > most ? most : requested);
}

constexpr std::size_t RoundUp(std::size_t value, std::size_t step) {
  return (value + step - 1) / step * step;
}

}  // namespace detail

// Common interface of every pool and memory source: gives the owned blocks back to
// SharedBlockList. keepIfInUse: keep everything while elements are live. Not a
// deletion interface (owners delete pools through their own types).
class IReleaseableMemory {
 public:
  virtual void Release(bool keepIfInUse) = 0;

 protected:
  IReleaseableMemory() = default;
  IReleaseableMemory(const IReleaseableMemory&) = default;
  IReleaseableMemory& operator=(const IReleaseableMemory&) = default;
  ~IReleaseableMemory() = default;
};

// Pool of T elements freed one by one. Element layout: the payload T (at least 8
// bytes, since a free element's first 8 bytes hold the free-list link) followed by
// a u32 state mark, padded to a multiple of 8 bytes (48 bytes for a 40-byte T).
// Allocate returns a pointer to the payload of an element with mark 0.
template <class T>
class MCyclicMemoryPool : public IReleaseableMemory {
 public:
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks are aligned for new only");
  static constexpr std::size_t ElementAlign = alignof(T) < 8 ? 8 : alignof(T);
  static constexpr std::size_t MarkOffset = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);
  static constexpr std::size_t ElementSize =
      detail::RoundUp(MarkOffset + sizeof(std::uint32_t), ElementAlign);
  static_assert(ElementSize <= PoolBlockSize, "an element must fit in one block");
  // 4096 / element size, rounded down: the count every pool of the engine uses.
  static constexpr std::uint64_t DefaultElementsPerBlock = PoolBlockSize / ElementSize;

  // Empty pool without blocks. elementsPerBlock is limited to 1 .. DefaultElementsPerBlock.
  explicit MCyclicMemoryPool(std::uint64_t elementsPerBlock)
      : elementsPerBlock_(detail::FittingElementsPerBlock(elementsPerBlock, ElementSize)) {}
  MCyclicMemoryPool(const MCyclicMemoryPool&) = delete;
  MCyclicMemoryPool& operator=(const MCyclicMemoryPool&) = delete;
  virtual ~MCyclicMemoryPool() { MCyclicMemoryPool::Release(false); }

  // Storage for one T with mark 0 (not constructed; old content when reused).
  T* Allocate();

  // Frees an element of this pool whose mark is 0; any other mark (a second free)
  // is ignored. The last live element freed releases the pool (all blocks back to
  // SharedBlockList).
  void Free(T* element);

  // keepIfInUse and live elements: nothing. Otherwise every owned block goes to
  // SharedBlockList and the pool is empty again (array capacity kept).
  void Release(bool keepIfInUse) override;

  std::uint64_t ElementsPerBlock() const { return elementsPerBlock_; }
  std::uint64_t LiveCount() const { return liveCount_; }
  std::size_t BlockCount() const { return blocks_.size(); }

  static std::uint32_t& MarkOf(T* element) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(element) + MarkOffset);
  }

 private:
  static void*& LinkOf(unsigned char* element) { return *reinterpret_cast<void**>(element); }
  void RebuildFreeList();

  std::uint64_t elementsPerBlock_;
  std::vector<void*> blocks_;          // owned, in the order obtained
  unsigned char* cursor_ = nullptr;    // next never handed out element of the current block
  unsigned char* blockEnd_ = nullptr;  // end of the current block's elements
  unsigned char* freeList_ = nullptr;  // linked through the elements' first 8 bytes
  std::uint64_t liveCount_ = 0;
  std::uint64_t nextBlockIndex_ = 0;   // owned blocks opened since the last release
};

template <class T>
T* MCyclicMemoryPool<T>::Allocate() {
  ++liveCount_;
  if (freeList_ == nullptr && cursor_ == blockEnd_) {
    if (nextBlockIndex_ < blocks_.size()) {
      cursor_ = static_cast<unsigned char*>(blocks_[nextBlockIndex_++]);
    } else if (blocks_.size() * elementsPerBlock_ >= liveCount_ + elementsPerBlock_) {
      // A whole block's worth of freed elements exists: reuse them instead of growing.
      RebuildFreeList();
    } else {
      try {
        blocks_.push_back(detail::TakeOwnedBlock(blocks_));
      } catch (...) {
        --liveCount_;  // nothing was handed out
        throw;
      }
      ++nextBlockIndex_;
      cursor_ = static_cast<unsigned char*>(blocks_.back());
    }
    if (freeList_ == nullptr) blockEnd_ = cursor_ + elementsPerBlock_ * ElementSize;
  }
  unsigned char* element;
  if (freeList_ != nullptr) {
    element = freeList_;
    freeList_ = static_cast<unsigned char*>(LinkOf(element));
  } else {
    element = cursor_;
    cursor_ += ElementSize;
  }
  T* payload = reinterpret_cast<T*>(element);
  MarkOf(payload) = PoolMarkLive;
  return payload;
}

template <class T>
void MCyclicMemoryPool<T>::RebuildFreeList() {
  unsigned char** tail = &freeList_;
  for (void* block : blocks_) {
    unsigned char* element = static_cast<unsigned char*>(block);
    for (std::uint64_t i = 0; i < elementsPerBlock_; ++i, element += ElementSize) {
      if (MarkOf(reinterpret_cast<T*>(element)) != PoolMarkFreed) continue;
      *tail = element;
      tail = reinterpret_cast<unsigned char**>(&LinkOf(element));
    }
  }
  *tail = nullptr;
  // The capacity test guarantees freed elements: owned capacity exceeds live ones.
  VORPEX_INVARIANT(freeList_ != nullptr);
}

template <class T>
void MCyclicMemoryPool<T>::Free(T* element) {
  std::uint32_t& mark = MarkOf(element);
  if (mark != PoolMarkLive) return;
  VORPEX_INVARIANT(liveCount_ > 0);
  mark = PoolMarkFreed;
  if (--liveCount_ == 0) Release(false);
}

template <class T>
void MCyclicMemoryPool<T>::Release(bool keepIfInUse) {
  if (keepIfInUse && liveCount_ != 0) return;
  if (!blocks_.empty()) detail::ReturnBlocks(blocks_.data(), blocks_.size());
  blocks_.clear();
  liveCount_ = 0;
  nextBlockIndex_ = 0;
  cursor_ = blockEnd_ = freeList_ = nullptr;
}

// Interface of a dual pool: the nodes of pooled standard containers. Pools of a
// DualPoolChain are linked through Next and owned by the chain.
class IDualCyclicMemoryPool {
 public:
  virtual ~IDualCyclicMemoryPool() = default;
  // Storage for an ordinary container node (main half, mark 0).
  virtual void* Allocate() = 0;
  // Frees a node of either half. false, and nothing changes, when the node is not
  // live (freed before).
  virtual bool Free(void* node) = 0;
  // Storage for a container head node (head half, mark 2).
  virtual void* AllocateHeadNode() = 0;
  // Release (keepIfInUse) of the main half, then of the head half.
  virtual void Release(bool keepIfInUse) = 0;
  // Size in bytes of the node type served (without the mark).
  virtual std::size_t ElementSize() const = 0;

  IDualCyclicMemoryPool* Next = nullptr;
};

// Two cyclic pools behind one interface: the main half for ordinary nodes, the head
// half for head nodes; both with the same elements per block.
template <class Node>
class MDualCyclicMemoryPool final : public IDualCyclicMemoryPool, public IReleaseableMemory {
 public:
  explicit MDualCyclicMemoryPool(std::uint64_t elementsPerBlock)
      : main_(elementsPerBlock), head_(elementsPerBlock) {}
  ~MDualCyclicMemoryPool() override {
    main_.Release(false);
    head_.Release(false);
  }

  void* Allocate() override { return main_.Allocate(); }

  void* AllocateHeadNode() override {
    Node* node = head_.Allocate();
    MCyclicMemoryPool<Node>::MarkOf(node) = PoolMarkHeadNode;
    return node;
  }

  bool Free(void* node) override {
    Node* element = static_cast<Node*>(node);
    std::uint32_t& mark = MCyclicMemoryPool<Node>::MarkOf(element);
    if (mark == PoolMarkLive) {
      main_.Free(element);
    } else if (mark == PoolMarkHeadNode) {
      mark = PoolMarkLive;
      head_.Free(element);
    } else {
      return false;
    }
    return true;
  }

  // Serves both bases: IReleaseableMemory::Release is the same operation.
  void Release(bool keepIfInUse) override {
    main_.Release(keepIfInUse);
    head_.Release(keepIfInUse);
  }

  std::size_t ElementSize() const override { return sizeof(Node); }

  const MCyclicMemoryPool<Node>& MainHalf() const { return main_; }
  const MCyclicMemoryPool<Node>& HeadHalf() const { return head_; }

 private:
  MCyclicMemoryPool<Node> main_;
  MCyclicMemoryPool<Node> head_;
};

// The dual pools of one owner (the diamond lattice keeps one chain for all its
// pooled containers). The chain owns its pools; the owner destroys them with
// DestroyDualPoolChain after every container that uses them is gone.
struct DualPoolChain {
  IDualCyclicMemoryPool* First = nullptr;
  IDualCyclicMemoryPool* Last = nullptr;
};

// Takes the pools off the chain one by one from the first, releases (false) and
// deletes each; the chain ends empty.
void DestroyDualPoolChain(DualPoolChain& chain);

namespace detail {
// Kept in the head node of a binding: how many allocator copies share it.
struct PoolBinding {
  std::uint64_t Users;
};
}  // namespace detail

// Standard allocator for std::set, std::multiset, std::map, std::multimap and
// std::list whose nodes come from a dual pool (one node per allocate call; other
// counts throw std::bad_alloc, so containers that allocate arrays are not served).
//
// Binding. An allocator made from a chain is unbound. On its first allocate it
// binds: it takes the last pool of the chain whose ElementSize is
// sizeof(T), or appends a new MDualCyclicMemoryPool for T with 4096 / element size
// elements per block, so all allocators of one chain share one pool per node size.
// An allocator made from a pool (the static connection-set pools) binds to that
// pool; it serves nodes of that pool's ElementSize only.
//
// Head node. libstdc++ containers keep their head (sentinel) inside the container
// and never allocate one, so the first node a container asks for is an ordinary
// node; yet the pools account one head node per container. So binding takes a
// head node from the pool's head half (AllocateHeadNode, mark 2)
// and keeps the binding's use count in it; copies of a bound allocator (the
// container's own copy, node handles, rebinds to a node type of the same size)
// share it, and when the last of them is destroyed the head node is freed, which
// lowers the head half's live count. A container built as a copy of another
// (select_on_container_copy_construction) gets an unbound allocator and so its own
// head node. The pool must outlive every container that allocates from it.
template <class T>
class CyclicPoolAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  explicit CyclicPoolAllocator(DualPoolChain* chain) noexcept : Chain(chain) {}
  explicit CyclicPoolAllocator(IDualCyclicMemoryPool* pool) noexcept : Pool(pool) {}

  CyclicPoolAllocator(const CyclicPoolAllocator& other) noexcept
      : Bound(other.Bound), Chain(other.Chain), Pool(other.Pool), Binding(other.Binding) {
    if (Binding != nullptr) ++Binding->Users;
  }

  template <class U>
  CyclicPoolAllocator(const CyclicPoolAllocator<U>& other) noexcept
      : Chain(other.Chain), Pool(other.Chain == nullptr ? other.Pool : nullptr) {
    if (other.Binding != nullptr && other.Pool->ElementSize() == sizeof(T)) {
      Bound = 1;
      Pool = other.Pool;
      Binding = other.Binding;
      ++Binding->Users;
    }
  }

  CyclicPoolAllocator& operator=(const CyclicPoolAllocator& other) noexcept {
    if (this != &other) {
      if (other.Binding != nullptr) ++other.Binding->Users;
      Unbind();
      Bound = other.Bound;
      Chain = other.Chain;
      Pool = other.Pool;
      Binding = other.Binding;
    }
    return *this;
  }

  ~CyclicPoolAllocator() { Unbind(); }

  T* allocate(std::size_t count) {
    if (count != 1) throw std::bad_alloc();
    if (Bound == 0) Bind();
    return static_cast<T*>(Pool->Allocate());
  }

  // An unbound allocator (one equal to the allocating one, e.g. after a splice)
  // frees into the pool its binding would take, without binding.
  void deallocate(T* node, std::size_t) noexcept {
    IDualCyclicMemoryPool* pool = Bound != 0 ? Pool : FindPool();
    VORPEX_INVARIANT(pool != nullptr);
    const bool freed = pool->Free(node);
    VORPEX_INVARIANT(freed);
    static_cast<void>(freed);
  }

  CyclicPoolAllocator select_on_container_copy_construction() const noexcept {
    return Chain != nullptr ? CyclicPoolAllocator(Chain) : CyclicPoolAllocator(Pool);
  }

  // Equal allocators serve the same pools: the same chain, or the same fixed pool.
  template <class U>
  bool operator==(const CyclicPoolAllocator<U>& other) const noexcept {
    return Chain != nullptr ? Chain == other.Chain : (other.Chain == nullptr && Pool == other.Pool);
  }

  std::uint8_t Bound = 0;
  DualPoolChain* Chain = nullptr;
  IDualCyclicMemoryPool* Pool = nullptr;       // the bound pool, or the fixed pool before binding
  detail::PoolBinding* Binding = nullptr;      // lives in the head node

 private:
  IDualCyclicMemoryPool* FindPool() const noexcept;
  void Bind();
  void Unbind() noexcept {
    if (Binding != nullptr && --Binding->Users == 0) Pool->Free(Binding);
    Binding = nullptr;
  }
};

// The last pool of the chain for nodes of sizeof(T), or the fixed pool when it
// serves that size; null when there is none yet.
template <class T>
IDualCyclicMemoryPool* CyclicPoolAllocator<T>::FindPool() const noexcept {
  if (Chain == nullptr) return Pool != nullptr && Pool->ElementSize() == sizeof(T) ? Pool : nullptr;
  IDualCyclicMemoryPool* found = nullptr;
  for (IDualCyclicMemoryPool* pool = Chain->First; pool != nullptr; pool = pool->Next) {
    if (pool->ElementSize() == sizeof(T)) found = pool;
  }
  return found;
}

template <class T>
void CyclicPoolAllocator<T>::Bind() {
  static_assert(sizeof(T) >= sizeof(detail::PoolBinding), "pooled nodes hold the binding record");
  static_assert(alignof(T) <= 8, "pools of one size are shared by node types of 8-byte alignment");
  if (Chain != nullptr) {
    Pool = FindPool();
    if (Pool == nullptr) {
      Pool = new MDualCyclicMemoryPool<T>(MCyclicMemoryPool<T>::DefaultElementsPerBlock);
      if (Chain->Last != nullptr) Chain->Last->Next = Pool;
      else Chain->First = Pool;
      Chain->Last = Pool;
    }
  } else if (Pool == nullptr || Pool->ElementSize() != sizeof(T)) {
    throw std::bad_alloc();  // a fixed pool serves nodes of its own size only
  }
  Binding = new (Pool->AllocateHeadNode()) detail::PoolBinding{1};
  Bound = 1;
}

// Bump source of T elements without per-element freeing; reset as a whole
// (Rewind keeps the blocks, Release gives them back). Elements carry no mark.
template <class T>
class MMemorySource : public IReleaseableMemory {
 public:
  static_assert(sizeof(T) <= PoolBlockSize, "an element must fit in one block");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks are aligned for new only");
  static constexpr std::uint64_t DefaultElementsPerBlock = PoolBlockSize / sizeof(T);

  // elementsPerBlock is limited to 1 .. DefaultElementsPerBlock.
  explicit MMemorySource(std::uint64_t elementsPerBlock)
      : elementsPerBlock_(detail::FittingElementsPerBlock(elementsPerBlock, sizeof(T))) {}
  MMemorySource(const MMemorySource&) = delete;
  MMemorySource& operator=(const MMemorySource&) = delete;
  virtual ~MMemorySource() { MMemorySource::Release(false); }

  // Storage for one T (not constructed).
  T* Allocate() { return Allocate(1); }

  // Storage for count consecutive T within one block: when fewer remain in the
  // current block, the next owned block (or a new one) becomes current. Null when
  // count is 0 or more than a block holds.
  T* Allocate(std::size_t count);

  // Hands the owned blocks out again from the first; they stay owned.
  void Rewind() {
    nextBlockIndex_ = 0;
    cursor_ = blockEnd_ = nullptr;
  }

  // keepIfInUse: nothing. Otherwise every owned block goes to SharedBlockList.
  void Release(bool keepIfInUse) override {
    if (keepIfInUse) return;
    if (!blocks_.empty()) detail::ReturnBlocks(blocks_.data(), blocks_.size());
    blocks_.clear();
    Rewind();
  }

  std::uint64_t ElementsPerBlock() const { return elementsPerBlock_; }
  std::size_t BlockCount() const { return blocks_.size(); }

 private:
  std::uint64_t elementsPerBlock_;
  std::vector<void*> blocks_;
  unsigned char* cursor_ = nullptr;
  unsigned char* blockEnd_ = nullptr;
  std::uint64_t nextBlockIndex_ = 0;
};

template <class T>
T* MMemorySource<T>::Allocate(std::size_t count) {
  if (count == 0 || count > elementsPerBlock_) return nullptr;
  const std::size_t bytes = count * sizeof(T);
  if (static_cast<std::size_t>(blockEnd_ - cursor_) < bytes) {
    if (nextBlockIndex_ < blocks_.size()) {
      cursor_ = static_cast<unsigned char*>(blocks_[nextBlockIndex_]);
    } else {
      blocks_.push_back(detail::TakeOwnedBlock(blocks_));
      cursor_ = static_cast<unsigned char*>(blocks_.back());
    }
    ++nextBlockIndex_;
    blockEnd_ = cursor_ + elementsPerBlock_ * sizeof(T);
  }
  T* element = reinterpret_cast<T*>(cursor_);
  cursor_ += bytes;
  return element;
}

// Storage of one node of an ordered set of pointers as libstdc++ lays it out
// (colour word, parent, left, right, value): 40 bytes.
struct PointerSetNode {
  alignas(void*) unsigned char Bytes[5 * sizeof(void*)];
};

// The two process-wide pools of the lattice's connection sets (sets of pointers to
// upward and to downward connections), 85 elements per block in both halves.
// Built at program start, destroyed at process exit. Use them through
// CyclicPoolAllocator<Connection*> (&pool).
MDualCyclicMemoryPool<PointerSetNode>& UpwardsConnectionSetPool();
MDualCyclicMemoryPool<PointerSetNode>& DownwardsConnectionSetPool();

}  // namespace Vorpex
