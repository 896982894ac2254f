#pragma once

#include <cstddef>
#include <vector>

namespace Vorpex::detail {

// Memory for the record blocks of a mesh's store: blocks are carved one
// after another out of 2 MiB slabs, which are offered to the kernel for
// transparent huge pages (a mesh of millions of triangles otherwise spends
// much of its loading time faulting in fresh 4 KiB pages). Blocks are never
// given back one by one; every slab is freed with this object.
class BlockMemory {
 public:
  BlockMemory() = default;
  ~BlockMemory();
  BlockMemory(const BlockMemory&) = delete;
  BlockMemory& operator=(const BlockMemory&) = delete;

  // Uninitialised room for `bytes` bytes aligned to `align` (a power of two
  // up to 4096). Throws std::bad_alloc.
  void* Take(std::size_t bytes, std::size_t align);

 private:
  std::vector<void*> Slabs;
  unsigned char* Free = nullptr;
  std::size_t Left = 0;
};

}  // namespace Vorpex::detail
