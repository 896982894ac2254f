#include "platform/DestinationLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>
#include <utility>

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;

// A holder removes the file at the name each time it lets go; a writer
// that keeps finding a new one there is told the lock is held, and tries
// again later.
constexpr int kAttempts = 100;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

MDestinationLock::MDestinationLock(const fs::path& file)
    : name_('.' + file.filename().string() + "~vxl") {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  if (folder_ >= 0 && ::fstat(folder_, &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  } else {
    Close();
  }
}

MDestinationLock::~MDestinationLock() { Close(); }

MDestinationLock::MDestinationLock(MDestinationLock&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)) {}

MDestinationLock& MDestinationLock::operator=(MDestinationLock&& other) noexcept {
  if (this != &other) {
    Close();
    folder_ = std::exchange(other.folder_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void MDestinationLock::Close() {
  Unlock();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

MDestinationLock::Attempt MDestinationLock::TryLock() {
  if (fd_ >= 0) return Attempt::Locked;
  if (folder_ < 0) return Attempt::Unlockable;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Not a link another user laid at the name, and no wait for a pipe's
    // writer there.
    const int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return Attempt::Unlockable;
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return Attempt::Unlockable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EINTR) continue;
      return error == EWOULDBLOCK ? Attempt::Held : Attempt::Unlockable;
    }
    // The lock counts only on the file still at the name: its last holder
    // may have removed it as it let go.
    struct stat present {};
    if (::fstatat(folder_, name_.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, present)) {
      fd_ = fd;
      return Attempt::Locked;
    }
    ::close(fd);
  }
  return Attempt::Held;
}

void MDestinationLock::Unlock() {
  if (fd_ < 0) return;
  // Removed while still held, so that nobody locks a file no longer at its
  // name; an empty one only: a file of that name with content is no lock.
  struct stat held {}, present {};
  if (::fstat(fd_, &held) == 0 && ::fstatat(folder_, name_.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(held, present) && present.st_size == 0) {
    ::unlinkat(folder_, name_.c_str(), 0);
  }
  ::close(fd_);
  fd_ = -1;
}

bool MDestinationLock::Before(const MDestinationLock& other) const {
  return std::tie(device_, inode_, name_) < std::tie(other.device_, other.inode_, other.name_);
}

}  // namespace Vorpex::Platform
