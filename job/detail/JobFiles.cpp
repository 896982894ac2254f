/*
 * Makes, queries and removes files through POSIX calls. The wide paths that callers pass are
 * narrowed first, and one that cannot be narrowed counts as absent or as a failure without
 * reaching the system. A new temporary file hands back both forms of its path, and the narrow one
 * is what its later removal takes.
 */
#include "job/detail/JobFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "documents/TemporaryDirectory.h"
#include "mesh/WideFile.h"
#include "platform/PrivateFile.h"
#include "platform/TextConversion.h"
#include "platform/UserDataFolder.h"

namespace Vorpex::detail {

namespace {

// The system's temporary folder as the documents library looks for it, for
// the message when the private root cannot be made.
std::wstring SystemTemporaryFolder() { return Platform::PathBytesToWString(Platform::EnvironmentTemporaryFolder()); }

}  // namespace

bool MakeTemporarySliceFile(std::wstring& path, std::string& name, std::wstring& folder, int& error) {
  path.clear();
  name.clear();
  error = 0;
  // In the process's own folder, which goes with the process, or with the
  // next run after one that was killed.
  std::wstring root;
  try {
    root = VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder();
  } catch (const VyrSDK::FileIO::FileSystem::TemporaryFolderError& failure) {
    folder = SystemTemporaryFolder();
    error = failure.Error();
    return false;
  } catch (const std::runtime_error&) {
    // The error keeps the 0 set at the start, so callers must judge by the return value and not by
    // the error.
    folder = SystemTemporaryFolder();
    return false;
  }
  folder = root;
  error = Platform::MakePrivateFile(Platform::ToFileSystemPath(root).native() + "/tsgsfXXXXXX", name, path);
  return error == 0;
}

void RemoveTemporaryFile(const std::string& name) noexcept {
  if (!name.empty()) ::unlink(name.c_str());
}

bool RemoveFileAt(const std::wstring& path) {
  if (path.empty()) return true;
  std::string narrow;
  if (!NarrowPath(path, narrow)) return false;
  // unlink takes away a symbolic link itself, not its target, and fails on a directory.
  return ::unlink(narrow.c_str()) == 0 || errno == ENOENT;
}

bool FileExistsAt(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  // lstat looks at a link itself, so a dangling link exists here while RegularFileAt, which uses
  // stat, says no.
  return NarrowPath(path, narrow) && ::lstat(narrow.c_str(), &info) == 0;
}

bool RegularFileAt(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  return NarrowPath(path, narrow) && ::stat(narrow.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

uint64_t FileSizeAt(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  // An empty file gives 0 as well, so the result alone does not tell failure from emptiness.
  if (!NarrowPath(path, narrow) || ::stat(narrow.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

std::wstring LowerExtension(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  const size_t dot = path.find_last_of(L'.');
  // A dot before the last slash belongs to a folder: "/a.b/part" has its dot at 2 and its slash at
  // 4, so the result is empty.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
  std::wstring extension = path.substr(dot);
  for (wchar_t& c : extension) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return extension;
}

}  // namespace Vorpex::detail
