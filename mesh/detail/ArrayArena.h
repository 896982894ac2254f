#pragma once

#include <cstddef>
#include <functional>

#include "mesh/detail/HugePageAllocator.h"

namespace Vorpex::detail {

// One block of memory for the per-vertex triangle arrays of an adjacency
// rebuild: the arrays of all vertices are carved from it one after another,
// so a rebuild makes one allocation instead of one per vertex and the arrays
// carry no allocator overhead. The block is kept between rebuilds (a mesh
// reused part after part then needs no fresh memory) and grows when a
// rebuild needs more. An array carved from it is never freed on its own.
template <class T>
class ArrayArena {
 public:
  // Room for n elements from the start of the block; whatever was carved
  // before must no longer be in use. Throws std::bad_alloc.
  T* Take(std::size_t n) {
    if (n > Block.size()) {
      ZeroedArray<T>().swap(Block);  // the old block goes before the new one comes
      ZeroedArray<T>(n).swap(Block);
    }
    return Block.data();
  }

  // True when p points into the block.
  bool Holds(const T* p) const {
    if (Block.size() == 0) return false;
    const std::less<const T*> before;
    return !before(p, Block.data()) && before(p, Block.data() + Block.size());
  }

 private:
  ZeroedArray<T> Block;
};

}  // namespace Vorpex::detail
