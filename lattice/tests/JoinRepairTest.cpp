// The repair and clean-up passes of the final sequence on hand-set cells:
// gusset joins turned into grid joins, bare joins resolved, redundant
// downward connections and stranded connections removed.
//
// The lattice: 4 x 4 nodes 10000 apart from (0, 0), three arrays 10000
// apart above level 0 at z 0.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using Points = std::vector<MConnectionPoint>;

constexpr uint64_t kSnapshotBMinusX = 1ull << 15;
constexpr uint64_t kSnapshotBVertical = 1ull << 19;

struct RepairLattice {
  testing::ScopedLatticeGlobals keep;
  MDiamondGrid g;

  RepairLattice() {
    testing::SizeLattice(g, 4, 4, 3);
    g.VerticalPitch = 10000;
    g.LatticeBottomZ = 0;
    g.HalfBottomContactWidth = 1000;
    for (uint64_t k = 0; k < 3; ++k) {
      for (uint64_t i = 0; i < 16; ++i) g.LevelCells[k][i].Bits = 0;
    }
  }
  Cell& At(uint64_t k, uint64_t column, uint64_t row) { return g.LevelCells[k][row * 4 + column]; }
};

// A gusset join at (2, 2) of array 1 whose snapshot holds the group-B
// vertical and -x members, over nodes of array 0.
TEST(JoinRepair, GussetJoinsTakeTheMembersTheirNeighboursCarry) {
  struct Row {
    const char* Label;
    bool VerticalCarried, MinusXCarried, GridJoinBefore;
    uint64_t Set, Cleared;  // bits of the join afterwards
  } rows[] = {
      {"gaining exactly two members: a plain grid join", true, true, false,
       Cell::GridJoin | Cell::NodeVertical | Cell::EdgeMinusX | Cell::FootprintVertical, Cell::GussetJoin},
      {"gaining one: grid and gusset join, group B dropped", true, false, false,
       Cell::GridJoin | Cell::GussetJoin | Cell::NodeVertical, Cell::FootprintVertical | Cell::EdgeMinusX},
      {"gaining none: the gusset join stays as it is", false, false, false,
       Cell::GussetJoin | Cell::FootprintVertical, Cell::GridJoin | Cell::GroupA},
      {"gaining none after a grid join: group B dropped", false, false, true,
       Cell::GridJoin | Cell::GussetJoin, Cell::GroupB | Cell::GroupA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    RepairLattice l;
    Cell& join = l.At(1, 2, 2);
    join.Bits = Cell::GussetJoin | kSnapshotBVertical | kSnapshotBMinusX | Cell::FootprintVertical;
    if (row.GridJoinBefore) join.Bits |= Cell::GridJoin;
    if (row.VerticalCarried) l.At(0, 2, 2).Bits = Cell::EdgePlusY;
    if (row.MinusXCarried) l.At(0, 1, 2).Bits = Cell::NodeVertical;
    l.g.RepairGussetJoins();
    EXPECT_EQ(join.Bits & row.Set, row.Set);
    EXPECT_EQ(join.Bits & row.Cleared, 0u);
  }
}

// A bare gusset join near a wall: the connection becomes part to part,
// its contact dropped and the next point raised by the stem's margin.
TEST(JoinRepair, ABareGussetJoinNearAWallBecomesPartToPart) {
  RepairLattice l;
  l.At(1, 2, 2).Bits = Cell::GussetJoin;
  MUpwardsRegularConnection& c = l.g.RegularConnections.emplace_back();
  c.Kind = UGu2P;
  c.Flags2 = MUpwardsConnection::NearWall;
  c.Stem.MarginEnd = 1500;
  c.Points = {{21000, 22000, 51000}, {21000, 22000, 49000}, {21000, 22000, 47000}, {20000, 20000, 20000}};
  ASSERT_TRUE(l.g.FindBareJoins());
  l.g.ResolveBareJoins();
  EXPECT_EQ(c.Kind, UP2P);
  EXPECT_EQ(c.Points, (Points{{21000, 22000, 50500}, {21000, 22000, 47000}, {20000, 20000, 20000}}));
}

// Away from walls a bare gusset join reaches the part below through its
// snapshot group-B members toward nodes on the part, which become
// downward starts.
TEST(JoinRepair, ABareGussetJoinReachesThePartBelow) {
  RepairLattice l;
  Cell& join = l.At(1, 2, 2);
  join.Bits = Cell::GussetJoin | Cell::OnPart | kSnapshotBMinusX;
  l.At(0, 1, 2).Bits = Cell::OnPart;
  MUpwardsRegularConnection& c = l.g.RegularConnections.emplace_back();
  c.Kind = UGu2P;
  c.Points = {{21000, 22000, 51000}, {20000, 20000, 20000}};
  ASSERT_TRUE(l.g.FindBareJoins());
  l.g.ResolveBareJoins();
  EXPECT_EQ(c.Kind, UGu2P);
  EXPECT_TRUE(join.Has(Cell::DownwardsStart));
  EXPECT_TRUE(join.Has(Cell::FootprintMinusX));
  EXPECT_TRUE(l.At(0, 1, 2).Has(Cell::DownwardsStart));
}

// A downward connection from node (2, 2) of array 2 (z 30000), whose start
// stands on a group-B vertical over a downward start, goes when it drops
// more than one pitch within less than the bottom contact half width.
TEST(JoinRepair, RedundantDownwardConnectionsGo) {
  struct Row {
    const char* Label;
    int32_t Dx, Drop;
    std::function<void(RepairLattice&)> Change;
    bool Stays;
  } rows[] = {
      {"steep and close", 999, 10001, nullptr, false},
      {"a drop of exactly one pitch stays", 0, 10000, nullptr, true},
      {"an end exactly the contact half width away stays", 1000, 15000, nullptr, true},
      {"no group-B vertical under the start", 0, 15000, [](RepairLattice& l) { l.At(2, 2, 2).Bits &= ~Cell::FootprintVertical; },
       true},
      {"no downward start below", 0, 15000, [](RepairLattice& l) { l.At(1, 2, 2).Bits = 0; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    RepairLattice l;
    l.At(2, 2, 2).Bits = Cell::FootprintVertical | Cell::DownwardsStart;
    l.At(1, 2, 2).Bits = Cell::DownwardsStart;
    if (row.Change) row.Change(l);
    MDownwardsConnection& d = l.g.DownwardsConnections.emplace_back();
    d.Kind = DGu2P;
    d.Points = {{20000, 20000, 30000}, {20000 + row.Dx, 20000, 30000 - row.Drop}};
    l.g.DropRedundantDownwards();
    EXPECT_EQ(l.g.DownwardsConnections.size(), row.Stays ? 1u : 0u);
    EXPECT_EQ(l.At(2, 2, 2).Has(Cell::DownwardsStart), row.Stays);
  }
}

// Connections of every kind ending on an empty node of array 1: only grid
// and gusset connections are stranded.
TEST(JoinRepair, StrandedConnectionRemovalIgnoresPartToPartAndFoundationConnections) {
  RepairLattice l;
  l.At(1, 3, 3).Bits = Cell::NodeVertical;
  const MConnectionPoint empty{10000, 10000, 20000};
  const MConnectionPoint carried{30000, 30000, 20000};
  const auto add = [&](auto& list, uint8_t kind, const MConnectionPoint& end) {
    auto& c = list.emplace_back();
    c.Kind = kind;
    c.Points = {{end.X + 100, end.Y, 50000}, end};
  };
  for (const uint8_t kind : {UGr2P, UGu2P, UP2P, UF2P}) {
    add(l.g.RegularConnections, kind, empty);
    add(l.g.VerticalConnections, kind, empty);
  }
  add(l.g.RegularConnections, UGr2P, carried);
  EXPECT_EQ(l.g.RemoveStrandedConnections(), 4u);
  std::vector<uint8_t> kinds;
  for (const MUpwardsConnection& c : l.g.RegularConnections) kinds.push_back(c.Kind);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{UP2P, UF2P, UGr2P}));
  kinds.clear();
  for (const MUpwardsConnection& c : l.g.VerticalConnections) kinds.push_back(c.Kind);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{UP2P, UF2P}));
}

// Downward starts are re-marked on exactly the start nodes of the
// downward connections.
TEST(JoinRepair, DownwardStartsAreRemarkedFromTheConnections) {
  RepairLattice l;
  l.At(2, 1, 1).Bits = Cell::DownwardsStart;
  MDownwardsConnection& d = l.g.DownwardsConnections.emplace_back();
  d.Kind = DGu2P;
  d.Points = {{30000, 20000, 20000}, {30000, 20000, 5000}};
  l.g.RemarkDownwardsStarts();
  int starts = 0;
  for (uint64_t k = 0; k < 3; ++k) {
    for (uint64_t i = 0; i < 16; ++i) starts += l.g.LevelCells[k][i].Has(Cell::DownwardsStart);
  }
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(l.At(1, 3, 2).Has(Cell::DownwardsStart));
}

// The column width limit is derived again from the highest layer that
// holds a support point; none is left without a limit on entry.
TEST(JoinRepair, ColumnWidthLimitLiftedOnlyWhenInForce) {
  RepairLattice l;
  l.g.ColumnWidthLimit = UINT64_MAX;
  const std::vector<uint64_t> before = testing::CellBits(l.g);
  l.g.LiftColumnWidthLimit();
  EXPECT_EQ(testing::CellBits(l.g), before);
  EXPECT_EQ(l.g.ColumnWidthLimit, UINT64_MAX);
}

// A limit in force is derived again from the highest layer that holds a
// support point: the hovering plate's points lie at z 100000 (10 mm), 2 mm
// pitches, so with a height-to-width ratio of 1 the bound is
// (100000 / 20000 - 2) * 2 + 2 = 8; a point added on the plate's top layer
// (z 129000) raises it to (6 - 2) * 2 + 2 = 10. A maximum offset below the
// bound gives the limit max(offset / 2, 2); a top support height at or
// above the envelope's top leaves no limit.
TEST(JoinRepair, ColumnWidthLimitDerivedFromTheHighestSupportLayer) {
  struct Row {
    const char* Label;
    uint64_t MaxOffset;
    bool PointOnTop;
    int32_t EnvelopeMaxZ;
    uint64_t Limit;
  } rows[] = {
      {"offset 9 not below the bound 8: no limit", 9, false, 1000000, UINT64_MAX},
      {"a higher point raises the bound to 10: limit 4", 9, true, 1000000, 4},
      {"offset 7 below the bound 8: limit 3", 7, false, 1000000, 3},
      {"offset 1: at least 2", 1, false, 1000000, 2},
      {"support height at the envelope's top: no limit", 1, false, 100000, UINT64_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    if (row.PointOnTop) plate->AddPoint(29, 1000000, 1000000);
    MDiamondGrid& g = plate->Grid();
    ASSERT_EQ(g.VerticalPitch, 20000);
    g.ColumnWidthLimit = 5;
    g.ColumnHeightToWidthRatio = 1;
    g.MaxOffsetAroundPart = row.MaxOffset;
    g.EnvelopeMaxZ = row.EnvelopeMaxZ;
    g.LiftColumnWidthLimit();
    EXPECT_EQ(g.ColumnWidthLimit, row.Limit);
  }
}

}  // namespace
}  // namespace Vorpex
