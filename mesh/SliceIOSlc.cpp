/*
 * Writes and reads layers as a text header, a fixed binary prelude and float32 vertex lists. On
 * writing, DoWriteHeader lays down placeholders, DoWriteLayer appends layers, DoWriteEnd closes
 * the list, and DoFinalize must come last because it overwrites the placeholders with the extents
 * and the sampling entry. On reading, DoReadHeader has to run first: it sets unitScale_ and leaves
 * the position on the first layer. ParseLayer then decodes one layer from there into a sink, so
 * that filling a slice and scanning a layer share the same decoding and the same faults.
 */
#include "mesh/SliceIOSlc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <string_view>

#include "mesh/detail/SliceFileValues.h"
#include "mesh/detail/SliceHeaderText.h"

namespace Vorpex {
namespace {

using detail::ReadF32;
using detail::ReadU32;
using detail::ToInternal;
using detail::WriteF32;
using detail::WriteText;
using detail::WriteU32;
using detail::WriteU8;

constexpr std::string_view kTerminator = "\r\n\x1a";
constexpr int kReservedBytes = 256;
constexpr int kExtentWidth = 16;
constexpr std::string_view kExtentSeparators[6] = {", ", " ", ", ", " ", ", ", " "};
constexpr M2DSliceVectorTypeInfoHolder kReadType{1, -1};
// Vertices read from the file at once (8 bytes each).
constexpr uint32_t kBlockVertices = 1024;

// Calls f(first, count) for every maximal run of vectors in one block in which
// each vector starts where the previous one ends; a chain never spans blocks.
template <class F>
void ForEachChain(const M2DSlice& slice, F f) {
  for (const M2DSliceVectorBlock* b = slice.Vectors.First; b; b = b->Next) {
    const std::vector<M2DSliceVector>& v = b->Items;
    size_t start = 0;
    // Running i up to v.size() flushes the last run, and testing that case first keeps v[i] from
    // being read past the end. Vectors A-B, B-C, D-E give a run of 2 and a run of 1; an empty
    // block gives none.
    for (size_t i = 1; i <= v.size(); ++i) {
      if (i == v.size() || v[i].X1 != v[i - 1].X2 || v[i].Y1 != v[i - 1].Y2) {
        f(&v[start], i - start);
        start = i;
      }
    }
  }
}

// Must count exactly what WriteContours and WriteChains emit, since the count goes into the file
// ahead of the boundaries and the reader relies on it. Contours without points count too, as
// WriteContours writes an empty boundary for them.
uint32_t BoundaryCount(const M2DSlice& slice) {
  uint32_t n = static_cast<uint32_t>(slice.Contours.ContourCount);
  ForEachChain(slice, [&n](const M2DSliceVector*, size_t) { ++n; });
  return n;
}

}  // namespace

// Takes 64 bits so that the sum in DoWriteEnd fits. The division runs in double and only the
// result is narrowed to float32, which keeps about seven significant digits.
void M2DSliceIO_slc::WriteStored(int64_t value) {
  WriteF32(file_, static_cast<float>(static_cast<double>(value) / StoredUnit()));
}

bool M2DSliceIO_slc::DoWriteHeader(const MSliceLayerKinds&) {
  WriteText(file_, "-SLCVER 2.0 ");
  if (unitScale_ == MetricUnitScale()) {
    WriteText(file_, "-UNIT MM ");
  } else if (unitScale_ == InchUnitScale()) {
    WriteText(file_, "-UNIT INCH ");
  } else {
    return false;
  }
  if (SlcType == TypePart) WriteText(file_, "-TYPE PART ");
  if (SlcType == TypeSupport) WriteText(file_, "-TYPE SUPPORT ");
  if (SlcType == TypeWeb) WriteText(file_, "-TYPE WEB ");
  WriteText(file_, "-PACKAGE VELTRANE -EXTENTS ");
  // Placeholders of the final width, so finalizing only overwrites bytes.
  for (std::string_view separator : kExtentSeparators) {
    WriteText(file_, FormatFixedWidthNumber(0.0, kExtentWidth, separator));
  }
  WriteText(file_, kTerminator);
  for (int i = 0; i < kReservedBytes; ++i) WriteU8(file_, 0);
  WriteU8(file_, 0);  // sampling table entries; the one entry below is filled at the end
  // The 16 bytes of one table entry are already here while the count says 0. DoFinalize has to set
  // the count to 1, or a reader would take these bytes for the first layer.
  for (int i = 0; i < 4; ++i) WriteF32(file_, 0.0f);
  return true;
}

void M2DSliceIO_slc::WriteContours(const M2DSlice& slice) {
  for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
    const M2DSliceContourPoint* first = c->FirstPoint;
    // An empty contour still gets its vertex and gap counts, both 0, to keep step with
    // BoundaryCount.
    if (first == nullptr) {
      WriteU32(file_, 0);
      WriteU32(file_, 0);
      continue;
    }
    // A closed contour of 4 points is written as 5 vertices: P3, P2, P1, P0 and P3 again. The
    // extra one is written after the loop, and the count has to include it.
    WriteU32(file_, c->Closed ? c->PointCount + 1 : c->PointCount);
    WriteU32(file_, 0);
    // Reverse ring order from the last point: internal outer contours run
    // clockwise, SLC outer boundaries counter-clockwise.
    const M2DSliceContourPoint* p = first->Prev;
    do {
      WriteStored(p->X);
      WriteStored(p->Y);
      p = p->Prev;
    } while (p != first->Prev);
    if (c->Closed) {
      WriteStored(first->Prev->X);
      WriteStored(first->Prev->Y);
    }
  }
}

void M2DSliceIO_slc::WriteChains(const M2DSlice& slice) {
  ForEachChain(slice, [this](const M2DSliceVector* v, size_t count) {
    // Joined vectors share their ends, so 3 vectors make 4 vertices. A lone vector makes 2 and is
    // read back as a vector, whereas a longer chain comes back as a contour.
    WriteU32(file_, static_cast<uint32_t>(count + 1));
    WriteU32(file_, 0);
    WriteStored(v[0].X1);
    WriteStored(v[0].Y1);
    for (size_t i = 0; i < count; ++i) {
      WriteStored(v[i].X2);
      WriteStored(v[i].Y2);
    }
  });
}

bool M2DSliceIO_slc::DoWriteLayer(const MSliceLayerKinds& kinds, int32_t z, const std::vector<M2DSlice*>& slices) {
  WriteStored(z);
  uint32_t count = 0;
  // One count covers all slices of the layer; nothing in the file parts one slice from the next.
  for (const M2DSlice* slice : slices) count += BoundaryCount(*slice);
  WriteU32(file_, count);
  for (size_t i = 0; i < slices.size(); ++i) {
    const MSliceLayerKind& kind = *(kinds.size() == 1 ? kinds[0] : kinds[i]);
    if (kind.ContoursFirst) {
      WriteContours(*slices[i]);
      WriteChains(*slices[i]);
    } else {
      WriteChains(*slices[i]);
      WriteContours(*slices[i]);
    }
  }
  return true;
}

bool M2DSliceIO_slc::DoWriteEnd() {
  // The z of the end record lies one layer step above the last layer. Widening before the addition
  // avoids int32 overflow near the top of the range.
  WriteStored(int64_t{lastZ_} + layerStep_);
  WriteU32(file_, 0xFFFFFFFFu);
  return true;
}

bool M2DSliceIO_slc::DoFinalize() {
  if (mode_ != 1) return true;
  if (!ReopenForPatch()) return false;
  if (!file_.Seek(0, 0) || !file_.FindString("-EXTENTS ", -1, true)) {
    file_.Close();
    return false;
  }
  const double unit = StoredUnit();
  // Same order as the separators: minimum and maximum of x, then y, then z. Each number has the
  // width of its placeholder, so the bytes behind it stay in place.
  const int32_t values[6] = {minX_, maxX_, minY_, maxY_, firstZ_, lastZ_};
  for (int i = 0; i < 6; ++i) {
    WriteText(file_, FormatFixedWidthNumber(values[i] / unit, kExtentWidth, kExtentSeparators[i]));
  }
  if (!file_.Seek(0, 0) || !file_.FindString(std::string(kTerminator).c_str(), -1, true) ||
      !file_.Seek(kReservedBytes, 1)) {
    file_.Close();
    return false;
  }
  WriteU8(file_, 1);
  WriteStored(firstZ_);
  WriteStored(layerStep_);
  file_.Close();
  return file_.GetError() == MFile::ErrorNone;
}

bool M2DSliceIO_slc::DoReadHeader(int32_t) {
  headerFault_.Clear();
  if (!file_.Seek(0, 0) || !file_.FindString(std::string(kTerminator).c_str(), -1, true)) {
    return HeaderFault("no header end (bytes 0D 0A 1A)");
  }
  const int64_t headerEnd = file_.Tell();
  if (!ReadUnit(headerEnd - static_cast<int64_t>(kTerminator.size()))) return false;
  const int64_t left = file_.GetLength() - headerEnd;
  uint8_t entries = 0;
  if (!file_.Seek(headerEnd + kReservedBytes, 0) || file_.Read(&entries, 1, 1) != 1) {
    NewHeaderFault()
        .Add("the file ends inside the 256 reserved bytes and the sampling table's entry count after the header (")
        .AddNumber(std::max<int64_t>(left, 0))
        .Add(" of their 257 bytes are present)");
    return false;
  }
  // The table's contents are not used, just skipped at 16 bytes an entry; 2 entries move the
  // position by 32 bytes, onto the z of the first layer.
  if (!file_.Seek(int64_t{entries} * 16, 1)) {
    // The 256 reserved bytes and the count byte come off first: with 300 bytes left and 4 entries,
    // 43 of the 64 table bytes are present.
    NewHeaderFault()
        .Add("the file ends inside the sampling table (")
        .AddNumber(std::max<int64_t>(left - kReservedBytes - 1, 0))
        .Add(" of the ")
        .AddNumber(int64_t{entries} * 16)
        .Add(" bytes of its ")
        .AddNumber(entries)
        .Add(entries == 1 ? " entry" : " entries")
        .Add(" are present)");
    return false;
  }
  return true;
}

bool M2DSliceIO_slc::ReadUnit(int64_t headerLength) {
  // The header is "-KEYWORD value" pairs; only the value of "-UNIT" says
  // what a file unit is, not the same letters inside another value (a
  // package or part name). Keywords and values in any case; no "-UNIT"
  // means millimetres.
  std::string header;
  if (!detail::ReadHeaderText(file_, headerLength, header)) return HeaderFault("the header cannot be read");
  unitScale_ = MetricUnitScale();
  bool found = false;
  const std::string_view value = detail::KeywordValue(detail::HeaderWords(header), "-UNIT", found);
  if (!found || detail::SameWord(value, "MM")) return true;
  if (detail::SameWord(value, "INCH")) {
    unitScale_ = InchUnitScale();
    return true;
  }
  NewHeaderFault().Add("the -UNIT value ").AddQuoted(value).Add(" is neither MM nor INCH");
  return false;
}

template <class F>
bool M2DSliceIO_slc::ReadVertices(const Place& place, F&& f) {
  // A boundary's vertices come in blocks of one read each, decoded from
  // memory: a read of the file's window per coordinate costs more than the
  // decoding. The block is bounded, as a damaged count can be any number.
  uint8_t block[kBlockVertices * 8];
  const double unit = StoredUnit();
  for (uint32_t first = 0; first < place.Vertices;) {
    const uint32_t wanted = std::min(place.Vertices - first, kBlockVertices);
    const uint64_t got = file_.Read(block, wanted, 8);
    // After a short read the whole vertices that did arrive are still decoded, so one beyond the
    // limit is reported before the cut.
    for (uint32_t i = 0; i < got; ++i) {
      const float fx = detail::DecodeF32(block + 8 * i);
      const float fy = detail::DecodeF32(block + 8 * i + 4);
      int32_t x = 0, y = 0;
      if (!ToInternal(fx, unit, x) || !ToInternal(fy, unit, y)) [[unlikely]] {
        return VertexBeyondLimit(place, first + i, fx, fy);
      }
      f(x, y);
    }
    if (got < wanted) [[unlikely]] {
      return VertexCut(place);
    }
    first += wanted;
  }
  return true;
}

// The expected size is 8 bytes of counts plus 8 per vertex, so 5 vertices need 48 bytes; 64-bit
// arithmetic keeps a huge damaged count from wrapping.
[[gnu::cold, gnu::noinline]] bool M2DSliceIO_slc::VertexCut(const Place& place) {
  NewLayerFault().Add("the file ends inside boundary ").AddUnsigned(place.Boundary + 1).Add(" of ");
  layerFault_.AddUnsigned(place.Count);
  return CutAt(place.Start, 8 + int64_t{place.Vertices} * 8, false);
}

[[gnu::cold, gnu::noinline]] bool M2DSliceIO_slc::VertexBeyondLimit(const Place& place, uint32_t vertex, float fx,
                                                                     float fy) {
  NewLayerFault().Add("vertex ").AddUnsigned(vertex + 1).Add(" of boundary ").AddUnsigned(place.Boundary + 1);
  layerFault_.Add(" of ").AddUnsigned(place.Count).Add(" (").AddFloat(fx).Add(", ").AddFloat(fy);
  layerFault_.Add(") is beyond the coordinate limit");
  return false;
}

bool M2DSliceIO_slc::ParseLayer(MLayerInput& sink) {
  layerFault_.Clear();
  const int64_t start = file_.Tell();
  float z = 0;
  uint32_t count = 0;
  if (!ReadF32(file_, z) || !ReadU32(file_, count)) {
    if (BytesFrom(start) == 0) {
      NewLayerFault().Add("the file ends where this layer or the end record should start");
      return false;
    }
    NewLayerFault().Add("the file ends inside the z and boundary count of this layer or the end record");
    return CutAt(start, 8, false);
  }
  // Tested before z is converted, so the end record's z is never checked against the limit. The
  // fault stays empty, which tells the caller of a regular end.
  if (count == 0xFFFFFFFFu) return false;  // the end record
  if (!ToInternal(z, StoredUnit(), sink.Record().Z)) {
    NewLayerFault().Add("its z ").AddFloat(z).Add(" is beyond the coordinate limit");
    return false;
  }
  sink.BeginVectorBlock(kReadType);
  for (uint32_t b = 0; b < count; ++b) {
    Place place{file_.Tell(), b, count, 0};
    uint32_t gaps = 0;
    if (!ReadU32(file_, place.Vertices) || !ReadU32(file_, gaps)) {
      if (BytesFrom(place.Start) == 0) {
        NewLayerFault().Add("the file ends where boundary ").AddUnsigned(b + 1).Add(" of ").AddUnsigned(count);
        layerFault_.Add(" should start, at byte ").AddNumber(place.Start);
        return false;
      }
      NewLayerFault().Add("the file ends inside boundary ").AddUnsigned(b + 1).Add(" of ").AddUnsigned(count);
      return CutAt(place.Start, 8, true);
    }
    const uint32_t nv = place.Vertices;
    int32_t x0 = 0, y0 = 0, x = 0, y = 0;
    // No geometry comes from 0 or 1 vertices, but the 8 bytes of a lone vertex must be skipped to
    // reach the next boundary.
    if (nv <= 1) {
      for (uint32_t i = 0; i < nv; ++i) {
        uint32_t skipped[2];
        if (!ReadU32(file_, skipped[0]) || !ReadU32(file_, skipped[1])) {
          NewLayerFault().Add("the file ends inside boundary ").AddUnsigned(b + 1).Add(" of ").AddUnsigned(count);
          return CutAt(place.Start, 16, false);
        }
      }
    } else if (nv == 2) {
      uint32_t k = 0;
      if (!ReadVertices(place, [&](int32_t vx, int32_t vy) {
            if (k++ == 0) {
              x0 = vx;
              y0 = vy;
            } else {
              x = vx;
              y = vy;
            }
          })) {
        return false;
      }
      sink.AddVector({x0, x, y0, y});
    } else {
      sink.BeginContour(kReadType);
      sink.SetContourOrientation(0);
      // Every vertex but the last is a point at once; the last closes the
      // contour when it repeats the first.
      uint32_t k = 0;
      if (!ReadVertices(place, [&](int32_t vx, int32_t vy) {
            if (k == 0) {
              x0 = vx;
              y0 = vy;
            }
            if (++k < nv) {
              sink.AddContourPoint(vx, vy);
            } else {
              x = vx;
              y = vy;
            }
          })) {
        return false;
      }
      // Compared after rounding to internal units, so ends whose floats differ slightly still
      // close when they round to the same point. A square stored as 5 vertices yields 4 points and
      // a closed contour.
      const bool closed = x == x0 && y == y0;
      sink.SetContourClosed(closed);
      if (!closed) sink.AddContourPoint(x, y);
    }
  }
  sink.EndVectorBlock(true);
  return true;
}

// Ignores the hatch flag, so two-vertex boundaries are delivered in any case. The height is set
// only after the whole layer has parsed.
bool M2DSliceIO_slc::DoReadLayer(M2DSlice& slice, bool) {
  MLayerReader reader(slice);
  if (!ParseLayer(reader)) return false;
  slice.Height.Z = reader.Record().Z;
  slice.Height.Update();
  return true;
}

// Peeks at the next 8 bytes and goes back, so that a layer can still be read from the same
// position. Whatever z the record holds is accepted; a shorter rest of the file gives false.
bool M2DSliceIO_slc::AtEnd() {
  if (!file_.IsOpen() || !file_.CanRead()) return false;
  const int64_t at = file_.Tell();
  float z = 0;
  uint32_t count = 0;
  const bool end = ReadF32(file_, z) && ReadU32(file_, count) && count == 0xFFFFFFFFu;
  file_.Seek(at, 0);
  return end;
}

bool M2DSliceIO_slc::DoScanLayer(MSliceLayerScanRecord& record, bool) {
  record.MinX = INT32_MAX;
  record.MaxX = INT32_MIN;
  record.MinY = INT32_MAX;
  record.MaxY = INT32_MIN;
  record.ContourLength = 0;
  record.Area = 0;
  MLayerScanner scanner(record);
  return ParseLayer(scanner);  // the scanner's destructor books the last contour
}

}  // namespace Vorpex
