#include "platform/MemoryLimits.h"

#include <optional>
#include <sstream>
#include <string_view>

#include "platform/detail/CgroupFiles.h"

namespace Vorpex::Platform {

namespace {

using detail::CgroupFolder;
using detail::Hierarchies;
using detail::Hierarchy;
using detail::OwnCgroup;
using detail::ParentFolder;
using detail::ParseCount;
using detail::ReadSmallFile;

// cgroup v1 writes its "no limit" as the largest page count in bytes
// (9223372036854771712); nothing near 2^62 is a limit anyone set.
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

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
  for (const Hierarchy& hierarchy : Hierarchies(*mountinfo, "memory")) {
    const std::optional<std::string> cgroup = OwnCgroup(*cgroups, hierarchy.Version2, "memory");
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
