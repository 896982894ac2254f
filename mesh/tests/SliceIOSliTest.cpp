/*
 * Checks the binary sli slice format from both sides: the bytes the writer produces and what the
 * reader makes of them. One fixture, two layers of two slices, is compared byte for byte with a
 * hand-built image and then read back. Hand-made files give the reader raw headers and block
 * codes, and the last tests cover values that do not fit the 16-bit fields. The header comes first
 * in each case, since its resolution sets how file steps turn into internal units.
 */
#include "mesh/SliceIOSli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mesh/tests/support/SliceFileWriting.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::AddRing;
using testing::ByteImage;
using testing::ReadAllBytes;
using testing::RingOf;
using testing::TempFolder;
using testing::SetSliceZ;
using testing::WriteAllBytes;
using testing::WriteSliceFile;
using testing::XY;

// The corners run clockwise, which reads back as orientation 0 and a negative area. They are
// multiples of 10, so at resolution 1000 they pass through the file without rounding.
const std::vector<XY> kOuter = {{0, 0}, {0, 10000}, {10000, 10000}, {10000, 0}};
const std::string kMarker = "\x01\x02\x01\x02\x03\x04\x7f";

M2DSliceVectorBlock* AddBlock(M2DSlice& s, int32_t type, std::vector<M2DSliceVector> items) {
  M2DSliceVectorBlock* b = s.Vectors.Append();
  b->TypeId = type;
  b->Items = std::move(items);
  return b;
}

// Layer 1 (z 1000): the outer ring and a hatch of type 6; an empty second
// slice. Layer 2 (z 2000): an open polyline of 4 points; a second slice
// (hatches first) with a hatch of type 5 and a closed triangle.
struct SmallFile {
  M2DSlice a1, b1, a2, b2;
  MSliceLayerKind contoursFirst, hatchesFirst;
  // These point at this object's own members, so a copied SmallFile would still refer to the kinds
  // of the one it was copied from.
  MSliceLayerKinds kinds{&contoursFirst, &hatchesFirst};

  SmallFile() {
    // Both kinds need the same spacing, because WriteHeader refuses kinds that differ.
    contoursFirst.HatchSpacingX = hatchesFirst.HatchSpacingX = 3000;
    contoursFirst.HatchSpacingY = hatchesFirst.HatchSpacingY = 2000;
    hatchesFirst.ContoursFirst = 0;
    SetSliceZ(a1, 1000);
    // The empty slice still needs its height, as the last slice of a layer gives the layer's z.
    SetSliceZ(b1, 1000);
    AddRing(a1.Contours, kOuter);
    AddBlock(a1, 6, {{.X1 = 1000, .X2 = 3000, .Y1 = 2000, .Y2 = 2000}});
    SetSliceZ(a2, 2000);
    SetSliceZ(b2, 2000);
    AddRing(a2.Contours, {{0, 0}, {5000, 0}, {5000, 5000}, {0, 5000}}, false);
    AddBlock(b2, 5, {{.X1 = 0, .X2 = 10000, .Y1 = 0, .Y2 = 10000}});
    AddRing(b2.Contours, {{0, 0}, {0, 5000}, {5000, 0}});
  }
  // Slices pair with kinds by position: the a slices are written contours first, the b slices
  // hatches first.
  std::vector<std::vector<M2DSlice*>> Layers() { return {{&a1, &b1}, {&a2, &b2}}; }
};

// A segment is four values, start point then end point, already in file steps. Block counts give
// the number of values, so n segments are announced as 4n.
ByteImage& Segment(ByteImage& img, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  return img.U16(x1).U16(y1).U16(x2).U16(y2);
}

// The small file at resolution 1000 (10 internal units per step) in mm.
std::vector<uint8_t> ExpectedSmallFile() {
  ByteImage img;
  img.Text("!SLICE= -VER 3.822 -TF dummy.stl -B -SF dummy.sli -MF dummy.msg -RES 1000 -SCL 1.000000 -Z ");
  img.Text("-ZS 100    -MSA 40 -CURE 0.100000 -DELTA 0.05 -HX 300 -HY 200 -HA 0 -HFX 20 -HFY 0 -RSH 0 ");
  img.Text("-REH 76 -SHX 28 -ALT 1 -MM -SLA 250\r\n\x1a" + kMarker);
  // Code 0 opens a layer and carries its z in steps, 1000 / 10 = 100. It has no count, unlike the
  // blocks that follow.
  img.U8(0).U16(100);
  // A closed ring of 4 points takes 4 segments, the closing one included: 16 values. The open
  // polyline further down has no closing segment and takes 12.
  img.U8(1).U16(16);
  Segment(img, 0, 0, 0, 1000);
  Segment(img, 0, 1000, 1000, 1000);
  Segment(img, 1000, 1000, 1000, 0);
  Segment(img, 1000, 0, 0, 0);
  img.U8(2).U16(4);
  Segment(img, 100, 200, 300, 200);
  img.U8(0).U16(200);
  img.U8(1).U16(12);
  Segment(img, 0, 0, 500, 0);
  Segment(img, 500, 0, 500, 500);
  Segment(img, 500, 500, 0, 500);
  // The hatch precedes the triangle's border here because the second kind has ContoursFirst 0.
  img.U8(6).U16(4);
  Segment(img, 0, 0, 1000, 1000);
  img.U8(1).U16(12);
  Segment(img, 0, 0, 0, 500);
  Segment(img, 0, 500, 500, 0);
  Segment(img, 500, 0, 0, 0);
  return img.Bytes();
}

TEST(SliFormat, GoldenBytes) {
  TempFolder dir;
  SmallFile small;
  M2DSliceIO_sli_3ds io;
  ASSERT_TRUE(WriteSliceFile(io, dir.WideFile("small.sli"), small.Layers(), small.kinds, 1000));
  EXPECT_EQ(ReadAllBytes(dir.Path() / "small.sli"), ExpectedSmallFile());
}

TEST(SliFormat, RoundTripChainsBordersAndMapsHatchCodes) {
  TempFolder dir;
  SmallFile small;
  {
    M2DSliceIO_sli_3ds io;
    ASSERT_TRUE(WriteSliceFile(io, dir.WideFile("rt.sli"), small.Layers(), small.kinds, 1000));
  }
  M2DSliceIO_sli_3ds io;
  ASSERT_TRUE(io.Open(dir.WideFile("rt.sli"), 0));
  ASSERT_TRUE(io.DoReadHeader(0));
  EXPECT_EQ(io.Resolution(), 1000);
  EXPECT_EQ(io.HatchSpacingX(), 3000);
  EXPECT_EQ(io.HatchSpacingY(), 2000);
  EXPECT_EQ(io.LayerStep(), 1000);

  M2DSlice s;
  ASSERT_TRUE(io.DoReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 1000);
  ASSERT_EQ(s.Contours.ContourCount, 1);
  EXPECT_EQ(s.Contours.FirstContour->Closed, 1);
  EXPECT_EQ(s.Contours.FirstContour->Orientation, 0);
  // The file holds loose segments. The reader joins those that start where the last one ended and
  // closes the ring when the end meets the first point, without repeating that point.
  EXPECT_EQ(RingOf(*s.Contours.FirstContour), kOuter);
  ASSERT_EQ(s.Vectors.Count, 1);
  EXPECT_EQ(s.Vectors.First->TypeId, 6);
  EXPECT_EQ(s.Vectors.First->Items, small.a1.Vectors.First->Items);

  s.Clear();
  ASSERT_TRUE(io.DoReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 2000);
  // Both slices of the layer land in one. The polyline ends at (0, 5000) and the triangle starts
  // at (0, 0), so the second border begins a new contour.
  ASSERT_EQ(s.Contours.ContourCount, 2);
  EXPECT_EQ(s.Contours.FirstContour->Closed, 0);
  EXPECT_EQ(RingOf(*s.Contours.FirstContour), (std::vector<XY>{{0, 0}, {5000, 0}, {5000, 5000}, {0, 5000}}));
  EXPECT_EQ(s.Contours.LastContour->Closed, 1);
  EXPECT_EQ(RingOf(*s.Contours.LastContour), (std::vector<XY>{{0, 0}, {0, 5000}, {5000, 0}}));
  ASSERT_EQ(s.Vectors.Count, 1);
  EXPECT_EQ(s.Vectors.First->TypeId, 4) << "type 5 is written with code 6, which reads as type 4";
  EXPECT_FALSE(io.DoReadLayer(s, true)) << "end of the file";

  // Scanning the first layer: the ring's area with the sign of attribute 0.
  ASSERT_TRUE(io.DoReadHeader(0));
  // Reading the header again takes the reader from the end of the file back to the first layer.
  MSliceLayerScanRecord r;
  ASSERT_TRUE(io.DoScanLayer(r, false));
  EXPECT_EQ(r.Z, 1000);
  EXPECT_EQ(r.MaxX, 10000);
  EXPECT_DOUBLE_EQ(r.Area, -1e8);
}

// 20001 points make 20000 segments, or 80000 values, more than a 16-bit count can hold. Blocks of
// 3 segments are split off until the rest fits: after 1205 blocks 16385 segments remain (65540
// values, too many), after 1206 there are 16382 (65528 values).
TEST(SliFormat, LongContourIsSplitIntoBlocksOfThreeUntilTheRestFits) {
  TempFolder dir;
  M2DSlice s;
  SetSliceZ(s, 0);
  std::vector<XY> points;
  for (int32_t i = 0; i <= 20000; ++i) points.emplace_back(i, (i % 2) * 10);
  AddRing(s.Contours, points, false);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 100;
  M2DSliceIO_sli_3ds writer;
  // Resolution 10000: one internal unit per step.
  ASSERT_TRUE(WriteSliceFile(writer, dir.WideFile("long.sli"), {{&s}}, {&kind}, 10000));
  const auto bytes = ReadAllBytes(dir.Path() / "long.sli");
  const std::string text(bytes.begin(), bytes.end());
  size_t at = text.find(kMarker) + kMarker.size() + 3;
  std::vector<uint16_t> counts;
  while (at < bytes.size()) {
    EXPECT_EQ(bytes[at], 1);
    const uint16_t v = static_cast<uint16_t>(bytes[at + 1] | bytes[at + 2] << 8);
    counts.push_back(v);
    // Three bytes of code and count, then two per value. A wrong count would throw the walk off,
    // so a later code check or the final position would fail.
    at += 3 + 2 * size_t{v};
  }
  EXPECT_EQ(at, bytes.size());
  ASSERT_EQ(counts.size(), 1207u);
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 12), 1206);
  EXPECT_EQ(counts.back(), 4 * 16382);

  M2DSliceIO_sli_3ds reader;
  ASSERT_TRUE(reader.Open(dir.WideFile("long.sli"), 0));
  ASSERT_TRUE(reader.DoReadHeader(0));
  M2DSlice back;
  ASSERT_TRUE(reader.DoReadLayer(back, false));
  ASSERT_EQ(back.Contours.ContourCount, 1) << "the chain runs on across blocks";
  EXPECT_EQ(RingOf(*back.Contours.FirstContour), points);
}

// ---- hand-made files ----

std::vector<uint8_t> HandMade(const std::string& fields, const std::vector<uint8_t>& body) {
  ByteImage img;
  img.Text("!SLICE= " + fields + " -SLA 250\r\n\x1a" + kMarker);
  std::vector<uint8_t> bytes = img.Bytes();
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

using OpenedFile = testing::OpenedSliceFile<M2DSliceIO_sli_3ds>;

// Resolution 10000 makes one step one internal unit, so numbers in the bodies below read back
// unchanged.
const std::string kFields = "-RES 10000 -HX 3 -HY 4 -ZS 5";

TEST(SliFormat, HeaderFieldsAndTheirAbsence) {
  // Key names match in either case. A missing RES, HX or ZS fails the header, as does a resolution
  // of 0.
  const std::pair<std::string, bool> rows[] = {
      {kFields, true},           {"-res 10000 -hx 3 -hy 4 -zs 5", true}, {"-RES 0 -HX 3 -HY 4 -ZS 5", false},
      {"-RES 1 -HY 4 -ZS 5", false}, {"-RES 1 -HX 3 -HY 4", false},        {"-HX 3 -HY 4 -ZS 5", false}};
  for (const auto& [fields, ok] : rows) {
    SCOPED_TRACE(fields);
    OpenedFile f(HandMade(fields, {}));
    EXPECT_EQ(f.header, ok);
  }
  OpenedFile f(HandMade(kFields, {}));
  EXPECT_EQ(f.io.Resolution(), 10000);
  EXPECT_EQ(f.io.HatchSpacingX(), 3);
  EXPECT_EQ(f.io.HatchSpacingY(), 4);
  EXPECT_EQ(f.io.LayerStep(), 5);
  EXPECT_FALSE(OpenedFile({'a', 'b'}).header) << "no marker";
}

TEST(SliFormat, BlockCodesSkippedFailedOrMapped) {
  struct Row {
    uint8_t Code;
    uint16_t Values;
    bool Ok;
    int32_t Type;  // of the block read, -1 for none
  };
  // Code 9 gives no block for 2 values but one of type 2 for 5, which is not a whole number of
  // segments. Codes 4, 13 and 0x10 fail the layer, even when hatches are not wanted.
  const Row rows[] = {{9, 2, true, -1}, {9, 5, true, 2}, {4, 4, false, -1}, {13, 4, false, -1},
                      {3, 4, true, 3},  {8, 4, true, 7}, {0x10, 4, false, -1}};
  for (const Row& row : rows) {
    for (bool readHatches : {true, false}) {
      SCOPED_TRACE(::testing::Message() << int{row.Code} << " v " << row.Values << (readHatches ? " read" : ""));
      ByteImage body;
      // The tested block sits between the layer start and a border, so the border is found only if
      // the reader passes over exactly the announced number of values.
      body.U8(0).U16(7).U8(row.Code).U16(row.Values);
      for (uint16_t i = 0; i < row.Values; ++i) body.U16(i);
      body.U8(1).U16(4);
      Segment(body, 1, 1, 2, 2);
      body.U8(0).U16(8);
      OpenedFile f(HandMade(kFields, body.Bytes()));
      ASSERT_TRUE(f.header);
      M2DSlice s;
      ASSERT_EQ(f.io.DoReadLayer(s, readHatches), row.Ok);
      if (!row.Ok) continue;
      EXPECT_EQ(s.Height.Z, 7);
      const bool block = readHatches && row.Type >= 0;
      ASSERT_EQ(s.Vectors.Count, block ? 1 : 0);
      if (block) {
        EXPECT_EQ(s.Vectors.First->TypeId, row.Type);
      }
      ASSERT_EQ(s.Contours.ContourCount, 1) << "the border block after it is read";
      EXPECT_EQ(RingOf(*s.Contours.FirstContour), (std::vector<XY>{{1, 1}, {2, 2}}));
      s.Clear();
      ASSERT_TRUE(f.io.DoReadLayer(s, readHatches));
      EXPECT_EQ(s.Height.Z, 8) << "an empty layer at the end";
    }
  }
}

// ---- refused output ----

TEST(SliFormat, ValuesBeyondSixteenBitsAreRefused) {
  // Resolution 1000: 10 internal units per step. Coordinates round half up,
  // z is truncated.
  struct Row {
    int32_t X, Z;
    int32_t VectorType;
    MSliceWriteFault Fault;
  };
  // At 10 units per step, x 655354 rounds to 65535 and fits, while 655355 rounds to 65536. For z,
  // 655359 is cut to 65535 and 655360 gives 65536. An x of -15 rounds to -1, below the range.
  // Vector type 11 is still accepted; 12 and -1 are refused as unknown.
  const Row rows[] = {{655354, 655359, 6, MSliceWriteFault::None},
                      {655355, 0, 6, MSliceWriteFault::ValueOutOfRange},
                      {-15, 0, 6, MSliceWriteFault::ValueOutOfRange},
                      {0, 655360, 6, MSliceWriteFault::ValueOutOfRange},
                      {0, -10, 6, MSliceWriteFault::ValueOutOfRange},
                      {0, 0, 11, MSliceWriteFault::None},
                      {0, 0, 12, MSliceWriteFault::UnknownVectorType},
                      {0, 0, -1, MSliceWriteFault::UnknownVectorType}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.X << " " << row.Z << " type " << row.VectorType);
    TempFolder dir;
    M2DSlice s;
    SetSliceZ(s, row.Z);
    AddRing(s.Contours, {{0, 0}, {row.X, 0}, {0, 100}});
    AddBlock(s, row.VectorType, {{.X1 = 0, .X2 = 10, .Y1 = 0, .Y2 = 10}});
    MSliceLayerKind kind;
    kind.HatchSpacingX = kind.HatchSpacingY = 1000;
    M2DSliceIO_sli_3ds io;
    ASSERT_TRUE(io.Open(dir.WideFile("v.sli"), 1));
    ASSERT_TRUE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1000));
    const int64_t before = io.Tell();
    const bool ok = row.Fault == MSliceWriteFault::None;
    EXPECT_EQ(io.WriteLayer({&kind}, {&s}), ok);
    EXPECT_EQ(io.WriteFault(), row.Fault);
    if (!ok) {
      EXPECT_EQ(io.Tell(), before) << "nothing of a refused layer is written";
    }
    // The file is closed before finalizing, and a refused layer makes DoFinalize fail although
    // none of its bytes were written.
    io.File().Close();
    EXPECT_EQ(io.DoFinalize(), ok);
  }
}

TEST(SliFormat, HeaderAndStepMustFitSixteenBits) {
  TempFolder dir;
  MSliceLayerKind kind;
  kind.HatchSpacingX = 655355;  // 65536 steps at resolution 1000
  kind.HatchSpacingY = 10;
  M2DSliceIO_sli_3ds io;
  ASSERT_TRUE(io.Open(dir.WideFile("h.sli"), 1));
  EXPECT_FALSE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1000));
  EXPECT_EQ(io.WriteFault(), MSliceWriteFault::ValueOutOfRange);
  EXPECT_EQ(io.Tell(), 0);

  // Layers written downwards give a negative step, which no field can hold.
  kind.HatchSpacingX = 10;
  M2DSlice upper, lower;
  SetSliceZ(upper, 2000);
  SetSliceZ(lower, 1000);
  M2DSliceIO_sli_3ds down;
  EXPECT_FALSE(WriteSliceFile(down, dir.WideFile("down.sli"), {{&upper}, {&lower}}, {&kind}, 1000));
  EXPECT_EQ(down.WriteFault(), MSliceWriteFault::ValueOutOfRange);

  // Zero or differing spacings are refused as before, without a fault.
  MSliceLayerKind zero, other;
  zero.HatchSpacingY = 10;
  other.HatchSpacingX = other.HatchSpacingY = 20;
  M2DSliceIO_sli_3ds refused;
  // These refusals show in the return value alone; WriteFault stays None, so a caller that looks
  // only at the fault would miss them.
  ASSERT_TRUE(refused.Open(dir.WideFile("z.sli"), 1));
  EXPECT_FALSE(refused.WriteHeader({&zero}, I2DSliceIO::MetricUnitScale(), 1000));
  EXPECT_FALSE(refused.WriteHeader({&kind, &other}, I2DSliceIO::MetricUnitScale(), 1000));
  EXPECT_EQ(refused.WriteFault(), MSliceWriteFault::None);
}

}  // namespace
}  // namespace Vorpex
