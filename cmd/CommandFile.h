#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/CommandLine.h"

// Feeding the parser: program arguments and command files.
//
// Command files hold the same tokens as the command line. A file that begins
// with the bytes FF FE is UTF-16 little-endian; any other file is UTF-8 (a
// leading EF BB BF is skipped), where a byte that is not valid UTF-8 stands for
// its Latin-1 character, so older 8-bit files still read.
//
// Tokens: characters with codes 0 to 32 separate tokens (CR and LF too). A
// token that begins with a double quote runs to the next double quote or the
// end of the text, blanks included; the quotes are not part of it. Any other
// token runs up to the next character with a code of 32 or less, except code
// 31, which belongs to the token; a double quote inside it is an ordinary
// character. A token (after an opening quote, if any) that begins with "-" is
// an option and loses the "-". A token that then begins with "#" starts a
// comment that runs to the next CR or LF, also when it was quoted.
namespace Vorpex {

struct CommandToken {
  std::wstring Text;  // without the option marker and quotes
  bool IsOption = false;

  bool operator==(const CommandToken&) const = default;
};

std::vector<CommandToken> TokenizeCommandText(const std::wstring& text);

// A program argument as text: UTF-8, a byte that is not valid UTF-8 kept
// as itself (platform/TextConversion.h, PathBytesToWString), so a path
// argument names the same file in any locale.
std::wstring DecodeArgument(const char* argument);

// Hands the program arguments after the program path to the parser, in order,
// while parsing continues; an argument beginning with "-" is an option.
// Does nothing when a command file has already been named.
void ParseArguments(CommandLineParser& parser, int argc, const char* const* argv);

// Most bytes a command file may hold.
inline constexpr uint64_t kMaxCommandFileBytes = uint64_t{64} << 20;

enum class CommandFileStatus {
  Read,        // every named command file was read (or none was named)
  Unreadable,  // a file could not be opened or read, is no regular file (a
               // folder, device or pipe) or holds more than kMaxCommandFileBytes
  Cycle,       // a file names a file of its own chain
  TooDeep,     // more than kMaxCommandFiles files in one chain
};

inline constexpr int kMaxCommandFiles = 16;

struct CommandFileResult {
  CommandFileStatus Status = CommandFileStatus::Read;
  std::wstring Path;  // the file that could not be read or closes the chain
};

// While a command file is named (Settings.CommandFile), reads it: the
// settings are reset (everything read before is discarded), the state goes
// back to ExpectDefaultParameterFile, and its tokens are parsed with relative
// values resolved against its folder. A file that names another command file
// continues with that file. On a failure the settings are reset, the state is
// ExpectCommandFile ("Wrong number of arguments"), parsing stops, and the
// result names the file.
CommandFileResult ReadCommandFiles(CommandLineParser& parser);

}  // namespace Vorpex
