#include "platform/FileReplacement.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

namespace Vorpex::Platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkingSuffix = "~vxw";
constexpr std::string_view kJournalSuffix = "-journal";
constexpr std::size_t kRandomLength = 6;  // mkstemp's XXXXXX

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

bool FlushFolder(const fs::path& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

bool IsWorkingFileOf(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kRandomLength + kWorkingSuffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  return name.compare(name.size() - kWorkingSuffix.size(), kWorkingSuffix.size(), kWorkingSuffix) == 0;
}

std::string WorkingPrefix(const fs::path& target) { return "." + target.filename().string() + "."; }

fs::path JournalOf(const fs::path& working) { return working.string() + std::string(kJournalSuffix); }

}  // namespace

MFileReplacement::MFileReplacement(fs::path target, mode_t newFileMode) : newFileMode_(newFileMode) {
  std::error_code ec;
  // A link keeps pointing where it did: the file it names is replaced.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = std::move(resolved);
  }
  target_ = std::move(target);
}

MFileReplacement::~MFileReplacement() {
  if (!committed_) Abandon();
}

bool MFileReplacement::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

bool MFileReplacement::Open() {
  Abandon();
  error_ = 0;
  committed_ = false;
  if (target_.filename().empty()) return Fail(EISDIR);
  std::string pattern =
      (target_.parent_path() / (WorkingPrefix(target_) + std::string(kRandomLength, 'X'))).string();
  pattern += kWorkingSuffix;
  fd_ = mkostemps(pattern.data(), static_cast<int>(kWorkingSuffix.size()), O_CLOEXEC);
  if (fd_ < 0) return Fail(errno);
  working_ = pattern;
  // Held until the file is renamed or removed, so that another save of the
  // same target does not take this file for a stale one. The lock belongs to
  // the open file description, so the duplicate keeps it when fd_ closes.
  flock(fd_, LOCK_EX | LOCK_NB);
  lockFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return true;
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

bool MFileReplacement::Commit() {
  if (working_.empty() || committed_) return Fail(EINVAL);
  if (error_ != 0) {
    Abandon();
    return false;
  }
  int fd = fd_;
  fd_ = -1;
  if (fd < 0) fd = open(working_.c_str(), O_RDWR | O_CLOEXEC);
  bool ok = fd >= 0 || Fail(errno);
  if (ok) {
    struct stat previous {};
    const mode_t mode = stat(target_.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)
                            ? (previous.st_mode & 07777)
                            : (newFileMode_ & ~CurrentUmask() & 07777);
    if (fchmod(fd, mode) != 0) ok = Fail(errno);
    if (ok && fsync(fd) != 0) ok = Fail(errno);
  }
  if (fd >= 0 && close(fd) != 0) ok = ok && Fail(errno);
  if (ok && rename(working_.c_str(), target_.c_str()) != 0) ok = Fail(errno);
  if (!ok) {
    Abandon();
    return false;
  }
  committed_ = true;
  // A journal still beside the renamed file belongs to no file any more.
  unlink(JournalOf(working_).c_str());
  working_.clear();
  ReleaseLock();
  // The new content is in place; a failed folder flush only weakens its
  // durability across a power loss, so the commit still counts.
  FlushFolder(target_.parent_path());
  RemoveStaleWorkingFiles();
  return true;
}

void MFileReplacement::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!working_.empty()) {
    unlink(working_.c_str());
    unlink(JournalOf(working_).c_str());
    working_.clear();
  }
  ReleaseLock();
}

void MFileReplacement::RemoveStaleWorkingFiles() const {
  const std::string prefix = WorkingPrefix(target_);
  const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > kJournalSuffix.size() &&
        name.compare(name.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) == 0) {
      // A journal whose working file is gone; one whose working file is
      // still there goes with it below.
      const std::string workingName = name.substr(0, name.size() - kJournalSuffix.size());
      struct stat info {};
      if (IsWorkingFileOf(workingName, prefix) && lstat((folder / workingName).c_str(), &info) != 0 &&
          errno == ENOENT) {
        unlink(it->path().c_str());
      }
      continue;
    }
    if (!IsWorkingFileOf(name, prefix)) continue;
    const int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A file still locked belongs to a save that is running.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(it->path().c_str());
      unlink(JournalOf(it->path()).c_str());
    }
    close(fd);
  }
}

bool ReplaceFileContents(const fs::path& target, std::string_view bytes, mode_t newFileMode, int* error) {
  MFileReplacement file(target, newFileMode);
  const bool ok = file.Open() && file.Write(bytes) && file.Commit();
  if (error != nullptr) *error = ok ? 0 : file.Error();
  return ok;
}

}  // namespace Vorpex::Platform
