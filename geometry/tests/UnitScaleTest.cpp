/*
 * Pins down the conversion between lengths and int32 coordinate units, first through the shared
 * scale object and then through a table of double-to-int32 conversions. The scale is one instance
 * for the whole process, so a test that switches the input unit must switch it back before the
 * next one reads it. The table rows run through a single parameterised body, which picks the
 * conversion function from the row's kind.
 */
#include "geometry/UnitScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace Vorpex {
namespace {

TEST(UnitScale, StartsInMillimetres) {
  const UnitScale* s = UnitScale::Instance();
  EXPECT_EQ(s->UnitsPerMm, 10000.0);
  EXPECT_EQ(s->UnitsPerInputUnit, 10000.0);
  EXPECT_EQ(s->InputUnitInMm, 1.0);
  // 2147483647 units at 10000 units per mm.
  EXPECT_EQ(MaxCoordinateMm(), 214748.3647);
  EXPECT_EQ(UnitScale::Instance(), s);
}

TEST(UnitScale, InchRunThenMillimetreRunRestoresMillimetres) {
  UnitScale* s = UnitScale::Instance();
  s->SetInputUnit(1);
  EXPECT_EQ(s->InputUnitInMm, 25.4);
  EXPECT_EQ(s->UnitsPerInputUnit, 254000.0);
  EXPECT_EQ(s->UnitsPerMm, 10000.0);
  // Other tests in the same process read this instance and expect millimetres, so this call is
  // cleanup as well as a check.
  s->SetInputUnit(0);
  EXPECT_EQ(s->InputUnitInMm, 1.0);
  EXPECT_EQ(s->UnitsPerInputUnit, 10000.0);
}

TEST(UnitScale, LargestCoordinateFitsInt32) {
  // Rounded conversion as the engine does it: add 0.5 and truncate.
  const double units = MaxCoordinateMm() * UnitScale::Instance()->UnitsPerMm + 0.5;
  // 214748.3647 * 10000 + 0.5 is about 2147483647.5, which truncates to the int32 maximum. The
  // cast goes to int64_t so that a value one too large would show as a mismatch instead of
  // overflowing the cast.
  EXPECT_EQ(static_cast<int64_t>(units), std::numeric_limits<int32_t>::max());
  const double longer = (MaxCoordinateMm() + 0.0001) * UnitScale::Instance()->UnitsPerMm + 0.5;
  EXPECT_GT(longer, static_cast<double>(std::numeric_limits<int32_t>::max()));
}

enum class Conversion { Truncate, Round, Mm };

struct ConversionRow {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* Label;
  Conversion Kind;
  double Input;
  bool Accepted;   // Round and Mm: the value is converted at all
  int32_t Result;  // meaningful when accepted
};

class DoubleToInt32 : public ::testing::TestWithParam<ConversionRow> {};

TEST_P(DoubleToInt32, FollowsTheRuleOfItsKind) {
  const ConversionRow& row = GetParam();
  SCOPED_TRACE(::testing::Message() << "input " << row.Input);
  if (row.Kind == Conversion::Truncate) {
    EXPECT_EQ(TruncateToInt32(row.Input), row.Result);
    return;
  }
  int32_t out = 12345;  // left alone when refused
  const bool accepted = row.Kind == Conversion::Round ? RoundToInt32(row.Input, out) : MmToUnits(row.Input, out);
  EXPECT_EQ(accepted, row.Accepted);
  EXPECT_EQ(out, row.Accepted ? row.Result : 12345);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, DoubleToInt32,
    ::testing::Values(
        ConversionRow{"truncate_below_max", Conversion::Truncate, 2147483647.9, true, 2147483647},
        ConversionRow{"truncate_above_min", Conversion::Truncate, -2147483647.9, true, -2147483647},
        ConversionRow{"truncate_max_plus_one", Conversion::Truncate, 2147483648.0, true, INT32_MIN},
        ConversionRow{"truncate_min", Conversion::Truncate, -2147483648.0, true, INT32_MIN},
        ConversionRow{"truncate_below_min", Conversion::Truncate, -2147483649.0, true, INT32_MIN},
        ConversionRow{"truncate_nan", Conversion::Truncate, kNaN, true, INT32_MIN},
        ConversionRow{"truncate_plus_infinity", Conversion::Truncate, kInf, true, INT32_MIN},
        ConversionRow{"truncate_minus_infinity", Conversion::Truncate, -kInf, true, INT32_MIN},
        ConversionRow{"truncate_minus_zero", Conversion::Truncate, -0.0, true, 0},
        ConversionRow{"truncate_toward_zero", Conversion::Truncate, -1.5, true, -1},
        ConversionRow{"round_down", Conversion::Round, 10.4, true, 10},
        ConversionRow{"round_half_up", Conversion::Round, 10.5, true, 11},
        ConversionRow{"round_negative_up", Conversion::Round, -10.4, true, -10},
        ConversionRow{"round_negative_down", Conversion::Round, -10.7, true, -11},
        ConversionRow{"round_negative_half_up", Conversion::Round, -10.5, true, -10},
        ConversionRow{"round_limits_above", Conversion::Round, 3e9, true, 2147483647},
        ConversionRow{"round_limits_below", Conversion::Round, -3e9, true, INT32_MIN},
        ConversionRow{"round_refuses_nan", Conversion::Round, kNaN, false, 0},
        ConversionRow{"round_refuses_infinity", Conversion::Round, kInf, false, 0},
        ConversionRow{"mm_huge_length", Conversion::Mm, 1000000.0, true, 2147483647},
        ConversionRow{"mm_fraction", Conversion::Mm, 0.2001, true, 2001},
        ConversionRow{"mm_minus_one", Conversion::Mm, -1.0, true, -10000},
        ConversionRow{"mm_refuses_nan", Conversion::Mm, kNaN, false, 0},
        ConversionRow{"mm_refuses_minus_infinity", Conversion::Mm, -kInf, false, 0}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace Vorpex
