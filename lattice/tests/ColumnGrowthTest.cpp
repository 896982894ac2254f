// Width counts, width classes and the column pass on lattices built by hand.
// Expected maps are worked out from the rules by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/detail/ColumnTrace.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::ScopedLatticeGlobals;
using testing::SizeLattice;

constexpr uint64_t kNoLimit = UINT64_MAX;

// A lattice of rows x columns x levels with every member that stays inside
// its array, the column ratio and no load limits.
void FullLattice(MDiamondGrid& g, uint64_t rows, uint64_t columns, uint64_t levels, uint64_t ratio) {
  SizeLattice(g, rows, columns, levels);
  g.ColumnWidthLimit = kNoLimit;
  MLatticeGlobals& globals = LatticeGlobals();
  globals.ColumnRatio = ratio;
  for (uint64_t& limit : globals.ColumnStepLimits) limit = kNoLimit;
}

Cell& At(MDiamondGrid& g, uint64_t level, uint64_t row, uint64_t column) {
  return g.LevelCells[level][row * g.CellsPerRow + column];
}

// StackCount of one array as one string of digits per row.
std::vector<std::string> CountMap(const MDiamondGrid& g, uint64_t level) {
  std::vector<std::string> rows;
  for (uint64_t r = 0; r < g.RowCount; ++r) {
    std::string row;
    for (uint64_t c = 0; c < g.CellsPerRow; ++c) {
      row += std::to_string(g.LevelCells[level][r * g.CellsPerRow + c].StackCount());
    }
    rows.push_back(row);
  }
  return rows;
}

// Per array, how many cells hold group-A members.
std::vector<int> CellsWithMembers(const MDiamondGrid& g) {
  std::vector<int> counts;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    int n = 0;
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) n += g.LevelCells[k][i].Has(Cell::GroupA) ? 1 : 0;
    counts.push_back(n);
  }
  return counts;
}

// ---- Width counts ----

struct WidthRow {
  const char* Name;
  uint64_t Rows, Columns, Levels;
  std::vector<std::string> Lowest;  // width counts of the lowest array
};

void PrintTo(const WidthRow& row, std::ostream* os) { *os << row.Name; }

class WidthCounts : public ::testing::TestWithParam<WidthRow> {};

// A full block: width 1 on the border, 2 inside every matched window, then
// one more per erosion step, up to D = min(columns / 2, rows / 2,
// ceil(levels / ratio) + 2).
TEST_P(WidthCounts, GrowByErosionUpToTheLimit) {
  ScopedLatticeGlobals keep;
  const WidthRow& row = GetParam();
  MDiamondGrid g;
  FullLattice(g, row.Rows, row.Columns, row.Levels, 5);
  g.ComputeWidthCounts();
  EXPECT_EQ(CountMap(g, 0), row.Lowest);
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) EXPECT_EQ(g.LevelCells[0][i].HeightField(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WidthCounts,
    ::testing::Values(
        WidthRow{"FiveSquareHasNoErosion", 5, 5, 1, {"11111", "12221", "12221", "12221", "11111"}},
        WidthRow{"NineSquareOneLevelStopsAtThree",
                 9,
                 9,
                 1,
                 {"111111111", "122222221", "123333321", "123333321", "123333321", "123333321", "123333321",
                  "122222221", "111111111"}},
        WidthRow{"NineSquareSixLevelsStopsAtFour",
                 9,
                 9,
                 6,
                 {"111111111", "122222221", "123333321", "123444321", "123444321", "123444321", "123333321",
                  "122222221", "111111111"}},
        WidthRow{"ElevenSquareOneLevelStopsAtThree",
                 11,
                 11,
                 1,
                 {"11111111111", "12222222221", "12333333321", "12333333321", "12333333321", "12333333321",
                  "12333333321", "12333333321", "12333333321", "12222222221", "11111111111"}},
        WidthRow{"SevenByNineStopsAtHalfTheRows",
                 7,
                 9,
                 30,
                 {"111111111", "122222221", "123333321", "123333321", "123333321", "122222221", "111111111"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// One 3 x 3 block of members in a 7 x 7 array gives one cell of width 2;
// a lone node with an x, a y and its vertical member has width 1; empty
// nodes 0. The classes make the block's ring 2 and leave the lone node 1.
TEST(WidthClasses, AroundOneWideCellAreTwoThenOneElsewhere) {
  ScopedLatticeGlobals keep;
  MDiamondGrid g;
  FullLattice(g, 7, 7, 1, 5);
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[0][i].Bits &= ~Cell::Members;
  for (uint64_t r = 2; r <= 4; ++r) {
    for (uint64_t c = 2; c <= 4; ++c) {
      uint64_t& bits = At(g, 0, r, c).Bits;
      bits |= Cell::NodeVertical;
      if (c > 2) bits |= Cell::EdgeMinusX;
      if (c < 4) bits |= Cell::EdgePlusX;
      if (r > 2) bits |= Cell::EdgeMinusY;
      if (r < 4) bits |= Cell::EdgePlusY;
    }
  }
  At(g, 0, 6, 6).Bits |= Cell::EdgeMinusX | Cell::EdgeMinusY | Cell::NodeVertical;

  g.ComputeWidthCounts();
  EXPECT_EQ(CountMap(g, 0),
            (std::vector<std::string>{"0000000", "0000000", "0011100", "0012100", "0011100", "0000000", "0000001"}));
  g.ComputeWidthClasses();
  EXPECT_EQ(CountMap(g, 0),
            (std::vector<std::string>{"0000000", "0000000", "0022200", "0022200", "0022200", "0000000", "0000001"}));
}

TEST(WidthClasses, OfAFullBlockAreAllTwo) {
  ScopedLatticeGlobals keep;
  MDiamondGrid g;
  FullLattice(g, 9, 9, 3, 5);
  g.ComputeWidthClasses();
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) ASSERT_EQ(g.LevelCells[k][i].StackCount(), 2) << k << " " << i;
  }
}

struct ReductionRow {
  const char* Name;
  uint64_t WidthLimit;
  std::vector<int> Widths;   // of the centre node, lowest array first
  std::vector<int> Heights;  // its height counts
};

void PrintTo(const ReductionRow& row, std::ostream* os) { *os << row.Name; }

class WidthReduction : public ::testing::TestWithParam<ReductionRow> {};

// A 5 x 5 x 12 block with ratio 5: the inner nodes are 2 wide and keep
// that width for 10 levels (height count 1 to 10); at h = 11 > 2 x ratio
// the width drops to 1 and the count restarts, unless 2 is the column
// width limit.
TEST_P(WidthReduction, WhenTheHeightCountPassesTwiceTheRatio) {
  ScopedLatticeGlobals keep;
  MDiamondGrid g;
  FullLattice(g, 5, 5, 12, 5);
  g.ColumnWidthLimit = GetParam().WidthLimit;
  g.ComputeWidthCounts();
  std::vector<int> widths, heights;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    widths.push_back(At(g, k, 2, 2).StackCount());
    heights.push_back(At(g, k, 2, 2).HeightField());
  }
  EXPECT_EQ(widths, GetParam().Widths);
  EXPECT_EQ(heights, GetParam().Heights);
}

INSTANTIATE_TEST_SUITE_P(Limits, WidthReduction,
                         ::testing::Values(ReductionRow{"NoLimit",
                                                        kNoLimit,
                                                        {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1},
                                                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2}},
                                           ReductionRow{"LimitTwoKeepsTheWidth",
                                                        2,
                                                        {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
                                                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Column pass ----

struct WideningRow {
  const char* Name;
  uint64_t Ratio;
  uint8_t Flag;
  std::vector<int> Kept;  // cells with group-A members per array, lowest first
  int TopSeeds;           // ReachSeed cells of the top array
};

void PrintTo(const WideningRow& row, std::ostream* os) { *os << row.Name; }

class ColumnWidening : public ::testing::TestWithParam<WideningRow> {};

// One join at the top centre of a full 9 x 9 x 12 lattice: the column goes
// straight down and keeps a 3 x 3 square of nodes; with ratio 5 it arrives
// at array 2 with height 10 = 2 x ratio and widens to 2, so the two lowest
// arrays keep 5 x 5 squares. With ratio 6 it never gets that tall.
TEST_P(ColumnWidening, AtTwiceTheRatio) {
  ScopedLatticeGlobals keep;
  const WideningRow& row = GetParam();
  MDiamondGrid g;
  FullLattice(g, 9, 9, 12, row.Ratio);
  At(g, 11, 4, 4).Bits |= Cell::GridJoin;
  g.GrowColumns(row.Flag);
  EXPECT_EQ(CellsWithMembers(g), row.Kept);
  int seeds = 0;
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) seeds += g.LevelCells[11][i].Has(Cell::ReachSeed) ? 1 : 0;
  EXPECT_EQ(seeds, row.TopSeeds);
  EXPECT_EQ(g.ColumnRatioNotEnforced, 0);
  // The kept square is centred under the join.
  EXPECT_TRUE(At(g, 0, 4, 4).Has(Cell::NodeVertical));
  EXPECT_TRUE(At(g, 5, 4, 4).Has(Cell::NodeVertical));
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, ColumnWidening,
    ::testing::Values(WideningRow{"RatioFive", 5, 0, {25, 25, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0},
                      WideningRow{"RatioFiveSeedsTheNewColumn", 5, 1, {25, 25, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 9},
                      WideningRow{"RatioSixNeverWidens", 6, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

struct PillarRow {
  const char* Name;
  uint64_t JoinLevel;
  bool JoinKept;
  std::vector<int> Kept;
  uint8_t NotEnforced;
};

void PrintTo(const PillarRow& row, std::ostream* os) { *os << row.Name; }

class ShortColumns : public ::testing::TestWithParam<PillarRow> {};

// A 9 x 9 x 12 lattice holding one pillar of nodes with all five members at
// the centre: its nodes are 1 wide on arrays 0 to 2 (height counts 1, 2, 3)
// and 0 wide above. A join on it finds no node below of class 2, so it goes
// straight only while height + height count <= 3; a kept join goes on
// through the fallback and reports that the ratio was not enforced.
TEST_P(ShortColumns, GoStraightForAtMostThreeLevels) {
  ScopedLatticeGlobals keep;
  const PillarRow& row = GetParam();
  MDiamondGrid g;
  FullLattice(g, 9, 9, 12, 5);
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      if (i != 4 * 9 + 4) g.LevelCells[k][i].Bits &= ~Cell::Members;
    }
  }
  At(g, row.JoinLevel, 4, 4).Bits |= Cell::GridJoin | (row.JoinKept ? uint64_t{Cell::JoinKept} : uint64_t{0});
  g.GrowColumns(0);
  EXPECT_EQ(CellsWithMembers(g), row.Kept);
  EXPECT_EQ(g.ColumnRatioNotEnforced, row.NotEnforced);
}

INSTANTIATE_TEST_SUITE_P(
    Joins, ShortColumns,
    ::testing::Values(PillarRow{"HeightCountTwoGoesStraight", 1, false, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
                      PillarRow{"HeightCountThreeEnds", 2, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
                      PillarRow{"KeptJoinFallsBackToTheVertical", 2, true, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

struct LowestRow {
  const char* Name;
  std::vector<std::pair<int, int>> Joins;           // (row, column) on the lowest array
  std::vector<std::pair<int, uint64_t>> Kept;        // cell index and its group-A members
};

void PrintTo(const LowestRow& row, std::ostream* os) { *os << row.Name; }

class LowestJoins : public ::testing::TestWithParam<LowestRow> {};

// Without joins above the lowest array no column exists: every array above
// loses its members, and the lowest keeps them only at its joins and the
// neighbours their struts reach (vertical, and the struts between kept
// nodes).
TEST_P(LowestJoins, AloneKeepMembers) {
  ScopedLatticeGlobals keep;
  MDiamondGrid g;
  FullLattice(g, 9, 9, 12, 5);
  for (const auto& [r, c] : GetParam().Joins) At(g, 0, r, c).Bits |= Cell::GridJoin;
  g.GrowColumns(0);
  std::vector<int> kept = CellsWithMembers(g);
  for (uint64_t k = 1; k < g.LevelCount; ++k) EXPECT_EQ(kept[k], 0) << "array " << k;
  std::vector<std::pair<int, uint64_t>> lowest;
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
    const uint64_t members = g.LevelCells[0][i].Bits & Cell::GroupA;
    if (members != 0) lowest.emplace_back(static_cast<int>(i), members);
  }
  EXPECT_EQ(lowest, GetParam().Kept);
}

INSTANTIATE_TEST_SUITE_P(
    Joins, LowestJoins,
    ::testing::Values(LowestRow{"Centre", {{4, 4}}, {{31, 0x18}, {39, 0x12}, {40, 0x1F}, {41, 0x11}, {49, 0x14}}},
                      LowestRow{"CornerAndEdge",
                                {{0, 0}, {0, 2}},
                                {{0, 0x1A}, {1, 0x13}, {2, 0x1B}, {3, 0x11}, {9, 0x14}, {11, 0x14}}},
                      LowestRow{"None", {}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Settling columns among each other ----

struct HeadOnRow {
  const char* Name;
  bool Vertical;  // +y and -y in neighbouring rows, else +x and -x in one row
  uint64_t FirstWidth, FirstCount, SecondWidth, SecondCount;
  bool SecondGoesStraight;
};

void PrintTo(const HeadOnRow& row, std::ostream* os) { *os << row.Name; }

class HeadOnColumns : public ::testing::TestWithParam<HeadOnRow> {};

// Two columns pointing at each other across neighbouring cells: one goes
// straight, so both arrive at the same cell below and end in one column.
TEST_P(HeadOnColumns, EndInOneColumn) {
  using detail::ColumnTrace;
  const HeadOnRow& row = GetParam();
  constexpr uint64_t kRows = 3, kColumns = 3;
  std::vector<ColumnTrace> traces(kRows * kColumns);
  const uint64_t first = 4;
  const uint64_t second = row.Vertical ? first + kColumns : first + 1;
  const auto column = [](uint64_t width, uint64_t count, int direction) {
    ColumnTrace t;
    t.Width = width;
    t.Count = count;
    t.Load = static_cast<double>(count);
    t.Height = 3;
    t.Direction = direction;
    return t;
  };
  traces[first] = column(row.FirstWidth, row.FirstCount, row.Vertical ? 3 : 1);
  traces[second] = column(row.SecondWidth, row.SecondCount, row.Vertical ? 7 : 5);

  detail::SettleHeadOnMoves(traces, kRows, kColumns);
  EXPECT_EQ(traces[second].Direction == 0, row.SecondGoesStraight);
  EXPECT_EQ(traces[first].Direction == 0, !row.SecondGoesStraight);

  // Both land on the cell under the one that goes straight and merge.
  ColumnTrace below;
  detail::MergeArrival(below, traces[first]);
  detail::MergeArrival(below, traces[second]);
  EXPECT_EQ(below.Count, row.FirstCount + row.SecondCount);
  EXPECT_EQ(below.Width, std::max(row.FirstWidth, row.SecondWidth));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, HeadOnColumns,
    ::testing::Values(HeadOnRow{"RightNarrowerGoesStraight", false, 2, 1, 1, 5, true},
                      HeadOnRow{"RightWiderLeftGoesStraight", false, 1, 5, 2, 1, false},
                      HeadOnRow{"EqualWidthRightWithAsManyJoins", false, 1, 2, 1, 2, true},
                      HeadOnRow{"EqualWidthRightWithFewerJoins", false, 1, 3, 1, 2, false},
                      HeadOnRow{"LowerRowNarrowerGoesStraight", true, 2, 1, 1, 1, true},
                      HeadOnRow{"LowerRowWithFewerJoins", true, 1, 3, 1, 2, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Columns side by side that do not face each other keep their directions.
TEST(HeadOnColumns, NotFacingEachOtherKeepTheirDirections) {
  using detail::ColumnTrace;
  std::vector<ColumnTrace> traces(4);
  const int directions[4] = {1, 1, 5, 3};  // +x, +x, -x: the second and third face each other
  for (int i = 0; i < 4; ++i) {
    traces[i].Count = 1;
    traces[i].Direction = directions[i];
  }
  traces[3].Count = 0;  // no column: its direction is not read
  detail::SettleHeadOnMoves(traces, 1, 4);
  EXPECT_EQ(traces[0].Direction, 1);
  EXPECT_EQ(traces[1].Direction, 1);
  EXPECT_EQ(traces[2].Direction, 0);
}

TEST(ColumnMerge, KeepsTheArrivalsWidenAndAddsTheRest) {
  using detail::ColumnTrace;
  ColumnTrace arrival;
  ColumnTrace moved;
  moved.Count = 2;
  moved.Load = 2;
  moved.Height = 4;
  moved.Width = 1;
  moved.Widen = 1;
  moved.Diagonal = 1;
  moved.ShortOk = 1;
  moved.PendingCount = 3;
  moved.Direction = 5;
  detail::MergeArrival(arrival, moved);
  EXPECT_EQ(arrival.Count, 2u);
  EXPECT_EQ(arrival.Widen, 0);
  EXPECT_EQ(arrival.Diagonal, 0);
  EXPECT_EQ(arrival.PendingCount, 0u);
  EXPECT_EQ(arrival.Direction, -1);

  arrival.Widen = 1;
  ColumnTrace other;
  other.Count = 1;
  other.Load = 1;
  other.Height = 7;
  other.Width = 3;
  other.JoinKept = 1;
  other.ShortOk = 0;
  detail::MergeArrival(arrival, other);
  EXPECT_EQ(arrival.Count, 3u);
  EXPECT_DOUBLE_EQ(arrival.Load, 3.0);
  EXPECT_EQ(arrival.Height, 7);
  EXPECT_EQ(arrival.Width, 3u);
  EXPECT_EQ(arrival.JoinKept, 1);
  EXPECT_EQ(arrival.ShortOk, 0);
  EXPECT_EQ(arrival.Widen, 1);
}

}  // namespace
}  // namespace Vorpex
