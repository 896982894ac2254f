// The evaluation of completed connections on a 4 x 4 x 3 lattice (node
// pitch and vertical pitch 10000, bottom at z 0) whose cells are set by
// hand: landing tests, join marks, activations and the support point's
// result bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/SupportPointFields.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::CellBits;
using testing::SizeLattice;

using Leg = MConnectionLeg;

constexpr uint64_t kJoins = Cell::GridJoin | Cell::GussetJoin | Cell::JoinKept;

// A lattice of fresh cells (every member that stays inside, both groups)
// and a regular connection in it, contact at (15000, 15000) (column 1, row
// 1), joining on level index 1 (JoinZ 20000) with four open legs at full
// width; its legs land on (1, 1), (2, 1), (1, 2) and (2, 2).
struct Evaluation {
  Evaluation() {
    SizeLattice(g, 4, 4, 3);
    g.VerticalPitch = 10000;
    g.LatticeBottomZ = 0;
    g.DiamondAngle = 1.0;
    g.MinimumSelfSupportAngle = 0.5;
    c.AttachLegs(store);
    c.Points = {{15000, 15000, 60000}};
    c.JoinZ = 20000;
    c.SupportPoint = &point;
    c.Stem.TransitionEnd = 3000;
    for (int j = 0; j < 4; ++j) c.Legs[j].TransitionEnd = 3000;
  }

  Cell& At(int64_t level, int64_t column, int64_t row) { return g.LevelCells[level][row * 4 + column]; }
  // The four landing nodes.
  std::vector<Cell*> Landings() { return {&At(1, 1, 1), &At(1, 2, 1), &At(1, 1, 2), &At(1, 2, 2)}; }
  void ClearLandings(uint64_t bits) {
    for (Cell* cell : Landings()) cell->Bits &= ~bits;
  }

  MDiamondGrid g;
  ConnectionLegStore store;
  MSupportPoint point;
  MUpwardsRegularConnection c;
};

struct EvaluationRow {
  const char* Name;
  std::function<void(Evaluation&)> Prepare;
  uint8_t Result;          // the support point's result byte afterwards
  uint8_t Kind;            // the connection's kind afterwards
  bool CellsUnchanged;     // no cell is written
  uint64_t LandingMarks;   // GridJoin, GussetJoin, JoinKept on every landing node (when cells change)
};

void PrintTo(const EvaluationRow& row, std::ostream* os) { *os << row.Name; }

class EvaluateConnection : public ::testing::TestWithParam<EvaluationRow> {};

TEST_P(EvaluateConnection, WritesResultKindAndJoinMarks) {
  const EvaluationRow& row = GetParam();
  Evaluation e;
  row.Prepare(e);
  const std::vector<uint64_t> before = CellBits(e.g);
  e.g.EvaluateConnection(e.c);
  EXPECT_EQ(e.point.ConnectionBits, row.Result);
  EXPECT_EQ(e.c.Kind, row.Kind);
  if (row.CellsUnchanged) {
    EXPECT_EQ(CellBits(e.g), before);
    return;
  }
  for (Cell* cell : e.Landings()) EXPECT_EQ(cell->Bits & kJoins, row.LandingMarks);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EvaluateConnection,
    ::testing::Values(
        // A grid and a gusset join are both possible; a normal connection
        // under a gusset keeps no join.
        EvaluationRow{"both_groups", [](Evaluation&) {}, 0x06, Unclassified, false, Cell::GridJoin | Cell::GussetJoin},
        EvaluationRow{"group_a_only_keeps_the_join", [](Evaluation& e) { e.ClearLandings(Cell::GroupB); }, 0x02,
                      Unclassified, false, Cell::GridJoin | Cell::JoinKept},
        EvaluationRow{"balancing_keeps_the_join_under_a_gusset",
                      [](Evaluation& e) { e.c.Category = CategoryBalancing; }, 0x06, Unclassified, false,
                      Cell::GridJoin | Cell::GussetJoin | Cell::JoinKept},
        EvaluationRow{"group_b_only", [](Evaluation& e) { e.ClearLandings(Cell::GroupA); }, 0x04, Unclassified, false,
                      Cell::GussetJoin},
        EvaluationRow{"empty_landings_are_part_to_part", [](Evaluation& e) { e.ClearLandings(Cell::Members); }, 0x08,
                      UP2P, false, 0},
        // Stale marks on an empty node are cleared by its landing test.
        EvaluationRow{"empty_landings_lose_stale_marks",
                      [](Evaluation& e) {
                        e.ClearLandings(Cell::Members);
                        for (Cell* cell : e.Landings()) cell->Bits |= Cell::GridJoin | Cell::GussetJoin;
                      },
                      0x08, UP2P, false, 0},
        EvaluationRow{"near_a_wall_adds_bit_3", [](Evaluation& e) { e.c.Flags2 |= MUpwardsConnection::NearWall; },
                      0x0E, Unclassified, false, Cell::GridJoin | Cell::GussetJoin},
        EvaluationRow{"closed_stem_of_a_normal_connection",
                      [](Evaluation& e) { e.c.Stem.LegFlags |= Leg::LegClosed; }, 0x08, UP2P, true, 0},
        EvaluationRow{"closed_stem_of_a_normal_connection_whatever_its_join",
                      [](Evaluation& e) {
                        e.c.Stem.LegFlags |= Leg::LegClosed;
                        e.c.JoinZ = 0;
                      },
                      0x08, UP2P, true, 0},
        EvaluationRow{"join_below_the_first_level_is_a_fault", [](Evaluation& e) { e.c.JoinZ = 9999; }, 0x01,
                      Unclassified, true, 0},
        EvaluationRow{"join_below_the_first_level_near_a_wall",
                      [](Evaluation& e) {
                        e.c.JoinZ = 0;
                        e.c.Flags2 |= MUpwardsConnection::NearWall;
                      },
                      0x09, Unclassified, true, 0},
        // A reinforcement connection closed all round below the lattice
        // is no fault: its result goes back to 0.
        EvaluationRow{"closed_reinforcement_below_the_first_level",
                      [](Evaluation& e) {
                        e.c.JoinZ = 0;
                        e.c.Category = CategorySuction;
                        e.point.ConnectionBits = 0x40;
                        e.c.Stem.LegFlags |= Leg::LegClosed;
                        for (int j = 0; j < 4; ++j) e.c.Legs[j].LegFlags |= Leg::LegClosed;
                      },
                      0x00, Unclassified, true, 0},
        EvaluationRow{"reinforcement_below_the_first_level_with_an_open_leg",
                      [](Evaluation& e) {
                        e.c.JoinZ = 0;
                        e.c.Category = CategorySuction;
                        e.c.Stem.LegFlags |= Leg::LegClosed;
                        for (int j = 0; j < 3; ++j) e.c.Legs[j].LegFlags |= Leg::LegClosed;
                      },
                      0x01, Unclassified, true, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(EvaluateConnection, TestsOnlyOpenLegsWithAFullWidthAndMarksThemLanded) {
  Evaluation e;
  e.c.Legs[0].LegFlags |= Leg::LegClosed;
  e.c.Legs[3].TransitionEnd = kUnsetDepth;
  e.g.EvaluateConnection(e.c);
  const std::vector<Cell*> nodes = e.Landings();
  for (int j = 0; j < 4; ++j) {
    const bool tested = j == 1 || j == 2;
    EXPECT_EQ((e.c.Legs[j].LegFlags & Leg::LegLanded) != 0, tested) << j;
    EXPECT_EQ(nodes[j]->Has(Cell::GridJoin), tested) << j;
  }
  EXPECT_EQ(e.c.Stem.LegFlags & Leg::LegLanded, 0);
}

// KeepEdges (bits 32-36) of the 3 x 3 block around a landing node, on its
// level and the level below, become working members for a reinforcement
// connection; a normal one leaves them.
TEST(EvaluateConnection, ReinforcementActivatesTheKeptMembersAroundItsLandings) {
  for (const uint8_t category : {CategoryNormal, CategoryBalancing}) {
    SCOPED_TRACE(int(category));
    Evaluation e;
    e.c.Category = category;
    // The far corners of the blocks of legs 0 and 3 on the level below, and
    // a cell on the level above the landings.
    Cell& inBlock = e.At(0, 0, 0);
    Cell& outside = e.At(2, 1, 1);
    Cell& farCorner = e.At(0, 3, 3);
    for (Cell* cell : {&inBlock, &outside, &farCorner}) {
      cell->Bits = (cell->Bits & ~Cell::GroupA) | (uint64_t{Cell::EdgePlusX | Cell::NodeVertical} << 32);
    }
    e.g.EvaluateConnection(e.c);
    const uint64_t expected = category == CategoryNormal ? 0 : uint64_t{Cell::EdgePlusX | Cell::NodeVertical};
    EXPECT_EQ(inBlock.Bits & Cell::GroupA, expected);
    EXPECT_EQ(farCorner.Bits & Cell::GroupA, expected);
    EXPECT_EQ(outside.Bits & Cell::GroupA, 0u);
  }
}

// Without a vertical member at any landing node, a diamond flatter than
// the self-supporting angle gets its kept members activated around them.
TEST(EvaluateConnection, FlatDiamondWithoutVerticalsActivatesAroundTheLandings) {
  const struct {
    double Angle;
    bool Vertical;
    bool Activated;
  } rows[] = {{0.4, false, true}, {0.4, true, false}, {0.5, false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Angle);
    Evaluation e;
    e.g.DiamondAngle = row.Angle;
    if (!row.Vertical) e.ClearLandings(Cell::NodeVertical);
    Cell& corner = e.At(1, 0, 0);
    corner.Bits = (corner.Bits & ~Cell::GroupA) | (uint64_t{Cell::EdgeMinusY} << 32);
    e.g.EvaluateConnection(e.c);
    EXPECT_EQ(corner.Has(Cell::EdgeMinusY), row.Activated);
  }
}

// A vertical connection tests the cells of its column, from the top level
// its span leaves down to the join, and lands its stem.
TEST(EvaluateConnection, VerticalConnectionTestsItsColumn) {
  Evaluation e;
  MUpwardsVerticalConnection v;
  v.Type = ConnectionVertical;
  v.Points = {{15000, 15000, 60000}};
  v.JoinZ = 10000;  // level index 0
  v.SupportPoint = &e.point;
  PartToPartLevelCount(e.point) = 3;
  v.LevelSpanLeft = 1;  // top = 0 + 3 - 1 = 2, bottom = -1
  v.Stem.TransitionEnd = 3000;
  e.At(1, 1, 1).Bits &= ~Cell::Members;
  e.g.EvaluateConnection(v);
  EXPECT_NE(v.Stem.LegFlags & Leg::LegLanded, 0);
  EXPECT_EQ(e.point.ConnectionBits, 0x06);
  EXPECT_TRUE(e.At(2, 1, 1).Has(Cell::GridJoin));
  EXPECT_FALSE(e.At(1, 1, 1).Has(Cell::GridJoin));
  EXPECT_TRUE(e.At(0, 1, 1).Has(Cell::GussetJoin));
  EXPECT_FALSE(e.At(2, 2, 1).Has(Cell::GridJoin));
}

TEST(EvaluateConnection, VerticalConnectionWithoutAFullWidthStemIsPartToPart) {
  Evaluation e;
  MUpwardsVerticalConnection v;
  v.Type = ConnectionVertical;
  v.Points = {{15000, 15000, 60000}};
  v.JoinZ = 20000;
  v.SupportPoint = &e.point;
  v.Stem.TransitionEnd = kUnsetDepth;
  const std::vector<uint64_t> before = CellBits(e.g);
  e.g.EvaluateConnection(v);
  EXPECT_EQ(v.Kind, UP2P);
  EXPECT_NE(v.Flags & MUpwardsConnection::FreeBelow, 0);
  EXPECT_EQ(e.point.ConnectionBits, 0x08);
  EXPECT_EQ(CellBits(e.g), before);
}

}  // namespace
}  // namespace Vorpex
