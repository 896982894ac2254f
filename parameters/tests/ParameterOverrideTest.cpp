// Name=value changes of a parameter set, as the variant tool applies them to
// a parameter file: the value lands in its record, and every refusal names
// the parameter and the text and leaves the set as it was.

#include "parameters/ParameterOverride.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "parameters/Parameters.h"

namespace Vorpex {
namespace {

// One accepted change. Field reads the changed value back as a double, so one test body serves
// fractional, whole-number and choice records alike. Name becomes the test's suffix, which
// googletest limits to letters, digits and underscores and wants unique within the suite.
struct ChangeRow {
  const char* Name;
  const char* Text;
  std::function<double(const VyrVorpexParameters&)> Field;
  double Expected;
};

class ParameterOverride : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(ParameterOverride, TheValueLandsInItsRecordAsSet) {
  VyrVorpexParameters set;
  std::string error;
  // Stops the test on a refusal and prints its message, since the value read below would then be
  // just the fresh set's own.
  ASSERT_TRUE(ApplyParameterOverride(set, GetParam().Text, error)) << error;
  EXPECT_EQ(GetParam().Field(set), GetParam().Expected);
}

// Powder is the second of the Material choices, counted from 0, so it lands as 1. That row needs
// its parent because Machine also has a Type; the bare names in the other rows occur under one
// parent each.
INSTANTIATE_TEST_SUITE_P(
    Changes, ParameterOverride,
    ::testing::Values(
        ChangeRow{"unique_name", "EdgeThickness=0", [](const auto& s) { return s.Grid.EdgeThickness.Value; }, 0},
        ChangeRow{"fraction", "DiamondWidth=6.5", [](const auto& s) { return s.Grid.DiamondWidth.Value; }, 6.5},
        ChangeRow{"choice_by_name_with_parent", "Material/Type=Powder",
                  [](const auto& s) { return double(s.Material.Type.Value); }, 1},
        ChangeRow{"choice_by_number", "FoundationType=1",
                  [](const auto& s) { return double(s.Grid.FoundationType.Value); }, 1},
        ChangeRow{"lowest_of_the_range", "MaxSuctionPressure=0",
                  [](const auto& s) { return s.Machine.MaxSuctionPressure.Value; }, 0},
        ChangeRow{"whole_section", "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxX=1000",
                  [](const auto& s) { return double(s.Machine.RectangularBuildEnvelope.MaxX.Value); }, 1000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ParameterOverrideSet, ChangedRecordIsMarkedAsSet) {
  VyrVorpexParameters set;
  // Cleared first, so the 1 expected below can come only from the call.
  set.Grid.EdgeThickness.IsSet = 0;
  std::string error;
  ASSERT_TRUE(ApplyParameterOverride(set, "EdgeThickness=0.5", error)) << error;
  EXPECT_EQ(set.Grid.EdgeThickness.IsSet, 1);
}

// A value outside the range set as given, as a hand-edited file holds it,
// for the generator's limiting of it to be tried; one its record cannot hold
// is still refused.
TEST(ParameterOverrideAsGiven, ValueOutsideTheRangeLandsAsGiven) {
  VyrVorpexParameters set;
  std::string error;
  // LaserBeamDiameter starts at 0.0001 and FoundationType ends at 2, so both values lie outside
  // their ranges and must still arrive unclamped.
  ASSERT_TRUE(ApplyParameterOverride(set, "Machine/LaserBeamDiameter=-1e30", error, OverrideRange::AsGiven)) << error;
  EXPECT_EQ(set.Machine.LaserBeamDiameter.Value, -1e30);
  ASSERT_TRUE(ApplyParameterOverride(set, "FoundationType=7", error, OverrideRange::AsGiven)) << error;
  EXPECT_EQ(set.Grid.FoundationType.Value, 7);
}

TEST(ParameterOverrideAsGiven, ValueItsRecordCannotHoldIsRefused) {
  VyrVorpexParameters set;
  const VyrVorpexParameters before = set;
  std::string error;
  // 1e30 has no fraction, so it is its size that an integer record cannot hold; nan is refused
  // even when the range is waived.
  EXPECT_FALSE(ApplyParameterOverride(set, "FoundationType=1e30", error, OverrideRange::AsGiven));
  EXPECT_NE(error.find("FoundationType"), std::string::npos) << error;
  EXPECT_FALSE(ApplyParameterOverride(set, "DiamondWidth=nan", error, OverrideRange::AsGiven));
  // One comparison covers both refusals, as the same set went through them. A NaN that had landed
  // would fail it too, because NaN compares unequal to any number.
  EXPECT_TRUE(set.Equals(before));
}

struct RefusalRow {
  const char* Name;
  const char* Text;
  const char* Mentions;  // each of the texts the message must hold, separated by '|'
};

class ParameterOverrideRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(ParameterOverrideRefusal, MessageNamesTheParameterAndTheSetStaysAsItWas) {
  VyrVorpexParameters set;
  const VyrVorpexParameters before = set;
  std::string error;
  EXPECT_FALSE(ApplyParameterOverride(set, GetParam().Text, error));
  std::string mentions = GetParam().Mentions;
  // Splits at '|'. For "ambiguous|Type" the first piece is 0 to 9; then from is 10, find gives
  // npos, min turns that into the size 14, and "Type" is checked. from becomes 15 and the loop
  // ends. Without min, from would wrap to 0 after the last piece and the loop would not end.
  for (std::size_t from = 0; from <= mentions.size();) {
    const std::size_t to = std::min(mentions.find('|', from), mentions.size());
    EXPECT_NE(error.find(mentions.substr(from, to - from)), std::string::npos) << error;
    from = to + 1;
  }
  EXPECT_TRUE(set.Equals(before));
  EXPECT_EQ(set.Grid.DiamondWidth.Value, before.Grid.DiamondWidth.Value);
}

// Several rows isolate one cause: 1.5 lies within FoundationType's 0 to 2 and fails for its
// fraction, 8mm must not be read as 8, and DiamondWidth exists but not under Nowhere. The upper
// range row expects Grid/DiamondWidth although the text gives the bare name, so the message has to
// spell out the section.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ParameterOverrideRefusal,
    ::testing::Values(RefusalRow{"unknown_name", "NoSuchThing=1", "unknown parameter \"NoSuchThing\""},
                      RefusalRow{"unknown_parent", "Nowhere/DiamondWidth=1", "Nowhere/DiamondWidth"},
                      RefusalRow{"ambiguous_name", "Type=Powder", "ambiguous|Type"},
                      RefusalRow{"above_the_range", "DiamondWidth=1000", "Grid/DiamondWidth|1000|outside|100 mm"},
                      RefusalRow{"below_the_range", "MaxSuctionPressure=-1", "MaxSuctionPressure|-1|outside|0 to"},
                      RefusalRow{"not_a_number", "DiamondWidth=8mm", "DiamondWidth|\"8mm\""},
                      RefusalRow{"empty_value", "DiamondWidth=", "DiamondWidth|\"\""},
                      RefusalRow{"nan", "DiamondWidth=nan", "DiamondWidth|nan|not a finite value"},
                      RefusalRow{"infinite", "Grid/EdgeWidth=inf", "Grid/EdgeWidth|inf|not a finite value"},
                      RefusalRow{"fraction_of_a_whole_number", "FoundationType=1.5", "FoundationType|1.5|whole"},
                      RefusalRow{"unknown_choice", "Material/Type=Sand", "Material/Type|\"Sand\""},
                      RefusalRow{"no_equals_sign", "DiamondWidth", "DiamondWidth|Name=value"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
