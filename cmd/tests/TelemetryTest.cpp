/*
 * Checks how a run's log record and a parameter set become ordered lists of named text properties,
 * and when those reach the telemetry log. The first tests call the conversion functions directly
 * and compare event names, keys and formatted values. The TelemetrySwitch tests then drive a
 * client over registry roots and a data folder inside a temporary folder, reading back the log
 * file it writes. The last test runs the whole program in a sandbox, where the stored switch must
 * be in place before the run starts.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/Periphery.h"
#include "cmd/StartUp.h"
#include "cmd/Telemetry.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/Registry.h"
#include "platform/UserDataFolder.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;

namespace fs = std::filesystem;

// Drops the properties so that the order of events, repeats included, can be compared in one
// expectation.
std::vector<std::wstring> Names(const std::vector<TelemetryEvent>& events) {
  std::vector<std::wstring> names;
  for (const TelemetryEvent& event : events) names.push_back(event.Name);
  return names;
}

// Keeps the keys in their stored order, so comparing the result with a list checks sequence as
// well as presence.
std::vector<std::wstring> Keys(const TelemetryProperties& properties) {
  std::vector<std::wstring> keys;
  for (const auto& [key, value] : properties) keys.push_back(key);
  return keys;
}

// Returns the first match. An empty optional means the key is absent, which differs from a key
// stored with empty text: the second part of TwoPartRun has an InputFileType of "", but no
// NoSupportZoneFileType at all. Comparing the result with L"" therefore fails for a missing key.
std::optional<std::wstring> ValueOf(const TelemetryProperties& properties, const std::wstring& key) {
  for (const auto& [k, v] : properties) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Builds a record with two deliberately unequal parts: the first has a no-support zone, a reuse
// flag and a volume, the second just a path whose folder contains a dot. Fields not set here keep
// their defaults, and the tests rely on that, for example for the empty Processor and the zero
// core counts.
VyrVorpexLoggerInfo TwoPartRun() {
  VyrVorpexLoggerInfo record;
  record.System.OperatingSystem = L"Linux";
  record.System.Ram = 16384;
  record.General.StartTime = L"2026-12-14T02:00:00";
  record.Status.OperationInfo = L"Operation OK";
  record.Status.ElapsedTime = 1234;
  LogPartInfo first;
  first.InputFileName = L"/jobs/a/part.STL";
  first.NoSupportVolumeInputFileName = L"/jobs/a/zone.stl";
  first.PointCalculationsReused = true;
  first.Properties.Volume = 0.125;
  LogPartInfo second;
  second.InputFileName = L"/jobs/b.d/part";
  record.Platform.Parts = {first, second};
  record.Platform.Support.OutputFileName = {L"/jobs/out/supports.slc"};
  // This is 2 to the power 32, one more than an unsigned 32-bit integer can hold. A count narrowed
  // to 32 bits on its way to the event would come out as 0.
  record.Platform.Support.Connections.SuctionReinforcementConnections.NP2P = 4294967296u;
  record.Warnings.push_back({L"Thin wall", {L"layer 3"}});
  return record;
}

TEST(RunTelemetry, EventsComeInOrderWithTheirKeys) {
  const std::vector<TelemetryEvent> events = RunTelemetryEvents(TwoPartRun(), {});
  // Each part gives its own PartInfo, so the indexes below are 0 system, 1 general, 2 and 3 parts,
  // 4 supports, 5 output file and 6 warning. Another part in the record would shift everything
  // after it.
  EXPECT_EQ(Names(events), (std::vector<std::wstring>{L"SystemInfo", L"GeneralInfo", L"PartInfo", L"PartInfo",
                                                       L"SupportInfo", L"OutputFileInfo", L"Warning"}));
  EXPECT_EQ(events[0].Properties,
            (TelemetryProperties{{L"OperatingSystem", L"Linux"}, {L"Processor", L""}, {L"Ram", L"16384"},
                                 {L"NumPhysicalCores", L"0"}, {L"NumLogicalCores", L"0"}}));
  EXPECT_EQ(events[1].Properties,
            (TelemetryProperties{{L"StartTime", L"2026-12-14T02:00:00"}, {L"NumCoresLimit", L"0"},
                                 {L"OperationInfo", L"Operation OK"}, {L"ElapsedTime", L"1234"}}));
  const std::vector<std::wstring> partKeys = {L"InputFileType", L"NoSupportZoneFileType", L"PointCalculationsReused",
                                              L"Volume", L"SurfaceArea", L"ContourLength", L"NumberOfTriangles",
                                              L"MinX", L"MaxX", L"MinY", L"MaxY", L"MinZ", L"MaxZ"};
  EXPECT_EQ(Keys(events[2].Properties), partKeys);
  // The case of the extension is kept as given: .STL here, .stl for the zone file.
  EXPECT_EQ(ValueOf(events[2].Properties, L"InputFileType"), L".STL");
  EXPECT_EQ(ValueOf(events[2].Properties, L"NoSupportZoneFileType"), L".stl");
  EXPECT_EQ(ValueOf(events[2].Properties, L"PointCalculationsReused"), L"1");
  EXPECT_EQ(ValueOf(events[2].Properties, L"Volume"), L"0.125000");
  // The box that was never set is still reported, as its markers.
  EXPECT_EQ(ValueOf(events[2].Properties, L"MaxX"), L"0.000000");
  // The unset minimum is as long as DBL_MAX in fixed notation: 309 digits, then a point and six
  // decimals, 316 characters with no minus sign.
  EXPECT_EQ(ValueOf(events[2].Properties, L"MinX")->size(), 309u + 7u);
  // A part without a no-support zone has no such key; a dot only in a folder is no type.
  EXPECT_FALSE(ValueOf(events[3].Properties, L"NoSupportZoneFileType"));
  EXPECT_EQ(ValueOf(events[3].Properties, L"InputFileType"), L"");
  // The three connection groups differ: NDGu2P is reported for the regular connections and not for
  // the balancing or suction ones.
  const std::vector<std::wstring> supportKeys = {
      L"Volume", L"SurfaceArea", L"ContourLength", L"NumberOfTriangles", L"MinX", L"MaxX", L"MinY", L"MaxY",
      L"MinZ", L"MaxZ", L"RegularConnections.NUGr2P", L"RegularConnections.NUF2P", L"RegularConnections.NUGu2P",
      L"RegularConnections.NDGu2P", L"RegularConnections.NP2P", L"BalancingConnections.NUGr2P",
      L"BalancingConnections.NUF2P", L"BalancingConnections.NUGu2P", L"BalancingConnections.NP2P",
      L"SuctionConnections.NUGr2P", L"SuctionConnections.NUF2P", L"SuctionConnections.NUGu2P",
      L"SuctionConnections.NP2P"};
  EXPECT_EQ(Keys(events[4].Properties), supportKeys);
  EXPECT_EQ(ValueOf(events[4].Properties, L"SuctionConnections.NP2P"), L"4294967296");
  EXPECT_EQ(events[5].Properties, (TelemetryProperties{{L"Format", L".slc"}}));
  // Sub-information is joined to the main text inside SubInfo tags, so a warning stays a single
  // Description property.
  EXPECT_EQ(events[6].Properties, (TelemetryProperties{{L"Description", L"Thin wall<SubInfo>layer 3</SubInfo>"}}));
}

TEST(RunTelemetry, FileTypes) {
  const struct {
    const wchar_t* Path;
    const wchar_t* Type;
  } rows[] = {{L"part.STL", L".STL"},        {L"/a/b/part.stl", L".stl"},   {L"/a.b/part", L""},
              {L"C:\\x.y\\part", L""},        {L"C:\\x\\part.Slc", L".Slc"}, {L"archive.tar.gz", L".gz"},
              {L".hidden", L".hidden"},       {L"", L""},                    {L"/jobs/", L""},
              {L"out.zip", L".zip"}};
  for (const auto& row : rows) EXPECT_EQ(TelemetryFileType(row.Path), row.Type) << row.Path;
}

TEST(RunTelemetry, NumbersAreFixedWithSixDecimalsInAnyLocale) {
  // 1e-7 is below half of the last decimal and becomes zeros, while 2.0000005 is expected to round
  // up to 2.000001.
  const struct {
    double Value;
    const wchar_t* Text;
  } rows[] = {{0.125, L"0.125000"}, {-1.5, L"-1.500000"}, {0, L"0.000000"}, {1e-7, L"0.000000"},
              {2.0000005, L"2.000001"}, {123456789.0, L"123456789.000000"}};
  // The pointer setlocale returns may be overwritten by later calls, so the name is copied before
  // the loop changes the locale.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    // A null result means the locale is not installed and the current one is unchanged, so it is
    // skipped. German and French matter because their decimal separator is a comma.
    if (std::setlocale(LC_NUMERIC, locale) == nullptr) continue;
    for (const auto& row : rows) EXPECT_EQ(TelemetryNumber(row.Value), row.Text) << locale;
  }
  // The locale is process-wide, so it is put back for the tests that run afterwards.
  std::setlocale(LC_NUMERIC, old.c_str());
  const std::wstring largest = TelemetryNumber(DBL_MAX);
  EXPECT_EQ(largest.size(), 309u + 7u);
  EXPECT_EQ(largest.substr(0, 6), L"179769");
  EXPECT_TRUE(largest.ends_with(L".000000"));
}

TEST(ParametersTelemetry, CircularPowderWithoutFoundation) {
  VyrVorpexParameters set;
  set.Version = 3;
  set.Machine.PlatformShape.Value = static_cast<int32_t>(PlatformShape::Circular);
  set.Machine.CircularBuildEnvelope.Radius.Value = 0.125;
  set.Material.Type.Value = static_cast<int32_t>(MaterialType::Powder);
  set.Grid.FoundationType.Value = static_cast<int32_t>(FoundationType::None);
  set.Grid.MinimizePerforations.Value = true;
  set.SliceOutput.SliResolution.Value = 65535;
  const TelemetryProperties properties = ParametersEventProperties(set);
  const std::vector<std::wstring> keys = Keys(properties);
  // The first twelve keys are compared as a block because they show the choices taking effect in
  // place: the circular platform puts Radius, CenterX and CenterY before the shared MinZ and MaxZ,
  // and powder adds nothing between Material.Type and the point distribution keys.
  const std::vector<std::wstring> head(keys.begin(), keys.begin() + 12);
  EXPECT_EQ(head, (std::vector<std::wstring>{L"Version", L"Machine.LaserBeamDiameter",
                                             L"Machine.MaxRecoaterLoadDistribution", L"Machine.MaxSuctionPressure",
                                             L"Machine.PlatformShape", L"Machine.Radius", L"Machine.CenterX",
                                             L"Machine.CenterY", L"Machine.MinZ", L"Machine.MaxZ", L"Material.Type",
                                             L"PointDistribution.PointInfluenceRegion"}));
  EXPECT_EQ(keys.size(), 48u);
  EXPECT_EQ(ValueOf(properties, L"Version"), L"3");
  EXPECT_EQ(ValueOf(properties, L"Machine.PlatformShape"), L"Circular");
  EXPECT_EQ(ValueOf(properties, L"Machine.Radius"), L"0.125000");
  EXPECT_EQ(ValueOf(properties, L"Material.Type"), L"Powder");
  EXPECT_EQ(ValueOf(properties, L"Grid.FoundationType"), L"None");
  EXPECT_EQ(ValueOf(properties, L"Grid.MinimizePerforations"), L"1");
  // 65535 is the largest unsigned 16-bit value; read as signed it would be printed as -1.
  EXPECT_EQ(ValueOf(properties, L"SliceOutput.SliResolution"), L"65535");
  // Keys belonging to a choice that was not made are left out altogether, not sent with empty or
  // zero values.
  for (const wchar_t* absent : {L"Machine.MinX", L"Material.DensityLiquidPhase", L"Grid.BaseplateHeight",
                                L"Grid.MaxFoundationHeight", L"Grid.RigidFoundationStart", L"Machine.Type"}) {
    EXPECT_FALSE(ValueOf(properties, absent)) << absent;
  }
  EXPECT_EQ(keys.back(), L"SliceOutput.SlcForceSUPPORTType");
}

TEST(ParametersTelemetry, ConditionalKeysOfTheOtherChoices) {
  // The choices are raw integers so that the last row can hold values matching no known option.
  // There even the key of the choice itself disappears, and MinZ goes with the platform shape,
  // while independent keys such as the laser beam diameter stay.
  const struct {
    int32_t Shape, Material, Foundation, Slice;
    std::vector<const wchar_t*> Present, Absent;
  } rows[] = {
      {0, 0, 1, 1, {L"Machine.MinX", L"Material.TensileStrain", L"Grid.BaseplateMargin", L"StlInput.SlicePosition"},
       {L"Machine.Radius", L"Grid.MaxFoundationHeight"}},
      {0, 0, 2, 2, {L"Grid.MaxFoundationNotchHeight", L"Grid.RigidFoundationStart"}, {L"Grid.BaseplateHeight"}},
      {5, 9, 7, 9, {L"Machine.LaserBeamDiameter"},
       {L"Machine.PlatformShape", L"Machine.MinZ", L"Material.Type", L"Grid.FoundationType",
        L"StlInput.SlicePosition"}},
  };
  for (const auto& row : rows) {
    VyrVorpexParameters set;
    set.Machine.PlatformShape.Value = row.Shape;
    set.Material.Type.Value = row.Material;
    set.Grid.FoundationType.Value = row.Foundation;
    set.StlInput.SlicePosition.Value = row.Slice;
    const TelemetryProperties properties = ParametersEventProperties(set);
    for (const wchar_t* key : row.Present) EXPECT_TRUE(ValueOf(properties, key)) << key;
    for (const wchar_t* key : row.Absent) EXPECT_FALSE(ValueOf(properties, key)) << key;
  }
}

TEST(RunTelemetry, HandledPathsBecomeFileTypesInWarningsAndErrors) {
  CommandLineSettings settings;
  settings.DefaultParameterFile = L"/home/ann/jobs/default.vorpex_par";
  InputSequence sequence;
  sequence.InputPath = L"/home/ann/jobs/bracket.stl";
  sequence.Outputs = {L"/srv/out/bracket.zip"};
  settings.InputSequences = {sequence};
  // Pairs the archive the user asked for with the temporary file packed into it. The first error
  // below names that temporary file, which appears nowhere in the settings.
  const std::vector<ZipDestination> zips = {{L"/srv/out/bracket.zip", L"/tmp/Veltrane-1/1234/bracket.slc"}};
  VyrVorpexLoggerInfo record;
  record.Errors.push_back({L"Failed to write file", {L"/tmp/Veltrane-1/1234/bracket.slc"}});
  // The .vorpex_pnts path is listed in neither the settings nor the archives; it shares folder and
  // stem with the input bracket.stl. The sub-information is a bare folder, which has no type and
  // so shrinks to nothing.
  record.Errors.push_back({L"Cannot read /home/ann/jobs/bracket.vorpex_pnts", {L"/home/ann/jobs"}});
  record.Warnings.push_back({L"File does not exist", {L"/home/ann/jobs/default.vorpex_par"}});
  const std::vector<TelemetryEvent> events = RunTelemetryEvents(record, HandledPaths(settings, zips, record));
  // With no parts and no output files the events are system, general, supports, one warning and
  // two errors. Warnings come before errors although the errors were added first. The assertion
  // stops the test before the indexes below could run past the end.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(ValueOf(events[3].Properties, L"Description"), L"File does not exist<SubInfo>.vorpex_par</SubInfo>");
  EXPECT_EQ(ValueOf(events[4].Properties, L"Description"), L"Failed to write file<SubInfo>.slc</SubInfo>");
  EXPECT_EQ(ValueOf(events[5].Properties, L"Description"),
            L"Cannot read .vorpex_pnts<SubInfo></SubInfo>");
}

// Gives each test its own registry roots and data folder under one temporary folder. The order of
// the members matters: folder_ is built first because the other two take their paths from it, and
// it is destroyed last.
class TelemetrySwitch : public ::testing::Test {
 protected:
  fs::path LogFile() const { return folder_.Path() / "data" / "Veltrane" / "telemetry.log"; }

  Platform::testing::TempFolder folder_;
  Platform::ScopedRegistryRoots roots_{folder_.Path() / "machine", folder_.Path() / "user"};
  Platform::ScopedUserDataFolder data_{folder_.Path() / "data"};
};

TEST_F(TelemetrySwitch, EventsOnlyWhenTheSwitchTurns) {
  // An event marks a change of the effective state, where just 1 counts as on. Opting in from 7 is
  // thus a change and logs EnableTelemetry, while opting out from 7 logs nothing, as it was
  // already off.
  const struct {
    std::optional<uint32_t> Before;
    bool OptIn;
    const char* Event;  // null: none
  } rows[] = {{std::nullopt, true, "EnableTelemetry"}, {0u, true, "EnableTelemetry"},
              {7u, true, "EnableTelemetry"},           {1u, true, nullptr},
              {1u, false, "DisableTelemetry"},         {0u, false, nullptr},
              {std::nullopt, false, nullptr},          {7u, false, nullptr}};
  for (const auto& row : rows) {
    // The folder is shared by the rows, so the log of the previous row has to go first; removing a
    // file that does not exist is no error.
    fs::remove(LogFile());
    const auto key = Platform::RegistryKey::Create(Platform::RegistryHive::CurrentUser, kProgramRegistryKey);
    ASSERT_TRUE(key);
    if (row.Before) {
      ASSERT_EQ(key->WriteDword(kEnableTelemetryValue, *row.Before), Platform::RegistryResult::Ok);
    } else {
      // Deleting the file behind the key clears what the previous row stored, which gives a truly
      // unset value.
      fs::remove(key->File());
    }
    TelemetryClient client = CreateTelemetryClient();
    ASSERT_TRUE(InitializeTelemetry(client.get(), kProductVersionText));
    // Success is expected in every row, including those where the switch already had the requested
    // state.
    EXPECT_TRUE(row.OptIn ? SetTelemetryOptIn(client.get()) : SetTelemetryOptOut(client.get()));
    const std::string text = ReadFileBytes(LogFile());
    if (row.Event == nullptr) {
      EXPECT_EQ(text, "") << row.Before.value_or(99) << row.OptIn;
    } else {
      // The leading space and the newline pin the whole name at the end of its line, so a longer
      // name containing it would not match.
      EXPECT_NE(text.find(std::string(" ") + row.Event + "\n"), std::string::npos) << text;
    }
  }
}

TEST_F(TelemetrySwitch, AnInertClientDropsEverything) {
  // InitializeTelemetry is deliberately not called. Both kinds of send must then be harmless, and
  // not even the data folder may appear.
  TelemetryClient client = CreateTelemetryClient();
  SendTelemetryEvent(client.get(), TelemetrySwitchEvent::InvalidTelemetryRegValue);
  SendRunTelemetry(client.get(), TwoPartRun(), {});
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_FALSE(fs::exists(folder_.Path() / "data"));
}

// The program as it runs: only a stored 1 lets anything be recorded, and a
// failed run's events name no folder.
TEST(TelemetryProgram, RecordsOnlyWhenTheSwitchIsOne) {
  const struct {
    std::optional<uint32_t> Switch;
    bool Recorded;
  } rows[] = {{0u, false}, {std::nullopt, false}, {7u, false}, {1u, true}};
  for (const auto& row : rows) {
    // A new sandbox for each row keeps one run's log and setting from reaching the next.
    testing::ProgramSandbox sandbox;
    sandbox.CopySample("default.vorpex_par");
    // The text stops in the middle of a vertex, after two of its three coordinates, so the run
    // fails. Exit code 4 is expected in all four rows, whatever the switch.
    sandbox.Write("broken.stl", "solid broken\n facet normal 0 0 1\n  outer loop\n   vertex 1 2\n");
    if (row.Switch) sandbox.SetSettingDword(L"EnableTelemetry", *row.Switch);
    const testing::ProgramResult result =
        sandbox.Run({"@/default.vorpex_par", "@/broken.stl", "@/broken_supports.stl"});
    EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
    const fs::path file = sandbox.DataFolder() / "Veltrane" / "telemetry.log";
    EXPECT_EQ(fs::exists(file), row.Recorded) << row.Switch.value_or(99);
    // Every run appends to the history, whatever the switch.
    EXPECT_TRUE(fs::exists(sandbox.DataFolder() / "Veltrane" / "Vorpex7.3.0.176" / "log.vhl"));
    if (!row.Recorded) continue;
    const std::string text = ReadFileBytes(file);
    for (const char* event : {" Parameters ", " SystemInfo ", " GeneralInfo ", " PartInfo ", " SupportInfo ",
                              " Error "}) {
      EXPECT_NE(text.find(event), std::string::npos) << event;
    }
    EXPECT_EQ(text.find(sandbox.Work().string()), std::string::npos) << text;
    // The input and output names both contain this word, so its absence shows that file names are
    // left out as well as folders.
    EXPECT_EQ(text.find("broken"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace Vorpex
