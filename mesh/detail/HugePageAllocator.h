#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <new>
#include <vector>

namespace Vorpex::detail {

// Allocator for large short-lived work buffers (the tables of one file
// read). Buffers of 2 MiB and more are aligned to 2 MiB and offered to the
// kernel for transparent huge pages: a read of millions of facets otherwise
// spends much of its time faulting in fresh 4 KiB pages. Smaller buffers come
// from operator new.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T) - kHugePage) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    // Only advice: without huge pages the buffer works all the same.
    madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kHugePage) ::operator delete(p);
    else std::free(p);
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, HugePageAllocator<T>>;

// A fixed-size array of trivially copyable elements whose bytes all start as
// zero, without a pass that writes them: large arrays come zeroed from the
// kernel as they are first touched (and are offered for transparent huge
// pages), so a sparse table costs only the pages it uses before it is read
// whole. Not copyable; moves by swap.
template <class T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  // Throws std::bad_alloc.
  explicit ZeroedArray(std::size_t n) : Size(n) {
    if (n == 0) return;
    Data = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (Data == nullptr) throw std::bad_alloc();
    const std::size_t huge = HugePageAllocator<T>::kHugePage;
    const auto begin = (reinterpret_cast<std::uintptr_t>(Data) + huge - 1) / huge * huge;
    const auto end = (reinterpret_cast<std::uintptr_t>(Data) + n * sizeof(T)) / huge * huge;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  ~ZeroedArray() { std::free(Data); }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;

  void swap(ZeroedArray& other) noexcept {
    std::swap(Data, other.Data);
    std::swap(Size, other.Size);
  }

  T& operator[](std::size_t i) { return Data[i]; }
  const T& operator[](std::size_t i) const { return Data[i]; }
  T* data() { return Data; }
  const T* data() const { return Data; }
  std::size_t size() const { return Size; }

 private:
  T* Data = nullptr;
  std::size_t Size = 0;
};

}  // namespace Vorpex::detail
