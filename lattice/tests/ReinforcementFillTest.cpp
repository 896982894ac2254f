// The reinforcement-data fill on lattices built by hand (5 x 5 nodes) and on
// a sliced plate. Expected records and counts are worked out from the rules
// by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/detail/ReinforcementFill.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"

namespace Vorpex {
namespace {

using testing::Rectangle;
using testing::Rings;
using testing::ScopedLatticeGlobals;
using testing::SetBaseParameters;
using testing::SizeLattice;
using testing::SlicedParts;

constexpr int32_t kPitch = 8000;     // VerticalPitch of the hand-built lattices
constexpr int32_t kBottom = 50000;   // LatticeBottomZ
constexpr int32_t kOriginX = -20000;
constexpr int32_t kOriginY = 30000;  // node pitch 10000 (SizeLattice)

Cell& At(MDiamondGrid& g, uint64_t level, uint64_t row, uint64_t column) {
  return g.LevelCells[level][row * g.CellsPerRow + column];
}

// A 5 x 5 lattice of the given arrays, every column in the offset area,
// column ratio 5. Members: every one that stays inside its array, or none.
void HandLattice(MDiamondGrid& g, uint64_t levels, bool members) {
  SizeLattice(g, 5, 5, levels);
  g.ColumnOriginX = kOriginX;
  g.RowOriginY = kOriginY;
  g.LatticeBottomZ = kBottom;
  g.VerticalPitch = kPitch;
  g.ColumnHeightToWidthRatio = 5;
  g.ColumnWidthLimit = UINT64_MAX;
  LatticeGlobals().ColumnRatio = 5;
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.Columns[i].Flags |= ColumnRecord::InOffsetArea;
  if (!members) {
    for (uint64_t k = 0; k < levels; ++k) {
      for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].Bits &= ~Cell::Members;
    }
  }
  g.SaveSnapshot();
}

struct NodeRecord {
  int32_t X, Y, Z;
  int Count;
  bool operator==(const NodeRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const NodeRecord& r) {
  return os << "{" << r.X << ", " << r.Y << ", " << r.Z << ", count " << r.Count << "}";
}

// Every node record of every level, level after level; the level's z and
// each record's other fields checked on the way.
std::vector<NodeRecord> Records(const MReinforcementData& data) {
  std::vector<NodeRecord> out;
  for (const ReinforcementLevel& level : data.Levels) {
    for (const auto* e = level.Candidates.First; e != nullptr; e = e->Next) {
      const MSupportPoint& p = e->Data;
      EXPECT_EQ(p.Z, level.Z);
      EXPECT_EQ(p.State, MSupportPoint::StatePlaced);
      EXPECT_EQ(p.Category, MSupportPoint::CategoryNormal);
      EXPECT_EQ(p.ConnectionBits, 0);
      out.push_back({p.X, p.Y, p.Z, p.StateByte});
    }
  }
  return out;
}

// The node x, y of column c, row r in the hand-built frame.
int32_t X(int c) { return kOriginX + 10000 * c; }
int32_t Y(int r) { return kOriginY + 10000 * r; }
int32_t Z(int level) { return kBottom + kPitch * level; }

// ---- Node records and counts ----

struct RecordCase {
  const char* Name;
  uint64_t Levels;
  // Cells given the footprint vertical (a free-standing stack), and cells
  // whose vertical line crosses a part in the pitch below (Chosen): {array,
  // row, column}.
  std::vector<std::tuple<int, int, int>> Stacked;
  std::vector<std::tuple<int, int, int>> Crossed;
  std::vector<NodeRecord> Expected;
};

std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.Name; }

class RecordTable : public ::testing::TestWithParam<RecordCase> {
  ScopedLatticeGlobals globals_;
};

TEST_P(RecordTable, NodesBelowUndersidesWithTheirFreeStandingCount) {
  const RecordCase& c = GetParam();
  MDiamondGrid g;
  HandLattice(g, c.Levels, false);
  for (auto [k, r, col] : c.Stacked) At(g, k, r, col).Bits |= Cell::FootprintVertical;
  for (auto [k, r, col] : c.Crossed) At(g, k, r, col).Bits |= Cell::Chosen;
  MReinforcementData data;
  detail::FillReinforcement(g, data, detail::kLatticeStrutReopening);

  ASSERT_EQ(data.Levels.size(), c.Levels);
  EXPECT_EQ(data.FirstZ, kBottom);
  EXPECT_EQ(data.Step, kPitch);
  for (uint64_t k = 0; k < c.Levels; ++k) EXPECT_EQ(data.Levels[k].Z, Z(static_cast<int>(k)));
  EXPECT_EQ(Records(data), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    ReinforcementFill, RecordTable,
    ::testing::Values(
        // One level: every crossed node of array 0 at the lattice bottom,
        // count 1, row by row.
        RecordCase{"OneLevel",
                   1,
                   {},
                   {{0, 3, 1}, {0, 1, 3}, {0, 3, 0}},
                   {{X(3), Y(1), Z(0), 1}, {X(0), Y(3), Z(0), 1}, {X(1), Y(3), Z(0), 1}}},
        // Array 0 stands (count 0), arrays 1 and 2 stand free (1, 2); the
        // part crosses above array 3's node: listed on level 3, count 3.
        RecordCase{"StackOfThree", 4, {{0, 2, 2}, {1, 2, 2}, {2, 2, 2}}, {{3, 2, 2}}, {{X(2), Y(2), Z(3), 3}}},
        // A node over nothing that stands: count 5 below it, nothing listed.
        RecordCase{"NoRecordOverFullStack", 4, {{1, 2, 2}, {2, 2, 2}}, {{3, 2, 2}}, {}},
        // Counts 0 to 4 under the crossing: the record's count is 5.
        RecordCase{"CountFive",
                   6,
                   {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}},
                   {{5, 1, 1}},
                   {{X(1), Y(1), Z(5), 5}}},
        // The part runs through two arrays: only its lowest crossing counts.
        RecordCase{"LowestCrossingOnly", 4, {{0, 4, 0}}, {{1, 4, 0}, {2, 4, 0}}, {{X(0), Y(4), Z(1), 1}}},
        // A part in the pitch over array 0's node and another one two
        // pitches higher: the node between them stands on the lower part
        // and is not free, so only the lower underside is listed.
        RecordCase{"SecondPartAboveTheFirst", 4, {{0, 0, 4}}, {{1, 0, 4}, {3, 0, 4}}, {{X(4), Y(0), Z(1), 1}}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.Name); });

// ---- Column widths: the blocks that keep their members ----

TEST(ReinforcementFill, KeepBlockOfWidthOneIsTheCellAlone) {
  ScopedLatticeGlobals globals;
  MDiamondGrid g;
  HandLattice(g, 1, false);
  At(g, 0, 2, 2).Bits |= Cell::EdgePlusX | Cell::EdgePlusY | Cell::NodeVertical;
  g.ColumnWidths();
  for (uint64_t r = 0; r < 5; ++r) {
    for (uint64_t c = 0; c < 5; ++c) {
      EXPECT_EQ(At(g, 0, r, c).Has(Cell::ReinforcementKeep), r == 2 && c == 2) << r << ", " << c;
    }
  }
}

TEST(ReinforcementFill, KeepBlockOfWidthTwoCoversItsNeighbours) {
  ScopedLatticeGlobals globals;
  MDiamondGrid g;
  HandLattice(g, 1, false);
  // A window around (2, 2) whose right column only leads back in (-x):
  // those cells are no column of their own (width 0), the centre is 2 wide.
  const uint64_t window[3][3] = {{0x1B, 0x19, 0x01}, {0x1F, 0x1D, 0x01}, {0x17, 0x15, 0x01}};
  for (uint64_t r = 0; r < 3; ++r) {
    for (uint64_t c = 0; c < 3; ++c) At(g, 0, r + 1, c + 1).Bits |= window[r][c];
  }
  g.ColumnWidths();
  ASSERT_EQ(At(g, 0, 2, 2).StackCount(), 2);
  ASSERT_EQ(At(g, 0, 2, 3).StackCount(), 0);
  for (uint64_t r = 0; r < 5; ++r) {
    for (uint64_t c = 0; c < 5; ++c) {
      const bool inBlock = r >= 1 && r <= 3 && c >= 1 && c <= 3;
      EXPECT_EQ(At(g, 0, r, c).Has(Cell::ReinforcementKeep), inBlock) << r << ", " << c;
    }
  }
}

// On a full lattice every kept cell lies in the block of some width, and
// every block is kept: checked against the widths cell by cell.
TEST(ReinforcementFill, KeepMarksAreTheUnionOfTheWidthBlocks) {
  ScopedLatticeGlobals globals;
  MDiamondGrid g;
  SizeLattice(g, 9, 7, 12);
  g.ColumnHeightToWidthRatio = 5;
  g.ColumnWidthLimit = UINT64_MAX;
  LatticeGlobals().ColumnRatio = 5;
  // Thin the lattice unevenly so that widths differ.
  for (uint64_t k = 0; k < 12; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      if ((i * 7 + k * 3) % 11 == 0) g.LevelCells[k][i].Bits &= ~Cell::NodeVertical;
    }
  }
  g.ColumnWidths();
  int wide = 0;
  for (uint64_t k = 0; k < 12; ++k) {
    for (int64_t r = 0; r < 9; ++r) {
      for (int64_t c = 0; c < 7; ++c) {
        bool covered = false;
        for (int64_t rr = 0; rr < 9; ++rr) {
          for (int64_t cc = 0; cc < 7; ++cc) {
            const int64_t s = At(g, k, rr, cc).StackCount();
            wide += s >= 2 ? 1 : 0;
            covered = covered || (s > 0 && std::abs(rr - r) <= s - 1 && std::abs(cc - c) <= s - 1);
          }
        }
        EXPECT_EQ(At(g, k, r, c).Has(Cell::ReinforcementKeep), covered) << k << ": " << r << ", " << c;
      }
    }
  }
  EXPECT_GT(wide, 0);
}

// ---- The re-opened members ----

TEST(ReinforcementFill, ReinforcedCellsRoundTripThroughRecordAndReplay) {
  ScopedLatticeGlobals globals;
  MDiamondGrid g;
  HandLattice(g, 3, false);
  // Working members the snapshot lacks, on cells 0, 1, 24 (array 0) and
  // 25 + 12 = 37 (array 1); cell 40 holds only members of its snapshot.
  At(g, 0, 0, 0).Bits |= Cell::EdgePlusX;
  At(g, 0, 0, 1).Bits |= Cell::EdgeMinusX | Cell::NodeVertical;
  At(g, 0, 4, 4).Bits |= Cell::EdgeMinusY;
  At(g, 1, 2, 2).Bits |= Cell::EdgePlusY | ((Cell::NodeVertical) << Cell::SnapshotShift) | Cell::NodeVertical;
  At(g, 1, 3, 0).Bits |= Cell::EdgeMinusX | (Cell::EdgeMinusX << Cell::SnapshotShift);
  g.RecordReinforcedCells();
  const std::vector<uint64_t> expected = {0 | (uint64_t{0x02} << 32), 1 | (uint64_t{0x11} << 32),
                                          23 | (uint64_t{0x04} << 32), 13 | (uint64_t{0x18} << 32)};
  EXPECT_EQ(g.ReinforcedCells, expected);

  const std::vector<uint64_t> before = testing::CellBits(g);
  for (uint64_t k = 0; k < 3; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].Bits &= ~Cell::GroupA;
  }
  g.ReplayReinforcedCells();
  std::vector<uint64_t> after = testing::CellBits(g);
  // Everything comes back but the member of cell 40, which was never recorded.
  after[40] |= Cell::EdgeMinusX;
  EXPECT_EQ(after, before);
}

TEST(ReinforcementFill, ReplayOfNothingChangesNothing) {
  ScopedLatticeGlobals globals;
  MDiamondGrid g;
  HandLattice(g, 2, true);
  const std::vector<uint64_t> before = testing::CellBits(g);
  g.ReplayReinforcedCells();
  EXPECT_EQ(testing::CellBits(g), before);
}

// Under a listed node the fill may re-open members; what it re-opens must
// not change the node records or the free-standing counts.
TEST(ReinforcementFill, RecordsAndCountsDoNotDependOnTheReopening) {
  const auto run = [](detail::StrutReopening reopening, MReinforcementData& data, std::vector<uint16_t>& counts,
                      std::vector<uint64_t>& reinforced) {
    ScopedLatticeGlobals globals;
    MDiamondGrid g;
    HandLattice(g, 6, true);
    // The margin took some struts of array 1 and 2 that the footprint
    // still allows; a part's underside lies over array 3 around (2, 2) and
    // over array 5 at (1, 3).
    for (uint64_t r = 1; r <= 3; ++r) {
      for (uint64_t c = 1; c <= 3; ++c) {
        At(g, 1, r, c).Bits &= ~(Cell::EdgePlusX | Cell::EdgeMinusY);
        At(g, 2, r, c).Bits &= ~Cell::EdgePlusY;
      }
    }
    g.SaveSnapshot();
    At(g, 4, 2, 2).Bits |= Cell::Chosen;
    At(g, 4, 2, 3).Bits |= Cell::Chosen;
    At(g, 5, 1, 3).Bits |= Cell::Chosen;
    detail::FillReinforcement(g, data, reopening);
    for (uint64_t k = 0; k < g.LevelCount; ++k) {
      for (uint64_t i = 0; i < g.CellsPerLevel; ++i) counts.push_back(g.LevelCells[k][i].StackCount());
    }
    reinforced = g.ReinforcedCells;
  };
  MReinforcementData none, footprint;
  std::vector<uint16_t> countsNone, countsFootprint;
  std::vector<uint64_t> reinforcedNone, reinforcedFootprint;
  run(detail::StrutReopening::None, none, countsNone, reinforcedNone);
  run(detail::StrutReopening::Footprint, footprint, countsFootprint, reinforcedFootprint);

  EXPECT_FALSE(Records(none).empty());
  EXPECT_EQ(Records(footprint), Records(none));
  EXPECT_EQ(countsFootprint, countsNone);
  // The choice does something: only the footprint re-opening records cells.
  EXPECT_TRUE(reinforcedNone.empty());
  EXPECT_FALSE(reinforcedFootprint.empty());
}

// ---- Contact marks ----

TEST(ReinforcementFill, ContactMarksAroundCarryingNodesOfThePartShadow) {
  ScopedLatticeGlobals globals;
  MDiamondGrid g;
  HandLattice(g, 2, false);
  // Array 1: a shadow node at (2, 2) over a node that carries (vertical);
  // array 0: a shadow node at (0, 4) whose neighbours carry nothing.
  At(g, 1, 2, 2).Bits |= Cell::InteriorNode;
  At(g, 0, 2, 1).Bits |= Cell::NodeVertical;
  At(g, 1, 3, 3).Bits |= Cell::EdgePlusX | Cell::EdgeMinusY;
  At(g, 1, 3, 2).Bits |= Cell::EdgePlusX;
  At(g, 0, 0, 4).Bits |= Cell::InteriorNode;
  At(g, 0, 1, 3).Bits |= Cell::MarkingWork;
  for (uint64_t k = 0; k < 2; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].Bits &= ~Cell::Reached;
  }
  g.MarkReinforcementContacts();

  std::vector<std::string> seeds;
  for (uint64_t k = 0; k < 2; ++k) {
    for (uint64_t r = 0; r < 5; ++r) {
      std::string row;
      for (uint64_t c = 0; c < 5; ++c) row += At(g, k, r, c).Has(Cell::InteriorNode) ? '#' : '.';
      seeds.push_back(row);
    }
  }
  // Array 0: (2, 1) carries and lies next to (2, 2), which the shadow node
  // above marks; nothing carries next to (0, 4). Array 1: only (3, 3).
  const std::vector<std::string> expected = {".....", ".....", ".#...", ".....", ".....",
                                             ".....", ".....", ".....", "...#.", "....."};
  EXPECT_EQ(seeds, expected);
  EXPECT_TRUE(At(g, 0, 2, 2).Has(Cell::Chosen));
}

// ---- Through InitiateGrid on a sliced part ----

// A 20 x 20 mm plate from z 12 to 14 mm over a 200 mm platform.
Rings Plate() { return {Rectangle(900000, 900000, 1100000, 1100000)}; }

TEST(ReinforcementFill, InitiateGridWithDataListsTheNodesUnderThePlate) {
  ScopedLatticeGlobals globals;
  std::vector<Rings> layers(20, Plate());
  SlicedParts parts(layers, 121000, 1000);
  ASSERT_TRUE(parts.Ok());

  MDiamondGrid plain;
  SetBaseParameters(plain);
  ASSERT_TRUE(plain.InitiateGrid(parts.Wrapper(), nullptr));
  const std::vector<uint64_t> plainCells = testing::CellBits(plain);
  EXPECT_TRUE(plain.ReachableSeeds.empty());

  MDiamondGrid grid;
  SetBaseParameters(grid);
  MReinforcementData data;
  ASSERT_TRUE(grid.InitiateGrid(parts.Wrapper(), &data));
  EXPECT_EQ(grid.State, LatticeStateInitiated);
  ASSERT_EQ(data.Levels.size(), grid.LevelCount);

  // Every node record lies under the plate's footprint, within one pitch
  // below its underside, on a node of the grid.
  uint64_t records = 0;
  for (const ReinforcementLevel& level : data.Levels) {
    int32_t lastY = INT32_MIN, lastX = INT32_MIN;
    for (const auto* e = level.Candidates.First; e != nullptr; e = e->Next, ++records) {
      const MSupportPoint& p = e->Data;
      EXPECT_GE(p.X, 900000 - grid.HalfDiamondWidth);
      EXPECT_LE(p.X, 1100000 + grid.HalfDiamondWidth);
      EXPECT_GE(p.Y, 900000 - grid.HalfDiamondWidth);
      EXPECT_LE(p.Y, 1100000 + grid.HalfDiamondWidth);
      EXPECT_LT(p.Z, 121000);
      EXPECT_GE(p.Z, 121000 - 2 * grid.VerticalPitch);
      EXPECT_EQ((p.X - grid.ColumnOriginX) % grid.HalfDiamondWidth, 0);
      EXPECT_GE(p.StateByte, 1);
      EXPECT_LE(p.StateByte, 5);
      EXPECT_TRUE(p.Y > lastY || (p.Y == lastY && p.X > lastX));
      lastY = p.Y;
      lastX = p.X;
    }
  }
  EXPECT_GT(records, 0u);
  EXPECT_FALSE(grid.ReachableSeeds.empty());

  // The classification starts from the same members and snapshot as
  // without the fill (bits 0-19).
  const std::vector<uint64_t> cells = testing::CellBits(grid);
  ASSERT_EQ(cells.size(), plainCells.size());
  uint64_t differ = 0;
  for (size_t i = 0; i < cells.size(); ++i) differ += ((cells[i] ^ plainCells[i]) & 0xFFFFF) != 0 ? 1 : 0;
  EXPECT_EQ(differ, 0u);

  // A repeated initiation (on the marks the first one left) refills the
  // levels instead of appending: each node at most once per level.
  ASSERT_TRUE(grid.InitiateGrid(parts.Wrapper(), &data));
  ASSERT_EQ(data.Levels.size(), grid.LevelCount);
  for (const ReinforcementLevel& level : data.Levels) {
    for (const auto* e = level.Candidates.First; e != nullptr && e->Next != nullptr; e = e->Next) {
      const MSupportPoint &p = e->Data, &q = e->Next->Data;
      EXPECT_TRUE(q.Y > p.Y || (q.Y == p.Y && q.X > p.X));
    }
  }
}

}  // namespace
}  // namespace Vorpex
