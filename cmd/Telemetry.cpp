/*
 * Turns a run's log record and its parameter set into named telemetry events made of text key and
 * value pairs. HandledPaths gathers the paths a run dealt with, ordered longest first, and
 * RunTelemetryEvents needs that list to replace them in warning and error texts by their file
 * types. File names of parts and outputs are likewise reduced to their extensions by
 * TelemetryFileType. ParametersEventProperties works on its own, from the parameter set alone.
 * Numbers pass through TelemetryNumber or Decimal, so one kind of value has one notation
 * throughout.
 */
#include "cmd/Telemetry.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "cmd/JobSetUp.h"
#include "cmd/detail/PathChecks.h"

namespace Vorpex {
namespace {

constexpr wchar_t kLogSuffix[] = L"_log.xml";

// An integer of another type fits this overload and the int64_t one equally well and would not
// compile, so callers widen it first with uint64_t{...} or through a lambda that takes int64_t.
std::wstring Decimal(uint64_t value) { return std::to_wstring(value); }
std::wstring Decimal(int64_t value) { return std::to_wstring(value); }
std::wstring Flag(bool value) { return value ? L"1" : L"0"; }

// Collects pairs in the order they are added and does not look for a key that is already there, so
// each caller must add a key once. Take moves the list out and therefore comes last.
class Properties {
 public:
  void Add(const wchar_t* key, std::wstring value) { m_List.emplace_back(key, std::move(value)); }
  void Add(const std::wstring& key, std::wstring value) { m_List.emplace_back(key, std::move(value)); }
  void Number(const wchar_t* key, double value) { Add(key, TelemetryNumber(value)); }
  TelemetryProperties Take() { return std::move(m_List); }

 private:
  TelemetryProperties m_List;
};

// Used for parts and for the support alike, so PartInfo and SupportInfo carry these measures under
// the same keys.
void AddMeasures(Properties& out, const LogProperties& properties, const LogDimensions& box) {
  out.Number(L"Volume", properties.Volume);
  out.Number(L"SurfaceArea", properties.SurfaceArea);
  out.Number(L"ContourLength", properties.ContourLength);
  out.Add(L"NumberOfTriangles", Decimal(properties.NumberOfTriangles));
  out.Number(L"MinX", box.MinX);
  out.Number(L"MaxX", box.MaxX);
  out.Number(L"MinY", box.MinY);
  out.Number(L"MaxY", box.MaxY);
  out.Number(L"MinZ", box.MinZ);
  out.Number(L"MaxZ", box.MaxZ);
}

// The prefix tells the two reinforcement groups apart within one event, as in
// "SuctionConnections.NP2P". The regular connections have a fifth count, NDGu2P, and are written
// out by RunTelemetryEvents instead.
void AddReinforcement(Properties& out, const std::wstring& prefix, const LogReinforcementConnections& c) {
  out.Add(prefix + L".NUGr2P", Decimal(c.NUGr2P));
  out.Add(prefix + L".NUF2P", Decimal(c.NUF2P));
  out.Add(prefix + L".NUGu2P", Decimal(c.NUGu2P));
  out.Add(prefix + L".NP2P", Decimal(c.NP2P));
}

// Replaces every occurrence of each path (longest first) by its file type.
std::wstring WithoutPaths(std::wstring text, const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    // An empty path is found at every position, with nothing to replace, so the loop below would
    // never end.
    if (path.empty()) continue;
    const std::wstring type = TelemetryFileType(path);
    // The search goes on behind the inserted type. A path such as ".stl" is its own type and would
    // otherwise be found again at the same place forever. With "/data/a.stl" in the list, "Cannot
    // read /data/a.stl" becomes "Cannot read .stl"; a folder without a dot in its last name has an
    // empty type and is simply cut out.
    for (size_t at = text.find(path); at != std::wstring::npos; at = text.find(path, at + type.size())) {
      text.replace(at, path.size(), type);
    }
  }
  return text;
}

TelemetryEvent MessageEvent(const wchar_t* name, const LogMessage& message,
                            const std::vector<std::wstring>& paths) {
  std::wstring description = message.Description;
  // The sub-lines are joined to the description before the paths are replaced, so one pass covers
  // both. A description "Failed" with the sub-line "Input: /d/a.stl" ends as
  // "Failed<SubInfo>Input: .stl</SubInfo>" when that path is in the list.
  for (const std::wstring& line : message.SubInfo) description += L"<SubInfo>" + line + L"</SubInfo>";
  return {name, {{L"Description", WithoutPaths(description, paths)}}};
}

// The set drops duplicates, which are common because the command line and the record can name the
// same files.
void AddPath(std::set<std::wstring>& paths, const std::wstring& path) {
  if (path.empty()) return;
  paths.insert(path);
  // The folder too, unless it is a single relative name: replacing a short
  // word everywhere would garble the messages.
  const size_t slash = path.find_last_of(L"/\\");
  if (slash == std::wstring::npos || slash == 0) return;
  const std::wstring folder = path.substr(0, slash);
  // "/data/a.stl" adds "/data" and "jobs/parts/a.stl" adds "jobs/parts", but "parts/a.stl" adds no
  // folder. For "/a.stl" the test above has already returned, as its folder text would be empty.
  if (folder[0] == L'/' || folder.find_first_of(L"/\\") != std::wstring::npos) paths.insert(folder);
}

// Machine and material keys; the envelope and resin keys only for their choice.
void AddMachineAndMaterial(Properties& p, const VyrVorpexParameters& set) {
  const auto number = [&p](const wchar_t* key, double value) { p.Number(key, value); };
  const MMachineParameters& machine = set.Machine;
  number(L"Machine.LaserBeamDiameter", machine.LaserBeamDiameter.Value);
  number(L"Machine.MaxRecoaterLoadDistribution", machine.MaxRecoaterLoadDistribution.Value);
  number(L"Machine.MaxSuctionPressure", machine.MaxSuctionPressure.Value);
  // The stored shape is a plain integer, so it is compared with the enumerators' values. A value
  // that matches neither shape adds no shape key and no envelope keys, and the event then says
  // nothing about the platform's size.
  if (machine.PlatformShape.Value == static_cast<int32_t>(PlatformShape::Rectangular)) {
    const MRectangularBuildEnvelope& e = machine.RectangularBuildEnvelope;
    p.Add(L"Machine.PlatformShape", L"Rectangular");
    number(L"Machine.MinX", e.MinX.Value);
    number(L"Machine.MaxX", e.MaxX.Value);
    number(L"Machine.MinY", e.MinY.Value);
    number(L"Machine.MaxY", e.MaxY.Value);
    number(L"Machine.MinZ", e.MinZ.Value);
    number(L"Machine.MaxZ", e.MaxZ.Value);
  } else if (machine.PlatformShape.Value == static_cast<int32_t>(PlatformShape::Circular)) {
    const MCircularBuildEnvelope& e = machine.CircularBuildEnvelope;
    p.Add(L"Machine.PlatformShape", L"Circular");
    number(L"Machine.Radius", e.Radius.Value);
    number(L"Machine.CenterX", e.CenterX.Value);
    number(L"Machine.CenterY", e.CenterY.Value);
    number(L"Machine.MinZ", e.MinZ.Value);
    number(L"Machine.MaxZ", e.MaxZ.Value);
  }
  // Only resin has further material values to report; a type that is neither resin nor powder
  // leaves out Material.Type as well.
  if (set.Material.Type.Value == static_cast<int32_t>(MaterialType::Resin)) {
    const MResinParameters& resin = set.Material.Resin;
    p.Add(L"Material.Type", L"Resin");
    number(L"Material.DensityLiquidPhase", resin.DensityLiquidPhase.Value);
    number(L"Material.DensitySolidPhase", resin.DensitySolidPhase.Value);
    number(L"Material.YoungModulusSolidPhaseNonUVFinished", resin.YoungModulusSolidPhaseNonUVFinished.Value);
    number(L"Material.TensileStrain", resin.TensileStrain.Value);
  } else if (set.Material.Type.Value == static_cast<int32_t>(MaterialType::Powder)) {
    p.Add(L"Material.Type", L"Powder");
  }
}

// Grid keys; the foundation's keys only for its type.
void AddGrid(Properties& p, const MGridParameters& grid) {
  const auto number = [&p](const wchar_t* key, double value) { p.Number(key, value); };
  // The int64_t parameter widens the setting's own integer type and so settles which Decimal is
  // called.
  const auto integer = [&p](const wchar_t* key, int64_t value) { p.Add(key, Decimal(value)); };
  const auto flag = [&p](const wchar_t* key, bool value) { p.Add(key, Flag(value)); };
  number(L"Grid.DiamondWidth", grid.DiamondWidth.Value);
  number(L"Grid.DiamondAngle", grid.DiamondAngle.Value);
  number(L"Grid.EdgeWidth", grid.EdgeWidth.Value);
  number(L"Grid.EdgeThickness", grid.EdgeThickness.Value);
  integer(L"Grid.ColumnHeightToWidthRatio", grid.ColumnHeightToWidthRatio.Value);
  integer(L"Grid.InnerHullReductionPower2MultipleOfDiamond", grid.InnerHullReductionPower2MultipleOfDiamond.Value);
  integer(L"Grid.HullReductionPower2MultipleOfDiamond", grid.HullReductionPower2MultipleOfDiamond.Value);
  number(L"Grid.MarginToPart", grid.MarginToPart.Value);
  integer(L"Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth",
          grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value);
  number(L"Grid.RotationAroundZ", grid.RotationAroundZ.Value);
  flag(L"Grid.MinimizePerforations", grid.MinimizePerforations.Value);
  // The foundation type decides which group of settings is reported, so values of a type not
  // chosen stay out of the event. An integer outside the enumeration reaches the default and adds
  // no key.
  switch (static_cast<FoundationType>(grid.FoundationType.Value)) {
    case FoundationType::None:
      p.Add(L"Grid.FoundationType", L"None");
      break;
    case FoundationType::Baseplate:
      p.Add(L"Grid.FoundationType", L"Baseplate");
      number(L"Grid.BaseplateHeight", grid.Baseplate.BaseplateHeight.Value);
      number(L"Grid.BaseplateOffset", grid.Baseplate.BaseplateOffset.Value);
      number(L"Grid.BaseplateMargin", grid.Baseplate.BaseplateMargin.Value);
      break;
    case FoundationType::Grid:
      p.Add(L"Grid.FoundationType", L"Grid");
      number(L"Grid.MaxFoundationHeight", grid.Foundation.MaxFoundationHeight.Value);
      number(L"Grid.MaxFoundationNotchHeight", grid.Foundation.MaxFoundationNotchHeight.Value);
      flag(L"Grid.RigidFoundationStart", grid.Foundation.RigidFoundationStart.Value);
      break;
    default:
      break;
  }
}

}  // namespace

std::wstring TelemetryFileType(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of(L'.');
  // A dot before the last separator belongs to a folder: in "/data.v2/part" the dot is at 5 and
  // the name starts at 9, so the result is empty. The dot itself is part of the type, and only the
  // last extension counts: "a.tar.gz" gives ".gz".
  if (dot == std::wstring::npos || dot < start) return {};
  return path.substr(dot);
}

std::wstring TelemetryNumber(double value) {
  // Large enough for any double in fixed notation: the largest has 309 digits before the point,
  // and sign, point and six decimals bring that to 317 characters.
  char buffer[400];
  // Unlike stream or printf output, this ignores the locale, so the decimal sign is a point
  // everywhere: 2.5 gives "2.500000". It writes no terminating null, which is why the text is
  // built up to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return L"0.000000";
  return std::wstring(buffer, result.ptr);
}

std::vector<std::wstring> HandledPaths(const CommandLineSettings& settings,
                                       const std::vector<ZipDestination>& zips,
                                       const VyrVorpexLoggerInfo& record) {
  std::set<std::wstring> paths;
  AddPath(paths, settings.DefaultParameterFile);
  AddPath(paths, settings.LogPath);
  AddPath(paths, settings.CommandFile);
  AddPath(paths, settings.CommandFileFolder);
  for (const InputSequence& sequence : settings.InputSequences) {
    AddPath(paths, sequence.InputPath);
    // The derived log and point file names are added whether or not the run used them, since
    // messages may name files the command line did not spell out.
    AddPath(paths, DerivedFileName(sequence.InputPath, kLogSuffix));
    AddPath(paths, PointFileName(sequence.InputPath));
    for (const std::wstring& output : sequence.Outputs) AddPath(paths, output);
    for (const std::wstring& output : sequence.BaseplateOutputs) AddPath(paths, output);
    AddPath(paths, sequence.ParameterFile);
    AddPath(paths, sequence.ReusePointsPath);
    AddPath(paths, sequence.WritePointsPath);
    AddPath(paths, sequence.NoSupportZonePath);
  }
  for (const ZipDestination& zip : zips) {
    AddPath(paths, zip.ZipPath);
    AddPath(paths, zip.Folder);
  }
  // The record's names are added besides those of the command line, so a message that uses the
  // record's spelling of a path is matched too.
  for (const LogPartInfo& part : record.Platform.Parts) {
    AddPath(paths, part.InputFileName);
    AddPath(paths, part.ParameterFileName);
    AddPath(paths, part.NoSupportVolumeInputFileName);
  }
  for (const std::wstring& output : record.Platform.Support.OutputFileName) AddPath(paths, output);
  std::vector<std::wstring> ordered(paths.begin(), paths.end());
  // Longest first, so a folder never cuts into a path that holds it; ties in text order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  // The order matters to WithoutPaths: if "/data/parts" went first, "/data/parts/a.stl" would
  // shrink to "/a.stl" and the full path would no longer be found in it.
  return ordered;
}

// Builds the events in a fixed order: system, general, one for each part, support, one for each
// output file, then warnings and errors. A run with two parts, one output and one warning gives
// seven events. The handledPaths list should come from HandledPaths, since its order is relied on
// and not checked here.
std::vector<TelemetryEvent> RunTelemetryEvents(const VyrVorpexLoggerInfo& record,
                                               const std::vector<std::wstring>& handledPaths) {
  std::vector<TelemetryEvent> events;
  Properties system;
  system.Add(L"OperatingSystem", record.System.OperatingSystem);
  system.Add(L"Processor", record.System.Processor);
  system.Add(L"Ram", Decimal(record.System.Ram));
  system.Add(L"NumPhysicalCores", Decimal(uint64_t{record.System.NumPhysicalCores}));
  system.Add(L"NumLogicalCores", Decimal(uint64_t{record.System.NumLogicalCores}));
  events.push_back({L"SystemInfo", system.Take()});

  Properties general;
  general.Add(L"StartTime", record.General.StartTime);
  general.Add(L"NumCoresLimit", Decimal(uint64_t{record.General.NumCoresLimit}));
  general.Add(L"OperationInfo", record.Status.OperationInfo);
  general.Add(L"ElapsedTime", Decimal(record.Status.ElapsedTime));
  events.push_back({L"GeneralInfo", general.Take()});

  for (const LogPartInfo& part : record.Platform.Parts) {
    Properties p;
    p.Add(L"InputFileType", TelemetryFileType(part.InputFileName));
    // Without a no-support zone the key is left out, which differs from a zone file without an
    // extension: that one sends the key with an empty value.
    if (!part.NoSupportVolumeInputFileName.empty()) {
      p.Add(L"NoSupportZoneFileType", TelemetryFileType(part.NoSupportVolumeInputFileName));
    }
    p.Add(L"PointCalculationsReused", Flag(part.PointCalculationsReused));
    AddMeasures(p, part.Properties, part.Dimensions);
    events.push_back({L"PartInfo", p.Take()});
  }

  const LogSupportInfo& support = record.Platform.Support;
  Properties s;
  AddMeasures(s, support.Properties, support.Dimensions);
  const LogNormalConnections& normal = support.Connections.NormalConnections;
  s.Add(L"RegularConnections.NUGr2P", Decimal(normal.NUGr2P));
  s.Add(L"RegularConnections.NUF2P", Decimal(normal.NUF2P));
  s.Add(L"RegularConnections.NUGu2P", Decimal(normal.NUGu2P));
  s.Add(L"RegularConnections.NDGu2P", Decimal(normal.NDGu2P));
  s.Add(L"RegularConnections.NP2P", Decimal(normal.NP2P));
  AddReinforcement(s, L"BalancingConnections", support.Connections.BalancingReinforcementConnections);
  AddReinforcement(s, L"SuctionConnections", support.Connections.SuctionReinforcementConnections);
  // Sent even when the record holds no output file, so the connection counts are reported for each
  // run, zeros included.
  events.push_back({L"SupportInfo", s.Take()});

  for (const std::wstring& output : support.OutputFileName) {
    events.push_back({L"OutputFileInfo", {{L"Format", TelemetryFileType(output)}}});
  }
  for (const LogMessage& warning : record.Warnings) events.push_back(MessageEvent(L"Warning", warning, handledPaths));
  for (const LogMessage& error : record.Errors) events.push_back(MessageEvent(L"Error", error, handledPaths));
  return events;
}

// Flattens the parameter set into one list whose keys carry the group as a prefix. Choices among
// shapes, materials and foundation types bring only the keys of the chosen kind, so the number of
// properties varies from set to set and a reader must go by key, not by position.
TelemetryProperties ParametersEventProperties(const VyrVorpexParameters& set) {
  Properties p;
  const auto number = [&p](const wchar_t* key, double value) { p.Number(key, value); };
  const auto integer = [&p](const wchar_t* key, int64_t value) { p.Add(key, Decimal(value)); };
  const auto flag = [&p](const wchar_t* key, bool value) { p.Add(key, Flag(value)); };

  p.Add(L"Version", Decimal(uint64_t{set.Version}));
  AddMachineAndMaterial(p, set);
  const MPointDistributionParameters& points = set.PointDistribution;
  number(L"PointDistribution.PointInfluenceRegion", points.PointInfluenceRegion.Value);
  number(L"PointDistribution.BorderPointInfluenceRegion", points.BorderPointInfluenceRegion.Value);
  number(L"PointDistribution.NoSupportOffset", points.NoSupportOffset.Value);
  number(L"PointDistribution.XYOffset", points.XYOffset.Value);
  number(L"PointDistribution.MinimumSelfSupportAngle", points.MinimumSelfSupportAngle.Value);
  const MTopConnectionParameters& top = set.TopConnection;
  number(L"TopConnection.Penetration", top.Penetration.Value);
  number(L"TopConnection.InteriorPointContactWidth", top.InteriorPointContactWidth.Value);
  number(L"TopConnection.BorderPointContactWidth", top.BorderPointContactWidth.Value);
  number(L"TopConnection.AnchorContactWidth", top.AnchorContactWidth.Value);
  number(L"TopConnection.HorizontalConnectionHeight", top.HorizontalConnectionHeight.Value);
  number(L"TopConnection.ContactMargin", top.ContactMargin.Value);
  number(L"TopConnection.CloseToPartWidth", top.CloseToPartWidth.Value);
  number(L"TopConnection.Width", top.Width.Value);
  const MBottomConnectionParameters& bottom = set.BottomConnection;
  number(L"BottomConnection.Penetration", bottom.Penetration.Value);
  number(L"BottomConnection.ContactWidth", bottom.ContactWidth.Value);
  number(L"BottomConnection.ContactMargin", bottom.ContactMargin.Value);
  number(L"BottomConnection.Width", bottom.Width.Value);
  // These values come from ConnectionType but go out under the prefix GussetPreference, so a
  // search for the member's name does not find the keys.
  const MConnectionTypeParameters& gusset = set.ConnectionType;
  number(L"GussetPreference.GussetPreferenceFactor", gusset.GussetPreferenceFactor.Value);
  number(L"GussetPreference.PreferenceHeightTreshold", gusset.PreferenceHeightTreshold.Value);
  integer(L"GussetPreference.MaxGussetOffsetMultipleOfDiamond", gusset.MaxGussetOffsetMultipleOfDiamond.Value);
  AddGrid(p, set.Grid);
  number(L"StlInput.LayerThickness", set.StlInput.LayerThickness.Value);
  // The position goes out as a word, not as the stored integer; a value outside the enumeration
  // adds no key at all.
  switch (static_cast<SlicePosition>(set.StlInput.SlicePosition.Value)) {
    case SlicePosition::Top: p.Add(L"StlInput.SlicePosition", L"Top"); break;
    case SlicePosition::Middle: p.Add(L"StlInput.SlicePosition", L"Middle"); break;
    case SlicePosition::Bottom: p.Add(L"StlInput.SlicePosition", L"Bottom"); break;
    default: break;
  }
  integer(L"SliceOutput.SliResolution", set.SliceOutput.SliResolution.Value);
  // Like other numbers this is cut to six decimals, so a unit size below 0.0000005 would read as
  // "0.000000".
  number(L"SliceOutput.CliUnitSize", static_cast<double>(set.SliceOutput.CliUnitSize.Value));
  flag(L"SliceOutput.SlcForceSUPPORTType", set.SliceOutput.SlcForceSUPPORTType.Value);
  return p.Take();
}

}  // namespace Vorpex
