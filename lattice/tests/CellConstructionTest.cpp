// Cell construction: the blocks of cell arrays, the initial members, the
// platform clipping and the offset area around the parts' shadow, each on
// small lattices sized by hand (tests/support/GridFixtures.h: node pitch
// 10000, strut width 2000, so a = 1000).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::SizeLattice;

struct BlockRow {
  const char* Name;
  uint64_t CellsPerRow;
  uint64_t CellsPerLevel;
  uint64_t Levels;  // worked out as ((0x140000 - columns) x 16) / (8 x cells), at least 1
};

void PrintTo(const BlockRow& row, std::ostream* os) { *os << row.Name; }

class LevelsPerBlock : public ::testing::TestWithParam<BlockRow> {};

TEST_P(LevelsPerBlock, KeepABlockWithinTwentyMebibytes) {
  const BlockRow& row = GetParam();
  EXPECT_EQ(MDiamondGrid::LevelsPerBlock(row.CellsPerRow, row.CellsPerLevel), row.Levels);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LevelsPerBlock,
    ::testing::Values(
        // 262 levels and the guard rows take 20961600 bytes; 263 would pass 20971520.
        BlockRow{"HundredByHundred", 100, 10000, 262},
        BlockRow{"ThousandByThousand", 1000, 1000000, 2},
        BlockRow{"TinyLevels", 3, 9, 291270},
        // 8 x 2890000 bytes exceed 20 MiB by themselves: one level per block.
        BlockRow{"LevelAboveTheBound", 1700, 2890000, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CellBlocks, LevelsAboveTheBoundGetABlockEachBetweenZeroGuardRows) {
  MDiamondGrid grid;
  SizeLattice(grid, 1024, 2600, 2);  // 2662400 cells: 21.3 MB a level

  ASSERT_EQ(grid.CellBlocks.size(), 2u);
  ASSERT_EQ(grid.LevelCells.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const Cell* block = grid.CellBlocks[k].get();
    EXPECT_EQ(grid.LevelCells[k], block + 2600);
    EXPECT_EQ(block[0].Bits, 0u);
    EXPECT_EQ(block[2599].Bits, 0u);
    EXPECT_EQ(block[2600 + 2662400].Bits, 0u);
    EXPECT_EQ(block[2600 + 2662400 + 2599].Bits, 0u);
  }
  // An inner cell: all ten members and Reached.
  EXPECT_EQ(grid.LevelCells[1][2600 * 5 + 7].Bits, 0x20000003FFull);
}

TEST(CellBlocks, SmallLevelsFollowEachOtherInOneBlock) {
  MDiamondGrid grid;
  SizeLattice(grid, 3, 4, 3);

  ASSERT_EQ(grid.CellBlocks.size(), 1u);
  EXPECT_EQ(grid.LevelCells[0], grid.CellBlocks[0].get() + 4);
  EXPECT_EQ(grid.LevelCells[1], grid.LevelCells[0] + 12);
  EXPECT_EQ(grid.LevelCells[2], grid.LevelCells[1] + 12);
  // The corners lose the struts of their row and of their column in both
  // groups; the other border cells their one outward pair.
  const std::vector<uint64_t> expected = {0x35A, 0x37B, 0x37B, 0x339,  //
                                          0x3DE, 0x3FF, 0x3FF, 0x3BD,  //
                                          0x2D6, 0x2F7, 0x2F7, 0x2B5};
  for (uint64_t k = 0; k < 3; ++k) {
    for (uint64_t i = 0; i < 12; ++i) {
      EXPECT_EQ(grid.LevelCells[k][i].Bits, 0x2000000000ull | expected[i]) << "level " << k << " cell " << i;
    }
  }
  for (uint64_t i = 0; i < 12 + 2 * 4; ++i) {
    const ColumnRecord& record = grid.ColumnRecords[i];
    EXPECT_EQ(record.Marks, 0xA0);
    EXPECT_EQ(record.Flags, 0);
    EXPECT_EQ(record.Count, 0);
  }
  EXPECT_EQ(grid.Columns, grid.ColumnRecords.get() + 4);
  EXPECT_EQ(grid.WindowMasks[0], 0x1Au);
  EXPECT_EQ(grid.WindowMasks[13], 0x1Du);  // pattern 1, row 1, column 1
  EXPECT_EQ(grid.WindowMasks[44], 0x1Du);
}

TEST(CellBlocks, NoLevelsGiveOneLevelWithoutMembers) {
  MDiamondGrid grid;
  SizeLattice(grid, 2, 2, 0);

  EXPECT_EQ(grid.LevelCount, 0u);
  ASSERT_EQ(grid.LevelCells.size(), 1u);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(grid.LevelCells[0][i].Bits, 0x2000000000ull);
}

// Rectangle: 2 rows x 3 columns at X = 0, 10000, 20000; the platform's right
// edge at MaxX. With MaxX = 21000 the last node's footprint ends on the
// edge (X + a = MaxX) and the middle node's +x strut reaches it (X + a + w);
// one unit less and both are lost, and with them the last node's -x strut.
struct EdgeRow {
  const char* Name;
  int32_t MaxX;
  uint64_t Members[6];  // bits 0-9, row by row
  bool LastOnPlatform;
};

void PrintTo(const EdgeRow& row, std::ostream* os) { *os << row.Name; }

class RectangleEdge : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(RectangleEdge, KeepsWhatReachesTheEdgeAndNoMore) {
  const EdgeRow& row = GetParam();
  MDiamondGrid grid;
  SizeLattice(grid, 2, 3, 2);
  grid.PlatformMinX = -5000;
  grid.PlatformMinY = -5000;
  grid.PlatformMaxX = row.MaxX;
  grid.PlatformMaxY = 100000;

  grid.ClipToPlatform();

  for (uint64_t k = 0; k < 2; ++k) {
    for (uint64_t i = 0; i < 6; ++i) {
      EXPECT_EQ(grid.LevelCells[k][i].Bits & Cell::Members, row.Members[i]) << "level " << k << " cell " << i;
    }
  }
  for (uint64_t i = 0; i < 6; ++i) {
    const bool last = i % 3 == 2;
    EXPECT_EQ((grid.Columns[i].Marks & ColumnRecord::OnPlatform) != 0, last ? row.LastOnPlatform : true) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Platform, RectangleEdge,
    ::testing::Values(EdgeRow{"OnTheEdge", 21000, {0x35A, 0x37B, 0x339, 0x2D6, 0x2F7, 0x2B5}, true},
                      EdgeRow{"OneUnitBeyond", 20999, {0x35A, 0x339, 0x108, 0x2D6, 0x2B5, 0x084}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Circle centred on the origin; one row at Y = 0 with X = -10000, 0, 10000,
// 20000. The third node's +x strut ends at 10000 + 1000 + 10000 = 21000 and
// the last node's footprint at 20000 + 1000: on a circle of radius 21000 both
// lie on the edge and stay.
struct CircleRow {
  const char* Name;
  int32_t Radius;
  bool Kept;
};

void PrintTo(const CircleRow& row, std::ostream* os) { *os << row.Name; }

class CircleEdge : public ::testing::TestWithParam<CircleRow> {};

TEST_P(CircleEdge, KeepsAStrutEndingOnTheCircle) {
  const CircleRow& row = GetParam();
  MDiamondGrid grid;
  SizeLattice(grid, 1, 4, 1);
  grid.ColumnOriginX = -10000;
  grid.RectangularPlatform = 0;
  grid.PlatformCenterX = 0;
  grid.PlatformCenterY = 0;
  grid.PlatformRadius = row.Radius;

  grid.ClipToPlatform();

  const uint64_t third = grid.LevelCells[0][2].Bits;
  const uint64_t last = grid.LevelCells[0][3].Bits;
  EXPECT_EQ((third & (Cell::EdgePlusX | Cell::FootprintPlusX)) != 0, row.Kept);
  EXPECT_EQ((last & (Cell::EdgeMinusX | Cell::FootprintMinusX)) != 0, row.Kept);
  EXPECT_EQ((last & (Cell::NodeVertical | Cell::FootprintVertical)) != 0, row.Kept);
  EXPECT_EQ((grid.Columns[3].Marks & ColumnRecord::OnPlatform) != 0, row.Kept);
  // The first node is well inside: its +x strut and vertical stay.
  EXPECT_EQ(grid.LevelCells[0][0].Bits & Cell::Members, 0x252u);
}

INSTANTIATE_TEST_SUITE_P(Platform, CircleEdge,
                         ::testing::Values(CircleRow{"OnTheCircle", 21000, true},
                                           CircleRow{"OneUnitInside", 20999, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The offset area on a 5 x 5 lattice with 2 arrays, the parts' shadow on the
// middle node of the upper array only, OnPart on every cell, and the corner
// node (4, 4) off the platform.
struct OffsetRow {
  const char* Name;
  uint64_t K;
  const char* Area;  // InOffsetArea of the 25 column records, row by row
  uint64_t Middle, Inner, Side, Corner, OffCorner;  // bits 0-9 of (2,2), (1,1), (1,2), (0,0), (4,4)
};

void PrintTo(const OffsetRow& row, std::ostream* os) { *os << row.Name; }

class OffsetArea : public ::testing::TestWithParam<OffsetRow> {};

TEST_P(OffsetArea, GrowsByOneNodePerRepetition) {
  const OffsetRow& row = GetParam();
  MDiamondGrid grid;
  SizeLattice(grid, 5, 5, 2);
  grid.MaxOffsetAroundPart = row.K;
  for (uint64_t k = 0; k < 2; ++k) {
    for (uint64_t i = 0; i < 25; ++i) grid.LevelCells[k][i].Bits |= Cell::OnPart;
  }
  grid.LevelCells[1][12].Bits |= Cell::PartShadow;
  grid.Columns[24].Marks &= static_cast<uint8_t>(~ColumnRecord::OnPlatform);

  grid.BuildColumns();

  std::string area;
  for (uint64_t i = 0; i < 25; ++i) area += (grid.Columns[i].Flags & ColumnRecord::InOffsetArea) != 0 ? '1' : '0';
  EXPECT_EQ(area, row.Area);
  const uint64_t cells[5] = {12, 6, 7, 0, 24};
  const uint64_t expected[5] = {row.Middle, row.Inner, row.Side, row.Corner, row.OffCorner};
  for (uint64_t k = 0; k < 2; ++k) {
    for (int c = 0; c < 5; ++c) {
      const uint64_t bits = grid.LevelCells[k][cells[c]].Bits;
      EXPECT_EQ(bits & Cell::Members, expected[c]) << "level " << k << " cell " << cells[c];
      EXPECT_EQ((bits & Cell::OnPart) != 0, expected[c] != 0) << "level " << k << " cell " << cells[c];
    }
    // InteriorNode is the copy of PartShadow.
    for (uint64_t i = 0; i < 25; ++i) {
      EXPECT_EQ((grid.LevelCells[k][i].Bits & Cell::InteriorNode) != 0, k == 1 && i == 12) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Repetitions, OffsetArea,
    ::testing::Values(
        // Only the shadow's column; every strut pointing out of it goes.
        OffsetRow{"None", 0, "0000000000001000000000000", 0x210, 0, 0, 0, 0},
        OffsetRow{"One", 1, "0000001110011100111000000", 0x3FF, 0x35A, 0x37B, 0, 0},
        // More repetitions than rows and columns: the whole platform, and no
        // cell loses a member, also under the column off the platform.
        OffsetRow{"MoreThanTheGrid", 7, "1111111111111111111111110", 0x3FF, 0x3FF, 0x3FF, 0x35A, 0x2B5}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
