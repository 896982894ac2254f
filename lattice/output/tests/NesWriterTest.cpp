// The NES file of a hand-built lattice, read back byte by byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lattice/output/NesWriter.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

// A lattice record without set-up: the test owns the columns and cells.
struct FakeLattice {
  // The grid gets bare pointers into the two vectors, so neither they nor the inner vectors may be
  // resized afterwards, and a copied FakeLattice would still point at the original's storage.
  FakeLattice(uint64_t columns, uint64_t rows, uint64_t levels)
      // Value-initialised (zero) records: g++ 12 at -O3 takes a fill with an
      // explicit zero record for a write past the allocation (-Wstringop-overflow).
      : ColumnWords(columns * rows),
        Levels(levels, std::vector<Cell>(columns * rows, Cell{0})) {
    Grid.CellsPerRow = columns;
    Grid.RowCount = rows;
    Grid.CellsPerLevel = columns * rows;
    Grid.LevelCount = levels;
    Grid.Columns = ColumnWords.data();
    for (auto& level : Levels) Grid.LevelCells.push_back(level.data());
  }
  // Grid is declared last and so destroyed first. Clearing Columns keeps its destructor from
  // seeing memory that ColumnWords owns.
  ~FakeLattice() { Grid.Columns = nullptr; }

  std::vector<ColumnRecord> ColumnWords;
  std::vector<std::vector<Cell>> Levels;
  MDiamondGrid Grid;
};

// Returns whatever reached the file even when the writer reports failure, which lets the refusal
// and abort tests check how far it got. Pass ok to see the result; without it a failure goes
// unnoticed here.
std::string WriteToBytes(const MDiamondGrid& grid, bool* ok = nullptr) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  const bool written = WriteNesFile(f, grid);
  if (ok) *ok = written;
  std::string bytes;
  std::rewind(f);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Every byte is followed by a space, the last one too, so expected strings must end with a space.
// Going through unsigned char keeps bytes from 0x80 up at two digits.
std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

TEST(NesWriter, HeaderOfAFakeLatticeMatchesTheGoldenBytes) {
  FakeLattice fake(3, 2, 1);
  MDiamondGrid& g = fake.Grid;
  g.ColumnOriginX = -100;
  g.RowOriginY = 0x01020304;
  g.LatticeBottomZ = 50000;
  g.VerticalPitch = 20000;
  g.HalfDiamondWidth = 15000;
  g.EnvelopeMinZ = 0;
  g.EnvelopeMaxZ = 2000000;
  g.HalfEdgeWidth = 1500;
  g.LayerStep = 500;
  g.MinimizePerforations = 1;
  g.Rotated = 1;
  g.RotationAngle = 0.5;
  g.RotationShiftX = -7;
  g.RotationShiftY = 8;
  g.FoundationNotchHeight = 3000;

  // Integers are stored low byte first: -100 is 9C FF FF FF and 0x01020304 is 04 03 02 01. The
  // angle 0.5 is an 8-byte double, 00 up to E0 3F, and starts at offset 64.
  const std::string golden =
      "4E 45 53 "
      "03 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
      "9C FF FF FF 04 03 02 01 50 C3 00 00 20 4E 00 00 98 3A 00 00 "
      "00 00 00 00 80 84 1E 00 DC 05 00 00 F4 01 00 00 "
      "01 00 00 00 00 00 00 E0 3F F9 FF FF FF 08 00 00 00 B8 0B 00 00 ";
  bool ok = false;
  const std::string bytes = WriteToBytes(g, &ok);
  ASSERT_TRUE(ok);
  ASSERT_GE(bytes.size(), 84u);
  EXPECT_EQ(Hex(bytes.substr(0, 84)), golden);
  // 3 bytes of column values, one level of 6 zero cells (one run word), five empty lists.
  EXPECT_EQ(bytes.size(), 84u + 3 + 2 + 5 * 8);
  // The cells start at 84 + 3 = 87, and a run word is simply its length, here 6.
  EXPECT_EQ(Hex(bytes.substr(87, 2)), "06 00 ");

  // Not rotated: angle and centre offsets are written as 0 whatever the record holds.
  g.Rotated = 0;
  // Bytes 64 to 79 are the 8-byte angle and the two 4-byte shifts; the record still holds 0.5, -7
  // and 8.
  EXPECT_EQ(Hex(WriteToBytes(g).substr(64, 16)), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
}

TEST(NesWriter, ColumnValuesKeepTheLowNibblesTwoPerByte) {
  FakeLattice fake(5, 1, 0);  // K = 5: the last byte holds one column
  const uint8_t marks[5] = {0x1F, 0x02, 0xA3, 0x04, 0xF5};
  for (int i = 0; i < 5; ++i) fake.ColumnWords[i].Marks = marks[i];
  fake.ColumnWords[1].Flags = 0xFF;  // only the low 4 bits of each word are kept
  fake.ColumnWords[1].Count = 0xFFFF;
  const std::string bytes = WriteToBytes(fake.Grid);
  ASSERT_EQ(bytes.size(), 84u + 3 + 5 * 8);
  // The earlier column takes the low nibble: 0x1F and 0x02 give 2F, 0xA3 and 0x04 give 43, and
  // 0xF5 alone gives 05.
  EXPECT_EQ(Hex(bytes.substr(84, 3)), "2F 43 05 ");
}

// One table row: the cells going in and the 16-bit words expected out. Name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct StreamRow {
  const char* Name;
  std::vector<uint64_t> Cells;
  std::vector<uint16_t> Words;
};

std::vector<uint64_t> Zeros(std::size_t n) { return std::vector<uint64_t>(n, 0); }

class NesCellStream : public ::testing::TestWithParam<StreamRow> {};

TEST_P(NesCellStream, EncodesRunsAndLiterals) {
  const StreamRow& row = GetParam();
  std::vector<Cell> cells;
  for (uint64_t v : row.Cells) cells.push_back(Cell{v});
  std::string out;
  AppendNesCellStream(cells.data(), cells.size(), out);
  std::vector<uint16_t> words;
  // Stops before a lone last byte, which the size check below reports instead.
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    words.push_back(static_cast<uint16_t>(static_cast<unsigned char>(out[i]) |
                                          (static_cast<unsigned char>(out[i + 1]) << 8)));
  }
  EXPECT_EQ(out.size() % 2, 0u);
  EXPECT_EQ(words, row.Words);
}

std::vector<uint64_t> Cat(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only zeros that begin a word can form a run, of 3 to 2047 cells. Anything else becomes a
// literal, which takes the next three cells even if they are zero: 7 and six zeros give a literal
// for 7, 0, 0 and then a run of 4. Whether a cell is zero is decided on all its bits, though only
// the low five are stored, so 0x20 breaks a run yet is written as 0. The cells 1, 2, 3 pack to
// 0x8000 + 1 + (2 << 5) + (3 << 10) = 0x8C41.
INSTANTIATE_TEST_SUITE_P(
    Table, NesCellStream,
    ::testing::Values(
        StreamRow{"SevenZerosAreOneRun", Zeros(7), {0x0007}},
        StreamRow{"RunOfThreeThenLeftoverLiteral", {0, 0, 0, 5}, {0x0003, 0x8005}},
        StreamRow{"LongRunSplitAt2047", Zeros(3000), {2047, 953}},
        StreamRow{"RunOf2048LeavesOneCellAsLiteral", Zeros(2048), {2047, 0x8000}},
        StreamRow{"NonZeroCellsWithZeroLowBitsAreLiterals", {0x20, 0x40, 0x100000000ull, 0, 0}, {0x8000, 0x8000}},
        StreamRow{"LiteralPacksThreeCellsLowBitsFirst", {1, 2, 3, 4}, {0x8C41, 0x8004}},
        StreamRow{"HighBitsAboveTheLowFiveAreDropped", {0xFF, 0x3E, 0x21}, {0x8000 | 0x1F | (0x1E << 5) | (0x01 << 10)}},
        StreamRow{"TwoZeroCellsAreAFinalLiteral", Zeros(2), {0x8000}},
        StreamRow{"ZerosAfterALiteralStartARun", Cat({7, 0, 0}, Zeros(4)), {0x8007, 0x0004}},
        StreamRow{"NoCellsNoWords", {}, {}}),
    [](const ::testing::TestParamInfo<StreamRow>& info) { return std::string(info.param.Name); });

// Reads the five connection lists back.
struct ReadRecord {
  std::vector<MConnectionPoint> Points;
  uint8_t Category = 0;
  std::vector<int32_t> Values;
};

// Reads from a given offset, low byte first, and throws when it runs past the end. It keeps a
// reference to the bytes, so the string must outlive the reader.
class Reader {
 public:
  Reader(const std::string& bytes, std::size_t at) : b_(bytes), at_(at) {}
  uint8_t U8() { return static_cast<uint8_t>(b_.at(at_++)); }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{U8()} << (8 * i);
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64() {
    uint64_t v = U32();
    // The low half was read in its own statement above; two U32 calls within one expression could
    // run in either order.
    return v | (uint64_t{U32()} << 32);
  }
  bool AtEnd() const { return at_ == b_.size(); }

 private:
  const std::string& b_;
  std::size_t at_;
};

// A record carries no length of its own: its size follows from its point count and from the list
// it is in. One wrong size therefore shifts everything after it, which is why callers also check
// AtEnd().
std::vector<std::vector<ReadRecord>> ReadLists(Reader& r) {
  static const int kValues[5] = {3, 3, 8, 4, 2};
  std::vector<std::vector<ReadRecord>> lists(5);
  for (int list = 0; list < 5; ++list) {
    const uint64_t count = r.U64();
    for (uint64_t i = 0; i < count; ++i) {
      ReadRecord rec;
      const int n = r.U8();
      for (int p = 0; p < n; ++p) {
        MConnectionPoint q;
        q.X = r.I32();
        q.Y = r.I32();
        q.Z = r.I32();
        rec.Points.push_back(q);
      }
      rec.Category = r.U8();
      for (int v = 0; v < kValues[list]; ++v) rec.Values.push_back(r.I32());
      lists[list].push_back(rec);
    }
  }
  return lists;
}

// Each field gets the tag plus an offset of its own, so a swapped field or a record in the wrong
// list shows in the numbers: tag 200 must come back as 210, 220, 230. The last point lies at 4000,
// which matters for tests that set the lattice base above it.
MUpwardsRegularConnection& AddRegular(MDiamondGrid& g, uint8_t kind, uint8_t category, int32_t tag) {
  MUpwardsRegularConnection& c = g.RegularConnections.emplace_back();
  c.Kind = kind;
  c.Category = category;
  c.Points = {{tag, tag + 1, 9000}, {tag, tag + 1, 4000}};
  c.ContactHalfWidth = tag + 10;
  c.HorizontalHalfHeight = static_cast<uint32_t>(tag + 20);
  c.StrutHalfWidth = tag + 30;
  c.BottomContactHalfWidth = tag + 40;
  return c;
}

TEST(NesWriter, ListsGroupConnectionsByKindInListOrder) {
  FakeLattice fake(1, 1, 0);
  MDiamondGrid& g = fake.Grid;
  // The base lies between the last points used below, 4000 and 5000, so both sides of the
  // comparison are covered.
  g.LatticeBottomZ = 5000;
  MConnectionLeg legs[4] = {};
  // Only the last of the four legs is filled, so the expected 71 to 75 can come from nowhere else.
  // The sixth number, 76, must not appear in the file.
  legs[3] = {71, 72, 73, 74, 75, 76, 0, 0, 0};
  MConnectionLeg otherLegs[4] = {};
  // Non-zero on purpose: the zeros expected for this connection then show that its legs were
  // passed over, not that they were empty.
  otherLegs[3] = {81, 82, 83, 84, 85, 86, 0, 0, 0};

  // Added in an order that differs from the list order. This one comes first but belongs in the
  // fourth list.
  AddRegular(g, UP2P, CategoryNormal, 100);
  AddRegular(g, UGr2P, CategoryBalancing, 200);
  AddRegular(g, UF2P, CategorySuction, 300).Legs = legs;  // ends at 4000, below the base: leg values
  MUpwardsRegularConnection& above = AddRegular(g, UF2P, CategoryNormal, 400);
  above.Legs = otherLegs;
  above.Points.back().Z = 5000;  // at the base, not below it: zeros
  AddRegular(g, DGu2P, CategoryNormal, 500);        // an upward kind 3 is not written
  AddRegular(g, Unclassified, CategoryNormal, 600);  // nor an unclassified one
  AddRegular(g, UGr2P, 7, 700);                      // an unknown category is written as 3

  MUpwardsVerticalConnection& v = g.VerticalConnections.emplace_back();
  v.Kind = UGr2P;
  v.Points = {{800, 801, 9000}, {800, 801, 8000}, {800, 801, 7000}};
  v.ContactHalfWidth = 810;
  v.StrutHalfWidth = 830;
  MUpwardsVerticalConnection& vf = g.VerticalConnections.emplace_back();
  vf.Kind = UF2P;  // four-legged only: a vertical one gets zeros
  // Ends at 1000, below the base, and still gets zeros: the height test alone doesn't bring in leg
  // values.
  vf.Points = {{900, 901, 9000}, {900, 901, 1000}};

  MDownwardsConnection& d = g.DownwardsConnections.emplace_back();
  d.Kind = DGu2P;
  d.Category = CategoryBalancing;
  d.Points = {{1000, 1001, 3000}, {1000, 1001, 2000}};
  d.HalfWidth = 1030;
  d.ContactHalfWidth = 1040;
  MDownwardsConnection& merged = g.DownwardsConnections.emplace_back();
  merged.Kind = UP2P;  // kind 2 records are not written
  merged.Points = {{1100, 1101, 3000}, {1100, 1101, 2000}};

  bool ok = false;
  const std::string bytes = WriteToBytes(g, &ok);
  ASSERT_TRUE(ok);
  Reader r(bytes, 84 + 1);  // K = 1: one byte of column values, no level
  const auto lists = ReadLists(r);
  // Also shows that the connections left out take up no bytes.
  EXPECT_TRUE(r.AtEnd());

  ASSERT_EQ(lists[0].size(), 3u);  // grid-to-part: regular ones, then the vertical one
  EXPECT_EQ(lists[0][0].Points[0].X, 200);
  EXPECT_EQ(lists[0][0].Category, 1);
  EXPECT_EQ(lists[0][0].Values, (std::vector<int32_t>{210, 220, 230}));
  EXPECT_EQ(lists[0][1].Points[0].X, 700);
  EXPECT_EQ(lists[0][1].Category, 3);
  EXPECT_EQ(lists[0][2].Points.size(), 3u);
  EXPECT_EQ(lists[0][2].Points[2].Z, 7000);
  EXPECT_EQ(lists[0][2].Values, (std::vector<int32_t>{810, 0, 830}));  // vertical: no horizontal half height

  EXPECT_TRUE(lists[1].empty());  // no gusset-to-part connection: count 0

  ASSERT_EQ(lists[2].size(), 3u);
  EXPECT_EQ(lists[2][0].Category, 2);
  EXPECT_EQ(lists[2][0].Values, (std::vector<int32_t>{310, 320, 330, 71, 72, 73, 74, 75}));
  EXPECT_EQ(lists[2][1].Values, (std::vector<int32_t>{410, 420, 430, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lists[2][2].Points[0].X, 900);
  // All eight values are 0, the three widths included, not just the five from the leg.
  EXPECT_EQ(lists[2][2].Values, (std::vector<int32_t>(8, 0)));

  ASSERT_EQ(lists[3].size(), 1u);
  EXPECT_EQ(lists[3][0].Values, (std::vector<int32_t>{110, 120, 130, 140}));

  ASSERT_EQ(lists[4].size(), 1u);
  EXPECT_EQ(lists[4][0].Category, 1);
  EXPECT_EQ(lists[4][0].Points[1].Z, 2000);
  EXPECT_EQ(lists[4][0].Values, (std::vector<int32_t>{1030, 1040}));
}

TEST(NesWriter, PointCountMustFitItsByte) {
  // 255 is the largest count one byte holds; 256 would be stored as 0 and the reader would lose
  // its place.
  for (const std::size_t n : {std::size_t{255}, std::size_t{256}}) {
    SCOPED_TRACE(n);
    FakeLattice fake(2, 1, 1);
    MUpwardsRegularConnection& c = AddRegular(fake.Grid, UGr2P, CategoryNormal, 1);
    c.Points.assign(n, MConnectionPoint{1, 2, 3});
    bool ok = false;
    const std::string bytes = WriteToBytes(fake.Grid, &ok);
    if (n == 255) {
      EXPECT_TRUE(ok);
      // header, one column byte, one level (a final literal of two cells), list 1 count
      ASSERT_GT(bytes.size(), 84u + 1 + 2 + 8);
      EXPECT_EQ(static_cast<unsigned char>(bytes[84 + 1 + 2 + 8]), 255);
      // After the list count come the point count, 255 points of 12 bytes, the category and three
      // 4-byte values, then four empty lists of 8 bytes each: 3201 bytes in total.
      EXPECT_EQ(bytes.size(), 84u + 1 + 2 + 8 + 1 + 255 * 12 + 1 + 12 + 4 * 8);
    } else {
      EXPECT_FALSE(ok);
      // The counts have to be checked before the header goes out, unlike an abort, which leaves
      // the header behind.
      EXPECT_TRUE(bytes.empty()) << "a refused lattice writes nothing";
    }
  }
}

TEST(NesWriter, AWriteErrorIsReported) {
  // This Linux device accepts the open but fails writes as if the disk were full.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  FakeLattice fake(4, 4, 2);
  // The whole file is 84 + 8 + 2 * 2 + 5 * 8 = 136 bytes, which can sit in the stream's buffer
  // without an error. The failure may appear only on flushing, so the writer has to see that
  // result before it returns.
  EXPECT_FALSE(WriteNesFile(full, fake.Grid));
  std::fclose(full);
}

// A cancelled run writes no level of cells: the 84-byte header and the 3
// bytes of the 6 columns' values, then nothing, and the file is refused.
TEST(NesWriter, AnAbortStopsBeforeTheCellsAndFails) {
  FakeLattice fake(3, 2, 50);
  // A set cell in each level, so that every level would have something to write.
  for (auto& level : fake.Levels) level[0].Bits = Cell::NodeVertical;
  // Holds the abort request for the rest of the test, so it is already up when the writer starts.
  const ScopedAbortRequest abort;
  // Starts as true so that the check below proves the writer's result was stored.
  bool ok = true;
  const std::string bytes = WriteToBytes(fake.Grid, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(bytes.size(), 84u + 3u);
}

}  // namespace
}  // namespace Vorpex
