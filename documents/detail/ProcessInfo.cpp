#include "documents/detail/ProcessInfo.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <climits>
#include <limits>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "documents/TextConversion.h"
#include "platform/TextConversion.h"

namespace VyrSDK::FileIO::FileSystem::detail {
namespace {

// Seconds since the epoch at which the kernel booted ("btime" of /proc/stat).
std::optional<long long> BootTime() {
  std::ifstream stat("/proc/stat");
  std::string key;
  long long value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
    stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// Field 22 of /proc/<pid>/stat: clock ticks from boot to the process's start.
// The command name (field 2) may hold blanks and parentheses, so fields are
// counted from its closing parenthesis.
std::optional<unsigned long long> StartTicks(const std::string& stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long ticks = 0;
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

// The stamp of the process whose /proc folder is `folder` ("/proc/<pid>",
// "/proc/self").
std::optional<uint32_t> StampOfProcess(const std::string& folder, bool& ended) {
  std::string stat;
  const int error = ReadProcFile(folder + "/stat", stat);
  ended = error == ENOENT || error == ESRCH;
  if (error != 0) return std::nullopt;
  const std::optional<unsigned long long> ticks = StartTicks(stat);
  const std::optional<long long> boot = BootTime();
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || perSecond <= 0) return std::nullopt;
  const time_t created = static_cast<time_t>(*boot + static_cast<long long>(*ticks / perSecond));
  std::tm local{};
  if (::localtime_r(&created, &local) == nullptr) return std::nullopt;
  return StampOfLocalTime(local);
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

// Seconds into the year of a well-formed stamp.
std::optional<uint32_t> SecondsOfYear(uint32_t stamp) {
  const uint32_t day = stamp / 1000000, hour = stamp / 10000 % 100, minute = stamp / 100 % 100,
                 second = stamp % 100;
  if (day < 1 || day > 366 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return ((day - 1) * 24 + hour) * 3600 + minute * 60 + second;
}

// The query of the process whose /proc folder is `folder`, known as `pid`.
ProcessQuery QueryProcessAt(const std::string& folder, uint32_t pid) {
  ProcessQuery query;
  bool ended = false;
  const std::optional<uint32_t> stamp = StampOfProcess(folder, ended);
  if (!stamp) {
    query.State = ended ? ProcessState::Ended : ProcessState::Unknown;
    return query;
  }
  query.State = ProcessState::Running;
  query.Record.Valid = true;
  query.Record.ProcessId = pid;
  query.Record.Stamp = *stamp;
  query.Record.ImagePath = ImagePathOf(folder);
  return query;
}

}  // namespace

uint32_t StampOfLocalTime(const std::tm& local) {
  return static_cast<uint32_t>(local.tm_yday + 1) * 1000000 +
         static_cast<uint32_t>(local.tm_hour) * 10000 + static_cast<uint32_t>(local.tm_min) * 100 +
         static_cast<uint32_t>(local.tm_sec);
}

bool SameStamp(uint32_t a, uint32_t b) {
  if (a == b) return true;
  const std::optional<uint32_t> x = SecondsOfYear(a), y = SecondsOfYear(b);
  if (!x || !y) return false;
  constexpr uint32_t year = 366 * 86400;
  const uint32_t apart = *x > *y ? *x - *y : *y - *x;
  return std::min(apart, year - apart) <= kStampTolerance;
}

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
