// The cell passes of the classification on small lattices set by hand:
// the lattice measure, the gusset distance limit, the gusset preference
// and the gusset improvement loop's stop rules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/SupportPointFields.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::HoveringPlate;
using testing::ScopedLatticeGlobals;
using testing::SizeLattice;

constexpr uint64_t kSnapshotMinusX = uint64_t{Cell::FootprintMinusX} << 10;  // bit 15
constexpr uint64_t kSnapshotVerticalB = uint64_t{Cell::FootprintVertical} << 10;  // bit 19
constexpr uint64_t kSnapshotVerticalA = uint64_t{Cell::NodeVertical} << 10;  // bit 14

// A lattice of rows x columns x levels whose cells hold nothing.
void Blank(MDiamondGrid& g, uint64_t rows, uint64_t columns, uint64_t levels) {
  SizeLattice(g, rows, columns, levels);
  g.VerticalPitch = 10000;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].Bits = 0;
  }
}

// ---- Lattice measure ----

struct MeasureRow {
  const char* Name;
  uint64_t Columns;    // one row, one level; 0 = no level at all
  uint64_t CellBits;   // every cell
  uint32_t Mask;
  uint32_t Expected;
};

void PrintTo(const MeasureRow& row, std::ostream* os) { *os << row.Name; }

class LatticeMeasure : public ::testing::TestWithParam<MeasureRow> {};

TEST_P(LatticeMeasure, SumsMembersAdlerStyle) {
  const MeasureRow& row = GetParam();
  MDiamondGrid g;
  if (row.Columns > 0) {
    Blank(g, 1, row.Columns, 1);
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[0][i].Bits = row.CellBits;
  }
  EXPECT_EQ(g.ComputeLatticeMeasure(row.Mask), row.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LatticeMeasure,
    ::testing::Values(MeasureRow{"no_level", 0, 0, 0, 1},
                      // a = 1 + 1023, b = a.
                      MeasureRow{"one_cell", 1, 0x3FF, 0, 1024 + 1024 * 65536},
                      // Bits above 9 count only through the mask (bits 16-31).
                      MeasureRow{"one_cell_marks_without_mask", 1, 0x3FF | (5ull << 16) | Cell::OnPart, 0,
                                 1024 + 1024 * 65536},
                      MeasureRow{"one_cell_with_mask", 1, 0x3FF | (5ull << 16), 0xFFFF, 1029 + 1029 * 65536},
                      // a: 1024, 2047; b: 1024, 3071.
                      MeasureRow{"two_cells", 2, 0x3FF, 0, 2047 + 3071u * 65536},
                      // a wraps at the 65th cell: 66496 - 65521 = 975, then 1998;
                      // b = 64 + 1023 x 2080 + 975 + 1998 = 2130877 = 34205 mod 65521.
                      MeasureRow{"wraps_at_65521", 66, 0x3FF, 0, 1998 + 34205u * 65536}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Gusset distance limit ----

// One row of 3 columns over 6 levels: column 0 stands on a part at level 0
// and rises by its snapshot verticals (distance = level); column 1 reaches
// column 0 one level down through its snapshot -x strut (distance = level
// + 1); column 2 reaches nothing.
struct DistanceRow {
  const char* Name;
  int Level, Column;
  int32_t MaxGussetOffset;
  bool SkinNode;
  bool Kept;  // the node keeps its gusset join
};

void PrintTo(const DistanceRow& row, std::ostream* os) { *os << row.Name; }

class GussetDistance : public ::testing::TestWithParam<DistanceRow> {};

TEST_P(GussetDistance, DropsSkinNodeJoinsBeyondTwiceTheOffset) {
  const DistanceRow& row = GetParam();
  MDiamondGrid g;
  Blank(g, 1, 3, 6);
  g.LevelCells[0][0].Bits = Cell::OnPart;
  for (uint64_t k = 1; k < 6; ++k) {
    g.LevelCells[k][0].Bits = kSnapshotVerticalB;
    g.LevelCells[k][1].Bits = kSnapshotMinusX;
  }
  g.MaxGussetOffset = row.MaxGussetOffset;
  Cell& node = g.LevelCells[row.Level][row.Column];
  node.Bits |= Cell::GussetJoin | (row.SkinNode ? uint64_t{Cell::SkinNode} : 0);
  const bool changed = g.LimitGussetDistance();
  EXPECT_EQ(node.Has(Cell::GussetJoin), row.Kept);
  EXPECT_EQ(changed, row.SkinNode && !row.Kept);
}

INSTANTIATE_TEST_SUITE_P(Rows, GussetDistance,
                         ::testing::Values(DistanceRow{"vertical_at_the_limit", 4, 0, 2, true, true},
                                           DistanceRow{"vertical_one_unit_further", 5, 0, 2, true, false},
                                           DistanceRow{"strut_counts_two_at_the_limit", 3, 1, 2, true, true},
                                           DistanceRow{"strut_counts_two_one_unit_further", 4, 1, 2, true, false},
                                           DistanceRow{"unreachable", 1, 2, 1000, true, false},
                                           DistanceRow{"not_a_skin_node", 5, 0, 0, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(GussetDistance, WithoutLevelsNothingChanges) {
  MDiamondGrid g;
  EXPECT_FALSE(g.LimitGussetDistance());
  EXPECT_FALSE(g.ApplyGussetPreference());
}

// ---- Gusset preference ----

// A node of the lowest array on a part (p = 1) without group A but with
// its snapshot vertical (g = 1), joined to both the grid and a gusset.
struct PreferenceRow {
  const char* Name;
  double Factor;
  bool GridKept;
};

void PrintTo(const PreferenceRow& row, std::ostream* os) { *os << row.Name; }

class LowestArrayPreference : public ::testing::TestWithParam<PreferenceRow> {};

TEST_P(LowestArrayPreference, KeepsTheGridWhileThePartIsNoCloserThanFactorTimesTheGrid) {
  MDiamondGrid g;
  Blank(g, 1, 1, 1);
  Cell& node = g.LevelCells[0][0];
  node.Bits = Cell::OnPart | kSnapshotVerticalA | Cell::GridJoin | Cell::GussetJoin;
  g.GussetPreferenceFactor = GetParam().Factor;
  EXPECT_TRUE(g.ApplyGussetPreference());
  EXPECT_EQ(node.Has(Cell::GridJoin), GetParam().GridKept);
  EXPECT_EQ(node.Has(Cell::GussetJoin), !GetParam().GridKept);
}

INSTANTIATE_TEST_SUITE_P(Rows, LowestArrayPreference,
                         ::testing::Values(PreferenceRow{"p_equals_g_times_f", 1.0, true},
                                           PreferenceRow{"p_below_g_times_f", 1.5, false},
                                           PreferenceRow{"factor_0", 0.0, true},
                                           PreferenceRow{"nan_factor", std::numeric_limits<double>::quiet_NaN(),
                                                         false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A node one level above a part node that has group A: p = 2 through its
// snapshot vertical, g = 1. A skin node loses its gusset join while
// p >= g x f; otherwise a downward start loses its grid join.
TEST(GussetPreference, HigherArraysDropTheGussetOfSkinNodesOrTheGridOfDownwardStarts) {
  for (const double factor : {2.0, 2.5}) {
    SCOPED_TRACE(factor);
    MDiamondGrid g;
    Blank(g, 1, 1, 2);
    g.LevelCells[0][0].Bits = Cell::OnPart | Cell::EdgeMinusX;
    Cell& node = g.LevelCells[1][0];
    node.Bits = kSnapshotVerticalB | Cell::SkinNode | Cell::DownwardsStart | Cell::GridJoin | Cell::GussetJoin;
    g.GussetPreferenceFactor = factor;
    EXPECT_TRUE(g.ApplyGussetPreference());
    EXPECT_EQ(node.StackCount(), 2);
    EXPECT_EQ(node.HeightField() & 0xF, 1);  // g; Reached and Chosen overwrite bits 37-38
    EXPECT_EQ(node.Has(Cell::GussetJoin), factor > 2.0);
    EXPECT_EQ(node.Has(Cell::GridJoin), factor <= 2.0);
  }
}

// After a change, a gusset join on a skin node next to a kept grid join on
// a downward start (in one 2 x 2 block) gives way, unless the factor is 0.
TEST(GussetPreference, GussetJoinsBesideGridJoinsOfDownwardStartsGiveWay) {
  for (const double factor : {1.0, 0.0}) {
    SCOPED_TRACE(factor);
    MDiamondGrid g;
    Blank(g, 2, 2, 1);
    Cell* cells = g.LevelCells[0];
    cells[0].Bits = Cell::GridJoin | Cell::DownwardsStart | Cell::EdgeMinusX;
    cells[1].Bits = Cell::GussetJoin | Cell::SkinNode;
    cells[2].Bits = Cell::GridJoin | Cell::GussetJoin | Cell::EdgePlusY;  // the change
    g.GussetPreferenceFactor = factor;
    EXPECT_TRUE(g.ApplyGussetPreference());
    EXPECT_EQ(cells[1].Has(Cell::GussetJoin), factor == 0.0);
    EXPECT_FALSE(cells[2].Has(Cell::GussetJoin));
  }
}

// ---- Gusset improvement loop ----

TEST(GussetLoop, RunsInTheFinalRunUnlessTheFactorIsZero) {
  const struct {
    double Factor;
    bool Runs;
  } rows[] = {{0.0, false}, {std::numeric_limits<double>::quiet_NaN(), true}, {1.0, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Factor);
    auto plate = HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    MDiamondGrid& g = plate->Grid();
    g.GussetPreferenceFactor = row.Factor;
    g.ClassifyConnections(false);
    EXPECT_EQ(g.GussetLoopIterations, 0u);
    g.ClassifyConnections(true);
    EXPECT_EQ(g.Result, LatticeResultOk);
    EXPECT_EQ(g.GussetLoopIterations > 0, row.Runs);
  }
}

TEST(GussetLoop, DoesNotRunWhenThePreferenceThresholdIsAtTheTopLayer) {
  auto plate = HoveringPlate();
  ASSERT_TRUE(plate->Ok());
  MDiamondGrid& g = plate->Grid();
  g.GussetPreferenceFactor = 1.0;
  g.PreferenceHeightThreshold = testing::kPlateFirstZ + 29 * testing::kPlateLayerStep;
  g.ClassifyConnections(true);
  EXPECT_EQ(g.GussetLoopIterations, 0u);
}

// A vertical connection joins the grid and a gusset on a lowest-array node
// that keeps both groups in its snapshot: every settling (the first one
// forced by a skin node beyond the gusset distance) puts both joins back
// and the preference step drops one again, so the preference never stops
// reporting a change; the measure does not change, and the loop ends after
// its second unchanged measure.
TEST(GussetLoop, StopsAfterTwoUnchangedMeasures) {
  ScopedLatticeGlobals keep;
  LatticeGlobals().ColumnRatio = 5;
  MDiamondGrid g;
  SizeLattice(g, 3, 3, 2);
  g.VerticalPitch = 10000;
  g.LatticeBottomZ = 0;
  g.ColumnHeightToWidthRatio = 5;
  g.GussetPreferenceFactor = 1.0;
  g.MaxGussetOffset = 0;
  g.Result = LatticeResultOk;
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
    g.LevelCells[0][i].Bits |= Cell::OnPart;
    g.Columns[i].Flags |= ColumnRecord::InOffsetArea;
  }
  g.LevelCells[1][0].Bits |= Cell::SkinNode;
  g.SaveSnapshot();
  MSupportPoint point;
  point.ConnectionBits = 0x02;
  PartToPartLevelCount(point) = 1;
  MUpwardsVerticalConnection& v = g.VerticalConnections.emplace_back();
  v.Type = ConnectionVertical;
  v.Points = {{10000, 10000, 50000}};
  v.JoinZ = 10000;  // level index 0: the column is the centre node of array 0
  v.LevelSpanLeft = 1;
  v.SupportPoint = &point;
  v.Stem.TransitionEnd = 3000;
  v.Stem.LegFlags = MConnectionLeg::LegLanded;
  v.Stem.LegMarks = MConnectionLeg::JoinsGrid | MConnectionLeg::JoinsGusset;
  g.RunGussetLoop();
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_EQ(g.GussetLoopIterations, 2u);
  EXPECT_TRUE(g.ApplyGussetPreference());
}

}  // namespace
}  // namespace Vorpex
