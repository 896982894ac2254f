/*
 * Finds a mounted cgroup hierarchy that offers the wanted controller and makes a child cgroup with
 * one limit there. The constructor walks the mount table and hands the first match to Make, whose
 * result is final: later mounts are not tried. A non-empty folder_ marks success and tells the
 * destructor what to remove.
 */
#include "cmd/tests/support/TestCgroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace Vorpex::testing {

namespace fs = std::filesystem;

namespace {

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The kernel may reject a limit only when the buffered text reaches it, so the state is checked
  // after the flush.
  out.flush();
  return static_cast<bool>(out);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TestCgroup::TestCgroup(const std::string& controller, const std::string& v1File, const std::string& v2File,
                       uint64_t limit) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    size_t dash = 0;
    while (dash < words.size() && words[dash] != "-") ++dash;
    // Optional fields vary in number, so type and options are counted from the "-", which has at
    // least six fields before it.
    if (dash < 6 || dash + 3 >= words.size()) continue;
    const std::string& type = words[dash + 1];
    const std::string& options = words[dash + 3];
    const fs::path root = words[4];
    // Commas at both ends match whole names: "cpu" is not found in ",cpuset,".
    if (type == "cgroup" && ("," + options + ",").find("," + controller + ",") != std::string::npos) {
      Make(root, v1File, limit);
      return;
    }
    if (type == "cgroup2" &&
        (" " + ReadText(root / "cgroup.subtree_control")).find(" " + controller) != std::string::npos) {
      Make(root, v2File, limit);
      return;
    }
  }
  why_ = "no " + controller + " cgroup hierarchy: neither cgroup v1's " + controller +
         " controller nor a cgroup v2 root that hands it down";
}

TestCgroup::~TestCgroup() {
  // The kernel refuses this while a process is still in the cgroup.
  if (!folder_.empty()) rmdir(folder_.c_str());
}

void TestCgroup::Make(const fs::path& root, const std::string& limitName, uint64_t limit) {
  const fs::path folder = root / ("vorpex-test-" + std::to_string(getpid()));
  if (mkdir(folder.c_str(), 0755) != 0) {
    why_ = "cannot make " + folder.string() + ": " + std::strerror(errno);
    return;
  }
  folder_ = folder;
  limitFile_ = folder / limitName;
  if (!WriteText(limitFile_, std::to_string(limit))) {
    why_ = "cannot write " + limitFile_.string();
    // Clearing folder_ after the removal makes Made() false.
    rmdir(folder_.c_str());
    folder_.clear();
  }
}

}  // namespace Vorpex::testing
