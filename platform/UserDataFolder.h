#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Vorpex::Platform {

// The user's data folder, where programs keep files that belong to the user
// rather than to one run (the generator's run history). It is
// $XDG_DATA_HOME when that is an absolute path, else ~/.local/share ($HOME,
// else the home folder of the user's account). A folder shared by all users
// of the machine is not used: it is not writable for them here.
//
// The folder is only named here; it may not exist yet.
std::filesystem::path UserDataFolder();

// The temporary folder the environment names, in the order the C++
// library's temp_directory_path reads it: the first non-empty of TMPDIR,
// TMP, TEMP and TEMPDIR, else /tmp. Only named here; it may not exist.
std::string EnvironmentTemporaryFolder();

// Points UserDataFolder at another folder for its lifetime (tests); the
// previous value comes back when it is destroyed. Guards nest.
class ScopedUserDataFolder {
 public:
  explicit ScopedUserDataFolder(std::filesystem::path folder);
  ~ScopedUserDataFolder();
  ScopedUserDataFolder(const ScopedUserDataFolder&) = delete;
  ScopedUserDataFolder& operator=(const ScopedUserDataFolder&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};

}  // namespace Vorpex::Platform
