#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mesh/SliceIO.h"

namespace Vorpex {

// SLI slice format (format id 3): a fixed text header ("-RES" steps per file
// unit, hatch spacings, "-ZS" layer step patched by DoFinalize) ending in the
// marker 01 02 01 02 03 04 7F, then per layer the byte 0, a u16 z and blocks
// of u16 segments (x1, y1, x2, y2), each block tagged by a code: 1 borders,
// others kinds of hatching. Every value is an unsigned 16-bit count of steps.
//
// Written: contours as chains of segments in ring order (closed ones return
// to their first point), hatch blocks with the code of their type (types 0
// and 1 share code 1 with the borders and read back as contours). Refused
// writes (WriteFault says why; the layer or header is not written and
// DoFinalize fails): a coordinate, z, hatch spacing or layer step outside 0
// to 65535 steps, or a hatch block type outside 0 to 11.
//
// Header read: the words before the marker; "-RES" a whole number from 1 to
// 65535, "-HX", "-HY" and "-ZS" whole numbers from 0 to 65535 (a file of
// one layer has the step 0; the spacings are not used), each the word after
// its keyword in any case; a missing field or another value refuses the
// header, naming both (HeaderFaultText). Other fields are not interpreted.
//
// Read: border segments chained end to start into contours of type 1
// (closed when a chain returns to its start, orientation attribute 0 until
// ReadLayer normalises), hatch blocks as vector blocks of the mapped type.
class M2DSliceIO_sli_3ds : public I2DSliceIO {
 public:
  M2DSliceIO_sli_3ds() : I2DSliceIO(3) {}

  bool DoFinalize() override;
  // False for zero hatch spacings or kinds whose spacings differ.
  bool DoWriteHeader(const MSliceLayerKinds& kinds) override;
  bool DoWriteLayer(const MSliceLayerKinds& kinds, int32_t z, const std::vector<M2DSlice*>& slices) override;
  bool DoWriteEnd() override { return true; }
  bool DoReadHeader(int32_t unitScale) override;
  bool DoReadLayer(M2DSlice& slice, bool readHatches) override;
  bool DoScanLayer(MSliceLayerScanRecord& record, bool readHatches) override;

  int32_t HatchSpacingX() const { return hatchSpacingX_; }
  int32_t HatchSpacingY() const { return hatchSpacingY_; }

 private:
  // The whole number from low to 65535 after the header's keyword; false,
  // naming the field and the value as written, for any other text.
  bool ReadField(const std::vector<std::string_view>& words, const char* keyword, int64_t low, int64_t& value);
  // A block being read, for the layer fault that names it.
  struct Block {
    int64_t Start;   // offset of its code
    uint8_t Code;
    int32_t Values;  // its value count; -1 before it is read
  };

  // Parses one layer; false at the end of the file, and with the layer fault
  // (LayerFaultText) set when the layer is cut or damaged.
  bool ParseLayer(MLayerInput& sink, M2DSlice* slice, bool readHatches);
  bool ReadSegment(const Block& block, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
  // Sets the layer fault of a file that ends inside the block; returns false.
  bool BlockCut(const Block& block);
  MSliceWriteFault CheckLayer(int32_t z, const std::vector<M2DSlice*>& slices) const;
  template <class SegmentAt>
  void WriteBlocks(uint8_t code, size_t segments, SegmentAt at);
  void WriteBorders(const M2DSlice& slice);
  void WriteHatches(const M2DSlice& slice);
};

}  // namespace Vorpex
