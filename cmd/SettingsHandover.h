#pragma once

#include <string>
#include <string_view>

#include "cmd/CommandLine.h"

// The settings of a parsed command line as bytes and back: the program that
// starts itself anew on its own processors hands the new one what it read,
// so that a command file is read once, whatever happens to it afterwards.
// Every field goes over as it stands, so the settings that come back are
// equal to those that went, resolved paths and the command file's folder
// included.
namespace Vorpex {

std::string EncodeCommandLineSettings(const CommandLineSettings& settings);

// False, with `settings` untouched, for bytes that EncodeCommandLineSettings
// of this program's version did not make (cut short, damaged, longer).
bool DecodeCommandLineSettings(std::string_view bytes, CommandLineSettings& settings);

}  // namespace Vorpex
