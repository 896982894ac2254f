/*
 * Turns command tokens into a settings record, one token per call: the parser's state decides what
 * a plain value means, and a table decides what an option means. Options change a setting, the
 * state or the latest input sequence; a value fills the slot the state asks for and may move the
 * state on. File paths go through ResolveCommandFilePath as they are stored, so InCommandFile and
 * CommandFileFolder must be right before the token arrives. FirstBadFileName then checks the names
 * gathered in the record.
 */
#include "cmd/CommandLine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace Vorpex {
namespace {

// Spellings with the same effect share one action, as "h", "-help" and "?" do. "r" and "r:" have
// separate actions because the bare form must leave a path given earlier in place; the same holds
// for "t" and "l".
enum class OptionAction {
  OpenSequence,
  ColoredStl,
  CommandFile,
  DisableTelemetry,
  EnableTelemetry,
  End,
  FileMap,
  Help,
  Inches,
  Log,
  LogPath,
  MaxCores,
  NoSupportZone,
  BaseplateOutput,
  ProgressWindow,
  ParameterFile,
  ReusePoints,
  ReusePointsPath,
  WritePoints,
  WritePointsPath,
};

// Text is the spelling without the option's leading "-". For a prefix row, whatever follows Text
// in the token is the argument.
struct OptionRow {
  std::wstring_view Text;
  bool Prefix;  // false: the whole token must match
  OptionAction Action;
};

// Searched in this order; the first match wins. "end" is a prefix, so every
// option beginning with those letters stops the parse.
constexpr std::array<OptionRow, 23> kOptions{{
    {L"a", false, OptionAction::OpenSequence},
    {L"c", false, OptionAction::ColoredStl},
    {L"cmd_file", false, OptionAction::CommandFile},
    {L"disable_telemetry", false, OptionAction::DisableTelemetry},
    {L"enable_telemetry", false, OptionAction::EnableTelemetry},
    {L"end", true, OptionAction::End},
    {L"filemap:", true, OptionAction::FileMap},
    {L"h", false, OptionAction::Help},
    {L"-help", false, OptionAction::Help},  // "--help"
    {L"?", false, OptionAction::Help},
    {L"i", false, OptionAction::Inches},
    {L"l", false, OptionAction::Log},
    {L"l:", true, OptionAction::LogPath},
    {L"mc:", true, OptionAction::MaxCores},
    {L"ns:", true, OptionAction::NoSupportZone},
    {L"ob:", true, OptionAction::BaseplateOutput},
    {L"p", false, OptionAction::ProgressWindow},
    {L"ps", false, OptionAction::ParameterFile},
    {L"ps:", true, OptionAction::ParameterFile},
    {L"r", false, OptionAction::ReusePoints},
    {L"r:", true, OptionAction::ReusePointsPath},
    {L"t", false, OptionAction::WritePoints},
    {L"t:", true, OptionAction::WritePointsPath},
}};

// Gives a row of the static table, so the pointer stays valid, or null for an unknown option.
// "l:out.xml" fails the exact row "l" and goes on to match the prefix row "l:".
const OptionRow* FindOption(std::wstring_view token) {
  for (const OptionRow& row : kOptions) {
    if (row.Prefix ? token.starts_with(row.Text) : token == row.Text) return &row;
  }
  return nullptr;
}

// The actions that write to InputSequences.back(). A new action that does so must be listed here,
// since back() on an empty vector is undefined.
bool IsPerInput(OptionAction action) {
  switch (action) {
    case OptionAction::NoSupportZone:
    case OptionAction::BaseplateOutput:
    case OptionAction::ParameterFile:
    case OptionAction::ReusePoints:
    case OptionAction::ReusePointsPath:
    case OptionAction::WritePoints:
    case OptionAction::WritePointsPath:
      return true;
    default:
      return false;
  }
}

// A whole number of at least 1, digits only; a value above the range gives
// the largest one. 0 for anything else.
int32_t ReadMaxCores(std::wstring_view text) {
  if (text.empty()) return 0;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    // Clamping after each digit keeps the next multiplication far inside 64 bits, however long the
    // text is: "99999999999" gives 2147483647, and "007" gives 7.
    value = std::min(value * 10 + (c - L'0'), kMax);
  }
  return static_cast<int32_t>(value);
}

std::wstring ResolvedArgument(const CommandLineParser& parser, std::wstring_view argument) {
  std::wstring path(argument);
  ResolveCommandFilePath(parser, path);
  return path;
}

// The folder of a command file: the part before the last "/". A bare file
// name lies in the current folder.
std::wstring FolderOf(const std::wstring& path) {
  // "/jobs/cmd.txt" gives "/jobs". "/cmd.txt" gives an empty folder, which still resolves
  // correctly because the resolver adds the "/" itself: "in.stl" becomes "/in.stl".
  const size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return L".";
  return path.substr(0, slash);
}

// Settings read so far stay as they are; the state makes ParseCommandLineToken drop what follows.
void Stop(CommandLineParser& parser, std::wstring problem) {
  parser.State = ParseState::Stopped;
  parser.Problem = std::move(problem);
}

// `argument` is a view into the caller's token, so whatever outlives this call has to be copied
// into the settings.
void ApplyOption(CommandLineParser& parser, const OptionRow& row, std::wstring_view argument) {
  CommandLineSettings& s = parser.Settings;
  // Checked ahead of the switch, so that the cases below can use InputSequences.back() without a
  // test of their own.
  if (IsPerInput(row.Action) && s.InputSequences.empty()) {
    // No sequence to attach the request to.
    Stop(parser, L"Invalid switch: -" + std::wstring(row.Text) + std::wstring(argument) +
                     L" comes before the first input");
    return;
  }
  switch (row.Action) {
    case OptionAction::OpenSequence:
      // The sequence itself is created only when its input arrives as a value.
      parser.State = ParseState::ExpectInput;
      break;
    case OptionAction::ColoredStl:
      s.ColoredStl = true;
      break;
    case OptionAction::CommandFile:
      parser.State = ParseState::ExpectCommandFile;
      break;
    case OptionAction::DisableTelemetry:
      parser.State = ParseState::DisableTelemetry;
      break;
    case OptionAction::EnableTelemetry:
      parser.State = ParseState::EnableTelemetry;
      break;
    case OptionAction::End:
      // State is left alone, so a command line that was complete before this option still counts
      // as complete.
      parser.ContinueParsing = false;
      break;
    case OptionAction::FileMap:
      // A name, not a path, so it is not resolved against the command file's folder.
      s.FileMapName = argument;
      break;
    case OptionAction::Help:
      parser.State = ParseState::Help;
      break;
    case OptionAction::Inches:
      s.Millimetres = false;
      break;
    case OptionAction::Log:
      s.LogRequested = true;
      break;
    case OptionAction::LogPath:
      s.LogRequested = true;
      s.LogPath = ResolvedArgument(parser, argument);
      break;
    case OptionAction::MaxCores:
      s.MaxCores = ReadMaxCores(argument);
      // 0 is both the reader's failure result and the setting's "no limit", so an explicit "mc:0"
      // is refused as well.
      if (s.MaxCores == 0) {
        Stop(parser, L"Invalid switch: -mc:" + std::wstring(argument) +
                         L" (the number of cores is a whole number of at least 1)");
      }
      break;
    case OptionAction::NoSupportZone: {
      InputSequence& sequence = s.InputSequences.back();
      // Saves the current zone before it is overwritten: zones a, b, c in turn leave c in use and
      // a, b in the replaced list. The flag is tested rather than the path, so an empty path
      // counts too.
      if (sequence.UseNoSupportZone) sequence.ReplacedNoSupportZones.push_back(sequence.NoSupportZonePath);
      sequence.UseNoSupportZone = true;
      sequence.NoSupportZonePath = ResolvedArgument(parser, argument);
      break;
    }
    case OptionAction::BaseplateOutput:
      s.InputSequences.back().BaseplateOutputs.push_back(ResolvedArgument(parser, argument));
      break;
    case OptionAction::ProgressWindow:
      s.ShowProgressWindow = true;
      break;
    case OptionAction::ParameterFile:
      // Serves both "ps" and "ps:". The bare form brings an empty argument, which the resolver
      // leaves empty, and so clears a file named earlier for this input.
      s.InputSequences.back().ParameterFile = ResolvedArgument(parser, argument);
      break;
    case OptionAction::ReusePoints:
      s.InputSequences.back().ReusePoints = true;
      break;
    case OptionAction::ReusePointsPath:
      s.InputSequences.back().ReusePoints = true;
      s.InputSequences.back().ReusePointsPath = ResolvedArgument(parser, argument);
      break;
    case OptionAction::WritePoints:
      s.InputSequences.back().WritePoints = true;
      break;
    case OptionAction::WritePointsPath:
      s.InputSequences.back().WritePoints = true;
      s.InputSequences.back().WritePointsPath = ResolvedArgument(parser, argument);
      break;
  }
}

// With a fresh parser, the values "def.xml", "a.stl", "a.out" become the default parameter file,
// the first input and its first output. Further values are outputs until an option changes the
// state.
void ApplyValue(CommandLineParser& parser, const std::wstring& text) {
  CommandLineSettings& s = parser.Settings;
  switch (parser.State) {
    case ParseState::ExpectDefaultParameterFile:
      s.DefaultParameterFile = ResolvedArgument(parser, text);
      parser.State = ParseState::ExpectInput;
      break;
    case ParseState::ExpectInput:
      // From here on, per-input options apply to this new sequence.
      s.InputSequences.emplace_back();
      s.InputSequences.back().InputPath = ResolvedArgument(parser, text);
      parser.State = ParseState::ExpectDestinations;
      break;
    case ParseState::ExpectDestinations:
      s.InputSequences.back().Outputs.push_back(ResolvedArgument(parser, text));
      break;
    case ParseState::ExpectCommandFile:
      // Resolve first, then replace the folder: a command file named inside another one is
      // relative to the folder of the file that names it.
      s.CommandFile = ResolvedArgument(parser, text);
      s.CommandFileFolder = FolderOf(s.CommandFile);
      // Stopped with an empty Problem tells the caller to read CommandFile next, not that an error
      // occurred.
      parser.State = ParseState::Stopped;
      break;
    default:
      break;
  }
}

bool HasBadCharacter(const std::wstring& name) {
  return name.find_first_of(kRefusedFileNameCharacters) != std::wstring::npos;
}

}  // namespace

void ResetCommandLineSettings(CommandLineSettings& settings) {
  // Taken out before the assignment below wipes the record; without it, relative paths in the
  // command file could not be resolved.
  std::wstring folder = std::move(settings.CommandFileFolder);
  settings = CommandLineSettings{};
  settings.CommandFileFolder = std::move(folder);
}

void ParseCommandLineToken(CommandLineParser& parser, const std::wstring& text, bool isOption) {
  // These states are final: the first token that leads to one decides the outcome, and later
  // tokens cannot alter it.
  switch (parser.State) {
    case ParseState::Stopped:
    case ParseState::Help:
    case ParseState::EnableTelemetry:
    case ParseState::DisableTelemetry:
      return;
    default:
      break;
  }
  if (!parser.ContinueParsing) return;
  if (!isOption) {
    ApplyValue(parser, text);
    return;
  }
  const OptionRow* row = FindOption(text);
  if (row == nullptr) {
    Stop(parser, L"Invalid switch: -" + text);
    return;
  }
  // Exact rows have no argument. For "mc:4" the view holds "4".
  const std::wstring_view argument =
      row->Prefix ? std::wstring_view(text).substr(row->Text.size()) : std::wstring_view();
  ApplyOption(parser, *row, argument);
}

void ResolveCommandFilePath(const CommandLineParser& parser, std::wstring& path) {
  if (!parser.InCommandFile || path.empty() || path[0] == L'/') return;
  size_t skip = 0;
  // Drops a single leading "./" or ".\". In "../x" the second character is a dot, so nothing is
  // skipped and the path keeps its step upwards.
  if (path.size() >= 2 && path[0] == L'.' && (path[1] == L'/' || path[1] == L'\\')) skip = 2;
  path = parser.Settings.CommandFileFolder + L"/" + path.substr(skip);
}

std::wstring FirstBadFileName(const CommandLineSettings& settings) {
  // Pointers avoid copying the names and stay valid because the settings are not changed here.
  // Their order decides which name is reported when several are bad; empty paths pass the check.
  std::vector<const std::wstring*> names{&settings.DefaultParameterFile, &settings.LogPath};
  for (const InputSequence& sequence : settings.InputSequences) {
    names.push_back(&sequence.InputPath);
    names.push_back(&sequence.ParameterFile);
    for (const std::wstring& output : sequence.Outputs) names.push_back(&output);
    for (const std::wstring& output : sequence.BaseplateOutputs) names.push_back(&output);
    if (sequence.ReusePoints) names.push_back(&sequence.ReusePointsPath);
    if (sequence.WritePoints) names.push_back(&sequence.WritePointsPath);
    if (sequence.UseNoSupportZone) names.push_back(&sequence.NoSupportZonePath);
    // Unused, but written back with the job's command line.
    for (const std::wstring& zone : sequence.ReplacedNoSupportZones) names.push_back(&zone);
  }
  for (const std::wstring* name : names) {
    if (HasBadCharacter(*name)) return *name;
  }
  // Unambiguous, because a refused name holds at least the refused character and so is never
  // empty.
  return {};
}

// True means a refused name was found, false that none was.
bool ValidateFileNames(const CommandLineSettings& settings) { return !FirstBadFileName(settings).empty(); }

}  // namespace Vorpex
