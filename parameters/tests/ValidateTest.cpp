/*
 * Pins down what parameter validation appends to the warning and error lists, text by text and in
 * order, and how its result follows from that. The table-driven test gives each row a fresh
 * default set, applies the row's change and compares both lists whole, so a row also proves which
 * texts stay away. S, Layer and NotFinite spell the expected texts by hand instead of asking the
 * code under test. Later tests cover the group checks, the narrower point distribution check, NaN
 * in floating-point records and number texts under a comma locale. The locale test changes
 * process-wide state and has to restore it before it can leave early.
 */
#include "parameters/ParameterTable.h"
#include "parameters/Parameters.h"
#include "parameters/detail/NumberText.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Vorpex {
namespace {

using P = VyrVorpexParameters;
using Texts = std::vector<std::wstring>;

// Every ordered comparison with NaN is false, so a step that looks for a violation stays silent on
// it. The rows with kNaN therefore expect a text of their own kind from NotFinite.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The check's texts by step, written out in full.
std::wstring S(int step) {
  // A function-local static, so it is built by the first S call, which happens while kMutations is
  // being initialised before main. Step 38 is left out because its text carries computed numbers;
  // Layer builds that one.
  static const std::map<int, std::wstring> texts = {
      {1, L"Machine parameters:\n\tPreferably 'Maximum recoater load distribution' is greater than or equal to 5 N/m (0.0286 lbf/inch)"},
      {2, L"Machine parameters:\n\tPreferably 'Maximum recoater load distribution' is less than or equal to 50 N/m (0.2855 lbf/inch)"},
      {3, L"Machine parameters:\n\t'Building envelope maximum x' must be greater than 'Building envelope minimum x'"},
      {4, L"Machine parameters:\n\t'Building envelope maximum y' must be greater than 'Building envelope minimum y'"},
      {5, L"Machine parameters:\n\tRectangular 'Building envelope maximum z' must be greater than 'Building envelope minimum z'"},
      {6, L"Machine parameters:\n\tCircular 'Building envelope maximum z' must be greater than 'Building envelope minimum z'"},
      {7, L"Material parameters:\n\tPreferably 'Maximum tensile strain' is greater than or equal to 0.1%"},
      {8, L"Material parameters:\n\tPreferably 'Maximum tensile strain' is less than or equal to 10% (The absolute maximum value corresponds to the yield point of the material)"},
      {9, L"Connection parameters / Top:\n\tPreferably, 'Border point contact width' is greater than or equal to 'Interior point contact width'"},
      {10, L"Connection parameters / Top:\n\tPreferably, 'Anchor point contact width' is greater than or equal to 'Border point contact width'"},
      {11, L"Connection parameters / Top:\n\tPreferably, 'Contact margin' is less than or equal to 'Width'"},
      {12, L"Connection parameters / Top:\n\tPreferably, 'Horizontal connection height' is less than or equal to half the 'Width'"},
      {13, L"Connection parameters / Bottom:\n\tPreferably, 'Contact margin' is less than or equal to 'Width'"},
      {14, L"Grid parameters:\n\t'Maximum Foundation height' must be greater than or equal to 2 times 'Edge width'"},
      {15, L"Grid parameters:\n\t'Margin to part' must be less than or equal to half 'Diamond width'"},
      {16, L"Grid parameters:\n\t'Edge thickness' must be less than or equal to 'Edge width'"},
      {17, L"Grid parameters:\n\t'Diamond angle' minimum is 15\u00B0"},
      {18, L"Grid parameters:\n\t'Diamond angle' maximum is 75\u00B0"},
      {19, L"Grid parameters:\n\t'Column height to width ratio' must be greater than or equal to 5"},
      {20, L"Grid parameters:\n\t'Inner hull reduction level' must be less than 8"},
      {21, L"Grid parameters:\n\t'Hull reduction level' must be less than 8"},
      {22, L"Grid parameters:\n\t'Maximum offset around part' must be greater than 0"},
      {23, L"Grid parameters:\n\t'Edge width' is too large and will be adjusted to be consistent with 'Diamond width' and 'Diamond angle'."},
      {24, L"Point distribution parameters:\n\t'No Support offset' should be less than or equal to 2 times 'Border point influence region', the algorithm ignores higher values"},
      {25, L"Point distribution parameters:\n\tPreferably, 'No Support offset' is less than or equal to 'Interior point influence region'"},
      {26, L"Point distribution parameters:\n\tPreferably, 'No Support offset' is greater than 2 times 'XY offset'"},
      {27, L"Point distribution parameters:\n\t'XY offset' should be less than or equal to square_root(3)/2 times 'Border point influence region', the algorithm ignores higher values"},
      {28, L"Point distribution parameters:\n\tPreferably, 'Border point influence region' is less than or equal to 'Interior point influence region'"},
      {29, L"Grid parameters, Point distribution parameters:\n\tPreferably, 'Diamond angle' is larger than or equal to 'Minimum self support angle'"},
      {30, L"Point distribution parameters, Machine parameters:\n\t'Interior point influence region' must be greater than or equal to half 'laser beam diameter'"},
      {31, L"Connection parameters / Top, Machine parameters:\n\tPreferably, 'Interior point contact width' is greater than or equal to half the 'Laser beam diameter'"},
      {32, L"Connection parameters / Top, Machine parameters:\n\tPreferably, 'Border point contact width' is greater than or equal to half the 'Laser beam diameter'"},
      {33, L"Connection parameters / Top, Machine parameters:\n\tPreferably, 'Anchor point contact width' is greater than or equal to the 'Laser beam diameter'"},
      {34, L"Connection parameters / Top, Machine parameters:\n\tPreferably, 'Horizontal connection height' is greater than or equal to the 'Laser beam diameter'"},
      {35, L"Connection parameters / Bottom, Machine parameters:\n\tPreferably, 'Contact width' is greater than or equal to half the 'Laser beam diameter'"},
      {36, L"Grid parameters, Machine parameters:\n\t'Diamond_width' must be greater than or equal to 2 times 'laser beam diameter'"},
      {37, L"Grid parameters, Machine parameters:\n\t'Margin to part' must be greater than or equal to 1.5 times 'laser beam diameter'"},
      {39, L"Grid parameters, Machine parameters:\n\t'Diamond_width' needs to be greater than or equal to 2 times 'laser beam diameter'"},
      {40, L"Grid parameters, Machine parameters:\n\t'Margin to part' must be greater than or equal to 'laser beam diameter'"},
  };
  // at() throws std::out_of_range for a number without a text, such as 38, so a wrong step in an
  // expectation cannot turn into an empty text.
  return texts.at(step);
}

// Step 38 with its two numbers as they must be written.
std::wstring Layer(const wchar_t* mm, const wchar_t* inch) {
  // The numbers come in as finished text, which keeps the number formatting itself under test.
  // Layer(L"2", L"0.0787402") ends in "( < 2 mm or 0.0787402 inch)".
  return std::wstring(L"Grid parameters, Stl input parameters:\n\t'Layer thickness' needs to be less than one "
                      L"fourth of tan('Diamond angle') times 'Diamond width' ( < ") +
         mm + L" mm or " + inch + L" inch)";
}

// Here the quoted name is the record's own name, as in 'MaxRecoaterLoadDistribution', and not the
// spaced label that the step texts use.
std::wstring NotFinite(const wchar_t* header, const wchar_t* name) {
  return std::wstring(header) + L":\n\t'" + name + L"' must be a finite number";
}

// One case of the table: a change to a default set and the complete lists that validation must
// then produce.
struct MutationRow {
  // Doubles as the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores only; googletest refuses other names.
  const char* Label;
  // Receives a set that still holds the defaults, so whatever it leaves alone keeps its default
  // during the check.
  std::function<void(P&)> Mutate;
  // Compared whole and in order, as is Errors. An empty list means that no text of that kind may
  // appear.
  Texts Warnings;
  Texts Errors;
};

// googletest finds this overload through the row's namespace and prints the label on a failure;
// otherwise it would dump the bytes of the struct.
void PrintTo(const MutationRow& row, std::ostream* os) { *os << row.Label; }

// Each change is judged against the defaults, so one value can trip several steps: an influence
// region of 0.05 falls below half the beam (30), and also below the 'No Support offset' (25) and
// the border region (28). The layer rows show the default diamond at work: tan(45°) times 8 / 4
// gives the limit of 2 mm, where 1.999 passes and 2 does not. Rows that sit exactly on a bound
// tell inclusive limits from strict ones: a recoater load of 50 gives no text, a maximum offset of
// 0 gives an error.
const MutationRow kMutations[] = {
    {"RecoaterLoadLow", [](P& p) { p.Machine.MaxRecoaterLoadDistribution.Value = 4.99; }, {S(1)}, {}},
    {"RecoaterLoadHigh", [](P& p) { p.Machine.MaxRecoaterLoadDistribution.Value = 50.01; }, {S(2)}, {}},
    {"RecoaterLoadAtBothBounds", [](P& p) { p.Machine.MaxRecoaterLoadDistribution.Value = 50; }, {}, {}},
    {"EnvelopeXEmpty", [](P& p) { p.Machine.RectangularBuildEnvelope.MinX.Value = 2100; }, {}, {S(3)}},
    {"EnvelopeYInverted", [](P& p) { p.Machine.RectangularBuildEnvelope.MinY.Value = 800; }, {}, {S(4)}},
    {"RectangularZEmpty", [](P& p) { p.Machine.RectangularBuildEnvelope.MaxZ.Value = 0; }, {}, {S(5)}},
    {"CircularZTestedForRectangularShape", [](P& p) { p.Machine.CircularBuildEnvelope.MinZ.Value = 600; }, {}, {S(6)}},
    {"AllEnvelopesEmpty",
     [](P& p) {
       // An upper limit of 0 is not above the lower limit in any of the four ranges, so steps 3 to
       // 6 all report, in step order.
       p.Machine.RectangularBuildEnvelope.MaxX.Value = 0;
       p.Machine.RectangularBuildEnvelope.MaxY.Value = 0;
       p.Machine.RectangularBuildEnvelope.MaxZ.Value = 0;
       p.Machine.CircularBuildEnvelope.MaxZ.Value = 0;
       // The platform shape does not select which envelope is checked: with the circular one
       // chosen, the rectangular errors 3 to 5 are still expected.
       p.Machine.PlatformShape.Value = static_cast<int32_t>(PlatformShape::Circular);
     },
     {},
     {S(3), S(4), S(5), S(6)}},
    {"TensileStrainLow", [](P& p) { p.Material.Resin.TensileStrain.Value = 0.0009; }, {S(7)}, {}},
    {"TensileStrainHigh", [](P& p) { p.Material.Resin.TensileStrain.Value = 0.11; }, {S(8)}, {}},
    {"InteriorWiderThanBorder", [](P& p) { p.TopConnection.InteriorPointContactWidth.Value = 0.3; }, {S(9)}, {}},
    {"BorderWiderThanAnchor", [](P& p) { p.TopConnection.BorderPointContactWidth.Value = 0.6; }, {S(10)}, {}},
    {"TopMarginAboveWidth", [](P& p) { p.TopConnection.ContactMargin.Value = 1.5; }, {S(11)}, {}},
    {"TopMarginEqualToWidth", [](P& p) { p.TopConnection.ContactMargin.Value = 1; }, {}, {}},
    {"HorizontalHeightAboveHalfWidth", [](P& p) { p.TopConnection.HorizontalConnectionHeight.Value = 0.6; }, {S(12)}, {}},
    {"BottomMarginAboveWidth", [](P& p) { p.BottomConnection.ContactMargin.Value = 1.5; }, {S(13)}, {}},
    {"BottomMarginEqualToWidth", [](P& p) { p.BottomConnection.ContactMargin.Value = 1; }, {}, {}},
    {"FoundationTooLow", [](P& p) { p.Grid.Foundation.MaxFoundationHeight.Value = 1.5; }, {}, {S(14)}},
    {"FoundationTooLowWithBaseplate",
     [](P& p) {
       // Far below the 1.5 that already gives error 14 under the default foundation type, so the
       // empty lists can only come from the type set next.
       p.Grid.Foundation.MaxFoundationHeight.Value = 0.0001;
       p.Grid.FoundationType.Value = static_cast<int32_t>(FoundationType::Baseplate);
     },
     {},
     {}},
    {"FoundationTooLowWithoutFoundation",
     [](P& p) {
       // Same height as in the baseplate row: step 14 must stay quiet when there is no foundation
       // either.
       p.Grid.Foundation.MaxFoundationHeight.Value = 0.0001;
       p.Grid.FoundationType.Value = static_cast<int32_t>(FoundationType::None);
     },
     {},
     {}},
    {"MarginAboveHalfDiamond", [](P& p) { p.Grid.MarginToPart.Value = 4.5; }, {}, {S(15)}},
    {"EdgeThickerThanWide", [](P& p) { p.Grid.EdgeThickness.Value = 1.5; }, {}, {S(16)}},
    {"DiamondAngleBelow15", [](P& p) { p.Grid.DiamondAngle.Value = 10; }, {S(23), S(29)}, {S(17)}},
    {"DiamondAngleAbove75", [](P& p) { p.Grid.DiamondAngle.Value = 80; }, {}, {S(18)}},
    {"ColumnRatioBelow5", [](P& p) { p.Grid.ColumnHeightToWidthRatio.Value = 4; }, {}, {S(19)}},
    {"HullLevelsAbove7",
     [](P& p) {
       // 8 is the first level outside "less than 8". Both levels are raised together to show that
       // each gets its own error, the inner one first.
       p.Grid.InnerHullReductionPower2MultipleOfDiamond.Value = 8;
       p.Grid.HullReductionPower2MultipleOfDiamond.Value = 8;
     },
     {},
     {S(20), S(21)}},
    {"MaxOffsetMinusOne", [](P& p) { p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value = -1; }, {}, {S(22)}},
    {"MaxOffsetZero", [](P& p) { p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value = 0; }, {}, {S(22)}},
    {"EdgeTooWideForDiamond", [](P& p) { p.Grid.EdgeWidth.Value = 3; }, {S(23)}, {}},
    {"NoSupportOffsetAboveBothRegions", [](P& p) { p.PointDistribution.NoSupportOffset.Value = 3.5; }, {S(24), S(25)}, {}},
    {"NoSupportOffsetWithinTwiceXY", [](P& p) { p.PointDistribution.NoSupportOffset.Value = 0.6; }, {S(26)}, {}},
    {"XYOffsetTooLarge", [](P& p) { p.PointDistribution.XYOffset.Value = 1.3; }, {S(26), S(27)}, {}},
    {"BorderRegionAboveInterior", [](P& p) { p.PointDistribution.BorderPointInfluenceRegion.Value = 3.5; }, {S(28)}, {}},
    {"SelfSupportAboveDiamondAngle", [](P& p) { p.PointDistribution.MinimumSelfSupportAngle.Value = 50; }, {S(29)}, {}},
    {"InfluenceRegionBelowHalfBeam", [](P& p) { p.PointDistribution.PointInfluenceRegion.Value = 0.05; }, {S(25), S(28)}, {S(30)}},
    {"InteriorContactBelowHalfBeam", [](P& p) { p.TopConnection.InteriorPointContactWidth.Value = 0.05; }, {S(31)}, {}},
    {"BorderContactBelowHalfBeam", [](P& p) { p.TopConnection.BorderPointContactWidth.Value = 0.05; }, {S(9), S(32)}, {}},
    {"AnchorContactBelowBeam", [](P& p) { p.TopConnection.AnchorContactWidth.Value = 0.15; }, {S(10), S(33)}, {}},
    {"HorizontalHeightBelowBeam", [](P& p) { p.TopConnection.HorizontalConnectionHeight.Value = 0.19; }, {S(34)}, {}},
    {"BottomContactBelowHalfBeam", [](P& p) { p.BottomConnection.ContactWidth.Value = 0.05; }, {S(35)}, {}},
    {"DiamondWidth0_3", [](P& p) { p.Grid.DiamondWidth.Value = 0.3; }, {S(23)},
     {S(15), S(36), Layer(L"0.075", L"0.00295276"), S(39)}},
    {"MarginBelowOneAndHalfBeams", [](P& p) { p.Grid.MarginToPart.Value = 0.25; }, {}, {S(37)}},
    {"MarginBelowBeam", [](P& p) { p.Grid.MarginToPart.Value = 0.15; }, {}, {S(37), S(40)}},
    {"LayerJustBelowTheLimit", [](P& p) { p.StlInput.LayerThickness.Value = 1.999; }, {}, {}},
    {"LayerAtTheLimit", [](P& p) { p.StlInput.LayerThickness.Value = 2; }, {}, {Layer(L"2", L"0.0787402")}},
    {"LayerTooThickSteepDiamond",
     [](P& p) {
       // The limit grows with the angle: tan(75°) is 3.73205, times 8 / 4 gives 7.4641 mm, and
       // divided by 25.4 gives 0.293862 inch. 75 is still allowed, so step 18 adds nothing.
       p.Grid.DiamondAngle.Value = 75;
       p.StlInput.LayerThickness.Value = 100;
     },
     {},
     {Layer(L"7.4641", L"0.293862")}},
    {"NaNComparesFalseInEveryStep",
     [](P& p) {
       // Steps 1 and 2 both compare this value and neither fires, so the only trace of it is the
       // finite-number error. With two bad records the errors keep the group order, machine before
       // grid.
       p.Machine.MaxRecoaterLoadDistribution.Value = kNaN;
       // Takes part in steps 15, 23, 36, 38 and 39, all of which must stay silent. The infinite
       // beam row further down differs: infinity does compare, so its steps report first and the
       // finite-number error comes last.
       p.Grid.DiamondWidth.Value = kNaN;
     },
     {},
     {NotFinite(L"Machine parameters", L"MaxRecoaterLoadDistribution"),
      NotFinite(L"Grid parameters", L"DiamondWidth")}},
    {"InfiniteInfluenceRegion", [](P& p) { p.PointDistribution.PointInfluenceRegion.Value = kInf; }, {},
     {NotFinite(L"Point distribution parameters", L"PointInfluenceRegion")}},
    {"InfiniteCliUnitSize",
     [](P& p) { p.SliceOutput.CliUnitSize.Value = -std::numeric_limits<float>::infinity(); },
     {},
     {NotFinite(L"Slice output parameters", L"CliUnitSize")}},
    {"InfiniteBeamAfterItsSteps",
     [](P& p) { p.Machine.LaserBeamDiameter.Value = kInf; },
     {S(31), S(32), S(33), S(34), S(35)},
     {S(30), S(36), S(37), S(39), S(40), NotFinite(L"Machine parameters", L"LaserBeamDiameter")}},
};

// Empty on purpose: it only ties the row type to the test below and to the instantiation, which
// refer to it by name.
class ValidateMutation : public ::testing::TestWithParam<MutationRow> {};

TEST_P(ValidateMutation, AppendsTheStepTextsInOrder) {
  const MutationRow& row = GetParam();
  P p;
  row.Mutate(p);
  // Both start empty, so the comparisons below see exactly what this one call appended.
  Texts warnings, errors;
  const bool clean = p.Validate(warnings, errors);
  EXPECT_EQ(warnings, row.Warnings);
  EXPECT_EQ(errors, row.Errors);
  // A warning alone already makes the result false; true means that neither list grew.
  EXPECT_EQ(clean, row.Warnings.empty() && row.Errors.empty());
}

// Takes the label as the name's last part, so a single row can be picked with a filter ending in,
// for example, /LayerAtTheLimit.
INSTANTIATE_TEST_SUITE_P(Steps, ValidateMutation, ::testing::ValuesIn(kMutations),
                         [](const ::testing::TestParamInfo<MutationRow>& info) { return info.param.Label; });

// The ground the table stands on: a default set that produced a text of its own would add it to
// the rows' lists and fail them too.
TEST(Validate, DefaultsPass) {
  const P p;
  Texts warnings, errors;
  EXPECT_TRUE(p.Validate(warnings, errors));
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(p.ValidatePointDistribution(warnings, errors));
}

// Callers may collect several checks in the same lists, so old entries must survive and must not
// count against a later check.
TEST(Validate, AppendsToFilledListsAndJudgesOnlyWhatItAdded) {
  Texts warnings{L"earlier warning"}, errors{L"earlier error"};
  P p;
  // True although both lists already hold an entry: a result taken from whether the lists are
  // empty would be false here.
  EXPECT_TRUE(p.Validate(warnings, errors));
  EXPECT_TRUE(p.Machine.Validate(warnings, errors));
  EXPECT_TRUE(p.Grid.Validate(warnings, errors));
  // This group check takes a warning list only, as do the material and connection ones; the
  // machine and grid checks take both lists.
  EXPECT_TRUE(p.PointDistribution.Validate(warnings));

  // The record holds a fraction, not a percentage: 0.5 is 50%, above the 10% (0.11 already fails
  // in the table) of step 8.
  p.Material.Resin.TensileStrain.Value = 0.5;  // a warning only
  EXPECT_FALSE(p.Validate(warnings, errors));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
  // the one-element list below does without them.
  EXPECT_EQ(warnings, (Texts{L"earlier warning", S(8)}));
  EXPECT_EQ(errors, Texts{L"earlier error"});
  EXPECT_FALSE(p.Material.Validate(warnings));
  EXPECT_TRUE(p.TopConnection.Validate(warnings));
  // The earlier warning, step 8 from the full check and step 8 again from the material check.
  // Repeated texts are not merged, and the top connection adds nothing.
  EXPECT_EQ(warnings.size(), 3u);
}

// A group check sees its own values only. Steps that compare two groups, such as diamond width
// against beam diameter, belong to the check of the whole set and must not show up here.
TEST(Validate, GroupChecksCoverTheirOwnSteps) {
  P p;
  p.Grid.DiamondWidth.Value = 0.3;             // steps 15, 23 of the grid; 36, 38, 39 of the set
  p.PointDistribution.XYOffset.Value = 1.3;    // steps 26, 27
  p.TopConnection.ContactMargin.Value = 1.5;   // step 11
  p.BottomConnection.ContactMargin.Value = 2;  // step 13
  Texts warnings, errors;
  EXPECT_FALSE(p.Grid.Validate(warnings, errors));
  EXPECT_EQ(warnings, Texts{S(23)});
  // Half of 0.3 is 0.15, less than the default margin, hence 15. Steps 36, 38 and 39 would fail
  // too but need machine or layer values.
  EXPECT_EQ(errors, Texts{S(15)});
  warnings.clear();
  EXPECT_FALSE(p.PointDistribution.Validate(warnings));
  EXPECT_FALSE(p.TopConnection.Validate(warnings));
  EXPECT_FALSE(p.BottomConnection.Validate(warnings));
  // The texts stand in the order of the three calls, since each call appends behind the one
  // before.
  EXPECT_EQ(warnings, (Texts{S(26), S(27), S(11), S(13)}));
}

// This check takes in the point distribution steps and those that pair the group with the diamond
// angle (29) or the beam (30), and leaves out the rest of the grid.
TEST(ValidatePointDistribution, RunsItsStepsOnly) {
  P p;
  // Gives grid errors in the full check, but none may appear here.
  p.Grid.DiamondWidth.Value = 0.3;
  // The one grid value that matters here: 20 is below the default self support angle, which brings
  // step 29.
  p.Grid.DiamondAngle.Value = 20;
  p.PointDistribution.PointInfluenceRegion.Value = 0.05;
  p.Grid.Foundation.MaxFoundationHeight.Value = kNaN;  // not part of this check
  Texts warnings, errors;
  EXPECT_FALSE(p.ValidatePointDistribution(warnings, errors));
  EXPECT_EQ(warnings, (Texts{S(25), S(28), S(29)}));
  EXPECT_EQ(errors, Texts{S(30)});

  // A fresh set, so that the NaN is the only thing wrong and the result false rests on its error
  // alone.
  P q;
  q.PointDistribution.XYOffset.Value = kNaN;
  warnings.clear();
  errors.clear();
  EXPECT_FALSE(q.ValidatePointDistribution(warnings, errors));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(errors, Texts{NotFinite(L"Point distribution parameters", L"XYOffset")});
}

// A NaN in any floating-point record would pass every step silently; the check
// names it instead, and nothing else.
TEST(Validate, EveryNaNRecordIsReportedAlone) {
  // Maps the first part of a record's section to the heading its texts carry. The at() below
  // throws for a group that is missing, so a new group with floating-point records needs an entry
  // here.
  const std::map<std::wstring_view, const wchar_t*> headers = {
      {L"Machine", L"Machine parameters"},
      {L"Material", L"Material parameters"},
      {L"PointDistribution", L"Point distribution parameters"},
      {L"TopConnection", L"Connection parameters / Top"},
      {L"BottomConnection", L"Connection parameters / Bottom"},
      {L"MConnectionTypeParameters", L"Gusset preference parameters"},
      {L"Grid", L"Grid parameters"},
      {L"StlInput", L"Stl input parameters"},
      {L"SliceOutput", L"Slice output parameters"},
  };
  int checked = 0;
  for (const ParameterDescriptor& d : ParameterTable()) {
    // Only floating-point records can hold a NaN; converting one to an integer type would be
    // undefined.
    if (d.Type != ParameterType::Double && d.Type != ParameterType::Float) continue;
    // Names the record in a failure message, since the loop runs the same expectations for each
    // one. Copying character by character works because the names are plain ASCII.
    SCOPED_TRACE(std::string(d.Name.begin(), d.Name.end()));
    // Made anew in every round, so exactly one record is NaN at a time.
    P p;
    // The visitor gets the record with its real type, so the cast yields a float or a double NaN
    // as needed.
    VisitRecord(
        d, [](auto& r) { r.Value = static_cast<decltype(r.Value)>(kNaN); }, p);
    Texts warnings, errors;
    EXPECT_FALSE(p.Validate(warnings, errors));
    EXPECT_TRUE(warnings.empty());
    // Keeps what stands before the first slash. Without a slash find() returns npos, and substr()
    // then yields the whole section.
    const std::wstring_view group = d.Section.substr(0, d.Section.find(L'/'));
    EXPECT_EQ(errors, Texts{NotFinite(headers.at(group), std::wstring(d.Name).c_str())});
    ++checked;
  }
  // Keeps the loop from passing without having tested anything, and has to be raised or lowered
  // when the table gains or loses a floating-point record.
  EXPECT_EQ(checked, 50);
}

// A global C++ locale with a decimal comma must not reach the number texts.
struct CommaDecimals : std::numpunct<wchar_t> {
  // std::numpunct asks this virtual for the decimal point, so wide streams that use the global
  // locale would write 0,075.
  wchar_t do_decimal_point() const override { return L','; }
};
// The narrow counterpart, for number text that is formed as char first and widened afterwards.
struct CommaDecimalsNarrow : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(NumberText, GeneralNotationIgnoresTheProcessLocale) {
  // global() returns the locale that was in force, kept for restoring it. The new locales take
  // ownership of the two facets and delete them.
  const std::locale previous = std::locale::global(
      std::locale(std::locale(std::locale::classic(), new CommaDecimals), new CommaDecimalsNarrow));
  const struct {
    double Value;
    // Significant digits, not decimals: 123456789 with 6 of them becomes 1.23457e+08, and trailing
    // zeros are dropped, so 8 with 17 stays "8".
    int Digits;
    const wchar_t* Text;
  } cases[] = {
      {0.075, 6, L"0.075"},
      {0.3 / 4 / 25.4, 6, L"0.00295276"},
      {0.2, 17, L"0.20000000000000001"},
      {8, 17, L"8"},
      {0.00001, 6, L"1e-05"},
      {123456789, 6, L"1.23457e+08"},
      {-2.5, 6, L"-2.5"},
      {kInf, 6, L"inf"},
      {static_cast<float>(0.1), 8, L"0.1"},
  };
  // The table includes both exponent forms, infinity and a float of 0.1, whose error lies beyond
  // the eighth digit and so must not show.
  for (const auto& c : cases) EXPECT_EQ(detail::FormatGeneral(c.Value, c.Digits), c.Text);

  P p;
  // Same change as the DiamondWidth0_3 row, to see that the full check writes its numbers without
  // the comma as well.
  p.Grid.DiamondWidth.Value = 0.3;
  Texts warnings, errors;
  p.Validate(warnings, errors);
  // Restored before the ASSERT below, which leaves the test on failure and would otherwise hand
  // the comma locale to later tests.
  std::locale::global(previous);
  // Stops here if the count is off, because errors[2] would then be out of range. The four are
  // steps 15, 36, 38 and 39.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[2], Layer(L"0.075", L"0.00295276"));
}

}  // namespace
}  // namespace Vorpex
