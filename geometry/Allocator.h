#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace Vorpex {

class PagedAllocator;

// Interface of the page-based allocators. Sizes are in bytes.
class AbstractAllocator {
 public:
  virtual ~AbstractAllocator() = default;

  // Allocation with a caller's source position; the position is not used and
  // the call is handed to the variadic Allocate below.
  virtual void* Allocate(uint64_t size, const char* sourceFile, int32_t sourceLine);
  // Hands the request to AllocateObject; further arguments are ignored.
  virtual void* Allocate(uint64_t size, ...);
  // Gives back a pointer this allocator handed out; further arguments are ignored.
  virtual void Free(void* pointer, ...) = 0;
  // An object of `size` bytes, or null when this allocator cannot serve it.
  virtual void* AllocateObject(uint64_t size) = 0;
};

// Objects of one size, packed into pages of the PagedAllocator.
// Each page starts with a 96-byte header; the slots follow it. Slots are the
// object size rounded up to a multiple of 4 bytes, at least 8 bytes (a freed
// slot holds the link of the page's free-slot list).
// Not locked: one owner, one thread at a time. The destructor does not give
// pages back; the owner frees every object first (a page returns to the
// PagedAllocator when its last object is freed).
class MemoryAllocator final : public AbstractAllocator {
 public:
  static constexpr uint64_t kPageHeaderBytes = 96;

  explicit MemoryAllocator(PagedAllocator& pageSource);
  ~MemoryAllocator() override;
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  // Null when `size` differs from the size fixed by the first allocation,
  // when `size` is 0, or when no page is left.
  void* AllocateObject(uint64_t size) override;
  // A pointer in no page of the PagedAllocator is ignored.
  void Free(void* pointer, ...) override;

  uint64_t ObjectSize() const { return objectSize_; }    // 0 until the first allocation
  uint64_t LiveObjects() const { return liveObjects_; }
  uint64_t PageCount() const { return pageCount_; }       // pages held

  // Slot size and slots per page for objects of `objectSize` bytes on pages
  // of `pageSize` bytes.
  static uint64_t SlotSizeFor(uint64_t objectSize);
  static uint64_t CapacityFor(uint64_t objectSize, uint64_t pageSize);

 private:
  friend class SizeMappedAllocator;  // reads the object size of a page
  struct PageHeader;

  PageHeader* NewPage();
  static void Unlink(PageHeader*& head, PageHeader* page);
  static void PushFront(PageHeader*& head, PageHeader* page);

  PagedAllocator* pageSource_;
  uint64_t objectSize_ = 0;
  PageHeader* pagesWithFreeSlots_ = nullptr;
  PageHeader* fullPages_ = nullptr;
  uint64_t liveObjects_ = 0;
  uint64_t pageCount_ = 0;
};

// One MemoryAllocator per object size, created on demand. Sizes from 1 to
// page size / 4 are served from pages; 0, larger sizes and sizes whose
// MemoryAllocator has no page left come from the general heap (new[]).
// Not locked: one owner, one thread at a time.
class SizeMappedAllocator final : public AbstractAllocator {
 public:
  // Over the process-wide PagedAllocator (created by the first call).
  SizeMappedAllocator();
  explicit SizeMappedAllocator(PagedAllocator& pageSource);
  ~SizeMappedAllocator() override;
  SizeMappedAllocator(const SizeMappedAllocator&) = delete;
  SizeMappedAllocator& operator=(const SizeMappedAllocator&) = delete;

  void* AllocateObject(uint64_t size) override;
  // Pointers outside the page regions go back to the general heap.
  void Free(void* pointer, ...) override;

  // The size's MemoryAllocator, or null when it was never asked for.
  const MemoryAllocator* AllocatorFor(uint64_t size) const;

 private:
  std::map<uint64_t, MemoryAllocator> allocators_;
  PagedAllocator* pageSource_;
};

// The three tuning values of the PagedAllocator as stored (REG_DWORD each,
// bytes), before rounding.
struct PagedAllocatorSettings {
  uint32_t precommitSize = 0xA00000;  // "MemoryPrecommitSize"
  uint32_t pageSize = 8192;           // "MemoryPageSize"
  uint32_t regionSize = 0x8000000;    // "PoolExpandSize"
  // Largest single reservation in bytes, 0 for no limit. Only tests set it,
  // to make reservations fall back to shorter regions.
  uint64_t reserveLimit = 0;

  // Defaults, overridden by the values under "SOFTWARE\Veltrane\MemoryManagement"
  // of the machine hive and then of the user hive (the user's value wins).
  // A value that is missing or not a DWORD keeps what was there.
  static PagedAllocatorSettings FromRegistry();
};

// Fixed-size pages out of large reserved regions of address space. Pages are
// numbered through the region slots in order; a bitmap holds one bit per
// page (set: in use). Memory is committed and decommitted in groups of
// 8 pages, except for the precommitted region 0.
// AllocatePage, FreePage and Trim are serialised by a mutex; PageOf takes no
// lock.
class PagedAllocator {
 public:
  struct Region {
    void* base;       // null for an empty slot
    uint64_t length;  // bytes, whole groups of 8 pages; 0 for an empty slot
  };

  // The process-wide instance, built from PagedAllocatorSettings::FromRegistry
  // on the first call; lives until process exit.
  static PagedAllocator& Instance();

  // A separate instance with the given settings (tests, benchmarks).
  // Rounds the settings; a page size that is not a power of two after
  // rounding, or that would leave fewer than 8 pages per region, is refused
  // and the default of 8192 bytes is used instead. Reserves nothing yet.
  explicit PagedAllocator(const PagedAllocatorSettings& settings);
  virtual ~PagedAllocator();
  PagedAllocator(const PagedAllocator&) = delete;
  PagedAllocator& operator=(const PagedAllocator&) = delete;

  // A committed page of PageSize() bytes, or null when every page number or
  // every region slot is used up (callers then use the general heap).
  // The first call reserves and commits the precommitted region. Throws
  // std::bad_alloc ("bad allocation") when address space cannot be reserved.
  virtual void* AllocatePage();
  // A page from AllocatePage; an address in no region is ignored.
  virtual void FreePage(void* page);
  // Start of the page holding `address`, or null when no region holds it.
  virtual void* PageOf(const void* address) const;
  // Releases every region without pages in use (region 0 stays when it is
  // the precommitted one).
  virtual void Trim();

  uint64_t PageSize() const { return pageSize_; }
  uint32_t PageShift() const { return pageShift_; }
  uint64_t RegionSize() const { return regionSize_; }
  uint64_t PrecommitSize() const { return precommitSize_; }
  uint64_t PrecommittedPages() const { return precommittedPages_; }
  uint64_t TotalPages() const { return totalPages_; }
  uint64_t BitmapLength() const { return bitmapLength_; }
  uint32_t RegionSlotCount() const { return regionSlotCount_; }
  uint64_t PagesInUse() const;
  Region RegionAt(uint32_t slot) const;
  bool IsPageInUse(uint64_t pageNumber) const;

 private:
  struct Slot {
    std::atomic<uintptr_t> base{0};
    std::atomic<uint64_t> length{0};
    uint64_t pages = 0;  // numbering span; kept when Trim empties the slot
  };

  void InitialiseLocked();
  Region Reserve(uint64_t size) const;
  bool FillSlot(Slot& slot, uint64_t size);
  void ReleaseSlot(Slot& slot);

  mutable std::mutex mutex_;
  std::unique_ptr<uint8_t[]> bitmap_;  // null until the first AllocatePage
  uint64_t bitmapLength_ = 0;
  uint64_t totalPages_ = 0;
  uint64_t pagesInUse_ = 0;
  uint64_t precommittedPages_ = 0;
  uint64_t precommitSize_ = 0;
  uint64_t pageSize_ = 0;
  uint32_t pageShift_ = 0;
  uint64_t regionSize_ = 0;
  uint32_t regionSlotCount_ = 0;
  std::unique_ptr<Slot[]> regions_;
  uint64_t reserveLimit_ = 0;
  uint64_t firstFreeByte_ = 0;  // no clear bit below this bitmap byte
};

}  // namespace Vorpex
