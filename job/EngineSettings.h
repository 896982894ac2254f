#pragma once

// The engine's settings: the support parameter set turned into integers in
// internal units (10000 per mm, geometry/UnitScale.h) and plain values, as
// the engine stages read them. Plain records, copied by value.

#include <cstdint>

#include "parameters/Parameters.h"

namespace Vorpex {

// Lengths in internal units; the angle in degrees.
struct MPointDistributionSettings {
  int32_t PointInfluenceRegion = 0;
  int32_t BorderPointInfluenceRegion = 0;
  int32_t NoSupportOffset = 0;
  int32_t XYOffset = 0;
  double MinimumSelfSupportAngle = 0.0;  // degrees
  bool Enabled = true;                   // not converted; the input stage computes contact load limits when set
};

// Lengths in internal units.
struct MTopConnectionSettings {
  int32_t Penetration = 0;
  int32_t InteriorPointContactWidth = 0;
  int32_t BorderPointContactWidth = 0;
  int32_t AnchorContactWidth = 0;
  int32_t HorizontalConnectionHeight = 0;
  int32_t ContactMargin = 0;
  bool Flags[4] = {true, true, true, true};  // not converted
  int32_t CloseToPartWidth = 0;
  int32_t Width = 0;
};

// Lengths in internal units.
struct MBottomConnectionSettings {
  int32_t Penetration = 0;
  int32_t ContactWidth = 0;
  int32_t ContactMargin = 0;
  bool Flags[4] = {true, true, true, true};  // not converted
  int32_t Width = 0;
};

// What sits between the lattice and the platform.
enum FoundationKind : int32_t {
  FoundationKindNone = 0,
  FoundationKindBaseplate = 1,
  FoundationKindGrid = 2,
};

// Lengths in internal units; angles in degrees.
struct MGridSettings {
  int32_t DiamondWidth = 0;
  double DiamondAngle = 0.0;  // degrees
  int32_t EdgeWidth = 0;
  int32_t EdgeThickness = 0;
  int32_t ColumnHeightToWidthRatio = 0;
  int32_t InnerHullReductionPower2MultipleOfDiamond = 0;
  int32_t HullReductionPower2MultipleOfDiamond = 0;
  int32_t MarginToPart = 0;
  int32_t MaxOffsetAroundPartMultipleOfHalfDiamondWidth = 0;
  double RotationAroundZ = 0.0;  // whole degrees
  bool MinimizePerforations = false;
  int32_t Foundation = FoundationKindGrid;  // FoundationKind
  int32_t BaseplateHeight = 0;
  int32_t BaseplateOffset = 0;
  int32_t BaseplateMargin = 0;
  int32_t MaxFoundationHeight = 0;
  int32_t MaxFoundationNotchHeight = 0;
  bool RigidFoundationStart = false;
};

// Internal units.
struct MRectangularEnvelopeSettings {
  int32_t MinX = 0, MinY = 0, MinZ = 0, MaxX = 0, MaxY = 0, MaxZ = 0;
};

// Internal units.
struct MCircularEnvelopeSettings {
  int32_t MinZ = 0, MaxZ = 0, Radius = 0, CenterX = 0, CenterY = 0;
};

struct MBuildEnvelopeSettings {
  int32_t PlatformShape = 0;  // 0 rectangular, 1 circular
  MRectangularEnvelopeSettings Rectangular;
  MCircularEnvelopeSettings Circular;
};

struct MMachineSettings {
  int32_t LaserBeamDiameter = 0;      // internal units
  double MaxRecoaterLoadDistribution = 0.0;  // N/m, as in the parameter set
  double SuctionFactor = 0.0;         // MaxSuctionPressure (kPa) × 1000
  MBuildEnvelopeSettings BuildEnvelope;
};

struct MStlInputSettings {
  int32_t LayerThickness = 0;  // internal units
  int32_t SlicePosition = 0;   // 0 top, 1 middle, 2 bottom
};

// The settings of one run, or of one part's own parameter set.
struct MEngineSettings {
  MPointDistributionSettings PointDistribution;
  MTopConnectionSettings TopConnection;
  MBottomConnectionSettings BottomConnection;
  double GussetPreferenceFactor = 0.0;
  int32_t GussetHeightThreshold = 0;  // internal units
  int32_t MaxGussetOffset = 0;        // multiples of the diamond width
  MGridSettings Grid;
  int32_t MaterialType = 0;  // 0 resin, 1 powder
  double DensityLiquidPhase = 0.0;
  double DensitySolidPhase = 0.0;
  double YoungModulusSolidPhaseNonUVFinished = 0.0;
  double TensileStrain = 0.0;
  MMachineSettings Machine;
  int32_t HalfBeamDiameter = 0;  // internal units: LaserBeamDiameter / 2, truncated
  MStlInputSettings StlInput;
  uint16_t SliResolution = 0;
  float CliUnitSize = 0.0f;
  bool SlcForceSUPPORTType = false;
};

// A length in millimetres as internal units: floor(mm × UnitsPerMm + 0.5),
// 2147483647 above that and -2147483648 below. False (out unchanged) for NaN
// and infinities.
bool LengthToUnits(double mm, int32_t& out);

// Fills every converted field of settings from the set's Values; fields that
// are not converted keep their values. Enumerations outside their known
// values (material type, platform shape, foundation type, slice position)
// leave their field as it is. Angles turned into whole degrees are rounded
// half up (floor(x + 0.5)), negative ones too.
//
// False when a length or the rotation is NaN or infinite: such a field keeps
// its value, every other field is still converted, and the job fails the run
// with result code 14 ("Parameters incorrect and/or uninitialized").
bool ConvertParametersToEngineSettings(MEngineSettings& settings, const VyrVorpexParameters& parameters);

}  // namespace Vorpex
