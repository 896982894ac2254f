// The NES file of lattices finished by the final passes, decoded in full.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lattice/output/NesWriter.h"
#include "lattice/tests/support/ClassificationFixtures.h"

namespace Vorpex {
namespace {

// Reads the file's bytes from front to back, low byte first. Take goes through at(), so a file
// that ends too early throws instead of yielding made-up values. Skip isn't checked: a position
// past the end makes Left() wrap to a huge number, which still fails the final comparison with 0.
class Decoder {
 public:
  explicit Decoder(std::string bytes) : b_(std::move(bytes)) {}
  uint64_t Take(int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t{static_cast<unsigned char>(b_.at(at_++))} << (8 * i);
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(Take(4)); }
  std::size_t Left() const { return b_.size() - at_; }
  void Skip(std::size_t n) { at_ += n; }

 private:
  std::string b_;
  std::size_t at_ = 0;
};

// The stream is written and read through one FILE, so it has to be rewound in between. The
// temporary file disappears when it is closed.
std::string NesBytes(const MDiamondGrid& g) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(WriteNesFile(f, g));
  std::rewind(f);
  std::string bytes;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Decodes the whole file against the lattice it came from.
void ExpectFileDescribes(const MDiamondGrid& g) {
  Decoder d(NesBytes(g));
  ASSERT_EQ(d.Take(1), uint64_t{'N'});
  d.Skip(2);
  // The three reads run left to right because each declarator is completed before the next one
  // starts.
  const uint64_t columns = d.Take(8), rows = d.Take(8), levels = d.Take(8);
  EXPECT_EQ(columns, g.CellsPerRow);
  EXPECT_EQ(rows, g.RowCount);
  EXPECT_EQ(levels, g.LevelCount);
  EXPECT_EQ(d.I32(), g.ColumnOriginX);
  EXPECT_EQ(d.I32(), g.RowOriginY);
  EXPECT_EQ(d.I32(), g.LatticeBottomZ);
  // 3 letters, three 8-byte counts and three 4-byte origins make 39 bytes; the rest of the 84-byte
  // header is passed over here.
  d.Skip(84 - 39);
  const uint64_t k = columns * rows;
  for (uint64_t c = 0; c < k; c += 2) {
    const uint64_t byte = d.Take(1);
    ASSERT_EQ(byte & 0x0F, g.Columns[c].Marks & 0x0Fu) << c;
    // With an odd number of columns the last byte holds one column only, and its high nibble must
    // be 0.
    ASSERT_EQ(byte >> 4, c + 1 < k ? g.Columns[c + 1].Marks & 0x0Fu : 0u) << c;
  }
  uint64_t nonZero = 0;
  for (uint64_t level = 0; level < levels; ++level) {
    const Cell* cells = g.LevelCells[level];
    for (uint64_t i = 0; i < k;) {
      const uint64_t word = d.Take(2);
      // The top bit tells the two word kinds apart: set, the word holds up to three cells of 5
      // bits, lowest first; clear, it is the length of a run of zero cells.
      if (word & 0x8000) {
        for (uint64_t j = 0; j < 3 && i < k; ++j, ++i) {
          ASSERT_EQ((word >> (5 * j)) & 0x1F, cells[i].Bits & 0x1F) << level << " " << i;
          nonZero += cells[i].Bits != 0;
        }
      } else {
        // One or two zero cells never form a run, so a shorter length means the reader and writer
        // are out of step.
        ASSERT_GE(word, 3u);
        // A run may not reach into the next level; each level is encoded by itself.
        ASSERT_LE(i + word, k);
        for (uint64_t j = 0; j < word; ++j, ++i) ASSERT_EQ(cells[i].Bits, 0u) << level << " " << i;
      }
    }
  }
  // Without a cell that is set, the loop above would pass on an empty lattice.
  EXPECT_GT(nonZero, 0u) << "the lattice has members";
  uint64_t expected[5] = {0, 0, 0, 0, 0};
  // Indexed by connection kind, gives the list it belongs to: kind 2 goes to list 3 and kind 4 to
  // list 2. Kind 3 has no list among the upward connections; list 4 is filled from the downward
  // ones.
  const int listOfKind[5] = {0, 1, 3, -1, 2};
  for (const MUpwardsConnection& c : g.RegularConnections) {
    if (c.Kind < 5 && listOfKind[c.Kind] >= 0) ++expected[listOfKind[c.Kind]];
  }
  for (const MUpwardsConnection& c : g.VerticalConnections) {
    if (c.Kind < 5 && listOfKind[c.Kind] >= 0) ++expected[listOfKind[c.Kind]];
  }
  for (const MDownwardsConnection& c : g.DownwardsConnections) expected[4] += c.Kind == DGu2P;
  // Number of 4-byte values that close a record, by list.
  const int values[5] = {3, 3, 8, 4, 2};
  uint64_t total = 0;
  for (int list = 0; list < 5; ++list) {
    const uint64_t count = d.Take(8);
    EXPECT_EQ(count, expected[list]) << "list " << list;
    total += count;
    for (uint64_t r = 0; r < count; ++r) {
      const uint64_t points = d.Take(1);
      ASSERT_GE(points, 2u);
      // A point is three 4-byte coordinates. Points and values are only stepped over, so a wrong
      // record size shows up in a later count or in the bytes left.
      d.Skip(points * 12);
      ASSERT_LE(d.Take(1), 3u);
      d.Skip(4 * values[list]);
    }
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(d.Left(), 0u) << "nothing after the last list";
}

TEST(NesWriterLattice, FinishedLatticesDecodeInFull) {
  {
    SCOPED_TRACE("hovering plate");
    std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    ASSERT_TRUE(plate->Grid().GenerateGrid()) << plate->Grid().Result;
    ExpectFileDescribes(plate->Grid());
  }
  {
    SCOPED_TRACE("stacked plates");
    std::unique_ptr<testing::PlateLattice> plates = testing::StackedPlates();
    ASSERT_TRUE(plates->Ok());
    MSupportPoint& p2p = plates->AddPoint(50, 1000000, 950000);
    p2p.State = MSupportPoint::StateLatticeCandidate;
    p2p.StateByte = 1;
    plates->AddPoint(50, 1000000, 1000000);
    plates->AddPoint(0, 950000, 950000);
    plates->MarkAllReady();
    MDiamondGrid& g = plates->Grid();
    g.ClassifyConnections(false);
    g.State = LatticeStateClassified;
    ASSERT_TRUE(g.GenerateGrid()) << g.Result;
    ExpectFileDescribes(g);
  }
}

// The lattice's classification runs its row loops on TeamSize threads; the
// file does not depend on it.
TEST(NesWriterLattice, SameBytesForOneTwoAndEightThreads) {
  std::string first;
  for (const int32_t team : {1, 2, 8}) {
    SCOPED_TRACE(team);
    std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    plate->Grid().TeamSize = team;
    ASSERT_TRUE(plate->Grid().GenerateGrid()) << plate->Grid().Result;
    const std::string bytes = NesBytes(plate->Grid());
    if (first.empty()) {
      first = bytes;
      EXPECT_GT(first.size(), 84u);
    } else {
      // Compared inside EXPECT_TRUE so that a failure doesn't print two whole binary files.
      EXPECT_TRUE(bytes == first) << "the file differs at " << team << " threads";
    }
  }
}

}  // namespace
}  // namespace Vorpex
