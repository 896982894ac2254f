#pragma once

// Where the lattice converter's triangles go: an STL mesh or slices. The
// geometry generators set vertices into three slots and name the slots of a
// triangle's corners in order. Lengths are internal units (10000 per mm), z
// upward, x and y in the lattice frame.

#include <cstdint>

namespace Vorpex {

class IDiamondGridConvertorOutputFormat {
 public:
  virtual ~IDiamondGridConvertorOutputFormat() = default;
  virtual void BeginGridOutput() = 0;
  virtual void BeginFoundationOutput() = 0;
  // Output index = category x 5 + kind.
  virtual void BeginConnectionOutput(uint8_t category, uint8_t kind) = 0;
  virtual void SetVertex(int slot, int32_t x, int32_t y, int32_t z) = 0;
  virtual void AddTriangle(int a, int b, int c) = 0;
  // Every triangle that reaches below z has been emitted.
  virtual void FlushLayersUpTo(int32_t z) = 0;
  // Flushes everything and ends the output.
  virtual void Finish(int32_t z) = 0;
};

}  // namespace Vorpex
