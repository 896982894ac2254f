#include "platform/FileReplacement.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FolderEntries.h"

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkingSuffix = "~vxw";
constexpr std::string_view kJournalSuffix = "-journal";
constexpr std::size_t kRandomLength = 6;  // mkstemp's XXXXXX
// Working files made anew after sweeps of other saves took the one before.
constexpr int kWorkingFileAttempts = 100;

// The process's umask without changing it (umask() itself would race with
// other threads): Linux reports it in /proc/self/status.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// Whether the process's effective capabilities (Linux reports them in
// /proc/self/status) hold the one numbered `bit`.
bool HasCapability(int bit) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> bit & 1) != 0;
  }
  return false;
}

constexpr int kCapFowner = 3;  // linux/capability.h: CAP_FOWNER

bool IsWorkingFileOf(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kRandomLength + kWorkingSuffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  return name.compare(name.size() - kWorkingSuffix.size(), kWorkingSuffix.size(), kWorkingSuffix) == 0;
}

// A char, not a one-letter string, before the name: g++ 12 takes the
// latter's insert for an overlapping copy (-Wrestrict).
std::string WorkingPrefix(const fs::path& target) { return '.' + target.filename().string() + '.'; }

fs::path JournalOf(const fs::path& working) { return working.string() + std::string(kJournalSuffix); }

// Removes the journal beside the working file `working` through a name made
// in a fixed buffer: it runs where memory may be gone (once a file is in
// place, at the end at once).
void RemoveJournalOf(const char* working) noexcept {
  char journal[PATH_MAX];
  if (std::snprintf(journal, sizeof journal, "%s%s", working, kJournalSuffix.data()) <
      static_cast<int>(sizeof journal)) {
    unlink(journal);
  }
}

// Flushes the folder of `file` through a name made in a fixed buffer, for
// the same reason.
void FlushFolderOf(const char* file) noexcept {
  char folder[PATH_MAX];
  const char* slash = std::strrchr(file, '/');
  if (slash == nullptr) {
    folder[0] = '.';
    folder[1] = '\0';
  } else {
    const std::size_t length = slash == file ? 1 : static_cast<std::size_t>(slash - file);
    if (length >= sizeof folder) return;
    std::memcpy(folder, file, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A target that exists and is neither a regular file nor a folder (which a
// rename refuses by itself): a device, a pipe or a socket.
bool IsSpecialFile(const fs::path& target) {
  struct stat info {};
  return stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

constexpr int kLinkHops = 40;  // the kernel's own limit
constexpr int kReaderWaitMs = 20;
constexpr int kFullPipeWaitMs = 100;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

bool Stopped(const std::atomic<uint8_t>* stop) { return stop != nullptr && stop->load() != 0; }

// SIGPIPE held back on this thread while it writes into a pipe: a reader
// that goes away fails the write with EPIPE instead of ending the process.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    if (!wasPending_) {
      const timespec none{};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool wasPending_ = false;
};

// The stream opened for writing without blocking; a pipe without a reader is
// waited for while `stop` allows (not at all without one). -1 on failure.
int OpenStream(const fs::path& target, const std::atomic<uint8_t>* stop, const std::function<void()>& awaiting) {
  for (bool waiting = false;;) {
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != ENXIO || stop == nullptr) return -1;
    if (Stopped(stop)) {
      errno = ECANCELED;
      return -1;
    }
    if (!waiting && awaiting) awaiting();
    waiting = true;
    poll(nullptr, 0, kReaderWaitMs);
  }
}

// Streams opened ahead for a later write (HoldStreamOpen).
std::mutex& HeldStreamsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<int>& HeldStreams() {
  static std::vector<int> held;
  return held;
}

// A held descriptor of the file at `target`, taken out of the held ones;
// -1 when none is held.
int TakeHeldStream(const fs::path& target) {
  struct stat wanted {};
  if (stat(target.c_str(), &wanted) != 0) return -1;
  std::lock_guard<std::mutex> lock(HeldStreamsMutex());
  std::vector<int>& held = HeldStreams();
  for (auto it = held.begin(); it != held.end(); ++it) {
    struct stat info {};
    if (fstat(*it, &info) == 0 && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino) {
      const int fd = *it;
      held.erase(it);
      return fd;
    }
  }
  return -1;
}

bool WriteToStream(int fd, std::string_view bytes, const std::atomic<uint8_t>* stop) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (Stopped(stop)) return false;
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, stop != nullptr ? kFullPipeWaitMs : -1);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::wstring ErrorText(int error) {
  // strerror follows LC_MESSAGES; the description of glibc's own table
  // does not.
  const char* text = strerrordesc_np(error);
  const std::string narrow = text != nullptr ? text : "Error " + std::to_string(error);
  return std::wstring(narrow.begin(), narrow.end());
}

std::wstring NewEntryErrorText(const fs::path& folder, int error) {
  struct stat info {};
  if (error == ENOENT && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return L"The folder takes no new files";
  }
  return ErrorText(error);
}

fs::path ReplacedFile(const fs::path& target) {
  std::error_code ec;
  fs::path path = target;
  for (int hop = 0; hop < kLinkHops && fs::is_symlink(fs::symlink_status(path, ec)); ++hop) {
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return target;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  if (path == target) return target;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

int ReplacementRefused(const fs::path& file) {
  struct stat own {};
  struct stat folder {};
  if (lstat(file.c_str(), &own) != 0) return 0;
  if (stat(file.parent_path().empty() ? "." : file.parent_path().c_str(), &folder) != 0) return 0;
  if ((folder.st_mode & S_ISVTX) == 0) return 0;
  const uid_t user = geteuid();
  if (own.st_uid == user || folder.st_uid == user || HasCapability(kCapFowner)) return 0;
  return EPERM;
}

bool IsStreamTarget(const fs::path& target) {
  struct stat info {};
  return stat(target.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
}

bool WriteIntoStream(const fs::path& target, std::string_view bytes, const std::atomic<uint8_t>* stop) {
  if (!IsStreamTarget(target)) return false;
  const PipeSignalHeld held;
  int fd = TakeHeldStream(target);
  if (fd < 0) fd = OpenStream(target, stop, {});
  if (fd < 0) return false;
  const bool written = WriteToStream(fd, bytes, stop);
  return close(fd) == 0 && written;
}

bool CopyIntoStream(const fs::path& source, const fs::path& target, const std::atomic<uint8_t>* stop) {
  if (!IsStreamTarget(target)) return false;
  int fd = TakeHeldStream(target);
  if (fd < 0) fd = OpenStream(target, stop, {});
  return fd >= 0 && CopyIntoOpenStream(source, fd, stop);
}

int OpenStreamForWriting(const fs::path& target, const std::atomic<uint8_t>* stop,
                         const std::function<void()>& awaiting) {
  return OpenStream(target, stop, awaiting);
}

bool CopyIntoOpenStream(const fs::path& source, int fd, const std::atomic<uint8_t>* stop) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  const PipeSignalHeld held;
  std::string chunk(kCopyChunk, '\0');
  while (ok) {
    const ssize_t n = read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteToStream(fd, std::string_view(chunk.data(), static_cast<std::size_t>(n)), stop);
  }
  if (in >= 0) close(in);
  if (close(fd) != 0) ok = false;
  return ok;
}

void HoldStreamOpen(int fd) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(HeldStreamsMutex());
  HeldStreams().push_back(fd);
}

namespace {

// The saves whose working file is on disk, for RemoveWorkingFilesAtOnce: a
// list through the objects themselves, so that listing allocates nothing.
// A save's working file is named and listed, and removed and unlisted,
// under the mutex.
struct LiveSaves {
  std::timed_mutex Mutex;
  MFileReplacement* First = nullptr;
  bool Closed = false;  // the process is ending: no working file is made
};

LiveSaves& TheLiveSaves() {
  static LiveSaves saves;
  return saves;
}

}  // namespace

void MFileReplacement::List() {
  LiveSaves& saves = TheLiveSaves();
  nextLive_ = saves.First;
  previousLive_ = nullptr;
  if (saves.First != nullptr) saves.First->previousLive_ = this;
  saves.First = this;
  listed_ = true;
}

void MFileReplacement::Unlist() {
  if (!listed_) return;
  LiveSaves& saves = TheLiveSaves();
  if (previousLive_ != nullptr) previousLive_->nextLive_ = nextLive_;
  if (nextLive_ != nullptr) nextLive_->previousLive_ = previousLive_;
  if (saves.First == this) saves.First = nextLive_;
  nextLive_ = previousLive_ = nullptr;
  listed_ = false;
}

void RemoveWorkingFilesAtOnce() noexcept {
  LiveSaves& saves = TheLiveSaves();
  // A thread that holds the list and cannot go on (the process ends around
  // it) is not waited for long.
  const bool locked = saves.Mutex.try_lock_for(std::chrono::seconds(2));
  saves.Closed = true;
  for (const MFileReplacement* save = saves.First; save != nullptr; save = save->nextLive_) {
    const char* working = save->working_.c_str();
    if (*working == '\0') continue;
    unlink(working);
    RemoveJournalOf(working);
  }
  if (locked) saves.Mutex.unlock();
}

MFileReplacement::MFileReplacement(fs::path target, mode_t newFileMode)
    : target_(ReplacedFile(target)), newFileMode_(newFileMode) {}

MFileReplacement::~MFileReplacement() {
  if (!committed_) Abandon();
  // The list of saves never holds one whose path is gone: the end at once
  // reads it from any thread.
  if (listed_) {
    std::lock_guard listing(TheLiveSaves().Mutex);
    Unlist();
  }
}

bool MFileReplacement::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

bool MFileReplacement::Open() {
  Abandon();
  error_ = 0;
  settled_ = false;
  committed_ = false;
  if (target_.filename().empty()) return Fail(EISDIR);
  // A rename cannot replace a folder, and must never replace a device, a
  // pipe or a socket: no working file is made for either.
  struct stat info {};
  if (stat(target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Fail(EISDIR);
  if (IsSpecialFile(target_)) return Fail(EEXIST);
  // Locked until the file is renamed or removed, so that another save of
  // the same target does not take this file for a stale one. The file has
  // its name before it has its lock: a sweep of another save may take it in
  // between (holding its lock for a moment, which the lock here waits out)
  // and remove it, so the lock counts only on the file still at its name.
  // A file system that takes no locks keeps every working file from every
  // sweep alike.
  for (int attempt = 0; attempt < kWorkingFileAttempts; ++attempt) {
    std::string pattern =
        (target_.parent_path() / (WorkingPrefix(target_) + std::string(kRandomLength, 'X'))).string();
    pattern += kWorkingSuffix;
    const int fd = mkostemps(pattern.data(), static_cast<int>(kWorkingSuffix.size()), O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {}, named {};
    if (locked != 0 ||
        (fstat(fd, &held) == 0 && lstat(pattern.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino)) {
      LiveSaves& saves = TheLiveSaves();
      std::lock_guard listing(saves.Mutex);
      if (saves.Closed) {
        unlink(pattern.c_str());
        close(fd);
        return Fail(ECANCELED);
      }
      try {
        working_ = pattern;
      } catch (...) {
        // Memory ran out as the name was kept: no file is left behind.
        unlink(pattern.c_str());
        close(fd);
        working_.clear();
        throw;
      }
      fd_ = fd;
      List();
      // The lock belongs to the open file description, so the duplicate
      // keeps it when fd_ closes.
      lockFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      return true;
    }
    close(fd);
  }
  return Fail(EAGAIN);
}

void MFileReplacement::ReleaseLock() {
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
}

bool MFileReplacement::CloseDescriptor() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Fail(errno);
  return true;
}

bool MFileReplacement::Write(std::string_view bytes) {
  if (fd_ < 0) return Fail(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool MFileReplacement::Settle() {
  if (working_.empty() || committed_) return Fail(EINVAL);
  if (error_ != 0) return false;
  const bool opened = fd_ < 0;
  const int fd = opened ? open(working_.c_str(), O_RDWR | O_CLOEXEC) : fd_;
  if (fd < 0) return Fail(errno);
  int error = 0;
  struct stat previous {};
  mode_t mode = newFileMode_ & ~CurrentUmask() & 07777;
  if (stat(target_.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
    mode = previous.st_mode & 07777;
    // The owner first: a change of owner clears set-user-ID bits that the
    // mode then gives back. Only root may give a file away; a member of the
    // previous file's group may still give it that group.
    struct stat own {};
    if (fstat(fd, &own) == 0 && (own.st_uid != previous.st_uid || own.st_gid != previous.st_gid) &&
        fchown(fd, previous.st_uid, previous.st_gid) != 0) {
      fchown(fd, static_cast<uid_t>(-1), previous.st_gid);
    }
  }
  if (fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (opened && close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return Fail(error);
  settled_ = true;
  return true;
}

bool MFileReplacement::Commit() {
  if (working_.empty() || committed_) return Fail(EINVAL);
  if (error_ != 0) {
    Abandon();
    return false;
  }
  bool ok = settled_ || Settle();
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && close(fd) != 0) ok = ok && Fail(errno);
  if (ok && IsSpecialFile(target_)) ok = Fail(EEXIST);
  if (ok && rename(working_.c_str(), target_.c_str()) != 0) ok = Fail(errno);
  if (!ok) {
    Abandon();
    return false;
  }
  committed_ = true;
  // The new content is in place: from here on nothing may fail the commit
  // or throw, also when memory is gone. A journal still beside the renamed
  // file belongs to no file any more.
  RemoveJournalOf(working_.c_str());
  {
    std::lock_guard listing(TheLiveSaves().Mutex);
    working_.clear();
    Unlist();
  }
  ReleaseLock();
  // A failed folder flush only weakens the content's durability across a
  // power loss, so the commit still counts.
  FlushFolderOf(target_.c_str());
  RemoveStaleWorkingFiles();
  return true;
}

void MFileReplacement::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!working_.empty()) {
    std::lock_guard listing(TheLiveSaves().Mutex);
    unlink(working_.c_str());
    RemoveJournalOf(working_.c_str());
    working_.clear();
    Unlist();
  }
  ReleaseLock();
}

void MFileReplacement::RemoveStaleWorkingFiles() const {
  // Runs once the new content is in place, which counts whatever happens
  // here: memory that runs out leaves the stale files to a later save.
  try {
    const std::string prefix = WorkingPrefix(target_);
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    VisitFolderEntries(folder, [&](const char* entry) {
      const std::string name = entry;
      const fs::path path = folder / name;
      if (name.size() > kJournalSuffix.size() &&
          name.compare(name.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) == 0) {
        // A journal whose working file is gone; one whose working file is
        // still there goes with it below.
        const std::string workingName = name.substr(0, name.size() - kJournalSuffix.size());
        struct stat info {};
        if (IsWorkingFileOf(workingName, prefix) && lstat((folder / workingName).c_str(), &info) != 0 &&
            errno == ENOENT) {
          unlink(path.c_str());
        }
        return;
      }
      if (!IsWorkingFileOf(name, prefix)) return;
      // Made before the file is opened: nothing between the open and the
      // close may throw.
      const fs::path journal = JournalOf(path);
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return;
      // A file still locked belongs to a save that is running.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        unlink(path.c_str());
        unlink(journal.c_str());
      }
      close(fd);
    });
  } catch (const std::bad_alloc&) {
  }
}

bool ReplaceFileContents(const fs::path& target, std::string_view bytes, mode_t newFileMode, int* error) {
  MFileReplacement file(target, newFileMode);
  const bool ok = file.Open() && file.Write(bytes) && file.Commit();
  if (error != nullptr) *error = ok ? 0 : file.Error();
  return ok;
}

}  // namespace Vorpex::Platform
