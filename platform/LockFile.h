#pragma once

#include <chrono>
#include <filesystem>

namespace Vorpex::Platform {

// A lock between processes (and threads) held through a lock file, taken
// exactly as Qt's QLockFile takes it, so that our programs and any Qt
// program exclude each other. QSettings guards every write of a settings
// file F with the lock file "F.lock".
//
// Protocol: the lock file is created exclusively (O_CREAT | O_EXCL, mode
// 0666 less the umask) and flock-ed while held; it holds, one per line, the
// holder's process id, its program's file name, the host name, the
// machine id and the boot id. A lock file whose holder no longer runs (same
// machine, process gone or another program under its id, or another boot),
// or that is older than 30 seconds, is stale: it is removed under
// "F.lock.rmlock" once its flock can be taken (a holder that still runs
// keeps its flock, so its lock is never removed) and the lock taken anew.
class LockFile {
 public:
  explicit LockFile(std::filesystem::path lockFile);
  // Unlocks.
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock, waiting at most `timeout` for its holder (zero: one
  // attempt). False when it timed out (Error() is EWOULDBLOCK) or the lock
  // file cannot be created (Error() holds errno). Taking a lock this object
  // holds already fails.
  bool Lock(std::chrono::milliseconds timeout);
  // Removes the lock file; nothing when not held.
  void Unlock();
  bool IsLocked() const { return fd_ >= 0; }
  int Error() const { return error_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  enum class Attempt { Locked, Held, Failed };
  Attempt TryOnce();
  bool IsApparentlyStale() const;
  bool RemoveStaleLock() const;

  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
};

// Whether the flock that keeps this process from locking the file open as
// `fd` may be held by a process of this program (one whose program has the
// same file name, as /proc/<pid>/exe shows it), rather than by another
// program: true when /proc/locks names such a holder, or a holder whose
// program cannot be looked at, or none at all (it may have let go since),
// or cannot be read.
bool FlockMayBeThisPrograms(int fd);

}  // namespace Vorpex::Platform
