/*
 * Splits a path into four parts, joins them again and asks the file system about the result.
 * SetPath runs Split and then GetFullPath. The file-system methods call GetFullPath again first,
 * so a part changed directly by a caller is taken into account. They use the error_code overloads,
 * which turn file-system errors into return values.
 */
#include "documents/FileName.h"

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "documents/detail/NativePath.h"

namespace VyrSAX {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSeparator = L'/';

// The file name of a relative path: "." after a trailing separator.
std::wstring FileNameOf(const std::wstring& relative) {
  if (relative.empty()) return {};
  if (relative.back() == kSeparator) return L".";
  const size_t slash = relative.rfind(kSeparator);
  return slash == std::wstring::npos ? relative : relative.substr(slash + 1);
}

bool IsDotName(const std::wstring& fileName) { return fileName == L"." || fileName == L".."; }

// True for an empty path and for one that is, or resolves to, the root.
bool IsRootOrEmpty(const fs::path& path) {
  // Whatever cannot be resolved counts as the root, so Remove refuses it.
  if (path.empty()) return true;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return true;
  // Catches paths that climb to the root by their text alone, such as "/tmp/..", which normalizes
  // to "/".
  if (absolute.lexically_normal().relative_path().empty()) return true;
  // Follows symbolic links, so a link that points to "/" is refused as well.
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec || resolved.relative_path().empty();
}

}  // namespace

MFileName::MFileName(const wchar_t* path, bool directory) { SetPath(path, directory); }

void MFileName::SetPath(const wchar_t* path, bool directory) {
  Split(path == nullptr ? std::wstring() : std::wstring(path), Drive, Directory, Name, Extension,
        directory);
  GetFullPath();
}

bool MFileName::Split(const std::wstring& path, std::wstring& drive, std::wstring& directory,
                      std::wstring& name, std::wstring& extension, bool isDirectory) {
  drive.clear();
  directory.clear();
  name.clear();
  extension.clear();
  if (path.empty()) return false;

  const size_t relativeStart = path.find_first_not_of(kSeparator);
  // A path of separators only gives npos, which also differs from 0, so "///" becomes drive "/"
  // with nothing after it.
  if (relativeStart != 0) drive = std::wstring(1, kSeparator);
  const std::wstring relative =
      relativeStart == std::wstring::npos ? std::wstring() : path.substr(relativeStart);
  if (isDirectory) {
    directory = relative;
    return true;
  }

  const std::wstring fileName = FileNameOf(relative);
  if (!relative.empty() && relative != fileName) {
    directory = relative;
    // "a/b.txt" loses the 5 characters of its file name and leaves "a/"; "a/b/" already ends in a
    // separator and stays whole.
    if (directory.back() != kSeparator) directory.resize(directory.size() - fileName.size());
  }
  // The dots of "." and ".." start no extension. "a.tar.gz" splits at the last dot into "a.tar"
  // and ".gz".
  const size_t dot = IsDotName(fileName) ? std::wstring::npos : fileName.rfind(L'.');
  if (fileName != L".") name = fileName.substr(0, dot);
  if (dot != std::wstring::npos) extension = fileName.substr(dot);
  return true;
}

const wchar_t* MFileName::GetFullPath() {
  // Split leaves no separator after a directory given as "a/b"; a Name set later needs one to give
  // "a/b/name".
  const bool separator = !Directory.empty() && (!Name.empty() || !Extension.empty()) &&
                         Directory.back() != kSeparator;
  FullPath = Drive + Directory;
  if (separator) FullPath += kSeparator;
  FullPath += Name + Extension;
  return FullPath.c_str();
}

bool MFileName::Exists() {
  std::error_code ec;
  // Follows symbolic links, so a link whose target is missing does not exist here.
  const fs::file_status status = fs::status(detail::ToNativePath(GetFullPath()), ec);
  return !ec && status.type() != fs::file_type::not_found &&
         status.type() != fs::file_type::none;
}

bool MFileName::IsWritable() {
  const fs::path path = detail::ToNativePath(GetFullPath());
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A missing file counts as writable without a look at its parent directory.
  if (ec || status.type() == fs::file_type::not_found) return true;
  return ::access(path.c_str(), W_OK) == 0;
}

bool MFileName::Remove() {
  const fs::path path = detail::ToNativePath(GetFullPath());
  std::error_code ec;
  if (!Name.empty()) return fs::remove(path, ec) && !ec;
  // Must come before remove_all, which deletes the whole tree below the path.
  if (IsRootOrEmpty(path)) return false;
  // Without the trailing separator a symbolic link is removed itself, not the
  // tree it points to.
  std::string target = path.native();
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  const std::uintmax_t removed = fs::remove_all(target, ec);
  // A missing path removes 0 entries without an error, and that is reported as false.
  return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

uint64_t MFileName::GetFileSize() {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(detail::ToNativePath(GetFullPath()), ec);
  return ec ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(size);
}

}  // namespace VyrSAX
