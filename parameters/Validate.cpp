// The consistency check. Every message is a header naming the groups involved,
// ":\n\t", and the sentence; the steps run in a fixed order and only append.

#include "parameters/ParameterTable.h"
#include "parameters/Parameters.h"
#include "parameters/detail/NumberText.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <string_view>

namespace Vorpex {

namespace {

// These are views of string literals, so copying one, as kGroupHeaders does, costs nothing and
// cannot dangle. A rule that compares values of two groups uses a header naming both, separated by
// a comma.
constexpr std::wstring_view kMachine = L"Machine parameters";
constexpr std::wstring_view kMaterial = L"Material parameters";
constexpr std::wstring_view kTop = L"Connection parameters / Top";
constexpr std::wstring_view kBottom = L"Connection parameters / Bottom";
constexpr std::wstring_view kGrid = L"Grid parameters";
constexpr std::wstring_view kPoints = L"Point distribution parameters";
constexpr std::wstring_view kGridPoints = L"Grid parameters, Point distribution parameters";
constexpr std::wstring_view kPointsMachine = L"Point distribution parameters, Machine parameters";
constexpr std::wstring_view kTopMachine = L"Connection parameters / Top, Machine parameters";
constexpr std::wstring_view kBottomMachine = L"Connection parameters / Bottom, Machine parameters";
constexpr std::wstring_view kGridMachine = L"Grid parameters, Machine parameters";
constexpr std::wstring_view kGridStl = L"Grid parameters, Stl input parameters";

// Header of each group, indexed by ParameterGroup, for the finite-value check.
constexpr std::array<std::wstring_view, 9> kGroupHeaders{
    kMachine, kMaterial, kPoints, kTop, kBottom, L"Gusset preference parameters",
    kGrid,    L"Stl input parameters", L"Slice output parameters"};

// Used just for the second figure in the layer thickness message; the comparisons themselves stay
// in millimetres.
constexpr double kInchInMm = 25.4;

// Builds for example "Grid parameters:\n\t'Diamond width' must be a finite number". The push goes
// to the end of the caller's list, which the validators rely on when they compare list sizes
// before and after.
void Append(MessageList& list, std::wstring_view header, std::wstring_view sentence) {
  std::wstring text(header);
  text += L":\n\t";
  text += sentence;
  list.push_back(std::move(text));
}

// Appends when the condition holds (a comparison with a NaN never does).
void Check(bool fires, MessageList& list, std::wstring_view header, std::wstring_view sentence) {
  // The condition is an argument, so it is computed in full at the call even when nothing is
  // appended, and a firing check never stops the ones after it.
  if (fires) Append(list, header, sentence);
}

// acos(-1.0) is pi, so 45 degrees become about 0.7854. The records hold degrees while std::sin,
// std::cos and std::tan take radians, so the angle has to pass through here first.
double Radians(double degrees) { return degrees * std::acos(-1.0) / 180.0; }

// Steps 24 to 30: the point-distribution group and its two cross-group rules.
void CheckPointDistribution(const VyrVorpexParameters& p, MessageList& warnings, MessageList& errors) {
  // The group's own rules yield warnings only. The two checks after it need the grid and the
  // machine as well, which the group cannot see, and that is why this function takes the whole
  // set.
  p.PointDistribution.Validate(warnings);
  Check(p.PointDistribution.MinimumSelfSupportAngle.Value > p.Grid.DiamondAngle.Value, warnings,
        kGridPoints, L"Preferably, 'Diamond angle' is larger than or equal to 'Minimum self support angle'");
  // With the default 0.2 beam and region of 3 this compares 0.1 with 3 and stays quiet. Equality
  // is accepted, as the sentence says.
  Check(0.5 * p.Machine.LaserBeamDiameter.Value > p.PointDistribution.PointInfluenceRegion.Value, errors,
        kPointsMachine,
        L"'Interior point influence region' must be greater than or equal to half 'laser beam diameter'");
}

// The limits of the records keep out infinities but not NaN, and no step above
// reports either; both would reach the engine's integer conversions. Every
// double or float record of the accepted groups must hold a finite value.
template <class Include>
void CheckFinite(const VyrVorpexParameters& p, MessageList& errors, Include include) {
  // The messages come out in table order. The filter is asked before the record is visited, so a
  // caller can narrow the check to one group without a second loop.
  for (const ParameterDescriptor& d : ParameterTable()) {
    if (!include(d)) continue;
    // The cast lets one lambda serve records of different value types. Widening a float to double
    // is exact and keeps NaN and infinity, so a bad float record is caught just like a double one.
    const bool finite = VisitRecord(
        d, [](auto& r) { return std::isfinite(static_cast<double>(r.Value)); }, p);
    if (finite) continue;
    std::wstring sentence = L"'";
    sentence += d.Name;
    sentence += L"' must be a finite number";
    // The enumerator is used as an array index, so the order of kGroupHeaders must follow
    // ParameterGroup. A group added to the enumeration needs an entry there too, or this reads
    // past the end.
    Append(errors, kGroupHeaders[static_cast<size_t>(d.Group)], sentence);
  }
}

bool IsFloatingPoint(const ParameterDescriptor& d) {
  return d.Type == ParameterType::Double || d.Type == ParameterType::Float;
}

}  // namespace

bool MMachineParameters::Validate(MessageList& warnings, MessageList& errors) const {
  // The lists may already hold messages from earlier steps, so success is judged by growth, not by
  // emptiness. Entering with two warnings and leaving with three returns false. A warning alone is
  // therefore enough for false; callers that care must look at which list grew. The other
  // validators here use the same count.
  const size_t before = warnings.size() + errors.size();
  // Both bounds are strict, so exactly 5, the default, and exactly 50 pass without a warning.
  Check(MaxRecoaterLoadDistribution.Value < 5, warnings, kMachine,
        L"Preferably 'Maximum recoater load distribution' is greater than or equal to 5 N/m (0.0286 lbf/inch)");
  Check(MaxRecoaterLoadDistribution.Value > 50, warnings, kMachine,
        L"Preferably 'Maximum recoater load distribution' is less than or equal to 50 N/m (0.2855 lbf/inch)");
  // Both envelopes are checked whatever the platform shape is, so a bad range in the shape not in
  // use is an error too. The comparisons use >=, which also turns down an empty range such as
  // minimum 0 and maximum 0.
  const MRectangularBuildEnvelope& r = RectangularBuildEnvelope;
  Check(r.MinX.Value >= r.MaxX.Value, errors, kMachine,
        L"'Building envelope maximum x' must be greater than 'Building envelope minimum x'");
  Check(r.MinY.Value >= r.MaxY.Value, errors, kMachine,
        L"'Building envelope maximum y' must be greater than 'Building envelope minimum y'");
  Check(r.MinZ.Value >= r.MaxZ.Value, errors, kMachine,
        L"Rectangular 'Building envelope maximum z' must be greater than 'Building envelope minimum z'");
  Check(CircularBuildEnvelope.MinZ.Value >= CircularBuildEnvelope.MaxZ.Value, errors, kMachine,
        L"Circular 'Building envelope maximum z' must be greater than 'Building envelope minimum z'");
  return warnings.size() + errors.size() == before;
}

bool MMaterialParameters::Validate(MessageList& warnings) const {
  const size_t before = warnings.size();
  // The record holds a fraction while the sentences speak of percent: 0.001 is 0.1% and 0.1 is
  // 10%. The default 0.01, or 1%, lies between them.
  Check(Resin.TensileStrain.Value < 0.001, warnings, kMaterial,
        L"Preferably 'Maximum tensile strain' is greater than or equal to 0.1%");
  Check(Resin.TensileStrain.Value > 0.1, warnings, kMaterial,
        L"Preferably 'Maximum tensile strain' is less than or equal to 10% (The absolute maximum value "
        L"corresponds to the yield point of the material)");
  return warnings.size() == before;
}

bool MTopConnectionParameters::Validate(MessageList& warnings) const {
  const size_t before = warnings.size();
  // This check and the next form a chain, interior <= border <= anchor, so no third comparison is
  // needed. The defaults 0.15, 0.25 and 0.5 satisfy it.
  Check(InteriorPointContactWidth.Value > BorderPointContactWidth.Value, warnings, kTop,
        L"Preferably, 'Border point contact width' is greater than or equal to 'Interior point contact width'");
  Check(BorderPointContactWidth.Value > AnchorContactWidth.Value, warnings, kTop,
        L"Preferably, 'Anchor point contact width' is greater than or equal to 'Border point contact width'");
  Check(ContactMargin.Value > Width.Value, warnings, kTop,
        L"Preferably, 'Contact margin' is less than or equal to 'Width'");
  Check(HorizontalConnectionHeight.Value > 0.5 * Width.Value, warnings, kTop,
        L"Preferably, 'Horizontal connection height' is less than or equal to half the 'Width'");
  return warnings.size() == before;
}

bool MBottomConnectionParameters::Validate(MessageList& warnings) const {
  const size_t before = warnings.size();
  Check(ContactMargin.Value > Width.Value, warnings, kBottom,
        L"Preferably, 'Contact margin' is less than or equal to 'Width'");
  return warnings.size() == before;
}

bool MGridParameters::Validate(MessageList& warnings, MessageList& errors) const {
  const size_t before = warnings.size() + errors.size();
  // The rule matters just for a grid foundation; other types skip the comparison. The enumeration
  // is written with its namespace because the member FoundationType hides the name inside this
  // class.
  Check(FoundationType.Value == static_cast<int32_t>(Vorpex::FoundationType::Grid) &&
            2 * EdgeWidth.Value > Foundation.MaxFoundationHeight.Value,
        errors, kGrid, L"'Maximum Foundation height' must be greater than or equal to 2 times 'Edge width'");
  // This is the upper end of the margin; the lower end, 1.5 beam diameters, is checked in
  // VyrVorpexParameters::Validate. With the default diamond width 8 and beam 0.2, the margin may
  // run from 0.3 to 4.
  Check(MarginToPart.Value > 0.5 * DiamondWidth.Value, errors, kGrid,
        L"'Margin to part' must be less than or equal to half 'Diamond width'");
  Check(EdgeThickness.Value > EdgeWidth.Value, errors, kGrid,
        L"'Edge thickness' must be less than or equal to 'Edge width'");
  // The end values 15 and 75 are accepted. An angle outside them does not end the method, so the
  // sine and cosine check below still runs with it.
  Check(DiamondAngle.Value < 15, errors, kGrid, L"'Diamond angle' minimum is 15\u00B0");
  Check(DiamondAngle.Value > 75, errors, kGrid, L"'Diamond angle' maximum is 75\u00B0");
  Check(ColumnHeightToWidthRatio.Value < 5, errors, kGrid,
        L"'Column height to width ratio' must be greater than or equal to 5");
  Check(InnerHullReductionPower2MultipleOfDiamond.Value > 7, errors, kGrid,
        L"'Inner hull reduction level' must be less than 8");
  Check(HullReductionPower2MultipleOfDiamond.Value > 7, errors, kGrid,
        L"'Hull reduction level' must be less than 8");
  Check(MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value < 1, errors, kGrid,
        L"'Maximum offset around part' must be greater than 0");
  const double a = Radians(DiamondAngle.Value);
  // At 45 degrees and diamond width 8, edge width 1 gives 2 / 0.7071 = 2.83 on both left sides
  // against 8, which passes. Edge width 3 gives 8.49 and warns. It is a warning because the
  // sentence announces an adjustment instead of refusing the set.
  Check(2 * EdgeWidth.Value / std::sin(a) > DiamondWidth.Value ||
            2 * EdgeWidth.Value / std::cos(a) > std::tan(a) * DiamondWidth.Value,
        warnings, kGrid,
        L"'Edge width' is too large and will be adjusted to be consistent with 'Diamond width' and "
        L"'Diamond angle'.");
  return warnings.size() + errors.size() == before;
}

bool MPointDistributionParameters::Validate(MessageList& warnings) const {
  const size_t before = warnings.size();
  Check(NoSupportOffset.Value > 2 * BorderPointInfluenceRegion.Value, warnings, kPoints,
        L"'No Support offset' should be less than or equal to 2 times 'Border point influence region', the "
        L"algorithm ignores higher values");
  Check(NoSupportOffset.Value > PointInfluenceRegion.Value, warnings, kPoints,
        L"Preferably, 'No Support offset' is less than or equal to 'Interior point influence region'");
  // Unlike its neighbours this one uses <=, because the offset must be strictly greater: XY offset
  // 0.3 with no-support offset 0.6 warns, the default 2 does not.
  Check(NoSupportOffset.Value <= 2 * XYOffset.Value, warnings, kPoints,
        L"Preferably, 'No Support offset' is greater than 2 times 'XY offset'");
  // With the default border region 1.5 the limit is 1.732 * 1.5 * 0.5, about 1.3, well above the
  // default offset 0.3.
  Check(XYOffset.Value > std::sqrt(3.0) * BorderPointInfluenceRegion.Value * 0.5, warnings, kPoints,
        L"'XY offset' should be less than or equal to square_root(3)/2 times 'Border point influence "
        L"region', the algorithm ignores higher values");
  Check(BorderPointInfluenceRegion.Value > PointInfluenceRegion.Value, warnings, kPoints,
        L"Preferably, 'Border point influence region' is less than or equal to 'Interior point influence "
        L"region'");
  return warnings.size() == before;
}

bool VyrVorpexParameters::ValidatePointDistribution(MessageList& warnings, MessageList& errors) const {
  const size_t before = warnings.size() + errors.size();
  // Sharing this helper with the full check keeps the sentences and their order the same in both.
  // It reads the diamond angle and the beam diameter too, although the finite check below covers
  // just the point-distribution records.
  CheckPointDistribution(*this, warnings, errors);
  CheckFinite(*this, errors, [](const ParameterDescriptor& d) {
    return d.Group == ParameterGroup::PointDistribution && IsFloatingPoint(d);
  });
  return warnings.size() + errors.size() == before;
}

bool VyrVorpexParameters::Validate(MessageList& warnings, MessageList& errors) const {
  const size_t before = warnings.size() + errors.size();
  // The results of the group calls are dropped on purpose of the count: the comparison at the end
  // covers everything they append.
  Machine.Validate(warnings, errors);
  Material.Validate(warnings);
  TopConnection.Validate(warnings);
  BottomConnection.Validate(warnings);
  Grid.Validate(warnings, errors);
  CheckPointDistribution(*this, warnings, errors);

  // With the default beam of 0.2 the connection checks below ask for at least 0.1 (half) or 0.2
  // (full). The default horizontal connection height is exactly 0.2 and passes, since the
  // comparisons are strict.
  const double lbd = Machine.LaserBeamDiameter.Value;
  const MTopConnectionParameters& top = TopConnection;
  Check(0.5 * lbd > top.InteriorPointContactWidth.Value, warnings, kTopMachine,
        L"Preferably, 'Interior point contact width' is greater than or equal to half the 'Laser beam "
        L"diameter'");
  Check(0.5 * lbd > top.BorderPointContactWidth.Value, warnings, kTopMachine,
        L"Preferably, 'Border point contact width' is greater than or equal to half the 'Laser beam "
        L"diameter'");
  Check(lbd > top.AnchorContactWidth.Value, warnings, kTopMachine,
        L"Preferably, 'Anchor point contact width' is greater than or equal to the 'Laser beam diameter'");
  Check(lbd > top.HorizontalConnectionHeight.Value, warnings, kTopMachine,
        L"Preferably, 'Horizontal connection height' is greater than or equal to the 'Laser beam diameter'");
  Check(0.5 * lbd > BottomConnection.ContactWidth.Value, warnings, kBottomMachine,
        L"Preferably, 'Contact width' is greater than or equal to half the 'Laser beam diameter'");
  Check(2 * lbd > Grid.DiamondWidth.Value, errors, kGridMachine,
        L"'Diamond_width' must be greater than or equal to 2 times 'laser beam diameter'");
  Check(1.5 * lbd > Grid.MarginToPart.Value, errors, kGridMachine,
        L"'Margin to part' must be greater than or equal to 1.5 times 'laser beam diameter'");

  // At 45 degrees and diamond width 8 this is 1 * 8 * 0.25 = 2 mm, far above the default layer of
  // 0.125.
  const double f = std::tan(Radians(Grid.DiamondAngle.Value)) * Grid.DiamondWidth.Value * 0.25 + DBL_EPSILON;
  if (StlInput.LayerThickness.Value >= f) {
    // Written out instead of going through Check, so the numbers are formatted only when the rule
    // fires. A limit of 2 reads "2 mm or 0.0787402 inch", with a decimal point in every locale.
    Append(errors, kGridStl,
           L"'Layer thickness' needs to be less than one fourth of tan('Diamond angle') times 'Diamond width' "
           L"( < " + detail::FormatGeneral(f, 6) + L" mm or " + detail::FormatGeneral(f / kInchInMm, 6) +
               L" inch)");
  }

  Check(2 * lbd > Grid.DiamondWidth.Value, errors, kGridMachine,
        L"'Diamond_width' needs to be greater than or equal to 2 times 'laser beam diameter'");
  // With beam 0.2, a margin of 0.25 fails the earlier 1.5-diameter rule (0.3) but passes this one.
  Check(lbd > Grid.MarginToPart.Value, errors, kGridMachine,
        L"'Margin to part' must be greater than or equal to 'laser beam diameter'");

  // Without a group condition in the filter, this reaches groups that have no Validate call above,
  // such as the slice output. A NaN that slipped through every comparison is named here.
  CheckFinite(*this, errors, IsFloatingPoint);
  return warnings.size() + errors.size() == before;
}

}  // namespace Vorpex
