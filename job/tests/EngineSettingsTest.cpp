/*
 * Checks ConvertParametersToEngineSettings, which turns a parameter set in millimetres and degrees
 * into the engine's record, where lengths are whole units of 0.0001 mm. One table converts the
 * same filled set again for each row and reads a single field, so a failure names the field. A
 * second changes single values of a default set to reach rounding, saturation and unknown codes,
 * and a third feeds NaN and infinities, which must fail the call. The last test pins the values of
 * a fresh record, on which the rows that expect a field to keep its value depend.
 */
#include "job/EngineSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace Vorpex {
namespace {

using Getter = std::function<double(const MEngineSettings&)>;

// A set in which every converted value differs from every other, so that a
// value read from the wrong record shows.
VyrVorpexParameters DistinctSet() {
  VyrVorpexParameters p;
  MMachineParameters& m = p.Machine;
  // Lengths are multiplied by 10000: 0.1234 mm becomes 1234. The same value also yields
  // HalfBeamDiameter, 1234 / 2 = 617, so changing it here means changing two rows of the table.
  m.LaserBeamDiameter.Value = 0.1234;
  m.MaxRecoaterLoadDistribution.Value = 2.5;
  // Lands in a field of another name, Machine.SuctionFactor, and is multiplied by 1000 instead of
  // 10000: 0.2 gives 200.
  m.MaxSuctionPressure.Value = 0.2;
  // The code 1 is chosen because a fresh record holds 0; a conversion that skipped this field
  // would otherwise pass unnoticed. Material.Type below is 1 for the same reason.
  m.PlatformShape.Value = 1;
  m.RectangularBuildEnvelope.MinX.Value = -150.5;
  m.RectangularBuildEnvelope.MinY.Value = -140.25;
  m.RectangularBuildEnvelope.MinZ.Value = -1.0;
  m.RectangularBuildEnvelope.MaxX.Value = 150.125;
  m.RectangularBuildEnvelope.MaxY.Value = 140.0625;
  m.RectangularBuildEnvelope.MaxZ.Value = 200.3;
  // Both envelopes are filled, whichever one the platform shape selects, because the table expects
  // the rectangle and the circle to be converted side by side.
  m.CircularBuildEnvelope.MinZ.Value = 0.5;
  m.CircularBuildEnvelope.MaxZ.Value = 180.7;
  m.CircularBuildEnvelope.Radius.Value = 75.25;
  m.CircularBuildEnvelope.CenterX.Value = 1.1;
  m.CircularBuildEnvelope.CenterY.Value = -2.2;
  p.Material.Type.Value = 1;
  p.Material.Resin.DensityLiquidPhase.Value = 1.1;
  p.Material.Resin.DensitySolidPhase.Value = 1.2;
  p.Material.Resin.YoungModulusSolidPhaseNonUVFinished.Value = 2500.0;
  p.Material.Resin.TensileStrain.Value = 0.06;
  MPointDistributionParameters& d = p.PointDistribution;
  // The last digit is worth exactly one engine unit: 2.0001 mm must come out as 20001, so a loss
  // of precision on the way would show.
  d.PointInfluenceRegion.Value = 2.0001;
  d.BorderPointInfluenceRegion.Value = 1.5;
  d.NoSupportOffset.Value = 0.05;
  d.XYOffset.Value = 0.0123;
  d.MinimumSelfSupportAngle.Value = 37.5;
  MTopConnectionParameters& t = p.TopConnection;
  t.Penetration.Value = 0.3;
  t.InteriorPointContactWidth.Value = 0.41;
  t.BorderPointContactWidth.Value = 0.42;
  t.AnchorContactWidth.Value = 0.43;
  t.HorizontalConnectionHeight.Value = 0.44;
  t.ContactMargin.Value = 0.45;
  t.CloseToPartWidth.Value = 0.46;
  t.Width.Value = 0.47;
  MBottomConnectionParameters& b = p.BottomConnection;
  b.Penetration.Value = 0.51;
  b.ContactWidth.Value = 0.52;
  b.ContactMargin.Value = 0.53;
  b.Width.Value = 0.54;
  p.ConnectionType.GussetPreferenceFactor.Value = 1.75;
  // A length, so 12.5 mm becomes 125000 in GussetHeightThreshold. The two values around it are a
  // factor and a multiple, which are carried over unscaled.
  p.ConnectionType.PreferenceHeightTreshold.Value = 12.5;
  p.ConnectionType.MaxGussetOffsetMultipleOfDiamond.Value = 3;
  MGridParameters& g = p.Grid;
  g.DiamondWidth.Value = 3.5;
  g.DiamondAngle.Value = 55.0;
  g.EdgeWidth.Value = 0.61;
  g.EdgeThickness.Value = 0.62;
  // Ratios and multiples of the diamond have no length unit and must come out as they went in,
  // unlike the lengths around them.
  g.ColumnHeightToWidthRatio.Value = 4;
  g.InnerHullReductionPower2MultipleOfDiamond.Value = 2;
  g.HullReductionPower2MultipleOfDiamond.Value = 3;
  g.MarginToPart.Value = 0.63;
  g.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value = 6;
  // Rotations are rounded to whole degrees. 22.6 must give 23, which tells rounding from
  // truncation, since the latter would give 22.
  g.RotationAroundZ.Value = 22.6;
  g.MinimizePerforations.Value = true;
  // Type 1 survives the conversion only together with a baseplate height other than 0, which is
  // set just below. With a height of 0 the record would get foundation 0 and the table's row for
  // Grid.Foundation would fail.
  g.FoundationType.Value = 1;
  g.Baseplate.BaseplateHeight.Value = 2.1;
  g.Baseplate.BaseplateOffset.Value = 0.64;
  g.Baseplate.BaseplateMargin.Value = 0.65;
  g.Foundation.MaxFoundationHeight.Value = 5.5;
  g.Foundation.MaxFoundationNotchHeight.Value = 0.66;
  g.Foundation.RigidFoundationStart.Value = true;
  p.StlInput.LayerThickness.Value = 0.05;
  p.StlInput.SlicePosition.Value = 2;
  p.SliceOutput.SliResolution.Value = 400;
  // A float literal, matched by double(0.005f) in the table: 0.005f widened to double is not equal
  // to the double 0.005, and the comparison is exact.
  p.SliceOutput.CliUnitSize.Value = 0.005f;
  p.SliceOutput.SlcForceSUPPORTType.Value = true;
  return p;
}

// One row of the table: the field's path as text, a reader that returns it as a double, and the
// value expected after the conversion of DistinctSet.
struct FieldRow {
  const char* Field;
  Getter Get;
  double Expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row type. Without it a failure would print the bytes of the struct instead of the field.
void PrintTo(const FieldRow& row, std::ostream* out) { *out << row.Field; }

class ConversionOfEveryField : public ::testing::TestWithParam<FieldRow> {};

TEST_P(ConversionOfEveryField, TakesItsOwnValueInEngineUnits) {
  MEngineSettings s;
  ASSERT_TRUE(ConvertParametersToEngineSettings(s, DistinctSet()));
  // Compared without a tolerance. Converted lengths are 32-bit integers, which a double holds
  // exactly, and values carried over unscaled must arrive unchanged.
  EXPECT_EQ(GetParam().Get(s), GetParam().Expected);
}

// Uses the path twice, as the row's label and as the member access, so the two cannot drift apart.
// The cast to double lets integers, flags and floating-point fields share one row type; a flag
// that is set reads as 1.
#define FIELD(path, expected) \
  FieldRow { #path, [](const MEngineSettings& s) { return double(s.path); }, expected }

// Expected values are DistinctSet's inputs worked out by hand, for example MinX -150.5 mm * 10000
// = -1505000. A changed input there needs the matching row changed here, and a new converted field
// needs a value there and a row here.
INSTANTIATE_TEST_SUITE_P(
    Table, ConversionOfEveryField,
    ::testing::Values(
        FIELD(Machine.LaserBeamDiameter, 1234), FIELD(Machine.MaxRecoaterLoadDistribution, 2.5),
        FIELD(Machine.SuctionFactor, 200), FIELD(Machine.BuildEnvelope.PlatformShape, 1),
        FIELD(Machine.BuildEnvelope.Rectangular.MinX, -1505000),
        FIELD(Machine.BuildEnvelope.Rectangular.MinY, -1402500),
        FIELD(Machine.BuildEnvelope.Rectangular.MinZ, -10000),
        FIELD(Machine.BuildEnvelope.Rectangular.MaxX, 1501250),
        FIELD(Machine.BuildEnvelope.Rectangular.MaxY, 1400625),
        FIELD(Machine.BuildEnvelope.Rectangular.MaxZ, 2003000),
        FIELD(Machine.BuildEnvelope.Circular.MinZ, 5000), FIELD(Machine.BuildEnvelope.Circular.MaxZ, 1807000),
        FIELD(Machine.BuildEnvelope.Circular.Radius, 752500), FIELD(Machine.BuildEnvelope.Circular.CenterX, 11000),
        FIELD(Machine.BuildEnvelope.Circular.CenterY, -22000), FIELD(MaterialType, 1),
        FIELD(DensityLiquidPhase, 1.1), FIELD(DensitySolidPhase, 1.2),
        FIELD(YoungModulusSolidPhaseNonUVFinished, 2500), FIELD(TensileStrain, 0.06),
        FIELD(PointDistribution.PointInfluenceRegion, 20001),
        FIELD(PointDistribution.BorderPointInfluenceRegion, 15000), FIELD(PointDistribution.NoSupportOffset, 500),
        FIELD(PointDistribution.XYOffset, 123), FIELD(PointDistribution.MinimumSelfSupportAngle, 37.5),
        FIELD(TopConnection.Penetration, 3000), FIELD(TopConnection.InteriorPointContactWidth, 4100),
        FIELD(TopConnection.BorderPointContactWidth, 4200), FIELD(TopConnection.AnchorContactWidth, 4300),
        FIELD(TopConnection.HorizontalConnectionHeight, 4400), FIELD(TopConnection.ContactMargin, 4500),
        FIELD(TopConnection.CloseToPartWidth, 4600), FIELD(TopConnection.Width, 4700),
        FIELD(BottomConnection.Penetration, 5100), FIELD(BottomConnection.ContactWidth, 5200),
        FIELD(BottomConnection.ContactMargin, 5300), FIELD(BottomConnection.Width, 5400),
        FIELD(GussetPreferenceFactor, 1.75), FIELD(GussetHeightThreshold, 125000), FIELD(MaxGussetOffset, 3),
        FIELD(Grid.DiamondWidth, 35000), FIELD(Grid.DiamondAngle, 55), FIELD(Grid.EdgeWidth, 6100),
        FIELD(Grid.EdgeThickness, 6200), FIELD(Grid.ColumnHeightToWidthRatio, 4),
        FIELD(Grid.InnerHullReductionPower2MultipleOfDiamond, 2), FIELD(Grid.HullReductionPower2MultipleOfDiamond, 3),
        FIELD(Grid.MarginToPart, 6300), FIELD(Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth, 6),
        FIELD(Grid.RotationAroundZ, 23), FIELD(Grid.MinimizePerforations, 1), FIELD(Grid.Foundation, 1),
        FIELD(Grid.BaseplateHeight, 21000), FIELD(Grid.BaseplateOffset, 6400), FIELD(Grid.BaseplateMargin, 6500),
        FIELD(Grid.MaxFoundationHeight, 55000), FIELD(Grid.MaxFoundationNotchHeight, 6600),
        FIELD(Grid.RigidFoundationStart, 1), FIELD(HalfBeamDiameter, 617), FIELD(StlInput.LayerThickness, 500),
        FIELD(StlInput.SlicePosition, 2), FIELD(SliResolution, 400), FIELD(CliUnitSize, double(0.005f)),
        FIELD(SlcForceSUPPORTType, 1),
        // Not converted: they keep the values of a fresh record.
        FIELD(PointDistribution.Enabled, 1), FIELD(TopConnection.Flags[0], 1), FIELD(TopConnection.Flags[3], 1),
        FIELD(BottomConnection.Flags[0], 1), FIELD(BottomConnection.Flags[3], 1)),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name and requires
      // each to be unique. TopConnection.Flags[0] therefore becomes TopConnection_Flags_0_.
      std::string name = info.param.Field;
      for (char& c : name) {
        if (c == '.' || c == '[' || c == ']') c = '_';
      }
      return name;
    });

// Edge cases of single values, each changed in the default set.
struct EdgeRow {
  const char* Name;
  // Edits the default set in place before the conversion; everything it does not touch keeps its
  // default.
  std::function<void(VyrVorpexParameters&)> Change;
  Getter Get;
  double Expected;
};

void PrintTo(const EdgeRow& row, std::ostream* out) { *out << row.Name; }

class ConversionEdges : public ::testing::TestWithParam<EdgeRow> {};

// An edge value is still a successful conversion: saturated lengths and unknown codes return true,
// and only the resulting field tells what happened. Refusal is tested separately by RefusedValues.
TEST_P(ConversionEdges, GiveTheEngineValue) {
  VyrVorpexParameters p;
  GetParam().Change(p);
  MEngineSettings s;
  ASSERT_TRUE(ConvertParametersToEngineSettings(s, p));
  EXPECT_EQ(GetParam().Get(s), GetParam().Expected);
}

// Readers shared by several rows. The Foundation overload without arguments reads the result,
// while the one with arguments below changes the input.
Getter Rotation() {
  return [](const MEngineSettings& s) { return s.Grid.RotationAroundZ; };
}
Getter Foundation() {
  return [](const MEngineSettings& s) { return double(s.Grid.Foundation); };
}
std::function<void(VyrVorpexParameters&)> RotateBy(double degrees) {
  // Captured by value, since the returned function is stored in the table and runs long after this
  // call has ended.
  return [degrees](VyrVorpexParameters& p) { p.Grid.RotationAroundZ.Value = degrees; };
}
// Sets type and baseplate height together because the result depends on both: type 1 with height
// 2.0 gives 1, but type 1 with height 0.0 gives 0. Type 2 stays 2 even with height 0.0.
std::function<void(VyrVorpexParameters&)> Foundation(int32_t type, double baseplateHeight) {
  return [type, baseplateHeight](VyrVorpexParameters& p) {
    p.Grid.FoundationType.Value = type;
    p.Grid.Baseplate.BaseplateHeight.Value = baseplateHeight;
  };
}

// A million mm would be 10000000000 units, beyond int32, so it stops at 2147483647, and its
// negative at -2147483648. Half of a beam of 2001 units is 1000, rounded down. Rotations round
// halves upwards, as floor(x + 0.5) does: 10.5 gives 11, but -10.5 gives floor(-10.0) = -10 and
// -10.7 gives floor(-10.2) = -11. Unknown codes leave the fresh record's value, 2 for the
// foundation and 0 for the other three.
INSTANTIATE_TEST_SUITE_P(
    Table, ConversionEdges,
    ::testing::Values(
        EdgeRow{"million_mm_saturates", [](VyrVorpexParameters& p) { p.Grid.DiamondWidth.Value = 1000000.0; },
                [](const MEngineSettings& s) { return double(s.Grid.DiamondWidth); }, 2147483647},
        EdgeRow{"minus_million_mm_stops_at_int32_min",
                [](VyrVorpexParameters& p) { p.Machine.RectangularBuildEnvelope.MinZ.Value = -1000000.0; },
                [](const MEngineSettings& s) { return double(s.Machine.BuildEnvelope.Rectangular.MinZ); },
                -2147483648.0},
        EdgeRow{"beam_0_2001_mm", [](VyrVorpexParameters& p) { p.Machine.LaserBeamDiameter.Value = 0.2001; },
                [](const MEngineSettings& s) { return double(s.Machine.LaserBeamDiameter); }, 2001},
        EdgeRow{"half_beam_from_the_converted_beam",
                [](VyrVorpexParameters& p) { p.Machine.LaserBeamDiameter.Value = 0.2001; },
                [](const MEngineSettings& s) { return double(s.HalfBeamDiameter); }, 1000},
        EdgeRow{"minus_1_mm", [](VyrVorpexParameters& p) { p.Machine.RectangularBuildEnvelope.MinZ.Value = -1.0; },
                [](const MEngineSettings& s) { return double(s.Machine.BuildEnvelope.Rectangular.MinZ); }, -10000},
        EdgeRow{"minus_0_4_unit_rounds_to_0",
                [](VyrVorpexParameters& p) { p.Machine.RectangularBuildEnvelope.MinZ.Value = -0.00004; },
                [](const MEngineSettings& s) { return double(s.Machine.BuildEnvelope.Rectangular.MinZ); }, 0},
        EdgeRow{"rotation_10_4", RotateBy(10.4), Rotation(), 10},
        EdgeRow{"rotation_10_5", RotateBy(10.5), Rotation(), 11},
        EdgeRow{"rotation_minus_10_4", RotateBy(-10.4), Rotation(), -10},
        EdgeRow{"rotation_minus_10_5", RotateBy(-10.5), Rotation(), -10},
        EdgeRow{"rotation_minus_10_7", RotateBy(-10.7), Rotation(), -11},
        EdgeRow{"no_foundation", Foundation(0, 2.0), Foundation(), 0},
        EdgeRow{"baseplate", Foundation(1, 2.0), Foundation(), 1},
        EdgeRow{"baseplate_of_height_0_is_none", Foundation(1, 0.0), Foundation(), 0},
        EdgeRow{"grid_foundation", Foundation(2, 0.0), Foundation(), 2},
        EdgeRow{"unknown_foundation_keeps_2", Foundation(7, 2.0), Foundation(), 2},
        EdgeRow{"suction_0_2", [](VyrVorpexParameters& p) { p.Machine.MaxSuctionPressure.Value = 0.2; },
                [](const MEngineSettings& s) { return s.Machine.SuctionFactor; }, 200},
        EdgeRow{"unknown_material_keeps_0", [](VyrVorpexParameters& p) { p.Material.Type.Value = 5; },
                [](const MEngineSettings& s) { return double(s.MaterialType); }, 0},
        EdgeRow{"unknown_platform_shape_keeps_0", [](VyrVorpexParameters& p) { p.Machine.PlatformShape.Value = 2; },
                [](const MEngineSettings& s) { return double(s.Machine.BuildEnvelope.PlatformShape); }, 0},
        EdgeRow{"unknown_slice_position_keeps_0", [](VyrVorpexParameters& p) { p.StlInput.SlicePosition.Value = 3; },
                [](const MEngineSettings& s) { return double(s.StlInput.SlicePosition); }, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A NaN or infinite length or rotation is refused; the rest is converted.
struct RefusedRow {
  const char* Name;
  std::function<void(VyrVorpexParameters&)> Change;
};

void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.Name; }

class RefusedValues : public ::testing::TestWithParam<RefusedRow> {};

// The same body serves each row: every check compares whether a field was left alone with whether
// its own input was refusable, so the two fields a row does not spoil are checked to have been
// converted.
TEST_P(RefusedValues, FailTheConversionAndLeaveTheirField) {
  VyrVorpexParameters p = DistinctSet();
  GetParam().Change(p);
  MEngineSettings s;
  // 77 marks a field as untouched. It works because DistinctSet converts to none of these: the
  // beam gives 1234, the rotation 23 and the edge width 6100. An input that converted to 77 would
  // make the checks below ambiguous.
  s.Machine.LaserBeamDiameter = 77;
  s.Grid.RotationAroundZ = 77;
  s.Grid.EdgeWidth = 77;
  EXPECT_FALSE(ConvertParametersToEngineSettings(s, p));
  // Testing for NaN is enough here because no row gives the beam an infinite value; a row that did
  // would need isfinite, as in the next two checks.
  EXPECT_EQ(s.Machine.LaserBeamDiameter == 77, std::isnan(p.Machine.LaserBeamDiameter.Value));
  EXPECT_EQ(s.Grid.RotationAroundZ == 77, !std::isfinite(p.Grid.RotationAroundZ.Value));
  EXPECT_EQ(s.Grid.EdgeWidth == 77, !std::isfinite(p.Grid.EdgeWidth.Value));
  EXPECT_EQ(s.Grid.DiamondWidth, 35000);  // converted all the same
}

// At namespace scope, so the lambdas of the table can use them without a capture.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row spoils one value of the set. Both signs of infinity are listed for a length, to show
// that they are refused rather than saturated as a finite value that is too large would be.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedValues,
    ::testing::Values(RefusedRow{"nan_beam", [](VyrVorpexParameters& p) { p.Machine.LaserBeamDiameter.Value = kNaN; }},
                      RefusedRow{"infinite_edge_width", [](VyrVorpexParameters& p) { p.Grid.EdgeWidth.Value = kInf; }},
                      RefusedRow{"minus_infinite_edge_width",
                                 [](VyrVorpexParameters& p) { p.Grid.EdgeWidth.Value = -kInf; }},
                      RefusedRow{"nan_rotation", [](VyrVorpexParameters& p) { p.Grid.RotationAroundZ.Value = kNaN; }},
                      RefusedRow{"infinite_rotation",
                                 [](VyrVorpexParameters& p) { p.Grid.RotationAroundZ.Value = kInf; }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The conversion leaves the flags alone, so the engine sees exactly these values. The codes
// checked below are also what remains when a parameter holds an unknown code.
TEST(EngineSettings, FreshRecordHoldsTheValuesNoConversionTouches) {
  const MEngineSettings s;
  EXPECT_TRUE(s.PointDistribution.Enabled);
  for (bool flag : s.TopConnection.Flags) EXPECT_TRUE(flag);
  for (bool flag : s.BottomConnection.Flags) EXPECT_TRUE(flag);
  // The fallback here is 2, not 0, which is why the row for foundation type 7 expects 2.
  EXPECT_EQ(s.Grid.Foundation, 2);
  EXPECT_EQ(s.MaterialType, 0);
  EXPECT_EQ(s.Machine.BuildEnvelope.PlatformShape, 0);
  EXPECT_EQ(s.StlInput.SlicePosition, 0);
}

}  // namespace
}  // namespace Vorpex
