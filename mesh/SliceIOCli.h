#pragma once

#include <climits>
#include <cstdint>

#include "mesh/SliceIO.h"

namespace Vorpex {

// Binary Common Layer Interface (format id 0): an ASCII header between
// "$$HEADERSTART" and "$$HEADEREND", then u16-coded commands: 127/128 layer
// start, 129/130 polyline, 131/132 hatches; the long form stores i32 and
// float32, the short form u16. A stored value v means v * $$UNITS file units
// (mm, or inch for an inch unit scale).
//
// Written: per slice i of a layer (id i + 1) its contours as polylines in
// reversed ring order (closed ones repeat their start; dir 1 for orientation
// attribute 1, else 0; open ones dir 2) and its hatch blocks in commands of at
// most 65535 (short) or 2147483647 (long) vectors. The header's $$DIMENSION
// and $$LAYERS are patched by DoFinalize.
//
// Refused writes (the layer is not written, WriteFault says why, DoFinalize
// fails): in the short form a coordinate or z outside 0 to 65535 stored
// steps, or a polyline of more than 65535 points; in either form more than
// 999999 layers.
//
// Header read: "$$UNITS/" a number above 0 (a decimal comma and an exponent
// allowed) whose step lies within the coordinate limit and is no finer than
// 1/2147483647; "$$VERSION/" a number from 0 to 65535, not otherwise
// checked; "$$LAYERS/", when there, a whole number of digits. Another value
// refuses the header, naming the field and the value (HeaderFaultText).
//
// Read: closed polylines as contours of type 1 with dir as their orientation
// attribute; consecutive open polylines joined end to start (and closed when
// they return to their start); hatches as vector blocks of type 6; the
// command ids become label ids.
class M2DSliceIO_cli : public I2DSliceIO {
 public:
  M2DSliceIO_cli() : I2DSliceIO(0) {}

  bool DoFinalize() override;
  bool DoWriteHeader(const MSliceLayerKinds& kinds) override;
  bool DoWriteLayer(const MSliceLayerKinds& kinds, int32_t z, const std::vector<M2DSlice*>& slices) override;
  bool DoWriteEnd() override { return true; }
  bool DoReadHeader(int32_t unitScale) override;
  bool DoReadLayer(M2DSlice& slice, bool readHatches) override;
  bool DoScanLayer(MSliceLayerScanRecord& record, bool readHatches) override;

  // 0: one label "part1"; otherwise "Hatchings", "DownSkinFills", "UpSkinFills".
  int32_t LabelsFlag = 0;
  // 1 long form, 0 short form; other values make layer writing fail. Reading
  // a layer sets it to that layer's form.
  int32_t LongFormFlag = 1;

 private:
  // The number after "$$UNITS/": a step above 0 that places a point within
  // the coordinate limit and no finer than 1/2147483647 file units; false,
  // naming the value as written, otherwise.
  bool ReadUnits();
  // A command being read, for the layer fault that names it.
  struct Command {
    int64_t Start;      // offset of its code
    const char* What;   // "polyline", "hatches", ...
    bool LongForm;
    int64_t HeadBytes;  // its code and counts
    int64_t Bytes;      // all of it, once its counts are read
  };

  // Parses one layer; false at the end of the file, and with the layer fault
  // (LayerFaultText) set when the layer is cut or damaged.
  bool ParseLayer(MLayerInput& sink, M2DSlice* slice, bool readHatches);
  bool ParsePolyline(MLayerInput& sink, M2DSlice* slice, Command& command);
  bool ParseHatches(MLayerInput& sink, M2DSlice* slice, Command& command, bool readHatches);
  bool ReadCount(bool longForm, int64_t& value);
  bool ReadPoint(const Command& command, int32_t& x, int32_t& y);
  // Sets the layer fault of a file that ends inside the command (in its
  // head, or in its points); returns false.
  bool CommandCut(const Command& command, bool inHead);
  MSliceWriteFault CheckLayer(int32_t z, const std::vector<M2DSlice*>& slices, bool longForm) const;
  void PutCount(bool longForm, int64_t value);
  void PutCoordinate(bool longForm, int32_t value);
  void WriteContours(const M2DSlice& slice, int64_t id, bool longForm);
  void WriteHatches(const M2DSlice& slice, int64_t id, bool longForm);

  // The open polyline being joined while reading a layer.
  int32_t openStartX_ = INT_MIN;
  int32_t openStartY_ = INT_MIN;
  int32_t openEndX_ = INT_MIN;
  int32_t openEndY_ = INT_MIN;
};

}  // namespace Vorpex
