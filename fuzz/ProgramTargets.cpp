// Targets over the readers of the programs' own files: the support
// parameter file (with the check that follows every load), the settings
// store's INI files, the run log, command files and the front end's
// settings profile.
#include <filesystem>
#include <optional>
#include <string>

#include "cmd/CommandFile.h"
#include "cmd/CommandLine.h"
#include "cmd/CommandLineText.h"
#include "documents/XMLWriter.h"
#include "fuzz/detail/FuzzSupport.h"
#include "fuzz/detail/Targets.h"
#include "gui/common/GuiSettingsProfile.h"
#include "parameters/ParameterFile.h"
#include "parameters/Parameters.h"
#include "platform/Registry.h"
#include "runlog/LoggerInfo.h"
#include "runlog/LoggerInfoFile.h"

namespace Vorpex::Fuzz::detail {
namespace {

using Platform::RegistryHive;
using Platform::RegistryKey;
using Platform::RegistryResult;

// The run log's own writer replaces characters XML does not allow, as here.
class DiscardingXMLWriter : public VyrSAX::MXMLWriterBase {
 public:
  DiscardingXMLWriter() : MXMLWriterBase(kUtf16) { SetReplacementChar(0xFFFD); }
  bool WriteBytes(const void*, size_t) override { return true; }
};

// A text as a UTF-16LE command file with byte order mark; every character
// survives, zeros included.
std::string Utf16LeFile(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  const auto unit = [&bytes](uint32_t u) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  };
  for (wchar_t c : text) {
    const uint32_t code = static_cast<uint32_t>(c);
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return bytes;
}

CommandLineParser ParseCommandFile(const std::wstring& path) {
  CommandLineParser parser;
  ParseCommandLineToken(parser, L"cmd_file", true);
  ParseCommandLineToken(parser, path, false);
  ReadCommandFiles(parser);
  return parser;
}

// What the settings ask for: the file-map name is not written back, and an
// input's own parameter file that is the default one is written as none.
CommandLineSettings Meaning(CommandLineSettings settings) {
  settings.FileMapName.clear();
  for (InputSequence& sequence : settings.InputSequences) {
    if (sequence.ParameterFile == settings.DefaultParameterFile) sequence.ParameterFile.clear();
  }
  return settings;
}

struct StoredValue {
  RegistryResult Result;
  std::wstring Text;
  bool operator==(const StoredValue&) const = default;
};

StoredValue ReadValue(const RegistryKey& key, const wchar_t* name) {
  StoredValue value{RegistryResult::Ok, {}};
  value.Result = key.ReadString(name, value.Text);
  uint32_t number = 0;
  key.ReadDword(name, number);
  return value;
}

}  // namespace

std::filesystem::path SettingsFile() {
  return Platform::RegistryRoot(RegistryHive::CurrentUser) / "Veltrane" / "Fuzz.conf";
}

int RunParameterFile(const uint8_t* data, size_t size) {
  const std::wstring path = InputFile(data, size, "input.vorpex_par");
  VyrVorpexParameters set;
  ParameterFileReport report;
  if (LoadParameterFile(path, set, &report)) {
    MessageList warnings, errors;
    set.Validate(warnings, errors);
  }
  return 0;
}

// The input is the settings file of one application. Values are read from
// three groups; then one is written, which must read back as written and
// leave every other value as it was; then the innermost group is removed,
// which must take its values only.
int RunSettingsIni(const uint8_t* data, size_t size) {
  const std::filesystem::path file = SettingsFile();
  std::filesystem::create_directories(file.parent_path());
  InputFile(data, size, "settings.conf");
  std::filesystem::rename(WorkFolder() / "settings.conf", file);
  const wchar_t* keys[] = {L"SOFTWARE\\Veltrane\\Fuzz", L"SOFTWARE\\Veltrane\\Fuzz\\Group",
                           L"SOFTWARE\\Veltrane\\Fuzz\\Group\\Sub"};
  const wchar_t* names[] = {L"Value", L"Number"};
  std::vector<StoredValue> before;
  for (const wchar_t* path : keys) {
    const std::optional<RegistryKey> key = RegistryKey::Open(RegistryHive::CurrentUser, path);
    Check(key.has_value(), "a settings file that exists does not open");
    for (const wchar_t* name : names) before.push_back(ReadValue(*key, name));
  }
  const std::optional<RegistryKey> group = RegistryKey::Create(RegistryHive::CurrentUser, keys[1]);
  Check(group.has_value(), "a settings file that exists cannot be written");
  const std::wstring written = L"written, \u00e9 \\ \"=\" ;";
  Check(group->WriteString(L"Value", written) == RegistryResult::Ok, "a settings value cannot be written");
  size_t k = 0;
  for (const wchar_t* path : keys) {
    const RegistryKey key = *RegistryKey::Open(RegistryHive::CurrentUser, path);
    for (const wchar_t* name : names) {
      const StoredValue after = ReadValue(key, name);
      if (path == keys[1] && name == names[0]) {
        Check(after == StoredValue{RegistryResult::Ok, written}, "a written settings value reads back otherwise");
      } else {
        Check(after == before[k], "writing one settings value changed another");
      }
      before[k] = after;
      ++k;
    }
  }
  const std::optional<RegistryKey> sub = RegistryKey::Create(RegistryHive::CurrentUser, keys[2]);
  Check(sub.has_value() && sub->DeleteTree() == RegistryResult::Ok, "a settings group cannot be removed");
  k = 0;
  for (const wchar_t* path : keys) {
    const RegistryKey key = *RegistryKey::Open(RegistryHive::CurrentUser, path);
    for (const wchar_t* name : names) {
      const StoredValue after = ReadValue(key, name);
      if (path == keys[2]) {
        Check(after.Result == RegistryResult::NotFound, "a value of a removed settings group is still found");
      } else {
        Check(after == before[k], "removing a settings group changed a value outside it");
      }
      ++k;
    }
  }
  return 0;
}

// Loads the run log, then writes the record it gave as the front end's
// history does.
int RunRunLog(const uint8_t* data, size_t size) {
  const std::wstring path = InputFile(data, size, "input.log.xml");
  VyrVorpexLoggerInfo record;
  VyrVorpexLoggerInfoFile file(record);
  file.Load(path);
  DiscardingXMLWriter writer;
  Check(writer.StartDocument() && file.WriteXml(writer), "a run log record that was read cannot be written");
  return 0;
}

// Reads the input as a command file. A complete command line with good file
// names, written back as command-file text, must read as the same settings.
int RunCommandFile(const uint8_t* data, size_t size) {
  const std::wstring path = InputFile(data, size, "input.cmd");
  const CommandLineParser first = ParseCommandFile(path);
  if (first.State != ParseState::ExpectDestinations || ValidateFileNames(first.Settings)) return 0;
  const std::string text = Utf16LeFile(BuildCommandLineText(first));
  const std::wstring rebuilt = InputFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "rebuilt.cmd");
  const CommandLineParser second = ParseCommandFile(rebuilt);
  Check(second.State == ParseState::ExpectDestinations, "a command line written back does not read as complete");
  Check(Meaning(second.Settings) == Meaning(first.Settings), "a command line written back reads as other settings");
  return 0;
}

int RunGuiProfile(const uint8_t* data, size_t size) {
  const std::wstring path = InputFile(data, size, "input.vorpex_gui_par");
  VorpexGUI::GuiSettingsRecord record;
  VorpexGUI::ParametersFile file(record);
  file.Load(path);
  return 0;
}

}  // namespace Vorpex::Fuzz::detail
