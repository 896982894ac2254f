#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The generator's command language: the settings record that the command line
// or a command file fills, and the parser that fills it one token at a time.
//
// Grammar: the default parameter file, the first input, its destinations and
// per-input options, then for every further input the option "-a", the input,
// its destinations and options. Program-wide options may stand anywhere.
// Options start with "-" on the command line and in command files; a token
// that starts with "/" is a value (an absolute path). "--help" is the
// option "-help", another name of "-h".
namespace Vorpex {

// One input and everything that follows it up to the next input.
struct InputSequence {
  std::wstring InputPath;
  std::vector<std::wstring> Outputs;
  std::vector<std::wstring> BaseplateOutputs;
  std::wstring ParameterFile;  // empty: the default parameter file
  bool ReusePoints = false;
  std::wstring ReusePointsPath;  // empty: the point file named after the input
  bool WritePoints = false;
  std::wstring WritePointsPath;  // empty: the point file named after the input
  bool UseNoSupportZone = false;
  std::wstring NoSupportZonePath;
  // Zones named before a later "ns:" of the same input replaced them, in
  // order; not used, only reported.
  std::vector<std::wstring> ReplacedNoSupportZones;

  bool operator==(const InputSequence&) const = default;
};

struct CommandLineSettings {
  std::wstring DefaultParameterFile;
  std::vector<InputSequence> InputSequences;  // in command-line order
  bool LogRequested = false;
  std::wstring LogPath;  // empty: named after the first input
  bool ColoredStl = false;
  bool ShowProgressWindow = false;
  bool Millimetres = true;   // false: inch input and output
  int32_t MaxCores = 0;      // 0: no limit
  std::wstring CommandFile;  // the command file to read next
  // Folder of the last command file named; relative values read from a
  // command file are resolved against it. Kept by ResetCommandLineSettings.
  std::wstring CommandFileFolder;
  std::wstring FileMapName;  // name of the front end's shared progress cell

  bool operator==(const CommandLineSettings&) const = default;
};

// The values are part of the program's contract with its callers.
enum class ParseState : int32_t {
  ExpectDestinations = 0,  // a complete command line so far
  ExpectDefaultParameterFile = 1,
  ExpectInput = 2,
  ExpectCommandFile = 5,
  Stopped = 6,       // invalid switch, or a command file was named
  BadFileNames = 8,  // set by the program after ValidateFileNames, never by the parser
  Help = 9,
  EnableTelemetry = 10,
  DisableTelemetry = 11,
};

struct CommandLineParser {
  ParseState State = ParseState::ExpectDefaultParameterFile;
  CommandLineSettings Settings;
  // Off once an option beginning with "end" was read: later tokens are dropped.
  bool ContinueParsing = true;
  // On while the tokens come from a command file: relative values are then
  // resolved against Settings.CommandFileFolder. Set by the command-file reader.
  bool InCommandFile = false;
  // In state Stopped: what stopped the parse, naming the option ("Invalid
  // switch: -X"); empty when a command file was named.
  std::wstring Problem;
};

// Clears every field but CommandFileFolder.
void ResetCommandLineSettings(CommandLineSettings& settings);

// Consumes one token. An option is passed without its leading "-" and with
// isOption set. Options are compared case-sensitively; an unknown option, a
// per-input option ("ns:", "ob:", "ps", "ps:", "r", "r:", "t", "t:") before
// the first input, or a "mc:" value that is not a whole number of at least 1
// stops the parse in state Stopped, with Problem naming the option. "ps"
// alone, like "ps:" with nothing after the colon, leaves the input with the
// default parameter file. Tokens are ignored in the states Stopped, Help,
// EnableTelemetry and DisableTelemetry, and once ContinueParsing is off.
void ParseCommandLineToken(CommandLineParser& parser, const std::wstring& text, bool isOption);

// Applied to every path value. On the command line a path is taken as given.
// In a command file every relative value (one that does not begin with "/")
// becomes the command file's folder, "/", and the value without a leading
// "./" or ".\" ("in.stl" and "./in.stl" give "<folder>/in.stl", "../x"
// gives "<folder>/../x"); absolute and empty values are taken as given.
void ResolveCommandFilePath(const CommandLineParser& parser, std::wstring& path);

// The characters no file name may hold: only the double quote, which ends a
// quoted path in a command file (the front end writes every path quoted).
inline constexpr wchar_t kRefusedFileNameCharacters[] = L"\"";

// The first file name of the settings that holds a refused character, or
// empty when there is none. Covers the default parameter file, the log path
// and, for every sequence, the input, parameter file, outputs, baseplate
// outputs, the point and no-support paths whose request is on, and the
// no-support zones a later "ns:" replaced.
std::wstring FirstBadFileName(const CommandLineSettings& settings);
// True when FirstBadFileName finds one.
bool ValidateFileNames(const CommandLineSettings& settings);

}  // namespace Vorpex
