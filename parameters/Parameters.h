#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vorpex {

// Bit set handed to the defaults pass. The system passes kSystemTechnologyMask (30:
// the technology bits 2, 4, 8 and 16) everywhere; with it every record receives its
// table default and no record is locked by the pass. The bit kTechnologySlaOnly
// restricts the set to SLA machines: the pass then locks Machine/Type at SLA. The
// constructor's own pass uses kConstructionTechnologyMask, which is how every set
// stays at SLA for its whole life.
using TechnologyMask = uint64_t;
inline constexpr TechnologyMask kTechnologySlaOnly = 1;
inline constexpr TechnologyMask kSystemTechnologyMask = 30;
inline constexpr TechnologyMask kConstructionTechnologyMask = kSystemTechnologyMask | kTechnologySlaOnly;

// The parameter file version this system writes.
inline constexpr uint32_t CurrentParameterFileVersion = 16;

// Enumeration records are int32 records holding these numbers.
enum class MachineType : int32_t { SLA = 0, DSLA = 1 };
enum class PlatformShape : int32_t { Rectangular = 0, Circular = 1 };
enum class MaterialType : int32_t { Resin = 0, Powder = 1 };
enum class FoundationType : int32_t { None = 0, Baseplate = 1, Grid = 2 };
enum class SlicePosition : int32_t { Top = 0, Middle = 1, Bottom = 2 };

// One parameter. T is double, float, int32_t (counts, ratios, enumerations),
// uint16_t or bool. Field order is fixed.
template <class T>
struct MParameter {
  uint8_t IsSet = 0;            // 1 once a file or an editor row gave the value
  uint8_t ForceConversion = 0;  // 1 when the value carried the ForceConversion mark
  T Value{};
  T Default{};
  T Min{};
  T Max{};
  uint8_t Locked = 0;       // 1: files, editor rows and CopyUnlockedFrom keep Value
  uint8_t Initialised = 0;  // 1 after the first defaults pass over the record

  // Below Min gives Min, else above Max gives Max, else v (a NaN passes unchanged).
  T Limited(T v) const { return v < Min ? Min : (v > Max ? Max : v); }
};

// The nine groups of the set, in member order.
enum class ParameterGroup : uint8_t {
  Machine,
  Material,
  PointDistribution,
  TopConnection,
  BottomConnection,
  ConnectionType,
  Grid,
  StlInput,
  SliceOutput,
};

// Message lists of the consistency check: it only appends, never clears.
using MessageList = std::vector<std::wstring>;

// Lengths are millimetres, angles degrees. Envelope coordinates range over
// -MaxCoordinateMm() .. +MaxCoordinateMm().
struct MRectangularBuildEnvelope {
  MParameter<double> MinZ, MaxZ, MinX, MinY, MaxX, MaxY;
};

struct MCircularBuildEnvelope {
  MParameter<double> MinZ, MaxZ, Radius, CenterX, CenterY;
};

struct MMachineParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::Machine;
  MParameter<int32_t> Type;  // MachineType
  MParameter<double> LaserBeamDiameter;
  MParameter<double> MaxRecoaterLoadDistribution;  // N/m
  MParameter<double> MaxSuctionPressure;           // kPa
  MParameter<int32_t> PlatformShape;               // PlatformShape
  MRectangularBuildEnvelope RectangularBuildEnvelope;
  MCircularBuildEnvelope CircularBuildEnvelope;

  void SetDefaults(TechnologyMask mask);
  void CopyUnlockedFrom(const MMachineParameters& other);
  // PlatformShape and all eleven envelope values equal (==), both envelopes
  // whatever the shape.
  bool BuildEnvelopeEquals(const MMachineParameters& other) const;
  // True when nothing was appended.
  bool Validate(MessageList& warnings, MessageList& errors) const;
};

struct MResinParameters {
  MParameter<double> DensityLiquidPhase;                   // kg/dm³
  MParameter<double> DensitySolidPhase;                    // kg/dm³
  MParameter<double> YoungModulusSolidPhaseNonUVFinished;  // MPa
  MParameter<double> TensileStrain;                        // ratio, 0.01 = 1 %
};

struct MPowderParameters {};

struct MMaterialParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::Material;
  MParameter<int32_t> Type;  // MaterialType
  MResinParameters Resin;
  MPowderParameters Powder;

  void SetDefaults(TechnologyMask mask);
  void CopyUnlockedFrom(const MMaterialParameters& other);
  bool Validate(MessageList& warnings) const;
};

struct MPointDistributionParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::PointDistribution;
  MParameter<double> PointInfluenceRegion;
  MParameter<double> BorderPointInfluenceRegion;
  MParameter<double> NoSupportOffset;
  MParameter<double> XYOffset;
  MParameter<double> MinimumSelfSupportAngle;

  void SetDefaults();
  void CopyUnlockedFrom(const MPointDistributionParameters& other);
  bool Validate(MessageList& warnings) const;
};

struct MTopConnectionParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::TopConnection;
  MParameter<double> Penetration;
  MParameter<double> InteriorPointContactWidth;
  MParameter<double> BorderPointContactWidth;
  MParameter<double> AnchorContactWidth;
  MParameter<double> HorizontalConnectionHeight;
  MParameter<double> ContactMargin;
  MParameter<double> CloseToPartWidth;
  MParameter<double> Width;

  void SetDefaults();
  void CopyUnlockedFrom(const MTopConnectionParameters& other);
  bool Validate(MessageList& warnings) const;
};

struct MBottomConnectionParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::BottomConnection;
  MParameter<double> Penetration;
  MParameter<double> ContactWidth;
  MParameter<double> ContactMargin;
  MParameter<double> Width;

  void SetDefaults();
  void CopyUnlockedFrom(const MBottomConnectionParameters& other);
  bool Validate(MessageList& warnings) const;
};

// The gusset preference.
struct MConnectionTypeParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::ConnectionType;
  MParameter<double> GussetPreferenceFactor;
  MParameter<double> PreferenceHeightTreshold;  // z height, mm
  MParameter<int32_t> MaxGussetOffsetMultipleOfDiamond;

  void SetDefaults();
  void CopyUnlockedFrom(const MConnectionTypeParameters& other);
};

struct MFoundationParameters {
  MParameter<double> MaxFoundationHeight;
  MParameter<double> MaxFoundationNotchHeight;
  MParameter<bool> RigidFoundationStart;
};

struct MBaseplateParameters {
  MParameter<double> BaseplateHeight;
  MParameter<double> BaseplateOffset;
  MParameter<double> BaseplateMargin;
};

struct MGridParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::Grid;
  MParameter<double> DiamondWidth;
  MParameter<double> DiamondAngle;
  MParameter<double> EdgeWidth;
  MParameter<double> EdgeThickness;
  MParameter<int32_t> ColumnHeightToWidthRatio;
  MParameter<int32_t> InnerHullReductionPower2MultipleOfDiamond;  // n: 2^n diamond widths
  MParameter<int32_t> HullReductionPower2MultipleOfDiamond;       // n: 2^n diamond widths
  MParameter<double> MarginToPart;
  MParameter<int32_t> MaxOffsetAroundPartMultipleOfHalfDiamondWidth;
  MParameter<double> RotationAroundZ;
  MParameter<bool> MinimizePerforations;
  MParameter<int32_t> FoundationType;  // FoundationType
  MFoundationParameters Foundation;
  MBaseplateParameters Baseplate;

  void SetDefaults(TechnologyMask mask);
  void CopyUnlockedFrom(const MGridParameters& other);
  bool Validate(MessageList& warnings, MessageList& errors) const;
};

struct MStlInputParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::StlInput;
  MParameter<double> LayerThickness;
  MParameter<int32_t> SlicePosition;  // SlicePosition

  void SetDefaults();
  void CopyUnlockedFrom(const MStlInputParameters& other);
};

struct MSliceOutputParameters {
  static constexpr ParameterGroup kGroup = ParameterGroup::SliceOutput;
  MParameter<uint16_t> SliResolution;  // integer units per mm, 0: chosen by the writer
  MParameter<float> CliUnitSize;       // mm per integer unit, 0: chosen by the writer
  MParameter<bool> SlcForceSUPPORTType;

  void SetDefaults();
  void CopyUnlockedFrom(const MSliceOutputParameters& other);
};

// The support parameter set: a plain structure copied by value. Member names are
// the element names of the parameter file. Every record and its limits are listed
// once, in the descriptor table of ParameterTable.h.
struct VyrVorpexParameters {
  uint32_t Version = 0;  // ParameterFileVersion of the file last read; 0 after a defaults pass
  MMachineParameters Machine;
  MMaterialParameters Material;
  MPointDistributionParameters PointDistribution;
  MTopConnectionParameters TopConnection;
  MBottomConnectionParameters BottomConnection;
  MConnectionTypeParameters ConnectionType;
  MGridParameters Grid;
  MStlInputParameters StlInput;
  MSliceOutputParameters SliceOutput;

  // Every record at its default; Machine/Type locked at SLA.
  VyrVorpexParameters();

  // The defaults pass over all groups in member order; records that are both
  // Initialised and Locked keep their values and limits. Version becomes 0.
  void SetDefaults(TechnologyMask mask);
  // Version and every record that is not locked in this set (all eight fields).
  void CopyUnlockedFrom(const VyrVorpexParameters& other);
  // Compares the Value of every record except Machine/Type and
  // Machine/MaxSuctionPressure with == (a NaN is never equal). Version, limits
  // and flags are not compared.
  bool Equals(const VyrVorpexParameters& other) const;
  // For a set read from a file of version 13 or older: MaxSuctionPressure and
  // EdgeThickness become 0 (within their limits, unless locked) with IsSet 0.
  // True when it adjusted; Version is left as it is.
  bool MigrateVersion();

  // The consistency check. Appends warnings and errors in a fixed order and
  // returns true when it appended nothing (warnings alone give false).
  bool Validate(MessageList& warnings, MessageList& errors) const;
  // The point-distribution part of the check, used alone for a part's own set.
  bool ValidatePointDistribution(MessageList& warnings, MessageList& errors) const;
};

}  // namespace Vorpex
