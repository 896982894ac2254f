#include "documents/TemporaryDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "documents/TextConversion.h"
#include "platform/FolderEntries.h"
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
// The file of a working folder whose lock (flock) its process holds for its
// whole life: a later process tells a live folder from a dead one by trying
// it, whichever namespaces either runs in. Earlier versions make none.
constexpr const char* kLiveFile = "/.live";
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

// Opens and locks the count file `file` of `folder`, making it (and the
// folder) when `create` is set; -1 when it cannot. The last holder removes
// the folder while it holds the lock, so a lock won on a file that is no
// longer at its path is dropped and, when creating, tried again. Allocates
// nothing: the last holder may call it when no memory is left.
int LockCountFile(const std::string& folder, const std::string& file, bool create) {
  if (folder.empty()) return -1;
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
  // A write cut short (a file-size limit met inside it) goes on, so that the
  // failure that stops it sets the system's reason.
  for (size_t done = 0; done < sizeof bytes;) {
    const ssize_t n = ::pwrite(fd, bytes + done, sizeof bytes - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Takes the lock of the folder `folder`'s live file for the life of this
// process: the file is made and locked under a name of its own, then renamed
// into place, so that whoever finds the live file finds it locked while its
// process lives. -1 when it cannot be made or locked (a full disk, a file
// system without flock): the folder is then judged as earlier versions'
// are, by its process's id and start.
int HoldLiveLock(const std::string& folder) {
  std::string working = folder + kLiveFile + ".XXXXXX";
  const int fd = ::mkostemp(working.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(working.c_str(), (folder + kLiveFile).c_str()) != 0) {
    ::unlink(working.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the live file of a folder says of its process.
enum class LiveLock {
  Held,     // its process (or a child it forked) lives
  Free,     // its process has ended: the kernel let go of its lock
  Missing,  // no live file: an earlier version's folder, or one being made
  Unknown,  // it cannot be tried: the folder stays
};

// Tries the lock of the live file in `folder`; when it is free, `lockFd`
// keeps it, so that the folder goes while no other process can take it for
// live, and the caller closes it.
LiveLock TryLiveLock(const std::string& folder, int& lockFd) {
  lockFd = -1;
  const std::string file = folder + kLiveFile;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? LiveLock::Missing : LiveLock::Unknown;
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    ::close(fd);
    return LiveLock::Unknown;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lockFd = fd;
    return LiveLock::Free;
  }
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? LiveLock::Held : LiveLock::Unknown;
}

// Removes the entry `name` of the folder open as `parent` and, when it is a
// folder, everything in it; symbolic links are removed, never followed, and
// a folder without write or search rights for its owner is opened up first.
// 0 when done or when there is no such entry; the errno of the first
// failure otherwise. Allocates nothing (the entries are read into a buffer
// on the stack): a process that ends for want of memory removes its working
// folder with it.
int RemoveEntryAt(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  constexpr int kDeepest = 64;
  if (depth > kDeepest) return ELOOP;
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    // A folder this process may not read: opened up, then read.
    struct stat status{};
    if (errno != EACCES || ::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode) || ::fchmodat(parent, name, status.st_mode | S_IRWXU, 0) != 0) {
      return errno;
    }
    return RemoveEntryAt(parent, name, depth);
  }
  struct stat status{};
  if (::fstat(folder, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(folder, status.st_mode | S_IRWXU);
  }
  int error = 0;
  // Entries are read again from the start until a reading removes none:
  // removing entries while a folder is read may skip some.
  for (bool removed = true; removed && error == 0;) {
    removed = false;
    if (::lseek(folder, 0, SEEK_SET) != 0) {
      error = errno;
      break;
    }
    alignas(8) char entries[4096];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      for (long at = 0; at < got && error == 0;) {
        struct Entry {
          uint64_t Inode;
          int64_t Next;
          unsigned short Length;
          unsigned char Type;
          char Name[1];
        };
        const Entry* entry = reinterpret_cast<const Entry*>(entries + at);
        at += entry->Length;
        const char* entryName = entry->Name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
        error = RemoveEntryAt(folder, entryName, depth + 1);
        removed = removed || error == 0;
      }
      if (error != 0) break;
    }
  }
  ::close(folder);
  if (error != 0) return error;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// RemoveEntryAt for a path, allocating nothing.
int RemoveTree(const std::string& path) {
  if (path.empty()) return ENOENT;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return RemoveEntryAt(AT_FDCWD, path.c_str(), 0);
  if (slash + 1 == path.size()) return EINVAL;  // a name ending in '/'
  char parent[PATH_MAX];
  if (slash >= sizeof parent) return ENAMETOOLONG;
  std::memcpy(parent, path.data(), slash);
  parent[slash == 0 ? 1 : slash] = '\0';
  if (slash == 0) parent[0] = '/';
  const int folder = ::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno == ENOENT ? 0 : errno;
  const int error = RemoveEntryAt(folder, path.c_str() + slash + 1, 0);
  ::close(folder);
  return error;
}

struct Registry {
  // Timed: the release at once waits for it only so long.
  std::timed_mutex mutex;
  std::map<std::wstring, std::shared_ptr<TemporaryDirectoryImp>> folders;
  // Set by the release at once: no working folder is made any more.
  std::atomic<bool> released{false};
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
  const ProcessQuery query = detail::QueryOwnProcess();
  if (query.State != ProcessState::Running || query.Record.ImagePath.empty()) return std::nullopt;
  return query.Record;
}

template <class Number>
std::optional<Number> ParseNumber(const std::wstring& piece) {
  const std::string text = VyrSAX::WStringToUtf8(piece);
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

constexpr std::wstring_view kStartKey = L"start";
constexpr std::wstring_view kNamespaceKey = L"_pidns";
constexpr std::wstring_view kBootKey = L"_boot";

struct FolderName {
  std::wstring image;
  uint32_t pid = 0;
  // The start ticks of a name's process ("start<ticks>"); the number the
  // last version wrote there instead, the start in local time, which tells
  // a process only roughly: another time zone, or a clock set during the
  // run, shifts it.
  uint64_t start = 0;
  bool exact = false;  // whether `start` is the start ticks
  detail::ProcessPlace place;  // unknown in a name without one
};

// Reads "<image>_<pid>_start<ticks>", or the last version's
// "<image>_<pid>_<local stamp>", from the right, so that an image name may
// itself hold '_'.
std::optional<FolderName> ParseProcessPart(const std::wstring& name) {
  const size_t last = name.rfind(L'_');
  if (last == std::wstring::npos || last == 0) return std::nullopt;
  const size_t middle = name.rfind(L'_', last - 1);
  if (middle == std::wstring::npos || middle == 0) return std::nullopt;
  const std::optional<uint32_t> pid = ParseNumber<uint32_t>(name.substr(middle + 1, last - middle - 1));
  std::wstring start = name.substr(last + 1);
  const bool exact = start.starts_with(kStartKey);
  if (exact) start.erase(0, kStartKey.size());
  std::optional<uint64_t> value;
  if (exact) {
    value = ParseNumber<uint64_t>(start);
  } else if (const std::optional<uint32_t> stamp = ParseNumber<uint32_t>(start)) {
    value = *stamp;
  }
  if (!pid || !value) return std::nullopt;
  return FolderName{name.substr(0, middle), *pid, *value, exact, {}};
}

// Reads "<image>_<pid>_<start>_pidns<namespace>_boot<boot id>", and, without
// the place, "<image>_<pid>_<start>".
std::optional<FolderName> ParseFolderName(const std::wstring& name) {
  const size_t boot = name.rfind(kBootKey);
  if (boot == std::wstring::npos) return ParseProcessPart(name);
  const size_t space = name.rfind(kNamespaceKey, boot);
  if (space == std::wstring::npos || space == 0) return std::nullopt;
  const std::wstring bootText = name.substr(boot + kBootKey.size());
  const std::string bootId = VyrSAX::WStringToUtf8(bootText);
  const std::wstring namespaceText = name.substr(space + kNamespaceKey.size(), boot - space - kNamespaceKey.size());
  const std::string digits = VyrSAX::WStringToUtf8(namespaceText);
  uint64_t inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (!detail::IsBootId(bootId) || digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      inode == 0) {
    return std::nullopt;
  }
  std::optional<FolderName> folder = ParseProcessPart(name.substr(0, space));
  if (!folder) return std::nullopt;
  folder->place = detail::ProcessPlace{bootId, inode};
  return folder;
}

// True when the folder `name` in `root` belongs to a process of `image` at
// `place` that has ended. A folder whose live file is free goes while
// `lockFd` holds that file's lock; the caller closes it.
bool IsStale(const std::wstring& root, const std::wstring& name, const std::wstring& image, const ProcessRecord& own,
             const detail::ProcessPlace& place, const std::function<ProcessQuery(uint32_t)>& query, int& lockFd) {
  lockFd = -1;
  const std::optional<FolderName> folder = ParseFolderName(name);
  if (!folder || folder->image != image) return false;
  // Its process id names a process here only when it ran here.
  if (!place.Known() || !(folder->place == place)) return false;
  if (folder->exact && folder->pid == own.ProcessId && folder->start == own.Stamp) return false;
  // Its process's lock tells alike in every namespace; no clock does.
  switch (TryLiveLock(Native(root + L"/" + name), lockFd)) {
    case LiveLock::Held:
    case LiveLock::Unknown:
      return false;
    case LiveLock::Free:
      return true;
    case LiveLock::Missing:
      break;
  }
  const ProcessQuery process = query(folder->pid);
  switch (process.State) {
    case ProcessState::Ended:
      return true;
    case ProcessState::Unknown:
      return false;
    case ProcessState::Running:
      // A process that started at another tick took over the id of the
      // ended one, where both starts are read by one clock: a process of
      // another time namespace reads every start shifted by its offset.
      // A name of the last version tells its process's start too roughly
      // for that: its folder goes only once its id is free.
      return folder->exact && process.SameStartClock && process.Record.Stamp != folder->start;
  }
  return false;
}

}  // namespace

FolderUsageCounter::FolderUsageCounter(const std::wstring& folder)
    : m_Folder(folder), m_Native(Native(folder)), m_CountFile(m_Native + kUsageFile), m_Holder(::getpid()) {
  errno = 0;
  const int fd = LockCountFile(m_Native, m_CountFile, true);
  if (fd < 0) throw TemporaryFolderError("Can't create/open mutex", m_Folder, errno);
  errno = 0;
  const std::optional<uint64_t> count = ReadCount(fd);
  const bool counted = count && WriteCount(fd, *count + 1);
  const int error = errno != 0 ? errno : EIO;
  // The first holder of a folder that takes no count (a full disk) leaves
  // nothing behind; it holds the lock, as the last holder does.
  if (!counted && count && *count == 0) RemoveTree(m_Native);
  ::close(fd);
  if (!counted) throw TemporaryFolderError("Can't create filemapping", m_Folder, error);
}

FolderUsageCounter::~FolderUsageCounter() { Release(); }

void FolderUsageCounter::Release() noexcept {
  if (::getpid() != m_Holder || m_Released.exchange(true)) return;
  const int fd = LockCountFile(m_Native, m_CountFile, false);
  if (fd < 0) return;
  // An unreadable count leaves the folder to the clean-up after this process.
  const std::optional<uint64_t> count = ReadCount(fd);
  if (count && *count <= 1) {
    RemoveTree(m_Native);
  } else if (count) {
    WriteCount(fd, *count - 1);
  }
  ::close(fd);
}

TemporaryDirectoryImp::TemporaryDirectoryImp(std::wstring path)
    : m_Path(std::move(path)), m_Counter(std::make_unique<FolderUsageCounter>(m_Path)) {
  const std::string native = Native(m_Path);
  struct stat status{};
  if (::lstat(native.c_str(), &status) == 0) {
    m_Device = status.st_dev;
    m_Inode = status.st_ino;
    m_Identified = true;
  }
  m_LiveLock = HoldLiveLock(native);
}

TemporaryDirectoryImp::~TemporaryDirectoryImp() {
  // The folder goes with its last holder first; its lock is let go after.
  m_Counter.reset();
  if (m_LiveLock >= 0) ::close(m_LiveLock);
}

void TemporaryDirectoryImp::ReleaseAtOnce() noexcept { m_Counter->Release(); }

std::optional<int> TemporaryDirectoryImp::Vanished() const {
  struct stat status{};
  if (::lstat(Native(m_Path).c_str(), &status) != 0) {
    const int error = errno;
    // A folder whose path cannot be looked at now says nothing of the folder.
    if (error == ENOENT || error == ENOTDIR) return error;
    return std::nullopt;
  }
  // Another folder or file in its place, where the folder made is known.
  if (!m_Identified || (S_ISDIR(status.st_mode) && status.st_dev == m_Device && status.st_ino == m_Inode)) {
    return std::nullopt;
  }
  return 0;
}

namespace {

// The temporary root of this user in the system temporary folder as it is
// now; the error of the system temporary folder when there is none.
std::wstring TemporaryRootPath(boost::system::error_code& ec) {
  const boost::filesystem::path system = boost::filesystem::temp_directory_path(ec);
  if (ec) return {};
  return Wide((system / ("VeltraneTempFiles-" + std::to_string(::geteuid()))).string());
}

}  // namespace

std::wstring GetTemporaryRoot() {
  boost::system::error_code ec;
  const std::wstring root = TemporaryRootPath(ec);
  if (ec) throw TemporaryFolderError(kCreateFailed, L"", ec.value());
  GetProcessTemporaryDirectory(root);
  return root;
}

TemporaryDirectoryImp* GetProcessTemporaryDirectory(const std::wstring& root) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (const auto found = registry.folders.find(root); found != registry.folders.end()) {
    return found->second.get();
  }
  if (registry.released.load()) throw TemporaryFolderError(kCreateFailed, root, ECANCELED);
  // The names the clean-up of a failure needs are made first: it may be
  // memory that ran out, and the clean-up must not need any.
  const std::string nativeRoot = Native(root);
  std::wstring path;
  std::string nativePath;
  bool madeRoot = false;
  // A folder that cannot be made says which one and why; whatever else
  // fails on the way (memory running out) passes unchanged.
  try {
    errno = 0;
    const std::optional<ProcessRecord> self = CurrentProcess();
    // Without the process's record (its /proc entry) its folder has no name.
    if (!self) {
      const int error = errno != 0 ? errno : ESRCH;
      throw TemporaryFolderError(kCreateFailed, root, error);
    }
    struct stat status{};
    madeRoot = ::lstat(nativeRoot.c_str(), &status) != 0 && errno == ENOENT;
    errno = 0;
    if (!EnsurePrivateFolder(nativeRoot)) {
      const int error = errno;
      throw TemporaryFolderError(kCreateFailed, root, error);
    }
    path = root + L"/" + detail::WorkingFolderName(*self, detail::OwnPlace());
    nativePath = Native(path);
    errno = 0;
    if (!EnsurePrivateFolder(nativePath)) {
      const int error = errno;
      throw TemporaryFolderError(kCreateFailed, path, error);
    }
  } catch (...) {
    if (madeRoot) ::rmdir(nativeRoot.c_str());
    throw;
  }
  std::shared_ptr<TemporaryDirectoryImp> folder;
  try {
    folder = std::make_shared<TemporaryDirectoryImp>(path);
  } catch (...) {
    // The counter leaves its folder empty; only an empty folder goes.
    ::rmdir(nativePath.c_str());
    if (madeRoot) ::rmdir(nativeRoot.c_str());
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

void ReleaseProcessTemporaryFoldersAtOnce() noexcept {
  Registry& registry = TheRegistry();
  // A thread that holds the registry and cannot go on (the process ends
  // around it) is not waited for long.
  const bool locked = registry.mutex.try_lock_for(std::chrono::seconds(2));
  registry.released.store(true);
  for (const auto& [root, folder] : registry.folders) folder->ReleaseAtOnce();
  if (locked) registry.mutex.unlock();
}

std::optional<VanishedFolder> VanishedProcessTemporaryFolder() {
  boost::system::error_code ec;
  const std::wstring root = TemporaryRootPath(ec);
  if (ec) return std::nullopt;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.folders.find(root);
  if (found == registry.folders.end()) return std::nullopt;
  const std::optional<int> error = found->second->Vanished();
  if (!error) return std::nullopt;
  return VanishedFolder{found->second->Path(), *error};
}

int RemoveFolderTree(const std::wstring& path) {
  const std::string native = Native(path);
  return native.empty() ? ENOENT : RemoveTree(native);
}

void RemoveStaleTemporaryDirectories(const TemporaryDirectoryImp& own) {
  const std::optional<ProcessRecord> self = CurrentProcess();
  const detail::ProcessPlace place = detail::OwnPlace();
  // Whether a process has ended can be seen only through a /proc of this
  // process's own namespace.
  if (self && place.Known() && detail::ProcShowsOwnPidNamespace()) {
    detail::RemoveStaleFolders(own.Path(), *self, place, detail::QueryProcess);
  }
}

namespace detail {

std::wstring WorkingFolderName(const ProcessRecord& record, const ProcessPlace& place) {
  std::wstring name = ImageFileName(record.ImagePath) + L"_" + std::to_wstring(record.ProcessId) + L"_" +
                      std::wstring(kStartKey) + std::to_wstring(record.Stamp);
  if (place.Known()) {
    name += std::wstring(kNamespaceKey) + std::to_wstring(place.PidNamespace) + std::wstring(kBootKey) +
            VyrSAX::Utf8ToWString(place.Boot);
  }
  return name;
}

void RemoveStaleFolders(const std::wstring& ownPath, const ProcessRecord& own, const ProcessPlace& place,
                        const std::function<ProcessQuery(uint32_t)>& query) {
  std::lock_guard lock(CleanupMutex());
  const size_t slash = ownPath.find_last_of(L'/');
  if (slash == std::wstring::npos) return;
  const std::wstring root = ownPath.substr(0, slash);
  const std::wstring image = ImageFileName(own.ImagePath);
  // Listed with readdir: memory that runs out here is a shortage the
  // caller ends the run for, where std::filesystem's iterators would end
  // the process.
  std::vector<std::wstring> names;
  Vorpex::Platform::VisitFolderEntries(Native(root), [&](const char* entry) { names.push_back(Wide(entry)); });
  for (const std::wstring& name : names) {
    const std::wstring path = root + L"/" + name;
    // The free lock of a folder that goes is kept until it has gone, also
    // when memory runs out on the way.
    struct HeldLock {
      int Fd = -1;
      ~HeldLock() {
        if (Fd >= 0) ::close(Fd);
      }
    } lock;
    if (path != ownPath && IsStale(root, name, image, own, place, query, lock.Fd)) RemoveFolderTree(path);
  }
}

}  // namespace detail
}  // namespace VyrSDK::FileIO::FileSystem
