// How the lattice reads the parts' support points: the platform check of
// GenerateGrid and the lattice's view of a point record.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/SupportPointFields.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"

namespace Vorpex {
namespace {

using testing::Rectangle;
using testing::SetBaseParameters;
using testing::SlicedParts;

// One platform check case. A Result of 0 expects CheckSupportPoints to return true; another value
// expects false, with that same code left in grid.Result.
struct PointCheckRow {
  const char* Name;
  bool Circle;  // else the base rectangle 0..2000000
  std::vector<std::pair<int32_t, int32_t>> Points;
  int32_t Result;  // 0: the check passes
};

// googletest finds this by argument-dependent lookup and prints the row's name when a case fails,
// instead of dumping the struct's bytes.
void PrintTo(const PointCheckRow& row, std::ostream* os) { *os << row.Name; }

class SupportPointCheck : public ::testing::TestWithParam<PointCheckRow> {};

// Half top width 2000. Rectangle: x and y within 2000..1998000, bounds
// included. Circle around (1000000, 1000000) of radius 100000: within
// 98000 of the centre (98000^2 = 9604000000; 2 x 69296^2 = 9603871232,
// 2 x 69297^2 = 9604148418).
TEST_P(SupportPointCheck, AcceptsPointsOnTheShrunkPlatformOnly) {
  const PointCheckRow& row = GetParam();
  SlicedParts parts({{Rectangle(1000000, 1000000, 1100000, 1100000)}, {Rectangle(1000000, 1000000, 1100000, 1100000)}},
                    100000, 1000);
  ASSERT_TRUE(parts.Ok());
  std::vector<MSharedDataLayer>& layers = parts.Part().Layers();
  // The islands are made before any point is appended, because growing the vectors later could
  // move records that are already referenced. They exist in every row, so NoPoints runs on islands
  // with empty lists, not on layers without islands.
  layers[0].Islands.emplace_back();
  layers[1].Islands.resize(2);
  // Even indices go to layer 1 and odd ones to layer 0. Four points land like this: 0 in layer 1
  // island 0, 1 in layer 0, 2 in layer 1 island 1, 3 in layer 0 again.
  for (size_t i = 0; i < row.Points.size(); ++i) {
    // Spread over both layers and islands; the check visits them all.
    MIslandRecord& island = i % 2 == 0 ? layers[1].Islands[i % 4 / 2] : layers[0].Islands[0];
    MSupportPoint& p = island.Points.AppendNew();
    p.X = row.Points[i].first;
    p.Y = row.Points[i].second;
  }
  MDiamondGrid grid;
  SetBaseParameters(grid);
  if (row.Circle) {
    grid.RectangularPlatform = 0;
    grid.PlatformCenterX = grid.PlatformCenterY = 1000000;
    grid.PlatformRadius = 100000;
  }
  // InitiateGrid is not called here, so the check gets its parts by hand. Result starts at 0 so
  // that a code found afterwards was written by the check.
  grid.Parts = &parts.Wrapper();
  grid.Result = 0;

  EXPECT_EQ(grid.CheckSupportPoints(), row.Result == 0);
  EXPECT_EQ(grid.Result, row.Result);
  if (row.Result != 0) {
    // GenerateGrid stops at the check with the same code.
    grid.Result = 0;
    // Result was cleared just before, so the code compared next comes from this call and is not
    // left over from the direct one.
    EXPECT_FALSE(grid.GenerateGrid());
    EXPECT_EQ(grid.Result, row.Result);
  }
}

// The rows sit on both sides of each limit: 1998000 passes and 1998001 fails, and x = 1098000 is
// exactly 98000 from the circle's centre while 1098001 is one too far. One bad point fails the
// check wherever it stands: RectangleOneUnitLeft has it after a good point, RectangleOneUnitAbove
// before one, so a later good point must not clear the code.
INSTANTIATE_TEST_SUITE_P(
    Rows, SupportPointCheck,
    ::testing::Values(
        PointCheckRow{"RectangleEdges", false, {{2000, 2000}, {1998000, 1998000}, {2000, 1998000}, {500000, 2000}}, 0},
        PointCheckRow{"RectangleOneUnitLeft", false, {{500000, 500000}, {1999, 500000}}, 17},
        PointCheckRow{"RectangleOneUnitAbove", false, {{500000, 1998001}, {500000, 500000}}, 17},
        PointCheckRow{"CircleEdge", true, {{1098000, 1000000}, {1069296, 1069296}, {902000, 1000000}}, 0},
        PointCheckRow{"CircleOneUnitOut", true, {{1000000, 1000000}, {1098001, 1000000}}, 17},
        PointCheckRow{"CircleDiagonalOut", true, {{1069297, 1069297}}, 17},
        PointCheckRow{"NoPoints", false, {}, 21}),
    [](const ::testing::TestParamInfo<PointCheckRow>& info) { return std::string(info.param.Name); });

// The first fields are written into a point record, the rest are what the lattice's accessors must
// read from it. OffsetX and OffsetY are the expected outputs even when HasOffset is false.
struct FieldRow {
  const char* Name;
  uint8_t State;
  int32_t StateValues[2];
  uint8_t StateByte;
  SupportPointType Type;
  bool HasOffset;
  int32_t OffsetX, OffsetY;
  uint8_t Levels;
};

void PrintTo(const FieldRow& row, std::ostream* os) { *os << row.Name; }

class SupportPointView : public ::testing::TestWithParam<FieldRow> {};

TEST_P(SupportPointView, ReadsTheLandedRecord) {
  const FieldRow& row = GetParam();
  MSupportPoint point;
  point.State = row.State;
  point.StateValues[0] = row.StateValues[0];
  point.StateValues[1] = row.StateValues[1];
  point.StateByte = row.StateByte;
  // Two flags outside the lowest two bits are set along with Anchor, so FlagsOf has to mask them
  // off to return Anchor alone.
  point.Flags = MSupportPoint::Anchor | MSupportPoint::LoneIsland | MSupportPoint::Removable;

  // Neither 99 is an expected value. A row without offset expects 0 and 0, so OffsetOf must write
  // both outputs even when it returns false.
  int32_t x = 99, y = 99;
  EXPECT_EQ(TypeOf(point), row.Type);
  EXPECT_EQ(OffsetOf(point, x, y), row.HasOffset);
  EXPECT_EQ(x, row.OffsetX);
  EXPECT_EQ(y, row.OffsetY);
  EXPECT_EQ(PartToPartLevelCount(std::as_const(point)), row.Levels);
  EXPECT_EQ(FlagsOf(point), MSupportPoint::Anchor);  // bits 0-1 only
}

// State alone decides the expected type: StatePlaced reads as ordinary, StateReachableBorder as
// gusset, StateLatticeCandidate as part-to-part. The level count is StateByte unchanged, 1 or 3
// here.
INSTANTIATE_TEST_SUITE_P(
    Rows, SupportPointView,
    ::testing::Values(FieldRow{"NewPoint", MSupportPoint::StatePlaced, {-1, -1}, 1,
                               SupportPointOrdinary, false, 0, 0, 1},
                      FieldRow{"GussetPointWithOffset", MSupportPoint::StateReachableBorder, {1500, -2500}, 1,
                               SupportPointGusset, true, 1500, -2500, 1},
                      // Only both -1 means no offset.
                      FieldRow{"GussetPointOffsetOnOneAxis", MSupportPoint::StateReachableBorder, {-1, 0}, 1,
                               SupportPointGusset, true, -1, 0, 1},
                      FieldRow{"PartToPartThreeLevels", MSupportPoint::StateLatticeCandidate, {-1, -1}, 3,
                               SupportPointPartToPart, false, 0, 0, 3}),
    [](const ::testing::TestParamInfo<FieldRow>& info) { return std::string(info.param.Name); });

// Both accessors must return references into the record, not copies: decrementing the count takes
// StateByte from 3 to 2, and assigning the result shows up in ConnectionBits.
TEST(SupportPointView, TheLatticeWritesResultAndLevelCountIntoTheRecord) {
  MSupportPoint point;
  point.State = MSupportPoint::StateLatticeCandidate;
  point.StateByte = 3;
  --PartToPartLevelCount(point);
  ResultOf(point) = 0x02;
  EXPECT_EQ(point.StateByte, 2);
  EXPECT_EQ(point.ConnectionBits, 0x02);
}

}  // namespace
}  // namespace Vorpex
