#pragma once

#include <cstdint>

#include "mesh/SliceIO.h"

namespace Vorpex {

// SLC contour format, version 2.0 (format id 4): a text header with extents,
// the terminator 0D 0A 1A, 256 reserved bytes, a sampling table, then per
// layer a float32 z and its boundaries as float32 vertex lists, and an end
// record. Values are stored in file units (mm or inch, by the header's
// "-UNIT" value) as float32 and read back rounded half away from zero to
// internal units.
//
// Boundaries written: every contour (points in reverse ring order, a closed
// one repeating its start) and every chain of hatch vectors that join end to
// start within one block. Read back: 2-vertex boundaries become hatch vectors
// of type 1, longer ones contours of type 1 (closed when the last vertex
// repeats the first).
class M2DSliceIO_slc : public I2DSliceIO {
 public:
  enum : int32_t { TypePart = 0, TypeSupport = 1, TypeWeb = 2 };

  M2DSliceIO_slc() : I2DSliceIO(4) {}

  bool DoFinalize() override;
  bool DoWriteHeader(const MSliceLayerKinds& kinds) override;
  bool DoWriteLayer(const MSliceLayerKinds& kinds, int32_t z, const std::vector<M2DSlice*>& slices) override;
  bool DoWriteEnd() override;
  bool DoReadHeader(int32_t unitScale) override;
  bool DoReadLayer(M2DSlice& slice, bool readHatches) override;
  bool DoScanLayer(MSliceLayerScanRecord& record, bool readHatches) override;
  // True when the end record (a z and the count 0xFFFFFFFF) starts at the
  // position; a file that stops before it is cut short.
  bool AtEnd() override;

  // Header type field: 0 part, 1 support, 2 web (default); others write no field.
  int32_t SlcType = TypeWeb;

 private:
  // Unit scale from the header's "-UNIT" value (MM or INCH, any case; none
  // means MM). False, with the header fault set, for another value.
  bool ReadUnit(int64_t headerLength);
  // A boundary being read, for the layer fault that names it.
  struct Place {
    int64_t Start;  // offset of its vertex count
    uint32_t Boundary;
    uint32_t Count;     // boundaries of the layer
    uint32_t Vertices;  // its vertex count
  };

  // Parses one layer; false at the end record, and with the layer fault
  // (LayerFaultText) set when the layer is cut or damaged.
  bool ParseLayer(MLayerInput& sink);
  // Reads the boundary's vertex list, handing f(x, y) each vertex in turn
  // up to the first that fails (the layer fault set, false).
  template <class F>
  bool ReadVertices(const Place& place, F&& f);
  // The layer faults of ReadVertices, kept out of its way: it runs for
  // every vertex of the file.
  bool VertexCut(const Place& place);
  bool VertexBeyondLimit(const Place& place, uint32_t vertex, float fx, float fy);
  void WriteStored(int64_t value);
  void WriteContours(const M2DSlice& slice);
  void WriteChains(const M2DSlice& slice);
};

}  // namespace Vorpex
