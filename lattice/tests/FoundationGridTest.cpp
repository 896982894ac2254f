// The foundation grid on hand-built column records: which level-0 nodes
// the foundation reaches and where its walls and bars run. One array of
// cells above level 0; nodes 10000 apart from (0, 0).

#include <gtest/gtest.h>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using R = ColumnRecord;

constexpr uint8_t kWalls = R::FoundationWallX | R::FoundationWallY;
constexpr uint8_t kBars = R::FoundationBarX | R::FoundationBarY;

struct Foundation {
  testing::ScopedLatticeGlobals keep;
  MDiamondGrid g;

  // Every cell keeps the members its array's border allows (a full lowest
  // array) unless a test empties it.
  Foundation(uint64_t rows, uint64_t columns) {
    testing::SizeLattice(g, rows, columns, 1);
    g.InnerHullReduction = 1;  // blocks of 4 and 2 cells; braces after 8 walls in a line
    g.VerticalPitch = 10000;
    g.LatticeBottomZ = 30000;
    g.EnvelopeMinZ = 0;
    g.HalfTopWidth = 2000;
  }
  R& Record(uint64_t column, uint64_t row) { return g.Columns[row * g.CellsPerRow + column]; }
  Cell& Lowest(uint64_t column, uint64_t row) { return g.LevelCells[0][row * g.CellsPerRow + column]; }
  void EmptyAll() {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[0][i].Bits = Cell::EmptyNode;
  }
};

// A level-0 node under an empty cell with no member landing on it, no
// foundation connection and no foundation within one node keeps
// NoBaseplate and gets no foundation; one within a node of a foundation
// node that the hull thinning marked joins that node's block.
TEST(FoundationGrid, AnIsolatedEmptyNodeKeepsNoBaseplate) {
  Foundation f(7, 7);
  f.EmptyAll();
  f.Lowest(1, 1).Bits = Cell::NodeVertical;
  f.Record(1, 1).Marks |= R::FoundationNode;
  f.g.BuildFoundationGrid();
  EXPECT_NE(f.Record(5, 5).Marks & R::NoBaseplate, 0);
  EXPECT_EQ(f.Record(5, 5).Marks & (R::FoundationNode | kWalls | kBars), 0);
  EXPECT_EQ(f.Record(2, 2).Marks & R::NoBaseplate, 0);
  EXPECT_NE(f.Record(2, 2).Marks & R::FoundationNode, 0);
}

// A record off the platform is no foundation node and gets no wall and no
// bar; on the platform the same record's row carries a wall along it.
TEST(FoundationGrid, ARecordOffThePlatformGetsNoWall) {
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off);
    Foundation f(7, 7);
    if (off) f.Record(3, 0).Marks &= ~R::OnPlatform;
    f.g.BuildFoundationGrid();
    const uint8_t marks = f.Record(3, 0).Marks;
    const bool wallFromLeft = (f.Record(2, 0).Marks & R::FoundationWallX) != 0;
    if (off) {
      EXPECT_NE(marks & R::NoBaseplate, 0);
      EXPECT_EQ(marks & (R::FoundationNode | kWalls | kBars), 0);
      EXPECT_FALSE(wallFromLeft);
    } else {
      EXPECT_NE(marks & R::FoundationNode, 0);
      EXPECT_TRUE(wallFromLeft);
    }
  }
}

TEST(FoundationGrid, ASingleRowHasOnlyXWalls) {
  Foundation f(1, 10);
  f.g.BuildFoundationGrid();
  int xWalls = 0;
  for (uint64_t column = 0; column < 10; ++column) {
    const uint8_t marks = f.Record(column, 0).Marks;
    xWalls += (marks & R::FoundationWallX) != 0;
    EXPECT_EQ(marks & (R::FoundationWallY | R::FoundationBarY), 0) << column;
  }
  EXPECT_EQ(xWalls, 9);
}

// Under a vertical foundation connection whose path runs straight down,
// the foundation cell of its contact is closed with bars where it has no
// walls, so its pad is one strut width deep. The cell is (1, 1) of a full
// lattice: walls run along every second row and column, and bars close
// the cells around the blocks' centres, but cell (1, 1) stays open
// without the connection (its pad reaches the platform).
TEST(FoundationGrid, BarsCloseTheCellUnderAVerticalFoundationConnection) {
  for (const bool connection : {false, true}) {
    SCOPED_TRACE(connection);
    Foundation f(9, 9);
    if (connection) {
      MUpwardsVerticalConnection& c = f.g.VerticalConnections.emplace_back();
      c.Kind = UF2P;
      c.Type = ConnectionVertical;
      c.Points = {{15000, 15000, 60000}, {15000, 15000, 30000}};
    }
    f.g.BuildFoundationGrid();
    const bool closed = (f.Record(1, 1).Marks & (R::FoundationWallX | R::FoundationBarX)) != 0 &&
                        (f.Record(1, 1).Marks & (R::FoundationWallY | R::FoundationBarY)) != 0 &&
                        (f.Record(1, 2).Marks & (R::FoundationWallX | R::FoundationBarX)) != 0 &&
                        (f.Record(2, 1).Marks & (R::FoundationWallY | R::FoundationBarY)) != 0;
    EXPECT_EQ(closed, connection);
    EXPECT_EQ(f.g.FoundationFootprint({15000, 15000, 30000}).Depth, connection ? 2000 : 30000);
  }
}

}  // namespace
}  // namespace Vorpex
