#pragma once

// Where the lattice converter's triangles go: an STL mesh or slices. The
// geometry generators set vertices into three slots and name the slots of a
// triangle's corners in order. Lengths are internal units (10000 per mm), z
// upward, x and y in the lattice frame.

#include <cstdint>

#include "platform/Abort.h"

namespace Vorpex {

// Told by a format each time it has written a layer, so that a conversion
// can report progress within a lattice level, which holds many layers.
class IDiamondGridConvertorProgress {
 public:
  // The layer at z is written; z rises from call to call.
  virtual void LayerWritten(int32_t z) = 0;

 protected:
  ~IDiamondGridConvertorProgress() = default;
};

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

  // Where a format that writes layer by layer reports each layer (may be
  // null; not owned). The walk sets it for the length of a conversion.
  IDiamondGridConvertorProgress* Progress = nullptr;

 protected:
  void ReportLayerWritten(int32_t z) {
    if (Progress != nullptr) Progress->LayerWritten(z);
  }
  // The run's abort flag (platform/Abort.h), read before every layer a
  // format cuts: an aborted run's output is discarded, so Finish need not
  // cut the layers up to the top that the stopped level walk leaves.
  static bool LayersAbandoned() { return AbortRequested().load() != 0; }
};

}  // namespace Vorpex
