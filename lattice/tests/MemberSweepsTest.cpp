// The ten member sweeps as one table on 3 x 3 lattices of one or two cell
// arrays, each case worked out by hand.
//
// A cell is written as letters: group A members L (-x), R (+x), D (-y),
// U (+y), V (vertical); group B members l, r, d, u, v; marks * (Reached),
// G (GussetJoin), J (GridJoin), S (ReachSeed), P (OnPart), W
// (DownwardsStart); "." for none. An array is nine cells, row 0 first; a
// member only where it stays inside the array (no -x in column 0, ...).
// Level-0 nodes in the offset area are given as nine 0/1 flags.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

struct Letter {
  char Name;
  uint64_t Bit;
};

const Letter kLetters[] = {
    {'L', Cell::EdgeMinusX},      {'R', Cell::EdgePlusX},       {'D', Cell::EdgeMinusY},   {'U', Cell::EdgePlusY},
    {'V', Cell::NodeVertical},    {'l', Cell::FootprintMinusX}, {'r', Cell::FootprintPlusX},
    {'d', Cell::FootprintMinusY}, {'u', Cell::FootprintPlusY},  {'v', Cell::FootprintVertical},
    {'J', Cell::GridJoin},        {'S', Cell::ReachSeed},       {'G', Cell::GussetJoin},   {'P', Cell::OnPart},
    {'W', Cell::DownwardsStart},  {'*', Cell::Reached},
};

uint64_t Parse(const std::string& text) {
  uint64_t bits = 0;
  for (const char ch : text) {
    for (const Letter& letter : kLetters) {
      if (letter.Name == ch) bits |= letter.Bit;
    }
  }
  return bits;
}

std::string Print(uint64_t bits) {
  std::string out;
  for (const Letter& letter : kLetters) {
    if ((bits & letter.Bit) != 0) out += letter.Name;
  }
  return out.empty() ? "." : out;
}

using Array = std::vector<std::string>;  // nine cells, row by row

struct SweepRow {
  const char* Name;
  void (MDiamondGrid::*Pass)();
  std::vector<Array> Before;  // lowest array first
  std::vector<Array> After;
  const char* Area = "000000000";
};

void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.Name; }

class MemberSweeps : public ::testing::TestWithParam<SweepRow> {};

TEST_P(MemberSweeps, LeaveTheWorkedCells) {
  const SweepRow& row = GetParam();
  MDiamondGrid grid;
  testing::SizeLattice(grid, 3, 3, row.Before.size());
  for (size_t k = 0; k < row.Before.size(); ++k) {
    for (size_t i = 0; i < 9; ++i) grid.LevelCells[k][i].Bits = Parse(row.Before[k][i]);
  }
  for (size_t i = 0; i < 9; ++i) grid.Columns[i].Flags = row.Area[i] == '1' ? ColumnRecord::InOffsetArea : 0;

  (grid.*row.Pass)();

  for (size_t k = 0; k < row.After.size(); ++k) {
    Array actual;
    for (size_t i = 0; i < 9; ++i) actual.push_back(Print(grid.LevelCells[k][i].Bits));
    Array expected;
    for (const std::string& cell : row.After[k]) expected.push_back(Print(Parse(cell)));
    EXPECT_EQ(actual, expected) << "array " << k;
  }
}

const std::string _ = ".";

INSTANTIATE_TEST_SUITE_P(
    Passes, MemberSweeps,
    ::testing::Values(
        // The centre of array 1 is gusset-joined: its group B reaches five
        // nodes below, which keep theirs. The others are not live (Reached
        // is cleared first) and lose group B, not group A.
        SweepRow{"PruneGroupB", &MDiamondGrid::PruneGroupB,
                 {{"v", "u", _, "r", "v", _, _, _, "d"}, {"Vrv", _, _, _, "lrduvG", _, _, _, "l*"}},
                 {{_, "u*", _, "r*", "v*", "*", _, "*", _}, {"V", _, _, _, "lrduvG", _, _, _, _}}},
        // A complete node (all five of group A) loses group B above the
        // lowest array, but keeps it there when reached; DownwardsStart goes
        // where group A is present.
        SweepRow{"FinishGroupB", &MDiamondGrid::FinishGroupB,
                 {{"rW", _, _, _, "LRDUVvW", _, "VrGW", _, _}, {_, "uG", _, _, "LRDUVlrduvG", _, _, _, _}},
                 {{"W", _, _, _, "LRDUVv*", _, "VrG", _, _}, {_, "uG", _, _, "LRDUVG", _, _, _, _}}},
        // Marks only: DownwardsStart on the highest array where gusset-joined
        // on a part; below, on part nodes reached or already starting. The
        // lowest array drops group B where neither reached nor joined.
        SweepRow{"SettleDownwardsStarts", &MDiamondGrid::SettleDownwardsStarts,
                 {{"vG", "PW", _, "W", "P", _, _, "d", _}, {"rPW", _, _, _, "vGP", _, _, _, "G"}},
                 {{"vG", "PW", _, _, "P*W", _, _, _, _}, {"rP", _, _, _, "vGPW", _, _, _, "G"}}},
        // ReachSeed counts as reached: a seeded node without a join keeps its
        // members and reaches the nodes below; grid joins live too.
        SweepRow{"PruneUnreachedEdges", &MDiamondGrid::PruneUnreachedEdges,
                 {{"V", _, "VS", "U", "V", _, _, "R", _}, {"RV*", _, _, _, "LVS", _, _, _, "LJ"}},
                 {{_, _, "VS*", "U*", "V*", _, _, "R*", _}, {_, _, _, _, "LVS*", _, _, _, "LJ"}}},
        SweepRow{"PruneUnjoinedEdges", &MDiamondGrid::PruneUnjoinedEdges,
                 {{"V", _, _, _, "D", _, _, _, "VG"}, {"V", _, _, _, "VG", _, _, _, _}},
                 {{_, _, _, _, "D*", _, _, _, "VG"}, {_, _, _, _, "VG", _, _, _, _}}},
        // Marks only: every node a member reaches; DownwardsStart stays
        // where reached or gusset-joined (the highest array is not checked).
        SweepRow{"MarkReachedFromAbove", &MDiamondGrid::MarkReachedFromAbove,
                 {{_, "VW", _, _, _, "W", "WG", _, _}, {"W*", _, _, _, "RU", _, _, _, _}},
                 {{_, "V", _, _, _, "W*", "WG", "*", _}, {"W", _, _, _, "RU", _, _, _, _}}},
        // Level-0 node 0 is in the offset area. In the lowest array the cell
        // at node 1 is reached through its -x strut, which lands on node 0,
        // before node 1 comes up, and so keeps its vertical; node 4 is
        // reached through the -y strut of that cell. The cell at node 8
        // stands on nothing; the +x strut of the cell in column 2 points out
        // and goes. Above, members keep where they land on reached nodes.
        SweepRow{"GroundEdges", &MDiamondGrid::GroundEdges,
                 {{"V", "LV", _, _, "DV", "R", _, _, "V*"}, {"LV", _, "L", "U", "LRDUV", _, _, _, _}},
                 {{"V*", "LV*", _, _, "DV*", _, _, _, _}, {"V*", _, "L*", _, "DV*", _, _, _, _}},
                 "100000000"},
        // The lowest array is seeded where it has group A; above, members
        // stay where they land on reached or downward-start nodes.
        SweepRow{"GroundEdgesOnDownwards", &MDiamondGrid::GroundEdgesOnDownwards,
                 {{"V", _, _, _, "W", _, _, _, _}, {"V", "L", _, _, "RV", _, _, _, "V"}},
                 {{"V*", _, _, _, "W", _, _, _, _}, {"V*", "L*", _, _, "V*", _, _, _, _}}},
        SweepRow{"GroundGroupBOnParts", &MDiamondGrid::GroundGroupBOnParts,
                 {{"vP*", _, _, _, "v", _, _, _, _}, {"v", "l", _, _, "Vvl", _, _, _, _}},
                 {{"P", _, _, _, _, _, _, _, _}, {"v*", "l*", _, _, "V", _, _, _, _}}},
        SweepRow{"GroundGroupBOnDownwards", &MDiamondGrid::GroundGroupBOnDownwards,
                 {{"P", _, _, _, "Wv", _, _, _, _}, {"v", _, _, _, "v", "l", _, _, _}},
                 {{"P", _, _, _, "W", _, _, _, _}, {_, _, _, _, "v*", "l*", _, _, _}}},
        // One array. GroundEdges runs its first step on it: from node 4 in
        // the offset area the marks travel forward in index order (5 through
        // its -x strut, 8 through the -y strut of 8), but not back: cell 1 has
        // lost its vertical before node 4 reaches it through its +y strut.
        SweepRow{"GroundEdgesOneArray", &MDiamondGrid::GroundEdges,
                 {{"V", "UV", _, _, "V", "LV", _, _, "DV"}},
                 {{_, "U*", _, _, "V*", "LV*", _, _, "DV*"}},
                 "000010000"},
        // One array: a top-down sweep only applies its final removal.
        SweepRow{"PruneGroupBOneArray", &MDiamondGrid::PruneGroupB,
                 {{"vG", _, _, _, "v*", _, _, _, _}},
                 {{"vG", _, _, _, _, _, _, _, _}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
