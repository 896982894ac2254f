#pragma once

#include <optional>
#include <string>

#include "cmd/CommandLine.h"
#include "runlog/LoggerInfo.h"

// No file a run writes may be a file it reads or another file it writes:
// a destination given as the input would replace the part with its supports.
// Nor may it be a file that can neither be replaced nor written into (a
// socket, a block device).
namespace Vorpex {

// A file the run must not write.
struct SameFileClash {
  // "A destination is the same file as another file of the job", with two
  // sub-lines naming both files by role and path as the command line gave
  // them ("Destination: part.stl", "Input: ./part.stl"); or "A destination
  // is neither a file nor a device or pipe to write into" with one sub-line
  // ("Run log: /run/socket").
  LogMessage Error;
  bool RunLogInvolved = false;  // the run log is one of the files
};

// Looks, for each file written in the order below, first whether it names
// an existing file that is no regular file, character device, pipe or
// folder (links followed), then for a file written twice or written over
// an input. Written: the destinations and baseplate destinations of the
// first input sequence (the job's), the run log at `logPath` (empty: none),
// every point file to write. Read: the default parameter file, and per
// sequence its input, its parameter file, the point file to reuse and the
// no-support zone. Two paths are one file when both exist and have the
// same device and inode (links followed, hard links included); else when
// neither exists and both name the same place once made absolute, with "."
// and ".." and the links of the folders that exist resolved, and a link
// whose file does not exist yet taken for the place that file will have. A
// character device (/dev/null) is no file a write replaces: it clashes with
// nothing.
// The one pair allowed: a sequence's point file to write that is its own
// point file to reuse (a cache refreshed in place). The first problem
// found, in the order above; nothing when none.
std::optional<SameFileClash> FindSameFileClash(const CommandLineSettings& settings, const std::wstring& logPath);

// Whether two paths are one file by the rule above.
bool NameSameFile(const std::wstring& a, const std::wstring& b);

}  // namespace Vorpex
