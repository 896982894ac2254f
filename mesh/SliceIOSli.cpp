/*
 * Writes and reads layers as u16 coordinates behind a text header and a marker. A layer is a start
 * byte and a z, then blocks of a code, a value count and segments of four values; having no length
 * field, it ends at the next start byte or the end of the file. On writing, CheckLayer vets the
 * whole layer before its first byte goes out, and DoFinalize patches the layer step into the
 * header last. On reading, DoReadHeader must come first, as it sets the resolution; ParseLayer
 * then chains border segments back into contours for a slice or a scan.
 */
#include "mesh/SliceIOSli.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/detail/SliceFileValues.h"
#include "mesh/detail/SliceHeaderText.h"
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
// Stands where a block code would, so 0 can never be a block code; ParseLayer tells a new layer
// from a further block by it.
constexpr uint8_t kLayerStart = 0;
constexpr uint8_t kBorderCode = 1;
constexpr size_t kPatchWidth = 7;  // "000000 " after "-ZS "
constexpr M2DSliceVectorTypeInfoHolder kContourType{1, -1};

// Block code written for each vector block type 0 to 11.
constexpr std::array<uint8_t, 12> kCodeOfType = {1, 1, 9, 12, 6, 6, 2, 11, 14, 6, 9, 12};

// Vector block type read for each code below 16: -1 invalid, 0 for the border code.
constexpr std::array<int8_t, 16> kTypeOfCode = {-1, 0, 6, 3, -1, 8, 4, 7, 7, 2, -1, 7, 3, -1, 8, -1};

bool HasCode(int32_t type) { return type >= 0 && type < static_cast<int32_t>(kCodeOfType.size()); }

// Several types share a code, so a round trip can change the type: type 5 is written as code 6 and
// read as type 4. Codes from 16 up are as invalid as the -1 entries.
int32_t TypeOfCode(uint8_t code) { return code < kTypeOfCode.size() ? kTypeOfCode[code] : -1; }

// Segments per block: all that remain while their values fit the u16 count
// below 65535, otherwise 3 (the long-standing split rule of this writer;
// readers chain segments across blocks, so the split is invisible).
size_t SegmentsInBlock(size_t remaining) { return 4 * remaining < 65535 ? remaining : 3; }

// A closed contour has one more segment, back to its first point. Callers must leave out contours
// without points, where the subtraction would go below 0.
size_t SegmentCount(const M2DSliceContour& c) { return c.Closed ? c.PointCount : c.PointCount - 1; }

}  // namespace

// ---- writing ----

bool M2DSliceIO_sli_3ds::DoWriteHeader(const MSliceLayerKinds& kinds) {
  // The header has a single -HX and -HY, so all kinds must agree on their spacing, and neither may
  // be 0.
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
  // The six zeros and the space after them are the 7 bytes DoFinalize overwrites. It takes the
  // first "-ZS " in the file, so that text must not turn up earlier.
  header += "-SCL 1.000000 -Z -ZS 000000 -MSA 40 -CURE 0.100000 -DELTA 0.05 ";
  header += "-HX " + std::to_string(hx) + " -HY " + std::to_string(hy) + " ";
  header += "-HA 0 -HFX 20 -HFY 0 -RSH 0 -REH 76 -SHX 28 -ALT 1 ";
  if (unitScale_ == MetricUnitScale()) header += "-MM ";
  header += "-SLA 250\r\n\x1a";
  WriteText(file_, header);
  WriteText(file_, kMarker);
  return true;
}

// Covers exactly what WriteBorders and WriteHatches will write, since WriteBlocks ignores
// conversion results. Contours and blocks they skip cannot cause a refusal.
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
  // A segment is four values, so 16383 segments (65532 values) fit one block. With 16384 the first
  // block takes 3 and the next the remaining 16381.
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
    // The callback ignores its index and moves p along, also across blocks. For a closed contour
    // the last step follows the ring back to the first point.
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
    // CheckLayer has already refused types outside the table. Types 0 and 1 get the border code,
    // so their vectors are read back as contours.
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
  // Converted before the file is reopened, so a step that does not fit leaves the header as it
  // was.
  if (!ToStoredU16(layerStep_, StoredUnit(), true, step)) return Refuse(MSliceWriteFault::ValueOutOfRange);
  if (!ReopenForPatch()) return false;
  if (!file_.Seek(0, 0) || !file_.FindString("-ZS ", -1, true)) {
    file_.Close();
    return false;
  }
  std::string text = std::to_string(step);
  // Padding to the width of the placeholder keeps the following fields in place: a step of 50
  // becomes the two digits and five spaces. A u16 has at most five digits, so nothing is cut.
  text.resize(kPatchWidth, ' ');
  WriteText(file_, text);
  file_.Close();
  return file_.GetError() == MFile::ErrorNone;
}

// ---- reading ----

bool M2DSliceIO_sli_3ds::DoReadHeader(int32_t) {
  headerFault_.Clear();
  if (!file_.Seek(0, 0) || !file_.FindString(std::string(kMarker).c_str(), -1, true)) {
    return HeaderFault("no header end (bytes 01 02 01 02 03 04 7F)");
  }
  const int64_t h = file_.Tell();
  // The fields are "-KEYWORD value" words of the text before the marker,
  // never letters inside another value (a file name) or the layer data.
  std::string header;
  if (!detail::ReadHeaderText(file_, h - static_cast<int64_t>(kMarker.size()), header)) {
    return HeaderFault("the header cannot be read");
  }
  const std::vector<std::string_view> words = detail::HeaderWords(header);
  int64_t resolution = 0;
  if (!ReadField(words, "-RES", 1, resolution)) return false;
  resolution_ = static_cast<int32_t>(resolution);
  fileUnitsPerStep_ = 0;
  // Asked for only now that resolution_ holds the file's value; the three fields below are stored
  // in these steps.
  const double unit = StoredUnit();
  int32_t* const targets[3] = {&hatchSpacingX_, &hatchSpacingY_, &layerStep_};
  const char* const fields[3] = {"-HX", "-HY", "-ZS"};
  for (int i = 0; i < 3; ++i) {
    int64_t n = 0;
    if (!ReadField(words, fields[i], 0, n)) return false;
    if (!ToInternal(static_cast<double>(n), unit, *targets[i])) {
      NewHeaderFault().Add("the ").Add(fields[i]).Add(" value ").AddNumber(n).Add(" is beyond the coordinate limit");
      return false;
    }
  }
  return file_.Seek(h, 0);
}

bool M2DSliceIO_sli_3ds::ReadField(const std::vector<std::string_view>& words, const char* keyword, int64_t low,
                                   int64_t& value) {
  bool found = false;
  const std::string_view text = detail::KeywordValue(words, keyword, found);
  if (!found) {
    NewHeaderFault().Add("no ").Add(keyword).Add(" field");
    return false;
  }
  if (detail::ParseWholeHeaderNumber(text, low, 65535, value)) return true;
  NewHeaderFault()
      .Add("the ")
      .Add(keyword)
      .Add(" value ")
      .AddQuoted(text)
      .Add(" is not a whole number from ")
      .AddNumber(low)
      .Add(" to 65535");
  return false;
}

// Stored order is x1, y1, x2, y2. All four are read before converting, so a cut segment is
// reported as cut and not as out of range.
bool M2DSliceIO_sli_3ds::ReadSegment(const Block& block, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  uint16_t v[4];
  for (uint16_t& value : v) {
    if (!ReadU16(file_, value)) return BlockCut(block);
  }
  const double unit = StoredUnit();
  if (ToInternal(v[0], unit, x1) && ToInternal(v[1], unit, y1) && ToInternal(v[2], unit, x2) &&
      ToInternal(v[3], unit, y2)) {
    return true;
  }
  NewLayerFault().Add("a segment of the block at byte ").AddNumber(block.Start).Add(" is beyond the coordinate limit");
  return false;
}

// Values is -1 until the count has been read; up to then only the 3 bytes of code and count are
// known to be needed. A block of 8 values needs 3 + 16 = 19 bytes.
bool M2DSliceIO_sli_3ds::BlockCut(const Block& block) {
  NewLayerFault().Add("the file ends inside the block of code ").AddNumber(block.Code);
  if (block.Values < 0) return CutAt(block.Start, 3, true);  // in its code and value count
  return CutAt(block.Start, 3 + int64_t{block.Values} * 2, false);
}

bool M2DSliceIO_sli_3ds::ParseLayer(MLayerInput& sink, M2DSlice* slice, bool readHatches) {
  layerFault_.Clear();
  const int64_t layerStart = file_.Tell();
  uint8_t start = 0;
  uint16_t storedZ = 0;
  int32_t z = 0;
  if (!ReadU8(file_, start)) return false;  // the end of the layer data
  if (start != kLayerStart) {
    NewLayerFault().Add("it starts with the byte ").AddNumber(start).Add(" at byte ").AddNumber(layerStart);
    layerFault_.Add(", not 0");
    return false;
  }
  if (!ReadU16(file_, storedZ)) {
    NewLayerFault().Add("the file ends inside its start and z");
    return CutAt(layerStart, 3, false);
  }
  if (!ToInternal(storedZ, StoredUnit(), z)) {
    NewLayerFault().Add("its z ").AddNumber(storedZ).Add(" is beyond the coordinate limit");
    return false;
  }
  detail::SetLayerZ(sink, slice, z);
  // No block at all: an empty layer, also when it is the file's last one
  // (as the writer leaves an empty last slice).
  Block block{file_.Tell(), 0, -1};
  if (!ReadU8(file_, block.Code)) return true;
  // The byte belongs to the next layer, so it is given back for the next call to find.
  if (block.Code == kLayerStart) return file_.Seek(-1, 1);

  // End of the last border segment and start of the contour being chained.
  int32_t endX = INT_MAX, endY = INT_MAX, startX = INT_MAX, startY = INT_MAX;
  // The chain state is kept outside the loop, so a contour goes on across block limits, even with
  // hatch blocks in between. INT_MAX stands for no chain and makes the first border segment start
  // a contour.
  for (;;) {
    const int32_t type = TypeOfCode(block.Code);
    if (type < 0) {
      NewLayerFault().Add("the block at byte ").AddNumber(block.Start).Add(" has the unknown code ");
      layerFault_.AddNumber(block.Code);
      return false;
    }
    uint16_t values = 0;
    if (!ReadU16(file_, values)) return BlockCut(block);  // a code must be followed by its value count
    block.Values = values;
    // Integer division leaves out a trailing partial group: 10 values make 2 groups, and the 2
    // left over are skipped below as 4 bytes.
    const uint16_t groups = values / 4;
    if (block.Code == kBorderCode) {
      for (uint16_t g = 0; g < groups; ++g) {
        int32_t x1, y1, x2, y2;
        if (!ReadSegment(block, x1, y1, x2, y2)) return false;
        // A segment without length would add a repeated point, so it is dropped.
        if (x1 == x2 && y1 == y2) continue;
        // The segments (0,0)-(10,0), (10,0)-(10,10), (10,10)-(0,0) give three points: the first
        // adds two, the second one, and the third only closes the contour.
        if (x1 != endX || y1 != endY) {
          sink.BeginContour(kContourType);
          sink.SetContourOrientation(0);
          sink.SetContourClosed(false);
          sink.AddContourPoint(x1, y1);
          startX = x1;
          startY = y1;
        } else if (x2 == startX && y2 == startY) {
          sink.SetContourClosed(true);
          // The contour is finished; the chain is cleared so that no later segment is appended to
          // it.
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
        if (!ReadSegment(block, x1, y1, x2, y2)) return false;
        sink.AddVector({.X1 = x1, .X2 = x2, .Y1 = y1, .Y2 = y2});
      }
      sink.EndVectorBlock(true);  // a block without a whole segment leaves nothing
    } else {
      if (!file_.Seek(int64_t{groups} * 8, 1)) return BlockCut(block);
    }
    if (values % 4 != 0 && !file_.Seek(int64_t{values % 4} * 2, 1)) return BlockCut(block);  // a partial group
    block = Block{file_.Tell(), 0, -1};
    if (!ReadU8(file_, block.Code)) return true;
    if (block.Code == kLayerStart) return file_.Seek(-1, 1);
  }
}

// Reading and scanning differ only in the sink that ReadLayerWith or ScanLayerWith supplies, so
// both run the same checks.
bool M2DSliceIO_sli_3ds::DoReadLayer(M2DSlice& slice, bool readHatches) {
  return detail::ReadLayerWith(slice,
                               [&](MLayerInput& sink, M2DSlice* s) { return ParseLayer(sink, s, readHatches); });
}

bool M2DSliceIO_sli_3ds::DoScanLayer(MSliceLayerScanRecord& record, bool readHatches) {
  return detail::ScanLayerWith(record,
                               [&](MLayerInput& sink, M2DSlice* s) { return ParseLayer(sink, s, readHatches); });
}

}  // namespace Vorpex
