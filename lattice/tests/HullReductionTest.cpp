// Hull classification and hull reduction on hand-built lattices: a solid
// block of 8 x 8 nodes and 8 arrays (every member the array's border
// allows), and a single row of wall links.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

constexpr uint64_t kDiagonals = Cell::EdgeMinusX | Cell::EdgePlusX | Cell::EdgeMinusY | Cell::EdgePlusY;
constexpr uint64_t kRunX = Cell::ReinforcementKeep;  // bit 30: the node is in an x run of wall links

struct Block {
  testing::ScopedLatticeGlobals keep;
  MDiamondGrid g;

  explicit Block(uint64_t innerHullReduction) {
    testing::SizeLattice(g, 8, 8, 8);
    g.InnerHullReduction = innerHullReduction;
    g.HullReduction = 1;
  }
  Cell& At(uint64_t k, uint64_t column, uint64_t row) { return g.LevelCells[k][row * 8 + column]; }
  // Node level L = k + 1: the nodes of the finest diamond pattern have
  // column + row + L even.
  static bool OnFinestPattern(uint64_t k, uint64_t column, uint64_t row) { return (column + row + k + 1) % 2 == 0; }
};

TEST(HullReduction, TheHighestArrayKeepsNoInteriorNode) {
  Block b(2);
  b.g.ClassifyHull();
  for (uint64_t i = 0; i < 64; ++i) EXPECT_FALSE(b.g.LevelCells[7][i].Has(Cell::InteriorNode)) << i;
  // Its complete nodes are hull nodes instead; below it, complete nodes
  // away from the border stay interior.
  EXPECT_TRUE(b.At(7, 4, 4).Has(Cell::HullNode));
  EXPECT_TRUE(b.At(3, 4, 4).Has(Cell::InteriorNode));
  EXPECT_FALSE(b.At(3, 0, 4).Has(Cell::InteriorNode));
  EXPECT_TRUE(b.At(3, 0, 4).Has(Cell::HullNode));
}

// With InnerHullReduction 0 every node of the finest pattern keeps its
// diagonal members, so the interior stays as fine as it is; with 1 some
// interior node of that pattern loses one.
TEST(HullReduction, InnerReductionZeroDoesNotCoarsen) {
  for (const uint64_t n : {0, 1}) {
    SCOPED_TRACE(n);
    Block b(n);
    std::vector<uint64_t> before = testing::CellBits(b.g);
    b.g.ClassifyHull();
    std::vector<bool> interior(before.size());
    for (uint64_t j = 0; j < before.size(); ++j) interior[j] = b.g.LevelCells[j / 64][j % 64].Has(Cell::InteriorNode);
    b.g.ReduceInnerHull();
    bool lost = false;
    for (uint64_t k = 0; k < 8; ++k) {
      for (uint64_t row = 0; row < 8; ++row) {
        for (uint64_t column = 0; column < 8; ++column) {
          if (!Block::OnFinestPattern(k, column, row)) continue;
          const uint64_t j = k * 64 + row * 8 + column;
          const uint64_t had = before[j] & kDiagonals;
          const uint64_t has = b.At(k, column, row).Bits & kDiagonals;
          if (n == 0) {
            EXPECT_EQ(has, had) << k << " " << column << " " << row;
          }
          lost = lost || (interior[j] && has != had);
        }
      }
    }
    EXPECT_EQ(lost, n == 1);
  }
}

// A grid-join node keeps its vertical, -x and -y members, which the same
// node loses without the join.
TEST(HullReduction, AGridJoinKeepsItsVerticalAndMinusMembers) {
  constexpr uint64_t kJoinMembers = Cell::NodeVertical | Cell::EdgeMinusX | Cell::EdgeMinusY;
  int64_t chosen = -1;
  {
    Block plain(2);
    plain.g.ClassifyHull();
    plain.g.ReduceInnerHull();
    for (uint64_t j = 64; j < 7 * 64 && chosen < 0; ++j) {
      const uint64_t column = j % 8;
      const uint64_t row = j % 64 / 8;
      if (column == 0 || row == 0) continue;  // the node must have -x and -y members
      if ((plain.g.LevelCells[j / 64][j % 64].Bits & kJoinMembers) != kJoinMembers) chosen = static_cast<int64_t>(j);
    }
  }
  ASSERT_GE(chosen, 0) << "no node loses a vertical, -x or -y member";
  Block b(2);
  Cell& join = b.g.LevelCells[chosen / 64][chosen % 64];
  join.Bits |= Cell::GridJoin;
  b.g.ClassifyHull();
  b.g.ReduceInnerHull();
  EXPECT_EQ(join.Bits & kJoinMembers, kJoinMembers) << "array " << chosen / 64 << ", index " << chosen % 64;
}

// Runs of x links (a node with +x, the next with -x, both with a vertical
// and on the skin, over skin nodes) along one row of 12 nodes: bit 30 ends
// on the nodes linked on both sides, on node 0 when it starts a run, and
// on a node linked on its left only when it is node 1, the last node, or
// the next pair is a link; the left end of every other run loses it.
TEST(HullReduction, RunMarksAlongASingleRow) {
  struct Row {
    const char* Label;
    std::set<uint64_t> Links;  // j: nodes j and j + 1 are linked
    std::set<uint64_t> Marked;
  } rows[] = {
      {"runs at the start, in the middle and at the end", {0, 1, 4, 5, 6, 9, 10}, {0, 1, 5, 6, 10, 11}},
      {"one link at the start", {0}, {0, 1}},
      {"one link at the end", {10}, {11}},
      {"a run end followed by a gap of one and a link", {2, 4}, {3}},
      {"no link", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    testing::ScopedLatticeGlobals keep;
    MDiamondGrid g;
    testing::SizeLattice(g, 1, 12, 2);
    g.InnerHullReduction = 0;
    g.HullReduction = 0;
    for (uint64_t k = 0; k < 2; ++k) {
      for (uint64_t i = 0; i < 12; ++i) g.LevelCells[k][i].Bits = Cell::SkinNode;
    }
    Cell* upper = g.LevelCells[1];
    for (const uint64_t j : row.Links) {
      upper[j].Bits |= Cell::EdgePlusX | Cell::NodeVertical;
      upper[j + 1].Bits |= Cell::EdgeMinusX | Cell::NodeVertical;
    }
    g.ReduceHull();
    std::set<uint64_t> marked;
    for (uint64_t i = 0; i < 12; ++i) {
      if (upper[i].Has(kRunX)) marked.insert(i);
      EXPECT_FALSE(g.LevelCells[0][i].Has(kRunX)) << "the lowest array has no links";
      EXPECT_FALSE(upper[i].Has(Cell::ColumnFootprint)) << "a single row has no y runs";
    }
    EXPECT_EQ(marked, row.Marked);
  }
}

// The interior columns start on the lowest array at every b-th column of
// the rows 0, c, 2c, ... (b = 4, c = 2 for InnerHullReduction 1), starting
// alternately at column 0 and column c: the interior nodes there are
// marked (and keep their vertical).
TEST(HullReduction, InteriorColumnsStartOnTheLowestArrayPattern) {
  Block b(1);
  b.g.MinimizePerforations = 1;
  b.g.ClassifyHull();
  b.g.ReduceInnerHull();
  for (uint64_t i = 0; i < 64; ++i) b.g.LevelCells[0][i].Bits &= ~Cell::Reached;
  b.g.BuildInteriorColumns();
  const std::set<std::pair<uint64_t, uint64_t>> pattern = {{0, 0}, {4, 0}, {2, 2}, {6, 2},
                                                           {0, 4}, {4, 4}, {2, 6}, {6, 6}};
  int seeds = 0;
  for (uint64_t row = 0; row < 8; ++row) {
    for (uint64_t column = 0; column < 8; ++column) {
      const Cell& n = b.At(0, column, row);
      const bool seed = n.Has(Cell::InteriorNode) && pattern.count({column, row}) != 0;
      seeds += seed;
      EXPECT_EQ(n.Has(Cell::Reached), seed) << column << " " << row;
      if (seed) {
        EXPECT_TRUE(n.Has(Cell::NodeVertical));
      }
    }
  }
  EXPECT_EQ(seeds, 5);  // the pattern's nodes off the block's border
}

}  // namespace
}  // namespace Vorpex
