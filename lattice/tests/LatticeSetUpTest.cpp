// The lattice laid out over the platform: refusals with their result codes,
// pitch and strut geometry, the lowest level and the rows and columns, each
// against values worked out by hand from the base parameters
// (tests/support/GridFixtures.h).
//
// Base case by hand: w = 20000, s = 1000, tan 45deg = 0.9999999999999999, so
// trunc(tan x w) = 19999, 20 layers per pitch, P = 20000; e = sin(atan 1) =
// 0.7071067811865475, StrutHalfSpan = trunc(2000 / e) = 2828. The part is a
// 100 mm x 100 mm square at 100..110 mm in X and Y, 101 layers from z 100000
// (10 mm) to 200000. Level count max((200000 - 0) / P, (100000 + P - 1) / P)
// = 10; offset nodes min(3, (10 + 4) / 5 + 3) = 3, so D = 60000.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"

namespace Vorpex {
namespace {

using testing::Degrees;
using testing::Rectangle;
using testing::SetBaseParameters;
using testing::SlicedParts;

// The part's footprint (a rectangle on every layer) and its layer grid.
struct PartsShape {
  int32_t X0 = 1000000;
  int32_t Y0 = 1000000;
  int32_t X1 = 1100000;
  int32_t Y1 = 1100000;
  uint64_t GridLayers = 0;  // 0: the 101 layers written
};

PartsShape WithY(int32_t y0, int32_t y1) {
  PartsShape shape;
  shape.Y0 = y0;
  shape.Y1 = y1;
  return shape;
}

std::unique_ptr<SlicedParts> Slice(const PartsShape& shape) {
  std::vector<testing::Rings> layers(101, {Rectangle(shape.X0, shape.Y0, shape.X1, shape.Y1)});
  return std::make_unique<SlicedParts>(layers, 100000, 1000, shape.GridLayers);
}

enum class Field {
  VerticalPitch, LayersPerPitch, StrutHalfSpan, HalfEdgeWidth, EdgeWidth, NodeHalfHeight, StrutRise,
  HalfEdgeThickness, TopPenetration, BottomPenetration, TopContactMargin, BottomContactMargin, FirstLayerZ,
  LatticeBottomZ, LevelCount, MaxOffsetAroundPart, RowCount, RowOriginY, CellsPerRow, ColumnOriginX,
  CellsPerLevel, ColumnWidthLimit, FoundationNotchHeight,
};

const char* NameOf(Field f) {
  static const char* const names[] = {
      "VerticalPitch", "LayersPerPitch", "StrutHalfSpan", "HalfEdgeWidth", "EdgeWidth", "NodeHalfHeight",
      "StrutRise", "HalfEdgeThickness", "TopPenetration", "BottomPenetration", "TopContactMargin",
      "BottomContactMargin", "FirstLayerZ", "LatticeBottomZ", "LevelCount", "MaxOffsetAroundPart", "RowCount",
      "RowOriginY", "CellsPerRow", "ColumnOriginX", "CellsPerLevel", "ColumnWidthLimit", "FoundationNotchHeight"};
  return names[static_cast<int>(f)];
}

int64_t Read(const MDiamondGrid& g, Field f) {
  switch (f) {
    case Field::VerticalPitch: return g.VerticalPitch;
    case Field::LayersPerPitch: return int64_t(g.LayersPerPitch);
    case Field::StrutHalfSpan: return g.StrutHalfSpan;
    case Field::HalfEdgeWidth: return g.HalfEdgeWidth;
    case Field::EdgeWidth: return g.EdgeWidth;
    case Field::NodeHalfHeight: return g.NodeHalfHeight;
    case Field::StrutRise: return g.StrutRise;
    case Field::HalfEdgeThickness: return g.HalfEdgeThickness;
    case Field::TopPenetration: return g.TopPenetration;
    case Field::BottomPenetration: return g.BottomPenetration;
    case Field::TopContactMargin: return g.TopContactMargin;
    case Field::BottomContactMargin: return g.BottomContactMargin;
    case Field::FirstLayerZ: return g.FirstLayerZ;
    case Field::LatticeBottomZ: return g.LatticeBottomZ;
    case Field::LevelCount: return int64_t(g.LevelCount);
    case Field::MaxOffsetAroundPart: return int64_t(g.MaxOffsetAroundPart);
    case Field::RowCount: return int64_t(g.RowCount);
    case Field::RowOriginY: return g.RowOriginY;
    case Field::CellsPerRow: return int64_t(g.CellsPerRow);
    case Field::ColumnOriginX: return g.ColumnOriginX;
    case Field::CellsPerLevel: return int64_t(g.CellsPerLevel);
    case Field::ColumnWidthLimit: return int64_t(g.ColumnWidthLimit);
    case Field::FoundationNotchHeight: return g.FoundationNotchHeight;
  }
  return 0;
}

struct Expect {
  Field F;
  int64_t Value;
};

struct SetUpRow {
  std::string Name;
  PartsShape Parts;
  std::function<void(MDiamondGrid&)> Adjust;
  int32_t Result;               // 0: the set-up succeeds
  std::vector<Expect> Expected; // checked after a success
};

void PrintTo(const SetUpRow& row, std::ostream* os) { *os << row.Name; }

class LatticeSetUp : public ::testing::TestWithParam<SetUpRow> {};

TEST_P(LatticeSetUp, RefusesOrLaysOutAsWorkedOut) {
  const SetUpRow& row = GetParam();
  std::unique_ptr<SlicedParts> parts = Slice(row.Parts);
  ASSERT_TRUE(parts->Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  if (row.Adjust) row.Adjust(grid);

  const bool ok = grid.SetUpLattice(parts->Wrapper());

  EXPECT_EQ(grid.Result, row.Result);
  EXPECT_EQ(ok, row.Result == 0);
  EXPECT_EQ(grid.State, row.Result == 0 ? LatticeStateSetUp : LatticeStateConstructed);
  for (const Expect& e : row.Expected) EXPECT_EQ(Read(grid, e.F), e.Value) << NameOf(e.F);
}

using F = Field;

const std::vector<Expect> kBaseLayout = {
    {F::VerticalPitch, 20000}, {F::LayersPerPitch, 20}, {F::StrutHalfSpan, 2828}, {F::HalfEdgeWidth, 2000},
    {F::EdgeWidth, 4000}, {F::NodeHalfHeight, 4828}, {F::StrutRise, 2828}, {F::HalfEdgeThickness, 1500},
    // Rounded up to whole layers.
    {F::TopPenetration, 2000}, {F::BottomPenetration, 1000}, {F::TopContactMargin, 2000},
    {F::BottomContactMargin, 0},
    {F::FirstLayerZ, 100000}, {F::LatticeBottomZ, 0}, {F::LevelCount, 10}, {F::MaxOffsetAroundPart, 3},
    // 6 nodes cover the box from 1000000; with 3 offset nodes on each side:
    {F::RowCount, 12}, {F::RowOriginY, 940000}, {F::CellsPerRow, 12}, {F::ColumnOriginX, 940000},
    {F::CellsPerLevel, 144},
    // 3 < ((1000000 / 20000 - 2) / 5) x 2 + 2 = 20: limit max(3 / 2, 2).
    {F::ColumnWidthLimit, 2},
    // Level 0 on the envelope floor leaves no room: 0 - 2 x 4000.
    {F::FoundationNotchHeight, -8000},
};

PartsShape OneLayer() {
  PartsShape shape;
  shape.GridLayers = 1;
  return shape;
}

std::vector<SetUpRow> Rows() {
  return {
      {"Base", {}, nullptr, 0, kBaseLayout},
      // Diamond angle bounds, as the job converts whole degrees.
      {"Angle15Passes", {}, [](MDiamondGrid& g) { g.DiamondAngle = Degrees(15); }, 0,
       {{F::LayersPerPitch, 6}, {F::VerticalPitch, 6000}}},  // trunc(0.2679 x 20000) = 5358
      {"Angle75Passes", {}, [](MDiamondGrid& g) { g.DiamondAngle = Degrees(75); }, 0,
       {{F::VerticalPitch, 75000}, {F::LevelCount, 2}}},  // trunc(3.7321 x 20000) = 74641
      {"Angle14_99Refused", {}, [](MDiamondGrid& g) { g.DiamondAngle = Degrees(14.99); }, 14, {}},
      {"Angle75_01Refused", {}, [](MDiamondGrid& g) { g.DiamondAngle = Degrees(75.01); }, 14, {}},
      {"Ratio4Refused", {}, [](MDiamondGrid& g) { g.ColumnHeightToWidthRatio = 4; }, 14, {}},
      {"DiamondWidthUnsetRefused", {}, [](MDiamondGrid& g) { g.HalfDiamondWidth = MDiamondGrid::Unset; }, 14, {}},
      // 10000 is not below 0.5 x tan 45deg x 20000 = 9999.99...: too coarse for the angle.
      {"LayerStepTooCoarseRefused", {}, [](MDiamondGrid& g) { g.LayerStep = 10000; }, 14, {}},
      {"HullReduction8Refused", {}, [](MDiamondGrid& g) { g.HullReduction = 8; }, 14, {}},
      {"StressZeroRefused", {}, [](MDiamondGrid& g) { g.AllowableStress = 0.0; }, 14, {}},
      {"CircleWithoutRadiusRefused", {},
       [](MDiamondGrid& g) {
         g.RectangularPlatform = 0;
         g.PlatformCenterX = g.PlatformCenterY = 1050000;
       },
       14, {}},
      // Left unset, the offset is capped at (10 + 4) / 5 + 3 = 5 nodes: D = 100000.
      {"OffsetUnsetIsCapped", {}, [](MDiamondGrid& g) { g.MaxOffsetAroundPart = MDiamondGrid::Unset; }, 0,
       {{F::MaxOffsetAroundPart, 5}, {F::RowCount, 16}, {F::RowOriginY, 900000}, {F::ColumnWidthLimit, 2}}},
      // Envelope: strictly inside in X and Y, inclusive in z.
      {"BoxTouchingPlatformMinXRefused", {}, [](MDiamondGrid& g) { g.PlatformMinX = 1000000; }, 16, {}},
      {"BoxTouchingPlatformMaxYRefused", {}, [](MDiamondGrid& g) { g.PlatformMaxY = 1100000; }, 16, {}},
      // One unit inside passes; the usable range starts at 1001999, the
      // columns leave it at the low end: (1000000 - 1001999) / 20000 = 0 on
      // both sides, so column 0 stays on the box's first node (5 + 1 + 3 columns).
      {"BoxOneUnitInsidePlatformMinX", {}, [](MDiamondGrid& g) { g.PlatformMinX = 999999; }, 0,
       {{F::CellsPerRow, 9}, {F::ColumnOriginX, 1000000}, {F::RowCount, 12}}},
      {"FirstLayerBelowEnvelopeRefused", {}, [](MDiamondGrid& g) { g.EnvelopeMinZ = 100001; }, 16, {}},
      {"LastLayerAboveEnvelopeRefused", {}, [](MDiamondGrid& g) { g.EnvelopeMaxZ = 199999; }, 16, {}},
      // Last layer at the top of the envelope; 3 < ((200000 / 20000 - 2) / 5) x 2 + 2 = 4.
      {"LastLayerAtEnvelopeTop", {}, [](MDiamondGrid& g) { g.EnvelopeMaxZ = 200000; }, 0,
       {{F::ColumnWidthLimit, 2}}},
      // With ratio 10 the bound is (8 / 10) x 2 + 2 = 2: no limit.
      {"NoColumnWidthLimit", {},
       [](MDiamondGrid& g) {
         g.EnvelopeMaxZ = 200000;
         g.ColumnHeightToWidthRatio = 10;
       },
       0, {{F::ColumnWidthLimit, -1}}},  // all bits set
      {"OneLayerRefused", OneLayer(), nullptr, 2, {}},
      // Circle around (1050000, 1050000): the square box lies inside the
      // circle's bounding square, its corners outside the circle.
      {"CircleBoxCornersOutsidePasses", {},
       [](MDiamondGrid& g) {
         g.RectangularPlatform = 0;
         g.PlatformCenterX = g.PlatformCenterY = 1050000;
         g.PlatformRadius = 60000;
       },
       // Usable 992000..1108000; the offset leaves both ends: 116000 / 20000
       // + 1 = 6 nodes centred on it from 1108000 - (100000 + 116000) / 2.
       0, {{F::RowCount, 6}, {F::RowOriginY, 1000000}, {F::CellsPerRow, 6}, {F::ColumnOriginX, 1000000}}},
      {"CircleTouchingBoxRefused", {},
       [](MDiamondGrid& g) {
         g.RectangularPlatform = 0;
         g.PlatformCenterX = g.PlatformCenterY = 1050000;
         g.PlatformRadius = 50000;
       },
       16, {}},
      // Grid foundation: 5000 above the floor is less than 2 x 4000.
      {"FoundationTooLowRefused", {},
       [](MDiamondGrid& g) {
         g.GridFoundation = 1;
         g.MaxFoundationHeight = 5000;
       },
       14, {}},
      // Floor 92000: 102000 fits, but the part's first layer minus the
      // margin (100000 - 2000) leaves 6000 < 8000.
      {"NoRoomBelowPartRefused", {},
       [](MDiamondGrid& g) {
         g.GridFoundation = 1;
         g.MaxFoundationHeight = 10000;
         g.EnvelopeMinZ = 92000;
       },
       9, {}},
      // Level 0 at 20000: levels max(180000 / 20000, 99999 / 20000) = 9; the
      // notch 15000 + 8000 exceeds the 20000 of room: 20000 - 8000.
      {"FoundationPlacesLevel0", {},
       [](MDiamondGrid& g) {
         g.GridFoundation = 1;
         g.MaxFoundationHeight = 20000;
         g.FoundationNotchHeight = 15000;
       },
       0, {{F::LatticeBottomZ, 20000}, {F::LevelCount, 9}, {F::FoundationNotchHeight, 12000}}},
      {"FoundationNotchClearedWhenMinimizingPerforations", {},
       [](MDiamondGrid& g) {
         g.GridFoundation = 1;
         g.MaxFoundationHeight = 20000;
         g.FoundationNotchHeight = 15000;
         g.MinimizePerforations = 1;
       },
       0, {{F::FoundationNotchHeight, 0}}},
      // A foundation higher than the part starts under its first layer's margin.
      {"FoundationCappedByPart", {},
       [](MDiamondGrid& g) {
         g.GridFoundation = 1;
         g.MaxFoundationHeight = 150000;
       },
       0, {{F::LatticeBottomZ, 98000}, {F::LevelCount, 5}}},
      // Strut geometry. Half width 8000: span trunc(8000 / e) = 11313 is more
      // than half a diamond, clamped to 10000 with half width trunc(10000 e) =
      // 7071; the node half height 17071 then passes half a pitch: 10000,
      // f = 10000, span trunc(10000 / 17071 x 10000) = 5857, half width 4143.
      {"WideStrutClampedTwice", {},
       [](MDiamondGrid& g) {
         g.SetGridParameters(40000, Degrees(45), 16000, 3000, 5, 2, 1, 2000, 3, 0.0, 0, Degrees(60));
       },
       0,
       {{F::StrutHalfSpan, 5857}, {F::HalfEdgeWidth, 4143}, {F::EdgeWidth, 8286}, {F::NodeHalfHeight, 10000},
        {F::StrutRise, 5857}, {F::HalfEdgeThickness, 1500}}},
      // Half width 5000: span 7071 fits; node half height 12071 does not:
      // span trunc(7071 / 12071 x 10000) = 5857; the thickness 5000 follows
      // the half width down to 4143.
      {"NodeHeightClampedThicknessFollows", {},
       [](MDiamondGrid& g) {
         g.SetGridParameters(40000, Degrees(45), 10000, 10000, 5, 2, 1, 2000, 3, 0.0, 0, Degrees(60));
       },
       0,
       {{F::StrutHalfSpan, 5857}, {F::HalfEdgeWidth, 4143}, {F::EdgeWidth, 8286}, {F::NodeHalfHeight, 10000},
        {F::HalfEdgeThickness, 4143}}},
      // Row sizing (Y; usable 2000..1998000 unless the platform changes).
      // Box 1880000..1980000: 6 rows from 1880000 to 1980000; with the
      // offset the top row passes 1998000; (1998000 - 1980000) / 20000 = 0 =
      // (1998000 - 1980000) / 20000: origin 1880000 - 60000, rows up to the top.
      {"RowsLeaveAtTopKeepOffset", WithY(1880000, 1980000), nullptr, 0,
       {{F::RowOriginY, 1820000}, {F::RowCount, 9}}},
      // Box 1886000..1976000: rows 1881000..1981000; (1998000 - 1976000) /
      // 20000 = 1 > (1998000 - 1981000) / 20000 = 0: origin 1998000 -
      // 6 x 20000 - 60000.
      {"RowsLeaveAtTopShiftToPlatform", WithY(1886000, 1976000), nullptr, 0,
       {{F::RowOriginY, 1818000}, {F::RowCount, 10}}},
      // Box 24000..114000: rows 19000..119000; (24000 - 2000) / 20000 = 1 >
      // (19000 - 2000) / 20000 = 0: origin on the platform edge,
      // (112000 + 19999) / 20000 + 1 + 3 rows.
      {"RowsLeaveAtBottomStartOnPlatform", WithY(24000, 114000), nullptr, 0,
       {{F::RowOriginY, 2000}, {F::RowCount, 10}}},
      // Box 20000..110000: rows 15000..115000; 0 = 0: origin stays 15000,
      // (95000 + 19999) / 20000 + 1 + 3 rows.
      {"RowsLeaveAtBottomKeepBoxRows", WithY(20000, 110000), nullptr, 0,
       {{F::RowOriginY, 15000}, {F::RowCount, 9}}},
      // Platform Y 0..200000 (usable 2000..198000), box 10000..190000: 10
      // rows centred on the platform from 198000 - (180000 + 196000) / 2.
      {"RowsLeaveAtBothEnds", WithY(10000, 190000), [](MDiamondGrid& g) { g.PlatformMaxY = 200000; }, 0,
       {{F::RowOriginY, 10000}, {F::RowCount, 10}}},
      // Box 1000..199000, wider than the usable range: its rows 0..200000
      // cross both ends, one row more on each side.
      {"RowsLeaveAtBothEndsBoxWiderThanPlatform", WithY(1000, 199000),
       [](MDiamondGrid& g) { g.PlatformMaxY = 200000; }, 0, {{F::RowOriginY, -10000}, {F::RowCount, 12}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, LatticeSetUp, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<SetUpRow>& info) { return info.param.Name; });

// The base layout: 10 levels of 12 x 12 cells in one block (a block holds
// up to 18204 such levels), two guard rows of 12: 1464 cells of 8 bytes;
// 144 + 24 column records of 4 bytes. A lattice too large for 64 bits
// gives the largest value.
TEST(LatticeSetUpMemory, EstimatesTheCellsBeforeAllocatingThem) {
  std::unique_ptr<SlicedParts> parts = Slice({});
  ASSERT_TRUE(parts->Ok());
  MDiamondGrid grid;
  SetBaseParameters(grid);
  ASSERT_TRUE(grid.SetUpLattice(parts->Wrapper()));
  EXPECT_EQ(grid.CellMemoryEstimate(), 1464u * 8 + 168u * 4);

  grid.LevelCount = uint64_t{1} << 40;
  grid.RowCount = uint64_t{1} << 20;
  grid.CellsPerRow = uint64_t{1} << 20;
  EXPECT_EQ(grid.CellMemoryEstimate(), UINT64_MAX);
}

}  // namespace
}  // namespace Vorpex
