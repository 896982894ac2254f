// Seeds of the program file targets, written by the system's own writers:
// the parameter file, the settings store, the run log, command-line text and
// the front end's settings profile.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/CommandLine.h"
#include "cmd/CommandLineText.h"
#include "documents/SAXWriter.h"
#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/Targets.h"
#include "gui/common/GuiSettingsProfile.h"
#include "parameters/ParameterFile.h"
#include "parameters/Parameters.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "runlog/LoggerInfo.h"
#include "runlog/LoggerInfoFile.h"

namespace Vorpex::Fuzz::detail {
namespace {

using Platform::RegistryHive;
using Platform::RegistryKey;
using Platform::RegistryResult;

// Writes a default-constructed parameter set through a SAX writer. With xml set, level and
// compression are ignored; otherwise both go to OpenWithLevel. Returns false as soon as opening,
// writing or finishing fails, and the finishing step runs only after the parameters were written.
bool SaveParametersAs(const std::filesystem::path& path, bool xml, uint32_t level, int compression) {
  const VyrVorpexParameters set;
  VyrSAX::SAXWriter writer;
  if (!(xml ? writer.OpenXml(path.wstring()) : writer.OpenWithLevel(path.wstring(), level, compression, false))) {
    return false;
  }
  VyrVorpexParametersOutputFile output(set, writer, true);
  return output.WriteParameters() && writer.FinishSimpleSave();
}

// Builds a run log in memory with its lists filled, so that the saved seed has repeated elements
// for parts, output files and message details. The values are samples and need not agree with each
// other.
VyrVorpexLoggerInfo SampleRunLog() {
  VyrVorpexLoggerInfo r;
  r.Version.ApplicationVersion = L"7.3.0.176";
  r.System = {L"Debian GNU/Linux 12", L"Processor \u00ae", 15872, 4, 8};
  r.General = {L"2024-05-01T10:20:30", 2};
  for (int i = 0; i < 2; ++i) {
    LogPartInfo part;
    // The characters < & > cannot stand bare in XML text, so the writer has to escape them and the
    // reader has to turn them back.
    part.InputFileName = L"/data/part" + std::to_wstring(i) + L" <&>.stl";
    part.ParameterFileName = L"/data/default.vorpex_par";
    // The two parts differ on purpose: part 0 reuses its point calculations and part 1 names a
    // zone file.
    part.NoSupportVolumeInputFileName = i == 1 ? L"/data/zone.stl" : L"";
    part.PointCalculationsReused = i == 0;
    part.Properties = {1234.5678, 987.25, 55.5, 1, 12};
    part.Dimensions = {-1.5, 10.25, 0, 20, 0.1, 30.0625};
    r.Platform.Parts.push_back(part);
  }
  r.Platform.Support.OutputFileName = {L"/data/out_support.stl", L"/data/out_baseplate.stl"};
  r.Platform.Support.Properties = {10.5, 20.25, 0, 3, 300};
  r.Platform.Support.Connections.NormalConnections = {1, 2, 3, 4, 5};
  r.Platform.Support.Connections.SuctionReinforcementConnections = {6, 7, 8, 9};
  r.Status = {true, L"Support generation finished", 100, 90061001};
  // The warning carries two details and the error none, so one log holds a message with a filled
  // detail list and one with an empty list.
  r.Warnings.push_back({L"A warning", {L"first detail", L"second detail"}});
  r.Errors.push_back({L"An error \u2603", {}});
  r.InternalInfo = {true, L"/opt/vorpex/VorpexCMD", L"VorpexCMD -cmd_file job.txt", L"", L"timing", true};
  return r;
}

std::string Utf8Text(const std::wstring& text) { return Platform::WStringToUtf8(text); }

// Puts the byte order mark FF FE first, then each 16-bit unit with its low byte first: U+00E9
// becomes E9 00.
std::string Utf16LeText(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : Platform::WStringToUtf16(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Feeds the tokens to the parser in order, as a command line would; the bool tells an option
// (given without its leading switch character) from a file name. The text is then built from the
// parser's state, so the seed has the spelling of the program's own writer.
std::wstring CommandText(const std::vector<std::pair<std::wstring, bool>>& tokens) {
  CommandLineParser parser;
  for (const auto& [text, isOption] : tokens) ParseCommandLineToken(parser, text, isOption);
  return BuildCommandLineText(parser);
}

// Saves the record either by the profile's own Save or, with xml set, as plain XML through a SAX
// writer. It works on a copy because the record comes in const, while the profile object is also
// able to load into its record.
bool SaveProfile(const std::filesystem::path& path, const VorpexGUI::GuiSettingsRecord& record, bool xml) {
  VorpexGUI::GuiSettingsRecord copy = record;
  VorpexGUI::ParametersFile file(copy);
  if (!xml) return file.Save(path.wstring());
  VyrSAX::SAXWriter writer;
  return writer.OpenXml(path.wstring()) && file.Write(writer) && writer.FinishSimpleSave();
}

}  // namespace

// The same default parameters in three forms on disk: as the normal save writes them, as plain
// XML, and through the container writer with level and compression 0.
std::vector<Seed> ParameterFileSeeds() {
  const std::filesystem::path folder = FreshFolder("seeds-parameters");
  std::vector<Seed> seeds;
  const VyrVorpexParameters defaults;
  AddSeed(seeds, "saved", folder / "saved", SaveParameterFile((folder / "saved").wstring(), defaults, false));
  AddSeed(seeds, "plain_xml", folder / "plain_xml", SaveParametersAs(folder / "plain_xml", true, 0, 0));
  AddSeed(seeds, "zip_stored", folder / "zip_stored", SaveParametersAs(folder / "zip_stored", false, 0, 0));
  return seeds;
}

// Writes each value set through the registry interface into the one settings file and takes that
// file as a seed. The keys and names overlap with the groups and values RunSettingsIni reads, so
// its reads, its write and its removal meet existing data.
std::vector<Seed> SettingsIniSeeds() {
  const std::filesystem::path file = SettingsFile();
  std::vector<Seed> seeds;
  struct Value {
    const wchar_t* Key;
    const wchar_t* Name;
    std::optional<std::wstring> Text;  // none: a number
  };
  // The first set is plain text and a number over three nested groups. The second holds what an
  // INI writer must quote or escape: separators, quotes, a backslash, a leading @, an embedded
  // zero, and characters outside ASCII in both a value and a key.
  const std::vector<std::vector<Value>> files = {
      {{L"SOFTWARE\\Veltrane\\Fuzz", L"Value", L"plain"},
       {L"SOFTWARE\\Veltrane\\Fuzz\\Group", L"Number", std::nullopt},
       {L"SOFTWARE\\Veltrane\\Fuzz\\Group\\Sub", L"Value", L"sub"}},
      {{L"SOFTWARE\\Veltrane\\Fuzz\\Group", L"Value", L"with, comma and \"quotes\" \\ ;"},
       {L"SOFTWARE\\Veltrane\\Fuzz\\Group", L"Other key", L"@at the start"},
       {L"SOFTWARE\\Veltrane\\Fuzz\\Group\\Sub", L"Number", std::nullopt},
       {L"SOFTWARE\\Veltrane\\Fuzz", L"Value", std::wstring(L"zero") + L'\0' + L"inside \u00e9\u2603\U0001F600"},
       {L"SOFTWARE\\Veltrane\\Fuzz\\Gr\u00fcppe", L"Value", L""}},
  };
  for (size_t f = 0; f < files.size(); ++f) {
    // All sets share this path, so the old file must go first, or values of the previous set would
    // end up in the next seed.
    std::filesystem::remove(file);
    bool ok = true;
    for (const Value& v : files[f]) {
      const std::optional<RegistryKey> key = RegistryKey::Create(RegistryHive::CurrentUser, v.Key);
      // The key is tested before it is used, and after the first failure nothing more is written.
      // A value without text is stored as 4294967295, the largest 32-bit number.
      ok = ok && key.has_value() &&
           (v.Text ? key->WriteString(v.Name, *v.Text) : key->WriteDword(v.Name, 4294967295u)) == RegistryResult::Ok;
    }
    // The bytes must be taken here, before the next round removes the file.
    AddSeed(seeds, "settings" + std::to_string(f), file, ok);
  }
  return seeds;
}

// One log with its lists filled and one from an untouched record, which shows the reader a log
// with default values.
std::vector<Seed> RunLogSeeds() {
  const std::filesystem::path folder = FreshFolder("seeds-runlog");
  std::vector<Seed> seeds;
  VyrVorpexLoggerInfo sample = SampleRunLog();
  VyrVorpexLoggerInfo fresh;
  AddSeed(seeds, "full", folder / "full", VyrVorpexLoggerInfoFile(sample).SaveOnce((folder / "full").wstring()));
  AddSeed(seeds, "fresh", folder / "fresh", VyrVorpexLoggerInfoFile(fresh).SaveOnce((folder / "fresh").wstring()));
  return seeds;
}

std::vector<Seed> CommandFileSeeds() {
  // The blank in the input name makes the text builder keep a name with a space in one piece. Here
  // r stands bare while t and l carry a file name; the second command line has them the other way
  // round, so both forms of each occur.
  const std::wstring one = CommandText({{L"/d/default.vorpex_par", false},
                                        {L"/d/in put.stl", false},
                                        {L"/d/out.stl", false},
                                        {L"ob:/d/base.stl", true},
                                        {L"ps:/d/own.vorpex_par", true},
                                        {L"r", true},
                                        {L"t:/d/points.bin", true},
                                        {L"l:/d/log.xml", true},
                                        {L"mc:3", true},
                                        {L"c", true},
                                        {L"i", true}});
  // Gives two inputs, the second after the option a and without an output name of its own. The
  // accented letter takes two bytes in UTF-8 (C3 A9) and one unit in UTF-16.
  const std::wstring two = CommandText({{L"/d/default.vorpex_par", false},
                                        {L"/d/first.cli", false},
                                        {L"/d/first_out.cli", false},
                                        {L"a", true},
                                        {L"/d/s\u00e9cond.slc", false},
                                        {L"ns:/d/zone.stl", true},
                                        {L"r:/d/cache.bin", true},
                                        {L"t", true},
                                        {L"l", true},
                                        {L"p", true}});
  // An empty text means the tokens did not form a complete command line, and would leave a seed
  // with no command in it.
  Check(!one.empty() && !two.empty(), "a seed command line is not complete");
  // Between them the seeds show the reader UTF-8 without a mark, UTF-8 with the mark EF BB BF, and
  // UTF-16LE, whose mark Utf16LeText adds itself.
  return {{"one_utf8", Utf8Text(one)},
          {"one_utf16", Utf16LeText(one)},
          {"two_utf8", "\xEF\xBB\xBF" + Utf8Text(two)},
          {"two_utf16", Utf16LeText(two)}};
}

std::vector<Seed> GuiProfileSeeds() {
  const std::filesystem::path folder = FreshFolder("seeds-gui-profile");
  std::vector<Seed> seeds;
  const VorpexGUI::GuiSettingsRecord defaults;
  // Starts from the defaults and sets values of several types; the umlaut and the angle brackets
  // test encoding and escaping. This record is saved in both forms, so the two seeds differ only
  // in how they are stored.
  VorpexGUI::GuiSettingsRecord changed;
  changed.VorpexParametersFilePath = L"/data/p\u00e4rts/default.vorpex_par";
  changed.TreatSubfoldersAsPlatforms = false;
  changed.IgnoreFormats = L"sli;cli";
  changed.Units = 1;
  changed.OutputFormat = 3;
  changed.Prefix = L"<pre>";
  changed.Postfix = L"_post";
  changed.MaxNumberOfCores = 6;
  AddSeed(seeds, "defaults", folder / "defaults", SaveProfile(folder / "defaults", defaults, false));
  AddSeed(seeds, "changed", folder / "changed", SaveProfile(folder / "changed", changed, false));
  AddSeed(seeds, "changed_xml", folder / "changed_xml", SaveProfile(folder / "changed_xml", changed, true));
  return seeds;
}

}  // namespace Vorpex::Fuzz::detail
