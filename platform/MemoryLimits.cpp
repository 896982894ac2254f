#include "platform/MemoryLimits.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace Vorpex::Platform {

namespace {

// cgroup v1 writes its "no limit" as the largest page count in bytes
// (9223372036854771712); nothing near 2^62 is a limit anyone set.
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<uint64_t> ParseCount(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The value of "Key:  123 kB" in a /proc file, in bytes.
std::optional<uint64_t> ProcKilobytes(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
    const std::optional<uint64_t> kilobytes = ParseCount(std::string_view(line).substr(key.size() + 1));
    if (!kilobytes) return std::nullopt;
    return *kilobytes * 1024;
  }
  return std::nullopt;
}

// The value of "key 123" in a cgroup's memory.stat.
std::optional<uint64_t> StatValue(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ' ') continue;
    return ParseCount(std::string_view(line).substr(key.size() + 1));
  }
  return std::nullopt;
}

// A path of mountinfo, whose blanks and backslashes are octal escapes.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] <= '3' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(' ', start);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > start) fields.push_back(line.substr(start, stop - start));
    start = stop + 1;
  }
  return fields;
}

// A mounted memory hierarchy: where it is mounted and which cgroup its
// mount point shows.
struct Hierarchy {
  bool Version2 = false;
  std::string Root;        // the cgroup at the mount point
  std::string MountPoint;
};

std::vector<Hierarchy> MemoryHierarchies(const std::string& mountinfo) {
  std::vector<Hierarchy> found;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string_view> fields = Fields(line);
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Six fields before the optional ones, then "-", the type, the source
    // and the super block's options.
    if (dash < 6 || dash + 3 >= fields.size()) continue;
    const std::string_view type = fields[dash + 1];
    const std::string_view options = fields[dash + 3];
    bool memory = false;
    for (size_t start = 0; start <= options.size();) {
      const size_t end = std::min(options.find(',', start), options.size());
      if (options.substr(start, end - start) == "memory") memory = true;
      start = end + 1;
    }
    if (type == "cgroup2" || (type == "cgroup" && memory)) {
      found.push_back({type == "cgroup2", Unescape(fields[3]), Unescape(fields[4])});
    }
  }
  return found;
}

// The process's cgroup in a hierarchy, from /proc/self/cgroup: the "0::"
// line for v2, the line whose controllers include memory for v1.
std::optional<std::string> OwnCgroup(const std::string& cgroups, bool version2) {
  std::istringstream lines(cgroups);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    if (version2) {
      if (line.compare(0, first, "0") == 0 && controllers.empty()) return line.substr(second + 1);
      continue;
    }
    for (size_t start = 0; start <= controllers.size();) {
      const size_t end = std::min(controllers.find(',', start), controllers.size());
      if (controllers.substr(start, end - start) == "memory") return line.substr(second + 1);
      start = end + 1;
    }
  }
  return std::nullopt;
}

// The folder of the process's cgroup under the mount point; none when the
// cgroup lies outside what the mount shows.
std::optional<std::string> CgroupFolder(const Hierarchy& hierarchy, const std::string& cgroup) {
  const std::string& root = hierarchy.Root;
  if (root == "/") return hierarchy.MountPoint + (cgroup == "/" ? std::string() : cgroup);
  if (cgroup == root) return hierarchy.MountPoint;
  if (cgroup.size() > root.size() && cgroup.compare(0, root.size(), root) == 0 && cgroup[root.size()] == '/') {
    return hierarchy.MountPoint + cgroup.substr(root.size());
  }
  return std::nullopt;
}

// One cgroup's limit and what it holds besides this process; none without
// a limit.
std::optional<CgroupMemoryRoom> RoomOf(const std::string& folder, bool version2, uint64_t ownAnonymous) {
  const std::string limitFile = folder + (version2 ? "/memory.max" : "/memory.limit_in_bytes");
  const std::optional<std::string> limitText = ReadSmallFile(limitFile);
  if (!limitText) return std::nullopt;
  const std::optional<uint64_t> limit = ParseCount(*limitText);
  if (!limit || *limit >= kNoLimit) return std::nullopt;  // "max" and v1's "unlimited"
  CgroupMemoryRoom room;
  room.Limited = true;
  room.Limit = *limit;
  room.LimitFile = limitFile;
  const std::optional<std::string> usageText =
      ReadSmallFile(folder + (version2 ? "/memory.current" : "/memory.usage_in_bytes"));
  const std::optional<uint64_t> usage = usageText ? ParseCount(*usageText) : std::nullopt;
  uint64_t held = usage.value_or(0);
  if (const std::optional<std::string> stat = ReadSmallFile(folder + "/memory.stat")) {
    // Page cache on the file lists goes before the kernel kills; v1 counts
    // a hierarchy's children in the "total_" lines.
    for (const std::string_view key : {"inactive_file", "active_file"}) {
      std::optional<uint64_t> cache = version2 ? StatValue(*stat, key) : StatValue(*stat, "total_" + std::string(key));
      if (!cache && !version2) cache = StatValue(*stat, key);
      const uint64_t bytes = cache.value_or(0);
      held = held > bytes ? held - bytes : 0;
    }
  }
  room.OthersHold = held > ownAnonymous ? held - ownAnonymous : 0;
  room.Room = room.Limit > room.OthersHold ? room.Limit - room.OthersHold : 0;
  return room;
}

std::string ParentFolder(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
}

}  // namespace

uint64_t ReadMemAvailable(const MemoryLimitFiles& files) {
  const std::optional<std::string> text = ReadSmallFile(files.MemInfo);
  if (!text) return 0;
  return ProcKilobytes(*text, "MemAvailable").value_or(0);
}

ProcessMemory ReadProcessMemory(const MemoryLimitFiles& files) {
  ProcessMemory memory;
  if (const std::optional<std::string> text = ReadSmallFile(files.OwnStatus)) {
    memory.Resident = ProcKilobytes(*text, "VmRSS").value_or(0);
    memory.Anonymous = ProcKilobytes(*text, "RssAnon").value_or(0);
    memory.AddressSpace = ProcKilobytes(*text, "VmSize").value_or(0);
    memory.Data = ProcKilobytes(*text, "VmData").value_or(0);
  }
  return memory;
}

CgroupMemoryRoom ReadCgroupMemoryRoom(const MemoryLimitFiles& files) {
  CgroupMemoryRoom tightest;
  const std::optional<std::string> mountinfo = ReadSmallFile(files.OwnMounts);
  const std::optional<std::string> cgroups = ReadSmallFile(files.OwnCgroups);
  if (!mountinfo || !cgroups) return tightest;
  const std::optional<std::string> status = ReadSmallFile(files.OwnStatus);
  const uint64_t ownAnonymous = status ? ProcKilobytes(*status, "RssAnon").value_or(0) : 0;
  for (const Hierarchy& hierarchy : MemoryHierarchies(*mountinfo)) {
    const std::optional<std::string> cgroup = OwnCgroup(*cgroups, hierarchy.Version2);
    if (!cgroup || cgroup->empty() || cgroup->front() != '/') continue;
    const std::optional<std::string> own = CgroupFolder(hierarchy, *cgroup);
    if (!own) continue;
    // A limit of any cgroup above the process's own holds it too.
    for (std::string folder = *own;; folder = ParentFolder(folder)) {
      const std::optional<CgroupMemoryRoom> room = RoomOf(folder, hierarchy.Version2, ownAnonymous);
      if (room && (!tightest.Limited || room->Room < tightest.Room)) tightest = *room;
      if (folder.size() <= hierarchy.MountPoint.size()) break;
    }
  }
  return tightest;
}

}  // namespace Vorpex::Platform
