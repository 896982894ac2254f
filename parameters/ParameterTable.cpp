/*
 * Builds the one table that describes each parameter record: section, name, type, default, range,
 * unit and a function that finds the record inside its group object. BuildTable fills it through a
 * TableBuilder on the first call of ParameterTable, and the lookups below scan that same table in
 * order. Value types are derived at compile time from the member pointers, so a row cannot
 * disagree with its record's type. GroupAddress supplies the group object of a given set, the
 * starting point for a row's member path.
 */
#include "parameters/ParameterTable.h"

#include "geometry/UnitScale.h"

#include <array>
#include <limits>
#include <vector>

namespace Vorpex {

namespace {

// In these arrays a name's position is the number stored in the record, so reordering or inserting
// names changes the meaning of stored values and of the defaults in BuildTable: FoundationType's
// default 2 is Grid because Grid stands third.
constexpr std::array<std::wstring_view, 2> kMachineTypeNames{L"SLA", L"DSLA"};
constexpr std::array<std::wstring_view, 2> kPlatformShapeNames{L"Rectangular", L"Circular"};
constexpr std::array<std::wstring_view, 2> kMaterialTypeNames{L"Resin", L"Powder"};
constexpr std::array<std::wstring_view, 3> kFoundationTypeNames{L"None", L"Baseplate", L"Grid"};
constexpr std::array<std::wstring_view, 3> kSlicePositionNames{L"Top", L"Middle", L"Bottom"};

// A double holds each int32_t value exactly, so this limit is not rounded up past what a record
// can store.
constexpr double kInt32Max = std::numeric_limits<int32_t>::max();

// Extracts the class from a pointer to member. The general form is left undefined, so a path that
// starts with anything else does not compile.
template <class M>
struct MemberClass;
template <class C, class T>
struct MemberClass<T C::*> {
  using type = C;
};

// A member path from a group object to one of its records: its group object
// type and the record's value type T.
template <auto First, auto... Rest>
struct MemberPath {
  using Group = typename MemberClass<decltype(First)>::type;
  using Record = std::remove_cvref_t<decltype(((std::declval<Group&>().*First) .* ... .* Rest))>;
  using Value = decltype(Record::Value);

  // The fold applies the members from left to right: for RectangularBuildEnvelope and MinX it
  // yields the address of (group->*RectangularBuildEnvelope).*MinX, and with an empty Rest just
  // that of the first member. The void pointer carries no type, so the caller must pass an object
  // of exactly the class Group.
  static void* Locate(void* group) { return &((static_cast<Group*>(group)->*First) .* ... .* Rest); }
};

template <auto... Path>
using ValueOfPath = typename MemberPath<Path...>::Value;

// Enum is not among the results, because enumerations are stored as int32_t and get their type
// from TableBuilder::Enum instead.
template <class T>
constexpr ParameterType TypeOf() {
  if constexpr (std::is_same_v<T, double>) return ParameterType::Double;
  else if constexpr (std::is_same_v<T, float>) return ParameterType::Float;
  else if constexpr (std::is_same_v<T, int32_t>) return ParameterType::Int32;
  else if constexpr (std::is_same_v<T, uint16_t>) return ParameterType::UInt16;
  else {
    // The condition depends on T, so it fails only when a record of another type is put in the
    // table. A new value type needs its own branch above.
    static_assert(std::is_same_v<T, bool>, "unsupported parameter type");
    return ParameterType::Bool;
  }
}

// Collects the descriptors section by section; each Add returns the new entry for
// the few records with a lock, a derived default or no part in the comparison.
class TableBuilder {
 public:
  // Holds for each record added until the next call, so moving a row across an In call moves the
  // parameter to another section. Only a view is kept: the text must outlive its use, as string
  // literals do.
  void In(std::wstring_view section) { section_ = section; }

  // The default and the limits are given as doubles whatever the record's type, so for
  // whole-number records they should be whole and within the type.
  template <auto... Path>
  ParameterDescriptor& Number(std::wstring_view name, double def, double min, double max,
                              std::wstring_view unit) {
    using T = ValueOfPath<Path...>;
    static_assert(!std::is_same_v<T, bool>, "bool records use Bool");
    return Add<Path...>(name, TypeOf<T>(), def, min, max, unit);
  }

  template <auto... Path>
  ParameterDescriptor& Bool(std::wstring_view name) {
    static_assert(std::is_same_v<ValueOfPath<Path...>, bool>);
    // A bool starts as false (default 0), with the range 0 to 1 and no unit.
    return Add<Path...>(name, ParameterType::Bool, 0, 0, 1, {});
  }

  // Range 0 .. number of names - 1.
  template <auto... Path, size_t N>
  ParameterDescriptor& Enum(std::wstring_view name, const std::array<std::wstring_view, N>& names,
                            double def) {
    static_assert(std::is_same_v<ValueOfPath<Path...>, int32_t>);
    // N is deduced from the array, so adding a name widens the range by itself: three names give 0
    // to 2.
    ParameterDescriptor& d = Add<Path...>(name, ParameterType::Enum, def, 0, N - 1, {});
    d.EnumNames = names;
    return d;
  }

  // Moves the entries out, so this is the builder's last call.
  std::vector<ParameterDescriptor> Take() { return std::move(table_); }

 private:
  // The returned reference points into the vector and may dangle after the next Add, which can
  // reallocate. Adjust an entry before adding another.
  template <auto... Path>
  ParameterDescriptor& Add(std::wstring_view name, ParameterType type, double def, double min,
                           double max, std::wstring_view unit) {
    // The group comes from the class of the path's first member, the same class that Locate casts
    // to, so the two cannot drift apart.
    table_.push_back(ParameterDescriptor{MemberPath<Path...>::Group::kGroup, section_, name, type, def, min,
                                         max, false, 0, true, unit, {}, &MemberPath<Path...>::Locate});
    return table_.back();
  }

  std::wstring_view section_;
  std::vector<ParameterDescriptor> table_;
};

std::vector<ParameterDescriptor> BuildTable() {
  // Common bound for coordinates, used as -L to L. It is read when the table is built and stays
  // fixed in the rows from then on.
  const double L = MaxCoordinateMm();
  using Ma = MMachineParameters;
  using Re = MRectangularBuildEnvelope;
  using Ci = MCircularBuildEnvelope;
  using Mt = MMaterialParameters;
  using Rs = MResinParameters;
  using Pd = MPointDistributionParameters;
  using Tc = MTopConnectionParameters;
  using Bc = MBottomConnectionParameters;
  using Ct = MConnectionTypeParameters;
  using Gr = MGridParameters;
  using Fo = MFoundationParameters;
  using Bp = MBaseplateParameters;
  using St = MStlInputParameters;
  using So = MSliceOutputParameters;
  TableBuilder t;

  t.In(L"Machine");
  // This reference is used before the next row is added, while it is still valid.
  ParameterDescriptor& type = t.Enum<&Ma::Type>(L"Type", kMachineTypeNames, 0);
  type.LockMask = kTechnologySlaOnly;
  type.Compared = false;
  t.Number<&Ma::LaserBeamDiameter>(L"LaserBeamDiameter", 0.2, 0.0001, 100, L"mm");
  t.Number<&Ma::MaxRecoaterLoadDistribution>(L"MaxRecoaterLoadDistribution", 5, 0, 100000, L"N/m");
  // The exception is set directly on the returned entry, in the same statement that adds it.
  t.Number<&Ma::MaxSuctionPressure>(L"MaxSuctionPressure", 10, 0, 100, L"kPa").Compared = false;
  t.In(kBuildEnvelopeSection);
  t.Enum<&Ma::PlatformShape>(L"PlatformShape", kPlatformShapeNames, 0);
  t.In(L"Machine/BuildEnvelope/RectangularBuildEnvelope");
  t.Number<&Ma::RectangularBuildEnvelope, &Re::MinX>(L"MinX", 0, -L, L, L"mm");
  t.Number<&Ma::RectangularBuildEnvelope, &Re::MaxX>(L"MaxX", 2100, -L, L, L"mm");
  t.Number<&Ma::RectangularBuildEnvelope, &Re::MinY>(L"MinY", 0, -L, L, L"mm");
  t.Number<&Ma::RectangularBuildEnvelope, &Re::MaxY>(L"MaxY", 710, -L, L, L"mm");
  t.Number<&Ma::RectangularBuildEnvelope, &Re::MinZ>(L"MinZ", 0, -L, L, L"mm");
  t.Number<&Ma::RectangularBuildEnvelope, &Re::MaxZ>(L"MaxZ", 800, -L, L, L"mm");
  t.In(L"Machine/BuildEnvelope/CircularBuildEnvelope");
  // Unlike the centre coordinates, the radius has a positive lower limit, so zero and negative
  // radii lie outside the range.
  t.Number<&Ma::CircularBuildEnvelope, &Ci::Radius>(L"Radius", 250, 0.0001, L, L"mm");
  t.Number<&Ma::CircularBuildEnvelope, &Ci::CenterX>(L"CenterX", 250, -L, L, L"mm");
  t.Number<&Ma::CircularBuildEnvelope, &Ci::CenterY>(L"CenterY", 250, -L, L, L"mm");
  t.Number<&Ma::CircularBuildEnvelope, &Ci::MinZ>(L"MinZ", 0, -L, L, L"mm");
  t.Number<&Ma::CircularBuildEnvelope, &Ci::MaxZ>(L"MaxZ", 500, -L, L, L"mm");

  t.In(L"Material");
  t.Enum<&Mt::Type>(L"Type", kMaterialTypeNames, 0);
  t.In(L"Material/Resin");
  t.Number<&Mt::Resin, &Rs::DensityLiquidPhase>(L"DensityLiquidPhase", 1.12, 0.0001, 100, L"kg/dm\u00B3");
  t.Number<&Mt::Resin, &Rs::DensitySolidPhase>(L"DensitySolidPhase", 1.3, 0.0001, 100, L"kg/dm\u00B3");
  t.Number<&Mt::Resin, &Rs::YoungModulusSolidPhaseNonUVFinished>(
      L"YoungModulusSolidPhaseNonUVFinished", 1200, 0.0001, 200000, L"MPa");
  t.Number<&Mt::Resin, &Rs::TensileStrain>(L"TensileStrain", 0.01, 0.0001, 100, L"ratio (0.01 = 1 %)");

  t.In(L"PointDistribution");
  t.Number<&Pd::PointInfluenceRegion>(L"PointInfluenceRegion", 3, 0.01, 100, L"mm");
  t.Number<&Pd::BorderPointInfluenceRegion>(L"BorderPointInfluenceRegion", 1.5, 0.01, 100, L"mm");
  t.Number<&Pd::NoSupportOffset>(L"NoSupportOffset", 2, 0.1, 100, L"mm");
  t.Number<&Pd::XYOffset>(L"XYOffset", 0.3, 0, 100, L"mm");
  t.Number<&Pd::MinimumSelfSupportAngle>(L"MinimumSelfSupportAngle", 30, 0.01, 90, L"degrees");

  t.In(L"TopConnection");
  t.Number<&Tc::Penetration>(L"Penetration", 0.5, 0.0001, 100, L"mm");
  t.Number<&Tc::InteriorPointContactWidth>(L"InteriorPointContactWidth", 0.15, 0.0001, 100, L"mm");
  t.Number<&Tc::BorderPointContactWidth>(L"BorderPointContactWidth", 0.25, 0.0001, 100, L"mm");
  t.Number<&Tc::AnchorContactWidth>(L"AnchorContactWidth", 0.5, 0.0001, 100, L"mm");
  t.Number<&Tc::HorizontalConnectionHeight>(L"HorizontalConnectionHeight", 0.2, 0.0001, 100, L"mm");
  t.Number<&Tc::ContactMargin>(L"ContactMargin", 0.2, 0.0001, 100, L"mm");
  t.Number<&Tc::CloseToPartWidth>(L"CloseToPartWidth", 0.5, 0.0001, 100, L"mm");
  t.Number<&Tc::Width>(L"Width", 1, 0.0001, 100, L"mm");

  t.In(L"BottomConnection");
  t.Number<&Bc::Penetration>(L"Penetration", 0.5, 0.0001, 100, L"mm");
  t.Number<&Bc::ContactWidth>(L"ContactWidth", 0.3, 0.0001, 100, L"mm");
  t.Number<&Bc::ContactMargin>(L"ContactMargin", 0.2, 0.0001, 100, L"mm");
  t.Number<&Bc::Width>(L"Width", 1, 0.0001, 100, L"mm");

  t.In(L"MConnectionTypeParameters");
  t.Number<&Ct::GussetPreferenceFactor>(L"GussetPreferenceFactor", 0, 0, 100, L"factor");
  // A height may be negative here, because it is a z position and not a length.
  t.Number<&Ct::PreferenceHeightTreshold>(L"PreferenceHeightTreshold", 0, -L, L, L"mm (z height)");
  t.Number<&Ct::MaxGussetOffsetMultipleOfDiamond>(L"MaxGussetOffsetMultipleOfDiamond", 0, 0, kInt32Max,
                                                  L"count of diamonds");

  // Foundation and baseplate records sit directly under Grid in the file.
  t.In(L"Grid");
  t.Number<&Gr::DiamondWidth>(L"DiamondWidth", 8, 0.0001, 100, L"mm");
  t.Number<&Gr::DiamondAngle>(L"DiamondAngle", 45, 45, 75, L"degrees");
  t.Number<&Gr::EdgeWidth>(L"EdgeWidth", 1, 0.0001, 100, L"mm");
  // The one record flagged this way; its 1 mm still stands in the row as the default. The lower
  // limit of 0 makes zero thickness a valid value, unlike EdgeWidth, which starts at 0.0001.
  t.Number<&Gr::EdgeThickness>(L"EdgeThickness", 1, 0, 100, L"mm").DefaultIsPreviousValue = true;
  t.Number<&Gr::ColumnHeightToWidthRatio>(L"ColumnHeightToWidthRatio", 7, 5, kInt32Max, L"ratio");
  // The value is an exponent: the default 2 means 4 diamond widths, or 32 mm at the default
  // DiamondWidth of 8 mm, and the largest value 7 means 128 widths.
  t.Number<&Gr::InnerHullReductionPower2MultipleOfDiamond>(
      L"InnerHullReductionPower2MultipleOfDiamond", 2, 0, 7, L"exponent n: 2\u207F diamond widths");
  t.Number<&Gr::HullReductionPower2MultipleOfDiamond>(
      L"HullReductionPower2MultipleOfDiamond", 1, 0, 7, L"exponent n: 2\u207F diamond widths");
  t.Number<&Gr::MarginToPart>(L"MarginToPart", 1.5, 0.0001, 100, L"mm");
  // The default equals the upper limit, and -1 is inside the range, so code that reads this count
  // must cope with both ends.
  t.Number<&Gr::MaxOffsetAroundPartMultipleOfHalfDiamondWidth>(
      L"MaxOffsetAroundPartMultipleOfHalfDiamondWidth", kInt32Max, -1, kInt32Max,
      L"count of half diamond widths");
  t.Number<&Gr::RotationAroundZ>(L"RotationAroundZ", 0, -180, 180, L"degrees");
  t.Bool<&Gr::MinimizePerforations>(L"MinimizePerforations");
  t.Enum<&Gr::FoundationType>(L"FoundationType", kFoundationTypeNames, 2);
  // The path goes through Grid's Foundation member, so the record's group is that of
  // MGridParameters, in line with its section.
  t.Number<&Gr::Foundation, &Fo::MaxFoundationHeight>(L"MaxFoundationHeight", 8, 0.0001, 100, L"mm");
  t.Number<&Gr::Foundation, &Fo::MaxFoundationNotchHeight>(L"MaxFoundationNotchHeight", 4, 0, 100, L"mm");
  t.Bool<&Gr::Foundation, &Fo::RigidFoundationStart>(L"RigidFoundationStart");
  t.Number<&Gr::Baseplate, &Bp::BaseplateHeight>(L"BaseplateHeight", 0.5, 0, 100, L"mm");
  t.Number<&Gr::Baseplate, &Bp::BaseplateOffset>(L"BaseplateOffset", 0, 0, 100, L"mm");
  t.Number<&Gr::Baseplate, &Bp::BaseplateMargin>(L"BaseplateMargin", 1.5, 0, 100, L"mm");

  t.In(L"StlInput");
  t.Number<&St::LayerThickness>(L"LayerThickness", 0.125, 0.0001, 100, L"mm");
  t.Enum<&St::SlicePosition>(L"SlicePosition", kSlicePositionNames, 0);

  t.In(L"SliceOutput");
  // Zero has to stay inside the range of this record and the next, since it is their default and
  // leaves the choice to the writer.
  t.Number<&So::SliResolution>(L"SliResolution", 0, 0, 65535,
                               L"integer units per mm (0: chosen by the writer)");
  t.Number<&So::CliUnitSize>(L"CliUnitSize", 0, 0, 1, L"mm per integer unit (0: chosen by the writer)");
  t.Bool<&So::SlcForceSUPPORTType>(L"SlcForceSUPPORTType");
  return t.Take();
}

}  // namespace

// The static is initialised once, even with several threads calling, and is not changed
// afterwards. Spans and descriptor pointers taken from it therefore stay valid until the program's
// static objects are destroyed.
std::span<const ParameterDescriptor> ParameterTable() {
  static const std::vector<ParameterDescriptor> table = BuildTable();
  return table;
}

// Matches the parent as Parent() gives it, not the whole section, and returns the first hit in
// table order, or null when there is none.
const ParameterDescriptor* FindParameter(std::wstring_view parent, std::wstring_view name) {
  for (const ParameterDescriptor& d : ParameterTable())
    if (d.Name == name && d.Parent() == parent) return &d;
  return nullptr;
}

// Needs the whole section path, such as "Machine/BuildEnvelope/CircularBuildEnvelope" for Radius.
// This tells apart records that share a name, like MinZ in the two envelopes.
const ParameterDescriptor* FindParameterInSection(std::wstring_view section, std::wstring_view name) {
  for (const ParameterDescriptor& d : ParameterTable())
    if (d.Name == name && d.Section == section) return &d;
  return nullptr;
}

// Sections have no list of their own: one exists only through the records under it, so a section
// without records is unknown here.
bool IsParameterSection(std::wstring_view section) {
  for (const ParameterDescriptor& d : ParameterTable())
    if (d.IsUnder(section)) return true;
  return false;
}

// The object returned must be of the class whose kGroup is the given value, because Locate casts
// it back without a check. A new group needs its own case here, otherwise it would end at
// SliceOutput, which the final return serves.
void* GroupAddress(VyrVorpexParameters& set, ParameterGroup group) {
  switch (group) {
    case ParameterGroup::Machine: return &set.Machine;
    case ParameterGroup::Material: return &set.Material;
    case ParameterGroup::PointDistribution: return &set.PointDistribution;
    case ParameterGroup::TopConnection: return &set.TopConnection;
    case ParameterGroup::BottomConnection: return &set.BottomConnection;
    case ParameterGroup::ConnectionType: return &set.ConnectionType;
    case ParameterGroup::Grid: return &set.Grid;
    case ParameterGroup::StlInput: return &set.StlInput;
    case ParameterGroup::SliceOutput: break;
  }
  return &set.SliceOutput;
}

const void* GroupAddress(const VyrVorpexParameters& set, ParameterGroup group) {
  // Casting const away is harmless here: the other overload only forms an address, and the result
  // is const again. This keeps a single switch for both.
  return GroupAddress(const_cast<VyrVorpexParameters&>(set), group);
}

}  // namespace Vorpex
