#include "documents/TemporaryDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "documents/TextConversion.h"
#include "platform/TextConversion.h"
#include "documents/detail/ProcessInfo.h"
#include "documents/detail/StaleFolders.h"

namespace VyrSDK::FileIO::FileSystem {
namespace {

namespace fs = std::filesystem;
using detail::ProcessQuery;
using detail::ProcessRecord;
using detail::ProcessState;

constexpr const char* kCreateFailed = "Could not create temporary directory";
constexpr const char* kUsageFile = "/.usage";
// Attempts at locking a count file that other holders keep removing.
constexpr int kLockAttempts = 100;

// Paths are bytes (platform/TextConversion.h): a temporary folder whose
// name is no UTF-8 works as well as any other.
std::string Native(const std::wstring& path) { return Vorpex::Platform::ToFileSystemPath(path).native(); }
std::wstring Wide(const std::string& bytes) { return Vorpex::Platform::PathBytesToWString(bytes); }

// Makes `path` (and missing parents) a folder only this user can enter, or
// accepts it when it already is one of ours. Refuses symbolic links,
// non-folders and folders of other users; narrows the mode of our own.
bool EnsurePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno != ENOENT) return false;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) return false;
  }
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (!S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    errno = EPERM;
    return false;
  }
  return (status.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

// Opens and locks the count file of `folder`, making it (and the folder)
// when `create` is set; -1 when it cannot. The last holder removes the
// folder while it holds the lock, so a lock won on a file that is no longer
// at its path is dropped and, when creating, tried again.
int LockCountFile(const std::string& folder, bool create) {
  if (folder.empty()) return -1;
  const std::string file = folder + kUsageFile;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
      if (!create || errno != ENOENT) return -1;
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
      continue;
    }
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held{}, current{};
    if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &current) == 0 &&
        held.st_ino == current.st_ino && held.st_dev == current.st_dev) {
      return fd;
    }
    ::close(fd);
    if (!create || locked != 0) return -1;
  }
  return -1;
}

std::optional<uint64_t> ReadCount(int fd) {
  uint8_t bytes[8];
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  if (got == 0) return 0;
  if (got != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  uint64_t count = 0;
  for (int i = 7; i >= 0; --i) count = count << 8 | bytes[i];
  return count;
}

bool WriteCount(int fd, uint64_t count) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(count >> (8 * i));
  return ::pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
}

int RemoveTree(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return 0;
  if (ec) return ec.value();
  if (!fs::is_directory(status)) {
    fs::remove(path, ec);
    return ec ? ec.value() : 0;
  }
  // Emptying a folder needs write and search rights on it.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return ec.value();
  for (const fs::path& entry : entries) {
    if (const int error = RemoveTree(entry)) return error;
  }
  fs::remove(path, ec);
  return ec ? ec.value() : 0;
}

struct Registry {
  std::mutex mutex;
  std::map<std::wstring, std::shared_ptr<TemporaryDirectoryImp>> folders;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::mutex& CleanupMutex() {
  static std::mutex mutex;
  return mutex;
}

// The running record of this process, with its image path, or nothing.
std::optional<ProcessRecord> CurrentProcess() {
  const ProcessQuery query = detail::QueryProcess(static_cast<uint32_t>(::getpid()));
  if (query.State != ProcessState::Running || query.Record.ImagePath.empty()) return std::nullopt;
  return query.Record;
}

std::optional<uint32_t> ParseNumber(const std::wstring& piece) {
  const std::string text = VyrSAX::WStringToUtf8(piece);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

struct FolderName {
  std::wstring image;
  uint32_t pid = 0;
  uint32_t stamp = 0;
};

// Reads "<image>_<pid>_<stamp>" from the right, so that an image name may
// itself hold '_'.
std::optional<FolderName> ParseFolderName(const std::wstring& name) {
  const size_t last = name.rfind(L'_');
  if (last == std::wstring::npos || last == 0) return std::nullopt;
  const size_t middle = name.rfind(L'_', last - 1);
  if (middle == std::wstring::npos || middle == 0) return std::nullopt;
  const std::optional<uint32_t> pid = ParseNumber(name.substr(middle + 1, last - middle - 1));
  const std::optional<uint32_t> stamp = ParseNumber(name.substr(last + 1));
  if (!pid || !stamp) return std::nullopt;
  return FolderName{name.substr(0, middle), *pid, *stamp};
}

// True when the folder `name` belongs to a process of `image` that has ended.
bool IsStale(const std::wstring& name, const std::wstring& image, const ProcessRecord& own,
             const std::function<ProcessQuery(uint32_t)>& query) {
  const std::optional<FolderName> folder = ParseFolderName(name);
  if (!folder || folder->image != image) return false;
  if (folder->pid == own.ProcessId && folder->stamp == own.Stamp) return false;
  const ProcessQuery process = query(folder->pid);
  switch (process.State) {
    case ProcessState::Ended:
      return true;
    case ProcessState::Unknown:
      return false;
    case ProcessState::Running:
      // A process with another start time took over the id of the ended one.
      return !detail::SameStamp(process.Record.Stamp, folder->stamp);
  }
  return false;
}

}  // namespace

FolderUsageCounter::FolderUsageCounter(const std::wstring& folder)
    : m_Folder(folder), m_Holder(::getpid()) {
  errno = 0;
  const int fd = LockCountFile(Native(m_Folder), true);
  if (fd < 0) throw TemporaryFolderError("Can't create/open mutex", m_Folder, errno);
  errno = 0;
  const std::optional<uint64_t> count = ReadCount(fd);
  const bool counted = count && WriteCount(fd, *count + 1);
  const int error = errno != 0 ? errno : EIO;
  // The first holder of a folder that takes no count (a full disk) leaves
  // nothing behind; it holds the lock, as the last holder does.
  if (!counted && count && *count == 0) RemoveTree(Native(m_Folder));
  ::close(fd);
  if (!counted) throw TemporaryFolderError("Can't create filemapping", m_Folder, error);
}

FolderUsageCounter::~FolderUsageCounter() {
  if (::getpid() != m_Holder) return;
  const std::string folder = Native(m_Folder);
  const int fd = LockCountFile(folder, false);
  if (fd < 0) return;
  // An unreadable count leaves the folder to the clean-up after this process.
  const std::optional<uint64_t> count = ReadCount(fd);
  if (count && *count <= 1) {
    RemoveTree(folder);
  } else if (count) {
    WriteCount(fd, *count - 1);
  }
  ::close(fd);
}

TemporaryDirectoryImp::TemporaryDirectoryImp(std::wstring path)
    : m_Path(std::move(path)), m_Counter(std::make_unique<FolderUsageCounter>(m_Path)) {}

std::wstring GetTemporaryRoot() {
  boost::system::error_code ec;
  const boost::filesystem::path system = boost::filesystem::temp_directory_path(ec);
  if (ec) throw TemporaryFolderError(kCreateFailed, L"", ec.value());
  const std::wstring root = Wide((system / ("VeltraneTempFiles-" + std::to_string(::geteuid()))).string());
  GetProcessTemporaryDirectory(root);
  return root;
}

TemporaryDirectoryImp* GetProcessTemporaryDirectory(const std::wstring& root) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (const auto found = registry.folders.find(root); found != registry.folders.end()) {
    return found->second.get();
  }
  std::wstring path;
  std::wstring failed = root;
  int error = 0;
  bool madeRoot = false;
  try {
    const std::optional<ProcessRecord> self = CurrentProcess();
    if (!self) throw std::runtime_error(kCreateFailed);
    struct stat status{};
    madeRoot = ::lstat(Native(root).c_str(), &status) != 0 && errno == ENOENT;
    errno = 0;
    if (!EnsurePrivateFolder(Native(root))) {
      error = errno;
      throw std::runtime_error(kCreateFailed);
    }
    path = root + L"/" + detail::WorkingFolderName(*self);
    failed = path;
    errno = 0;
    if (!EnsurePrivateFolder(Native(path))) {
      error = errno;
      throw std::runtime_error(kCreateFailed);
    }
  } catch (...) {
    if (madeRoot) ::rmdir(Native(root).c_str());
    throw TemporaryFolderError(kCreateFailed, failed, error);
  }
  std::shared_ptr<TemporaryDirectoryImp> folder;
  try {
    folder = std::make_shared<TemporaryDirectoryImp>(path);
  } catch (...) {
    // The counter leaves its folder empty; only an empty folder goes.
    ::rmdir(Native(path).c_str());
    if (madeRoot) ::rmdir(Native(root).c_str());
    throw;
  }
  registry.folders.emplace(root, folder);
  RemoveStaleTemporaryDirectories(*folder);
  return folder.get();
}

std::wstring GetProcessTemporaryFolder() { return GetProcessTemporaryDirectory(GetTemporaryRoot())->Path(); }

std::wstring MakeTemporaryPath(const std::wstring& root) {
  const TemporaryDirectoryImp* folder = GetProcessTemporaryDirectory(root);
  boost::uuids::random_generator generator;
  return folder->Path() + L"/" + boost::uuids::to_wstring(generator());
}

int RemoveFolderTree(const std::wstring& path) {
  const std::string native = Native(path);
  return native.empty() ? ENOENT : RemoveTree(native);
}

void RemoveStaleTemporaryDirectories(const TemporaryDirectoryImp& own) {
  const std::optional<ProcessRecord> self = CurrentProcess();
  if (self) detail::RemoveStaleFolders(own.Path(), *self, detail::QueryProcess);
}

namespace detail {

std::wstring WorkingFolderName(const ProcessRecord& record) {
  return ImageFileName(record.ImagePath) + L"_" + std::to_wstring(record.ProcessId) + L"_" +
         std::to_wstring(record.Stamp);
}

void RemoveStaleFolders(const std::wstring& ownPath, const ProcessRecord& own,
                        const std::function<ProcessQuery(uint32_t)>& query) {
  std::lock_guard lock(CleanupMutex());
  const size_t slash = ownPath.find_last_of(L'/');
  if (slash == std::wstring::npos) return;
  const std::wstring root = ownPath.substr(0, slash);
  const std::wstring image = ImageFileName(own.ImagePath);
  std::vector<std::wstring> names;
  std::error_code ec;
  for (fs::directory_iterator it(Native(root), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(Wide(it->path().filename().string()));
  }
  for (const std::wstring& name : names) {
    const std::wstring path = root + L"/" + name;
    if (path != ownPath && IsStale(name, image, own, query)) RemoveFolderTree(path);
  }
}

}  // namespace detail
}  // namespace VyrSDK::FileIO::FileSystem
