#pragma once

// The files of /proc and the cgroup file systems that the memory and task
// limits of a process are read from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vorpex::Platform::detail {

// A file of /proc or /sys whole; none when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path);

// The decimal count at the start of `text` (blanks before it skipped).
std::optional<uint64_t> ParseCount(std::string_view text);

// A mounted cgroup hierarchy: where it is mounted and which cgroup its
// mount point shows.
struct Hierarchy {
  bool Version2 = false;
  std::string Root;  // the cgroup at the mount point
  std::string MountPoint;
};

// The hierarchies of `mountinfo` that hold `controller` ("memory", "pids"):
// every cgroup v2 mount, and the v1 mounts with that controller.
std::vector<Hierarchy> Hierarchies(const std::string& mountinfo, std::string_view controller);

// The process's cgroup in a hierarchy, from its /proc/self/cgroup: the
// "0::" line for v2, the line whose controllers include `controller` for v1.
std::optional<std::string> OwnCgroup(const std::string& cgroups, bool version2, std::string_view controller);

// The folder of the process's cgroup under the mount point; none when the
// cgroup lies outside what the mount shows.
std::optional<std::string> CgroupFolder(const Hierarchy& hierarchy, const std::string& cgroup);

// The folder above `folder` ("/" for one at the top).
std::string ParentFolder(const std::string& folder);

}  // namespace Vorpex::Platform::detail
