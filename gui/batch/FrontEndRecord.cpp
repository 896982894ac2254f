#include "gui/batch/FrontEndRecord.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "gui/batch/GeneratorProcess.h"
#include "platform/ProgressCell.h"
#include "platform/TextConversion.h"

namespace VorpexGUI {
namespace {

constexpr std::string_view kRecordPrefix = "vorpex-front-end-";
// More than any record holds: a longer file is no record.
constexpr size_t kRecordLimit = 64 * 1024;

// The lines that say where a record's front end ran.
constexpr std::string_view kBootKey = "boot=";
constexpr std::string_view kPidNamespaceKey = "pidns=";
constexpr std::string_view kTimeNamespaceKey = "timens=";

std::optional<std::string> ReadLink(const char* path) {
  char buffer[256];
  const ssize_t n = readlink(path, buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// Up to `limit` bytes of a file opened as `fd`; nullopt when it is longer or
// cannot be read. Closes fd.
std::optional<std::string> ReadAll(int fd, size_t limit) {
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || content.size() + static_cast<size_t>(n) > limit) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

std::optional<std::string> ReadSmallFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadAll(fd, kRecordLimit);
}

// Where this process runs, as far as a record must tell it: the boot of the
// machine (the kernel's random boot id, another on every machine and every
// boot), the process-id namespace whose numbers the record's name uses, and
// the time namespace whose clock its start time is read by. Empty texts when
// one cannot be read; the time namespace is "none" on a kernel without them.
struct Place {
  std::string Boot;
  std::string PidNamespace;
  std::string TimeNamespace;
  bool Known() const { return !Boot.empty() && !PidNamespace.empty() && !TimeNamespace.empty(); }
};

Place ThisPlace() {
  Place place;
  if (const std::optional<std::string> boot = ReadSmallFile("/proc/sys/kernel/random/boot_id")) {
    place.Boot = boot->substr(0, boot->find('\n'));
  }
  place.PidNamespace = ReadLink("/proc/self/ns/pid").value_or("");
  errno = 0;
  if (const std::optional<std::string> time = ReadLink("/proc/self/ns/time")) place.TimeNamespace = *time;
  else if (errno == ENOENT) place.TimeNamespace = "none";
  return place;
}

// The value of the first line that starts with `key`; nullopt when there is
// none.
std::optional<std::string> LineValue(std::string_view content, std::string_view key) {
  while (!content.empty()) {
    const size_t end = std::min(content.find('\n'), content.size());
    const std::string_view line = content.substr(0, end);
    if (line.substr(0, key.size()) == key) return std::string(line.substr(key.size()));
    content.remove_prefix(std::min(end + 1, content.size()));
  }
  return std::nullopt;
}

// The record says that its front end ran where this process runs.
bool RanHere(std::string_view content, const Place& here) {
  return here.Known() && LineValue(content, kBootKey) == here.Boot &&
         LineValue(content, kPidNamespaceKey) == here.PidNamespace &&
         LineValue(content, kTimeNamespaceKey) == here.TimeNamespace;
}

// /proc shows the processes of this process's own namespace, by the numbers
// a record of it uses: its own entry knows it by one id (NSpid), the one
// getpid gives. A /proc of an enclosing namespace (a container that did not
// mount its own) lists other numbers.
bool ProcShowsOwnNamespace() {
  const std::optional<std::string> status = ReadSmallFile("/proc/self/status");
  if (!status) return false;
  const std::optional<std::string> ids = LineValue(*status, "NSpid:");
  if (!ids) return false;
  std::istringstream fields(*ids);
  std::vector<std::string> numbers;
  for (std::string number; fields >> number;) numbers.push_back(number);
  return numbers.size() == 1 && numbers[0] == std::to_string(getpid());
}

// A process's state letter and start time, from its stat file; nullopt
// when there is no such process, and the state '?' when it cannot be read.
struct ProcessState {
  char State = '?';
  unsigned long long Start = 0;
};

std::optional<ProcessState> StateOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    return ProcessState{};
  }
  char buffer[1024];
  ssize_t n = -1;
  while ((n = read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return ProcessState{};
  const std::string_view text(buffer, static_cast<size_t>(n));
  // The command name, in parentheses, may hold blanks and parentheses.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return ProcessState{};
  ProcessState state;
  state.State = text[close + 2];
  // Field 22 (starttime); the state is field 3.
  size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = text.find(' ', at);
    if (at == std::string_view::npos) return ProcessState{};
    ++at;
  }
  unsigned long long start = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, digits = true)
    start = start * 10 + static_cast<unsigned long long>(text[at] - '0');
  if (!digits) return ProcessState{};
  state.Start = start;
  return state;
}

// Parses "<pid>-<start>" after the prefix; false for any other name.
bool ParseRecordName(std::string_view name, pid_t& pid, unsigned long long& start) {
  if (name.substr(0, kRecordPrefix.size()) != kRecordPrefix) return false;
  name.remove_prefix(kRecordPrefix.size());
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 >= name.size()) return false;
  unsigned long long id = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9' || id > 0x7fffffff) return false;
    id = id * 10 + static_cast<unsigned long long>(c - '0');
  }
  unsigned long long ticks = 0;
  for (char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9' || ticks > (~0ULL) / 20) return false;
    ticks = ticks * 10 + static_cast<unsigned long long>(c - '0');
  }
  if (id < 1 || id > 0x7fffffff) return false;
  pid = static_cast<pid_t>(id);
  start = ticks;
  return true;
}

// The front end of a record written in this namespace has ended: no
// process of its id, only its zombie, or a process that started at another
// time (a later one that got the id). One whose state cannot be read counts
// as running.
bool Ended(pid_t pid, unsigned long long start) {
  const std::optional<ProcessState> state = StateOf("/proc/" + std::to_string(pid) + "/stat");
  if (!state) return true;
  if (state->State == '?') return false;
  return state->State == 'Z' || state->State == 'X' || state->Start != start;
}

// A regular file of this user, not a link.
bool OwnFile(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

// The content of a record (or of a working file of one): a regular file of
// this user, not a link, of a record's size; nullopt for any other file.
std::optional<std::string> ReadOwnRecord(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(fd);
    return std::nullopt;
  }
  return ReadAll(fd, kRecordLimit);
}

// "Local_{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case
// hexadecimal digits, as cells are named.
bool IsCellName(const std::string& name) {
  static constexpr std::string_view kForm = "Local_{________-____-____-____-____________}";
  if (name.size() != kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    const char c = name[i];
    if (kForm[i] != '_' || i < 7) {
      if (c != kForm[i]) return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

void RemoveNamedFiles(const std::string& folder, const std::string& content) {
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(at, end - at);
    at = end + 1;
    if (line.rfind("cell=", 0) == 0) {
      const std::string cell = line.substr(5);
      if (!IsCellName(cell)) continue;
      const std::string object = Vorpex::Platform::ProgressCellObjectName(Vorpex::Platform::Utf8ToWString(cell));
      if (OwnFile("/dev/shm" + object)) shm_unlink(object.c_str());
    } else if (line.rfind("commandfile=", 0) == 0) {
      const std::string path = line.substr(12);
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos || path.substr(0, slash) != folder) continue;
      if (!IsCommandFileName(path.substr(slash + 1))) continue;
      if (OwnFile(path)) unlink(path.c_str());
    }
  }
}

// "vorpex-front-end-<pid>-<start>" of this process (its own stat file, also
// under a /proc of another namespace); empty when the start cannot be read.
std::string OwnRecordName() {
  const std::optional<ProcessState> state = StateOf("/proc/self/stat");
  if (!state || state->State == '?') return {};
  return std::string(kRecordPrefix) + std::to_string(getpid()) + "-" + std::to_string(state->Start);
}

}  // namespace

FrontEndRecord::FrontEndRecord(std::string folder) : folder_(std::move(folder)) {
  const std::string name = OwnRecordName();
  if (name.empty()) return;
  const Place here = ThisPlace();
  place_ = std::string(kBootKey) + here.Boot + "\n" + std::string(kPidNamespaceKey) + here.PidNamespace + "\n" +
           std::string(kTimeNamespaceKey) + here.TimeNamespace + "\n";
  path_ = folder_ + "/" + name;
  Write();
}

FrontEndRecord::~FrontEndRecord() {
  if (!path_.empty()) unlink(path_.c_str());
}

void FrontEndRecord::SetCell(const std::wstring& cellName) {
  cell_ = Vorpex::Platform::WStringToUtf8(cellName);
  Write();
}

void FrontEndRecord::SetCommandFile(const std::string& path) {
  commandFile_ = path;
  Write();
}

void FrontEndRecord::Write() {
  if (path_.empty()) return;
  // Where the front end runs comes first: a working file cut short by a
  // kill says it before anything else.
  std::string content = place_;
  if (!cell_.empty()) content += "cell=" + cell_ + "\n";
  if (!commandFile_.empty()) content += "commandfile=" + commandFile_ + "\n";
  // A working file beside the record, renamed over it whole; its name ends
  // in six random characters after a ".", which no record name has.
  std::string working = path_ + ".XXXXXX";
  const int fd = mkostemp(working.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool written = true;
  for (size_t done = 0; done < content.size() && written;) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) written = false;
  if (!written || rename(working.c_str(), path_.c_str()) != 0) unlink(working.c_str());
}

int RemoveLeftoversOfEndedFrontEnds(const std::string& folder) {
  // Only a front end of this machine's boot and of this namespace can be
  // seen to have ended, and only through a /proc of this namespace.
  const Place here = ThisPlace();
  if (!here.Known() || !ProcShowsOwnNamespace()) return 0;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) names.emplace_back(entry->d_name);
  closedir(directory);
  int removed = 0;
  for (const std::string& name : names) {
    pid_t pid = 0;
    unsigned long long start = 0;
    // A record, or a working file of one ("<record>.XXXXXX").
    const size_t dot = name.find('.');
    const std::string record = dot == std::string::npos ? name : name.substr(0, dot);
    if (!ParseRecordName(record, pid, start) || pid == getpid()) continue;
    const std::string path = folder + "/" + name;
    const std::optional<std::string> content = ReadOwnRecord(path);
    if (!content || !RanHere(*content, here) || !Ended(pid, start)) continue;
    if (dot == std::string::npos) {
      RemoveNamedFiles(folder, *content);
      ++removed;
    }
    unlink(path.c_str());
  }
  return removed;
}

}  // namespace VorpexGUI
