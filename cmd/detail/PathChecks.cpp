#include "cmd/detail/PathChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "mesh/WideFile.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace Vorpex::detail {
namespace {

std::string NarrowFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Effective user and group, as the kernel decides when the file is opened.
bool Grants(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// A file is replaced through a working file beside it named
// ".<name>.XXXXXX~vxw" (platform/FileReplacement.h), 12 bytes longer than
// its own name; the folder must take names that long.
constexpr size_t kWorkingNameExtra = 12;

// The file a write at the path makes or replaces: the path itself, or the
// file a link names that does not exist yet.
std::string WrittenFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return path;
  return Platform::ReplacedFile(path).string();
}

bool WorkingNameFits(const std::string& folder, const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t length = path.size() - (slash == std::string::npos ? 0 : slash + 1);
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit < 0 || length + kWorkingNameExtra <= static_cast<size_t>(limit);
}

// Whether a file can be made in the folder, tried with the working file a
// save makes there, removed at once. The access check alone passes a folder
// of a file system that takes no new files (/proc, /sys), and passes every
// folder for a process that may override permissions (root).
bool CreatesFilesIn(const std::string& folder, const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string probe = folder + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX~vxw";
  const int fd = ::mkstemps(probe.data(), 4);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// 0 when the folder exists, or was created now with all its parents; the
// errno of the failure otherwise.
int MakeFolder(const std::wstring& folder) {
  std::string narrow;
  if (!NarrowPath(folder, narrow) || narrow.empty()) return EILSEQ;
  std::error_code ec;
  if (std::filesystem::is_directory(narrow, ec)) return 0;
  std::filesystem::create_directories(narrow, ec);
  if (ec) return ec.value();
  return std::filesystem::is_directory(narrow, ec) ? 0 : ENOTDIR;
}

}  // namespace

std::wstring FolderOfPath(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return L".";
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

std::wstring FileNameOfPath(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ExtensionOf(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
  return path.substr(dot);
}

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

bool PathExists(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  return NarrowPath(path, narrow) && ::stat(narrow.c_str(), &info) == 0;
}

int PathError(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  if (!NarrowPath(path, narrow)) return ENOENT;
  return ::stat(narrow.c_str(), &info) == 0 ? 0 : errno;
}

bool IsFolder(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  return NarrowPath(path, narrow) && ::stat(narrow.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSpecialFile(const std::wstring& path) {
  std::string narrow;
  struct stat info {};
  return NarrowPath(path, narrow) && ::stat(narrow.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
         !S_ISDIR(info.st_mode);
}

bool FileWritable(const std::wstring& path) { return WhyNotWritable(path).empty(); }

std::wstring WhyNotWritable(const std::wstring& path) {
  std::string narrow;
  if (!NarrowPath(path, narrow) || narrow.empty()) return Platform::ErrorText(EILSEQ);
  narrow = WrittenFile(narrow);
  std::string folder = NarrowFolderOf(narrow);
  struct stat info {};
  if (::stat(narrow.c_str(), &info) == 0) {
    // A device or a pipe is written into where it is.
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
      return Grants(narrow, W_OK) ? std::wstring() : Platform::ErrorText(errno);
    }
    if (S_ISDIR(info.st_mode)) return Platform::ErrorText(EISDIR);
    if (!S_ISREG(info.st_mode)) return Platform::ErrorText(EEXIST);
    if (!Grants(narrow, W_OK)) return Platform::ErrorText(errno);
    // A link is replaced at the file it names, so that file's folder counts.
    if (char* real = ::realpath(narrow.c_str(), nullptr)) {
      folder = NarrowFolderOf(real);
      narrow = real;
      std::free(real);
    }
    if (Platform::ReplacementRefused(narrow) != 0) {
      return L"Another user owns the file, and the sticky folder lets only its owner replace it";
    }
  } else if (errno != ENOENT) {
    return Platform::ErrorText(errno);
  }
  if (!Grants(folder, W_OK | X_OK)) return Platform::ErrorText(errno);
  if (!WorkingNameFits(folder, narrow)) return Platform::ErrorText(ENAMETOOLONG);
  if (!CreatesFilesIn(folder, narrow)) return Platform::NewEntryErrorText(folder, errno);
  return {};
}

bool PrepareWritableFile(const std::wstring& path, std::wstring* reason) {
  std::string narrow;
  std::wstring why;
  if (!NarrowPath(path, narrow) || narrow.empty()) {
    why = Platform::ErrorText(EILSEQ);
  } else if (const int error = MakeFolder(FolderOfPath(Platform::PathBytesToWString(WrittenFile(narrow))))) {
    why = Platform::ErrorText(error);
  } else {
    why = WhyNotWritable(path);
  }
  if (reason != nullptr) *reason = why;
  return why.empty();
}

}  // namespace Vorpex::detail
