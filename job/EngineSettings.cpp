/*
 * Turns a parameter set, with lengths in millimetres, into the integer units and plain values of
 * the engine settings. ConvertParametersToEngineSettings() passes one Converter through a helper
 * for each larger group, and that object gathers whether any length or the rotation was refused.
 * Enumerations are checked against their known values, while other plain values are copied
 * unchecked and have no effect on the result. The settings are changed in place, so a field that
 * is refused or skipped still holds what the caller passed in.
 */
#include "job/EngineSettings.h"

#include "geometry/UnitScale.h"

namespace Vorpex {

namespace {

// Collects the outcome of the conversions of one set: one refused value
// makes the whole conversion fail, but every other field is still filled.
class Converter {
 public:
  // The conversion stands left of && on purpose: with ok_ first, one refused value would
  // short-circuit all later lengths and leave them unconverted.
  void Length(const MParameter<double>& mm, int32_t& out) { ok_ = LengthToUnits(mm.Value, out) && ok_; }
  // Rounds through an integer although the target is a double, so the setting holds a whole
  // number: 22.5 becomes 23.0 and -22.5 becomes -22.0. A refused value leaves out alone.
  void WholeDegrees(const MParameter<double>& degrees, double& out) {
    int32_t whole = 0;
    if (RoundToInt32(degrees.Value, whole)) {
      out = whole;
    } else {
      ok_ = false;
    }
  }
  bool Ok() const { return ok_; }

 private:
  // Only ever goes from true to false, so each set needs a new Converter.
  bool ok_ = true;
};

void ConvertMachine(Converter& c, MMachineSettings& s, const MMachineParameters& p) {
  c.Length(p.LaserBeamDiameter, s.LaserBeamDiameter);
  s.MaxRecoaterLoadDistribution = p.MaxRecoaterLoadDistribution.Value;
  // From kPa to Pa: 2.5 becomes 2500.0.
  s.SuctionFactor = p.MaxSuctionPressure.Value * 1000.0;
  const int32_t shape = p.PlatformShape.Value;
  if (shape == 0 || shape == 1) s.BuildEnvelope.PlatformShape = shape;
  // Both envelopes are converted whatever the platform shape, so a NaN in the one not selected
  // still makes the whole conversion fail.
  const MRectangularBuildEnvelope& r = p.RectangularBuildEnvelope;
  MRectangularEnvelopeSettings& rs = s.BuildEnvelope.Rectangular;
  c.Length(r.MinX, rs.MinX);
  c.Length(r.MinY, rs.MinY);
  c.Length(r.MinZ, rs.MinZ);
  c.Length(r.MaxX, rs.MaxX);
  c.Length(r.MaxY, rs.MaxY);
  c.Length(r.MaxZ, rs.MaxZ);
  const MCircularBuildEnvelope& ci = p.CircularBuildEnvelope;
  MCircularEnvelopeSettings& cs = s.BuildEnvelope.Circular;
  c.Length(ci.MinZ, cs.MinZ);
  c.Length(ci.MaxZ, cs.MaxZ);
  c.Length(ci.Radius, cs.Radius);
  c.Length(ci.CenterX, cs.CenterX);
  c.Length(ci.CenterY, cs.CenterY);
}

void ConvertPointDistribution(Converter& c, MPointDistributionSettings& s, const MPointDistributionParameters& p) {
  c.Length(p.PointInfluenceRegion, s.PointInfluenceRegion);
  c.Length(p.BorderPointInfluenceRegion, s.BorderPointInfluenceRegion);
  c.Length(p.NoSupportOffset, s.NoSupportOffset);
  c.Length(p.XYOffset, s.XYOffset);
  // Copied as it is, fractions included, unlike the grid's rotation, which is rounded to whole
  // degrees.
  s.MinimumSelfSupportAngle = p.MinimumSelfSupportAngle.Value;
}

void ConvertTopConnection(Converter& c, MTopConnectionSettings& s, const MTopConnectionParameters& p) {
  c.Length(p.Penetration, s.Penetration);
  c.Length(p.InteriorPointContactWidth, s.InteriorPointContactWidth);
  c.Length(p.BorderPointContactWidth, s.BorderPointContactWidth);
  c.Length(p.AnchorContactWidth, s.AnchorContactWidth);
  c.Length(p.HorizontalConnectionHeight, s.HorizontalConnectionHeight);
  c.Length(p.ContactMargin, s.ContactMargin);
  c.Length(p.CloseToPartWidth, s.CloseToPartWidth);
  c.Length(p.Width, s.Width);
}

void ConvertBottomConnection(Converter& c, MBottomConnectionSettings& s, const MBottomConnectionParameters& p) {
  c.Length(p.Penetration, s.Penetration);
  c.Length(p.ContactWidth, s.ContactWidth);
  c.Length(p.ContactMargin, s.ContactMargin);
  c.Length(p.Width, s.Width);
}

void ConvertGrid(Converter& c, MGridSettings& s, const MGridParameters& p) {
  c.Length(p.DiamondWidth, s.DiamondWidth);
  s.DiamondAngle = p.DiamondAngle.Value;
  c.Length(p.EdgeWidth, s.EdgeWidth);
  c.Length(p.EdgeThickness, s.EdgeThickness);
  // This ratio and the multiples below are counts without a unit, so they must not go through
  // Length(), which would scale them by 10000.
  s.ColumnHeightToWidthRatio = p.ColumnHeightToWidthRatio.Value;
  s.InnerHullReductionPower2MultipleOfDiamond = p.InnerHullReductionPower2MultipleOfDiamond.Value;
  s.HullReductionPower2MultipleOfDiamond = p.HullReductionPower2MultipleOfDiamond.Value;
  c.Length(p.MarginToPart, s.MarginToPart);
  s.MaxOffsetAroundPartMultipleOfHalfDiamondWidth = p.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value;
  c.WholeDegrees(p.RotationAroundZ, s.RotationAroundZ);
  s.MinimizePerforations = p.MinimizePerforations.Value;

  const MBaseplateParameters& b = p.Baseplate;
  // The type number is mapped case by case because type 1 does not always yield a baseplate; the
  // result depends on the height too.
  switch (p.FoundationType.Value) {
    case 0:
      s.Foundation = FoundationKindNone;
      break;
    // Type 1 with a height of 0.0 gives FoundationKindNone, with 2.0 FoundationKindBaseplate. A
    // NaN height compares false and gives FoundationKindNone as well, and its conversion below
    // then fails the set.
    case 1:
      // A baseplate of no height is no foundation at all (and no baseplate file is written).
      s.Foundation = b.BaseplateHeight.Value > 0.0 ? FoundationKindBaseplate : FoundationKindNone;
      break;
    case 2:
      s.Foundation = FoundationKindGrid;
      break;
    // An unknown type keeps the foundation already in the settings, which is the grid in a fresh
    // MGridSettings.
    default:
      break;
  }
  // The lengths of every foundation type are converted, including those that the chosen type has
  // no use for, so each of them must be finite.
  c.Length(b.BaseplateHeight, s.BaseplateHeight);
  c.Length(b.BaseplateOffset, s.BaseplateOffset);
  c.Length(b.BaseplateMargin, s.BaseplateMargin);
  c.Length(p.Foundation.MaxFoundationHeight, s.MaxFoundationHeight);
  c.Length(p.Foundation.MaxFoundationNotchHeight, s.MaxFoundationNotchHeight);
  s.RigidFoundationStart = p.Foundation.RigidFoundationStart.Value;
}

void ConvertStlInput(Converter& c, MStlInputSettings& s, const MStlInputParameters& p) {
  c.Length(p.LayerThickness, s.LayerThickness);
  const int32_t position = p.SlicePosition.Value;
  // An unknown position is skipped without failing the conversion, as with the other enumerations.
  if (position >= 0 && position <= 2) s.SlicePosition = position;
}

}  // namespace

// For example, 0.08 mm gives 800 units. 300000 mm would be 3000000000 units, so it is clamped to
// 2147483647 and still counts as converted.
bool LengthToUnits(double mm, int32_t& out) { return MmToUnits(mm, out); }

bool ConvertParametersToEngineSettings(MEngineSettings& settings, const VyrVorpexParameters& parameters) {
  Converter c;
  // Has to run before HalfBeamDiameter is derived further down: a beam of 0.0801 mm gives 801
  // units here and 400 there. If the diameter is refused, the half follows from the value the
  // settings already held.
  ConvertMachine(c, settings.Machine, parameters.Machine);

  const MMaterialParameters& material = parameters.Material;
  if (material.Type.Value == 0 || material.Type.Value == 1) settings.MaterialType = material.Type.Value;
  // The material figures are copied in the units of the parameter set.
  settings.DensityLiquidPhase = material.Resin.DensityLiquidPhase.Value;
  settings.DensitySolidPhase = material.Resin.DensitySolidPhase.Value;
  settings.YoungModulusSolidPhaseNonUVFinished = material.Resin.YoungModulusSolidPhaseNonUVFinished.Value;
  settings.TensileStrain = material.Resin.TensileStrain.Value;

  ConvertPointDistribution(c, settings.PointDistribution, parameters.PointDistribution);
  ConvertTopConnection(c, settings.TopConnection, parameters.TopConnection);
  ConvertBottomConnection(c, settings.BottomConnection, parameters.BottomConnection);

  const MConnectionTypeParameters& gusset = parameters.ConnectionType;
  settings.GussetPreferenceFactor = gusset.GussetPreferenceFactor.Value;
  c.Length(gusset.PreferenceHeightTreshold, settings.GussetHeightThreshold);
  // Stays a multiple of the diamond width; only the height threshold above is a length.
  settings.MaxGussetOffset = gusset.MaxGussetOffsetMultipleOfDiamond.Value;

  ConvertGrid(c, settings.Grid, parameters.Grid);
  ConvertStlInput(c, settings.StlInput, parameters.StlInput);
  // From the beam diameter just converted, not from the set's millimetres.
  settings.HalfBeamDiameter = settings.Machine.LaserBeamDiameter / 2;

  settings.SliResolution = parameters.SliceOutput.SliResolution.Value;
  settings.CliUnitSize = parameters.SliceOutput.CliUnitSize.Value;
  settings.SlcForceSUPPORTType = parameters.SliceOutput.SlcForceSUPPORTType.Value;
  // False can come from any group, and the settings are then a mix of newly converted fields and
  // kept ones.
  return c.Ok();
}

}  // namespace Vorpex
