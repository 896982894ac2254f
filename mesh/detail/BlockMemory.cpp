#include "mesh/detail/BlockMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace Vorpex::detail {

namespace {

constexpr std::size_t kSlab = std::size_t{2} << 20;

}  // namespace

BlockMemory::~BlockMemory() {
  for (void* slab : Slabs) std::free(slab);
}

void* BlockMemory::Take(std::size_t bytes, std::size_t align) {
  std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(Free)) & (align - 1);
  if (Free == nullptr || pad > Left || bytes > Left - pad) {
    if (bytes > static_cast<std::size_t>(-1) - kSlab) throw std::bad_alloc();
    const std::size_t size = (bytes + kSlab - 1) / kSlab * kSlab;
    Slabs.reserve(Slabs.size() + 1);  // so that a new slab cannot be lost
    void* slab = std::aligned_alloc(kSlab, size);
    if (slab == nullptr) throw std::bad_alloc();
    // Only advice: without huge pages the slab works all the same.
    madvise(slab, size, MADV_HUGEPAGE);
    Slabs.push_back(slab);
    Free = static_cast<unsigned char*>(slab);
    Left = size;
    pad = 0;
  }
  void* out = Free + pad;
  Free += pad + bytes;
  Left -= pad + bytes;
  return out;
}

}  // namespace Vorpex::detail
