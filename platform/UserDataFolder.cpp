#include "platform/UserDataFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace Vorpex::Platform {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::filesystem::path>& Override() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

std::filesystem::path HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "/";
}

}  // namespace

std::filesystem::path UserDataFolder() {
  {
    std::lock_guard lock(OverrideMutex());
    if (Override()) return *Override();
  }
  // A relative value is not a valid XDG folder and is ignored, as Qt does.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return HomeFolder() / ".local" / "share";
}

ScopedUserDataFolder::ScopedUserDataFolder(std::filesystem::path folder) {
  std::lock_guard lock(OverrideMutex());
  previous_ = std::exchange(Override(), std::move(folder));
}

ScopedUserDataFolder::~ScopedUserDataFolder() {
  std::lock_guard lock(OverrideMutex());
  Override() = std::move(previous_);
}

std::string EnvironmentTemporaryFolder() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

}  // namespace Vorpex::Platform
