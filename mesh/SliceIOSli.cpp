#include "mesh/SliceIOSli.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <string_view>

#include "mesh/detail/SliceFileValues.h"
#include "mesh/detail/SliceLayerSinks.h"

namespace Vorpex {
namespace {

using detail::ReadU16;
using detail::ReadU8;
using detail::ToInternal;
using detail::ToStoredU16;
using detail::WriteText;
using detail::WriteU16;
using detail::WriteU8;

constexpr std::string_view kMarker = "\x01\x02\x01\x02\x03\x04\x7f";
constexpr uint8_t kLayerStart = 0;
constexpr uint8_t kBorderCode = 1;
constexpr size_t kPatchWidth = 7;  // "000000 " after "-ZS "
constexpr M2DSliceVectorTypeInfoHolder kContourType{1, -1};

// Block code written for each vector block type 0 to 11.
constexpr std::array<uint8_t, 12> kCodeOfType = {1, 1, 9, 12, 6, 6, 2, 11, 14, 6, 9, 12};

// Vector block type read for each code below 16: -1 invalid, 0 for the border code.
constexpr std::array<int8_t, 16> kTypeOfCode = {-1, 0, 6, 3, -1, 8, 4, 7, 7, 2, -1, 7, 3, -1, 8, -1};

bool HasCode(int32_t type) { return type >= 0 && type < static_cast<int32_t>(kCodeOfType.size()); }

int32_t TypeOfCode(uint8_t code) { return code < kTypeOfCode.size() ? kTypeOfCode[code] : -1; }

// Segments per block: all that remain while their values fit the u16 count
// below 65535, otherwise 3 (the long-standing split rule of this writer;
// readers chain segments across blocks, so the split is invisible).
size_t SegmentsInBlock(size_t remaining) { return 4 * remaining < 65535 ? remaining : 3; }

size_t SegmentCount(const M2DSliceContour& c) { return c.Closed ? c.PointCount : c.PointCount - 1; }

}  // namespace

// ---- writing ----

bool M2DSliceIO_sli_3ds::DoWriteHeader(const MSliceLayerKinds& kinds) {
  const MSliceLayerKind& first = *kinds.front();
  if (first.HatchSpacingX == 0 || first.HatchSpacingY == 0) return false;
  for (const MSliceLayerKind* kind : kinds) {
    if (kind == nullptr || kind->HatchSpacingX != first.HatchSpacingX || kind->HatchSpacingY != first.HatchSpacingY) {
      return false;
    }
  }
  uint16_t hx = 0, hy = 0;
  if (!ToStoredU16(first.HatchSpacingX, StoredUnit(), true, hx) ||
      !ToStoredU16(first.HatchSpacingY, StoredUnit(), true, hy)) {
    return Refuse(MSliceWriteFault::ValueOutOfRange);
  }
  std::string header = "!SLICE= -VER 3.822 -TF dummy.stl -B -SF dummy.sli -MF dummy.msg ";
  header += "-RES " + std::to_string(resolution_) + " ";
  header += "-SCL 1.000000 -Z -ZS 000000 -MSA 40 -CURE 0.100000 -DELTA 0.05 ";
  header += "-HX " + std::to_string(hx) + " -HY " + std::to_string(hy) + " ";
  header += "-HA 0 -HFX 20 -HFY 0 -RSH 0 -REH 76 -SHX 28 -ALT 1 ";
  if (unitScale_ == MetricUnitScale()) header += "-MM ";
  header += "-SLA 250\r\n\x1a";
  WriteText(file_, header);
  WriteText(file_, kMarker);
  return true;
}

MSliceWriteFault M2DSliceIO_sli_3ds::CheckLayer(int32_t z, const std::vector<M2DSlice*>& slices) const {
  const double unit = StoredUnit();
  uint16_t stored = 0;
  auto fits = [&](int32_t v) { return ToStoredU16(v, unit, true, stored); };
  if (!ToStoredU16(z, unit, false, stored)) return MSliceWriteFault::ValueOutOfRange;
  for (const M2DSlice* slice : slices) {
    for (const M2DSliceContour* c = slice->Contours.FirstContour; c; c = c->Next) {
      if (c->PointCount < 2) continue;  // not written
      const M2DSliceContourPoint* p = c->FirstPoint;
      for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) {
        if (!fits(p->X) || !fits(p->Y)) return MSliceWriteFault::ValueOutOfRange;
      }
    }
    for (const M2DSliceVectorBlock* b = slice->Vectors.First; b; b = b->Next) {
      if (b->Items.empty()) continue;
      if (!HasCode(b->TypeId)) return MSliceWriteFault::UnknownVectorType;
      for (const M2DSliceVector& v : b->Items) {
        if (!fits(v.X1) || !fits(v.Y1) || !fits(v.X2) || !fits(v.Y2)) return MSliceWriteFault::ValueOutOfRange;
      }
    }
  }
  return MSliceWriteFault::None;
}

template <class SegmentAt>
void M2DSliceIO_sli_3ds::WriteBlocks(uint8_t code, size_t segments, SegmentAt at) {
  const double unit = StoredUnit();
  auto put = [&](int32_t v) {
    uint16_t stored = 0;
    ToStoredU16(v, unit, true, stored);  // checked by CheckLayer
    WriteU16(file_, stored);
  };
  size_t next = 0;
  while (next < segments) {
    const size_t count = SegmentsInBlock(segments - next);
    WriteU8(file_, code);
    WriteU16(file_, static_cast<uint16_t>(4 * count));
    for (size_t i = 0; i < count; ++i, ++next) {
      const M2DSliceVector v = at(next);
      put(v.X1);
      put(v.Y1);
      put(v.X2);
      put(v.Y2);
    }
  }
}

void M2DSliceIO_sli_3ds::WriteBorders(const M2DSlice& slice) {
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
    if (c->PointCount < 2) continue;
    // Segments are asked for in order, so one walk along the ring serves.
    const M2DSliceContourPoint* p = c->FirstPoint;
    WriteBlocks(kBorderCode, SegmentCount(*c), [&p](size_t) {
      const M2DSliceContourPoint* a = p;
      p = p->Next;
      return M2DSliceVector{.X1 = a->X, .X2 = p->X, .Y1 = a->Y, .Y2 = p->Y};
    });
  }
}

void M2DSliceIO_sli_3ds::WriteHatches(const M2DSlice& slice) {
  for (const M2DSliceVectorBlock* b = slice.Vectors.First; b; b = b->Next) {
    if (b->Items.empty()) continue;
    WriteBlocks(kCodeOfType[static_cast<size_t>(b->TypeId)], b->Items.size(),
                [b](size_t i) { return b->Items[i]; });
  }
}

bool M2DSliceIO_sli_3ds::DoWriteLayer(const MSliceLayerKinds& kinds, int32_t z,
                                       const std::vector<M2DSlice*>& slices) {
  const MSliceWriteFault fault = CheckLayer(z, slices);
  if (fault != MSliceWriteFault::None) return Refuse(fault);
  uint16_t storedZ = 0;
  ToStoredU16(z, StoredUnit(), false, storedZ);
  WriteU8(file_, kLayerStart);
  WriteU16(file_, storedZ);
  for (size_t i = 0; i < slices.size(); ++i) {
    const MSliceLayerKind& kind = *(kinds.size() == 1 ? kinds[0] : kinds[i]);
    if (kind.ContoursFirst) {
      WriteBorders(*slices[i]);
      WriteHatches(*slices[i]);
    } else {
      WriteHatches(*slices[i]);
      WriteBorders(*slices[i]);
    }
  }
  return true;
}

bool M2DSliceIO_sli_3ds::DoFinalize() {
  if (mode_ != 1) return true;
  if (writeFault_ != MSliceWriteFault::None) return false;
  uint16_t step = 0;
  if (!ToStoredU16(layerStep_, StoredUnit(), true, step)) return Refuse(MSliceWriteFault::ValueOutOfRange);
  if (!ReopenForPatch()) return false;
  if (!file_.Seek(0, 0) || !file_.FindString("-ZS ", -1, true)) {
    file_.Close();
    return false;
  }
  std::string text = std::to_string(step);
  text.resize(kPatchWidth, ' ');
  WriteText(file_, text);
  file_.Close();
  return file_.GetError() == MFile::ErrorNone;
}

// ---- reading ----

bool M2DSliceIO_sli_3ds::DoReadHeader(int32_t) {
  if (!file_.Seek(0, 0) || !file_.FindString(std::string(kMarker).c_str(), -1, true)) return false;
  const int64_t h = file_.Tell();
  uint16_t resolution = 0;
  if (!file_.Seek(0, 0) || !file_.FindString("-RES", std::max<int64_t>(h - 4, 0), false) ||
      !ReadDecimalU16(resolution)) {
    return false;
  }
  if (resolution == 0) return false;  // no steps per file unit: nothing can be converted
  resolution_ = resolution;
  const double unit = StoredUnit();
  int32_t* const targets[3] = {&hatchSpacingX_, &hatchSpacingY_, &layerStep_};
  const char* const fields[3] = {"-HX", "-HY", "-ZS"};
  for (int i = 0; i < 3; ++i) {
    uint16_t n = 0;
    if (!file_.Seek(0, 0) || !file_.FindString(fields[i], -1, false) || !ReadDecimalU16(n) ||
        !ToInternal(n, unit, *targets[i])) {
      return false;
    }
  }
  return file_.Seek(h, 0);
}

bool M2DSliceIO_sli_3ds::ReadSegment(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  uint16_t v[4];
  for (uint16_t& value : v) {
    if (!ReadU16(file_, value)) return false;
  }
  const double unit = StoredUnit();
  return ToInternal(v[0], unit, x1) && ToInternal(v[1], unit, y1) && ToInternal(v[2], unit, x2) &&
         ToInternal(v[3], unit, y2);
}

bool M2DSliceIO_sli_3ds::ParseLayer(MLayerInput& sink, M2DSlice* slice, bool readHatches) {
  uint8_t start = 0;
  uint16_t storedZ = 0;
  int32_t z = 0;
  if (!ReadU8(file_, start) || start != kLayerStart || !ReadU16(file_, storedZ) ||
      !ToInternal(storedZ, StoredUnit(), z)) {
    return false;
  }
  detail::SetLayerZ(sink, slice, z);
  // No block at all: an empty layer, also when it is the file's last one
  // (as the writer leaves an empty last slice).
  uint8_t code = 0;
  if (!ReadU8(file_, code)) return true;
  if (code == kLayerStart) return file_.Seek(-1, 1);

  // End of the last border segment and start of the contour being chained.
  int32_t endX = INT_MAX, endY = INT_MAX, startX = INT_MAX, startY = INT_MAX;
  for (;;) {
    uint16_t values = 0;
    if (!ReadU16(file_, values)) return true;
    const int32_t type = TypeOfCode(code);
    if (type < 0) return false;
    const uint16_t groups = values / 4;
    if (code == kBorderCode) {
      for (uint16_t g = 0; g < groups; ++g) {
        int32_t x1, y1, x2, y2;
        if (!ReadSegment(x1, y1, x2, y2)) return false;
        if (x1 == x2 && y1 == y2) continue;
        if (x1 != endX || y1 != endY) {
          sink.BeginContour(kContourType);
          sink.SetContourOrientation(0);
          sink.SetContourClosed(false);
          sink.AddContourPoint(x1, y1);
          startX = x1;
          startY = y1;
        } else if (x2 == startX && y2 == startY) {
          sink.SetContourClosed(true);
          endX = endY = startX = startY = INT_MAX;
          continue;
        }
        sink.AddContourPoint(x2, y2);
        endX = x2;
        endY = y2;
      }
    } else if (readHatches) {
      sink.BeginVectorBlock({type, -1});
      for (uint16_t g = 0; g < groups; ++g) {
        int32_t x1, y1, x2, y2;
        if (!ReadSegment(x1, y1, x2, y2)) return false;
        sink.AddVector({.X1 = x1, .X2 = x2, .Y1 = y1, .Y2 = y2});
      }
      sink.EndVectorBlock(true);  // a block without a whole segment leaves nothing
    } else {
      if (!file_.Seek(int64_t{groups} * 8, 1)) return false;
    }
    if (values % 4 != 0 && !file_.Seek(int64_t{values % 4} * 2, 1)) return false;  // a partial group
    if (!ReadU8(file_, code)) return true;
    if (code == kLayerStart) return file_.Seek(-1, 1);
  }
}

bool M2DSliceIO_sli_3ds::DoReadLayer(M2DSlice& slice, bool readHatches) {
  return detail::ReadLayerWith(slice,
                               [&](MLayerInput& sink, M2DSlice* s) { return ParseLayer(sink, s, readHatches); });
}

bool M2DSliceIO_sli_3ds::DoScanLayer(MSliceLayerScanRecord& record, bool readHatches) {
  return detail::ScanLayerWith(record,
                               [&](MLayerInput& sink, M2DSlice* s) { return ParseLayer(sink, s, readHatches); });
}

}  // namespace Vorpex
