#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/Registry.h"

namespace Vorpex::Platform::testing {

// A fresh folder (mkdtemp: mode 0700) under `base` (the system's temporary
// folder by default), removed with its contents on destruction. The one
// temporary-folder helper of every test folder.
class TempFolder {
 public:
  explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "vorpex-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A file's path inside the folder, and the same as a wide string (the
  // engine's file calls take wide paths).
  std::filesystem::path File(const std::string& name) const { return path_ / name; }
  std::wstring WideFile(const std::string& name) const { return File(name).wstring(); }

 private:
  std::filesystem::path path_;
};

// Both registry hives in folders "machine" and "user" of a temporary folder
// for the lifetime of the object.
class TempRegistry {
 public:
  explicit TempRegistry(const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : folder_(base), roots_(folder_.Path() / "machine", folder_.Path() / "user") {}

  std::filesystem::path MachineRoot() const { return folder_.Path() / "machine"; }
  std::filesystem::path UserRoot() const { return folder_.Path() / "user"; }

 private:
  TempFolder folder_;
  ScopedRegistryRoots roots_;
};

// A folder in memory (/dev/shm) when there is one, else the temporary
// folder: for tests whose many file flushes would otherwise wait on a disk.
inline std::filesystem::path MemoryBackedTempBase() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace Vorpex::Platform::testing
