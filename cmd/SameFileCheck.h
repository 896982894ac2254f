#pragma once

#include <optional>
#include <string>

#include "cmd/CommandLine.h"
#include "runlog/LoggerInfo.h"

// No file a run writes may be a file it reads or another file it writes:
// a destination given as the input would replace the part with its supports.
namespace Vorpex {

// A file the run would write over.
struct SameFileClash {
  // "A destination is the same file as another file of the job", with two
  // sub-lines naming both files by role and path as the command line gave
  // them ("Destination: part.stl", "Input: ./part.stl").
  LogMessage Error;
  bool RunLogInvolved = false;  // one of the two files is the run log
};

// Looks for a file written twice or written over an input. Written: the
// destinations and baseplate destinations of the first input sequence (the
// job's), the run log at `logPath` (empty: none), every point file to
// write. Read: the default parameter file, and per sequence its input, its
// parameter file, the point file to reuse and the no-support zone. Two paths
// are one file when both exist and have the same device and inode (links
// followed, hard links included); else when neither exists and both name
// the same place once made absolute, with "." and ".." and the links of the
// folders that exist resolved. The one pair allowed: a sequence's point
// file to write that is its own point file to reuse (a cache refreshed in
// place). The first clash found, in the order above; nothing when none.
std::optional<SameFileClash> FindSameFileClash(const CommandLineSettings& settings, const std::wstring& logPath);

// Whether two paths are one file by the rule above.
bool NameSameFile(const std::wstring& a, const std::wstring& b);

}  // namespace Vorpex
