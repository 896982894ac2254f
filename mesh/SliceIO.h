#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/Border.h"
#include "mesh/File.h"
#include "mesh/Slice.h"
#include "mesh/SliceFaultText.h"

namespace Vorpex {

// Per-slice output descriptor. A kinds argument holds one descriptor per
// slice, or a single one for all slices.
struct MSliceLayerKind {
  uint8_t ContoursFirst = 1;  // contours before hatch vectors; both are always written
  int32_t HatchSpacingX = 0;  // internal units; used by the SLI header
  int32_t HatchSpacingY = 0;
};
using MSliceLayerKinds = std::vector<const MSliceLayerKind*>;

// Why a writer refused to store something; the first one is kept.
enum class MSliceWriteFault : uint8_t {
  None = 0,
  ValueOutOfRange,     // a coordinate, z or spacing does not fit the format's field
  PolylineTooLong,     // a polyline's point count does not fit its count field
  LayerCountTooLarge,  // more layers than the header's count field holds
  UnknownVectorType,   // a hatch block type the format has no code for
};

// Plain-English text of a fault, for the owner's message.
const char* SliceWriteFaultText(MSliceWriteFault fault);

// Measures of one layer, filled by DoScanLayer. Lengths in internal units,
// the area in internal units squared.
struct MSliceLayerScanRecord {
  int32_t MinX = INT32_MAX;
  int32_t MaxX = INT32_MIN;
  int32_t MinY = INT32_MAX;
  int32_t MaxY = INT32_MIN;
  int32_t Z = 0;
  double ContourLength = 0;
  double Area = 0;
};

// A stack of layer borders written as a whole file body (the lattice's
// baseplate): layer i lies at FirstZ + i * LayerStep, internal units.
struct MBorderLayerStack {
  std::deque<Border> Layers;
  int32_t LayerStep = 0;
  int32_t FirstZ = 0;
};

// Process-wide flag set by the run driver when outputs are written in inches;
// WriteBorderLayers then writes inch files.
bool InchOutputFlag();
void SetInchOutputFlag(bool inch);

// Sets the flag for a scope and restores the previous value (tests).
class InchOutputFlagGuard {
 public:
  explicit InchOutputFlagGuard(bool inch) : previous_(InchOutputFlag()) { SetInchOutputFlag(inch); }
  ~InchOutputFlagGuard() { SetInchOutputFlag(previous_); }
  InchOutputFlagGuard(const InchOutputFlagGuard&) = delete;
  InchOutputFlagGuard& operator=(const InchOutputFlagGuard&) = delete;

 private:
  bool previous_;
};

// Writes value as exactly width characters, then the separator (SLC extents
// use width 16, CLI units and dimensions 17). Decimals fill what the integer
// part leaves; a value whose integer part does not fit becomes all '9's.
// Independent of the process locale.
std::string FormatFixedWidthNumber(double value, int width, std::string_view separator);

// Reader and writer of one slice file (a stack of 2D layers) in one format.
// Owns its file. While writing it accumulates the extents, z range, layer
// count and layer step that the format patches into its header at the end.
//
// Writing: Open(path, 1) -> WriteHeader -> WriteLayer per layer, increasing z
// -> DoWriteEnd -> File().Close() -> DoFinalize -> File().GetError() == 0.
// Reading: Open(path, 0) -> DoReadHeader -> ReadLayer / DoScanLayer per layer.
//
// A stored value v means v * (unit scale / resolution) internal units; the unit
// scale is internal units per file unit (10000 for mm, 254000 for inch files).
// Every operation reports failure as false. One thread at a time.
class I2DSliceIO {
 public:
  class MLayerInput;
  class MLayerReader;
  class MLayerScanner;

  static constexpr int64_t FileBufferSize = 0x40000;

  I2DSliceIO(const I2DSliceIO&) = delete;
  I2DSliceIO& operator=(const I2DSliceIO&) = delete;

  virtual int64_t Tell();
  virtual bool SeekTo(int64_t offset);
  virtual ~I2DSliceIO();
  // Called after the file was opened.
  virtual bool OnOpen(const std::wstring& path, int32_t mode);
  // After writing: patches the header placeholders; true at once when reading.
  // False, leaving the file as it is, when a write error was recorded before.
  virtual bool DoFinalize() = 0;
  virtual bool DoWriteHeader(const MSliceLayerKinds& kinds) = 0;
  virtual bool DoWriteLayer(const MSliceLayerKinds& kinds, int32_t z, const std::vector<M2DSlice*>& slices) = 0;
  virtual bool DoWriteEnd() = 0;
  // Parses the header and leaves the file at the first layer.
  virtual bool DoReadHeader(int32_t unitScale) = 0;
  virtual bool DoReadLayer(M2DSlice& slice, bool readHatches) = 0;
  virtual bool DoScanLayer(MSliceLayerScanRecord& record, bool readHatches) = 0;
  // Reading: true when the position is the proper end of the layer data (no
  // further layer follows), so that a layer that fails to parse there ends
  // the file rather than damages it. Base: the position is the file's end.
  // The position is left where it was.
  virtual bool AtEnd();

  // mode 0 reads, 1 writes (truncating); anything else fails.
  bool Open(const std::wstring& path, int32_t mode);
  // False unless writing with at least one kind and a unit scale of
  // MetricUnitScale() or InchUnitScale().
  bool WriteHeader(const MSliceLayerKinds& kinds, int32_t unitScale, int32_t resolution);
  // One layer made of one or more slices at one z (that of the last slice).
  // Refused (false, nothing written or counted) when not writing, without
  // slices, with a kinds count that is neither 1 nor the slice count, when
  // a non-empty slice lies at another z, or when the format refuses it
  // (WriteFault() says why); a refused layer changes no accessor.
  bool WriteLayer(const MSliceLayerKinds& kinds, const std::vector<M2DSlice*>& slices);
  // Reads the next layer into slice, simplified and normalised (outer
  // contours clockwise with y up, orientation 1; holes counter-clockwise).
  bool ReadLayer(M2DSlice& slice, bool readHatches);
  // Writes a stack of layer borders as a whole file body: header (when open
  // for writing), one layer each, end record. False when the header or any
  // layer was refused; the remaining layers are still written.
  bool WriteBorderLayers(const MBorderLayerStack& layers, uint16_t resolution);
  // Skips to the next decimal digit and reads the number that starts there,
  // consuming the byte after it. False when the file ends before a digit or
  // the number exceeds 65535 (out is then 0).
  bool ReadDecimalU16(uint16_t& out);
  // Sets the unit scale and resolution that DoReadHeader starts from.
  void PresetHeader(int32_t unitScale, int32_t resolution);
  // Why the last DoReadHeader failed, naming the header field and its text
  // when one was at fault (empty after a header that was read).
  std::string_view HeaderFaultText() const { return headerFault_.View(); }
  // Why the last layer read or scan failed: what of the layer is missing or
  // damaged ("the file ends inside boundary 2 of 3 (vertex 4 of 5)"). Empty
  // after a layer that was read, and when the failure was the proper end of
  // the layer data.
  std::string_view LayerFaultText() const { return layerFault_.View(); }
  // The layer count the header declares; -1 when it declares none. A file
  // whose layer data ends before that many layers is cut short.
  int64_t DeclaredLayerCount() const { return declaredLayers_; }
  // Takes over another reader's header state (unit scale, resolution, layer
  // step, layer count, extents, z range, hatch spacings), so that a second
  // reader of the same file can read layers without parsing the header.
  void CopyHeaderState(const I2DSliceIO& other);
  int32_t HatchSpacingX() const { return hatchSpacingX_; }
  int32_t HatchSpacingY() const { return hatchSpacingY_; }

  MFile& File() { return file_; }
  const std::wstring& Path() const { return path_; }
  int32_t Mode() const { return mode_; }
  int32_t FileUnitScale() const { return unitScale_; }
  int32_t Resolution() const { return resolution_; }
  int32_t LayerStep() const { return layerStep_; }
  uint64_t LayerCount() const { return layerCount_; }
  int32_t MinX() const { return minX_; }
  int32_t MaxX() const { return maxX_; }
  int32_t MinY() const { return minY_; }
  int32_t MaxY() const { return maxY_; }
  int32_t FirstZ() const { return firstZ_; }
  int32_t LastZ() const { return lastZ_; }
  int32_t FormatId() const { return formatId_; }
  // The first value a writer refused (the layer or header concerned was not
  // written and finalizing fails); None while everything fitted.
  MSliceWriteFault WriteFault() const { return writeFault_; }

  static int32_t MetricUnitScale();  // (int)UnitsPerMm
  static int32_t InchUnitScale();    // round(UnitsPerMm * 25.4)

 protected:
  explicit I2DSliceIO(int32_t formatId);

  // Internal units per stored unit: unit scale / resolution, or unit scale
  // times the exact file units per step that a header gave.
  double StoredUnit() const;
  // A header's file units per stored step (> 0, finite). When its inverse is
  // a whole number (to 1e-9) the resolution becomes that number and values
  // convert exactly as with any integer resolution; otherwise values are
  // scaled by the exact unit and the resolution becomes the nearest whole
  // number of steps per file unit (at least 1), for information only.
  void SetFileUnitsPerStep(double units);
  // Keeps text as the header fault; returns false.
  bool HeaderFault(std::string_view text);
  // The header or layer fault, emptied to be written.
  MSliceFaultText& NewHeaderFault();
  MSliceFaultText& NewLayerFault();
  // Bytes of the file from offset to its end; 0 when none.
  int64_t BytesFrom(int64_t offset);
  // Ends the layer fault that names a cut item (written before) with " at
  // byte start (k of its [first ]bytes bytes are present)"; returns false.
  bool CutAt(int64_t start, int64_t bytes, bool first);
  // Closes the file and opens it again in read-write mode to patch the
  // header. False without reopening when the file recorded an error before,
  // so that the first error stays visible to the owner.
  bool ReopenForPatch();
  // Keeps the first fault; returns false so refusals read `return Refuse(...)`.
  bool Refuse(MSliceWriteFault fault);

  int32_t mode_ = 0;
  MFile file_;
  std::wstring path_;
  int32_t unitScale_;
  int32_t resolution_ = 1;
  double fileUnitsPerStep_ = 0;  // 0: 1 / resolution_
  int64_t declaredLayers_ = -1;
  MSliceFaultText headerFault_;
  MSliceFaultText layerFault_;
  int32_t layerStep_ = 0;
  uint64_t layerCount_ = 0;
  int32_t minX_ = INT32_MAX;
  int32_t maxX_ = INT32_MIN;
  int32_t minY_ = INT32_MAX;
  int32_t maxY_ = INT32_MIN;
  int32_t firstZ_ = INT32_MAX;
  int32_t lastZ_ = INT32_MIN;
  int32_t hatchSpacingX_ = 0;
  int32_t hatchSpacingY_ = 0;
  int32_t formatId_;
  MSliceWriteFault writeFault_ = MSliceWriteFault::None;
};

// Sink that a format's layer parser feeds: the reader builds a slice, the
// scanner only measures (bounds, contour length, signed area).
class I2DSliceIO::MLayerInput {
 public:
  explicit MLayerInput(MSliceLayerScanRecord* bounds) : bounds_(bounds) {}
  MLayerInput(const MLayerInput&) = delete;
  MLayerInput& operator=(const MLayerInput&) = delete;
  virtual ~MLayerInput() { CloseStatistics(); }

  virtual void Finish() = 0;
  virtual void BeginContour(M2DSliceVectorTypeInfoHolder info) = 0;
  virtual void AddContourPoint(int32_t x, int32_t y) = 0;
  virtual void SetContourClosed(bool closed) = 0;
  virtual void SetContourOrientation(uint8_t orientation) = 0;
  virtual void EndContour() = 0;
  virtual M2DSliceVectorTypeInfoHolder GetContourTypeInfo() const = 0;
  virtual void BeginVectorBlock(M2DSliceVectorTypeInfoHolder info) = 0;
  virtual void AddVector(const M2DSliceVector& v) = 0;
  virtual void EndVectorBlock(bool dropIfEmpty) = 0;
  virtual M2DSliceVectorTypeInfoHolder GetVectorBlockTypeInfo() const = 0;
  virtual void BeginPointBlock(M2DSliceVectorTypeInfoHolder info) = 0;
  virtual void AddPoint(int32_t x, int32_t y) = 0;
  virtual void EndPointBlock() = 0;
  virtual M2DSliceVectorTypeInfoHolder GetPointBlockTypeInfo() const = 0;

  MSliceLayerScanRecord& Record() { return *bounds_; }

 protected:
  void Widen(int32_t x, int32_t y);
  // Adds a point to the running contour's length and doubled signed area.
  void Accumulate(int32_t x, int32_t y);
  // Adds the closing side, books length and area into the record, resets.
  void CloseStatistics();

  MSliceLayerScanRecord* bounds_;
  int32_t firstX_ = 0, firstY_ = 0;
  int32_t lastX_ = 0, lastY_ = 0;
  int64_t count_ = 0;
  uint8_t closed_ = 1;
  uint8_t orientation_ = 1;
  double dx_ = 0, dy_ = 0;
  double length_ = 0;
  double doubledArea_ = 0;
};

// Builds the layer into a slice; contour points keep the file's order.
class I2DSliceIO::MLayerReader final : public MLayerInput {
 public:
  explicit MLayerReader(M2DSlice& slice) : MLayerInput(&local_), slice_(&slice) {}

  void Finish() override {}
  void BeginContour(M2DSliceVectorTypeInfoHolder info) override;
  void AddContourPoint(int32_t x, int32_t y) override;
  void SetContourClosed(bool closed) override;
  void SetContourOrientation(uint8_t orientation) override;
  void EndContour() override { CloseStatistics(); }
  M2DSliceVectorTypeInfoHolder GetContourTypeInfo() const override;
  void BeginVectorBlock(M2DSliceVectorTypeInfoHolder info) override;
  void AddVector(const M2DSliceVector& v) override;
  void EndVectorBlock(bool dropIfEmpty) override;
  M2DSliceVectorTypeInfoHolder GetVectorBlockTypeInfo() const override;
  void BeginPointBlock(M2DSliceVectorTypeInfoHolder info) override;
  void AddPoint(int32_t x, int32_t y) override;
  void EndPointBlock() override;
  M2DSliceVectorTypeInfoHolder GetPointBlockTypeInfo() const override;

 private:
  MSliceLayerScanRecord local_;
  M2DSlice* slice_;
};

// Measures a layer into a scan record without building it. A closed contour
// adds its area with the sign its orientation attribute claims (1: +, 0: -).
class I2DSliceIO::MLayerScanner final : public MLayerInput {
 public:
  explicit MLayerScanner(MSliceLayerScanRecord& record) : MLayerInput(&record) {}

  void Finish() override { CloseStatistics(); }
  void BeginContour(M2DSliceVectorTypeInfoHolder info) override;
  void AddContourPoint(int32_t x, int32_t y) override;
  void SetContourClosed(bool closed) override { closed_ = closed ? 1 : 0; }
  void SetContourOrientation(uint8_t orientation) override { orientation_ = orientation; }
  void EndContour() override {}
  M2DSliceVectorTypeInfoHolder GetContourTypeInfo() const override { return contourInfo_; }
  void BeginVectorBlock(M2DSliceVectorTypeInfoHolder info) override { vectorInfo_ = info; }
  void AddVector(const M2DSliceVector& v) override;
  void EndVectorBlock(bool) override {}
  M2DSliceVectorTypeInfoHolder GetVectorBlockTypeInfo() const override { return vectorInfo_; }
  void BeginPointBlock(M2DSliceVectorTypeInfoHolder info) override { pointInfo_ = info; }
  void AddPoint(int32_t x, int32_t y) override { Widen(x, y); }
  void EndPointBlock() override {}
  M2DSliceVectorTypeInfoHolder GetPointBlockTypeInfo() const override { return pointInfo_; }

 private:
  M2DSliceVectorTypeInfoHolder contourInfo_;
  M2DSliceVectorTypeInfoHolder vectorInfo_;
  M2DSliceVectorTypeInfoHolder pointInfo_;
};

// Format ids: 0, 8, 9, 36 CLI long form; 35 CLI short form; 3 SLI; 4 SLC;
// any other id gives nothing.
std::unique_ptr<I2DSliceIO> CreateSliceIO(uint16_t formatId);
std::shared_ptr<I2DSliceIO> MakeSharedSliceIO(uint16_t formatId);

}  // namespace Vorpex
