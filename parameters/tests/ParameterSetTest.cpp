/*
 * Checks the parameter set against a hand-written table of its records and tries the operations on
 * it: restoring defaults, copying, comparing, migrating old versions and limiting a value. Each
 * row of kRows reaches its record through a member, while the descriptor table reaches it by
 * parent and name, and the two paths must meet at one address. Tests that loop over the
 * descriptors change one record at a time with Bump and see whether the operation notices. ViewOf
 * brings the differently typed records into one form for comparison. No set is shared between
 * tests.
 */
#include "parameters/ParameterTable.h"
#include "parameters/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <string>

namespace Vorpex {
namespace {

using P = VyrVorpexParameters;

// Largest coordinate in millimetres at 10000 units per mm.
const double kL = 2147483647.0 / 10000.0;
const double kIntMax = std::numeric_limits<int32_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One record's fields as doubles, with its address and type.
struct View {
  // bool, 16-bit, 32-bit and float values all widen to double without loss, so the tests can
  // compare them exactly.
  double Value, Default, Min, Max;
  int IsSet, ForceConversion, Locked, Initialised;
  const void* Address;
};

// Takes the record by reference so that the address is that of the member inside the set. The
// numbers are copied, so a View keeps the old values after the set changes.
template <class T>
View ViewOf(const MParameter<T>& r) {
  return {static_cast<double>(r.Value), static_cast<double>(r.Default), static_cast<double>(r.Min),
          static_cast<double>(r.Max), r.IsSet, r.ForceConversion, r.Locked, r.Initialised, &r};
}

struct RecordRow {
  // The name the record is looked up under, which can differ from the member path:
  // Grid.Foundation.MaxFoundationHeight has the parent Grid, and the ConnectionType records have
  // the parent MConnectionTypeParameters.
  const wchar_t* Parent;
  const wchar_t* Name;
  std::function<View(const P&)> Get;  // the record, reached through its member
  ParameterType Type;
  // Written out by hand and compared with both the set's record and its descriptor, so a change of
  // a default or limit must be made here too.
  double Default, Min, Max;
  bool Locked;
  const wchar_t* Unit;
};

using T = ParameterType;

// The parameter table as the design states it, rows of each envelope in file order.
const RecordRow kRows[] = {
    {L"Machine", L"Type", [](const P& p) { return ViewOf(p.Machine.Type); }, T::Enum, 0, 0, 1, true, L""},
    {L"Machine", L"LaserBeamDiameter", [](const P& p) { return ViewOf(p.Machine.LaserBeamDiameter); }, T::Double, 0.2, 0.0001, 100, false, L"mm"},
    {L"Machine", L"MaxRecoaterLoadDistribution", [](const P& p) { return ViewOf(p.Machine.MaxRecoaterLoadDistribution); }, T::Double, 5, 0, 100000, false, L"N/m"},
    {L"Machine", L"MaxSuctionPressure", [](const P& p) { return ViewOf(p.Machine.MaxSuctionPressure); }, T::Double, 10, 0, 100, false, L"kPa"},
    {L"BuildEnvelope", L"PlatformShape", [](const P& p) { return ViewOf(p.Machine.PlatformShape); }, T::Enum, 0, 0, 1, false, L""},
    {L"RectangularBuildEnvelope", L"MinX", [](const P& p) { return ViewOf(p.Machine.RectangularBuildEnvelope.MinX); }, T::Double, 0, -kL, kL, false, L"mm"},
    {L"RectangularBuildEnvelope", L"MaxX", [](const P& p) { return ViewOf(p.Machine.RectangularBuildEnvelope.MaxX); }, T::Double, 2100, -kL, kL, false, L"mm"},
    {L"RectangularBuildEnvelope", L"MinY", [](const P& p) { return ViewOf(p.Machine.RectangularBuildEnvelope.MinY); }, T::Double, 0, -kL, kL, false, L"mm"},
    {L"RectangularBuildEnvelope", L"MaxY", [](const P& p) { return ViewOf(p.Machine.RectangularBuildEnvelope.MaxY); }, T::Double, 710, -kL, kL, false, L"mm"},
    {L"RectangularBuildEnvelope", L"MinZ", [](const P& p) { return ViewOf(p.Machine.RectangularBuildEnvelope.MinZ); }, T::Double, 0, -kL, kL, false, L"mm"},
    {L"RectangularBuildEnvelope", L"MaxZ", [](const P& p) { return ViewOf(p.Machine.RectangularBuildEnvelope.MaxZ); }, T::Double, 800, -kL, kL, false, L"mm"},
    {L"CircularBuildEnvelope", L"Radius", [](const P& p) { return ViewOf(p.Machine.CircularBuildEnvelope.Radius); }, T::Double, 250, 0.0001, kL, false, L"mm"},
    {L"CircularBuildEnvelope", L"CenterX", [](const P& p) { return ViewOf(p.Machine.CircularBuildEnvelope.CenterX); }, T::Double, 250, -kL, kL, false, L"mm"},
    {L"CircularBuildEnvelope", L"CenterY", [](const P& p) { return ViewOf(p.Machine.CircularBuildEnvelope.CenterY); }, T::Double, 250, -kL, kL, false, L"mm"},
    {L"CircularBuildEnvelope", L"MinZ", [](const P& p) { return ViewOf(p.Machine.CircularBuildEnvelope.MinZ); }, T::Double, 0, -kL, kL, false, L"mm"},
    {L"CircularBuildEnvelope", L"MaxZ", [](const P& p) { return ViewOf(p.Machine.CircularBuildEnvelope.MaxZ); }, T::Double, 500, -kL, kL, false, L"mm"},
    {L"Material", L"Type", [](const P& p) { return ViewOf(p.Material.Type); }, T::Enum, 0, 0, 1, false, L""},
    {L"Resin", L"DensityLiquidPhase", [](const P& p) { return ViewOf(p.Material.Resin.DensityLiquidPhase); }, T::Double, 1.12, 0.0001, 100, false, L"kg/dm\u00B3"},
    {L"Resin", L"DensitySolidPhase", [](const P& p) { return ViewOf(p.Material.Resin.DensitySolidPhase); }, T::Double, 1.3, 0.0001, 100, false, L"kg/dm\u00B3"},
    {L"Resin", L"YoungModulusSolidPhaseNonUVFinished", [](const P& p) { return ViewOf(p.Material.Resin.YoungModulusSolidPhaseNonUVFinished); }, T::Double, 1200, 0.0001, 200000, false, L"MPa"},
    {L"Resin", L"TensileStrain", [](const P& p) { return ViewOf(p.Material.Resin.TensileStrain); }, T::Double, 0.01, 0.0001, 100, false, L"ratio (0.01 = 1 %)"},
    {L"PointDistribution", L"PointInfluenceRegion", [](const P& p) { return ViewOf(p.PointDistribution.PointInfluenceRegion); }, T::Double, 3, 0.01, 100, false, L"mm"},
    {L"PointDistribution", L"BorderPointInfluenceRegion", [](const P& p) { return ViewOf(p.PointDistribution.BorderPointInfluenceRegion); }, T::Double, 1.5, 0.01, 100, false, L"mm"},
    {L"PointDistribution", L"NoSupportOffset", [](const P& p) { return ViewOf(p.PointDistribution.NoSupportOffset); }, T::Double, 2, 0.1, 100, false, L"mm"},
    {L"PointDistribution", L"XYOffset", [](const P& p) { return ViewOf(p.PointDistribution.XYOffset); }, T::Double, 0.3, 0, 100, false, L"mm"},
    {L"PointDistribution", L"MinimumSelfSupportAngle", [](const P& p) { return ViewOf(p.PointDistribution.MinimumSelfSupportAngle); }, T::Double, 30, 0.01, 90, false, L"degrees"},
    {L"TopConnection", L"Penetration", [](const P& p) { return ViewOf(p.TopConnection.Penetration); }, T::Double, 0.5, 0.0001, 100, false, L"mm"},
    {L"TopConnection", L"InteriorPointContactWidth", [](const P& p) { return ViewOf(p.TopConnection.InteriorPointContactWidth); }, T::Double, 0.15, 0.0001, 100, false, L"mm"},
    {L"TopConnection", L"BorderPointContactWidth", [](const P& p) { return ViewOf(p.TopConnection.BorderPointContactWidth); }, T::Double, 0.25, 0.0001, 100, false, L"mm"},
    {L"TopConnection", L"AnchorContactWidth", [](const P& p) { return ViewOf(p.TopConnection.AnchorContactWidth); }, T::Double, 0.5, 0.0001, 100, false, L"mm"},
    {L"TopConnection", L"HorizontalConnectionHeight", [](const P& p) { return ViewOf(p.TopConnection.HorizontalConnectionHeight); }, T::Double, 0.2, 0.0001, 100, false, L"mm"},
    {L"TopConnection", L"ContactMargin", [](const P& p) { return ViewOf(p.TopConnection.ContactMargin); }, T::Double, 0.2, 0.0001, 100, false, L"mm"},
    {L"TopConnection", L"CloseToPartWidth", [](const P& p) { return ViewOf(p.TopConnection.CloseToPartWidth); }, T::Double, 0.5, 0.0001, 100, false, L"mm"},
    {L"TopConnection", L"Width", [](const P& p) { return ViewOf(p.TopConnection.Width); }, T::Double, 1, 0.0001, 100, false, L"mm"},
    {L"BottomConnection", L"Penetration", [](const P& p) { return ViewOf(p.BottomConnection.Penetration); }, T::Double, 0.5, 0.0001, 100, false, L"mm"},
    {L"BottomConnection", L"ContactWidth", [](const P& p) { return ViewOf(p.BottomConnection.ContactWidth); }, T::Double, 0.3, 0.0001, 100, false, L"mm"},
    {L"BottomConnection", L"ContactMargin", [](const P& p) { return ViewOf(p.BottomConnection.ContactMargin); }, T::Double, 0.2, 0.0001, 100, false, L"mm"},
    {L"BottomConnection", L"Width", [](const P& p) { return ViewOf(p.BottomConnection.Width); }, T::Double, 1, 0.0001, 100, false, L"mm"},
    {L"MConnectionTypeParameters", L"GussetPreferenceFactor", [](const P& p) { return ViewOf(p.ConnectionType.GussetPreferenceFactor); }, T::Double, 0, 0, 100, false, L"factor"},
    {L"MConnectionTypeParameters", L"PreferenceHeightTreshold", [](const P& p) { return ViewOf(p.ConnectionType.PreferenceHeightTreshold); }, T::Double, 0, -kL, kL, false, L"mm (z height)"},
    {L"MConnectionTypeParameters", L"MaxGussetOffsetMultipleOfDiamond", [](const P& p) { return ViewOf(p.ConnectionType.MaxGussetOffsetMultipleOfDiamond); }, T::Int32, 0, 0, kIntMax, false, L"count of diamonds"},
    {L"Grid", L"DiamondWidth", [](const P& p) { return ViewOf(p.Grid.DiamondWidth); }, T::Double, 8, 0.0001, 100, false, L"mm"},
    {L"Grid", L"DiamondAngle", [](const P& p) { return ViewOf(p.Grid.DiamondAngle); }, T::Double, 45, 45, 75, false, L"degrees"},
    {L"Grid", L"EdgeWidth", [](const P& p) { return ViewOf(p.Grid.EdgeWidth); }, T::Double, 1, 0.0001, 100, false, L"mm"},
    {L"Grid", L"EdgeThickness", [](const P& p) { return ViewOf(p.Grid.EdgeThickness); }, T::Double, 1, 0, 100, false, L"mm"},
    {L"Grid", L"ColumnHeightToWidthRatio", [](const P& p) { return ViewOf(p.Grid.ColumnHeightToWidthRatio); }, T::Int32, 7, 5, kIntMax, false, L"ratio"},
    {L"Grid", L"InnerHullReductionPower2MultipleOfDiamond", [](const P& p) { return ViewOf(p.Grid.InnerHullReductionPower2MultipleOfDiamond); }, T::Int32, 2, 0, 7, false, L"exponent n: 2\u207F diamond widths"},
    {L"Grid", L"HullReductionPower2MultipleOfDiamond", [](const P& p) { return ViewOf(p.Grid.HullReductionPower2MultipleOfDiamond); }, T::Int32, 1, 0, 7, false, L"exponent n: 2\u207F diamond widths"},
    {L"Grid", L"MarginToPart", [](const P& p) { return ViewOf(p.Grid.MarginToPart); }, T::Double, 1.5, 0.0001, 100, false, L"mm"},
    {L"Grid", L"MaxOffsetAroundPartMultipleOfHalfDiamondWidth", [](const P& p) { return ViewOf(p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth); }, T::Int32, kIntMax, -1, kIntMax, false, L"count of half diamond widths"},
    {L"Grid", L"RotationAroundZ", [](const P& p) { return ViewOf(p.Grid.RotationAroundZ); }, T::Double, 0, -180, 180, false, L"degrees"},
    {L"Grid", L"MinimizePerforations", [](const P& p) { return ViewOf(p.Grid.MinimizePerforations); }, T::Bool, 0, 0, 1, false, L""},
    {L"Grid", L"FoundationType", [](const P& p) { return ViewOf(p.Grid.FoundationType); }, T::Enum, 2, 0, 2, false, L""},
    {L"Grid", L"MaxFoundationHeight", [](const P& p) { return ViewOf(p.Grid.Foundation.MaxFoundationHeight); }, T::Double, 8, 0.0001, 100, false, L"mm"},
    {L"Grid", L"MaxFoundationNotchHeight", [](const P& p) { return ViewOf(p.Grid.Foundation.MaxFoundationNotchHeight); }, T::Double, 4, 0, 100, false, L"mm"},
    {L"Grid", L"RigidFoundationStart", [](const P& p) { return ViewOf(p.Grid.Foundation.RigidFoundationStart); }, T::Bool, 0, 0, 1, false, L""},
    {L"Grid", L"BaseplateHeight", [](const P& p) { return ViewOf(p.Grid.Baseplate.BaseplateHeight); }, T::Double, 0.5, 0, 100, false, L"mm"},
    {L"Grid", L"BaseplateOffset", [](const P& p) { return ViewOf(p.Grid.Baseplate.BaseplateOffset); }, T::Double, 0, 0, 100, false, L"mm"},
    {L"Grid", L"BaseplateMargin", [](const P& p) { return ViewOf(p.Grid.Baseplate.BaseplateMargin); }, T::Double, 1.5, 0, 100, false, L"mm"},
    {L"StlInput", L"LayerThickness", [](const P& p) { return ViewOf(p.StlInput.LayerThickness); }, T::Double, 0.125, 0.0001, 100, false, L"mm"},
    {L"StlInput", L"SlicePosition", [](const P& p) { return ViewOf(p.StlInput.SlicePosition); }, T::Enum, 0, 0, 2, false, L""},
    {L"SliceOutput", L"SliResolution", [](const P& p) { return ViewOf(p.SliceOutput.SliResolution); }, T::UInt16, 0, 0, 65535, false, L"integer units per mm (0: chosen by the writer)"},
    {L"SliceOutput", L"CliUnitSize", [](const P& p) { return ViewOf(p.SliceOutput.CliUnitSize); }, T::Float, 0, 0, 1, false, L"mm per integer unit (0: chosen by the writer)"},
    {L"SliceOutput", L"SlcForceSUPPORTType", [](const P& p) { return ViewOf(p.SliceOutput.SlcForceSUPPORTType); }, T::Bool, 0, 0, 1, false, L""},
};

// Cuts each wide character down to a char, which is right for ASCII only. It is given parents,
// sections and names but not units, since some units hold a superscript.
std::string Narrow(std::wstring_view w) { return std::string(w.begin(), w.end()); }

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RecordRow; failures then show Machine/Type instead of the row's raw bytes.
void PrintTo(const RecordRow& row, std::ostream* os) { *os << Narrow(row.Parent) << "/" << Narrow(row.Name); }

// The stated return type gives the lambda one result type for all record types; without it each
// would return a pointer to its own kind of MParameter.
const void* AddressIn(const ParameterDescriptor& d, const P& p) {
  return VisitRecord(d, [](auto& r) -> const void* { return &r; }, p);
}

// Changes a record's Value to something different: a bool flips, a number moves
// by one towards the inside of its range.
void Bump(const ParameterDescriptor& d, P& p) {
  VisitRecord(
      d,
      [](auto& r) {
        using V = decltype(r.Value);
        // A value at its maximum steps down: FoundationType goes from 2 to 1, and the offset count
        // that starts at the int32 maximum does not overflow. Others step up, such as DiamondWidth
        // from 8 to 9. The cast brings the sum back to the record's type, as a 16-bit value plus 1
        // is an int.
        if constexpr (std::is_same_v<V, bool>) r.Value = !r.Value;
        else r.Value = static_cast<V>(r.Value < r.Max ? r.Value + 1 : r.Value - 1);
      },
      p);
}

class RecordTable : public ::testing::TestWithParam<RecordRow> {};

// The constructor alone must give the table's values, without a SetDefaults call. It leaves
// Initialised at 1 and the marks IsSet and ForceConversion at 0.
TEST_P(RecordTable, FreshSetHoldsTheTableValues) {
  const RecordRow& row = GetParam();
  const P p;
  const View v = row.Get(p);
  EXPECT_EQ(v.Value, row.Default);
  EXPECT_EQ(v.Default, row.Default);
  EXPECT_EQ(v.Min, row.Min);
  EXPECT_EQ(v.Max, row.Max);
  EXPECT_EQ(v.Locked, row.Locked ? 1 : 0);
  EXPECT_EQ(v.IsSet, 0);
  EXPECT_EQ(v.ForceConversion, 0);
  EXPECT_EQ(v.Initialised, 1);
}

TEST_P(RecordTable, DescriptorReachesTheSameRecord) {
  const RecordRow& row = GetParam();
  const ParameterDescriptor* d = FindParameter(row.Parent, row.Name);
  ASSERT_NE(d, nullptr);
  const P p;
  // Both paths run on the same set; addresses from two sets would differ even for the same record.
  EXPECT_EQ(AddressIn(*d, p), row.Get(p).Address);
  EXPECT_EQ(d->Type, row.Type);
  // The view compares the text; two wide literals compared as pointers could differ with equal
  // contents.
  EXPECT_EQ(d->Unit, std::wstring_view(row.Unit));
  EXPECT_EQ(d->Default, row.Default);
  EXPECT_EQ(d->Min, row.Min);
  EXPECT_EQ(d->Max, row.Max);
}

// Disturbs one record in its value, default, limits and marks, then expects SetDefaults to bring
// them back. A locked record keeps the disturbed numbers and loses just the marks. The
// EdgeThickness row gets 1 back because EdgeWidth still stands at its own default of 1.
TEST_P(RecordTable, DefaultsPassRestoresAChangedRecordUnlessLocked) {
  const RecordRow& row = GetParam();
  P p;
  const ParameterDescriptor& d = *FindParameter(row.Parent, row.Name);
  Bump(d, p);
  VisitRecord(
      d,
      [](auto& r) {
        r.IsSet = 1;
        r.ForceConversion = 1;
        // Assigned from right to left, so all four fields end at the bumped value: 9 for
        // DiamondWidth, where the table has 8, 0.0001 and 100. A pass that restored the value but
        // not the limits would show.
        r.Min = r.Max = r.Default = r.Value;
      },
      p);
  const View changed = row.Get(p);
  p.SetDefaults(kSystemTechnologyMask);
  const View v = row.Get(p);
  // The conditional yields a temporary View whose life the const reference extends. The zeros and
  // the null address in it are not looked at; the marks are checked against 0 directly below.
  const View& expected = row.Locked ? changed : View{row.Default, row.Default, row.Min, row.Max, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(v.Value, expected.Value);
  EXPECT_EQ(v.Default, expected.Default);
  EXPECT_EQ(v.Min, expected.Min);
  EXPECT_EQ(v.Max, expected.Max);
  EXPECT_EQ(v.Locked, row.Locked ? 1 : 0);
  EXPECT_EQ(v.IsSet, 0);
  EXPECT_EQ(v.ForceConversion, 0);
}

INSTANTIATE_TEST_SUITE_P(AllRecords, RecordTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RecordRow>& info) {
                           // An underscore joins the two because googletest allows no slash in the
                           // name given here. The parent keeps the names unique: Type,
                           // Penetration, ContactMargin, Width, MinZ and MaxZ occur under two
                           // parents.
                           return Narrow(info.param.Parent) + "_" + Narrow(info.param.Name);
                         });

// Equal sizes, distinct addresses and the per-row lookup in DescriptorReachesTheSameRecord
// together mean that kRows and the table match one to one.
TEST(ParameterTable, ListsEveryRecordOnceGroupByGroup) {
  const auto table = ParameterTable();
  ASSERT_EQ(table.size(), std::size(kRows));
  const P p;
  std::set<const void*> addresses;
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(Narrow(table[i].Section) + "/" + Narrow(table[i].Name));
    // insert reports false in second when the address is already there, which means two entries
    // lead to one record.
    EXPECT_TRUE(addresses.insert(AddressIn(table[i], p)).second);
    // Looking an entry up by its own names must lead back to that very entry, so two entries with
    // the same parent and name would fail. The pointer test also needs the table to be handed out
    // from the same storage on each call.
    EXPECT_EQ(FindParameter(table[i].Parent(), table[i].Name), &table[i]);
    if (i > 0) {
      // Equal neighbours are fine, so a group may have several records, but a group may not resume
      // after a later one has begun.
      EXPECT_LE(table[i - 1].Group, table[i].Group);
    }
  }
  EXPECT_EQ(FindParameter(L"Grid", L"EnableFoundation"), nullptr);
  EXPECT_EQ(FindParameter(L"Foundation", L"MaxFoundationHeight"), nullptr);
}

TEST(ParameterTable, EnumerationsNameTheirValues) {
  // The position of a name is the number the record stores: Powder is second, so it stands for 1.
  const struct {
    const wchar_t* Parent;
    const wchar_t* Name;
    std::vector<std::wstring_view> Names;
  } cases[] = {
      {L"Machine", L"Type", {L"SLA", L"DSLA"}},
      {L"BuildEnvelope", L"PlatformShape", {L"Rectangular", L"Circular"}},
      {L"Material", L"Type", {L"Resin", L"Powder"}},
      {L"Grid", L"FoundationType", {L"None", L"Baseplate", L"Grid"}},
      {L"StlInput", L"SlicePosition", {L"Top", L"Middle", L"Bottom"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.Name));
    const ParameterDescriptor* d = FindParameter(c.Parent, c.Name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::vector<std::wstring_view>(d->EnumNames.begin(), d->EnumNames.end()), c.Names);
  }
  // The last enumerators tie the code's constants to those positions; FoundationType::Grid as 2 is
  // also the default in kRows.
  EXPECT_EQ(static_cast<int32_t>(FoundationType::Grid), 2);
  EXPECT_EQ(static_cast<int32_t>(SlicePosition::Bottom), 2);
}

TEST(SetDefaults, EdgeThicknessFollowsEdgeWidthOfTheSamePass) {
  P p;
  p.Grid.EdgeWidth.Value = 2;
  p.Grid.EdgeThickness.Value = 1.5;
  p.Version = 16;
  p.SetDefaults(kSystemTechnologyMask);
  EXPECT_EQ(p.Grid.EdgeWidth.Value, 1);
  EXPECT_EQ(p.Grid.EdgeThickness.Value, 1);
  EXPECT_EQ(p.Grid.EdgeThickness.Default, 1);
  EXPECT_EQ(p.Version, 0u);

  // A locked EdgeWidth keeps its value, and EdgeThickness takes it.
  p.Grid.EdgeWidth.Value = 2;
  p.Grid.EdgeWidth.Locked = 1;
  p.SetDefaults(kSystemTechnologyMask);
  // The first pass could not tell a fixed 1 from a copied one; here the locked 2 reaches
  // EdgeThickness as value and default, which requires EdgeWidth to be settled first. The limits
  // stay at 0 and 100.
  EXPECT_EQ(p.Grid.EdgeWidth.Value, 2);
  EXPECT_EQ(p.Grid.EdgeThickness.Value, 2);
  EXPECT_EQ(p.Grid.EdgeThickness.Default, 2);
  EXPECT_EQ(p.Grid.EdgeThickness.Min, 0);
  EXPECT_EQ(p.Grid.EdgeThickness.Max, 100);
}

TEST(SetDefaults, LockedRecordsKeepValueAndLimitsButLoseTheirMarks) {
  P p;
  // No lock is set here because a fresh set already has Machine/Type locked.
  p.Machine.Type.Value = static_cast<int32_t>(MachineType::DSLA);
  p.Machine.Type.IsSet = 1;
  p.Machine.Type.ForceConversion = 1;
  MParameter<double>& lbd = p.Machine.LaserBeamDiameter;
  lbd.Value = 0.5;
  lbd.Min = 0.4;
  lbd.Locked = 1;
  lbd.IsSet = 1;
  p.SetDefaults(kSystemTechnologyMask);
  EXPECT_EQ(p.Machine.Type.Value, 1);
  EXPECT_EQ(p.Machine.Type.Locked, 1);
  EXPECT_EQ(p.Machine.Type.IsSet, 0);
  EXPECT_EQ(p.Machine.Type.ForceConversion, 0);
  EXPECT_EQ(lbd.Value, 0.5);
  EXPECT_EQ(lbd.Min, 0.4);
  EXPECT_EQ(lbd.Locked, 1);
  EXPECT_EQ(lbd.IsSet, 0);
}

TEST(SetDefaults, OnlyTheConstructionMaskLocksTheMachineType) {
  P p;
  p.Machine.Type.Locked = 0;
  p.Machine.Type.Value = 1;
  p.SetDefaults(kSystemTechnologyMask);
  EXPECT_EQ(p.Machine.Type.Value, 0);
  EXPECT_EQ(p.Machine.Type.Locked, 0);
  p.Machine.Type.Value = 1;
  // The record is unlocked when the pass starts, so its value goes back from 1 to 0, and the lock
  // is on afterwards. A pass that locked first and then honoured the lock would leave the 1.
  p.SetDefaults(kConstructionTechnologyMask);
  EXPECT_EQ(p.Machine.Type.Value, 0);
  EXPECT_EQ(p.Machine.Type.Locked, 1);
}

TEST(CopyUnlockedFrom, CopiesEveryFieldOfUnlockedRecordsOnly) {
  P source;
  source.Version = 16;
  source.Machine.Type.Value = static_cast<int32_t>(MachineType::DSLA);
  // Unlocked in the source but still locked in the target, so the target's lock is what decides.
  source.Machine.Type.Locked = 0;
  // The fields are filled in declaration order; 6, 2 and 50 are read back below as value, default
  // and maximum. Reordering the record's fields would change the meaning of this line.
  source.Grid.DiamondWidth = {0, 0, 6, 2, 1, 50, 1, 1};  // locked in the source
  source.PointDistribution.XYOffset.Value = 0.7;
  source.PointDistribution.XYOffset.IsSet = 1;
  source.PointDistribution.XYOffset.ForceConversion = 1;
  source.PointDistribution.XYOffset.Initialised = 0;

  P target;
  target.Grid.MarginToPart.Locked = 1;
  target.Grid.MarginToPart.Value = 2.5;
  source.Grid.MarginToPart.Value = 0.5;

  target.CopyUnlockedFrom(source);
  EXPECT_EQ(target.Version, 16u);
  EXPECT_EQ(target.Machine.Type.Value, 0);
  EXPECT_EQ(target.Machine.Type.Locked, 1);
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 6);
  EXPECT_EQ(target.Grid.DiamondWidth.Default, 2);
  EXPECT_EQ(target.Grid.DiamondWidth.Max, 50);
  // The lock travels with the other fields, so a copy can lock a record in the target.
  EXPECT_EQ(target.Grid.DiamondWidth.Locked, 1);
  EXPECT_EQ(target.PointDistribution.XYOffset.Value, 0.7);
  EXPECT_EQ(target.PointDistribution.XYOffset.IsSet, 1);
  EXPECT_EQ(target.PointDistribution.XYOffset.ForceConversion, 1);
  EXPECT_EQ(target.PointDistribution.XYOffset.Initialised, 0);
  EXPECT_EQ(target.Grid.MarginToPart.Value, 2.5);

  // The record that arrived locked is now kept by later copies.
  P later;
  later.Grid.DiamondWidth.Value = 9;
  target.CopyUnlockedFrom(later);
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 6);
  // Version has no lock and follows the source on each copy, here back to the 0 of a fresh set.
  EXPECT_EQ(target.Version, 0u);
}

TEST(Equals, ComparesEveryValueExceptMachineTypeAndSuctionPressure) {
  // Walking the descriptors brings a newly added record in by itself: Equals must notice it or it
  // must join the exceptions.
  for (const ParameterDescriptor& d : ParameterTable()) {
    SCOPED_TRACE(Narrow(d.Section) + "/" + Narrow(d.Name));
    // The section has to match as well, since Material also has a Type and that one is compared.
    const bool ignored = d.Section == L"Machine" && (d.Name == L"Type" || d.Name == L"MaxSuctionPressure");
    P a, b;
    Bump(d, b);
    EXPECT_EQ(a.Equals(b), ignored);
    EXPECT_EQ(b.Equals(a), ignored);
  }
}

// The job's comparison of a part's own set with the job set: the compared
// records without the point-distribution group.
TEST(ValueEqual, SupportsTheJobsPartComparison) {
  // The first compared record that differs ends the search with false. Records of the
  // PointDistribution group are passed over, so sets that differ only there still match.
  const auto sameForJob = [](const P& part, const P& job) {
    for (const ParameterDescriptor& d : ParameterTable())
      if (d.Compared && d.Group != ParameterGroup::PointDistribution && !ValueEqual(d, part, job)) return false;
    return true;
  };
  for (const ParameterDescriptor& d : ParameterTable()) {
    SCOPED_TRACE(Narrow(d.Section) + "/" + Narrow(d.Name));
    // Beyond the group that the comparison skips, these are the two records whose Compared flag
    // must be off.
    const bool mayDiffer = d.Section == L"PointDistribution" ||
                           (d.Section == L"Machine" && (d.Name == L"Type" || d.Name == L"MaxSuctionPressure"));
    P job, part;
    Bump(d, part);
    EXPECT_EQ(sameForJob(part, job), mayDiffer);
  }
}

TEST(Equals, LeavesOutVersionLimitsAndFlags) {
  P a, b;
  b.Version = 16;
  b.Grid.DiamondWidth.Default = 3;
  b.Grid.DiamondWidth.Min = 3;
  b.Grid.DiamondWidth.Max = 30;
  b.Grid.DiamondWidth.IsSet = 1;
  b.Grid.DiamondWidth.ForceConversion = 1;
  b.Grid.DiamondWidth.Locked = 1;
  b.Grid.DiamondWidth.Initialised = 0;
  EXPECT_TRUE(a.Equals(b));
}

TEST(Equals, NaNNeverEqualsAndSignedZerosDo) {
  P a;
  // -0.0 equals 0.0 as a number but has different bits, so a bytewise comparison would fail here.
  a.Grid.RotationAroundZ.Value = -0.0;
  EXPECT_TRUE(a.Equals(P()));
  a.Machine.LaserBeamDiameter.Value = kNaN;
  // A shortcut in Equals that took a set as equal to itself by address would break this.
  EXPECT_FALSE(a.Equals(a));
  P c;
  c.SliceOutput.CliUnitSize.Value = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(c.Equals(c));
  P e;
  e.Machine.MaxSuctionPressure.Value = kNaN;  // not compared
  EXPECT_TRUE(e.Equals(e));
}

TEST(BuildEnvelopeEquals, ComparesShapeAndBothEnvelopesOnly) {
  for (const ParameterDescriptor& d : ParameterTable()) {
    if (d.Group != ParameterGroup::Machine) continue;
    SCOPED_TRACE(Narrow(d.Name));
    const std::wstring_view parent = d.Parent();
    // Both sets are rectangular except when PlatformShape itself is bumped, and yet a changed
    // circular Radius must count: the envelope not in use is compared too.
    const bool envelope = parent == L"BuildEnvelope" || parent == L"RectangularBuildEnvelope" ||
                          parent == L"CircularBuildEnvelope";
    P a, b;
    Bump(d, b);
    EXPECT_EQ(a.Machine.BuildEnvelopeEquals(b.Machine), !envelope);
  }
  P a;
  a.Machine.CircularBuildEnvelope.Radius.Value = kNaN;
  EXPECT_FALSE(a.Machine.BuildEnvelopeEquals(a.Machine));
}

TEST(MigrateVersion, ZeroesSuctionPressureAndEdgeThicknessOfOldFiles) {
  // 13 and 14 mark the boundary: up to 13 the values are zeroed, from 14 on they are kept. The
  // largest uint32 would be -1 as a signed number and so fall below 14, which the last case guards
  // against.
  const struct {
    uint32_t Version;
    bool Adjusts;
  } cases[] = {{0, true}, {13, true}, {14, false}, {16, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Version);
    P p;
    p.Version = c.Version;
    p.Machine.MaxSuctionPressure.Value = 20;
    p.Machine.MaxSuctionPressure.IsSet = 1;
    p.Grid.EdgeThickness.Value = 0.5;
    p.Grid.EdgeThickness.IsSet = 1;
    EXPECT_EQ(p.MigrateVersion(), c.Adjusts);
    // The version is left as it was read, so it does not record that the adjustment was made, and
    // a second call would make it again.
    EXPECT_EQ(p.Version, c.Version);
    EXPECT_EQ(p.Machine.MaxSuctionPressure.Value, c.Adjusts ? 0 : 20);
    EXPECT_EQ(p.Machine.MaxSuctionPressure.IsSet, c.Adjusts ? 0 : 1);
    EXPECT_EQ(p.Grid.EdgeThickness.Value, c.Adjusts ? 0 : 0.5);
    EXPECT_EQ(p.Grid.EdgeThickness.IsSet, c.Adjusts ? 0 : 1);
  }
}

TEST(MigrateVersion, KeepsLockedValuesAndLimitsTheZero) {
  P p;
  p.Version = 13;
  p.Machine.MaxSuctionPressure.Value = 20;
  p.Machine.MaxSuctionPressure.Locked = 1;
  p.Machine.MaxSuctionPressure.IsSet = 1;
  p.Grid.EdgeThickness.Min = 0.25;
  EXPECT_TRUE(p.MigrateVersion());
  // The lock protects the 20 but not its mark, so IsSet is cleared although the value was not
  // zeroed.
  EXPECT_EQ(p.Machine.MaxSuctionPressure.Value, 20);
  EXPECT_EQ(p.Machine.MaxSuctionPressure.IsSet, 0);
  // The zero passes through the record's limits, so a minimum of 0.25 raises it to 0.25.
  EXPECT_EQ(p.Grid.EdgeThickness.Value, 0.25);
}

TEST(MParameter, LimitedClampsAndLetsNaNThrough) {
  MParameter<double> r;
  r.Min = -1;
  r.Max = 1;
  EXPECT_EQ(r.Limited(-5), -1);
  EXPECT_EQ(r.Limited(5), 1);
  EXPECT_EQ(r.Limited(0.5), 0.5);
  EXPECT_EQ(r.Limited(std::numeric_limits<double>::infinity()), 1);
  // Ordering comparisons with NaN are false, so neither limit takes effect and the caller has to
  // deal with the NaN itself. isnan is used because NaN equals nothing, itself included.
  EXPECT_TRUE(std::isnan(r.Limited(kNaN)));
}

}  // namespace
}  // namespace Vorpex
