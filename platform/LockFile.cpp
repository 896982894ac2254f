/*
 * Takes an exclusive lock by creating a file that must not exist yet and writing into it who holds
 * it. Lock repeats TryOnce until it succeeds, fails outright or runs out of time; between tries it
 * judges from the recorded holder or the file's age whether the file is left over. That judgement
 * is only a hint: RemoveStaleLock deletes nothing while a holder's flock stands. The descriptor in
 * fd_ carries that flock, so it stays open from TryOnce to Unlock.
 */
#include "platform/LockFile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace Vorpex::Platform {
namespace {

// Age alone may mark a running holder's file as stale after 30 seconds; its flock then keeps the
// file in place.
constexpr auto kStaleAge = std::chrono::seconds(30);
constexpr std::size_t kMaxLockFileBytes = 4096;

// Up to `limit` bytes of a file; empty when it cannot be read.
std::string ReadPrefix(const char* path, std::size_t limit) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(got);
  return bytes;
}

// The file name of a process's program as /proc shows it; empty when /proc
// is not mounted, "/" when the process cannot be looked at.
std::string ProgramNameOf(long long pid) {
  struct stat proc {};
  // Tells a system without /proc from a process that cannot be looked at, as readlink fails in
  // both cases.
  if (stat("/proc/self", &proc) != 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> target{};
  const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return "/";
  std::string path(target.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix once the program's file is unlinked, as an upgrade does: "/usr/bin/tool
  // (deleted)" still yields "tool".
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    path.resize(path.size() - kDeleted.size());
  return std::filesystem::path(path).filename().string();
}

std::string HostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// The limit of 32 leaves out the newline that ends the file, which would otherwise split the lines
// of OwnContents.
std::string MachineId() {
  std::string id = ReadPrefix("/var/lib/dbus/machine-id", 32);
  if (id.empty()) id = ReadPrefix("/etc/machine-id", 32);
  return id;
}

std::string BootId() {
  const std::string id = ReadPrefix("/proc/sys/kernel/random/boot_id", 36);
  return id.size() == 36 ? id : std::string();
}

std::string OwnContents() {
  return std::to_string(getpid()) + "\n" + ProgramNameOf(getpid()) + "\n" + HostName() + "\n" + MachineId() + "\n" +
         BootId() + "\n";
}

struct LockInfo {
  long long pid = 0;
  std::string program, host, machineId, bootId;
};

// Lines that are missing stay empty, and the checks on host and ids skip them: "812\ntool\n" gives
// pid 812, program "tool" and no host. A first line that is not a whole positive number gives
// nullopt, which leaves only the file's age to judge by.
std::optional<LockInfo> ReadLockInfo(const std::filesystem::path& file) {
  const std::string text = ReadPrefix(file.c_str(), kMaxLockFileBytes);
  std::array<std::string, 5> lines;
  std::size_t start = 0;
  for (auto& line : lines) {
    if (start >= text.size()) break;
    const std::size_t end = text.find('\n', start);
    line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  if (lines[0].empty()) return std::nullopt;
  char* rest = nullptr;
  errno = 0;
  const long long pid = std::strtoll(lines[0].c_str(), &rest, 10);
  if (errno != 0 || rest == lines[0].c_str() || *rest != '\0' || pid <= 0) return std::nullopt;
  return LockInfo{pid, lines[1], lines[2], lines[3], lines[4]};
}

bool IsProcessRunning(long long pid, const std::string& program) {
  // Signal 0 delivers nothing and only tests the id. EPERM still means that the process exists, so
  // ESRCH alone settles it here.
  if (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) return false;
  const std::string running = ProgramNameOf(pid);
  // Another program under the same id: the holder is gone.
  return running.empty() || running == std::filesystem::path(program).filename().string();
}

}  // namespace

// Doubt answers true: no status, no /proc/locks, no matching line, or a holder that cannot be
// looked at. False needs at least one matching line, with every such holder shown to be another
// program.
bool FlockMayBeThisPrograms(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return true;
  // Each line: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10969526 0 EOF"; a
  // process waiting for a lock shows as "1: -> FLOCK ...".
  std::ifstream locks("/proc/locks");
  if (!locks) return true;
  const std::string own = ProgramNameOf(getpid());
  bool holderFound = false;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, type, kind, mode, device;
    long long pid = 0;
    if (!(fields >> number >> type) || type == "->" || type != "FLOCK") continue;
    if (!(fields >> kind >> mode >> pid >> device)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // The device numbers are hexadecimal and the inode decimal: "fe:00:10969526" reads as 254, 0
    // and 10969526.
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major != ::major(file.st_dev) || minor != ::minor(file.st_dev) || inode != file.st_ino) continue;
    holderFound = true;
    const std::string program = pid > 0 ? ProgramNameOf(pid) : std::string("/");
    if (program == "/" || program.empty() || program == own) return true;
  }
  return !holderFound;
}

LockFile::LockFile(std::filesystem::path lockFile) : path_(std::move(lockFile)) {}

LockFile::~LockFile() { Unlock(); }

LockFile::Attempt LockFile::TryOnce() {
  // O_EXCL makes the test and the creation one step, so of two processes trying at once only one
  // gets the file.
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return errno == EEXIST ? Attempt::Held : Attempt::Failed;
  }
  // Nobody may remove the file as stale while it is held.
  flock(fd, LOCK_EX | LOCK_NB);
  const std::string contents = OwnContents();
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < contents.size()) {  // full disk: a lock file others cannot read would look live
    error_ = errno != 0 ? errno : ENOSPC;
    unlink(path_.c_str());
    close(fd);
    return Attempt::Failed;
  }
  // Without this a crash could leave an empty file, which only its age would show to be stale.
  fdatasync(fd);
  fd_ = fd;
  error_ = 0;
  return Attempt::Locked;
}

bool LockFile::IsApparentlyStale() const {
  if (const auto info = ReadLockInfo(path_)) {
    bool sameHost = info->host.empty() || info->host == HostName();
    if (!info->machineId.empty()) {
      const std::string ours = MachineId();
      // The machine id outranks the host name: a renamed machine still matches, and two machines
      // sharing a name do not.
      if (!ours.empty()) sameHost = ours == info->machineId;
    }
    if (sameHost) {
      // A process id from before a restart says nothing about today's processes, so this comes
      // before the lookup.
      if (!info->bootId.empty() && info->bootId != BootId()) return true;
      if (!IsProcessRunning(info->pid, info->program)) return true;
    }
  }
  struct stat status {};
  if (stat(path_.c_str(), &status) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec)) +
                        std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  const auto age = std::chrono::system_clock::now() - modified;
  // A time in the future counts too: a file dated 31 seconds ahead is stale, one dated 10 seconds
  // ahead is not.
  return age > kStaleAge || age < -kStaleAge;
}

bool LockFile::RemoveStaleLock() const {
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A holder that still runs keeps its flock: its file stays.
  const bool removed = flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path_.c_str()) == 0;
  close(fd);
  return removed;
}

bool LockFile::Lock(std::chrono::milliseconds timeout) {
  if (IsLocked()) {
    error_ = EDEADLK;
    return false;
  }
  // The steady clock keeps the wait right when the system time is changed. A timeout of 0 still
  // makes one attempt.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    switch (TryOnce()) {
      case Attempt::Locked: return true;
      case Attempt::Failed: return false;
      case Attempt::Held: break;
    }
    if (IsApparentlyStale()) {
      // One remover at a time, and only while the file still looks stale.
      LockFile removal(path_.string() + ".rmlock");
      // The second staleness check matters because another process may have removed the old file
      // and created a fresh one before `removal` was locked. After a removal the next try follows
      // at once, without a pause or a look at the deadline.
      if (removal.Lock(std::chrono::milliseconds(0)) && IsApparentlyStale() && RemoveStaleLock()) continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      error_ = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // Pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms, each cut short at the deadline.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void LockFile::Unlock() {
  // The destructor also comes here after an explicit Unlock; a second unlink could delete a file
  // that another process has created since.
  if (fd_ < 0) return;
  // Removed while still flock-ed, so nobody takes it for stale in between.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

}  // namespace Vorpex::Platform
