// The lattice record: construction and destruction, the grid parameters,
// the state checks of its steps, the snapshot bit copies and the connection
// counts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "mesh/tests/support/SliceTestSupport.h"
#include "platform/Abort.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

// Drives a bare MDiamondGrid that has no parts and no set-up lattice: the tests write the fields
// they need by hand, call the grid and read the fields back. The parameter and snapshot checks run
// from tables, where a row gives the input and the complete expected outcome. Every grid is built
// afresh for its check, so a field that a call leaves alone still shows what the constructor or
// the test put there. kUnset is the marker such an untouched field is compared with.
constexpr int32_t kUnset = MDiamondGrid::Unset;

TEST(DiamondGridRecord, StartsUnsetInState1) {
  MDiamondGrid grid;
  EXPECT_EQ(grid.Result, LatticeResultUninitialized);
  EXPECT_EQ(grid.State, LatticeStateConstructed);
  EXPECT_EQ(grid.ReinforcementDepthLimit, 5);
  EXPECT_EQ(grid.RectangularPlatform, 1);
  for (int32_t v : {grid.BeamDiameter, grid.EnvelopeMinZ, grid.EnvelopeMaxZ, grid.PlatformMinX, grid.PlatformMaxY,
                    grid.PlatformRadius, grid.PlatformCenterY, grid.TopPenetration, grid.HalfTopWidth,
                    grid.HalfBottomWidth, grid.HalfDiamondWidth, grid.VerticalPitch, grid.EdgeWidth,
                    grid.MarginToPart, grid.MaxFoundationHeight}) {
    EXPECT_EQ(v, kUnset);
  }
  // The 64-bit fields hold the same marker widened. The braces allow no narrowing, so this
  // compiles only while the marker is not negative.
  for (uint64_t v : {grid.ColumnHeightToWidthRatio, grid.InnerHullReduction, grid.HullReduction,
                     grid.MaxOffsetAroundPart}) {
    EXPECT_EQ(v, uint64_t{kUnset});
  }
  // Left open by the record's writers; read before any of them sets them.
  EXPECT_EQ(grid.HalfEdgeThickness, 0);
  EXPECT_EQ(grid.HalfAnchorContactWidth, 0);
  EXPECT_EQ(grid.HalfHorizontalConnectionHeight, 0);
  EXPECT_EQ(grid.LayerStep, 0);
  EXPECT_EQ(grid.Parts, nullptr);
  EXPECT_EQ(grid.AllowableStress, 0.0);
  EXPECT_EQ(grid.Progress.ChildCount(), 4u);
  EXPECT_TRUE(grid.ReachableBorderPath.empty());
  EXPECT_FALSE(grid.Rotation.IsRotated());
}

// Rows fill this by position, so the member order must match the tables below. The inputs are 64
// bits wide although several of the stored fields are 32-bit.
struct ParameterInputs {
  int64_t DiamondWidth, EdgeWidth, EdgeThickness, Ratio, InnerHull, Hull, Margin, MaxOffset;
  double Rotation;
};

// A refused value does not look the same everywhere: HalfEdgeWidth and HalfEdgeThickness then read
// 0, while the other sizes and reductions read kUnset or its widened form.
struct StoredParameters {
  int32_t HalfDiamondWidth, HalfEdgeWidth, EdgeWidth, HalfEdgeThickness;
  uint64_t Ratio, InnerHull, Hull;
  int32_t Margin;
  uint64_t MaxOffset;
  uint8_t Rotated;
  double RotationAngle;  // 7 = left as it was
};

struct ParameterRow {
  const char* Name;
  ParameterInputs In;
  StoredParameters Out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParameterRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const ParameterRow& row, std::ostream* os) { *os << row.Name; }

class GridParameters : public ::testing::TestWithParam<ParameterRow> {};

TEST_P(GridParameters, StoreValuesInRangeOnly) {
  const ParameterInputs& in = GetParam().In;
  const StoredParameters& r = GetParam().Out;
  MDiamondGrid grid;
  // No row passes 7 as its rotation, so finding 7 afterwards proves that a zero rotation leaves
  // the angle unwritten.
  grid.RotationAngle = 7.0;
  // The literals 0.5, 1 and 0.25 are the same for every row, including those whose other values
  // are all refused; the last three checks expect them back.
  grid.SetGridParameters(in.DiamondWidth, 0.5, in.EdgeWidth, in.EdgeThickness, in.Ratio, in.InnerHull, in.Hull,
                         in.Margin, in.MaxOffset, in.Rotation, 1, 0.25);

  EXPECT_EQ(grid.HalfDiamondWidth, r.HalfDiamondWidth);
  EXPECT_EQ(grid.HalfEdgeWidth, r.HalfEdgeWidth);
  EXPECT_EQ(grid.EdgeWidth, r.EdgeWidth);
  EXPECT_EQ(grid.HalfEdgeThickness, r.HalfEdgeThickness);
  EXPECT_EQ(grid.ColumnHeightToWidthRatio, r.Ratio);
  EXPECT_EQ(grid.InnerHullReduction, r.InnerHull);
  EXPECT_EQ(grid.HullReduction, r.Hull);
  EXPECT_EQ(grid.MarginToPart, r.Margin);
  EXPECT_EQ(grid.MaxOffsetAroundPart, r.MaxOffset);
  EXPECT_EQ(grid.Rotated, r.Rotated);
  // NaN compares unequal even to itself, so the row that stores it needs its own test.
  if (std::isnan(r.RotationAngle)) {
    EXPECT_TRUE(std::isnan(grid.RotationAngle));
  } else {
    EXPECT_EQ(grid.RotationAngle, r.RotationAngle);
  }
  // Always stored.
  EXPECT_EQ(grid.DiamondAngle, 0.5);
  EXPECT_EQ(grid.MinimizePerforations, 1);
  EXPECT_EQ(grid.MinimumSelfSupportAngle, 0.25);
}

// The first value too large to be stored: the rows show it refused, while one less is kept, with a
// half of 2147483646 / 2 = 1073741823.
constexpr int64_t kMax = 2147483647;
constexpr uint64_t kU = kUnset;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Halving comes first and the full edge width is twice the half: 4001 gives 2000 and then 4000,
// and 1 gives 0 and 0, which is stored and not refused. The lambda makes Name part of the test's
// name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, GridParameters,
    ::testing::Values(
        ParameterRow{"InRange", {40000, 4000, 3000, 5, 2, 1, 2000, 3, 0.0},
                     {20000, 2000, 4000, 1500, 5, 2, 1, 2000, 3, 0, 7.0}},
        // An odd width loses its last unit so that the strut width stays even;
        // halves round down.
        ParameterRow{"OddWidthsRoundDown", {40001, 4001, 3001, 0, 0, 0, 0, 0, 0.0},
                     {20000, 2000, 4000, 1500, 0, 0, 0, 0, 0, 0, 7.0}},
        ParameterRow{"OddEdgeWidthOne", {2, 1, 1, 5, 2, 1, 0, 0, 0.0},
                     {1, 0, 0, 0, 5, 2, 1, 0, 0, 0, 7.0}},
        ParameterRow{"MaxIntLeavesUnset", {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, 0.0},
                     {kUnset, 0, kUnset, 0, kU, kU, kU, kUnset, kU, 0, 7.0}},
        ParameterRow{"NegativeLeavesUnset", {-2, -2, -2, -1, -1, -1, -1, -1, 0.0},
                     {kUnset, 0, kUnset, 0, kU, kU, kU, kUnset, kU, 0, 7.0}},
        ParameterRow{"JustBelowMaxIntStored", {kMax - 1, kMax - 1, kMax - 1, 9, 9, 9, kMax - 1, kMax - 1, 0.0},
                     {1073741823, 1073741823, 2147483646, 1073741823, 9, 9, 9, 2147483646, 2147483646, 0, 7.0}},
        ParameterRow{"NegativeZeroIsNoRotation", {40000, 4000, 3000, 5, 2, 1, 2000, 3, -0.0},
                     {20000, 2000, 4000, 1500, 5, 2, 1, 2000, 3, 0, 7.0}},
        ParameterRow{"RotationStored", {40000, 4000, 3000, 5, 2, 1, 2000, 3, 0.5},
                     {20000, 2000, 4000, 1500, 5, 2, 1, 2000, 3, 1, 0.5}},
        ParameterRow{"NaNCountsAsRotated", {40000, 4000, 3000, 5, 2, 1, 2000, 3, kNaN},
                     {20000, 2000, 4000, 1500, 5, 2, 1, 2000, 3, 1, kNaN}}),
    [](const ::testing::TestParamInfo<ParameterRow>& info) { return std::string(info.param.Name); });

TEST(DiamondGridRecord, DestructorDeletesTheReachableBorderFileAndCompletesProgress) {
  testing::TempFolder dir;
  // The two escaped bytes are one accented letter in UTF-8. A conversion that mangled them would
  // make the destructor miss the file, and the test would fail.
  const std::filesystem::path file = dir.Path() / "grb\xC3\xA9.tmp";
  // The stream is a temporary, so the file is written and closed by the end of this statement and
  // no open handle can hinder its deletion.
  std::ofstream(file) << "x";
  // Declared outside the block so that it outlives the grid, whose progress node becomes its
  // child.
  QztProgressNode job(1);
  {
    // The inner block ends the grid's life before the checks that follow it. Until then the job
    // must stay below 100 percent, so the completion seen afterwards comes from the destruction.
    auto grid = std::make_unique<MDiamondGrid>();
    QztProgressNode::AttachChild(&job, &grid->Progress, 1.0);
    grid->ReachableBorderPath = Platform::Utf8ToWString(file.string());
    EXPECT_LT(job.Percent.load(), 100.0);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_GE(job.Percent.load(), 100.0);
}

TEST(DiamondGridRecord, DestroyedRightAfterConstructionDeletesNothing) {
  testing::TempFolder dir;
  const std::filesystem::path file = dir.Path() / "other.tmp";
  std::ofstream(file) << "x";
  { MDiamondGrid grid; }
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(DiamondGridRecord, StepsCheckTheirState) {
  MDiamondGrid grid;
  // Not yet set up: the cells are not built, and no abort is pending.
  EXPECT_FALSE(grid.BuildCells());
  EXPECT_EQ(grid.Result, LatticeResultUninitialized);
  {
    // The request lasts only for this block, so the state checks further down run without a
    // pending abort.
    ScopedAbortRequest abort;
    EXPECT_FALSE(grid.BuildCells());
    EXPECT_EQ(grid.Result, LatticeResultAborted);
  }
  // The State is written by hand on a grid that has no cells, so the answer true rests on the
  // State and not on any building done here.
  grid.State = LatticeStateFinal;
  EXPECT_TRUE(grid.BuildCells());

  grid.State = LatticeStateSetUp;
  grid.ClassifyConnections(false);
  EXPECT_EQ(grid.State, LatticeStateError);

  Border border;
  // The border starts with one contour so that a count of 0 shows the refused query emptied it,
  // rather than that it was empty all along.
  border.AddContour()->AppendPoint(1, 2, nullptr);
  EXPECT_FALSE(grid.QueryReachableBorder(border, 100000));
  EXPECT_EQ(border.ContourCount, 0);
}

// Two levels of three cells; each row: a cell's bits before, and after each copy.
struct SnapshotRow {
  const char* Name;
  // All 64 bits of the cell are given, so the expected values also pin down the bits a copy must
  // leave alone.
  uint64_t Before;
  uint64_t Saved;     // SaveSnapshot: bits 10-19 := bits 0-9
  uint64_t Restored;  // RestoreSnapshot: bits 0-9 := bits 10-19
  uint64_t Working;   // RestoreWorkingEdges: bits 0-4 := bits 10-14
};

void PrintTo(const SnapshotRow& row, std::ostream* os) { *os << row.Name; }

class CellSnapshots : public ::testing::TestWithParam<SnapshotRow> {};

TEST_P(CellSnapshots, CopyTheirBitsOnly) {
  const SnapshotRow& row = GetParam();
  struct Case {
    void (MDiamondGrid::*Copy)();
    uint64_t Expected;
  } cases[] = {{&MDiamondGrid::SaveSnapshot, row.Saved},
               {&MDiamondGrid::RestoreSnapshot, row.Restored},
               {&MDiamondGrid::RestoreWorkingEdges, row.Working}};
  // Each copy gets a new grid, so the result of one is never the input of the next.
  for (const Case& c : cases) {
    MDiamondGrid grid;
    grid.CellsPerLevel = 3;
    grid.LevelCount = 2;
    // The grid owns the block; the level pointers set below only point into it.
    grid.CellBlocks.emplace_back(new Cell[8]);
    Cell* block = grid.CellBlocks.back().get();
    for (int i = 0; i < 8; ++i) block[i].Bits = row.Before;
    // Level 0 is cells 1 to 3 and level 1 follows directly as cells 4 to 6; cells 0 and 7 belong
    // to no level.
    grid.LevelCells = {block + 1, block + 4};  // a guard cell before, between and after

    (grid.*c.Copy)();

    for (int i : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(block[i].Bits, c.Expected) << i;
    // A loop running one cell too far at either end would show here, except in the rows whose bits
    // the copy does not change, such as Empty.
    for (int i : {0, 7}) EXPECT_EQ(block[i].Bits, row.Before) << "guard " << i;
  }
}

// In MembersAndMarks, saving moves 0x0D5 up by ten bits to 0x35400, which with the unchanged low
// bits gives 0x354D5. Restoring puts 0x26C into the low ten bits. Restoring the working edges
// takes only the low five bits of 0x26C, 0x0C, and keeps group B's 0xC0, giving 0xCC.
INSTANTIATE_TEST_SUITE_P(
    Rows, CellSnapshots,
    ::testing::Values(
        // Members: group A 0x15, group B 0x06 (bits 0-9: 0x0D5); snapshot:
        // A 0x0C, B 0x13 (bits 10-19: 0x26C); marks in bits 20-23 and 60-63 stay.
        SnapshotRow{"MembersAndMarks", 0xF000000000F9B0D5ull, 0xF000000000F354D5ull, 0xF000000000F9B26Cull,
                    0xF000000000F9B0CCull},
        SnapshotRow{"Empty", 0, 0, 0, 0},
        SnapshotRow{"AllSet", ~0ull, ~0ull, ~0ull, ~0ull},
        // Only the snapshot set: saving clears it, restoring fills bits 0-9.
        SnapshotRow{"OnlySnapshot", 0xFFC00ull, 0, 0xFFFFFull, 0xFFC1Full}),
    [](const ::testing::TestParamInfo<SnapshotRow>& info) { return std::string(info.param.Name); });

MConnection With(uint8_t kind, uint8_t category) {
  MConnection c;
  c.Kind = kind;
  c.Category = category;
  return c;
}

TEST(DiamondGridRecord, CountConnectionsByCategoryAndKind) {
  MDiamondGrid grid;
  // Categories 1 and 2 have their own groups and the others seen here, 3 and 7, fall into group 0.
  // The entries of kind Unclassified and kind 9 must raise no counter.
  for (const MConnection& c : {With(UGr2P, 0), With(UGr2P, 0), With(UGu2P, 1), With(UF2P, 2), With(UP2P, 7),
                               With(Unclassified, 0), With(9, 1), With(DGu2P, 2)}) {
    // The list elements derive from MConnection, so the assignment goes through a base reference
    // and fills only that part; the rest keeps its defaults.
    static_cast<MConnection&>(grid.RegularConnections.emplace_back()) = c;
  }
  for (const MConnection& c : {With(UP2P, 0), With(UP2P, 2), With(UF2P, 1)}) {
    static_cast<MConnection&>(grid.VerticalConnections.emplace_back()) = c;
  }
  // The downward list: gusset downwards connections, and part-to-part
  // working records, which are not counted.
  for (const MConnection& c : {With(DGu2P, 0), With(DGu2P, 1), With(DGu2P, 3), With(UP2P, 0)}) {
    static_cast<MConnection&>(grid.DownwardsConnections.emplace_back()) = c;
  }

  MConnectionCounts counts;
  grid.CountConnections(counts);

  MConnectionCounts expected;
  expected.Groups[0].NUGr2P = 2;
  expected.Groups[0].NP2P = 2;    // one vertical, one regular of category 7
  expected.Groups[0].NDGu2P = 2;  // categories 0 and 3 of the downward list
  expected.Groups[1].NUGu2P = 1;
  expected.Groups[1].NUF2P = 1;
  expected.Groups[1].NDGu2P = 1;
  expected.Groups[2].NUF2P = 1;
  expected.Groups[2].NP2P = 1;
  expected.Groups[2].NDGu2P = 1;  // a regular connection of kind dgu2p
  // The expected counters not set above stay at their initial values and are compared too, so a
  // connection counted in a wrong group or under a wrong kind fails the test.
  for (int g = 0; g < 3; ++g) {
    const MConnectionCountGroup& a = counts.Groups[g];
    const MConnectionCountGroup& e = expected.Groups[g];
    EXPECT_EQ(a.NUGr2P, e.NUGr2P) << g;
    EXPECT_EQ(a.NUF2P, e.NUF2P) << g;
    EXPECT_EQ(a.NUGu2P, e.NUGu2P) << g;
    EXPECT_EQ(a.NDGu2P, e.NDGu2P) << g;
    EXPECT_EQ(a.NP2P, e.NP2P) << g;
  }
}

TEST(DiamondGridRecord, FaultListsAreHandedOutAsCopies) {
  MDiamondGrid grid;
  grid.GussetUpwardsToPartFaults = {{1, 2, 3}, {4, 5, 6}};
  std::vector<MFaultPoint> copy = grid.GetGussetUpwardsToPartFaults();
  copy.clear();
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(grid.GetGussetUpwardsToPartFaults(), (std::vector<MFaultPoint>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_TRUE(grid.GetGridUpwardsToPartFaults().empty());
}

}  // namespace
}  // namespace Vorpex
