#include "mesh/SliceFile.h"

#include <algorithm>
#include <limits>

#include "geometry/UnitScale.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

int32_t DefaultHatchSpacing() { return static_cast<int32_t>(UnitScale::Instance()->UnitsPerMm * 0.3); }

bool HasContourPoint(const M2DSlice& slice) {
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
    if (c->PointCount > 0) return true;
  }
  return false;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

MSliceFileParameters::MSliceFileParameters()
    : HatchSpacingX(DefaultHatchSpacing()),
      HatchSpacingY(DefaultHatchSpacing()),
      HalfHatchSpacingX(DefaultHatchSpacing() / 2),
      HalfHatchSpacingY(DefaultHatchSpacing() / 2) {}

// ---- MSliceFile ----

MSliceFile::MSliceFile(const std::wstring& path, uint16_t formatId, bool readHatches, int64_t window, bool scan)
    : path_(path),
      readHatches_(readHatches ? 1 : 0),
      reader_(MakeSharedSliceIO(formatId)),
      hatchSpacingX_(DefaultHatchSpacing()),
      hatchSpacingY_(DefaultHatchSpacing()),
      window_(window == 0 ? DefaultWindow : window) {
  if (reader_) reader_->File().SetBufferSize(window_);
  if (!reader_) fault_ = MSliceScanFault::NoReader;
  if (scan) Scan();
}

MSliceFile::MSliceFile(const std::wstring& path, std::shared_ptr<I2DSliceIO> reader, bool readHatches)
    : path_(path),
      readHatches_(readHatches ? 1 : 0),
      reader_(std::move(reader)),
      hatchSpacingX_(DefaultHatchSpacing()),
      hatchSpacingY_(DefaultHatchSpacing()) {
  if (reader_) reader_->File().SetBufferSize(window_);
  Scan();
}

MSliceFile::MSliceFile(const MSliceFile& other)
    : path_(other.path_),
      readHatches_(other.readHatches_),
      reader_(other.reader_ ? MakeSharedSliceIO(static_cast<uint16_t>(other.reader_->FormatId())) : nullptr),
      hatchSpacingX_(DefaultHatchSpacing()),
      hatchSpacingY_(DefaultHatchSpacing()),
      window_(other.window_) {
  if (reader_) reader_->File().SetBufferSize(window_);
  if (!other.IsValid() || !reader_) return;  // fault stays NotScanned
  minX_ = other.minX_;
  maxX_ = other.maxX_;
  minY_ = other.minY_;
  maxY_ = other.maxY_;
  lastZ_ = other.lastZ_;
  contourLength_ = other.contourLength_;
  longestLayerContour_ = other.longestLayerContour_;
  area_ = other.area_;
  layers_ = other.layers_;
  hatchSpacingX_ = other.hatchSpacingX_;
  hatchSpacingY_ = other.hatchSpacingY_;
  parameters_ = other.parameters_;
  reader_->CopyHeaderState(*other.reader_);
  valid_ = reader_->Open(path_, 0) ? 1 : 0;
  fault_ = valid_ ? MSliceScanFault::None : MSliceScanFault::OpenFailed;
}

MSliceFile::~MSliceFile() {
  if (!reader_) return;
  reader_->File().Close();
  reader_->DoFinalize();
}

void MSliceFile::ResetScanResults() {
  layers_.clear();
  damage_.Clear();
  minX_ = INT32_MAX;
  maxX_ = INT32_MIN;
  minY_ = INT32_MAX;
  maxY_ = INT32_MIN;
  lastZ_ = INT32_MIN;
  contourLength_ = 0;
  longestLayerContour_ = 0;
  area_ = 0;
  lastReadLayer_ = -1;
  windowEnd_ = INT64_MAX;
}

bool MSliceFile::Scan() {
  ResetScanResults();
  valid_ = 0;
  if (!reader_) {
    fault_ = MSliceScanFault::NoReader;
    return false;
  }
  MFile& file = reader_->File();
  if (!reader_->Open(path_, 0) || !file.IsOpen() || !file.CanRead()) {
    fault_ = MSliceScanFault::OpenFailed;
    return false;
  }
  reader_->PresetHeader(I2DSliceIO::MetricUnitScale(), 1);
  if (!reader_->DoReadHeader(I2DSliceIO::MetricUnitScale())) {
    fault_ = MSliceScanFault::HeaderFailed;
    return false;
  }
  int64_t offset = 0;
  for (uint64_t scanned = 0;; ++scanned) {
    if (scanned % kLayersPerAbortPoll == kLayersPerAbortPoll - 1 && AbortRequested().load() != 0) {
      fault_ = MSliceScanFault::Aborted;
      layers_.clear();
      return false;
    }
    offset = reader_->Tell();
    MSliceLayerScanRecord record;
    if (!file.IsOpen() || !file.CanRead() || !reader_->DoScanLayer(record, false)) break;
    minX_ = std::min(minX_, record.MinX);
    maxX_ = std::max(maxX_, record.MaxX);
    minY_ = std::min(minY_, record.MinY);
    maxY_ = std::max(maxY_, record.MaxY);
    lastZ_ = record.Z;
    contourLength_ += record.ContourLength;
    longestLayerContour_ = std::max(longestLayerContour_, record.ContourLength);
    area_ += record.Area;
    layers_.push_back({record.Z, offset});
  }
  // The layer that failed to parse must be the end of the layer data; one
  // that fails before it is damage (a cut-short or corrupted file), which
  // the owner reports instead of silently losing the layers after it.
  if (!file.IsOpen() || !file.CanRead() || !reader_->SeekTo(offset) || !reader_->AtEnd()) {
    fault_ = MSliceScanFault::DamagedLayer;
    damage_.Add(reader_->LayerFaultText());
    if (damage_.Empty()) damage_.Add("the file cannot be read on at byte ").AddNumber(offset);
    return false;
  }
  // A file cut at a layer boundary ends like a whole one; only the count its
  // header declares tells the layers that are missing.
  const int64_t declared = reader_->DeclaredLayerCount();
  if (declared >= 0 && layers_.size() < static_cast<uint64_t>(declared)) {
    fault_ = MSliceScanFault::DamagedLayer;
    damage_.Add("the file ends after ").AddUnsigned(layers_.size()).Add(" of the ").AddNumber(declared);
    damage_.Add(" layers its header declares");
    return false;
  }
  parameters_.Resolution = static_cast<uint16_t>(reader_->Resolution() & 0xFFFF);
  parameters_.LayerStep = reader_->LayerStep();
  parameters_.HatchSpacingX = hatchSpacingX_ = reader_->HatchSpacingX();
  parameters_.HatchSpacingY = hatchSpacingY_ = reader_->HatchSpacingY();
  fault_ = MSliceScanFault::None;
  valid_ = 1;
  return true;
}

void MSliceFile::PositionAt(uint64_t i) {
  const int64_t at = layers_[i].Offset;
  if (reader_->Tell() == at) {
    windowEnd_ = INT64_MAX;
    return;
  }
  // Reading backwards: let the window end just after layer i and hold the
  // layers below it, so that the next backward reads come from memory.
  if (static_cast<int64_t>(i) < lastReadLayer_ && at < windowEnd_) {
    const int64_t next = layers_[i + 1].Offset;  // i < last read layer, so i + 1 is indexed
    if (at + window_ < next) {
      windowEnd_ = at;
    } else {
      int64_t e = next - window_ + 1;
      if (e < 0) e = layers_[0].Offset;
      windowEnd_ = e;
      reader_->SeekTo(e);
    }
  }
  reader_->SeekTo(at);
}

void MSliceFile::ReadLayer(M2DSlice& out, uint64_t i) {
  out.Contours.Clear();
  out.Vectors.Clear();
  out.Points.Clear();
  out.Height.Z = M2DSliceLayerHeight::UndefinedZ;
  if (!valid_ || i >= layers_.size()) return;
  PositionAt(i);
  // A slice of its own per read: the contours moved into out keep its point
  // pool, which then belongs to out's owner alone.
  M2DSlice scratch;
  if (reader_->ReadLayer(scratch, readHatches_ != 0)) {
    out.Height.Z = layers_[i].Z;
    out.Height.Update();
    out.Contours.MoveContoursFrom(scratch.Contours);
    out.Vectors.MoveFrom(scratch.Vectors);
    out.Points.MoveFrom(scratch.Points);
  }
  lastReadLayer_ = static_cast<int64_t>(i);
}

uint64_t MSliceFile::FirstContourLayer() {
  M2DSlice slice;
  for (uint64_t i = 0; i < layers_.size(); ++i) {
    ReadLayer(slice, i);
    if (HasContourPoint(slice)) return i;
  }
  return layers_.size();
}

int32_t MSliceFile::SmallestLayerStep(uint64_t i) const {
  const uint64_t count = layers_.size();
  if (i + 1 >= count) return -1;
  const uint64_t last = std::min<uint64_t>(i + 9, count - 2);
  int64_t smallest = std::numeric_limits<int64_t>::max();
  for (uint64_t j = i; j <= last; ++j) {
    smallest = std::min<int64_t>(smallest, int64_t{layers_[j + 1].Z} - layers_[j].Z);
  }
  return ClampToInt32(smallest);
}

// ---- MSliceLayerMap ----

MSliceLayerMap::MSliceLayerMap(MSliceFile* file, int32_t maxZ)
    : fileLayerCount_(file ? file->LayerCount() : 0), file_(file) {
  auto entries = std::make_shared<std::vector<MSliceLayerMapEntry>>();
  if (file_ && file_->IsValid()) Build(maxZ, *entries);
  entries_ = std::move(entries);
}

MSliceLayerMap::MSliceLayerMap(const MSliceLayerMap& other)
    : fileLayerCount_(other.fileLayerCount_),
      ownsFile_(1),
      file_(other.file_ ? new MSliceFile(*other.file_) : nullptr),
      layerStep_(other.layerStep_),
      entries_(other.entries_),
      regular_(other.regular_) {}

MSliceLayerMap::~MSliceLayerMap() {
  if (ownsFile_) delete file_;
}

void MSliceLayerMap::Build(int32_t maxZ, std::vector<MSliceLayerMapEntry>& entries) {
  const std::vector<MSliceFileLayerEntry>& layers = file_->Layers();
  const uint64_t count = layers.size();
  // A file without layers, or without any contour point, has no grid: the
  // first contour layer would lie past the index.
  const uint64_t f = file_->FirstContourLayer();
  if (f >= count) return;
  const int32_t d = file_->SmallestLayerStep(f);
  // Two layers at one z (or falling z) give no step; the grid would never advance.
  if (f + 1 < count && d <= 0) return;
  layerStep_ = d;
  // The grid runs from the first contour layer to the highest layer (or
  // maxZ) in steps of d. A file of a few layers far apart on a fine step
  // would make it mostly gaps, each costing memory here and a layer record
  // in every stage: no more steps than the layers the file holds can
  // justify.
  if (f + 1 < count) {
    int32_t top = layers[f].Z;
    for (uint64_t k = f + 1; k < count; ++k) top = std::max(top, layers[k].Z);
    const int64_t span = std::min<int64_t>(top, maxZ) - layers[f].Z;
    const uint64_t steps = span < 0 ? 1 : static_cast<uint64_t>(span / d) + 1;
    if (steps > kLayerMapStepsPerFileLayer * count) return;
  }
  entries.push_back({f, layers[f].Z, false});
  // Wide grid z: stepping past maxZ near the top of the int32 range must not wrap.
  int64_t g = int64_t{layers[f].Z} + d;
  uint64_t i = f + 1;
  for (; i < count && g <= maxZ; g += d) {
    if (layers[i].Z < g) {
      entries.clear();
      return;
    }
    if (layers[i].Z == g) {
      entries.push_back({i, static_cast<int32_t>(g), false});
      ++i;
    } else {
      entries.push_back({0, static_cast<int32_t>(g), true});
    }
  }
  for (; i < count; ++i, g += d) {
    if (layers[i].Z < g) {
      entries.clear();
      return;
    }
  }
  regular_ = 1;
}

void MSliceLayerMap::ReadLayer(M2DSlice& out, uint64_t layer) {
  const std::vector<MSliceLayerMapEntry>& entries = *entries_;
  if (file_ == nullptr || layer >= entries.size() || entries[layer].Gap) {
    out.Contours.Clear();
    out.Vectors.Clear();
    out.Points.Clear();
    out.Height.Z = M2DSliceLayerHeight::UndefinedZ;
    return;
  }
  file_->ReadLayer(out, entries[layer].FileLayer);
}

}  // namespace Vorpex
