#include "platform/DestinationLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>

#include "platform/FileReplacement.h"

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;

// A folder that keeps being replaced at its path between an opening and
// its lock is told to be held, and tried again later.
constexpr int kAttempts = 100;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

fs::path FolderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

}  // namespace

MDestinationLock::MDestinationLock(const fs::path& file) : folder_(FolderOf(file)) {
  if (!Open()) {
    // Still ordered by the folder where it can be looked at (search rights
    // alone), so that a set meets each such folder once.
    struct stat info {};
    if (::stat(folder_.c_str(), &info) == 0) {
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
  }
}

MDestinationLock::~MDestinationLock() { Close(); }

MDestinationLock::MDestinationLock(MDestinationLock&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      locked_(std::exchange(other.locked_, false)),
      error_(other.error_) {}

MDestinationLock& MDestinationLock::operator=(MDestinationLock&& other) noexcept {
  if (this != &other) {
    Close();
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    locked_ = std::exchange(other.locked_, false);
    error_ = other.error_;
  }
  return *this;
}

bool MDestinationLock::Open() {
  Close();
  // Read rights are all a flock asks: a folder shared read-only locks too.
  fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
    error_ = errno;
    Close();
    return false;
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return true;
}

void MDestinationLock::Close() {
  Unlock();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

MDestinationLock::Attempt MDestinationLock::TryLock() {
  if (locked_) return Attempt::Locked;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (fd_ < 0 && !Open()) return Attempt::Unlockable;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EWOULDBLOCK) return Attempt::Held;
      error_ = error;
      return Attempt::Unlockable;
    }
    // The lock counts only on the folder still at its path: the files are
    // put in place by their paths.
    struct stat held {}, present {};
    if (::fstat(fd_, &held) == 0 && ::stat(folder_.c_str(), &present) == 0 && SameFile(held, present)) {
      locked_ = true;
      error_ = 0;
      return Attempt::Locked;
    }
    Close();  // lets go of the folder that was there
  }
  return Attempt::Held;
}

void MDestinationLock::Unlock() {
  if (!locked_) return;
  ::flock(fd_, LOCK_UN);
  locked_ = false;
}

bool MDestinationLock::Before(const MDestinationLock& other) const {
  // A folder that could not be looked at at all (no inode 0 is a file's)
  // orders by its path after those that could.
  const bool unknown = inode_ == 0, otherUnknown = other.inode_ == 0;
  if (unknown || otherUnknown) {
    return std::tie(unknown, folder_) < std::tie(otherUnknown, other.folder_);
  }
  return std::tie(device_, inode_) < std::tie(other.device_, other.inode_);
}

int DestinationLockRefusal(const fs::path& file) {
  const int fd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Shared: another run that takes the lock meanwhile waits no more than
  // for this look; one that holds it makes it fail with EWOULDBLOCK.
  int locked;
  while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const int error = locked == 0 || errno == EWOULDBLOCK ? 0 : errno;
  ::close(fd);  // lets go of the lock
  return error;
}

std::wstring UnlockableFolderReason(int error) {
  return L"Its folder cannot be locked against other runs: " + ErrorText(error);
}

MEarlierDestinationLock::MEarlierDestinationLock(const fs::path& file)
    : name_('.' + file.filename().string() + "~vxl") {
  folder_ = ::open(FolderOf(file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  if (folder_ >= 0 && ::fstat(folder_, &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  } else {
    Close();
  }
}

MEarlierDestinationLock::~MEarlierDestinationLock() { Close(); }

MEarlierDestinationLock::MEarlierDestinationLock(MEarlierDestinationLock&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)) {}

MEarlierDestinationLock& MEarlierDestinationLock::operator=(MEarlierDestinationLock&& other) noexcept {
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

void MEarlierDestinationLock::Close() {
  Unlock();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

MEarlierDestinationLock::Attempt MEarlierDestinationLock::TryLock() {
  if (fd_ >= 0) return Attempt::Locked;
  if (folder_ < 0) return Attempt::PassedOver;
  // Not a link another user laid at the name, and no wait for a pipe's
  // writer there.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // One that is there is opened as it is: another user's in a sticky
    // folder may refuse an opening that would make it.
    int fd = ::openat(folder_, name_.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(folder_, name_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: opened as it is
    }
    if (fd < 0) {
      if (errno == EINTR) continue;
      return Attempt::PassedOver;
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return Attempt::PassedOver;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EINTR) continue;
      return error == EWOULDBLOCK ? Attempt::Held : Attempt::PassedOver;
    }
    // The lock counts only on the file still at the name: its last holder
    // removes it as it lets go.
    struct stat present {};
    if (::fstatat(folder_, name_.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, present)) {
      fd_ = fd;
      return Attempt::Locked;
    }
    ::close(fd);
  }
  return Attempt::Held;
}

void MEarlierDestinationLock::Unlock() {
  if (fd_ < 0) return;
  struct stat held {}, present {};
  if (::fstat(fd_, &held) == 0 && ::fstatat(folder_, name_.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(held, present) && present.st_size == 0) {
    ::unlinkat(folder_, name_.c_str(), 0);
  }
  ::close(fd_);
  fd_ = -1;
}

bool MEarlierDestinationLock::Before(const MEarlierDestinationLock& other) const {
  return std::tie(device_, inode_, name_) < std::tie(other.device_, other.inode_, other.name_);
}

bool MEarlierDestinationLock::InFolderOf(const MDestinationLock& folder) const {
  return device_ == folder.Device() && inode_ == folder.Inode();
}

bool MEarlierDestinationLock::BeforeFolderOf(const MDestinationLock& folder) const {
  return std::tie(device_, inode_) < std::make_tuple(folder.Device(), folder.Inode());
}

}  // namespace Vorpex::Platform
