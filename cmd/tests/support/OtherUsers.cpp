/*
 * Asks the file system itself about tools, owners and the way into /tmp, and hands an obstacle it
 * finds back as an empty path, a failed assertion or a text.
 */
#include "cmd/tests/support/OtherUsers.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace Vorpex::testing {

std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const fs::path path = fs::path(folder) / name;
    if (::access(path.c_str(), X_OK) == 0) return path.string();
  }
  return {};
}

::testing::AssertionResult GiveAway(const fs::path& path, uid_t user) {
  // lchown changes a link itself, not its target, so a link in the tree hands over nothing outside
  // it.
  if (::lchown(path.c_str(), user, user) != 0) return ::testing::AssertionFailure() << "cannot chown " << path;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (::lchown(entry.path().c_str(), user, user) != 0) {
      return ::testing::AssertionFailure() << "cannot chown " << entry.path();
    }
  }
  return ::testing::AssertionSuccess();
}

std::string WhyAnotherUserCannotReachTmp() {
  // The root itself is not looked at, so for "/tmp" the loop runs once.
  for (fs::path folder = "/tmp"; folder != folder.root_path(); folder = folder.parent_path()) {
    if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) {
      return folder.string() + " cannot be entered by another user";
    }
  }
  return {};
}

}  // namespace Vorpex::testing
