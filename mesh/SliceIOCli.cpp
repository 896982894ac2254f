#include "mesh/SliceIOCli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "mesh/detail/SliceFileValues.h"
#include "mesh/detail/SliceLayerSinks.h"

namespace Vorpex {
namespace {

using detail::ReadF32;
using detail::ReadU16;
using detail::ReadU32;
using detail::ToInternal;
using detail::ToStoredU16;
using detail::WriteF32;
using detail::WriteText;
using detail::WriteU16;
using detail::WriteU32;

enum : uint16_t {
  kLayerLong = 127,
  kLayerShort = 128,
  kPolylineShort = 129,
  kPolylineLong = 130,
  kHatchesShort = 131,
  kHatchesLong = 132,
};

enum : int64_t { kDirClockwise = 0, kDirCounterClockwise = 1, kDirOpen = 2 };

constexpr int kNumberWidth = 17;
constexpr uint64_t kMaxLayers = 999999;  // the six digits of "$$LAYERS/"
constexpr int64_t kShortLimit = 65535;
constexpr int64_t kLongLimit = 2147483647;
constexpr M2DSliceVectorTypeInfoHolder kContourType{1, -1};
constexpr M2DSliceVectorTypeInfoHolder kHatchType{6, -1};

std::string DateLine() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "$$DATE/%02u%02u%02u\n", static_cast<unsigned>(local.tm_mday) % 100,
                static_cast<unsigned>(local.tm_mon + 1) % 100, static_cast<unsigned>(local.tm_year) % 100);
  return text;
}

// Calls f(point) for the contour's points in the order they are stored:
// reversed ring order, a closed contour from its first point round to the
// first point again, an open one from its last point to its first.
template <class F>
void ForEachStoredPoint(const M2DSliceContour& c, F f) {
  const M2DSliceContourPoint* first = c.FirstPoint;
  const M2DSliceContourPoint* p = c.Closed ? first : first->Prev;
  do {
    f(*p);
    p = p->Prev;
  } while (p != (c.Closed ? first : first->Prev));
  if (c.Closed) f(*first);
}

int64_t StoredPointCount(const M2DSliceContour& c) { return int64_t{c.PointCount} + (c.Closed ? 1 : 0); }

}  // namespace

// ---- writing ----

bool M2DSliceIO_cli::DoWriteHeader(const MSliceLayerKinds&) {
  layerCount_ = 0;
  WriteText(file_, "$$HEADERSTART\n$$BINARY\n$$UNITS/");
  WriteText(file_, FormatFixedWidthNumber(1.0 / resolution_, kNumberWidth, "\n"));
  WriteText(file_, "$$VERSION/200\n");
  if (LabelsFlag == 0) {
    WriteText(file_, "$$LABEL/1,part1\n");
  } else {
    WriteText(file_, "$$LABEL/1,Hatchings\n$$LABEL/2,DownSkinFills\n$$LABEL/3,UpSkinFills\n");
  }
  WriteText(file_, DateLine());
  // Placeholders of the final width, so finalizing only overwrites bytes.
  WriteText(file_, "$$DIMENSION/");
  for (int i = 0; i < 6; ++i) WriteText(file_, FormatFixedWidthNumber(0.0, kNumberWidth, i < 5 ? "," : "\n"));
  WriteText(file_, "$$LAYERS/000000\n$$HEADEREND");
  return true;
}

MSliceWriteFault M2DSliceIO_cli::CheckLayer(int32_t z, const std::vector<M2DSlice*>& slices, bool longForm) const {
  const int64_t countLimit = longForm ? kLongLimit : kShortLimit;
  for (const M2DSlice* slice : slices) {
    for (const M2DSliceContour* c = slice->Contours.FirstContour; c; c = c->Next) {
      if (c->FirstPoint != nullptr && StoredPointCount(*c) > countLimit) return MSliceWriteFault::PolylineTooLong;
    }
  }
  if (longForm) return MSliceWriteFault::None;
  // The short form keeps every value in 16 bits: check the whole layer first
  // so that a refused layer leaves nothing in the file.
  const double unit = StoredUnit();
  uint16_t stored = 0;
  auto fits = [&](int32_t v) { return ToStoredU16(v, unit, true, stored); };
  if (!fits(z) || static_cast<int64_t>(slices.size()) > kShortLimit) return MSliceWriteFault::ValueOutOfRange;
  for (const M2DSlice* slice : slices) {
    for (const M2DSliceContour* c = slice->Contours.FirstContour; c; c = c->Next) {
      const M2DSliceContourPoint* p = c->FirstPoint;
      for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) {
        if (!fits(p->X) || !fits(p->Y)) return MSliceWriteFault::ValueOutOfRange;
      }
    }
    for (const M2DSliceVectorBlock* b = slice->Vectors.First; b; b = b->Next) {
      for (const M2DSliceVector& v : b->Items) {
        if (!fits(v.X1) || !fits(v.Y1) || !fits(v.X2) || !fits(v.Y2)) return MSliceWriteFault::ValueOutOfRange;
      }
    }
  }
  return MSliceWriteFault::None;
}

void M2DSliceIO_cli::PutCount(bool longForm, int64_t value) {
  if (longForm) WriteU32(file_, static_cast<uint32_t>(value));
  else WriteU16(file_, static_cast<uint16_t>(value));
}

void M2DSliceIO_cli::PutCoordinate(bool longForm, int32_t value) {
  if (longForm) {
    WriteF32(file_, static_cast<float>(static_cast<double>(value) / StoredUnit()));
  } else {
    uint16_t stored = 0;
    ToStoredU16(value, StoredUnit(), true, stored);  // checked by CheckLayer
    WriteU16(file_, stored);
  }
}

void M2DSliceIO_cli::WriteContours(const M2DSlice& slice, int64_t id, bool longForm) {
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
    if (c->FirstPoint == nullptr) continue;
    const int64_t dir = !c->Closed ? kDirOpen : c->Orientation != 0 ? kDirCounterClockwise : kDirClockwise;
    WriteU16(file_, longForm ? kPolylineLong : kPolylineShort);
    PutCount(longForm, id);
    PutCount(longForm, dir);
    PutCount(longForm, StoredPointCount(*c));
    ForEachStoredPoint(*c, [&](const M2DSliceContourPoint& p) {
      PutCoordinate(longForm, p.X);
      PutCoordinate(longForm, p.Y);
    });
  }
}

void M2DSliceIO_cli::WriteHatches(const M2DSlice& slice, int64_t id, bool longForm) {
  const size_t chunk = static_cast<size_t>(longForm ? kLongLimit : kShortLimit);
  for (const M2DSliceVectorBlock* b = slice.Vectors.First; b; b = b->Next) {
    const std::vector<M2DSliceVector>& items = b->Items;
    for (size_t at = 0; at < items.size(); at += chunk) {
      const size_t count = std::min(chunk, items.size() - at);
      WriteU16(file_, longForm ? kHatchesLong : kHatchesShort);
      PutCount(longForm, id);
      PutCount(longForm, static_cast<int64_t>(count));
      for (size_t i = at; i < at + count; ++i) {
        PutCoordinate(longForm, items[i].X1);
        PutCoordinate(longForm, items[i].Y1);
        PutCoordinate(longForm, items[i].X2);
        PutCoordinate(longForm, items[i].Y2);
      }
    }
  }
}

bool M2DSliceIO_cli::DoWriteLayer(const MSliceLayerKinds& kinds, int32_t z, const std::vector<M2DSlice*>& slices) {
  if (LongFormFlag != 0 && LongFormFlag != 1) return false;
  const bool longForm = LongFormFlag == 1;
  const MSliceWriteFault fault = CheckLayer(z, slices, longForm);
  if (fault != MSliceWriteFault::None) return Refuse(fault);
  WriteU16(file_, longForm ? kLayerLong : kLayerShort);
  PutCoordinate(longForm, z);
  for (size_t i = 0; i < slices.size(); ++i) {
    const MSliceLayerKind& kind = *(kinds.size() == 1 ? kinds[0] : kinds[i]);
    const auto id = static_cast<int64_t>(i + 1);
    if (kind.ContoursFirst) {
      WriteContours(*slices[i], id, longForm);
      WriteHatches(*slices[i], id, longForm);
    } else {
      WriteHatches(*slices[i], id, longForm);
      WriteContours(*slices[i], id, longForm);
    }
  }
  return true;
}

bool M2DSliceIO_cli::DoFinalize() {
  if (mode_ != 1) return true;
  if (writeFault_ != MSliceWriteFault::None) return false;
  if (!ReopenForPatch()) return false;
  if (!file_.Seek(0, 0) || !file_.FindString("$$DIMENSION/", -1, true)) {
    file_.Close();
    return false;
  }
  const double scale = unitScale_;
  const int32_t values[6] = {minX_, minY_, firstZ_, maxX_, maxY_, lastZ_};
  for (int i = 0; i < 6; ++i) {
    WriteText(file_, FormatFixedWidthNumber(values[i] / scale, kNumberWidth, i < 5 ? "," : "\n"));
  }
  // A seventh digit would overwrite the start of "$$HEADEREND".
  if (layerCount_ > kMaxLayers) {
    file_.Close();
    return Refuse(MSliceWriteFault::LayerCountTooLarge);
  }
  char layers[32];
  std::snprintf(layers, sizeof layers, "$$LAYERS/%06u\n", static_cast<unsigned>(layerCount_));
  WriteText(file_, layers);
  file_.Close();
  return file_.GetError() == MFile::ErrorNone;
}

// ---- reading ----

namespace {

constexpr size_t kMaxValueText = 64;

bool IsValueEnd(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '$' || b == '/'; }

// The text of a header value: blanks skipped, then the bytes up to the next
// blank, line end, '$' or '/' (at most kMaxValueText; longer text is
// returned cut, which no number parses). The file is left after the text.
std::string ReadValueText(MFile& file) {
  std::string text;
  uint8_t b = 0;
  bool have = file.Read(&b, 1, 1) == 1;
  while (have && (b == ' ' || b == '\t')) have = file.Read(&b, 1, 1) == 1;
  while (have && !IsValueEnd(b) && text.size() <= kMaxValueText) {
    text += static_cast<char>(b);
    have = file.Read(&b, 1, 1) == 1;
  }
  if (have) file.Seek(-1, 1);
  return text;
}

// A header number as written by any program: optional sign, digits with a
// fraction after '.' (or ','), an exponent; read without regard to the
// process locale. False unless the whole text is one finite number.
bool ParseHeaderNumber(std::string text, double& value) {
  std::replace(text.begin(), text.end(), ',', '.');
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  return error == std::errc() && end == last && std::isfinite(value);
}

// A whole number of digits only; false for anything else or above 2^63.
bool ParseHeaderCount(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Searches text from the start of the file (limit as MFile::FindString).
bool FindFromStart(MFile& file, const char* text, int64_t limit) {
  return file.Seek(0, 0) && file.FindString(text, limit, true);
}

}  // namespace

bool M2DSliceIO_cli::DoReadHeader(int32_t) {
  headerFault_.clear();
  declaredLayers_ = -1;
  if (!FindFromStart(file_, "$$HEADEREND", -1)) return HeaderFault("no \"$$HEADEREND\"");
  const int64_t h = file_.Tell();
  auto within = [h](int64_t n) { return std::max<int64_t>(h - n, 0); };
  if (!FindFromStart(file_, "$$HEADERSTART", within(13)) || !file_.FindString("$$BINARY", within(8), true) ||
      !file_.FindString("$$UNITS/", within(8), true)) {
    return HeaderFault("no \"$$HEADERSTART\", \"$$BINARY\" and \"$$UNITS/\" before \"$$HEADEREND\"");
  }
  const std::string unitsText = ReadValueText(file_);
  double units = 0;
  if (!ParseHeaderNumber(unitsText, units) || !(units > 0)) {
    return HeaderFault("the $$UNITS value \"" + unitsText + "\" is not a number above 0");
  }
  SetFileUnitsPerStep(units);
  uint16_t version = 0;
  if (!FindFromStart(file_, "$$VERSION/", h) || !ReadDecimalU16(version)) {
    return HeaderFault("no \"$$VERSION/\" with a number");
  }
  // Optional: the layer count lets a file cut at a layer boundary be told
  // from a whole one.
  if (FindFromStart(file_, "$$LAYERS/", h)) {
    const std::string layersText = ReadValueText(file_);
    int64_t layers = 0;
    if (!ParseHeaderCount(layersText, layers)) {
      return HeaderFault("the $$LAYERS value \"" + layersText + "\" is not a whole number");
    }
    declaredLayers_ = layers;
  }
  return file_.Seek(h, 0);
}

bool M2DSliceIO_cli::ReadCount(bool longForm, int64_t& value) {
  if (longForm) {
    uint32_t v = 0;
    if (!ReadU32(file_, v)) return false;
    value = static_cast<int32_t>(v);
  } else {
    uint16_t v = 0;
    if (!ReadU16(file_, v)) return false;
    value = v;
  }
  return true;
}

bool M2DSliceIO_cli::ReadPoint(bool longForm, int32_t& x, int32_t& y) {
  const double unit = StoredUnit();
  if (longForm) {
    float fx = 0, fy = 0;
    return ReadF32(file_, fx) && ReadF32(file_, fy) && ToInternal(fx, unit, x) && ToInternal(fy, unit, y);
  }
  uint16_t sx = 0, sy = 0;
  return ReadU16(file_, sx) && ReadU16(file_, sy) && ToInternal(sx, unit, x) && ToInternal(sy, unit, y);
}

bool M2DSliceIO_cli::ParsePolyline(MLayerInput& sink, M2DSlice* slice, bool longForm) {
  int64_t id = 0, dir = 0, n = 0;
  if (!ReadCount(longForm, id) || !ReadCount(longForm, dir) || !ReadCount(longForm, n) || n < 0) return false;
  int32_t x = 0, y = 0;
  bool produced = false;
  if (dir == kDirClockwise || dir == kDirCounterClockwise) {
    // A closed polyline ends any chain of open ones: a later open polyline
    // must not append its points to this contour.
    openStartX_ = openStartY_ = openEndX_ = openEndY_ = INT_MIN;
    sink.BeginContour(kContourType);
    sink.SetContourClosed(true);
    sink.SetContourOrientation(static_cast<uint8_t>(dir));
    for (int64_t i = 0; i < n; ++i) {
      if (!ReadPoint(longForm, x, y)) return false;
      sink.AddContourPoint(x, y);
    }
    sink.EndContour();
    produced = true;
  } else if (dir == kDirOpen) {
    if (n > 0) {
      if (!ReadPoint(longForm, x, y)) return false;
      if (x != openEndX_ || y != openEndY_) {
        sink.BeginContour(kContourType);
        sink.SetContourClosed(false);
        sink.SetContourOrientation(0);
        openStartX_ = x;
        openStartY_ = y;
        sink.AddContourPoint(x, y);
      }
      for (int64_t i = 0; i + 2 < n; ++i) {
        if (!ReadPoint(longForm, x, y)) return false;
        sink.AddContourPoint(x, y);
      }
      if (n >= 2) {
        if (!ReadPoint(longForm, x, y)) return false;
        openEndX_ = x;
        openEndY_ = y;
        if (x == openStartX_ && y == openStartY_) sink.SetContourClosed(true);
        else sink.AddContourPoint(x, y);
      }
      produced = true;
    }
  } else {
    return false;
  }
  if (produced && slice != nullptr && slice->Contours.LastContour != nullptr) {
    slice->Contours.LastContour->LabelId = static_cast<int32_t>(id);
  }
  return true;
}

bool M2DSliceIO_cli::ParseHatches(MLayerInput& sink, M2DSlice* slice, bool longForm, bool readHatches) {
  int64_t id = 0, n = 0;
  if (!ReadCount(longForm, id) || !ReadCount(longForm, n)) return false;
  // The count comes from the file: a negative one or one beyond the bytes
  // left is damage, not a reason to seek backwards or past the end.
  const int64_t bytes = n * (longForm ? 16 : 8);
  if (n < 0 || bytes > file_.GetLength() - file_.Tell()) return false;
  if (!readHatches) return file_.Seek(bytes, 1);
  sink.BeginVectorBlock(kHatchType);
  for (int64_t i = 0; i < n; ++i) {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!ReadPoint(longForm, x1, y1) || !ReadPoint(longForm, x2, y2)) return false;
    sink.AddVector({.X1 = x1, .X2 = x2, .Y1 = y1, .Y2 = y2});
  }
  if (slice != nullptr && slice->Vectors.Last != nullptr) slice->Vectors.Last->LabelId = static_cast<int32_t>(id);
  sink.EndVectorBlock(true);  // a command of 0 hatches leaves nothing
  return true;
}

bool M2DSliceIO_cli::ParseLayer(MLayerInput& sink, M2DSlice* slice, bool readHatches) {
  uint16_t code = 0;
  if (!ReadU16(file_, code)) return false;
  double storedZ = 0;
  if (code == kLayerLong) {
    LongFormFlag = 1;
    float z = 0;
    if (!ReadF32(file_, z)) return false;
    storedZ = z;
  } else if (code == kLayerShort) {
    LongFormFlag = 0;
    uint16_t z = 0;
    if (!ReadU16(file_, z)) return false;
    storedZ = z;
  } else {
    return false;
  }
  int32_t z = 0;
  if (!ToInternal(storedZ, StoredUnit(), z)) return false;
  detail::SetLayerZ(sink, slice, z);
  openStartX_ = openStartY_ = openEndX_ = openEndY_ = INT_MIN;

  while (ReadU16(file_, code)) {
    if (code < kLayerLong || code > kHatchesLong) return false;
    if (code == kLayerLong || code == kLayerShort) return file_.Seek(-2, 1);  // the next layer starts here
    const bool longForm = code == kPolylineLong || code == kHatchesLong;
    const bool ok = code == kPolylineShort || code == kPolylineLong ? ParsePolyline(sink, slice, longForm)
                                                                    : ParseHatches(sink, slice, longForm, readHatches);
    if (!ok) return false;
  }
  return true;  // end of the file
}

bool M2DSliceIO_cli::DoReadLayer(M2DSlice& slice, bool readHatches) {
  return detail::ReadLayerWith(slice,
                               [&](MLayerInput& sink, M2DSlice* s) { return ParseLayer(sink, s, readHatches); });
}

bool M2DSliceIO_cli::DoScanLayer(MSliceLayerScanRecord& record, bool readHatches) {
  return detail::ScanLayerWith(record,
                               [&](MLayerInput& sink, M2DSlice* s) { return ParseLayer(sink, s, readHatches); });
}

}  // namespace Vorpex
