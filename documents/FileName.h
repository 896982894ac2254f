#pragma once

#include <cstdint>
#include <string>

namespace VyrSAX {

// A path split into drive, directory, name and extension, rebuilt on demand,
// with the few file-system questions the front end asks about it.
//
// Paths use "/" as the only separator (a backslash is an ordinary character of
// a file name here). Compared with the Windows rules this class came from:
//   - a drive letter has no meaning: "D:b.txt" is the file name "D:b.txt";
//   - the "drive" part is the root directory "/" of an absolute path (a run of
//     leading separators counts as one), otherwise empty;
//   - a directory part ends with "/" where it ended with a backslash, and "/" is
//     the separator put between directory and name;
//   - a relative path stays relative: nothing is put in front of "../a/b.txt"
//     or of a relative directory (on Windows they were made rooted, which here
//     would name a different place).
//
// Nothing raises: file-system errors give false, or the all-ones size.
class MFileName {
 public:
  MFileName() = default;
  // `path` may be null (taken as empty).
  MFileName(const wchar_t* path, bool directory);

  // Splits the path (null taken as empty) and rebuilds the full path. With
  // `directory` everything after the root counts as directory.
  void SetPath(const wchar_t* path, bool directory);
  // All four outputs are emptied first; false only for an empty path.
  static bool Split(const std::wstring& path, std::wstring& drive, std::wstring& directory,
                    std::wstring& name, std::wstring& extension, bool isDirectory);
  // Drive + directory (+ "/" when a name or extension follows a directory not
  // ending in "/") + name + extension; cached in FullPath. The pointer stays
  // valid until the next call or change.
  const wchar_t* GetFullPath();

  // Anything (file, folder, ...) is at the full path.
  bool Exists();
  // Nothing is at the full path, or the process may write it.
  bool IsWritable();
  // Removes the file, or, when Name is empty, the directory tree at the full
  // path. Refuses (false) an empty path and any path that is or resolves to
  // the root. True when something was removed.
  bool Remove();
  // Size in bytes of the file at the full path; UINT64_MAX when unknown.
  uint64_t GetFileSize();

  std::wstring Drive;      // "/" or empty
  std::wstring Directory;  // relative to Drive; may be empty
  std::wstring Name;       // file name without extension; may be empty
  std::wstring Extension;  // from the last dot, dot included; may be empty
  std::wstring FullPath;   // cache of GetFullPath
};

}  // namespace VyrSAX
