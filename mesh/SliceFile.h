#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/Slice.h"
#include "mesh/SliceIO.h"

namespace Vorpex {

// One scanned layer of a slice file: its z (internal units) and the file
// offset of its first byte.
struct MSliceFileLayerEntry {
  int32_t Z = 0;
  int64_t Offset = 0;
};

// Settings carried with a slice file and copied with it. Only Resolution is
// read (the job gives its outputs an input's resolution); a scan sets
// LayerStep, Resolution and the hatch spacings from the reader. Lengths are
// internal units.
class MSliceFileParameters {
 public:
  MSliceFileParameters();
  virtual ~MSliceFileParameters() = default;

  int32_t Reserved0 = 0;
  int32_t LayerStep = 2500;
  uint16_t Resolution = 200;
  int32_t Reserved1 = 0;
  int32_t HatchSpacingX;
  int32_t HatchSpacingY;
  int32_t HalfHatchSpacingX;
  int32_t HalfHatchSpacingY;
  uint8_t Flags[5] = {1, 1, 1, 0, 1};
  int32_t Value0 = 1400;
  int32_t Value1 = 3;
  uint8_t Value2 = 0;
  int32_t Value3 = 80000;
  int32_t Value4 = 2000;
  int32_t Value5 = -2000;
  uint16_t Value6 = 1;
};

// Why the last scan (or a copy's reopening) did not make the file valid.
enum class MSliceScanFault : uint8_t {
  None = 0,
  NoReader,      // the format id names no slice format
  OpenFailed,    // the file cannot be opened for reading
  HeaderFailed,  // the header cannot be parsed
  DamagedLayer,  // a layer fails to parse before the end of the layer data,
                 // or the data ends before the layer count the header
                 // declares; DamagedLayer() gives the index of the damaged
                 // or first missing layer (the layers before it are indexed)
  NotScanned,    // constructed without a scan, or a copy of a file that is not valid
  Aborted,       // the abort flag (platform/Abort.h) stopped the scan,
                 // which looks at it every MSliceFile::kLayersPerAbortPoll
                 // layers: a file cut at a fine layer step has hundreds of
                 // thousands
};

// A slice file (SLC, CLI or SLI) read by layer index. The file is scanned
// once: every layer's z and offset is recorded, without building slices;
// afterwards any layer can be read again, in any order, also backwards. The
// reader's file window (the read window) is placed so that a run of backward
// reads costs one file read per window rather than one per layer.
//
// An MSliceFile belongs to one thread. Another thread reading the same file
// makes its own copy (copy constructor: its own reader, file handle and read
// window, sharing nothing mutable). No result code is returned by reads: a
// read that fails leaves the slice empty with an undefined z.
class MSliceFile {
 public:
  static constexpr int64_t DefaultWindow = 0x40000;  // 256 KiB
  static constexpr uint64_t kLayersPerAbortPoll = 4096;

  // Makes the reader for formatId (MakeSharedSliceIO; an unknown id gives no
  // reader and the file is never valid), sets its file window to window bytes
  // (0 means DefaultWindow) and scans when scan is set.
  MSliceFile(const std::wstring& path, uint16_t formatId, bool readHatches, int64_t window, bool scan);
  // Over a reader the caller made; window DefaultWindow; always scans.
  MSliceFile(const std::wstring& path, std::shared_ptr<I2DSliceIO> reader, bool readHatches);
  // A second reader of other's file for another thread: a new reader of the
  // same format, the same read-hatches flag and window, and (when other is
  // valid) other's scan results and header state, then the file opened
  // through its own reader. Valid when other is valid and the file opens.
  MSliceFile(const MSliceFile& other);
  MSliceFile& operator=(const MSliceFile&) = delete;
  // Closes the file and finalizes the reader.
  ~MSliceFile();

  // Scans the whole file (valid := result). False when there is no reader,
  // the file does not open or its header does not parse (the reader's
  // HeaderFaultText() may say why), and also when a layer fails to parse
  // before the end of the layer data or the data ends before the layer
  // count the header declares (ScanFault() DamagedLayer, DamagedLayer() the
  // layer's index; the layers before it stay indexed so the owner can name
  // the layer), and when the abort flag stopped it (ScanFault() Aborted, no
  // layer indexed).
  bool Scan();
  // Reads layer i (below LayerCount()) into out; on failure out stays empty
  // with z M2DSliceLayerHeight::UndefinedZ.
  void ReadLayer(M2DSlice& out, uint64_t i);
  // Index of the first layer whose contours hold a point (hatches and points
  // do not count); LayerCount() when there is none (0 for an empty index).
  uint64_t FirstContourLayer();
  // Smallest z difference z[j + 1] - z[j] for j = i .. min(i + 9, count - 2);
  // -1 when i + 1 is not below the layer count.
  int32_t SmallestLayerStep(uint64_t i) const;

  const std::shared_ptr<I2DSliceIO>& GetSliceIO() const { return reader_; }
  bool IsValid() const { return valid_ != 0; }
  MSliceScanFault ScanFault() const { return fault_; }
  uint64_t DamagedLayer() const { return layers_.size(); }
  // With DamagedLayer: what of that layer is missing or damaged ("the file
  // ends inside boundary 2 of 3 at byte 1234 (20 of its 48 bytes are
  // present)", "the file ends after 2 of the 4 layers its header
  // declares"); empty otherwise.
  std::string_view DamageText() const { return damage_.View(); }
  const std::wstring& Path() const { return path_; }
  uint64_t LayerCount() const { return layers_.size(); }
  const std::vector<MSliceFileLayerEntry>& Layers() const { return layers_; }
  const MSliceFileParameters& Parameters() const { return parameters_; }
  // Extents of all scanned layers, internal units; INT_MAX, INT_MIN,
  // INT_MAX, INT_MIN before a scan.
  int32_t MinX() const { return minX_; }
  int32_t MaxX() const { return maxX_; }
  int32_t MinY() const { return minY_; }
  int32_t MaxY() const { return maxY_; }
  int32_t LastZ() const { return lastZ_; }
  int32_t HatchSpacingX() const { return hatchSpacingX_; }
  int32_t HatchSpacingY() const { return hatchSpacingY_; }
  // Sums over all scanned layers: contour length (internal units) and area
  // (internal units squared).
  double ContourLength() const { return contourLength_; }
  // The contour length of the scanned layer whose contours are longest
  // (internal units).
  double LongestLayerContour() const { return longestLayerContour_; }
  double Area() const { return area_; }
  int64_t Window() const { return window_; }

 private:
  void ResetScanResults();
  // Places the read window for layer i and seeks to its first byte.
  void PositionAt(uint64_t i);

  std::wstring path_;
  uint8_t readHatches_ = 0;
  std::shared_ptr<I2DSliceIO> reader_;
  MSliceFileParameters parameters_;
  int32_t hatchSpacingX_;
  int32_t hatchSpacingY_;
  std::vector<MSliceFileLayerEntry> layers_;
  int32_t minX_ = INT32_MAX;
  int32_t maxX_ = INT32_MIN;
  int32_t minY_ = INT32_MAX;
  int32_t maxY_ = INT32_MIN;
  int32_t lastZ_ = INT32_MIN;
  double contourLength_ = 0;
  double longestLayerContour_ = 0;
  double area_ = 0;
  uint8_t valid_ = 0;
  MSliceScanFault fault_ = MSliceScanFault::NotScanned;
  MSliceFaultText damage_;
  int64_t lastReadLayer_ = -1;
  int64_t windowEnd_ = INT64_MAX;
  int64_t window_ = DefaultWindow;
};

// One grid step of a layer map: the file layer at the grid z, or a gap.
struct MSliceLayerMapEntry {
  uint64_t FileLayer = 0;  // 0 for a gap
  int32_t Z = 0;           // the grid z, internal units
  bool Gap = false;        // the file has no layer at this z
};

// Most grid steps a layer map may hold per layer of its file: a file whose
// few layers lie far apart on a fine step (layers at z 0, 1 and 2000000000)
// would give a grid of almost nothing but gaps.
inline constexpr uint64_t kLayerMapStepsPerFileLayer = 64;

// A slice file's layers placed on a regular z grid: one entry per grid step
// from the first layer with contour points, with gap entries where the file
// has no layer. Layers are compared with the grid exactly. The map is
// irregular (no entries, IsRegular() false) when a layer lies off the grid,
// when the step is 0 or less (two layers at one z), when the grid up to the
// highest layer (or maxZ) would hold more than kLayerMapStepsPerFileLayer
// steps per file layer, when the file is not valid and when it holds no
// layer with contour points; a file with a single contour layer gives one
// entry and step -1.
//
// Threads: a map reads through one MSliceFile and so belongs to one thread.
// A thread that reads beside others uses its own copy (copy constructor),
// which owns its own MSliceFile copy; all copies share the entries read-only.
class MSliceLayerMap {
 public:
  // Builds the map of file's layers up to maxZ (internal units); the file
  // stays the caller's and must outlive the map.
  MSliceLayerMap(MSliceFile* file, int32_t maxZ);
  MSliceLayerMap(const MSliceLayerMap& other);
  MSliceLayerMap& operator=(const MSliceLayerMap&) = delete;
  ~MSliceLayerMap();

  bool IsRegular() const { return regular_ != 0; }
  int32_t LayerStep() const { return layerStep_; }
  uint64_t FileLayerCount() const { return fileLayerCount_; }
  bool OwnsFile() const { return ownsFile_ != 0; }
  MSliceFile* File() const { return file_; }
  const std::vector<MSliceLayerMapEntry>& Entries() const { return *entries_; }
  uint64_t EntryCount() const { return entries_->size(); }
  // z of the first entry; 0 for an empty map.
  int32_t FirstZ() const { return entries_->empty() ? 0 : entries_->front().Z; }

  // Reads grid layer (below EntryCount()) through this map's file; a gap
  // leaves out empty with its z undefined.
  void ReadLayer(M2DSlice& out, uint64_t layer);

 private:
  void Build(int32_t maxZ, std::vector<MSliceLayerMapEntry>& entries);

  uint64_t fileLayerCount_ = 0;
  uint8_t ownsFile_ = 0;
  MSliceFile* file_ = nullptr;
  int32_t layerStep_ = -1;
  // Written once by the constructor that builds the map, then read-only and
  // shared by every copy; freed with the last of them.
  std::shared_ptr<const std::vector<MSliceLayerMapEntry>> entries_;
  uint8_t regular_ = 0;
};

}  // namespace Vorpex
