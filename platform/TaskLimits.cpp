#include "platform/TaskLimits.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/MemoryLimits.h"
#include "platform/TextConversion.h"
#include "platform/detail/CgroupFiles.h"

namespace Vorpex::Platform {

namespace {

using detail::ParseCount;
using detail::ReadSmallFile;

// A limit that leaves room for this many tasks or fewer is taken for the one
// that refused a thread: others may have ended since.
constexpr uint64_t kFewTasks = 16;

constexpr int kCapSysAdmin = 21;     // linux/capability.h
constexpr int kCapSysResource = 24;

// The text after "Key:" in a /proc status file.
std::optional<std::string_view> StatusField(std::string_view text, std::string_view key) {
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      return line.substr(key.size() + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool HasCapability(const std::string& status, int bit) {
  const std::optional<std::string_view> field = StatusField(status, "CapEff");
  if (!field) return false;
  std::string_view hex = *field;
  while (!hex.empty() && (hex.front() == ' ' || hex.front() == '\t')) hex.remove_prefix(1);
  uint64_t mask = 0;
  for (const char c : hex) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    mask = mask << 4 | static_cast<uint64_t>(digit);
  }
  return (mask >> bit & 1) != 0;
}

// The tasks of the real user `uid`, counted over every process's status.
uint64_t TasksOfUser(const std::string& processes, uid_t uid) {
  DIR* folder = ::opendir(processes.c_str());
  if (folder == nullptr) return 0;
  uint64_t tasks = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::optional<std::string> status = ReadSmallFile(processes + "/" + std::string(name) + "/status");
    if (!status) continue;
    const std::optional<std::string_view> ids = StatusField(*status, "Uid");
    const std::optional<std::string_view> threads = StatusField(*status, "Threads");
    const std::optional<uint64_t> real = ids ? ParseCount(*ids) : std::nullopt;
    if (real && *real == uid) tasks += threads ? ParseCount(*threads).value_or(1) : 1;
  }
  ::closedir(folder);
  return tasks;
}

void Consider(TaskLimitRoom& tightest, uint64_t limit, uint64_t used, std::wstring reason) {
  const uint64_t room = limit > used ? limit - used : 0;
  if (tightest.Limited && tightest.Room <= room) return;
  tightest.Limited = true;
  tightest.Room = room;
  tightest.Reason = std::move(reason);
}

void ConsiderUserLimit(TaskLimitRoom& tightest, const TaskLimitFiles& files) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  // The kernel lets root, and a process with either capability, pass it.
  if (::getuid() == 0) return;
  const std::optional<std::string> status = ReadSmallFile(files.OwnStatus);
  if (status && (HasCapability(*status, kCapSysResource) || HasCapability(*status, kCapSysAdmin))) return;
  const uint64_t count = static_cast<uint64_t>(limit.rlim_cur);
  Consider(tightest, count, TasksOfUser(files.Processes, ::getuid()),
           L"the user's limit of processes and threads is reached (ulimit -u: " + std::to_wstring(count) + L")");
}

void ConsiderCgroupLimits(TaskLimitRoom& tightest, const TaskLimitFiles& files) {
  const std::optional<std::string> mountinfo = ReadSmallFile(files.OwnMounts);
  const std::optional<std::string> cgroups = ReadSmallFile(files.OwnCgroups);
  if (!mountinfo || !cgroups) return;
  for (const detail::Hierarchy& hierarchy : detail::Hierarchies(*mountinfo, "pids")) {
    const std::optional<std::string> cgroup = detail::OwnCgroup(*cgroups, hierarchy.Version2, "pids");
    if (!cgroup || cgroup->empty() || cgroup->front() != '/') continue;
    const std::optional<std::string> own = detail::CgroupFolder(hierarchy, *cgroup);
    if (!own) continue;
    // A limit of any cgroup above the process's own holds it too.
    for (std::string folder = *own;; folder = detail::ParentFolder(folder)) {
      const std::string limitFile = folder + "/pids.max";
      const std::optional<std::string> limitText = ReadSmallFile(limitFile);
      // "max": no limit.
      const uint64_t limit = limitText ? ParseCount(*limitText).value_or(UINT64_MAX) : UINT64_MAX;
      const std::optional<std::string> usedText = ReadSmallFile(folder + "/pids.current");
      if (limit != UINT64_MAX && usedText) {
        Consider(tightest, limit, ParseCount(*usedText).value_or(0),
                 L"the task limit of the cgroup is reached (pids.max: " + std::to_wstring(limit) + L", " +
                     PathBytesToWString(limitFile) + L")");
      }
      if (folder.size() <= hierarchy.MountPoint.size()) break;
    }
  }
}

void ConsiderSystemLimit(TaskLimitRoom& tightest, const TaskLimitFiles& files) {
  const std::optional<std::string> maximum = ReadSmallFile(files.ThreadsMax);
  const std::optional<std::string> load = ReadSmallFile(files.LoadAverage);
  const std::optional<uint64_t> limit = maximum ? ParseCount(*maximum) : std::nullopt;
  if (!limit || !load) return;
  // "0.50 0.40 0.30 2/345 6789": running / all tasks.
  std::istringstream fields(*load);
  std::string field;
  for (int i = 0; i < 4 && fields >> field; ++i) {
  }
  const size_t slash = field.find('/');
  if (slash == std::string::npos) return;
  const std::optional<uint64_t> tasks = ParseCount(std::string_view(field).substr(slash + 1));
  if (!tasks) return;
  Consider(tightest, *limit, *tasks,
           L"the system's limit of threads is reached (kernel.threads-max: " + std::to_wstring(*limit) + L")");
}

// An address-space or data-segment limit that leaves less than this is
// close by.
constexpr uint64_t kCloseMemory = uint64_t{256} << 20;

// Whether an address-space (ulimit -v) or data-segment (ulimit -d) limit
// leaves the process less than `bytes` beyond what it maps now.
bool MemoryLimitCloseBy(uint64_t bytes, const TaskLimitFiles& files) {
  MemoryLimitFiles memoryFiles;
  memoryFiles.OwnStatus = files.OwnStatus;
  const ProcessMemory now = ReadProcessMemory(memoryFiles);
  for (const auto& [resource, used] : {std::pair{RLIMIT_AS, now.AddressSpace}, std::pair{RLIMIT_DATA, now.Data}}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    const uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    if (room < bytes) return true;
  }
  return false;
}

// Whether a thread's stack of `bytes` can be mapped now, as the C library
// maps one.
bool StackCanBeHad(uint64_t bytes) {
  void* stack = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  ::munmap(stack, bytes);
  return true;
}

}  // namespace

TaskLimitRoom ReadTightestTaskLimit(const TaskLimitFiles& files) {
  TaskLimitRoom tightest;
  ConsiderUserLimit(tightest, files);
  ConsiderCgroupLimits(tightest, files);
  ConsiderSystemLimit(tightest, files);
  return tightest;
}

ThreadStartRefusal WhyNoThreadStarts(uint64_t stackBytes, const TaskLimitFiles& files) {
  ThreadStartRefusal refusal;
  const TaskLimitRoom tightest = ReadTightestTaskLimit(files);
  if (tightest.Limited && tightest.Room <= kFewTasks) {
    refusal.Reason = tightest.Reason;
    return refusal;
  }
  // Room for twice the stack: memory that others gave back since the start
  // failed, or a limit met by the stack's guard and the thread's first
  // blocks, still count as a shortage; and so does an address-space or
  // data-segment limit close by, whatever came free since.
  const uint64_t twice = stackBytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * stackBytes;
  if (!StackCanBeHad(twice) || MemoryLimitCloseBy(std::max(kCloseMemory, 4 * twice), files)) {
    refusal.ForWantOfMemory = true;
    return refusal;
  }
  refusal.Reason = L"a limit of processes or threads is reached";
  return refusal;
}

uint64_t DefaultThreadStack() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  return size != 0 ? size : uint64_t{8} << 20;
}

}  // namespace Vorpex::Platform
