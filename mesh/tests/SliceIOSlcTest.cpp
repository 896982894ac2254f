/*
 * Checks SLC writing, reading and scanning against byte images built by hand, against each other,
 * and with output that fails. A write runs Open, WriteHeader, WriteLayer for each layer,
 * DoWriteEnd, File().Close() and DoFinalize, in that order, because the extents are known only
 * after the last layer and are then patched over placeholders in the header. A read runs Open,
 * DoReadHeader and one read or scan call per layer until false, which stands for the end record as
 * well as for a fault. Coordinates are 4-byte floats in the file's unit and integers of 1/10000 mm
 * in memory.
 */
#include "mesh/SliceIOSlc.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::AddRing;
using testing::ByteImage;
using testing::ReadAllBytes;
using testing::RingOf;
using testing::TempFolder;
using testing::WriteAllBytes;
using testing::XY;

// Outer boundary clockwise and hole counter-clockwise (x right, y up), as
// the engine keeps them.
const std::vector<XY> kOuter = {{0, 0}, {0, 10000}, {10000, 10000}, {10000, 0}};
const std::vector<XY> kHole = {{2500, 2500}, {7500, 2500}, {7500, 7500}, {2500, 7500}};

void SetZ(M2DSlice& s, int32_t z) {
  s.Height.Z = z;
  s.Height.Update();
}

// Runs the whole writing life cycle of an SLC file with the given layers.
bool WriteSlc(M2DSliceIO_slc& io, const std::wstring& path, const std::vector<M2DSlice*>& layers,
              int32_t unitScale = I2DSliceIO::MetricUnitScale(), const MSliceLayerKind& kind = MSliceLayerKind{}) {
  if (!io.Open(path, 1) || !io.WriteHeader({&kind}, unitScale, 1)) return false;
  bool ok = true;
  // WriteLayer stands left of && so that it runs for each layer even after one has failed; with ok
  // first, the rest would be skipped. DoWriteEnd and DoFinalize below are placed the same way.
  for (M2DSlice* layer : layers) ok = io.WriteLayer({&kind}, {layer}) && ok;
  ok = io.DoWriteEnd() && ok;
  io.File().Close();
  return io.DoFinalize() && ok && io.File().GetError() == 0;
}

ByteImage& Vertex(ByteImage& img, float x, float y) { return img.F32(x).F32(y); }

// Expected bytes straight from the format: header with patched extents,
// terminator, reserved area, sampling table, two layers, end record.
std::vector<uint8_t> ExpectedSquareWithHole() {
  ByteImage img;
  img.Text("-SLCVER 2.0 -UNIT MM -TYPE WEB -PACKAGE VELTRANE -EXTENTS ");
  // Minimum and maximum come in pairs, for x, y and z in turn. The heights 1000 and 2000, at 10000
  // units to the millimetre, give 0.1 and 0.2.
  img.Text("0.00000000000000, 1.00000000000000 0.00000000000000, 1.00000000000000 ");
  img.Text("0.10000000000000, 0.20000000000000 ");
  img.U8(0x0D).U8(0x0A).U8(0x1A).Zeros(256);
  img.U8(1).F32(0.1f).F32(0.1f).F32(0.0f).F32(0.0f);
  auto outer = [&img] {
    img.U32(5).U32(0);  // reverse ring order from the last point, closed by repeating it
    Vertex(img, 1.0f, 0.0f);
    Vertex(img, 1.0f, 1.0f);
    Vertex(img, 0.0f, 1.0f);
    Vertex(img, 0.0f, 0.0f);
    Vertex(img, 1.0f, 0.0f);
  };
  img.F32(0.1f).U32(1);
  outer();
  img.F32(0.2f).U32(2);
  outer();
  img.U32(5).U32(0);
  Vertex(img, 0.25f, 0.75f);
  Vertex(img, 0.75f, 0.75f);
  Vertex(img, 0.75f, 0.25f);
  Vertex(img, 0.25f, 0.25f);
  Vertex(img, 0.25f, 0.75f);
  // The end record has the shape of a layer start: a height one step above the last layer, 0.2 +
  // 0.1, and 0xFFFFFFFF where a boundary count would stand.
  img.F32(0.3f).U32(0xFFFFFFFFu);
  return img.Bytes();
}

TEST(SlcFormat, GoldenSquareWithHole) {
  TempFolder dir;
  M2DSlice first, second;
  SetZ(first, 1000);
  AddRing(first.Contours, kOuter);
  SetZ(second, 2000);
  AddRing(second.Contours, kOuter);
  AddRing(second.Contours, kHole)->Orientation = 0;
  M2DSliceIO_slc io;
  ASSERT_TRUE(WriteSlc(io, dir.WideFile("golden.slc"), {&first, &second}));
  EXPECT_EQ(ReadAllBytes(dir.Path() / "golden.slc"), ExpectedSquareWithHole());
}

TEST(SlcFormat, ChainsJoinWithinABlockOnly) {
  TempFolder dir;
  M2DSlice s;
  SetZ(s, 0);
  auto* block = s.Vectors.Append();
  // Items are X1, X2, Y1, Y2. The first vector runs from (0, 0) to (10000, 0) and the second goes
  // on from there to (10000, 10000), so both become one boundary of three vertices. The third
  // starts elsewhere, at (50000, 50000), and opens a new one.
  block->Items = {{0, 10000, 0, 0}, {10000, 10000, 0, 10000}, {50000, 60000, 50000, 60000}};
  s.Vectors.Append()->Items = {{60000, 0, 60000, 0}};  // starts where the last one ended: a new chain
  AddRing(s.Contours, {{0, 0}, {10000, 0}, {0, 10000}}, false);
  MSliceLayerKind chainsFirst;
  chainsFirst.ContoursFirst = 0;
  M2DSliceIO_slc io;
  ASSERT_TRUE(WriteSlc(io, dir.WideFile("chains.slc"), {&s}, I2DSliceIO::MetricUnitScale(), chainsFirst));

  const auto bytes = ReadAllBytes(dir.Path() / "chains.slc");
  // Finds the layer from the end of the file, so the header needs no comparing. Its height and
  // boundary count take 8 bytes, each boundary 8 plus 8 per vertex, and the end record 8: 8 + 32 +
  // 24 + 24 + 32 + 8 = 128.
  const size_t layer = bytes.size() - (4 + 4 + (8 + 3 * 8) + (8 + 2 * 8) + (8 + 2 * 8) + (8 + 3 * 8) + 8);
  ByteImage expected;
  expected.F32(0.0f).U32(4);
  expected.U32(3).U32(0);
  Vertex(expected, 0, 0);
  Vertex(expected, 1, 0);
  Vertex(expected, 1, 1);
  expected.U32(2).U32(0);
  Vertex(expected, 5, 5);
  Vertex(expected, 6, 6);
  expected.U32(2).U32(0);
  Vertex(expected, 6, 6);
  Vertex(expected, 0, 0);
  expected.U32(3).U32(0);  // the open contour after the chains, without repetition
  Vertex(expected, 0, 1);
  Vertex(expected, 1, 0);
  Vertex(expected, 0, 0);
  expected.F32(0.0f).U32(0xFFFFFFFFu);  // one layer: step 0
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(layer), bytes.end()), expected.Bytes());
}

// A hand-made file: inch unit spelled in lower case, one sampling entry, a
// layer with a 1-vertex, a 2-vertex, an open and a closed boundary.
std::vector<uint8_t> HandMadeInchFile() {
  ByteImage img;
  img.Text("-SLCVER 2.0 -unit inch -TYPE PART ").U8(0x0D).U8(0x0A).U8(0x1A).Zeros(256);
  img.U8(1).F32(0).F32(0).F32(0).F32(0);
  img.F32(0.5f).U32(4);
  img.U32(1).U32(0);
  Vertex(img, 9, 9);
  // The second word is 7 here and 0 in the other boundaries; the tests that read this file expect
  // the two vertices all the same.
  img.U32(2).U32(7);
  Vertex(img, 0.5f, -0.25f);
  Vertex(img, 1, 1);
  img.U32(3).U32(0);
  Vertex(img, 0, 0);
  Vertex(img, 1, 0);
  Vertex(img, 1, 2);
  img.U32(4).U32(0);
  Vertex(img, 0, 0);
  Vertex(img, 0, 1);
  Vertex(img, 1, 1);
  Vertex(img, 0, 0);
  img.F32(1.0f).U32(0xFFFFFFFFu);
  return img.Bytes();
}

TEST(SlcFormat, ReadsBoundariesBeforeNormalisation) {
  TempFolder dir;
  WriteAllBytes(dir.Path() / "hand.slc", HandMadeInchFile());
  M2DSliceIO_slc io;
  ASSERT_TRUE(io.Open(dir.WideFile("hand.slc"), 0));
  ASSERT_TRUE(io.DoReadHeader(0));
  EXPECT_EQ(io.FileUnitScale(), 254000);

  M2DSlice s;
  ASSERT_TRUE(io.DoReadLayer(s, false));
  EXPECT_EQ(s.Height.Z, 127000);
  EXPECT_EQ(s.Height.ReportedZ, 127000);
  // Four boundaries become one vector and two contours: the single vertex at (9, 9) is dropped,
  // and the two-vertex boundary becomes a vector even though false is passed.
  ASSERT_EQ(s.Vectors.Count, 1);
  EXPECT_EQ(s.Vectors.First->TypeId, 1);
  ASSERT_EQ(s.Vectors.First->Items.size(), 1u);
  EXPECT_EQ(s.Vectors.First->Items[0], (M2DSliceVector{127000, 254000, -63500, 254000}));
  ASSERT_EQ(s.Contours.ContourCount, 2);
  const M2DSliceContour* open = s.Contours.FirstContour;
  EXPECT_EQ(open->Closed, 0);
  EXPECT_EQ(open->Orientation, 0);
  EXPECT_EQ(open->TypeId, 1);
  EXPECT_EQ(RingOf(*open), (std::vector<XY>{{0, 0}, {254000, 0}, {254000, 508000}}));
  const M2DSliceContour* closed = open->Next;
  EXPECT_EQ(closed->Closed, 1);
  // The file repeats the first vertex as the fourth. That marks the boundary as closed, and the
  // repeat itself is not kept as a point, so three remain.
  EXPECT_EQ(RingOf(*closed), (std::vector<XY>{{0, 0}, {0, 254000}, {254000, 254000}}));

  EXPECT_FALSE(io.DoReadLayer(s, false));  // the end record
}

TEST(SlcFormat, ScanMeasuresWithoutBuilding) {
  TempFolder dir;
  WriteAllBytes(dir.Path() / "hand.slc", HandMadeInchFile());
  M2DSliceIO_slc io;
  ASSERT_TRUE(io.Open(dir.WideFile("hand.slc"), 0));
  ASSERT_TRUE(io.DoReadHeader(0));
  MSliceLayerScanRecord r;
  ASSERT_TRUE(io.DoScanLayer(r, false));
  EXPECT_EQ(r.Z, 127000);
  EXPECT_EQ(r.MinX, 0);
  EXPECT_EQ(r.MaxX, 254000);
  // This minimum can only come from the two-vertex boundary, at y -0.25 inch, so hatches count
  // towards the bounds. The lone vertex does not, or MaxX would be 9 * 254000 = 2286000.
  EXPECT_EQ(r.MinY, -63500);
  EXPECT_EQ(r.MaxY, 508000);
  const double u = 254000;
  // Open contour: its sides plus the closing side; no area. Closed triangle:
  // perimeter, and its area with the sign of orientation 0 (minus).
  const double openLength = u + 2 * u + std::sqrt(u * u + 4 * u * u);
  const double triangleLength = 2 * u + std::sqrt(2.0) * u;
  EXPECT_NEAR(r.ContourLength, openLength + triangleLength, 1e-6);
  EXPECT_NEAR(r.Area, -u * u / 2, 1e-3);
  EXPECT_FALSE(io.DoScanLayer(r, false));
}

TEST(SlcFormat, RoundTripInchWithContoursAndHatches) {
  TempFolder dir;
  M2DSlice a, b;
  SetZ(a, 25400);
  AddRing(a.Contours, kOuter);
  // Orientation is not set to 0 here, as the file has no field for it: the reader has to tell a
  // hole from an outer boundary by the rings themselves. The checks below expect one contour of
  // each kind.
  AddRing(a.Contours, kHole);
  a.Vectors.Append()->Items = {{20000, 30000, 1000, 1000}, {20000, 30000, 5000, 5000}};
  SetZ(b, 50800);
  // Two overlapping squares, one of them counter-clockwise: read back as their union.
  AddRing(b.Contours, {{0, 0}, {0, 4000}, {4000, 4000}, {4000, 0}});
  // The squares overlap from 2000 to 4000 in x and y. The union loses the corners (4000, 4000) and
  // (2000, 2000) and gains the crossings (2000, 4000) and (4000, 2000), which again makes 8
  // points.
  AddRing(b.Contours, {{2000, 2000}, {6000, 2000}, {6000, 6000}, {2000, 6000}});
  M2DSliceIO_slc io;
  ASSERT_TRUE(WriteSlc(io, dir.WideFile("rt.slc"), {&a, &b}, I2DSliceIO::InchUnitScale()));
  const auto bytes = ReadAllBytes(dir.Path() / "rt.slc");
  EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 40).find("-UNIT INCH "), std::string::npos);

  M2DSliceIO_slc in;
  ASSERT_TRUE(in.Open(dir.WideFile("rt.slc"), 0));
  ASSERT_TRUE(in.DoReadHeader(0));
  EXPECT_EQ(in.FileUnitScale(), 254000);
  M2DSlice s;
  ASSERT_TRUE(in.ReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 25400);
  ASSERT_EQ(s.Vectors.Count, 1);
  EXPECT_EQ(s.Vectors.First->Items,
            (std::vector<M2DSliceVector>{{20000, 30000, 1000, 1000}, {20000, 30000, 5000, 5000}}));
  ASSERT_EQ(s.Contours.ContourCount, 2);
  int outer = 0, holes = 0;
  for (const M2DSliceContour* c = s.Contours.FirstContour; c; c = c->Next) {
    const auto ring = RingOf(*c);
    ASSERT_EQ(ring.size(), 4u);
    double twiceArea = 0;  // positive for counter-clockwise with y up
    for (size_t i = 0; i < ring.size(); ++i) {
      const XY& p = ring[i];
      // Shoelace sum, wrapping round from the last corner to the first. The outer square of side
      // 10000 comes to -2e8, being clockwise, and the hole of side 5000 to +5e7.
      const XY& q = ring[(i + 1) % ring.size()];
      twiceArea += double(p.first) * q.second - double(q.first) * p.second;
    }
    if (c->Orientation == 1) {
      ++outer;
      EXPECT_DOUBLE_EQ(twiceArea, -2.0 * 10000 * 10000);
    } else {
      ++holes;
      EXPECT_DOUBLE_EQ(twiceArea, 2.0 * 5000 * 5000);
    }
  }
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(holes, 1);

  ASSERT_TRUE(in.ReadLayer(s, true));
  EXPECT_EQ(s.Height.Z, 50800);
  ASSERT_EQ(s.Contours.ContourCount, 1);
  EXPECT_EQ(s.Contours.FirstContour->Orientation, 1);
  EXPECT_EQ(s.Contours.FirstContour->PointCount, 8u);
  int32_t minX, minY, maxX, maxY;
  s.GetBoundingBox(minX, minY, maxX, maxY);
  EXPECT_EQ(minX, 0);
  EXPECT_EQ(maxX, 6000);
  EXPECT_EQ(maxY, 6000);
  EXPECT_FALSE(in.ReadLayer(s, true));
}

TEST(SlcFormat, EmptyFileHasNoLayers) {
  TempFolder dir;
  M2DSliceIO_slc io;
  ASSERT_TRUE(WriteSlc(io, dir.WideFile("empty.slc"), {}));
  M2DSliceIO_slc in;
  ASSERT_TRUE(in.Open(dir.WideFile("empty.slc"), 0));
  ASSERT_TRUE(in.DoReadHeader(0));
  MSliceLayerScanRecord r;
  EXPECT_FALSE(in.DoScanLayer(r, false));
  EXPECT_EQ(r.MinX, INT32_MAX);
  EXPECT_EQ(r.ContourLength, 0);
  M2DSlice s;
  EXPECT_FALSE(in.ReadLayer(s, false));
}

TEST(SlcFormat, TruncatedBoundaryFailsTheLayer) {
  TempFolder dir;
  auto bytes = HandMadeInchFile();
  // The last 20 bytes are the 8 of the end record and 12 of the closed boundary, which leaves it
  // two and a half of its four vertices.
  bytes.resize(bytes.size() - 20);  // inside the closed boundary's vertices
  WriteAllBytes(dir.Path() / "cut.slc", bytes);
  M2DSliceIO_slc io;
  ASSERT_TRUE(io.Open(dir.WideFile("cut.slc"), 0));
  ASSERT_TRUE(io.DoReadHeader(0));
  M2DSlice s;
  EXPECT_FALSE(io.ReadLayer(s, false));
}

// A full disk while the body is written must leave the output failed: the
// finalizing reopen must neither hide the error nor report success.
TEST(SlcFormat, DiskFullIsReportedAsFailed) {
  M2DSlice s;
  SetZ(s, 1000);
  AddRing(s.Contours, kOuter);
  M2DSliceIO_slc io;
  // The small buffer makes the bytes reach the device long before Close(). Every write to
  // /dev/full fails with a no-space error.
  io.File().SetBufferSize(64);
  EXPECT_FALSE(WriteSlc(io, L"/dev/full", {&s}));
  EXPECT_EQ(io.File().GetError(), MFile::ErrorDiskFull);
  EXPECT_FALSE(io.DoFinalize());
  EXPECT_EQ(io.File().GetError(), MFile::ErrorDiskFull);
}

// The same on an ordinary file that hits the file size limit: finalizing
// could reopen and patch it, which must not turn the broken file into a good one.
TEST(SlcFormat, WriteErrorSurvivesFinalize) {
  TempFolder dir;
  const std::wstring path = dir.WideFile("limited.slc");
  // The size limit is set in a child process, since it holds for a whole process and would hit the
  // other tests. Assertions made there would not reach the parent's result, so the child reports
  // by exit code: 0 is success, 1 a failed expectation, 3 and 4 a failed setup.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process at the limit. When it is ignored, the write fails with
    // an error instead, which is the case under test.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2000, 2000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    M2DSlice s;
    SetZ(s, 1000);
    AddRing(s.Contours, kOuter);
    M2DSliceIO_slc io;
    io.File().SetBufferSize(256);
    MSliceLayerKind kind;
    if (!io.Open(path, 1) || !io.WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1)) _exit(4);
    // One layer is 8 + 8 + 5 * 8 = 56 bytes, so 40 layers take 2240 and pass the 2000-byte limit
    // even without the header.
    for (int i = 0; i < 40; ++i) {
      SetZ(s, 1000 * (i + 1));
      io.WriteLayer({&kind}, {&s});
    }
    io.DoWriteEnd();
    io.File().Close();
    const int32_t before = io.File().GetError();
    const bool finalized = io.DoFinalize();
    // _exit leaves without running destructors or exit handlers, so the child does not destroy its
    // copy of dir while the parent still needs the folder.
    _exit(before != 0 && !finalized && io.File().GetError() == before ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The header keeps its placeholders: nothing was patched.
  const auto bytes = ReadAllBytes(dir.Path() / "limited.slc");
  const std::string text(bytes.begin(), bytes.begin() + 120);
  EXPECT_NE(text.find("-EXTENTS 0.00000000000000, 0.00000000000000 "), std::string::npos);
}

TEST(SlcFormat, VertexOutsideTheCoordinateRangeFailsTheLayer) {
  TempFolder dir;
  ByteImage img;
  img.Text("-SLCVER 2.0 -UNIT MM ").U8(0x0D).U8(0x0A).U8(0x1A).Zeros(256).U8(0);
  img.F32(0.1f).U32(1).U32(3).U32(0);
  Vertex(img, 0, 0);
  // Far outside what a 32-bit coordinate can hold, so the reader has to refuse the value before
  // converting it; such a conversion is undefined in C++.
  Vertex(img, 1e30f, 0);
  Vertex(img, 0, 1);
  WriteAllBytes(dir.Path() / "far.slc", img.Bytes());
  M2DSliceIO_slc io;
  ASSERT_TRUE(io.Open(dir.WideFile("far.slc"), 0));
  ASSERT_TRUE(io.DoReadHeader(0));
  EXPECT_EQ(io.FileUnitScale(), 10000);
  M2DSlice s;
  EXPECT_FALSE(io.DoReadLayer(s, false));
}

// A layer of a hatch (boundary 1: two vertices) and a long closed boundary
// (boundary 2) whose vertex list is longer than the reader takes from the
// file at once, damaged in one place per row: a vertex beyond the
// coordinate limit (123456 mm), the file cut after some of boundary 2's
// bytes, or both. Whatever the blocks, the fault is the first one met in
// the file's order, named as a vertex-by-vertex read names it.
constexpr uint32_t kLongBoundary = 2500;
constexpr int64_t kLongBoundaryStart = 21 + 3 + 256 + 1 + 8 + 24;  // header, reserved, table, layer, hatch
constexpr size_t kWholeLong = 8 + size_t{kLongBoundary} * 8;

struct LongBoundaryRow {
  const char* Name;
  int FarBoundary;  // 0: none
  // Counted from 0, while the fault texts count from 1: 1023 here is reported as vertex 1024. It
  // has an effect only when FarBoundary is 2; in boundary 1 the second vertex is always the far
  // one.
  uint32_t FarVertex;
  bool FarY;  // the far coordinate is y, not x
  size_t Kept;  // of boundary 2's bytes, the rest of the file cut off
  std::string Fault;  // empty: the layer reads
};

void PrintTo(const LongBoundaryRow& row, std::ostream* out) { *out << row.Name; }

std::string Far(uint32_t vertex, int boundary, const char* xy) {
  return "vertex " + std::to_string(vertex) + " of boundary " + std::to_string(boundary) + " of 2 " + xy +
         " is beyond the coordinate limit";
}

std::string CutAt(size_t present) {
  // The byte named is where boundary 2 starts, not where the cut lies; the cut shows only in the
  // count of bytes present.
  return "the file ends inside boundary 2 of 2 at byte " + std::to_string(kLongBoundaryStart) + " (" +
         std::to_string(present) + " of its " + std::to_string(kWholeLong) + " bytes are present)";
}

// Vertex k of boundary 2, in mm: a zigzag along x, the last repeating the first.
std::pair<float, float> LongVertex(uint32_t k) {
  // Without this line vertex 2499 would be (2499, 1) and the boundary would stay open.
  if (k == kLongBoundary - 1) k = 0;
  return {static_cast<float>(k), static_cast<float>(k % 2)};
}

std::vector<uint8_t> LongBoundaryFile(const LongBoundaryRow& row) {
  ByteImage img;
  img.Text("-SLCVER 2.0 -UNIT MM ").U8(0x0D).U8(0x0A).U8(0x1A).Zeros(256).U8(0);
  img.F32(0.1f).U32(2);
  img.U32(2).U32(0);
  Vertex(img, 1, 3);
  if (row.FarBoundary == 1) {
    // 123456 mm is 1234560000 internal units, which still fits an int32, so a plain overflow check
    // would not catch it; the reader must apply its narrower coordinate limit. The numbers are
    // exact as floats, so the fault text shows them unchanged.
    Vertex(img, row.FarY ? 1.5f : 123456.0f, row.FarY ? -123456.0f : 1.5f);
  } else {
    Vertex(img, 2, 3);
  }
  EXPECT_EQ(img.Bytes().size(), static_cast<size_t>(kLongBoundaryStart)) << "the fixture's layout";
  img.U32(kLongBoundary).U32(0);
  for (uint32_t k = 0; k < kLongBoundary; ++k) {
    const auto [x, y] = LongVertex(k);
    if (row.FarBoundary == 2 && k == row.FarVertex) {
      Vertex(img, row.FarY ? 1.5f : 123456.0f, row.FarY ? -123456.0f : 1.5f);
    } else {
      Vertex(img, x, y);
    }
  }
  img.F32(0.2f).U32(0xFFFFFFFFu);
  std::vector<uint8_t> bytes = img.Bytes();
  if (row.Kept < kWholeLong) bytes.resize(static_cast<size_t>(kLongBoundaryStart) + row.Kept);
  return bytes;
}

class SlcLongBoundary : public ::testing::TestWithParam<LongBoundaryRow> {};

TEST_P(SlcLongBoundary, ReadsOrNamesTheFirstFault) {
  const LongBoundaryRow& row = GetParam();
  TempFolder dir;
  WriteAllBytes(dir.Path() / "long.slc", LongBoundaryFile(row));
  for (const bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "scan" : "read");
    M2DSliceIO_slc io;
    ASSERT_TRUE(io.Open(dir.WideFile("long.slc"), 0));
    ASSERT_TRUE(io.DoReadHeader(0));
    M2DSlice s;
    MSliceLayerScanRecord r;
    const bool read = scan ? io.DoScanLayer(r, false) : io.DoReadLayer(s, false);
    EXPECT_EQ(std::string(io.LayerFaultText()), row.Fault);
    ASSERT_EQ(read, row.Fault.empty());
    if (!read) continue;
    if (scan) {
      EXPECT_EQ(r.MinX, 0);
      // The largest x is that of vertex 2498, as the closing vertex goes back to 0. MaxY comes
      // from the hatch at y 3 mm, since the zigzag reaches only 1 mm.
      EXPECT_EQ(r.MaxX, static_cast<int32_t>(kLongBoundary - 2) * 10000);
      EXPECT_EQ(r.MaxY, 30000);
      continue;
    }
    ASSERT_EQ(s.Vectors.Count, 1);
    ASSERT_EQ(s.Vectors.First->Items.size(), 1u);
    EXPECT_EQ(s.Vectors.First->Items[0], (M2DSliceVector{10000, 20000, 30000, 30000}));
    ASSERT_EQ(s.Contours.ContourCount, 1);
    EXPECT_EQ(s.Contours.FirstContour->Closed, 1);
    std::vector<XY> ring;
    for (uint32_t k = 0; k + 1 < kLongBoundary; ++k) {
      ring.push_back({static_cast<int32_t>(k) * 10000, static_cast<int32_t>(k % 2) * 10000});
    }
    EXPECT_EQ(RingOf(*s.Contours.FirstContour), ring);
    EXPECT_FALSE(io.DoReadLayer(s, false)) << "the end record follows";
  }
}

// The far vertices at 1023 and 1024 sit on the two sides of a 1024-vertex step, and the cuts fall
// on such a step as well as inside a vertex. The last two rows hold both kinds of damage: with
// vertex 1500 far and 2000 vertices kept, the far vertex is met first; with 1200 kept, the file
// ends before it, so the cut is reported.
INSTANTIATE_TEST_SUITE_P(
    Rows, SlcLongBoundary,
    ::testing::Values(
        LongBoundaryRow{"Whole", 0, 0, false, kWholeLong, ""},
        LongBoundaryRow{"FarSecondVertexOfTheHatch", 1, 1, false, kWholeLong, Far(2, 1, "(123456, 1.5)")},
        LongBoundaryRow{"FarFirstVertex", 2, 0, false, kWholeLong, Far(1, 2, "(123456, 1.5)")},
        LongBoundaryRow{"FarY", 2, 5, true, kWholeLong, Far(6, 2, "(1.5, -123456)")},
        LongBoundaryRow{"FarLastVertexOfAFirstBlock", 2, 1023, false, kWholeLong, Far(1024, 2, "(123456, 1.5)")},
        LongBoundaryRow{"FarFirstVertexAfterIt", 2, 1024, false, kWholeLong, Far(1025, 2, "(123456, 1.5)")},
        LongBoundaryRow{"FarClosingVertex", 2, kLongBoundary - 1, false, kWholeLong,
                        Far(kLongBoundary, 2, "(123456, 1.5)")},
        LongBoundaryRow{"CutInsideTheCount", 0, 0, false, 5,
                        "the file ends inside boundary 2 of 2 at byte " + std::to_string(kLongBoundaryStart) +
                            " (5 of its first 8 bytes are present)"},
        LongBoundaryRow{"CutBeforeTheVertices", 0, 0, false, 8, CutAt(8)},
        LongBoundaryRow{"CutInsideAnEarlyVertex", 0, 0, false, 8 + 100 * 8 + 3, CutAt(8 + 100 * 8 + 3)},
        LongBoundaryRow{"CutAfterAFirstBlock", 0, 0, false, 8 + 1024 * 8, CutAt(8 + 1024 * 8)},
        LongBoundaryRow{"CutInsideAVertexOfALaterBlock", 0, 0, false, 8 + 2048 * 8 + 4, CutAt(8 + 2048 * 8 + 4)},
        LongBoundaryRow{"CutBeforeTheClosingVertex", 0, 0, false, kWholeLong - 8, CutAt(kWholeLong - 8)},
        LongBoundaryRow{"FarVertexBeforeTheCut", 2, 1500, false, 8 + 2000 * 8, Far(1501, 2, "(123456, 1.5)")},
        LongBoundaryRow{"CutBeforeTheFarVertex", 2, 1500, false, 8 + 1200 * 8, CutAt(8 + 1200 * 8)}),
    [](const ::testing::TestParamInfo<LongBoundaryRow>& info) { return std::string(info.param.Name); });

TEST(SlcFormat, BorderLayersWriteAWholeBody) {
  TempFolder dir;
  MBorderLayerStack stack;
  stack.FirstZ = 1000;
  stack.LayerStep = 500;
  AddRing(stack.Layers.emplace_back(), kOuter);
  stack.Layers.emplace_back();  // an empty layer is still a layer
  AddRing(stack.Layers.emplace_back(), kHole);

  // WriteBorderLayers is given no unit; the INCH in the header comes from this flag, which the
  // guard holds until the test ends.
  InchOutputFlagGuard inch(true);
  M2DSliceIO_slc io;
  io.SlcType = M2DSliceIO_slc::TypeSupport;
  ASSERT_TRUE(io.Open(dir.WideFile("base.slc"), 1));
  // This one call stands for WriteHeader, the layers and DoWriteEnd; only closing and finalizing
  // are left to the caller. Heights go up from FirstZ by LayerStep: 1000, 1500, 2000.
  EXPECT_TRUE(io.WriteBorderLayers(stack, 1));
  EXPECT_EQ(io.LayerCount(), 3u);
  EXPECT_EQ(io.LayerStep(), 500);
  io.File().Close();
  ASSERT_TRUE(io.DoFinalize());
  const auto bytes = ReadAllBytes(dir.Path() / "base.slc");
  const std::string header = "-SLCVER 2.0 -UNIT INCH -TYPE SUPPORT -PACKAGE VELTRANE -EXTENTS ";
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);

  M2DSliceIO_slc in;
  ASSERT_TRUE(in.Open(dir.WideFile("base.slc"), 0));
  ASSERT_TRUE(in.DoReadHeader(0));
  M2DSlice s;
  std::vector<int32_t> zs, counts;
  while (in.ReadLayer(s, false)) {
    zs.push_back(s.Height.Z);
    counts.push_back(s.Contours.ContourCount);
  }
  EXPECT_EQ(zs, (std::vector<int32_t>{1000, 1500, 2000}));
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 0, 1}));
}

TEST(SlcFormat, BorderLayersReportRefusedLayers) {
  TempFolder dir;
  WriteAllBytes(dir.Path() / "in.slc", HandMadeInchFile());
  MBorderLayerStack stack;
  AddRing(stack.Layers.emplace_back(), kOuter);
  M2DSliceIO_slc io;
  ASSERT_TRUE(io.Open(dir.WideFile("in.slc"), 0));  // open, but for reading: every layer is refused
  EXPECT_FALSE(io.WriteBorderLayers(stack, 1));
  // Refused layers must not be counted, and the comparison below checks that the input file was
  // not changed either.
  EXPECT_EQ(io.LayerCount(), 0u);
  io.File().Close();
  EXPECT_EQ(ReadAllBytes(dir.Path() / "in.slc"), HandMadeInchFile());
}

}  // namespace
}  // namespace Vorpex
