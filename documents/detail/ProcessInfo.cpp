#include "documents/detail/ProcessInfo.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <sstream>
#include <string_view>
#include <vector>

#include "documents/TextConversion.h"
#include "platform/TextConversion.h"

namespace VyrSDK::FileIO::FileSystem::detail {
namespace {

// Field 22 of /proc/<pid>/stat: clock ticks from boot to the process's start.
// The command name (field 2) may hold blanks and parentheses, so fields are
// counted from its closing parenthesis.
std::optional<uint64_t> StartTicks(const std::string& stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  uint64_t ticks = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

// The whole of a small /proc file; 0 or the errno of the failure.
int ReadProcFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return error;
}

// The start ticks of the process whose /proc folder is `folder`
// ("/proc/<pid>", "/proc/self").
std::optional<uint64_t> StampOfProcess(const std::string& folder, bool& ended) {
  std::string stat;
  const int error = ReadProcFile(folder + "/stat", stat);
  ended = error == ENOENT || error == ESRCH;
  if (error != 0) return std::nullopt;
  return StartTicks(stat);
}

std::wstring ImagePathOf(const std::string& folder) {
  const std::string link = folder + "/exe";
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
  target.resize(static_cast<size_t>(length));
  // A running program whose file was replaced keeps its name.
  constexpr std::string_view deleted = " (deleted)";
  if (target.size() > deleted.size() && target.ends_with(deleted)) {
    target.resize(target.size() - deleted.size());
  }
  return Vorpex::Platform::PathBytesToWString(target);
}

// The time namespace of the process whose /proc folder is `folder`
// ("time:[4026531834]"); "none" on a kernel without time namespaces, empty
// when it cannot be read (another user's process, an ended one).
std::string TimeNamespaceOf(const std::string& folder) {
  const std::string link = folder + "/ns/time";
  char target[64];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length > 0 && static_cast<size_t>(length) < sizeof target) return std::string(target, static_cast<size_t>(length));
  // Only this process's own link tells that the kernel has none: another's
  // may be missing because that process has gone.
  if (length < 0 && errno == ENOENT && folder == "/proc/self") return "none";
  return {};
}

// The query of the process whose /proc folder is `folder`, known as `pid`.
ProcessQuery QueryProcessAt(const std::string& folder, uint32_t pid) {
  ProcessQuery query;
  bool ended = false;
  const std::optional<uint64_t> stamp = StampOfProcess(folder, ended);
  if (!stamp) {
    query.State = ended ? ProcessState::Ended : ProcessState::Unknown;
    return query;
  }
  query.State = ProcessState::Running;
  query.Record.Valid = true;
  query.Record.ProcessId = pid;
  query.Record.Stamp = *stamp;
  query.Record.ImagePath = ImagePathOf(folder);
  // Read after the start: a process that ended in between, and another that
  // took its id, leave a namespace that is not this one's or none.
  const std::string own = TimeNamespaceOf("/proc/self");
  query.SameStartClock = !own.empty() && (own == "none" || own == TimeNamespaceOf(folder));
  return query;
}

}  // namespace

std::wstring ImageFileName(const std::wstring& imagePath) {
  const size_t slash = imagePath.find_last_of(L'/');
  return slash == std::wstring::npos ? imagePath : imagePath.substr(slash + 1);
}

ProcessQuery QueryProcess(uint32_t pid) {
  ProcessQuery query;
  // 0 and values beyond pid_t would address process groups in kill().
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
    query.State = ProcessState::Ended;
    return query;
  }
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    query.State = ProcessState::Ended;
    return query;
  }
  return QueryProcessAt("/proc/" + std::to_string(pid), pid);
}

ProcessQuery QueryOwnProcess() { return QueryProcessAt("/proc/self", static_cast<uint32_t>(::getpid())); }

ProcessPlace OwnPlace() {
  ProcessPlace place;
  std::string boot;
  if (ReadProcFile("/proc/sys/kernel/random/boot_id", boot) == 0) {
    boot = boot.substr(0, boot.find('\n'));
    if (IsBootId(boot)) place.Boot = boot;
  }
  // "pid:[4026531836]"
  char link[64];
  const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link);
  constexpr std::string_view kPrefix = "pid:[";
  if (length > 0 && static_cast<size_t>(length) < sizeof link) {
    const std::string_view text(link, static_cast<size_t>(length));
    if (text.starts_with(kPrefix) && text.ends_with(']')) {
      const std::string_view digits = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
      uint64_t inode = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
      if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) place.PidNamespace = inode;
    }
  }
  return place;
}

bool ProcShowsOwnPidNamespace() {
  std::string status;
  if (ReadProcFile("/proc/self/status", status) != 0) return false;
  const size_t at = status.find("\nNSpid:");
  if (at == std::string::npos) return false;
  const size_t end = status.find('\n', at + 1);
  std::istringstream fields(status.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
  std::vector<std::string> ids;
  for (std::string id; fields >> id;) ids.push_back(id);
  return ids.size() == 1 && ids[0] == std::to_string(::getpid());
}

bool IsBootId(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace VyrSDK::FileIO::FileSystem::detail
