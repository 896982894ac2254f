/*
 * Exercises the CLI writer and reader through temporary files, both against byte images assembled
 * by hand and against each other. A write goes through Open, WriteHeader, WriteLayer for each
 * layer, File().Close() and DoFinalize, which patches the layer count into the header. A read goes
 * through Open, DoReadHeader and then one call per layer until it returns false: DoReadLayer gives
 * a layer as stored, ReadLayer gives it normalised, and DoScanLayer only measures it. Lengths in
 * memory are internal units of 1/10000 mm, while the files hold steps whose size in millimetres is
 * the UNITS value.
 */
#include "mesh/SliceIOCli.h"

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
using testing::LocalDateDdMmYy;
using testing::ReadAllBytes;
using testing::RingOf;
using testing::TempFolder;
using testing::SetSliceZ;
using testing::WriteAllBytes;
using testing::WriteSliceFile;
using testing::XY;

// Outer boundary clockwise (attribute 1) and hole counter-clockwise
// (attribute 0), x right and y up, as the engine keeps them.
const std::vector<XY> kOuter = {{0, 0}, {0, 10000}, {10000, 10000}, {10000, 0}};
const std::vector<XY> kHole = {{2500, 2500}, {7500, 2500}, {7500, 7500}, {2500, 7500}};

// Two layers of two slices each. Layer 1 (z 1000): slice 1 with the outer
// ring, the hole and two hatches; slice 2 empty. Layer 2 (z 2000): slice 1
// an open polyline; slice 2 (hatches first) one hatch and a closed triangle.
struct SmallFile {
  M2DSlice a1, b1, a2, b2;
  MSliceLayerKind contoursFirst, hatchesFirst;
  // The list holds addresses of this object's own members, so a copied SmallFile would still point
  // into the one it came from. Layers() hands out such addresses too, hence the fixture must
  // outlive the write.
  MSliceLayerKinds kinds{&contoursFirst, &hatchesFirst};

  SmallFile() {
    hatchesFirst.ContoursFirst = 0;
    SetSliceZ(a1, 1000);
    SetSliceZ(b1, 1000);
    AddRing(a1.Contours, kOuter);
    AddRing(a1.Contours, kHole)->Orientation = 0;
    a1.Vectors.Append()->Items = {{.X1 = 1000, .X2 = 3000, .Y1 = 2000, .Y2 = 2000},
                                  {.X1 = 1000, .X2 = 3000, .Y1 = 4000, .Y2 = 4000}};
    SetSliceZ(a2, 2000);
    SetSliceZ(b2, 2000);
    AddRing(a2.Contours, {{0, 0}, {5000, 0}, {5000, 5000}}, false);
    b2.Vectors.Append()->Items = {{.X1 = 0, .X2 = 10000, .Y1 = 0, .Y2 = 10000}};
    AddRing(b2.Contours, {{0, 0}, {0, 5000}, {5000, 0}});
  }
  std::vector<std::vector<M2DSlice*>> Layers() { return {{&a1, &b1}, {&a2, &b2}}; }
};

// Commands of either form: long i32 / float32, short u16.
struct Form {
  bool Long;
  ByteImage& img;
  Form& Code(uint16_t longCode, uint16_t shortCode) {
    img.U16(Long ? longCode : shortCode);
    return *this;
  }
  Form& N(uint32_t v) {
    if (Long) img.U32(v); else img.U16(static_cast<uint16_t>(v));
    return *this;
  }
  Form& P(float x, float y) {
    // The short form stores whole steps, so these casts cut off any fraction. Coordinates passed
    // here must be whole numbers from 0 to 65535 to mean the same in both forms.
    if (Long) img.F32(x).F32(y); else img.U16(static_cast<uint16_t>(x)).U16(static_cast<uint16_t>(y));
    return *this;
  }
};

// The small file's bytes as the format lays them out, at resolution 1000
// (10 internal units per stored step).
std::vector<uint8_t> ExpectedSmallFile(bool longForm, const std::string& date) {
  ByteImage img;
  img.Text("$$HEADERSTART\n$$BINARY\n$$UNITS/0.001000000000000\n$$VERSION/200\n$$LABEL/1,part1\n");
  img.Text("$$DATE/" + date + "\n");
  // The box lists minimum x, y, z and then maximum x, y, z in millimetres. With 10000 internal
  // units to the millimetre, the rings reaching 10000 give 1.0, and the heights 1000 and 2000 give
  // 0.1 and 0.2.
  img.Text("$$DIMENSION/0.000000000000000,0.000000000000000,0.100000000000000,");
  img.Text("1.000000000000000,1.000000000000000,0.200000000000000\n$$LAYERS/000002\n$$HEADEREND");
  Form f{longForm, img};
  f.Code(127, 128);
  if (longForm) img.F32(100); else img.U16(100);
  // Rings in reversed order from their first point, closed by repeating it.
  f.Code(130, 129).N(1).N(1).N(5).P(0, 0).P(1000, 0).P(1000, 1000).P(0, 1000).P(0, 0);
  f.Code(130, 129).N(1).N(0).N(5).P(250, 250).P(250, 750).P(750, 750).P(750, 250).P(250, 250);
  // Each hatch is written as start x, start y, end x, end y, although the vector keeps X1, X2, Y1,
  // Y2. The first one, from (1000, 2000) to (3000, 2000), becomes 100, 200, 300, 200.
  f.Code(132, 131).N(1).N(2).P(100, 200).P(300, 200).P(100, 400).P(300, 400);
  f.Code(127, 128);
  if (longForm) img.F32(200); else img.U16(200);
  f.Code(130, 129).N(1).N(2).N(3).P(500, 500).P(500, 0).P(0, 0);  // open: last point to first
  f.Code(132, 131).N(2).N(1).P(0, 0).P(1000, 1000);
  f.Code(130, 129).N(2).N(1).N(4).P(0, 0).P(500, 0).P(0, 500).P(0, 0);
  return img.Bytes();
}

class CliForms : public ::testing::TestWithParam<bool> {};

TEST_P(CliForms, GoldenBytes) {
  const bool longForm = GetParam();
  TempFolder dir;
  SmallFile small;
  M2DSliceIO_cli io;
  io.LongFormFlag = longForm ? 1 : 0;
  // The date is taken on both sides of the write. If midnight falls between, it is unknown which
  // day went into the header, so the comparison is skipped.
  const std::string before = LocalDateDdMmYy();
  ASSERT_TRUE(WriteSliceFile(io, dir.WideFile("small.cli"), small.Layers(), small.kinds, 1000));
  const std::string after = LocalDateDdMmYy();
  if (before != after) GTEST_SKIP() << "the date changed while writing";
  EXPECT_EQ(ReadAllBytes(dir.Path() / "small.cli"), ExpectedSmallFile(longForm, before));
}

TEST_P(CliForms, RoundTripKeepsContoursHatchesAndLabels) {
  const bool longForm = GetParam();
  TempFolder dir;
  SmallFile small;
  {
    M2DSliceIO_cli io;
    io.LongFormFlag = longForm ? 1 : 0;
    ASSERT_TRUE(WriteSliceFile(io, dir.WideFile("rt.cli"), small.Layers(), small.kinds, 1000));
  }
  M2DSliceIO_cli io;
  // Preset to the opposite form, so the check after the first layer proves that reading sets the
  // flag from the command codes found in the file.
  io.LongFormFlag = longForm ? 0 : 1;
  ASSERT_TRUE(io.Open(dir.WideFile("rt.cli"), 0));
  ASSERT_TRUE(io.DoReadHeader(0));
  EXPECT_EQ(io.Resolution(), 1000);

  // Raw layer 1: contours as stored (closing point included), dir as attribute.
  M2DSlice s;
  ASSERT_TRUE(io.DoReadLayer(s, true));
  EXPECT_EQ(io.LongFormFlag, longForm ? 1 : 0);
  EXPECT_EQ(s.Height.Z, 1000);
  ASSERT_EQ(s.Contours.ContourCount, 2);
  const M2DSliceContour* outer = s.Contours.FirstContour;
  EXPECT_EQ(RingOf(*outer), (std::vector<XY>{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}, {0, 0}}));
  EXPECT_EQ(outer->Closed, 1);
  EXPECT_EQ(outer->Orientation, 1);
  EXPECT_EQ(outer->TypeId, 1);
  EXPECT_EQ(outer->LabelId, 1);
  EXPECT_EQ(outer->Next->Orientation, 0);
  ASSERT_EQ(s.Vectors.Count, 1);
  EXPECT_EQ(s.Vectors.First->TypeId, 6);
  EXPECT_EQ(s.Vectors.First->LabelId, 1);
  EXPECT_EQ(s.Vectors.First->Items, small.a1.Vectors.First->Items);

  // Raw layer 2: the open polyline from its last point to its first, then
  // slice 2 (hatches first) with its id as label.
  s.Clear();
  ASSERT_TRUE(io.DoReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 2000);
  ASSERT_EQ(s.Contours.ContourCount, 2);
  const M2DSliceContour* open = s.Contours.FirstContour;
  EXPECT_EQ(open->Closed, 0);
  EXPECT_EQ(open->LabelId, 1);
  EXPECT_EQ(RingOf(*open), (std::vector<XY>{{5000, 5000}, {5000, 0}, {0, 0}}));
  EXPECT_EQ(open->Next->LabelId, 2);
  EXPECT_EQ(RingOf(*open->Next), (std::vector<XY>{{0, 0}, {5000, 0}, {0, 5000}, {0, 0}}));
  ASSERT_EQ(s.Vectors.Count, 1);
  EXPECT_EQ(s.Vectors.First->LabelId, 2);
  EXPECT_EQ(s.Vectors.First->Items, small.b2.Vectors.First->Items);
  EXPECT_FALSE(io.DoReadLayer(s, true)) << "end of the file";

  // Layer 1 again, simplified and normalised: the outer ring and the hole as
  // written, with their attributes.
  ASSERT_TRUE(io.DoReadHeader(0));
  ASSERT_TRUE(io.ReadLayer(s, false));
  EXPECT_EQ(s.Vectors.Count, 0);
  ASSERT_EQ(s.Contours.ContourCount, 2);
  for (const M2DSliceContour* c = s.Contours.FirstContour; c; c = c->Next) {
    auto ring = RingOf(*c);
    auto expected = c->Orientation ? kOuter : kHole;
    // Sorting makes the comparison independent of the corner where a ring starts. Four points must
    // remain, so the repeated closing point seen in the raw read is gone by now.
    std::sort(ring.begin(), ring.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ring, expected);
  }

  // Scanning layer 1: bounds and the area outer minus hole.
  ASSERT_TRUE(io.DoReadHeader(0));
  MSliceLayerScanRecord r;
  ASSERT_TRUE(io.DoScanLayer(r, false));
  EXPECT_EQ(r.Z, 1000);
  EXPECT_EQ(r.MinX, 0);
  EXPECT_EQ(r.MaxY, 10000);
  EXPECT_DOUBLE_EQ(r.Area, 1e8 - 2.5e7);
}

INSTANTIATE_TEST_SUITE_P(LongAndShort, CliForms, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Long" : "Short"; });

// ---- hand-made files ----

std::vector<uint8_t> HandMade(const std::string& units, const std::vector<uint8_t>& body) {
  ByteImage img;
  img.Text("$$HEADERSTART\n$$BINARY\n$$UNITS/" + units + "\n$$VERSION/200\n$$HEADEREND");
  std::vector<uint8_t> bytes = img.Bytes();
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

using OpenedFile = testing::OpenedSliceFile<M2DSliceIO_cli>;

TEST(CliFormat, ShortLayerStartScalesByTheUnits) {
  ByteImage body;
  // A layer start with nothing after it still counts as a layer. At 0.005 mm per step there are
  // 200 steps to the millimetre, and 50 steps are 0.25 mm, or 2500 internal units.
  body.U16(128).U16(50);
  OpenedFile f(HandMade("0.005", body.Bytes()));
  ASSERT_TRUE(f.header);
  EXPECT_EQ(f.io.Resolution(), 200);
  M2DSlice s;
  ASSERT_TRUE(f.io.DoReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 2500);
  EXPECT_EQ(f.io.LongFormFlag, 0);
}

TEST(CliFormat, OpenPolylinesJoinAndClose) {
  ByteImage body;
  body.U16(127).F32(0);
  // Direction 2 marks an open polyline. The second one starts at (5, 0), where the first ended,
  // and ends at (0, 0), where the first began. The pieces therefore become one closed contour of
  // three points, with neither shared point stored twice.
  body.U16(130).U32(1).U32(2).U32(2).F32(0).F32(0).F32(5).F32(0);
  body.U16(130).U32(1).U32(2).U32(3).F32(5).F32(0).F32(5).F32(5).F32(0).F32(0);
  OpenedFile f(HandMade("1", body.Bytes()));
  ASSERT_TRUE(f.header);
  M2DSlice s;
  ASSERT_TRUE(f.io.DoReadLayer(s, true));
  ASSERT_EQ(s.Contours.ContourCount, 1);
  EXPECT_EQ(s.Contours.FirstContour->Closed, 1);
  EXPECT_EQ(RingOf(*s.Contours.FirstContour), (std::vector<XY>{{0, 0}, {50000, 0}, {50000, 50000}}));
}

TEST(CliFormat, OpenPolylineAfterAClosedOneStartsItsOwnContour) {
  ByteImage body;
  body.U16(127).F32(0);
  body.U16(130).U32(1).U32(2).U32(2).F32(0).F32(0).F32(5).F32(0);
  body.U16(130).U32(1).U32(1).U32(4).F32(7).F32(7).F32(8).F32(7).F32(8).F32(8).F32(7).F32(7);
  // Starts at (5, 0), where the first open polyline ended, yet must not be joined to it because a
  // closed polyline came between. Appending to the last contour without checking that it is open
  // would put these points into the closed ring.
  body.U16(130).U32(1).U32(2).U32(2).F32(5).F32(0).F32(5).F32(5);
  OpenedFile f(HandMade("1", body.Bytes()));
  ASSERT_TRUE(f.header);
  M2DSlice s;
  ASSERT_TRUE(f.io.DoReadLayer(s, true));
  ASSERT_EQ(s.Contours.ContourCount, 3);
  EXPECT_EQ(s.Contours.FirstContour->Next->PointCount, 4u) << "the closed polyline gets no foreign points";
  EXPECT_EQ(RingOf(*s.Contours.LastContour), (std::vector<XY>{{50000, 0}, {50000, 50000}}));
}

TEST(CliFormat, HatchCommandsMakeOneBlockEachOrAreSkipped) {
  ByteImage body;
  body.U16(128).U16(0);
  for (uint16_t id : {1, 1, 2}) body.U16(131).U16(id).U16(1).U16(1).U16(2).U16(3).U16(4);
  body.U16(129).U16(9).U16(2).U16(2).U16(0).U16(0).U16(1).U16(0);
  // With false the reader has to step over each hatch command by its count, 8 bytes per vector in
  // the short form. A wrong step would lose the polyline with id 9 that follows.
  for (bool readHatches : {true, false}) {
    SCOPED_TRACE(readHatches);
    OpenedFile f(HandMade("1", body.Bytes()));
    ASSERT_TRUE(f.header);
    M2DSlice s;
    ASSERT_TRUE(f.io.DoReadLayer(s, readHatches));
    std::vector<int32_t> labels;
    for (const M2DSliceVectorBlock* b = s.Vectors.First; b; b = b->Next) labels.push_back(b->LabelId);
    const std::vector<int32_t> expected = readHatches ? std::vector<int32_t>{1, 1, 2} : std::vector<int32_t>{};
    EXPECT_EQ(labels, expected);
    ASSERT_EQ(s.Contours.ContourCount, 1) << "the polyline after the hatches is read either way";
    EXPECT_EQ(s.Contours.FirstContour->LabelId, 9);
  }
}

TEST(CliFormat, LayerStartInsideALayerEndsIt) {
  ByteImage body;
  body.U16(127).F32(1).U16(130).U32(1).U32(2).U32(2).F32(0).F32(0).F32(1).F32(0);
  // The second layer is in the short form while the first is long, so the flag must follow the
  // layer being read. The first call has to stop at code 128 without losing it, as the next call
  // starts with that same command.
  body.U16(128).U16(2).U16(129).U16(1).U16(2).U16(2).U16(0).U16(0).U16(0).U16(1);
  OpenedFile f(HandMade("1", body.Bytes()));
  ASSERT_TRUE(f.header);
  M2DSlice s;
  ASSERT_TRUE(f.io.DoReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 10000);
  EXPECT_EQ(s.Contours.ContourCount, 1);
  s.Clear();
  ASSERT_TRUE(f.io.DoReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 20000);
  EXPECT_EQ(f.io.LongFormFlag, 0);
  EXPECT_EQ(RingOf(*s.Contours.FirstContour), (std::vector<XY>{{0, 0}, {0, 10000}}));
}

TEST(CliFormat, ThreeSlicesCarryIdsOfTheThreeLabels) {
  TempFolder dir;
  M2DSlice slices[3];
  for (int i = 0; i < 3; ++i) {
    SetSliceZ(slices[i], 500);
    AddRing(slices[i].Contours, {{0, 0}, {0, 100 * (i + 1)}, {100 * (i + 1), 0}});
  }
  MSliceLayerKind kind;
  M2DSliceIO_cli writer;
  writer.LabelsFlag = 1;
  ASSERT_TRUE(WriteSliceFile(writer, dir.WideFile("three.cli"), {{&slices[0], &slices[1], &slices[2]}}, {&kind}, 100));
  const auto bytes = ReadAllBytes(dir.Path() / "three.cli");
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("$$LABEL/1,Hatchings\n$$LABEL/2,DownSkinFills\n$$LABEL/3,UpSkinFills\n$$DATE/"),
            std::string::npos);
  M2DSliceIO_cli reader;
  ASSERT_TRUE(reader.Open(dir.WideFile("three.cli"), 0));
  ASSERT_TRUE(reader.DoReadHeader(0));
  M2DSlice s;
  ASSERT_TRUE(reader.DoReadLayer(s, true));
  std::vector<int32_t> labels;
  for (const M2DSliceContour* c = s.Contours.FirstContour; c; c = c->Next) labels.push_back(c->LabelId);
  EXPECT_EQ(labels, (std::vector<int32_t>{1, 2, 3}));
}

// ---- refused input and output ----

TEST(CliFormat, HatchCountMustFitTheBytesLeft) {
  struct Row {
    uint32_t Count;
    int Vectors;  // vectors actually present
    bool Ok;
  };
  // One long hatch vector takes 16 bytes, so the size check must not wrap at 32 bits: 0x80000000 *
  // 16 is a multiple of 2^32 and would become 0, which seems to fit a command with no vectors
  // behind it.
  const Row rows[] = {{2, 2, true}, {3, 2, false}, {0xFFFFFFFFu, 2, false}, {0x80000000u, 0, false}};
  for (const Row& row : rows) {
    for (bool readHatches : {true, false}) {
      SCOPED_TRACE(::testing::Message() << row.Count << (readHatches ? " read" : " skipped"));
      ByteImage body;
      body.U16(127).F32(0).U16(132).U32(1).U32(row.Count);
      for (int i = 0; i < 4 * row.Vectors; ++i) body.F32(1);
      OpenedFile f(HandMade("1", body.Bytes()));
      ASSERT_TRUE(f.header);
      M2DSlice s;
      EXPECT_EQ(f.io.DoReadLayer(s, readHatches), row.Ok);
    }
  }
}

class CliWithLayerCount : public M2DSliceIO_cli {
 public:
  // Lets the test reach a million layers without writing them, by overwriting the counter that
  // finalizing puts into the header.
  void SetLayerCount(uint64_t n) { layerCount_ = n; }
};

TEST(CliFormat, LayerCountBeyondSixDigitsFailsTheWrite) {
  for (uint64_t count : {uint64_t{999999}, uint64_t{1000000}}) {
    SCOPED_TRACE(count);
    TempFolder dir;
    M2DSlice s;
    SetSliceZ(s, 0);
    MSliceLayerKind kind;
    CliWithLayerCount io;
    ASSERT_TRUE(io.Open(dir.WideFile("n.cli"), 1));
    ASSERT_TRUE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1000));
    ASSERT_TRUE(io.WriteLayer({&kind}, {&s}));
    io.SetLayerCount(count);
    io.File().Close();
    // The count goes into a field of six digits that is overwritten in place: 999999 fills it,
    // 1000000 would need a seventh. On refusal the placeholder 000000 must stay, with $$HEADEREND
    // still right behind it.
    const bool fits = count <= 999999;
    EXPECT_EQ(io.DoFinalize(), fits);
    EXPECT_EQ(io.WriteFault(), fits ? MSliceWriteFault::None : MSliceWriteFault::LayerCountTooLarge);
    const auto bytes = ReadAllBytes(dir.Path() / "n.cli");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(fits ? "$$LAYERS/999999\n$$HEADEREND" : "$$LAYERS/000000\n$$HEADEREND"), std::string::npos);
  }
}

TEST(CliFormat, ShortFormRefusesValuesBeyondSixteenBits) {
  // Resolution 1000: 10 internal units per step; 65535 steps = 655350 units,
  // and values round half up to the nearest step.
  struct Row {
    int32_t X, Z;
    bool Ok;
  };
  // 655354 units round to 65535 steps, the largest 16-bit value; one unit more rounds to 65536 and
  // is refused. No row moves both X and Z to a limit, so a refusal can be traced to one value.
  // Below zero, -14 still passes and -15 does not.
  const Row rows[] = {{655354, 0, true}, {655355, 0, false}, {-15, 0, false}, {-14, 0, true},
                      {0, 655354, true}, {0, 655355, false}, {0, -100, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.X << " " << row.Z);
    for (bool longForm : {false, true}) {
      TempFolder dir;
      M2DSlice s;
      SetSliceZ(s, row.Z);
      AddRing(s.Contours, {{0, 0}, {row.X, 0}, {0, 100}});
      MSliceLayerKind kind;
      M2DSliceIO_cli io;
      io.LongFormFlag = longForm ? 1 : 0;
      ASSERT_TRUE(io.Open(dir.WideFile("v.cli"), 1));
      ASSERT_TRUE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1000));
      const int64_t before = io.Tell();
      const bool ok = row.Ok || longForm;
      EXPECT_EQ(io.WriteLayer({&kind}, {&s}), ok);
      EXPECT_EQ(io.WriteFault(), ok ? MSliceWriteFault::None : MSliceWriteFault::ValueOutOfRange);
      if (!ok) {
        EXPECT_EQ(io.Tell(), before) << "nothing of a refused layer is written";
      }
      io.File().Close();
      EXPECT_EQ(io.DoFinalize(), ok);
    }
  }
}

TEST(CliFormat, ShortPolylineCountMustFitSixteenBits) {
  struct Row {
    uint32_t Points;
    bool Closed;
    bool Ok;
  };
  // A closed ring is written with its first point repeated, so it needs one entry more than it has
  // points: 65534 closed gives 65535 and fits, 65535 closed gives 65536 and does not. Open
  // contours get no extra point, hence their limit is one higher.
  const Row rows[] = {{65534, true, true}, {65535, true, false}, {65535, false, true}, {65536, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.Points << (row.Closed ? " closed" : " open"));
    TempFolder dir;
    M2DSlice s;
    SetSliceZ(s, 0);
    M2DSliceContour* c = s.Contours.AddContour();
    // X stays below 1000 so that no coordinate can exceed the 16-bit range; the point count is
    // then the only reason left for a refusal.
    for (uint32_t i = 0; i < row.Points; ++i) c->AppendPoint(static_cast<int32_t>(i % 1000), 0, nullptr);
    c->Closed = row.Closed ? 1 : 0;
    MSliceLayerKind kind;
    M2DSliceIO_cli io;
    io.LongFormFlag = 0;
    ASSERT_TRUE(io.Open(dir.WideFile("p.cli"), 1));
    ASSERT_TRUE(io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1));
    const int64_t before = io.Tell();
    EXPECT_EQ(io.WriteLayer({&kind}, {&s}), row.Ok);
    if (row.Ok) {
      // The layer start with its height takes 4 bytes, the polyline's code, id, direction and
      // count take 8, and every point takes 4. For 65534 closed points that is 4 + 8 + 4 * 65535 =
      // 262152.
      EXPECT_EQ(io.Tell() - before, 4 + 8 + 4 * (int64_t{row.Points} + (row.Closed ? 1 : 0)));
    } else {
      EXPECT_EQ(io.WriteFault(), MSliceWriteFault::PolylineTooLong);
      EXPECT_EQ(io.Tell(), before);
    }
  }
}

}  // namespace
}  // namespace Vorpex
