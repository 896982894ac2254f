/*
 * Writes and reads slice files made of a text header followed by binary commands, in a short form
 * with 16-bit values or a long form with 32-bit counts and floats. Writing puts fixed-width
 * placeholders into the header, checks a layer before its first byte goes out, and patches extents
 * and layer count at the end. Reading takes the step size from the header, then parses one layer
 * per call and feeds it to a sink, so building a slice and measuring it share one parser. The
 * header state must be in place before layers are read, because coordinates are scaled by it.
 */
#include "mesh/SliceIOCli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "geometry/CoordinateLimit.h"
#include "mesh/detail/SliceFileValues.h"
#include "mesh/detail/SliceHeaderText.h"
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

// Binary command codes. ParseLayer rejects unknown codes with a range check from kLayerLong to
// kHatchesLong, so these must stay the lowest and the highest and the values between them without
// gaps.
enum : uint16_t {
  kLayerLong = 127,
  kLayerShort = 128,
  kPolylineShort = 129,
  kPolylineLong = 130,
  kHatchesShort = 131,
  kHatchesLong = 132,
};

// Direction field of a polyline command. ParsePolyline hands the two closed values to the sink
// unchanged as the orientation, so 0 and 1 must keep matching it.
enum : int64_t { kDirClockwise = 0, kDirCounterClockwise = 1, kDirOpen = 2 };

// Shared by the placeholders and the final values; if the two widths differed, patching would run
// into the following header text or leave old digits behind.
constexpr int kNumberWidth = 17;
constexpr uint64_t kMaxLayers = 999999;  // the six digits of "$$LAYERS/"
// Largest value of a 16-bit field. It bounds the points of a polyline, the hatches of one command
// and, because ids count the slices, the slices of a layer.
constexpr int64_t kShortLimit = 65535;
// Long counts are stored in 32 bits but read back as signed, so anything larger would come back
// negative and be rejected.
constexpr int64_t kLongLimit = 2147483647;
constexpr M2DSliceVectorTypeInfoHolder kContourType{1, -1};
constexpr M2DSliceVectorTypeInfoHolder kHatchType{6, -1};

// Gives day, month and year with two digits each. tm_mon counts from 0 and tm_year from 1900, so
// March 2024 arrives as 2 and 124 and is written as 03 and 24.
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
  // Needs a contour with at least one point, whose Prev links form a ring. For the ring A, B, C a
  // closed contour yields A, C, B, A and an open one C, B, A. The test comes after the step
  // because the walk ends at the point where it began.
  const M2DSliceContourPoint* first = c.FirstPoint;
  const M2DSliceContourPoint* p = c.Closed ? first : first->Prev;
  do {
    f(*p);
    p = p->Prev;
  } while (p != (c.Closed ? first : first->Prev));
  if (c.Closed) f(*first);
}

// Must equal the number of calls ForEachStoredPoint makes, since a reader finds the next command
// by this count. A closed triangle counts 4, an open line of 3 points counts 3. Widening first
// keeps the added 1 from wrapping.
int64_t StoredPointCount(const M2DSliceContour& c) { return int64_t{c.PointCount} + (c.Closed ? 1 : 0); }

}  // namespace

// ---- writing ----

bool M2DSliceIO_cli::DoWriteHeader(const MSliceLayerKinds&) {
  layerCount_ = 0;
  WriteText(file_, "$$HEADERSTART\n$$BINARY\n$$UNITS/");
  // One stored step in file units. With resolution 100 this is 0.01, so a stored 250 means 2.5
  // file units.
  WriteText(file_, FormatFixedWidthNumber(1.0 / resolution_, kNumberWidth, "\n"));
  WriteText(file_, "$$VERSION/200\n");
  // Label numbers correspond to the ids DoWriteLayer gives the slices, which are their position
  // plus 1.
  if (LabelsFlag == 0) {
    WriteText(file_, "$$LABEL/1,part1\n");
  } else {
    WriteText(file_, "$$LABEL/1,Hatchings\n$$LABEL/2,DownSkinFills\n$$LABEL/3,UpSkinFills\n");
  }
  WriteText(file_, DateLine());
  // Placeholders of the final width, so finalizing only overwrites bytes.
  WriteText(file_, "$$DIMENSION/");
  for (int i = 0; i < 6; ++i) WriteText(file_, FormatFixedWidthNumber(0.0, kNumberWidth, i < 5 ? "," : "\n"));
  // No line end follows the closing keyword: the first layer command starts at the very next byte,
  // which is where DoReadHeader leaves the file.
  WriteText(file_, "$$LAYERS/000000\n$$HEADEREND");
  return true;
}

// Decides whether a layer can be stored, without writing. The long form can only fail on a
// polyline's point count, as its floats span the whole int32 range. Hatch counts need no check in
// either form because WriteHatches splits them.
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
  // The slice count is tested because the last slice's id equals it and has to fit 16 bits too.
  if (!fits(z) || static_cast<int64_t>(slices.size()) > kShortLimit) return MSliceWriteFault::ValueOutOfRange;
  for (const M2DSlice* slice : slices) {
    for (const M2DSliceContour* c = slice->Contours.FirstContour; c; c = c->Next) {
      const M2DSliceContourPoint* p = c->FirstPoint;
      // Counts the points instead of testing for null, since the points are linked as a ring. A
      // contour without a first point must therefore have a PointCount of 0.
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

// The casts narrow silently, so callers must pass values that fit: CheckLayer bounds ids and point
// counts, and WriteHatches bounds its own counts.
void M2DSliceIO_cli::PutCount(bool longForm, int64_t value) {
  if (longForm) WriteU32(file_, static_cast<uint32_t>(value));
  else WriteU16(file_, static_cast<uint16_t>(value));
}

void M2DSliceIO_cli::PutCoordinate(bool longForm, int32_t value) {
  if (longForm) {
    // The division is done in double and narrowed once. A float holds 24 significant bits, so
    // large coordinates are rounded, while fractions of a step survive, unlike in the short form.
    WriteF32(file_, static_cast<float>(static_cast<double>(value) / StoredUnit()));
  } else {
    uint16_t stored = 0;
    ToStoredU16(value, StoredUnit(), true, stored);  // checked by CheckLayer
    WriteU16(file_, stored);
  }
}

void M2DSliceIO_cli::WriteContours(const M2DSlice& slice, int64_t id, bool longForm) {
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
    // A contour without points has no ring to walk, and ForEachStoredPoint would dereference null.
    if (c->FirstPoint == nullptr) continue;
    // Points go out in reversed ring order, so an outer contour that is clockwise in memory
    // (orientation 1) is counter-clockwise in the file and gets that code.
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

// Splits a block that exceeds the count field into several commands with the same id: 70000
// hatches in the short form become 65535 and 4465. An empty block writes nothing.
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
  // Another flag value selects no form; the layer is refused before anything is written, and no
  // write fault is recorded.
  if (LongFormFlag != 0 && LongFormFlag != 1) return false;
  const bool longForm = LongFormFlag == 1;
  // Has to precede the first write, because bytes already in the file are not taken back when a
  // layer is refused.
  const MSliceWriteFault fault = CheckLayer(z, slices, longForm);
  if (fault != MSliceWriteFault::None) return Refuse(fault);
  WriteU16(file_, longForm ? kLayerLong : kLayerShort);
  PutCoordinate(longForm, z);
  for (size_t i = 0; i < slices.size(); ++i) {
    const MSliceLayerKind& kind = *(kinds.size() == 1 ? kinds[0] : kinds[i]);
    // The id follows the position in the list, so an empty slice writes no commands but still uses
    // up its number and later slices keep theirs.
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

// Patches the header of a closed file. A fault recorded earlier ends it before the file is
// reopened, so a file with refused content keeps its placeholder values.
bool M2DSliceIO_cli::DoFinalize() {
  if (mode_ != 1) return true;
  if (writeFault_ != MSliceWriteFault::None) return false;
  if (!ReopenForPatch()) return false;
  // The search leaves the position right behind the keyword, so the writes below land exactly on
  // the placeholders.
  if (!file_.Seek(0, 0) || !file_.FindString("$$DIMENSION/", -1, true)) {
    file_.Close();
    return false;
  }
  const double scale = unitScale_;
  // Same order as in the header: the three minima, then the three maxima. Each is 17 characters
  // plus a separator, so after 6 * 18 = 108 bytes the position is at the start of the $$LAYERS
  // line.
  const int32_t values[6] = {minX_, minY_, firstZ_, maxX_, maxY_, lastZ_};
  for (int i = 0; i < 6; ++i) {
    // Extents are written in file units, not steps: 25000 internal units in a mm file (scale
    // 10000) become 2.5.
    WriteText(file_, FormatFixedWidthNumber(values[i] / scale, kNumberWidth, i < 5 ? "," : "\n"));
  }
  // A seventh digit would overwrite the start of "$$HEADEREND".
  if (layerCount_ > kMaxLayers) {
    file_.Close();
    return Refuse(MSliceWriteFault::LayerCountTooLarge);
  }
  char layers[32];
  // Zero padding keeps the line at the placeholder's 16 bytes: 42 layers give 000042.
  std::snprintf(layers, sizeof layers, "$$LAYERS/%06u\n", static_cast<unsigned>(layerCount_));
  WriteText(file_, layers);
  file_.Close();
  // Asked after closing, so that an error recorded by the close itself counts as well.
  return file_.GetError() == MFile::ErrorNone;
}

// ---- reading ----

namespace {

constexpr size_t kMaxValueText = 64;

// '$' is included because it opens the next keyword, so a value is delimited even without a line
// end after it.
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
  // The byte that ended the value is given back, so a following '$' is still there for the next
  // keyword search. At the end of the file there is nothing to return.
  if (have) file.Seek(-1, 1);
  return text;
}

// A whole number of digits only; false for anything else. tooLarge tells a
// count of digits beyond 2^63.
bool ParseHeaderCount(const std::string& text, int64_t& value, bool& tooLarge) {
  tooLarge = false;
  // The digit test comes first because from_chars would accept a leading minus sign and stop
  // quietly at trailing text.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  tooLarge = error == std::errc::result_out_of_range;
  return error == std::errc() && end == text.data() + text.size();
}

// Searches text from the start of the file (limit as MFile::FindString).
bool FindFromStart(MFile& file, const char* text, int64_t limit) {
  return file.Seek(0, 0) && file.FindString(text, limit, true);
}

}  // namespace

// The argument is not used; the unit scale is the one already held in unitScale_, as set by
// PresetHeader.
bool M2DSliceIO_cli::DoReadHeader(int32_t) {
  headerFault_.Clear();
  declaredLayers_ = -1;
  // The end of the header is located first so that it can bound the other searches; otherwise
  // binary layer data could be mistaken for a keyword.
  if (!FindFromStart(file_, "$$HEADEREND", -1)) return HeaderFault("no \"$$HEADEREND\"");
  const int64_t h = file_.Tell();
  // Latest start of a text of n characters that still ends by h; 13 and 8 are the lengths of the
  // keywords. The clamp avoids a negative limit when h is small.
  auto within = [h](int64_t n) { return std::max<int64_t>(h - n, 0); };
  // Only the first search starts at byte 0. The other two continue from the previous match, so the
  // three keywords must appear in this order.
  if (!FindFromStart(file_, "$$HEADERSTART", within(13)) || !file_.FindString("$$BINARY", within(8), true) ||
      !file_.FindString("$$UNITS/", within(8), true)) {
    return HeaderFault("no \"$$HEADERSTART\", \"$$BINARY\" and \"$$UNITS/\" before \"$$HEADEREND\"");
  }
  // Reads at the current position, directly behind "$$UNITS/", so no other search may come in
  // between.
  if (!ReadUnits()) return false;
  if (!FindFromStart(file_, "$$VERSION/", h)) return HeaderFault("no \"$$VERSION/\" with a number");
  const std::string versionText = ReadValueText(file_);
  double version = 0;
  // Written as a negated range so that a NaN, which fails every comparison, is rejected too.
  if (!detail::ParseHeaderNumber(versionText, true, version) || !(version >= 0 && version <= 65535)) {
    NewHeaderFault().Add("the $$VERSION value ").AddQuoted(versionText).Add(" is not a number from 0 to 65535");
    return false;
  }
  // Optional: the layer count lets a file cut at a layer boundary be told
  // from a whole one.
  if (FindFromStart(file_, "$$LAYERS/", h)) {
    const std::string layersText = ReadValueText(file_);
    int64_t layers = 0;
    bool tooLarge = false;
    if (!ParseHeaderCount(layersText, layers, tooLarge)) {
      NewHeaderFault().Add("the $$LAYERS value ").AddQuoted(layersText).Add(tooLarge ? " is too large" : " is not a whole number");
      return false;
    }
    // Set only when the keyword is present; otherwise the -1 from above stays and tells callers
    // that no count was declared.
    declaredLayers_ = layers;
  }
  return file_.Seek(h, 0);
}

bool M2DSliceIO_cli::ReadUnits() {
  const std::string unitsText = ReadValueText(file_);
  double units = 0;
  // The negated comparison refuses zero, negative numbers and NaN, none of which could be inverted
  // into a resolution.
  if (!detail::ParseHeaderNumber(unitsText, true, units) || !(units > 0)) {
    NewHeaderFault().Add("the $$UNITS value ").AddQuoted(unitsText).Add(" is not a number above 0");
    return false;
  }
  // A step must place a point within the coordinate limit, and the steps
  // per file unit must be counted as the resolution.
  const double largest = kMaxCoordinate / static_cast<double>(unitScale_);
  if (units > largest) {
    NewHeaderFault().Add("the $$UNITS value ").AddQuoted(unitsText).Add(" is a step beyond the coordinate limit (");
    headerFault_.AddFloat(largest).Add(")");
    return false;
  }
  // The inverse becomes the int32 resolution: a step of 1e-10 would need 10000000000 and is
  // refused here.
  if (1.0 / units > INT32_MAX) {
    NewHeaderFault().Add("the $$UNITS value ").AddQuoted(unitsText).Add(" is a step finer than 1/2147483647");
    return false;
  }
  // With $$UNITS/0.005 the resolution becomes 200, and in a mm file one step is 10000 * 0.005 = 50
  // internal units.
  SetFileUnitsPerStep(units);
  return true;
}

bool M2DSliceIO_cli::ReadCount(bool longForm, int64_t& value) {
  if (longForm) {
    uint32_t v = 0;
    if (!ReadU32(file_, v)) return false;
    // Reinterpreted as signed, so 0xFFFFFFFF becomes -1 and the callers' tests for negative counts
    // catch it. Short counts cannot be negative.
    value = static_cast<int32_t>(v);
  } else {
    uint16_t v = 0;
    if (!ReadU16(file_, v)) return false;
    value = v;
  }
  return true;
}

// Reads one x, y pair in the command's form and scales it to internal units. command.Bytes must
// already hold the full size, because the message for a cut file reports it.
bool M2DSliceIO_cli::ReadPoint(const Command& command, int32_t& x, int32_t& y) {
  const double unit = StoredUnit();
  double sx = 0, sy = 0;
  if (command.LongForm) {
    float fx = 0, fy = 0;
    if (!ReadF32(file_, fx) || !ReadF32(file_, fy)) return CommandCut(command, false);
    sx = fx;
    sy = fy;
  } else {
    uint16_t ux = 0, uy = 0;
    if (!ReadU16(file_, ux) || !ReadU16(file_, uy)) return CommandCut(command, false);
    sx = ux;
    sy = uy;
  }
  if (ToInternal(sx, unit, x) && ToInternal(sy, unit, y)) return true;
  NewLayerFault().Add("the point (").AddFloat(sx).Add(", ").AddFloat(sy).Add(") of the ").Add(command.What);
  layerFault_.Add(" at byte ").AddNumber(command.Start).Add(" is beyond the coordinate limit");
  return false;
}

// Reports a command cut off by the end of the file. While the head is being read the full size is
// unknown, so only the head's size is named; after that the whole command's size is used.
bool M2DSliceIO_cli::CommandCut(const Command& command, bool inHead) {
  NewLayerFault().Add("the file ends inside the ").Add(command.What);
  // A head that is all of the command is not its first bytes.
  return CutAt(command.Start, inHead ? command.HeadBytes : command.Bytes, inHead && command.Bytes != command.HeadBytes);
}

bool M2DSliceIO_cli::ParsePolyline(MLayerInput& sink, M2DSlice* slice, Command& command) {
  const bool longForm = command.LongForm;
  int64_t id = 0, dir = 0, n = 0;
  // The 2-byte code plus id, direction and point count: 2 + 3 * 4 = 14 bytes, or 2 + 3 * 2 = 8.
  command.HeadBytes = longForm ? 14 : 8;
  // 0 marks the size as unknown until the count is read; as it differs from HeadBytes, CommandCut
  // speaks of the first bytes.
  command.Bytes = 0;
  if (!ReadCount(longForm, id) || !ReadCount(longForm, dir) || !ReadCount(longForm, n)) {
    return CommandCut(command, true);
  }
  if (n < 0) {
    NewLayerFault().Add("the polyline at byte ").AddNumber(command.Start).Add(" counts ").AddNumber(n).Add(" points");
    return false;
  }
  // A point takes two floats or two 16-bit values. A long polyline of 3 points is 14 + 3 * 8 = 38
  // bytes; 64-bit arithmetic holds even the largest count.
  command.Bytes = command.HeadBytes + n * (longForm ? 8 : 4);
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
      if (!ReadPoint(command, x, y)) return false;
      sink.AddContourPoint(x, y);
    }
    sink.EndContour();
    produced = true;
  } else if (dir == kDirOpen) {
    if (n > 0) {
      if (!ReadPoint(command, x, y)) return false;
      // An open polyline that starts where the previous one ended continues its contour, and the
      // shared point is not added twice. (0,0)-(10,0), (10,0)-(10,10) and (10,10)-(0,0) thus
      // become one closed contour of 3 points.
      if (x != openEndX_ || y != openEndY_) {
        sink.BeginContour(kContourType);
        sink.SetContourClosed(false);
        sink.SetContourOrientation(0);
        openStartX_ = x;
        openStartY_ = y;
        sink.AddContourPoint(x, y);
      }
      // Handles the points between the first and the last: with n = 5 it runs 3 times, with n = 2
      // not at all.
      for (int64_t i = 0; i + 2 < n; ++i) {
        if (!ReadPoint(command, x, y)) return false;
        sink.AddContourPoint(x, y);
      }
      if (n >= 2) {
        if (!ReadPoint(command, x, y)) return false;
        openEndX_ = x;
        openEndY_ = y;
        // Returning to the chain's start closes the contour; the repeated point is left out
        // because the closed flag already implies that side.
        if (x == openStartX_ && y == openStartY_) sink.SetContourClosed(true);
        else sink.AddContourPoint(x, y);
      }
      produced = true;
    }
  } else {
    NewLayerFault().Add("the polyline at byte ").AddNumber(command.Start).Add(" has the direction ").AddNumber(dir);
    layerFault_.Add(" (0, 1 or 2 are known)");
    return false;
  }
  // An open polyline without points made no contour, so the last one belongs to an earlier command
  // and must keep its label. Without a slice there is nothing to label.
  if (produced && slice != nullptr && slice->Contours.LastContour != nullptr) {
    slice->Contours.LastContour->LabelId = static_cast<int32_t>(id);
  }
  return true;
}

bool M2DSliceIO_cli::ParseHatches(MLayerInput& sink, M2DSlice* slice, Command& command, bool readHatches) {
  const bool longForm = command.LongForm;
  int64_t id = 0, n = 0;
  // The 2-byte code plus id and hatch count: 2 + 2 * 4 = 10 bytes, or 2 + 2 * 2 = 6.
  command.HeadBytes = longForm ? 10 : 6;
  command.Bytes = 0;
  if (!ReadCount(longForm, id) || !ReadCount(longForm, n)) return CommandCut(command, true);
  if (n < 0) {
    NewLayerFault().Add("the hatches at byte ").AddNumber(command.Start).Add(" count ").AddNumber(n).Add(" hatches");
    return false;
  }
  // The count comes from the file: one beyond the bytes left is damage, not
  // a reason to seek past the end.
  const int64_t bytes = n * (longForm ? 16 : 8);
  command.Bytes = command.HeadBytes + bytes;
  if (bytes > BytesFrom(file_.Tell())) return CommandCut(command, false);
  // The skip moves exactly to the next command, and the sink never hears of the block.
  if (!readHatches) return file_.Seek(bytes, 1);
  sink.BeginVectorBlock(kHatchType);
  for (int64_t i = 0; i < n; ++i) {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!ReadPoint(command, x1, y1) || !ReadPoint(command, x2, y2)) return false;
    sink.AddVector({.X1 = x1, .X2 = x2, .Y1 = y1, .Y2 = y2});
  }
  // The label is set before the block is ended, because ending it may drop an empty block and Last
  // would then be another one.
  if (slice != nullptr && slice->Vectors.Last != nullptr) slice->Vectors.Last->LabelId = static_cast<int32_t>(id);
  sink.EndVectorBlock(true);  // a command of 0 hatches leaves nothing
  return true;
}

// Parses one layer from the current position. False with an empty layer fault means the layer data
// ended properly; false with a text means damage. A layer stores no length: it runs to the next
// layer start or the end of the file.
bool M2DSliceIO_cli::ParseLayer(MLayerInput& sink, M2DSlice* slice, bool readHatches) {
  layerFault_.Clear();
  Command start{file_.Tell(), "layer start", false, 2, 0};
  uint16_t code = 0;
  if (!ReadU16(file_, code)) {
    if (BytesFrom(start.Start) == 0) return false;  // the end of the layer data
    return CommandCut(start, true);
  }
  double storedZ = 0;
  if (code == kLayerLong) {
    // The flag is shared with DoWriteLayer and keeps the form of the layer start read last.
    LongFormFlag = 1;
    start.Bytes = 6;
    float z = 0;
    if (!ReadF32(file_, z)) return CommandCut(start, false);
    storedZ = z;
  } else if (code == kLayerShort) {
    LongFormFlag = 0;
    start.Bytes = 4;
    uint16_t z = 0;
    if (!ReadU16(file_, z)) return CommandCut(start, false);
    storedZ = z;
  } else {
    NewLayerFault().Add("it starts with the command code ").AddNumber(code).Add(" at byte ").AddNumber(start.Start);
    layerFault_.Add(", not a layer start (127 or 128)");
    return false;
  }
  int32_t z = 0;
  if (!ToInternal(storedZ, StoredUnit(), z)) {
    NewLayerFault().Add("its z ").AddFloat(storedZ).Add(" is beyond the coordinate limit");
    return false;
  }
  detail::SetLayerZ(sink, slice, z);
  // INT_MIN means that no chain is open, so the first open polyline of a layer begins a new
  // contour instead of continuing one from the layer before.
  openStartX_ = openStartY_ = openEndX_ = openEndY_ = INT_MIN;

  for (;;) {
    Command command{file_.Tell(), "command code", false, 2, 2};
    if (!ReadU16(file_, code)) {
      // The end of the file ends the layer; one byte of a code is a cut.
      return BytesFrom(command.Start) == 0 || CommandCut(command, true);
    }
    if (code < kLayerLong || code > kHatchesLong) {
      NewLayerFault().Add("the command at byte ").AddNumber(command.Start).Add(" has the unknown code ");
      layerFault_.AddNumber(code).Add(" (127 to 132 are known)");
      return false;
    }
    // Steps back over the 2-byte code so that the next call reads its own layer start.
    if (code == kLayerLong || code == kLayerShort) return file_.Seek(-2, 1);  // the next layer starts here
    // The form comes from each command's own code, not from the layer start, so long and short
    // commands may be mixed within a layer.
    command.LongForm = code == kPolylineLong || code == kHatchesLong;
    const bool polyline = code == kPolylineShort || code == kPolylineLong;
    command.What = polyline ? "polyline" : "hatches";
    const bool ok = polyline ? ParsePolyline(sink, slice, command) : ParseHatches(sink, slice, command, readHatches);
    if (!ok) return false;
  }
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
