#pragma once

// File helpers of the pipeline: private temporary slice files and removal.

#include <cstdint>
#include <string>

namespace Vorpex::detail {

// Makes a new private file (mkstemp, mode 0600) named "tsgsf" plus six
// random characters in this process's folder of the user's private
// temporary root (mode 0700; documents/TemporaryDirectory.h) and returns
// its path, and in `name` the same path as the system takes it (for
// RemoveTemporaryFile). False when no such file can be made; folder then names the temporary folder that was tried, and error
// the errno why (0: unknown).
bool MakeTemporarySliceFile(std::wstring& path, std::string& name, std::wstring& folder, int& error);

// Removes the file; a missing file or an empty path is no error. True when
// nothing is left at the path.
bool RemoveFileAt(const std::wstring& path);

// Removes the file of a name MakeTemporarySliceFile made, asking for no
// memory: for destructors and failure paths. An empty name is none.
void RemoveTemporaryFile(const std::string& name) noexcept;

// Whether a file (of any kind) exists at the path.
bool FileExistsAt(const std::wstring& path);
// Whether a regular file is at the path, links followed.
bool RegularFileAt(const std::wstring& path);

// The file's size in bytes (64-bit); 0 when it cannot be queried.
uint64_t FileSizeAt(const std::wstring& path);

// The extension of a path: from the last '.' after the last '/', with the
// dot; empty when there is none. A-Z lower-cased, nothing else.
std::wstring LowerExtension(const std::wstring& path);

}  // namespace Vorpex::detail
