#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "documents/ZipArchive.h"

namespace VyrSAX::testing {

// True when the command-line tool is on PATH.
bool HaveTool(const std::string& name);
// Runs a shell command with its output discarded; the exit status.
int RunQuiet(const std::string& command);
// Single-quoted for the shell.
std::string ShellQuote(const std::string& text);

// Writes an archive with the given entries through MZipArchive.
bool WriteArchive(const std::wstring& path, const std::vector<std::pair<std::string, std::string>>& entries,
                  int level, bool alternativeSignatures);
// Reads a whole entry; throws what MZipArchive throws.
std::string ReadEntry(MZipArchive& archive, const std::string& name);

// "QZ" record signatures turned back into "PK" (local, central, end records).
std::string PatchSignaturesToPK(std::string bytes);

// Deterministic test data: text-like when `text`, else pseudo-random bytes.
std::string TestBytes(size_t size, uint32_t seed, bool text);

}  // namespace VyrSAX::testing
