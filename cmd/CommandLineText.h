#pragma once

#include <string>

#include "cmd/CommandLine.h"

// The parser's settings written back as command-file text, one request per
// line, every path (with its option) between double quotes so that blanks
// survive. Reading the text as a command file gives the same settings back
// (the file-map name is not written).
namespace Vorpex {

// Turns a file path into the text written for it. A job replica stores the
// file under its role name and answers with a reference into the archive.
// Role names: "default_params", "input" + n, "output" + n (+ letter),
// "params" + n, "point_input" + n, "point_output" + n, "no_support" + n,
// "replaced_no_support" + n + letter, "log_file"; n is empty for one input
// sequence, else the sequence's number from 1; for outputs the letter ("a",
// "b", ...) counts the outputs and baseplate outputs of a sequence and is
// added when the sequence has more than one output and baseplate output
// together; for replaced zones (those a later "-ns:" of the same input
// replaced) it counts them, always.
class ICommandFileReferences {
 public:
  virtual ~ICommandFileReferences() = default;
  virtual std::wstring Reference(const std::wstring& path, const std::wstring& role) = 0;
};

// Empty unless the parser's state is ExpectDestinations, except that a parser
// stopped on a named command file gives `-cmd_file "<path>"`. Without
// `references` every path is written as it stands. The last line has no line
// feed; it holds the program-wide switches, each followed by a blank.
std::wstring BuildCommandLineText(const CommandLineParser& parser,
                                  ICommandFileReferences* references = nullptr);

}  // namespace Vorpex
