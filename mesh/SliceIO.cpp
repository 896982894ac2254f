/*
 * Does the format-independent part of reading and writing slice files, while the CLI, SLI and SLC
 * classes supply the hooks such as DoReadLayer and DoWriteLayer. Output needs Open in mode 1, then
 * WriteHeader, then the layers; WriteLayer keeps the running bounds, layer count and layer step
 * that belong to the header state. Geometry passed to a layer sink is either built into a slice
 * (MLayerReader) or only measured (MLayerScanner), and both widen the same kind of bounds record.
 * CreateSliceIO picks the class for a format id.
 */
#include "mesh/SliceIO.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "geometry/UnitScale.h"
#include "mesh/SliceIOCli.h"
#include "mesh/SliceIOSlc.h"
#include "mesh/SliceIOSli.h"
#include "mesh/detail/SliceNormalize.h"

namespace Vorpex {
namespace {

// A function-local static is constructed on first use, so the flag is ready even for code that
// runs during static initialization.
std::atomic<bool>& InchOutputFlagStore() {
  static std::atomic<bool> flag{false};
  return flag;
}

double Pow10(int k) {
  double p = 1.0;
  for (int i = 0; i < k; ++i) p *= 10.0;
  return p;
}

// Writes the integer-valued r right to left ending at position last: first
// `decimals` digits, then '.', then at least minIntegerDigits digits (zero
// padded); returns the position left of the last digit written.
int PutDigits(std::string& out, double r, int last, int decimals, int minIntegerDigits) {
  int at = last;
  for (int i = 0; i < decimals; ++i, --at) {
    out[static_cast<size_t>(at)] = static_cast<char>('0' + static_cast<int>(std::fmod(r, 10.0)));
    r = std::floor(r / 10.0);
  }
  if (decimals > 0) out[static_cast<size_t>(at--)] = '.';
  // Digits beyond the minimum are written as long as r has any left, so a large r runs further
  // left than minIntegerDigits suggests.
  for (int i = 0; i < minIntegerDigits || r >= 1.0; ++i, --at) {
    out[static_cast<size_t>(at)] = static_cast<char>('0' + static_cast<int>(std::fmod(r, 10.0)));
    r = std::floor(r / 10.0);
  }
  return at;
}

// Expects an integer-valued, non-negative r; 0 to 9 give 1. The limit of 400 lies above the digit
// count of any finite double and ends the loop for infinity.
int DigitCount(double r) {
  int d = 1;
  for (double p = 10.0; r >= p && d < 400; p *= 10.0) ++d;
  return d;
}

// What WriteLayer accumulates, kept to undo a layer the format refuses.
struct Accumulated {
  uint64_t LayerCount;
  int32_t MinX, MaxX, MinY, MaxY, FirstZ, LastZ, LayerStep;
};

// Greatest common divisor by remainder steps from the larger value; wide
// arithmetic so that no step can overflow.
int32_t LayerStepGcd(int64_t a, int64_t b) {
  if (a < b) std::swap(a, b);
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return static_cast<int32_t>(a);
}

}  // namespace

bool InchOutputFlag() { return InchOutputFlagStore().load(); }
void SetInchOutputFlag(bool inch) { InchOutputFlagStore().store(inch); }

// Fills exactly width characters and appends the separator. Decimals take the room that the sign,
// integer digits and point leave: 3.14159 in width 6 gives k = 4, r = 31415, next digit 9, hence
// "3.1416". A value too large for the field, or one that is not finite, becomes nines after the
// sign: 12345 in width 4 gives "9999".
std::string FormatFixedWidthNumber(double value, int width, std::string_view separator) {
  if (width <= 0) return std::string(separator);
  std::string out(static_cast<size_t>(width), ' ');
  const bool negative = value < 0;
  const int s = negative ? 1 : 0;
  if (negative) {
    out[0] = '-';
    value = -value;
  }
  bool done = false;
  if (std::isfinite(value)) {
    const double integerPart = std::floor(value);
    int n = integerPart >= 1.0 ? DigitCount(integerPart) : 0;
    // A rounding carry into a new leading digit lays the field out again with
    // one integer digit more instead of losing that digit.
    for (int pass = 0; pass < 2 && !done; ++pass, ++n) {
      if (n + s + 1 < width) {
        const int e = std::max(n, 1);
        const int k = width - e - s - 1;
        double r = std::floor(value * Pow10(k));
        if (std::fmod(std::floor(value * Pow10(k + 1)), 10.0) > 4) r += 1;
        // Rounding has spilled into a new digit: 9.99996 in width 6 reaches 100000 with e + k = 5,
        // so the second pass takes n = 2, k = 3 and writes "10.000".
        if (r >= Pow10(e + k)) continue;
        PutDigits(out, r, width - 1, k, e);
        done = true;
      } else if (n + s <= width) {
        double r = integerPart;
        if (std::fmod(std::floor(value * 10.0), 10.0) > 5) r += 1;
        if (DigitCount(r) + s > width) break;
        const int at = PutDigits(out, r, width - 1, 0, 1);
        // The sign moves next to the leading digit: -123 in width 5 becomes " -123". Blanking
        // position 0 comes first because at can itself be 0 when the number fills the field.
        if (negative) {
          out[0] = ' ';
          out[static_cast<size_t>(at)] = '-';
        }
        done = true;
      } else {
        break;
      }
    }
  }
  if (!done) std::fill(out.begin() + s, out.end(), '9');
  out.append(separator);
  return out;
}

// ---- I2DSliceIO ----

I2DSliceIO::I2DSliceIO(int32_t formatId) : unitScale_(MetricUnitScale()), formatId_(formatId) {
  file_.SetBufferSize(FileBufferSize);
}

I2DSliceIO::~I2DSliceIO() { file_.Close(); }

int32_t I2DSliceIO::MetricUnitScale() { return static_cast<int32_t>(Vorpex::UnitScale::Instance()->UnitsPerMm); }
int32_t I2DSliceIO::InchUnitScale() {
  return static_cast<int32_t>(std::lround(Vorpex::UnitScale::Instance()->UnitsPerMm * 25.4));
}

// Internal units per stored step. With unitScale_ 10000 and resolution_ 200 one step is 50 units;
// a positive fileUnitsPerStep_ overrides the resolution for steps that are no whole fraction of a
// file unit.
double I2DSliceIO::StoredUnit() const {
  if (fileUnitsPerStep_ > 0) return unitScale_ * fileUnitsPerStep_;
  return static_cast<double>(unitScale_) / resolution_;
}

// Units must be positive. 0.005 gives 200 steps and is kept as resolution_ 200 alone; 0.3 gives
// 3.33 steps, so resolution_ is only the rounded 3 and StoredUnit works from the 0.3 kept in
// fileUnitsPerStep_.
void I2DSliceIO::SetFileUnitsPerStep(double units) {
  const double steps = 1.0 / units;
  const double whole = std::round(steps);
  // The relative tolerance absorbs the binary rounding of values such as 0.005, whose reciprocal
  // need not come out as a whole number.
  if (whole >= 1 && whole <= INT32_MAX && std::fabs(steps - whole) <= 1e-9 * whole) {
    resolution_ = static_cast<int32_t>(whole);
    fileUnitsPerStep_ = 0;
    return;
  }
  resolution_ = static_cast<int32_t>(std::clamp(whole, 1.0, static_cast<double>(INT32_MAX)));
  fileUnitsPerStep_ = units;
}

// Returns false in every case, so that a parser can record the reason and fail in a single return
// statement.
bool I2DSliceIO::HeaderFault(std::string_view text) {
  NewHeaderFault().Add(text);
  return false;
}

MSliceFaultText& I2DSliceIO::NewHeaderFault() {
  headerFault_.Clear();
  return headerFault_;
}

MSliceFaultText& I2DSliceIO::NewLayerFault() {
  layerFault_.Clear();
  return layerFault_;
}

int64_t I2DSliceIO::BytesFrom(int64_t offset) { return std::max<int64_t>(file_.GetLength() - offset, 0); }

// Appends to the layer fault text without clearing it, so the caller begins the sentence through
// NewLayerFault. The present bytes are capped at the expected count, and BytesFrom yields 0 for a
// start beyond the end of the file.
bool I2DSliceIO::CutAt(int64_t start, int64_t bytes, bool first) {
  layerFault_.Add(" at byte ").AddNumber(start).Add(" (").AddNumber(std::min(BytesFrom(start), bytes));
  layerFault_.Add(first ? " of its first " : " of its ").AddNumber(bytes).Add(" bytes are present)");
  return false;
}

int64_t I2DSliceIO::Tell() { return file_.Tell(); }
bool I2DSliceIO::SeekTo(int64_t offset) { return file_.Seek(offset, 0); }
bool I2DSliceIO::OnOpen(const std::wstring&, int32_t) { return true; }
// A file that is closed or not readable reports false, so false alone does not mean that more data
// can be read.
bool I2DSliceIO::AtEnd() { return file_.IsOpen() && file_.CanRead() && file_.Tell() >= file_.GetLength(); }

// Mode 0 reads and mode 1 writes; any other value opens nothing and fails. OnOpen runs only after
// the file itself has opened. The path and mode are stored even on failure, and later calls check
// mode_.
bool I2DSliceIO::Open(const std::wstring& path, int32_t mode) {
  path_ = path;
  mode_ = mode;
  bool opened = false;
  if (mode == 0) {
    opened = file_.Open(path.c_str(), MFile::ModeRead);
  } else if (mode == 1) {
    opened = file_.Open(path.c_str(), MFile::ModeWrite);
  }
  return opened && OnOpen(path, mode);
}

// All arguments are checked before any member changes, so a rejected call leaves the scale as it
// was. Clearing fileUnitsPerStep_ makes StoredUnit follow the resolution given here.
bool I2DSliceIO::WriteHeader(const MSliceLayerKinds& kinds, int32_t unitScale, int32_t resolution) {
  if (mode_ != 1 || kinds.empty() || kinds.front() == nullptr || resolution <= 0) return false;
  if (unitScale != MetricUnitScale() && unitScale != InchUnitScale()) return false;
  unitScale_ = unitScale;
  resolution_ = resolution;
  fileUnitsPerStep_ = 0;
  return DoWriteHeader(kinds);
}

// Takes either one kind for all slices or one kind per slice. The last slice supplies the layer's
// z, even when it is empty, and each slice with content must have that same z.
bool I2DSliceIO::WriteLayer(const MSliceLayerKinds& kinds, const std::vector<M2DSlice*>& slices) {
  if (mode_ != 1 || slices.empty()) return false;
  if (kinds.size() != 1 && kinds.size() != slices.size()) return false;
  if (std::find(kinds.begin(), kinds.end(), nullptr) != kinds.end()) return false;
  if (std::find(slices.begin(), slices.end(), nullptr) != slices.end()) return false;
  const int32_t z = slices.back()->Height.Z;
  for (const M2DSlice* slice : slices) {
    if (!slice->IsEmpty() && slice->Height.Z != z) return false;
  }
  // The format may still refuse the layer (a value that does not fit its
  // fields): a refused layer must leave no trace in the accumulated values.
  const Accumulated before{layerCount_, minX_, maxX_, minY_, maxY_, firstZ_, lastZ_, layerStep_};
  for (const M2DSlice* slice : slices) {
    if (slice->IsEmpty()) continue;
    int32_t minX, minY, maxX, maxY;
    slice->GetBoundingBox(minX, minY, maxX, maxY);
    minX_ = std::min(minX_, minX);
    maxX_ = std::max(maxX_, maxX);
    minY_ = std::min(minY_, minY);
    maxY_ = std::max(maxY_, maxY);
  }
  ++layerCount_;
  if (layerCount_ == 1) {
    firstZ_ = z;
  } else if (layerCount_ == 2) {
    layerStep_ = static_cast<int32_t>(int64_t{z} - firstZ_);
  } else {
    // The step shrinks to what divides all distances so far: layers at z 0, 100 and 250 first give
    // 100, then the distance 150 reduces it to 50. lastZ_ still holds the previous layer here and
    // may only be overwritten afterwards.
    const auto d = static_cast<int32_t>(int64_t{z} - lastZ_);
    if (d != layerStep_) layerStep_ = LayerStepGcd(layerStep_, d);
  }
  lastZ_ = z;
  if (DoWriteLayer(kinds, z, slices)) return true;
  layerCount_ = before.LayerCount;
  minX_ = before.MinX;
  maxX_ = before.MaxX;
  minY_ = before.MinY;
  maxY_ = before.MaxY;
  firstZ_ = before.FirstZ;
  lastZ_ = before.LastZ;
  layerStep_ = before.LayerStep;
  return false;
}

// A call without a file open for reading returns before Clear and leaves the slice untouched. If
// the format fails later, the old content is already gone and the slice may hold part of the
// layer.
bool I2DSliceIO::ReadLayer(M2DSlice& slice, bool readHatches) {
  if (!file_.IsOpen() || mode_ != 0) return false;
  slice.Clear();
  if (!DoReadLayer(slice, readHatches)) return false;
  slice.Contours.Simplify(-1);
  detail::NormalizeSliceContours(slice.Contours);
  slice.Contours.Simplify(-1);
  return true;
}

// Writes a complete file from border layers into a file already opened in mode 1. A failed header
// or layer makes the result false but does not stop the loop, and DoWriteEnd still runs.
bool I2DSliceIO::WriteBorderLayers(const MBorderLayerStack& layers, uint16_t resolution) {
  MSliceLayerKind kind;
  kind.ContoursFirst = 1;
  kind.HatchSpacingX = kind.HatchSpacingY = static_cast<int32_t>(Vorpex::UnitScale::Instance()->UnitsPerMm * 0.3);
  const MSliceLayerKinds kinds{&kind};
  M2DSlice slice;
  const int32_t unitScale = InchOutputFlag() ? InchUnitScale() : MetricUnitScale();

  bool ok = true;
  const bool writing = file_.IsOpen() && mode_ == 1;
  if (writing) ok = WriteHeader(kinds, unitScale, resolution);
  for (size_t i = 0; i < layers.Layers.size(); ++i) {
    // Each z is computed from the index in 64 bits, so the product cannot overflow before the
    // cast: FirstZ 500 and LayerStep 100 give 800 for i = 3.
    slice.Height.Z = static_cast<int32_t>(int64_t{layers.FirstZ} + static_cast<int64_t>(i) * layers.LayerStep);
    slice.Height.Update();
    M2DSliceBox box;
    slice.AssignContours(box, layers.Layers[i]);
    if (file_.IsOpen() && !WriteLayer(kinds, {&slice})) ok = false;
  }
  if (writing && !DoWriteEnd()) ok = false;
  return ok;
}

// Skips everything up to the first digit, then reads digits and also consumes the byte that ends
// them: from " 120,5" it returns 120 and leaves the file behind the comma. The end of the file
// ends a number normally; without any digit the call fails with out at 0.
bool I2DSliceIO::ReadDecimalU16(uint16_t& out) {
  out = 0;
  unsigned char b = 0;
  do {
    if (file_.Read(&b, 1, 1) != 1) return false;
  } while (b < '0' || b > '9');
  uint32_t v = 0;
  do {
    v = v * 10 + static_cast<uint32_t>(b - '0');
    // Checking after each digit also keeps v small: it can reach at most 655359 before the loop
    // ends.
    if (v > 0xFFFF) return false;  // a number this large is no valid 16-bit field
  } while (file_.Read(&b, 1, 1) == 1 && b >= '0' && b <= '9');
  out = static_cast<uint16_t>(v);
  return true;
}

void I2DSliceIO::PresetHeader(int32_t unitScale, int32_t resolution) {
  unitScale_ = unitScale;
  resolution_ = resolution;
  fileUnitsPerStep_ = 0;
}

// Takes over the header and accumulated layer values but not the file, path, mode or fault texts,
// so this object still needs its own Open before it can read.
void I2DSliceIO::CopyHeaderState(const I2DSliceIO& other) {
  unitScale_ = other.unitScale_;
  resolution_ = other.resolution_;
  fileUnitsPerStep_ = other.fileUnitsPerStep_;
  declaredLayers_ = other.declaredLayers_;
  layerStep_ = other.layerStep_;
  layerCount_ = other.layerCount_;
  minX_ = other.minX_;
  maxX_ = other.maxX_;
  minY_ = other.minY_;
  maxY_ = other.maxY_;
  firstZ_ = other.firstZ_;
  lastZ_ = other.lastZ_;
  hatchSpacingX_ = other.hatchSpacingX_;
  hatchSpacingY_ = other.hatchSpacingY_;
}

// Only the first fault is kept, since later ones may merely follow from it; the constant false
// lets a writer refuse in its return statement.
bool I2DSliceIO::Refuse(MSliceWriteFault fault) {
  if (writeFault_ == MSliceWriteFault::None) writeFault_ = fault;
  return false;
}

const char* SliceWriteFaultText(MSliceWriteFault fault) {
  switch (fault) {
    case MSliceWriteFault::None:
      return "no fault";
    case MSliceWriteFault::ValueOutOfRange:
      return "a coordinate, z value or spacing does not fit the slice format's field";
    case MSliceWriteFault::PolylineTooLong:
      return "a contour has more points than the slice format's polyline can count";
    case MSliceWriteFault::LayerCountTooLarge:
      return "more layers than the slice format's header can count";
    case MSliceWriteFault::UnknownVectorType:
      return "a hatch block type that the slice format cannot store";
  }
  return "unknown fault";
}

// The name must be fetched while the file is still open, with path_ as the fallback. The error is
// read after Close so that a failure while closing counts too.
bool I2DSliceIO::ReopenForPatch() {
  const std::wstring name = file_.IsOpen() ? file_.GetFileName() : path_;
  file_.Close();
  // Reopening clears the file's error; an output whose body already failed
  // to be written must stay failed.
  if (file_.GetError() != MFile::ErrorNone) return false;
  return file_.Open(name.c_str(), MFile::ModeReadWrite);
}

// ---- layer sinks ----

void I2DSliceIO::MLayerInput::Widen(int32_t x, int32_t y) {
  bounds_->MinX = std::min(bounds_->MinX, x);
  bounds_->MaxX = std::max(bounds_->MaxX, x);
  bounds_->MinY = std::min(bounds_->MinY, y);
  bounds_->MaxY = std::max(bounds_->MaxY, y);
}

// Adds one side to the length and to twice the trapezoid area under it. The square (0,0), (10,0),
// (10,10), (0,10) sums to -200, so counter-clockwise contours come out negative here. Differences
// are taken in 64 bits and the y sum in double, so extreme coordinates cannot overflow.
void I2DSliceIO::MLayerInput::Accumulate(int32_t x, int32_t y) {
  if (count_ == 0) {
    firstX_ = x;
    firstY_ = y;
  } else {
    dx_ = static_cast<double>(int64_t{x} - lastX_);
    dy_ = static_cast<double>(int64_t{y} - lastY_);
    length_ += std::sqrt(dx_ * dx_ + dy_ * dy_);
    doubledArea_ += (static_cast<double>(y) + lastY_) * dx_;
  }
  lastX_ = x;
  lastY_ = y;
  ++count_;
}

// Books the contour collected so far and resets the state to closed, orientation 1, for the next.
// BeginContour calls it for the preceding contour, so the last one of a layer needs a further
// call. Without counted points only the reset happens.
void I2DSliceIO::MLayerInput::CloseStatistics() {
  if (count_ != 0) {
    Accumulate(firstX_, firstY_);  // the closing side, for open contours too
    bounds_->ContourLength += length_;
    if (closed_) {
      // The declared orientation, not the point order, decides the sign: 0 subtracts area and any
      // other value adds it. The square's -200 with orientation 1 becomes 200 and adds 100.
      if ((orientation_ == 0 && doubledArea_ > 0) || (orientation_ != 0 && doubledArea_ < 0)) {
        doubledArea_ = -doubledArea_;
      }
      bounds_->Area += doubledArea_ / 2;
    }
  }
  closed_ = 1;
  orientation_ = 1;
  count_ = 0;
  length_ = 0;
  doubledArea_ = 0;
}

void I2DSliceIO::MLayerReader::BeginContour(M2DSliceVectorTypeInfoHolder info) {
  CloseStatistics();
  M2DSliceContour* c = slice_->Contours.AddContour();
  c->TypeId = info.TypeId;
  c->LabelId = -1;
}

// A point that arrives before any contour is dropped and does not widen the bounds either.
void I2DSliceIO::MLayerReader::AddContourPoint(int32_t x, int32_t y) {
  if (M2DSliceContour* c = slice_->Contours.LastContour) {
    c->AppendPoint(x, y, nullptr);
    Widen(x, y);
  }
}

void I2DSliceIO::MLayerReader::SetContourClosed(bool closed) {
  if (M2DSliceContour* c = slice_->Contours.LastContour) c->Closed = closed ? 1 : 0;
}

void I2DSliceIO::MLayerReader::SetContourOrientation(uint8_t orientation) {
  if (M2DSliceContour* c = slice_->Contours.LastContour) c->Orientation = orientation;
}

M2DSliceVectorTypeInfoHolder I2DSliceIO::MLayerReader::GetContourTypeInfo() const {
  const M2DSliceContour* c = slice_->Contours.LastContour;
  return c ? static_cast<const M2DSliceVectorTypeInfoHolder&>(*c) : slice_->Contours.DefaultTypeInfo;
}

// A block with the same type info as the last one is continued instead of started anew, so equal
// neighbours end up in one block; a different type in between separates them.
void I2DSliceIO::MLayerReader::BeginVectorBlock(M2DSliceVectorTypeInfoHolder info) {
  const M2DSliceVectorBlock* last = slice_->Vectors.Last;
  if (last && static_cast<const M2DSliceVectorTypeInfoHolder&>(*last) == info) return;
  static_cast<M2DSliceVectorTypeInfoHolder&>(*slice_->Vectors.Append()) = info;
}

// A vector without a preceding BeginVectorBlock gets a block of its own making, so it is not lost.
void I2DSliceIO::MLayerReader::AddVector(const M2DSliceVector& v) {
  if (!slice_->Vectors.Last) slice_->Vectors.Append();
  slice_->Vectors.Last->Items.push_back(v);
  Widen(v.X1, v.Y1);
  Widen(v.X2, v.Y2);
}

void I2DSliceIO::MLayerReader::EndVectorBlock(bool dropIfEmpty) {
  // An empty block that is kept stays linked, so it cannot leak.
  M2DSliceVectorBlock* last = slice_->Vectors.Last;
  if (last && last->Items.empty() && dropIfEmpty) slice_->Vectors.Remove(last);
}

M2DSliceVectorTypeInfoHolder I2DSliceIO::MLayerReader::GetVectorBlockTypeInfo() const {
  const M2DSliceVectorBlock* b = slice_->Vectors.Last;
  return b ? static_cast<const M2DSliceVectorTypeInfoHolder&>(*b) : slice_->Vectors.CurrentTypeInfo;
}

void I2DSliceIO::MLayerReader::BeginPointBlock(M2DSliceVectorTypeInfoHolder info) {
  const M2DSlicePointBlock* last = slice_->Points.Last;
  if (last && static_cast<const M2DSliceVectorTypeInfoHolder&>(*last) == info) return;
  static_cast<M2DSliceVectorTypeInfoHolder&>(*slice_->Points.Append()) = info;
}

void I2DSliceIO::MLayerReader::AddPoint(int32_t x, int32_t y) {
  if (!slice_->Points.Last) slice_->Points.Append();
  slice_->Points.Last->Items.push_back({x, y});
  Widen(x, y);
}

// Unlike EndVectorBlock, this removes an empty block without asking the caller.
void I2DSliceIO::MLayerReader::EndPointBlock() {
  M2DSlicePointBlock* last = slice_->Points.Last;
  if (last && last->Items.empty()) slice_->Points.Remove(last);
}

M2DSliceVectorTypeInfoHolder I2DSliceIO::MLayerReader::GetPointBlockTypeInfo() const {
  const M2DSlicePointBlock* b = slice_->Points.Last;
  return b ? static_cast<const M2DSliceVectorTypeInfoHolder&>(*b) : slice_->Points.CurrentTypeInfo;
}

void I2DSliceIO::MLayerScanner::BeginContour(M2DSliceVectorTypeInfoHolder info) {
  CloseStatistics();
  contourInfo_ = info;
}

// Points are measured and then forgotten, which lets a scan pass over a layer without building
// contours.
void I2DSliceIO::MLayerScanner::AddContourPoint(int32_t x, int32_t y) {
  Widen(x, y);
  Accumulate(x, y);
}

// Hatch vectors widen the bounds but add nothing to contour length or area.
void I2DSliceIO::MLayerScanner::AddVector(const M2DSliceVector& v) {
  Widen(v.X1, v.Y1);
  Widen(v.X2, v.Y2);
}

// ---- factory ----

std::unique_ptr<I2DSliceIO> CreateSliceIO(uint16_t formatId) {
  switch (formatId) {
    case 0:
    case 8:
    case 9:
    case 36:
      return std::make_unique<M2DSliceIO_cli>();
    case 35: {
      auto cli = std::make_unique<M2DSliceIO_cli>();
      cli->LongFormFlag = 0;
      return cli;
    }
    case 3:
      return std::make_unique<M2DSliceIO_sli_3ds>();
    case 4:
      return std::make_unique<M2DSliceIO_slc>();
    default:
      return nullptr;
  }
}

// A null result of CreateSliceIO becomes an empty shared_ptr, so the same null test works on it.
std::shared_ptr<I2DSliceIO> MakeSharedSliceIO(uint16_t formatId) {
  return std::shared_ptr<I2DSliceIO>(CreateSliceIO(formatId));
}

}  // namespace Vorpex
