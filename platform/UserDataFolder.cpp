/*
 * Chooses per-user and temporary folders from the process environment, with fixed fallbacks. The
 * data folder comes from a process-wide override if one is set, else from the environment or the
 * account entry; one mutex guards that override. The temporary-folder functions walk one variable
 * list but differ in which values they accept, and one of them edits the environment.
 */
#include "platform/UserDataFolder.h"

#include <pwd.h>
#include <sys/stat.h>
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

// Hands out a reference to shared state, so callers hold OverrideMutex for as long as they use it.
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
  // A user without an entry gives 0 with found null, hence both checks. pw_dir points into buffer,
  // and the returned path copies it before buffer goes.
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

// Puts back what this guard replaced, so nested guards must end in reverse order of creation.
ScopedUserDataFolder::~ScopedUserDataFolder() {
  std::lock_guard lock(OverrideMutex());
  Override() = std::move(previous_);
}

namespace {

// Not empty, and a folder (or a link to one).
bool NamesFolder(const char* value) {
  struct stat info {};
  return value != nullptr && *value != '\0' && ::stat(value, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string TemporaryFolder() {
  for (const char* name : kTemporaryFolderVariables) {
    const char* value = std::getenv(name);
    if (NamesFolder(value)) return value;
  }
  return "/tmp";
}

std::string EnvironmentTemporaryFolder() {
  for (const char* name : kTemporaryFolderVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

void IgnoreUnusableTemporaryFolders() {
  for (const char* name : kTemporaryFolderVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    // Later variables stay as they are: a reader going in order stops here.
    if (NamesFolder(value)) return;
    // Left in, an empty value would be taken for the folder itself.
    ::unsetenv(name);
  }
}

}  // namespace Vorpex::Platform
