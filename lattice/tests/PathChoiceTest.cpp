// Support distance and path choice on 3 x 3 x 3 lattices whose group-B
// members and part marks are set by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::SizeLattice;

// Checks two lattice computations on small grids: the support distance, a count that is highest on
// a part and falls with each step up from it, and the choice of the path from a gusset join down
// to a part. Each table row lists the bits to set; Build sizes the lattice, clears it and applies
// them, one call computes, and the listed cells are then compared through At. Every row builds its
// own lattice, so rows share no state.
constexpr uint64_t kBV = Cell::FootprintVertical;
// A strut leads to the node one level lower and one column or row over: minus x is column - 1,
// plus y is row + 1.
constexpr uint64_t kBMinusX = Cell::FootprintMinusX;
constexpr uint64_t kBPlusX = Cell::FootprintPlusX;
constexpr uint64_t kBMinusY = Cell::FootprintMinusY;
constexpr uint64_t kBPlusY = Cell::FootprintPlusY;
// The shift takes the bit out of bits 5-9, so the GroupB mask does not cover it; in the rows below
// it lowers the count of a part cell.
constexpr uint64_t kSnapshotBV = Cell::FootprintVertical << 10;  // bit 19

// Bits set on the cell of (level, row, column), or the value expected there.
struct Mark {
  int Level, Row, Column;
  uint64_t Value;
};

// A 3 x 3 x 3 lattice whose cells keep their group-A members and nothing of
// group B, then the marks.
void Build(MDiamondGrid& g, const std::vector<Mark>& marks) {
  SizeLattice(g, 3, 3, 3);
  // Clearing has to come before the marks, which may set the same group-B bits and would otherwise
  // be wiped.
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].Bits &= ~(Cell::GroupB | Cell::Reached);
  }
  // Marks are OR-ed in, so several on one cell add up. Row and column must be 0 to 2, since
  // nothing checks them.
  for (const Mark& m : marks) g.LevelCells[m.Level][m.Row * 3 + m.Column].Bits |= m.Value;
}

const Cell& At(const MDiamondGrid& g, const Mark& m) { return g.LevelCells[m.Level][m.Row * 3 + m.Column]; }

struct DistanceRow {
  const char* Name;
  std::vector<Mark> Marks;
  // Cells not listed go unchecked; 0 is expected where no members lead down to a part.
  std::vector<Mark> Expected;  // support distances
};

void PrintTo(const DistanceRow& row, std::ostream* os) { *os << row.Name; }

class SupportDistance : public ::testing::TestWithParam<DistanceRow> {};

TEST_P(SupportDistance, CountsDownFromTheParts) {
  MDiamondGrid g;
  Build(g, GetParam().Marks);
  g.ComputeSupportDistance();
  for (const Mark& m : GetParam().Expected) {
    EXPECT_EQ(At(g, m).StackCount(), m.Value) << "level " << m.Level << " row " << m.Row << " column " << m.Column;
  }
}

// A part counts 65533, or 65531 with the snapshot vertical. In AStrutBeatsAWeakerVertical the
// vertical offers 65531 - 1 = 65530 and the strut 65533 - 2 = 65531, so the strut wins.
INSTANTIATE_TEST_SUITE_P(
    Paths, SupportDistance,
    ::testing::Values(
        DistanceRow{"VerticalStepsCostOne",
                    {{0, 1, 1, Cell::OnPart}, {1, 1, 1, kBV}, {2, 1, 1, kBV}},
                    {{0, 1, 1, 65533}, {1, 1, 1, 65532}, {2, 1, 1, 65531}, {0, 0, 0, 0}, {2, 0, 1, 0}}},
        DistanceRow{"SnapshotVerticalLowersTheBase",
                    {{0, 1, 1, Cell::OnPart | kSnapshotBV}, {1, 1, 1, kBV}},
                    {{0, 1, 1, 65531}, {1, 1, 1, 65530}}},
        DistanceRow{"StrutStepsCostTwo",
                    {{0, 1, 0, Cell::OnPart}, {1, 1, 1, kBMinusX}, {2, 1, 1, kBV}, {2, 1, 2, kBMinusX}},
                    {{1, 1, 1, 65531}, {2, 1, 1, 65530}, {2, 1, 2, 65529}}},
        DistanceRow{"TheBetterOfVerticalAndStrut",
                    {{0, 1, 1, Cell::OnPart}, {0, 1, 0, Cell::OnPart}, {1, 1, 1, kBV | kBMinusX}},
                    {{1, 1, 1, 65532}}},
        DistanceRow{"AStrutBeatsAWeakerVertical",
                    {{0, 1, 1, Cell::OnPart | kSnapshotBV}, {0, 1, 0, Cell::OnPart}, {1, 1, 1, kBV | kBMinusX}},
                    {{1, 1, 1, 65531}}},
        DistanceRow{"OnPartAboveTakesTheBase",
                    {{1, 1, 1, Cell::OnPart | kBV}, {2, 1, 1, kBV}},
                    {{0, 1, 1, 0}, {1, 1, 1, 65533}, {2, 1, 1, 65532}}},
        DistanceRow{"NoPartNoSupport",
                    {{1, 1, 1, kBV | kBMinusX}, {2, 1, 1, kBV | kBPlusY}},
                    {{1, 1, 1, 0}, {2, 1, 1, 0}}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct PathRow {
  const char* Name;
  std::vector<Mark> Marks;
  // Must be in ascending order, because the test collects the cells by rising index and compares
  // whole vectors.
  std::vector<int> Chosen;       // cells of array 1 (row x 3 + column) left Chosen
  std::vector<Mark> GroupB;      // group-B members expected, as bits 5-9
};

void PrintTo(const PathRow& row, std::ostream* os) { *os << row.Name; }

class PathChoice : public ::testing::TestWithParam<PathRow> {};

// A gusset join at the top centre over four OnPart nodes of array 1 (or as
// the row says): the chosen step is the member whose lower node has the
// largest count, the earlier of vertical, -x, +x, -y, +y on a tie.
TEST_P(PathChoice, TakesTheStepTowardTheNearestSupport) {
  MDiamondGrid g;
  Build(g, GetParam().Marks);
  // ComputeSupportDistance is not called first, so the counts compared here must come from within
  // ChoosePaths.
  g.ChoosePaths();
  std::vector<int> chosen;
  for (int i = 0; i < 9; ++i) {
    if (g.LevelCells[1][i].Has(Cell::Chosen)) chosen.push_back(i);
  }
  EXPECT_EQ(chosen, GetParam().Chosen);
  for (const Mark& m : GetParam().GroupB) {
    // The mask leaves out the count, Chosen and the part marks, so a row states members only.
    EXPECT_EQ(At(g, m).Bits & Cell::GroupB, m.Value)
        << "level " << m.Level << " row " << m.Row << " column " << m.Column;
  }
}

constexpr uint64_t kJoin = Cell::GussetJoin;
constexpr uint64_t kPart = Cell::OnPart;

// In LargerCountBeatsEarlierMember the plus y node (65533) beats the minus x node (65531): row 2,
// column 1 gives cell 2 x 3 + 1 = 7. StepZeroOverAPartBeatsEveryStrut has no vertical on the join,
// yet the part straight below, cell 4, is chosen and the join's members stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Steps, PathChoice,
    ::testing::Values(
        PathRow{"MinusXWinsTheTie",
                {{2, 1, 1, kJoin | kBMinusX | kBPlusX | kBMinusY | kBPlusY},
                 {1, 1, 0, kPart}, {1, 1, 2, kPart}, {1, 0, 1, kPart}, {1, 2, 1, kPart}},
                {3},
                {{2, 1, 1, kBMinusX | kBPlusX | kBMinusY | kBPlusY}}},
        PathRow{"PlusXBeforeMinusY",
                {{2, 1, 1, kJoin | kBPlusX | kBMinusY | kBPlusY}, {1, 1, 2, kPart}, {1, 0, 1, kPart}, {1, 2, 1, kPart}},
                {5},
                {}},
        PathRow{"MinusYBeforePlusY", {{2, 1, 1, kJoin | kBMinusY | kBPlusY}, {1, 0, 1, kPart}, {1, 2, 1, kPart}}, {1}, {}},
        PathRow{"PlusYAlone", {{2, 1, 1, kJoin | kBPlusY}, {1, 2, 1, kPart}}, {7}, {{2, 1, 1, kBPlusY}}},
        PathRow{"LargerCountBeatsEarlierMember",
                {{2, 1, 1, kJoin | kBMinusX | kBPlusY}, {1, 1, 0, kPart | kSnapshotBV}, {1, 2, 1, kPart}},
                {7},
                {}},
        PathRow{"StepZeroOverAPartBeatsEveryStrut",
                {{2, 1, 1, kJoin | kBMinusX}, {1, 1, 1, kPart}, {1, 1, 0, kPart}},
                {4},
                {{2, 1, 1, kBMinusX}}},
        PathRow{"GussetJoinWithoutSupportLosesGroupB",
                {{2, 1, 1, kJoin | kBV | kBMinusX}, {1, 1, 1, kBV}, {1, 1, 0, kBV}},
                {},
                {{2, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 0, 0}}},
        PathRow{"PathDownToThePartKeepsItsVerticals",
                {{2, 1, 1, kJoin | kBV}, {1, 1, 1, kBV}, {0, 1, 1, kPart | kBV | kBPlusX}, {0, 1, 2, kBV}},
                {4},
                {{2, 1, 1, kBV}, {1, 1, 1, kBV}, {0, 1, 1, kBV}, {0, 1, 2, 0}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
