#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Vorpex::testing {

// A cgroup of the test's own with one limit, made at the root of the
// hierarchy of `controller` ("memory", "pids"): cgroup v1's hierarchy of that
// controller, or a cgroup v2 root that hands the controller down to its
// children. The limit goes to `v1File` or `v2File` ("memory.limit_in_bytes"
// or "memory.max"; "pids.max" in both). Removed at the end. Where none can
// be made, Made() is false and Why() says why.
class TestCgroup {
 public:
  TestCgroup(const std::string& controller, const std::string& v1File, const std::string& v2File, uint64_t limit);
  ~TestCgroup();
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;

  bool Made() const { return !folder_.empty(); }
  const std::string& Why() const { return why_; }
  std::filesystem::path Procs() const { return folder_ / "cgroup.procs"; }
  const std::filesystem::path& LimitFile() const { return limitFile_; }
  // A shell command by which the shell that runs it joins the cgroup.
  std::string EnterCommand() const { return "echo 0 > '" + Procs().string() + "'"; }

 private:
  void Make(const std::filesystem::path& root, const std::string& limitName, uint64_t limit);

  std::filesystem::path folder_;
  std::filesystem::path limitFile_;
  std::string why_;
};

}  // namespace Vorpex::testing
