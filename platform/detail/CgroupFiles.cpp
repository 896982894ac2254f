/*
 * Turns the text of the kernel's mount and cgroup listings into folder paths, and reads files and
 * counts. Hierarchies picks the mounts, OwnCgroup finds the process's path for the matching
 * version, and CgroupFolder joins the two; ParentFolder then allows climbing towards the root. The
 * functions share no state, and what is absent or malformed is skipped or gives no value.
 */
#include "platform/detail/CgroupFiles.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Vorpex::Platform::detail {

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to the end of the stream instead of asking for a size, because files in /proc report a
  // size of zero. An empty file gives an empty text, not none.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<uint64_t> ParseCount(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text without a leading digit, such as "max", and a number too large for 64 bits both give
  // none; what follows the digits is ignored, so "4096\n" gives 4096.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

namespace {

// A path of mountinfo, whose blanks and backslashes are octal escapes.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    // A first digit of at most 3 keeps the value within one byte: "\040" gives 0 * 64 + 4 * 8 + 0
    // = 32, a blank. Other backslashes are copied as they are.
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

}  // namespace

std::vector<Hierarchy> Hierarchies(const std::string& mountinfo, std::string_view controller) {
  std::vector<Hierarchy> found;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string_view> fields = Fields(line);
    // The number of optional fields varies, so the type and options are found by their distance
    // from the "-".
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Six fields before the optional ones, then "-", the type, the source
    // and the super block's options.
    if (dash < 6 || dash + 3 >= fields.size()) continue;
    const std::string_view type = fields[dash + 1];
    const std::string_view options = fields[dash + 3];
    bool held = false;
    // Whole names are compared, so "memory" does not match inside a longer option. At the last
    // name end is options.size(), and start passes it to end the loop.
    for (size_t start = 0; start <= options.size();) {
      const size_t end = std::min(options.find(',', start), options.size());
      if (options.substr(start, end - start) == controller) held = true;
      start = end + 1;
    }
    if (type == "cgroup2" || (type == "cgroup" && held)) {
      found.push_back({type == "cgroup2", Unescape(fields[3]), Unescape(fields[4])});
    }
  }
  return found;
}

std::optional<std::string> OwnCgroup(const std::string& cgroups, bool version2, std::string_view controller) {
  std::istringstream lines(cgroups);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':');
    // Only the first two colons separate fields; a colon in the cgroup's path stays part of it.
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    if (version2) {
      if (line.compare(0, first, "0") == 0 && controllers.empty()) return line.substr(second + 1);
      continue;
    }
    for (size_t start = 0; start <= controllers.size();) {
      const size_t end = std::min(controllers.find(',', start), controllers.size());
      if (controllers.substr(start, end - start) == controller) return line.substr(second + 1);
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::string> CgroupFolder(const Hierarchy& hierarchy, const std::string& cgroup) {
  const std::string& root = hierarchy.Root;
  if (root == "/") return hierarchy.MountPoint + (cgroup == "/" ? std::string() : cgroup);
  if (cgroup == root) return hierarchy.MountPoint;
  // The '/' check stops a root of "/a/b" from matching "/a/bc", while "/a/b/c" gives the mount
  // point plus "/c".
  if (cgroup.size() > root.size() && cgroup.compare(0, root.size(), root) == 0 && cgroup[root.size()] == '/') {
    return hierarchy.MountPoint + cgroup.substr(root.size());
  }
  return std::nullopt;
}

// "/a/b" gives "/a", and "/a" gives "/". As "/" gives itself, a caller that climbs must stop
// there.
std::string ParentFolder(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
}

}  // namespace Vorpex::Platform::detail
