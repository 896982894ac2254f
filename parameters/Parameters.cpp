/*
 * Fills, copies, compares and migrates the parameter set by walking the descriptor table, so a
 * record added to the table under an existing group needs no code here. The group methods hand
 * their own kGroup and object to a shared walker, which reaches the typed fields through
 * VisitRecordIn. The whole-set methods go through the groups and look after Version themselves.
 * Locked keeps a Value through copying and migration, and together with Initialised through later
 * defaults passes.
 */
#include "parameters/Parameters.h"

#include "parameters/ParameterTable.h"

namespace Vorpex {

namespace {

// Files of this version and newer need no migration.
constexpr uint32_t kFirstUnmigratedVersion = 14;

// The defaults pass over one group object's records, in table order.
void ApplyDefaults(ParameterGroup group, void* object, TechnologyMask mask) {
  // Starts again for each group, so DefaultIsPreviousValue looks back only within the group; on a
  // group's first record it would give 0.
  double previousValue = 0;
  for (const ParameterDescriptor& d : ParameterTable()) {
    if (d.Group != group) continue;
    VisitRecordIn(
        d,
        [&](auto& r) {
          using T = decltype(r.Value);
          // The constructor's mask is 31, so a record with LockMask 1 ends up locked (31 & 1 = 1).
          // A later pass with 30 would compute 0, but this test skips the block, and value, limits
          // and lock survive.
          if (!(r.Initialised && r.Locked)) {
            r.Value = r.Default = static_cast<T>(d.DefaultIsPreviousValue ? previousValue : d.Default);
            r.Min = static_cast<T>(d.Min);
            r.Max = static_cast<T>(d.Max);
            r.Locked = (mask & d.LockMask) != 0;
          }
          // Outside the block: a locked record keeps its value but loses these marks too.
          r.IsSet = 0;
          r.ForceConversion = 0;
          r.Initialised = 1;
          // Taken from Value, not from the table, so a locked record that holds 0.8 hands 0.8 on
          // to a follower.
          previousValue = static_cast<double>(r.Value);
        },
        object);
  }
}

// Both pointers must point to the struct that belongs to `group`: they are untyped, so the
// compiler cannot catch a mismatch.
void CopyUnlocked(ParameterGroup group, void* to, const void* from) {
  for (const ParameterDescriptor& d : ParameterTable()) {
    if (d.Group != group) continue;
    VisitRecordIn(
        d,
        [](auto& target, auto& source) {
          // Assigns the whole record, flags included. A locked source therefore locks an unlocked
          // target, and later copies leave it alone.
          if (!target.Locked) target = source;
        },
        to, from);
  }
}

// True when every record of the group that `include` accepts has equal values
// (==: a NaN is never equal, 0 equals -0).
template <class Include>
bool ValuesEqual(ParameterGroup group, const void* a, const void* b, Include include) {
  for (const ParameterDescriptor& d : ParameterTable()) {
    if (d.Group == group && include(d) && !ValueEqualIn(d, a, b)) return false;
  }
  return true;
}

// Zero goes through the record's own limits: with Min 0.1 and Max 5 the Value becomes 0.1. IsSet
// is cleared for a locked record as well.
void ResetForMigration(MParameter<double>& r) {
  if (!r.Locked) r.Value = r.Limited(0.0);
  r.IsSet = 0;
}

}  // namespace

void MMachineParameters::SetDefaults(TechnologyMask mask) { ApplyDefaults(kGroup, this, mask); }
void MMaterialParameters::SetDefaults(TechnologyMask mask) { ApplyDefaults(kGroup, this, mask); }
// The set's mask does not reach a group without a mask parameter, so a LockMask of 1 would have no
// effect here (30 & 1 = 0).
void MPointDistributionParameters::SetDefaults() { ApplyDefaults(kGroup, this, kSystemTechnologyMask); }
void MTopConnectionParameters::SetDefaults() { ApplyDefaults(kGroup, this, kSystemTechnologyMask); }
void MBottomConnectionParameters::SetDefaults() { ApplyDefaults(kGroup, this, kSystemTechnologyMask); }
void MConnectionTypeParameters::SetDefaults() { ApplyDefaults(kGroup, this, kSystemTechnologyMask); }
void MGridParameters::SetDefaults(TechnologyMask mask) { ApplyDefaults(kGroup, this, mask); }
void MStlInputParameters::SetDefaults() { ApplyDefaults(kGroup, this, kSystemTechnologyMask); }
void MSliceOutputParameters::SetDefaults() { ApplyDefaults(kGroup, this, kSystemTechnologyMask); }

void MMachineParameters::CopyUnlockedFrom(const MMachineParameters& o) { CopyUnlocked(kGroup, this, &o); }
void MMaterialParameters::CopyUnlockedFrom(const MMaterialParameters& o) { CopyUnlocked(kGroup, this, &o); }
void MPointDistributionParameters::CopyUnlockedFrom(const MPointDistributionParameters& o) {
  CopyUnlocked(kGroup, this, &o);
}
void MTopConnectionParameters::CopyUnlockedFrom(const MTopConnectionParameters& o) {
  CopyUnlocked(kGroup, this, &o);
}
void MBottomConnectionParameters::CopyUnlockedFrom(const MBottomConnectionParameters& o) {
  CopyUnlocked(kGroup, this, &o);
}
void MConnectionTypeParameters::CopyUnlockedFrom(const MConnectionTypeParameters& o) {
  CopyUnlocked(kGroup, this, &o);
}
void MGridParameters::CopyUnlockedFrom(const MGridParameters& o) { CopyUnlocked(kGroup, this, &o); }
void MStlInputParameters::CopyUnlockedFrom(const MStlInputParameters& o) { CopyUnlocked(kGroup, this, &o); }
void MSliceOutputParameters::CopyUnlockedFrom(const MSliceOutputParameters& o) {
  CopyUnlocked(kGroup, this, &o);
}

bool MMachineParameters::BuildEnvelopeEquals(const MMachineParameters& other) const {
  return ValuesEqual(kGroup, this, &other,
                     [](const ParameterDescriptor& d) { return d.IsUnder(kBuildEnvelopeSection); });
}

VyrVorpexParameters::VyrVorpexParameters() { SetDefaults(kConstructionTechnologyMask); }

void VyrVorpexParameters::SetDefaults(TechnologyMask mask) {
  Machine.SetDefaults(mask);
  Material.SetDefaults(mask);
  PointDistribution.SetDefaults();
  TopConnection.SetDefaults();
  BottomConnection.SetDefaults();
  ConnectionType.SetDefaults();
  Grid.SetDefaults(mask);
  StlInput.SetDefaults();
  SliceOutput.SetDefaults();
  // 0 is below 14, so MigrateVersion adjusts a set fresh from this pass unless Version is filled
  // in first.
  Version = 0;
}

void VyrVorpexParameters::CopyUnlockedFrom(const VyrVorpexParameters& other) {
  Version = other.Version;
  Machine.CopyUnlockedFrom(other.Machine);
  Material.CopyUnlockedFrom(other.Material);
  PointDistribution.CopyUnlockedFrom(other.PointDistribution);
  TopConnection.CopyUnlockedFrom(other.TopConnection);
  BottomConnection.CopyUnlockedFrom(other.BottomConnection);
  ConnectionType.CopyUnlockedFrom(other.ConnectionType);
  Grid.CopyUnlockedFrom(other.Grid);
  StlInput.CopyUnlockedFrom(other.StlInput);
  SliceOutput.CopyUnlockedFrom(other.SliceOutput);
}

bool VyrVorpexParameters::Equals(const VyrVorpexParameters& other) const {
  // Machine: the compared values outside the envelope, then the envelope.
  const auto machineOnly = [](const ParameterDescriptor& d) {
    // Envelope records are left to BuildEnvelopeEquals, which compares them whatever their
    // Compared flag says.
    return d.Compared && !d.IsUnder(kBuildEnvelopeSection);
  };
  if (!ValuesEqual(ParameterGroup::Machine, &Machine, &other.Machine, machineOnly)) return false;
  if (!Machine.BuildEnvelopeEquals(other.Machine)) return false;
  // Machine was compared above. A new group must be added to this list and to SetDefaults and
  // CopyUnlockedFrom.
  for (ParameterGroup g : {ParameterGroup::Material, ParameterGroup::PointDistribution,
                           ParameterGroup::TopConnection, ParameterGroup::BottomConnection,
                           ParameterGroup::ConnectionType, ParameterGroup::Grid, ParameterGroup::StlInput,
                           ParameterGroup::SliceOutput}) {
    if (!ValuesEqual(g, GroupAddress(*this, g), GroupAddress(other, g),
                     [](const ParameterDescriptor& d) { return d.Compared; }))
      return false;
  }
  return true;
}

// Version 13 is adjusted, 14 is not. Since Version is not raised, a second call resets both
// records again and drops unlocked values given in between.
bool VyrVorpexParameters::MigrateVersion() {
  if (Version >= kFirstUnmigratedVersion) return false;
  ResetForMigration(Machine.MaxSuctionPressure);
  ResetForMigration(Grid.EdgeThickness);
  return true;
}

}  // namespace Vorpex
