#pragma once

// Fixed-size element store of the planar graph: elements are carved from
// blocks of a fixed count and recycled through a free stack, so creating and
// deleting graph points and lines costs no heap traffic per element.

#include <cstdint>
#include <memory>
#include <vector>

namespace Vorpex::detail {

template <class T>
class GraphElementPool {
 public:
  explicit GraphElementPool(uint64_t elementsPerBlock) : PerBlock(elementsPerBlock) {}
  GraphElementPool(const GraphElementPool&) = delete;
  GraphElementPool& operator=(const GraphElementPool&) = delete;

  // A value-initialised element.
  T* Allocate() {
    ++Live;
    if (!FreeStack.empty()) {
      T* e = FreeStack.back();
      FreeStack.pop_back();
      *e = T{};
      return e;
    }
    if (Blocks.empty() || Used == PerBlock) {
      Blocks.push_back(std::make_unique<T[]>(PerBlock));
      Used = 0;
    }
    T* e = &Blocks.back()[Used++];
    *e = T{};
    return e;
  }
  void Free(T* e) {
    FreeStack.push_back(e);
    if (--Live == 0) Release();
  }
  // Gives every block back; only sound when no element is live.
  void Release() {
    Blocks.clear();
    FreeStack.clear();
    Used = 0;
  }
  uint64_t LiveCount() const { return Live; }

 private:
  uint64_t PerBlock;
  std::vector<std::unique_ptr<T[]>> Blocks;
  std::vector<T*> FreeStack;
  uint64_t Used = 0;
  uint64_t Live = 0;
};

}  // namespace Vorpex::detail
