#include "geometry/Allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Registry.h"

namespace Vorpex {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kAddressSpaceBytes = 0x400000000;  // 16 GiB of page numbers
constexpr uint64_t kDefaultPageSize = 8192;
constexpr uint64_t kPagesPerGroup = 8;                // commit granularity and bitmap byte

uint64_t RoundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }
bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// std::bad_alloc with the message callers of the page allocator expect.
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// Reserves `size` bytes of address space (no access) starting at a multiple
// of `alignment`; null when the system refuses.
void* ReserveAligned(uint64_t size, uint64_t alignment) {
  const auto systemPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t extra = alignment > systemPage ? alignment - systemPage : 0;
  void* raw = mmap(nullptr, size + extra, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, alignment);
  const uint64_t head = aligned - start;
  if (head) munmap(raw, head);
  if (extra - head) munmap(reinterpret_cast<void*>(aligned + size), extra - head);
  return reinterpret_cast<void*>(aligned);
}

bool Commit(void* address, uint64_t length) { return mprotect(address, length, PROT_READ | PROT_WRITE) == 0; }

// Gives the memory back to the system; the range faults on access until it
// is committed again, and then reads as zeros.
void Decommit(void* address, uint64_t length) {
  madvise(address, length, MADV_DONTNEED);
  mprotect(address, length, PROT_NONE);
}

char* AsBytes(uintptr_t address) { return reinterpret_cast<char*>(address); }

}  // namespace

// --- AbstractAllocator -------------------------------------------------------

void* AbstractAllocator::Allocate(uint64_t size, const char* sourceFile, int32_t sourceLine) {
  void* (AbstractAllocator::*variadic)(uint64_t, ...) = &AbstractAllocator::Allocate;
  return (this->*variadic)(size, sourceFile, sourceLine);
}

void* AbstractAllocator::Allocate(uint64_t size, ...) { return AllocateObject(size); }

// --- MemoryAllocator ---------------------------------------------------------

struct MemoryAllocator::PageHeader {
  uint64_t capacity;    // slots per page
  uint64_t used;        // slots holding objects
  uint64_t neverUsed;   // slots at and after the bump pointer
  uint64_t objectSize;
  uint64_t slotSize;
  char* bump;           // next never-used slot, null when none is left
  char* freeSlots;      // head of the freed slots; each holds the next link in its first 8 bytes
  PageHeader* next;
  PageHeader* previous;
};

MemoryAllocator::MemoryAllocator(PagedAllocator& pageSource) : pageSource_(&pageSource) {}

MemoryAllocator::~MemoryAllocator() = default;

uint64_t MemoryAllocator::SlotSizeFor(uint64_t objectSize) {
  // At least 8 bytes: a freed slot holds an 8-byte link.
  return std::max<uint64_t>(RoundUp(objectSize, 4), sizeof(char*));
}

uint64_t MemoryAllocator::CapacityFor(uint64_t objectSize, uint64_t pageSize) {
  if (objectSize == 0 || pageSize <= kPageHeaderBytes) return 0;
  return (pageSize - kPageHeaderBytes) / SlotSizeFor(objectSize);
}

void MemoryAllocator::Unlink(PageHeader*& head, PageHeader* page) {
  if (page->previous)
    page->previous->next = page->next;
  else
    head = page->next;
  if (page->next) page->next->previous = page->previous;
  page->next = page->previous = nullptr;
}

void MemoryAllocator::PushFront(PageHeader*& head, PageHeader* page) {
  page->previous = nullptr;
  page->next = head;
  if (head) head->previous = page;
  head = page;
}

MemoryAllocator::PageHeader* MemoryAllocator::NewPage() {
  static_assert(sizeof(PageHeader) <= kPageHeaderBytes);
  void* memory = pageSource_->AllocatePage();
  if (!memory) return nullptr;
  auto* page = new (memory) PageHeader{};
  page->objectSize = objectSize_;
  page->slotSize = SlotSizeFor(objectSize_);
  page->capacity = CapacityFor(objectSize_, pageSource_->PageSize());
  page->neverUsed = page->capacity;
  page->bump = static_cast<char*>(memory) + kPageHeaderBytes;
  ++pageCount_;
  return page;
}

void* MemoryAllocator::AllocateObject(uint64_t size) {
  if (objectSize_ == 0) {
    // A size whose slot does not fit a page is refused before it is fixed.
    if (CapacityFor(size, pageSource_->PageSize()) == 0) return nullptr;
    objectSize_ = size;
  }
  if (size != objectSize_) return nullptr;
  if (!pagesWithFreeSlots_) {
    PageHeader* page = NewPage();
    if (!page) return nullptr;
    PushFront(pagesWithFreeSlots_, page);
  }
  PageHeader* page = pagesWithFreeSlots_;
  char* slot;
  if (page->freeSlots) {
    slot = page->freeSlots;
    std::memcpy(&page->freeSlots, slot, sizeof(char*));  // slots are only 4-byte aligned
  } else {
    slot = page->bump;
    --page->neverUsed;
    page->bump = page->neverUsed ? page->bump + page->slotSize : nullptr;
  }
  ++page->used;
  if (page->used == page->capacity) {
    Unlink(pagesWithFreeSlots_, page);
    PushFront(fullPages_, page);
  }
  ++liveObjects_;
  return slot;
}

void MemoryAllocator::Free(void* pointer, ...) {
  void* pageStart = pageSource_->PageOf(pointer);
  if (!pageStart) return;
  auto* page = static_cast<PageHeader*>(pageStart);
  const bool wasFull = page->used == page->capacity;
  --liveObjects_;
  --page->used;
  auto* slot = static_cast<char*>(pointer);
  std::memcpy(slot, &page->freeSlots, sizeof(char*));
  page->freeSlots = slot;

  if (page->used > 0) {
    if (page != pagesWithFreeSlots_) {
      Unlink(wasFull ? fullPages_ : pagesWithFreeSlots_, page);
      PushFront(pagesWithFreeSlots_, page);
    }
    return;
  }
  Unlink(wasFull ? fullPages_ : pagesWithFreeSlots_, page);
  pageSource_->FreePage(page);
  --pageCount_;
}

// --- SizeMappedAllocator -----------------------------------------------------

SizeMappedAllocator::SizeMappedAllocator() : SizeMappedAllocator(PagedAllocator::Instance()) {}

SizeMappedAllocator::SizeMappedAllocator(PagedAllocator& pageSource) : pageSource_(&pageSource) {}

SizeMappedAllocator::~SizeMappedAllocator() = default;

void* SizeMappedAllocator::AllocateObject(uint64_t size) {
  if (size >= 1 && size <= pageSource_->PageSize() / 4) {
    MemoryAllocator& allocator = allocators_.try_emplace(size, *pageSource_).first->second;
    if (void* object = allocator.AllocateObject(size)) return object;
  }
  return new char[size];
}

void SizeMappedAllocator::Free(void* pointer, ...) {
  void* page = pageSource_->PageOf(pointer);
  if (!page) {
    delete[] static_cast<char*>(pointer);
    return;
  }
  const auto found = allocators_.find(static_cast<const MemoryAllocator::PageHeader*>(page)->objectSize);
  if (found != allocators_.end()) found->second.Free(pointer);
}

const MemoryAllocator* SizeMappedAllocator::AllocatorFor(uint64_t size) const {
  const auto found = allocators_.find(size);
  return found == allocators_.end() ? nullptr : &found->second;
}

// --- PagedAllocatorSettings --------------------------------------------------

PagedAllocatorSettings PagedAllocatorSettings::FromRegistry() {
  using Platform::RegistryHive;
  using Platform::RegistryKey;
  using Platform::RegistryResult;
  PagedAllocatorSettings settings;
  for (RegistryHive hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
    const auto key = RegistryKey::Open(hive, L"SOFTWARE\\Veltrane\\MemoryManagement");
    if (!key) continue;
    auto read = [&](const wchar_t* name, uint32_t& target) {
      uint32_t value = 0;
      if (key->ReadDword(name, value) == RegistryResult::Ok) target = value;
    };
    read(L"MemoryPrecommitSize", settings.precommitSize);
    read(L"MemoryPageSize", settings.pageSize);
    read(L"PoolExpandSize", settings.regionSize);
  }
  return settings;
}

// --- PagedAllocator ----------------------------------------------------------

PagedAllocator& PagedAllocator::Instance() {
  static PagedAllocator instance(PagedAllocatorSettings::FromRegistry());
  return instance;
}

PagedAllocator::PagedAllocator(const PagedAllocatorSettings& settings) : reserveLimit_(settings.reserveLimit) {
  uint64_t pageSize = settings.pageSize == 0 ? kDefaultPageSize : RoundUp(settings.pageSize, kDefaultPageSize);
  regionSize_ = std::max(RoundUp(settings.regionSize, kMiB), 4 * kMiB);
  // PageOf masks low bits, so the page size must be a power of two; and a
  // region must hold whole groups of at least 8 pages.
  if (!IsPowerOfTwo(pageSize) || pageSize * kPagesPerGroup > regionSize_) pageSize = kDefaultPageSize;
  pageSize_ = pageSize;
  regionSize_ = RoundUp(regionSize_, pageSize_ * kPagesPerGroup);
  while ((uint64_t{1} << pageShift_) < pageSize_) ++pageShift_;

  totalPages_ = RoundUp(kAddressSpaceBytes / pageSize_, kPagesPerGroup);
  bitmapLength_ = totalPages_ / kPagesPerGroup;
  const uint64_t precommitBytes = RoundUp(settings.precommitSize, 64 * kKiB);
  const uint64_t precommitPages = RoundUp(RoundUp(precommitBytes, pageSize_) / pageSize_, kPagesPerGroup);
  precommittedPages_ = std::min(precommitPages, totalPages_);
  precommitSize_ = precommittedPages_ * pageSize_;
  // Every region holds at least one group, so more slots than groups could never be used.
  regionSlotCount_ = static_cast<uint32_t>(std::min(pageSize_ / 16, totalPages_ / kPagesPerGroup));
  regions_ = std::make_unique<Slot[]>(regionSlotCount_);
}

PagedAllocator::~PagedAllocator() {
  for (uint32_t k = 0; k < regionSlotCount_; ++k)
    if (regions_[k].base.load()) munmap(reinterpret_cast<void*>(regions_[k].base.load()), regions_[k].length.load());
}

PagedAllocator::Region PagedAllocator::Reserve(uint64_t size) const {
  const uint64_t group = pageSize_ * kPagesPerGroup;
  auto attempt = [&](uint64_t length) -> void* {
    if (reserveLimit_ != 0 && length > reserveLimit_) return nullptr;
    return ReserveAligned(length, pageSize_);
  };
  // When the full size is refused, take the largest halving of it, in whole
  // groups, that the system still grants.
  for (uint64_t length = size; length >= group; length = length / 2 / group * group)
    if (void* base = attempt(length)) return Region{base, length};
  throw BadAllocation();
}

bool PagedAllocator::FillSlot(Slot& slot, uint64_t size) {
  const Region region = Reserve(size);
  const uint64_t pages = region.length / pageSize_;
  if (slot.pages != 0 && pages != slot.pages) {
    // A slot emptied by Trim keeps its page numbers; a shorter region would
    // move the numbers of every later region.
    munmap(region.base, region.length);
    return false;
  }
  slot.pages = pages;
  slot.length.store(region.length, std::memory_order_relaxed);
  slot.base.store(reinterpret_cast<uintptr_t>(region.base), std::memory_order_release);
  return true;
}

void PagedAllocator::ReleaseSlot(Slot& slot) {
  const uintptr_t base = slot.base.load(std::memory_order_relaxed);
  const uint64_t length = slot.length.load(std::memory_order_relaxed);
  slot.base.store(0, std::memory_order_release);
  slot.length.store(0, std::memory_order_relaxed);
  munmap(reinterpret_cast<void*>(base), length);
}

// Members change only once the precommitted region stands, so a failed
// reservation leaves the allocator as it was and the next call tries again.
void PagedAllocator::InitialiseLocked() {
  auto bitmap = std::make_unique<uint8_t[]>(bitmapLength_);  // zeroed
  if (precommitSize_ != 0) {
    Slot& first = regions_[0];
    FillSlot(first, precommitSize_);
    // A shorter region (the system refused the full size) precommits less;
    // when even committing fails, its groups are committed as they come into use.
    const bool committed = Commit(AsBytes(first.base.load()), first.pages * pageSize_);
    precommittedPages_ = committed ? first.pages : 0;
    precommitSize_ = precommittedPages_ * pageSize_;
  }
  bitmap_ = std::move(bitmap);
  firstFreeByte_ = 0;
}

void* PagedAllocator::AllocatePage() {
  std::lock_guard lock(mutex_);
  if (!bitmap_) InitialiseLocked();

  uint64_t byte = firstFreeByte_;
  while (byte < bitmapLength_ && bitmap_[byte] == 0xFF) ++byte;
  firstFreeByte_ = byte;
  if (byte == bitmapLength_) return nullptr;
  uint32_t bit = 0;
  while (bitmap_[byte] & (0x80u >> bit)) ++bit;
  const uint64_t number = byte * kPagesPerGroup + bit;
  const bool needsCommit = number >= precommittedPages_ && bitmap_[byte] == 0;

  uint64_t local = number;
  for (uint32_t k = 0; k < regionSlotCount_; ++k) {
    Slot& slot = regions_[k];
    if (slot.pages != 0 && local >= slot.pages) {
      local -= slot.pages;
      continue;
    }
    if (!slot.base.load(std::memory_order_relaxed) &&
        !FillSlot(slot, slot.pages != 0 ? slot.pages * pageSize_ : regionSize_))
      return nullptr;
    if (local >= slot.pages) {  // the page lies beyond a shorter new region
      local -= slot.pages;
      continue;
    }
    char* base = AsBytes(slot.base.load(std::memory_order_relaxed));
    if (needsCommit && !Commit(base + local / kPagesPerGroup * kPagesPerGroup * pageSize_, kPagesPerGroup * pageSize_))
      return nullptr;
    bitmap_[byte] = static_cast<uint8_t>(bitmap_[byte] | (0x80u >> bit));
    ++pagesInUse_;
    return base + local * pageSize_;
  }
  return nullptr;  // every region slot is in use and the page lies beyond them
}

void PagedAllocator::FreePage(void* page) {
  std::lock_guard lock(mutex_);
  if (!bitmap_) return;
  const auto address = reinterpret_cast<uintptr_t>(page);
  uint64_t before = 0;
  for (uint32_t k = 0; k < regionSlotCount_; before += regions_[k].pages, ++k) {
    const uintptr_t base = regions_[k].base.load(std::memory_order_relaxed);
    if (!base || address < base || address - base >= regions_[k].length.load(std::memory_order_relaxed)) continue;
    const uint64_t local = (address - base) >> pageShift_;
    const uint64_t number = before + local;
    if (number >= totalPages_) return;
    const uint64_t byte = number / kPagesPerGroup;
    const auto mask = static_cast<uint8_t>(0x80u >> (number % kPagesPerGroup));
    if (!(bitmap_[byte] & mask)) return;  // not in use: a second free changes nothing
    bitmap_[byte] = static_cast<uint8_t>(bitmap_[byte] & ~mask);
    --pagesInUse_;
    firstFreeByte_ = std::min(firstFreeByte_, byte);
    if (bitmap_[byte] == 0 && number >= precommittedPages_)
      Decommit(AsBytes(base) + local / kPagesPerGroup * kPagesPerGroup * pageSize_, kPagesPerGroup * pageSize_);
    return;
  }
}

void* PagedAllocator::PageOf(const void* address) const {
  const auto value = reinterpret_cast<uintptr_t>(address);
  for (uint32_t k = 0; k < regionSlotCount_; ++k) {
    const uintptr_t base = regions_[k].base.load(std::memory_order_acquire);
    if (base && value >= base && value - base < regions_[k].length.load(std::memory_order_relaxed))
      return reinterpret_cast<void*>(value & ~(uintptr_t{pageSize_} - 1));
  }
  return nullptr;
}

void PagedAllocator::Trim() {
  std::lock_guard lock(mutex_);
  if (!bitmap_) return;
  uint64_t firstByte = 0;
  for (uint32_t k = 0; k < regionSlotCount_; ++k) {
    Slot& slot = regions_[k];
    const uint64_t endByte = std::min(firstByte + slot.pages / kPagesPerGroup, bitmapLength_);
    const bool inUse = std::any_of(&bitmap_[firstByte], &bitmap_[endByte], [](uint8_t b) { return b != 0; });
    const bool keep = inUse || (k == 0 && precommitSize_ != 0);
    if (slot.base.load(std::memory_order_relaxed) && !keep) ReleaseSlot(slot);
    firstByte = endByte;
  }
}

uint64_t PagedAllocator::PagesInUse() const {
  std::lock_guard lock(mutex_);
  return pagesInUse_;
}

PagedAllocator::Region PagedAllocator::RegionAt(uint32_t slot) const {
  if (slot >= regionSlotCount_) return Region{nullptr, 0};
  return Region{reinterpret_cast<void*>(regions_[slot].base.load(std::memory_order_acquire)),
                regions_[slot].length.load(std::memory_order_relaxed)};
}

bool PagedAllocator::IsPageInUse(uint64_t pageNumber) const {
  std::lock_guard lock(mutex_);
  if (!bitmap_ || pageNumber >= totalPages_) return false;
  return (bitmap_[pageNumber / kPagesPerGroup] & (0x80u >> (pageNumber % kPagesPerGroup))) != 0;
}

}  // namespace Vorpex
