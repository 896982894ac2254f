// The point cache file: golden bytes of a small part, round trips, the
// validity checks and damaged files.

#include "points/PointCache.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh/SharedData.h"
#include "mesh/WideFile.h"
#include "mesh/tests/support/SliceTestSupport.h"

namespace Vorpex {
namespace {

using testing::ReadAllBytes;
using testing::TempFolder;
using testing::WriteAllBytes;

// The ready bits that a read has to leave on each layer, whether it succeeds or fails.
// ExpectAllMarked tests them in one call.
constexpr uint32_t kMarks = ReadyIslands | ReadyPoints | ReadyFinal;

// Little-endian file images built by hand.
class Bytes {
 public:
  // Adds the characters alone, without a length or a terminating zero, so the magic word takes 11
  // bytes and the number after it starts at offset 11.
  Bytes& Text(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // The low byte goes first: Le(0x0102, 2) adds 02 01. Shifting the value instead of copying its
  // memory gives the same image on any host. n must not exceed 8, because shifting a 64-bit value
  // by 64 or more is undefined.
  Bytes& Le(uint64_t v, int n) {
    for (int k = 0; k < n; ++k) bytes_.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return *this;
  }
  Bytes& U8(uint8_t v) { return Le(v, 1); }
  Bytes& U16(uint16_t v) { return Le(v, 2); }
  Bytes& U32(uint32_t v) { return Le(v, 4); }
  // The cast keeps the two's complement pattern, so -20 becomes EC FF FF FF.
  Bytes& I32(int32_t v) { return Le(static_cast<uint32_t>(v), 4); }
  Bytes& U64(uint64_t v) { return Le(v, 8); }
  // The bit pattern is copied into an integer first. Converting the value itself would lose the
  // fraction of 45.5.
  Bytes& F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return Le(bits, 8);
  }
  Bytes& Append(const Bytes& other) {
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// No two fields share a value, so a field written in the place of another shows up in the bytes.
// ParameterBlock spells out the same values in file order, and the two have to be changed
// together.
MPointCacheParameters SampleParameters() {
  MPointCacheParameters p;
  p.Version = 99;  // written as 12 all the same
  p.LaserBeamDiameter = 1001;
  p.MinimumSelfSupportAngle = 45.5;
  p.PointInfluenceRegion = 1003;
  p.BorderPointInfluenceRegion = 1004;
  p.NoSupportOffset = 1005;
  p.XYOffset = 1006;
  p.WindowLength = 7;
  p.BorderPointContactWidth = 1008;
  p.InteriorPointContactWidth = 1009;
  p.AnchorContactWidth = 1010;
  p.LayerThickness = 1011;
  p.SlicePosition = 2;
  p.InputCrc = 0xDEADBEEF;
  return p;
}

// Comes to 60 bytes: the version and one more 32-bit number, a double at offset 8, then eleven
// 32-bit numbers. The offset of the first layer record in ValueWidthFollowsTheLargestIndex and the
// 59-byte row further down rest on this size.
Bytes ParameterBlock() {
  Bytes b;
  b.U32(12).U32(1001).F64(45.5);
  for (uint32_t v : {1003u, 1004u, 1005u, 1006u, 7u, 1008u, 1009u, 1010u, 1011u, 2u, 0xDEADBEEFu}) b.U32(v);
  return b;
}

// Returns the stored point itself, so that a caller can go on to set fields that have no argument
// here, such as the state values.
MSupportPoint& AddPoint(MIslandRecord& island, int32_t x, int32_t y, int32_t z, uint8_t flags = 0, uint8_t state = 0) {
  MSupportPoint& p = island.Points.AppendNew();
  p.X = x, p.Y = y, p.Z = z, p.Flags = flags, p.State = state;
  return p;
}

// The small part of the golden file: three layers 1000 apart.
//   layer 0: contours {0, 1, 0}; island 0 (-1, 0) with a border point and a
//            state-1 anchor point; island 1 (-1, -1) without points
//   layer 1: contour {0}; island 0 (0, -1) with a state-2 point
//   layer 2: no contours
void FillSmallPart(MSharedData& part) {
  part.SetLayerGrid(1000, 1000, 3);
  MSharedDataLayer& l0 = part.Layers()[0];
  l0.ContourMap = {0, 1, 0};
  l0.Islands.resize(2);
  // A link is recorded on both sides: this Above and the Below of layer 1's island name each
  // other. Links that are not set here stay -1.
  l0.Islands[0].Above = 0;
  AddPoint(l0.Islands[0], 10, -20, 1000, MSupportPoint::BorderPoint | MSupportPoint::LoneIsland);
  MSupportPoint& reachable = AddPoint(l0.Islands[0], 30, 40, 1000, MSupportPoint::Anchor, 1);
  reachable.StateValues[0] = 7;
  reachable.StateValues[1] = -8;
  reachable.ContactWidth = 555;  // not stored
  MSharedDataLayer& l1 = part.Layers()[1];
  l1.ContourMap = {0};
  l1.Islands.resize(1);
  l1.Islands[0].Below = 0;
  AddPoint(l1.Islands[0], -50, 60, 2000, MSupportPoint::BorderPoint | MSupportPoint::Anchor, 2);
}

// Fields of the golden image a damaged-file row may change.
struct Image {
  // The size counts what follows it in section 1: 8 bytes for N and 12 for each point, 8 + 12 * 3
  // = 44. Changing one of the two alone makes them disagree.
  uint64_t Size1 = 44, N = 3;
  int64_t PointsKept = 3;        // points actually in section 1
  uint32_t L0Header = 4 * 3 + 1;  // three 8-bit entries
  uint8_t L0Entry2 = 0;
  // In a record of 8-bit values 255 stands for -1, no island.
  uint8_t L0Island0Below = 255, L0Island0Above = 0;
  uint8_t L1Island0Below = 0;
  uint32_t L1Island0Points = 1;
  // Added to the true size of the body, so -1 announces one byte less than is there.
  int64_t Section2SizeChange = 0;
};

// The file the small part writes, byte by byte.
Bytes SmallPartImage(const Image& f = {}) {
  Bytes section1;
  section1.Text("vorpex_pnts").U64(1).U64(f.Size1).U64(f.N);
  const int32_t xyz[3][3] = {{10, -20, 1000}, {30, 40, 1000}, {-50, 60, 2000}};
  // Section 1 holds bare coordinates. The flags and states of the same points come in section 2,
  // in the same order.
  for (int64_t k = 0; k < f.PointsKept; ++k) section1.I32(xyz[k][0]).I32(xyz[k][1]).I32(xyz[k][2]);
  Bytes body;
  body.Append(ParameterBlock());
  // In a point's byte the two low bits are the flags and the state starts at bit 2: state 1 with
  // the anchor flag is 4 * 1 + 2 = 6, and state 2 with both flags is 4 * 2 + 3 = 11. Only the
  // state-1 point is followed by its two values.
  body.U8(0x01);                   // border point; LoneIsland is not stored
  body.U8(0x06).I32(7).I32(-8);    // state 1, anchor, its two values
  body.U8(0x0B);                   // state 2, border point and anchor
  // A layer record is a header of 4 * contour count + width code, one map entry for each contour,
  // then for each island the links below and above and a 32-bit point count. The number of islands
  // is not written. It follows from the map: {0, 1, 0} gives two.
  body.U32(f.L0Header).U8(0).U8(1).U8(f.L0Entry2);
  body.U8(f.L0Island0Below).U8(f.L0Island0Above).U32(2);
  body.U8(255).U8(255).U32(0);
  body.U32(4 * 1 + 1).U8(0);
  body.U8(f.L1Island0Below).U8(255).U32(f.L1Island0Points);
  body.U32(1);  // layer 2: no contours
  Bytes out;
  // The body has to be complete before this line, because its size is written ahead of it.
  out.Append(section1).U64(0x8000000000000002ull).U64(body.Size() + f.Section2SizeChange).Append(body);
  return out;
}

// The stream goes straight to WritePointCache and is not closed here. The tests open the path
// again right afterwards, so they rely on that call having pushed out all buffered bytes.
bool WriteCache(const MSharedData& part, const std::wstring& path,
                const MPointCacheParameters& parameters = SampleParameters()) {
  return WritePointCache(part, parameters, OpenFile(path, "wb"));
}

// The part of a point that the file can restore, gathered so that whole lists compare with one ==.
// V0 and V1 are -1 for a point whose state values were not stored.
struct PointFields {
  int32_t X, Y, Z;
  uint8_t Flags, State;
  int32_t V0, V1;
  bool operator==(const PointFields&) const = default;
};

// Meant for parts that were read. The two expectations inside hold for each loaded point, but not
// for the part FillSmallPart builds, where one point has a contact width of 555.
std::vector<PointFields> PointsOf(const MIslandRecord& island) {
  std::vector<PointFields> out;
  for (const auto* e = island.Points.First; e; e = e->Next) {
    const MSupportPoint& p = e->Data;
    out.push_back({p.X, p.Y, p.Z, p.Flags, p.State, p.StateValues[0], p.StateValues[1]});
    EXPECT_EQ(p.StateByte, 1);
    EXPECT_EQ(p.ContactWidth, 0u);
  }
  return out;
}

// Called after failed reads as well as good ones, since a read must mark the layers in both cases.
void ExpectAllMarked(const MSharedData& part) {
  for (size_t i = 0; i < part.Layers().size(); ++i) EXPECT_TRUE(part.Layers()[i].IsReady(kMarks)) << "layer " << i;
}

// A failed read leaves no record behind that a later stage could follow.
void ExpectNoIslands(const MSharedData& part) {
  for (size_t i = 0; i < part.Layers().size(); ++i) {
    EXPECT_TRUE(part.Layers()[i].Islands.empty()) << "layer " << i;
    EXPECT_TRUE(part.Layers()[i].ContourMap.empty()) << "layer " << i;
  }
}

// ---- the format ----

TEST(PointCacheTest, SmallPartWritesTheGoldenBytes) {
  TempFolder dir;
  MSharedData part;
  FillSmallPart(part);
  const std::wstring path = dir.WideFile("part.vorpex_pnts");
  ASSERT_TRUE(WriteCache(part, path));
  EXPECT_EQ(ReadAllBytes(dir.Path() / "part.vorpex_pnts"), SmallPartImage().Get());
}

TEST(PointCacheTest, RoundTripRestoresRecordsAndParameters) {
  TempFolder dir;
  MSharedData written;
  FillSmallPart(written);
  const std::string folder = dir.Path().string();
  // The folder is widened character by character, which is right for an ASCII path only. The file
  // name itself goes beyond ASCII, so the round trip also covers the conversion of wide paths.
  const std::wstring path = std::wstring(folder.begin(), folder.end()) + L"/Teil \u00fc \u90e8\u54c1.vorpex_pnts";
  ASSERT_TRUE(WriteCache(written, path));

  MSharedData read;
  // The file carries no layer count, so the grid must be set before the read, with as many layers
  // as the written part had.
  read.SetLayerGrid(1000, 1000, 3);
  MPointCacheParameters parameters;
  ASSERT_TRUE(ReadPointCache(path, read, parameters));
  MPointCacheParameters expected = SampleParameters();
  expected.Version = 12;
  EXPECT_EQ(parameters, expected);
  ExpectAllMarked(read);
  const auto& layers = read.Layers();
  EXPECT_EQ(layers[0].ContourMap, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(layers[1].ContourMap, (std::vector<int32_t>{0}));
  EXPECT_TRUE(layers[2].ContourMap.empty());
  ASSERT_EQ(layers[0].Islands.size(), 2u);
  ASSERT_EQ(layers[1].Islands.size(), 1u);
  EXPECT_TRUE(layers[2].Islands.empty());
  EXPECT_EQ(layers[0].Islands[0].Below, -1);
  EXPECT_EQ(layers[0].Islands[0].Above, 0);
  EXPECT_EQ(layers[0].Islands[1].Above, -1);
  EXPECT_EQ(layers[1].Islands[0].Below, 0);
  EXPECT_EQ(PointsOf(layers[0].Islands[0]),
            (std::vector<PointFields>{{10, -20, 1000, MSupportPoint::BorderPoint, 0, -1, -1},
                                      {30, 40, 1000, MSupportPoint::Anchor, 1, 7, -8}}));
  EXPECT_TRUE(PointsOf(layers[0].Islands[1]).empty());
  EXPECT_EQ(PointsOf(layers[1].Islands[0]),
            (std::vector<PointFields>{{-50, 60, 2000, MSupportPoint::BorderPoint | MSupportPoint::Anchor, 2, -1, -1}}));
}

// The width of a layer record's values follows the largest of its contour
// count and its links, so that 255 and 0xFFFF never stand for an index.
TEST(PointCacheTest, ValueWidthFollowsTheLargestIndex) {
  // Code 1 means 8-bit values, 2 means 16-bit and 0 means 32-bit. The contour count itself is
  // compared, not the highest index: 255 contours need only the indices 0 to 254, yet get 16 bits.
  // A link of 254 still fits 8 bits, while 255 would read as -1 and forces 16, even though layer 1
  // has a single contour.
  struct Row {
    const char* Name;
    uint32_t Islands;  // of layer 0, one contour each
    int32_t Below;     // of layer 1's single island; no layer 1 when -2
    uint32_t Code0, Code1;
  } rows[] = {
      {"254 contours", 254, -2, 1, 0},        {"255 contours", 255, -2, 2, 0},
      {"65534 contours", 65534, -2, 2, 0},    {"65535 contours", 65535, -2, 0, 0},
      {"link to island 254", 300, 254, 2, 1}, {"link to island 255", 300, 255, 2, 2},
      {"no islands", 0, -2, 1, 0},
  };
  TempFolder dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const uint64_t layerCount = row.Below == -2 ? 1 : 2;
    MSharedData part;
    part.SetLayerGrid(0, 100, layerCount);
    MSharedDataLayer& l0 = part.Layers()[0];
    l0.Islands.resize(row.Islands);
    for (uint32_t i = 0; i < row.Islands; ++i) l0.ContourMap.push_back(static_cast<int32_t>(i));
    if (layerCount == 2) {
      part.Layers()[1].ContourMap = {0};
      part.Layers()[1].Islands.resize(1);
      part.Layers()[1].Islands[0].Below = row.Below;
      // Completes the link from the other side. Both link rows have 300 islands, so 254 and 255
      // are valid indices.
      l0.Islands[row.Below].Above = 0;
    }
    const std::wstring path = dir.WideFile("w.vorpex_pnts");
    ASSERT_TRUE(WriteCache(part, path));
    const std::vector<uint8_t> bytes = ReadAllBytes(dir.Path() / "w.vorpex_pnts");
    // No points: the first layer record starts after both section heads and the block.
    const size_t at0 = 35 + 16 + 60;
    ASSERT_GE(bytes.size(), at0 + 4);
    uint32_t header0;
    std::memcpy(&header0, &bytes[at0], 4);
    EXPECT_EQ(header0, 4 * row.Islands + row.Code0);
    if (layerCount == 2) {
      const size_t width0 = row.Code0 == 1 ? 1 : row.Code0 == 2 ? 2 : 4;
      // Each island of layer 0 has one contour, hence one map entry and two links of width0 bytes,
      // plus the 4-byte point count. With 300 islands at 2 bytes the record takes 4 + 300 * 10 =
      // 3004 bytes.
      const size_t at1 = at0 + 4 + row.Islands * (3 * width0 + 4);
      ASSERT_GE(bytes.size(), at1 + 4);
      uint32_t header1;
      std::memcpy(&header1, &bytes[at1], 4);
      EXPECT_EQ(header1, 4u + row.Code1);
    }

    MSharedData read;
    read.SetLayerGrid(0, 100, layerCount);
    MPointCacheParameters parameters;
    ASSERT_TRUE(ReadPointCache(path, read, parameters));
    for (uint64_t i = 0; i < layerCount; ++i) {
      EXPECT_EQ(read.Layers()[i].ContourMap, part.Layers()[i].ContourMap);
      ASSERT_EQ(read.Layers()[i].Islands.size(), part.Layers()[i].Islands.size());
      for (size_t k = 0; k < part.Layers()[i].Islands.size(); ++k) {
        EXPECT_EQ(read.Layers()[i].Islands[k].Below, part.Layers()[i].Islands[k].Below);
        EXPECT_EQ(read.Layers()[i].Islands[k].Above, part.Layers()[i].Islands[k].Above);
      }
    }
  }
}

// A hole that no outer contour encloses has the map entry -1; it reads back
// as -1 and adds no island.
TEST(PointCacheTest, UnenclosedHoleEntryRoundTrips) {
  TempFolder dir;
  MSharedData part;
  part.SetLayerGrid(0, 100, 1);
  // Two contours but one island: a reader that took the contour count for the island count would
  // create one too many.
  part.Layers()[0].ContourMap = {0, -1};
  part.Layers()[0].Islands.resize(1);
  const std::wstring path = dir.WideFile("h.vorpex_pnts");
  ASSERT_TRUE(WriteCache(part, path));
  MSharedData read;
  read.SetLayerGrid(0, 100, 1);
  MPointCacheParameters parameters;
  ASSERT_TRUE(ReadPointCache(path, read, parameters));
  EXPECT_EQ(read.Layers()[0].ContourMap, (std::vector<int32_t>{0, -1}));
  EXPECT_EQ(read.Layers()[0].Islands.size(), 1u);
}

// Section 1 alone: one island per layer, the points up to its z; points
// above the top layer are dropped.
TEST(PointCacheTest, PointsOnlyFileGivesOneIslandPerLayer) {
  Bytes image;
  // The size is 8 bytes for N and 12 for each of the five points, 68 in all, and the file ends
  // right after them.
  image.Text("vorpex_pnts").U64(1).U64(8 + 12 * 5).U64(5);
  const int32_t xyz[5][3] = {{1, 1, 250}, {2, 2, 50}, {3, 3, 200}, {4, 4, 400}, {5, 5, 150}};
  for (const auto& p : xyz) image.I32(p[0]).I32(p[1]).I32(p[2]);
  TempFolder dir;
  WriteAllBytes(dir.Path() / "p.vorpex_pnts", image.Get());
  const std::wstring path = dir.WideFile("p.vorpex_pnts");

  std::FILE* file = OpenFile(path, "rb");
  ASSERT_NE(file, nullptr);
  bool pointsOnly = false;
  EXPECT_TRUE(CheckPointCacheSections(file, pointsOnly));
  EXPECT_TRUE(pointsOnly);
  std::fclose(file);

  MSharedData part;
  // The layers lie at 100, 200 and 300. The point at exactly 200 belongs to layer 1, and the one
  // at 400 is above the top.
  part.SetLayerGrid(100, 100, 3);
  MPointCacheParameters parameters;
  ASSERT_TRUE(ReadPointCache(path, part, parameters));
  ExpectAllMarked(part);
  // Within a layer the points come in order of z, not of the file: in layer 1 the point at 150
  // precedes the one at 200, which was written earlier. Without section 2 the flags and states are
  // 0 and the state values -1.
  const std::vector<std::vector<PointFields>> expected = {
      {{2, 2, 50, 0, 0, -1, -1}},
      {{5, 5, 150, 0, 0, -1, -1}, {3, 3, 200, 0, 0, -1, -1}},
      {{1, 1, 250, 0, 0, -1, -1}},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(part.Layers()[i].Islands.size(), 1u);
    EXPECT_EQ(part.Layers()[i].Islands[0].Below, -1);
    EXPECT_EQ(part.Layers()[i].Islands[0].Above, -1);
    EXPECT_EQ(PointsOf(part.Layers()[i].Islands[0]), expected[i]);
  }
}

// ---- the validity checks ----

TEST(PointCacheTest, SectionCheckAcceptsExactlyTheWholeSections) {
  const Bytes full = SmallPartImage();
  // The 35 bytes up to and including N, and three points of 12 bytes each.
  std::vector<uint8_t> section1(full.Get().begin(), full.Get().begin() + 35 + 36);
  // Header tells whether the parameters can be read. It is independent of Ok: a file with one byte
  // too many or too few at its end fails the section check, yet its parameter block is whole. A
  // points-only file is the reverse, valid but without a block.
  struct Row {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Ok, PointsOnly, Header;
  };
  // Takes its bytes by value, so the image it is given stays unchanged for the other rows. It
  // first cuts bytes from the end, then appends the tail.
  auto with = [](std::vector<uint8_t> bytes, size_t cut, std::vector<uint8_t> tail) {
    bytes.resize(bytes.size() - cut);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  std::vector<uint8_t> badMagic = full.Get();
  badMagic[0] = 'V';
  std::vector<uint8_t> longSection1 = section1;
  // Offset 19 is the low byte of the section size, after 11 bytes of magic and the 8-byte section
  // number. It was 44.
  longSection1[19] = 45;  // one byte more than the file holds
  const Row rows[] = {
      {"both sections", full.Get(), true, false, true},
      {"points only", section1, true, true, false},
      {"one byte appended", with(full.Get(), 0, {0}), false, false, true},
      {"last byte missing", with(full.Get(), 1, {}), false, false, true},
      {"section 2 size one short", SmallPartImage({.Section2SizeChange = -1}).Get(), false, false, true},
      {"points only, one byte appended", with(section1, 0, {0}), false, false, false},
      {"points only, a tag without size", with(section1, 0, {2, 0, 0, 0, 0, 0, 0, 0x80}), false, false, false},
      {"section 1 beyond the file", longSection1, false, false, false},
      {"wrong magic", badMagic, false, false, false},
      {"empty file", {}, false, false, false},
  };
  TempFolder dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    WriteAllBytes(dir.Path() / "c.vorpex_pnts", row.Bytes);
    std::FILE* file = OpenFile(dir.WideFile("c.vorpex_pnts"), "rb");
    ASSERT_NE(file, nullptr);
    // Starts as the opposite of the expected answer, so a check that succeeds without setting it
    // is noticed.
    bool pointsOnlyOut = !row.PointsOnly;
    EXPECT_EQ(CheckPointCacheSections(file, pointsOnlyOut), row.Ok);
    if (row.Ok) {
      EXPECT_EQ(pointsOnlyOut, row.PointsOnly);
    }
    MPointCacheParameters parameters;
    // Uses the same stream without rewinding it, so the header read must work from wherever the
    // section check left the position.
    EXPECT_EQ(ReadPointCacheHeader(file, parameters), row.Header);
    if (row.Header) {
      EXPECT_EQ(parameters.InputCrc, 0xDEADBEEFu);
    }
    std::fclose(file);
  }
}

TEST(PointCacheTest, ParameterBlockNeedsItsVersionAndAllItsBytes) {
  struct Row {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Ok;
  };
  std::vector<uint8_t> block = ParameterBlock().Get();
  // The version is the first number of the block, so changing byte 0 is enough to turn 12 into 11.
  std::vector<uint8_t> version11 = block, shortBlock = block;
  version11[0] = 11;
  shortBlock.pop_back();
  const Row rows[] = {{"whole block", block, true}, {"version 11", version11, false}, {"59 bytes", shortBlock, false}};
  TempFolder dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    WriteAllBytes(dir.Path() / "b", row.Bytes);
    std::FILE* file = OpenFile(dir.WideFile("b"), "rb");
    MPointCacheParameters parameters;
    EXPECT_EQ(ReadPointCacheParameterBlock(file, parameters), row.Ok);
    if (row.Ok) {
      MPointCacheParameters expected = SampleParameters();
      expected.Version = 12;
      EXPECT_EQ(parameters, expected);
    }
    std::fclose(file);
  }
}

// ---- damaged files ----

// Counts that disagree with the file or with each other fail the read, and
// every layer is marked all the same.
TEST(PointCacheTest, DamagedCountsAndLinksFail) {
  // Each row changes the image in one respect. Size 45 leaves 37 bytes for points, which is no
  // multiple of 12. A size of 8 + 12 * 1000 agrees with its N but not with the file length. With
  // width code 0 the bytes 0, 1, 0, 255 are taken as one entry, 0xFF000100. The islands claim 2 +
  // 0 + 1 points, so a last count of 2 asks for a fourth point and 0 leaves one unassigned.
  struct Row {
    const char* Name;
    Image Fields;
  } rows[] = {
      // 12 N + 8 wraps to 44 in 64 bits: N must not be trusted.
      {"point count that wraps", {.N = 3 + (uint64_t{1} << 62)}},
      {"point count beyond the section", {.Size1 = 8 + 12 * 1000, .N = 1000}},
      {"section size without whole points", {.Size1 = 45}},
      {"contour map entry beyond the map", {.L0Entry2 = 3}},
      {"width code that misreads the values", {.L0Header = 4 * 3 + 0}},
      {"more points than are left", {.L1Island0Points = 2}},
      {"points left over", {.L1Island0Points = 0}},
      {"link below the first layer", {.L0Island0Below = 0}},
      {"link to a missing island below", {.L1Island0Below = 2}},
      {"link to a missing island above", {.L0Island0Above = 1}},
  };
  TempFolder dir;
  const std::wstring path = dir.WideFile("d.vorpex_pnts");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    WriteAllBytes(dir.Path() / "d.vorpex_pnts", SmallPartImage(row.Fields).Get());
    // A new part for each row, so that marks left by an earlier read cannot satisfy the checks.
    MSharedData part;
    part.SetLayerGrid(1000, 1000, 3);
    MPointCacheParameters parameters;
    EXPECT_FALSE(ReadPointCache(path, part, parameters));
    ExpectAllMarked(part);
    ExpectNoIslands(part);
  }
  // The unchanged image loads.
  WriteAllBytes(dir.Path() / "d.vorpex_pnts", SmallPartImage().Get());
  // This control shows that the rows above fail because of their changed fields and not because of
  // the image itself.
  MSharedData part;
  part.SetLayerGrid(1000, 1000, 3);
  MPointCacheParameters parameters;
  EXPECT_TRUE(ReadPointCache(path, part, parameters));
  // A missing file fails, and marks too.
  MSharedData missing;
  missing.SetLayerGrid(1000, 1000, 3);
  EXPECT_FALSE(ReadPointCache(dir.WideFile("missing.vorpex_pnts"), missing, parameters));
  ExpectAllMarked(missing);
}

// What any loaded part must show: links within the neighbouring layers and
// every point of section 1 in some island.
void ExpectLoadedPartConsistent(const MSharedData& part, uint64_t n) {
  uint64_t points = 0;
  const auto& layers = part.Layers();
  for (size_t i = 0; i < layers.size(); ++i) {
    for (const MIslandRecord& island : layers[i].Islands) {
      points += island.Points.Count;
      // The first layer has nothing below and the last nothing above, so there only a negative
      // link passes. The sizes are cast to signed because -1 compared with an unsigned size would
      // count as a huge number.
      EXPECT_LT(island.Below, i == 0 ? 0 : static_cast<int32_t>(layers[i - 1].Islands.size()));
      EXPECT_LT(island.Above, i + 1 == layers.size() ? 0 : static_cast<int32_t>(layers[i + 1].Islands.size()));
    }
  }
  EXPECT_EQ(points, n);
}

// Every prefix of a valid file fails (but the one that ends after section
// 1, a points-only file); every single-byte change either fails or loads a
// consistent part; every layer is marked in all cases.
TEST(PointCacheTest, PrefixesAndFlippedBytesNeverLeaveLayersUnmarked) {
  const std::vector<uint8_t> image = SmallPartImage().Get();
  TempFolder dir;
  const std::wstring path = dir.WideFile("f.vorpex_pnts");
  // Writes the bytes, reads them into a new part and checks the outcome. The result goes out
  // through loaded, so the caller can add its own expectation.
  const auto load = [&](const std::vector<uint8_t>& bytes, bool& loaded) {
    WriteAllBytes(dir.Path() / "f.vorpex_pnts", bytes);
    MSharedData part;
    part.SetLayerGrid(1000, 1000, 3);
    MPointCacheParameters parameters;
    loaded = ReadPointCache(path, part, parameters);
    ExpectAllMarked(part);
    if (loaded) {
      ExpectLoadedPartConsistent(part, 3);
    } else {
      ExpectNoIslands(part);
    }
  };
  for (size_t size = 0; size < image.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "prefix of " << size << " bytes");
    bool loaded;
    load(std::vector<uint8_t>(image.begin(), image.begin() + size), loaded);
    // At 71 bytes the file is section 1 alone. Its points lie at z 1000 and 2000, not above the
    // top layer, so all three are kept and the count in load still holds.
    EXPECT_EQ(loaded, size == 35 + 36);
  }
  size_t failed = 0;
  for (size_t at = 0; at < image.size(); ++at) {
    // Inverts the lowest bit, the highest bit and all bits in turn. None of the masks is 0, so the
    // byte is different each time.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE(::testing::Message() << "byte " << at << " ^ " << int(flip));
      std::vector<uint8_t> bytes = image;
      bytes[at] ^= flip;
      bool loaded;
      load(bytes, loaded);
      failed += loaded ? 0 : 1;
    }
  }
  // A fixed seed makes each run try the same 200 files, so a failing round can be repeated.
  uint32_t seed = 7;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes = image;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // The position skips the low 8 bits of the seed, which repeat with a short period in such a
      // generator. Two writes may hit the same byte, so a round changes at most four. These rounds
      // do not count towards failed.
      bytes[(seed >> 8) % bytes.size()] = static_cast<uint8_t>(seed >> 24);
    }
    SCOPED_TRACE(::testing::Message() << "random round " << round);
    bool loaded;
    load(bytes, loaded);
  }
  // The loop above tries three changes for each byte, so more than a third of them have to be
  // rejected.
  EXPECT_GT(failed, image.size());  // the structure bytes are checked, not just read
}

// ---- writing errors ----

TEST(PointCacheTest, WriteReportsEveryFailure) {
  MSharedData part;
  FillSmallPart(part);
  TempFolder dir;
  // The file must exist before the table below opens it for reading.
  WriteAllBytes(dir.Path() / "ro", {});
  // The streams are opened while the table is built, and each is used for one write. On the full
  // device opening succeeds, and an image this small can sit in the stream's buffer, so the error
  // may first appear when the buffer is flushed. A writer that looked only at its single writes
  // would miss it.
  struct Row {
    const char* Name;
    std::FILE* File;
  } rows[] = {
      {"a device that is full", std::fopen("/dev/full", "wb")},
      {"a file open for reading", OpenFile(dir.WideFile("ro"), "rb")},
      {"no file", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_FALSE(WritePointCache(part, SampleParameters(), row.File));
  }
}

// ---- the input file's CRC ----

TEST(PointCacheTest, FileCrcIsZipsCrc32) {
  // Noise with lengths on both sides of 256, where code that works through a file in blocks would
  // go wrong at an edge. The seed is fixed, so the bytes are the same in each run.
  std::vector<uint8_t> noise(257);
  uint32_t seed = 12345;
  for (uint8_t& b : noise) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  const std::string check = "123456789";
  struct Row {
    const char* Name;
    std::vector<uint8_t> Bytes;
    uint32_t Crc;  // 0: zlib's crc32 of the bytes in one call
  } rows[] = {
      {"the check string", std::vector<uint8_t>(check.begin(), check.end()), 0xCBF43926u},
      {"255 bytes", std::vector<uint8_t>(noise.begin(), noise.begin() + 255), 0},
      {"256 bytes", std::vector<uint8_t>(noise.begin(), noise.begin() + 256), 0},
      {"257 bytes", noise, 0},
      {"empty", {}, 0},
  };
  TempFolder dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    WriteAllBytes(dir.Path() / "input.stl", row.Bytes);
    const uint32_t expected =
        row.Crc != 0 ? row.Crc
                     : static_cast<uint32_t>(crc32(0L, row.Bytes.data(), static_cast<uInt>(row.Bytes.size())));
    EXPECT_EQ(FileCrc32(dir.WideFile("input.stl")), expected);
  }
  // A missing file gives 0, which is also the CRC of an empty file, so the result alone does not
  // tell the two apart.
  EXPECT_EQ(FileCrc32(dir.WideFile("missing.stl")), 0u);
}

}  // namespace
}  // namespace Vorpex
