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

// The variables that name the temporary folder, in the order every reader
// of them here and in the libraries looks at them.
inline constexpr const char* kTemporaryFolderVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};

// The temporary folder both programs use: the first of TMPDIR, TMP, TEMP
// and TEMPDIR that is set and names a folder, else /tmp. One that is empty
// or names no folder (missing, or a file) is passed over, as other programs
// do. Read anew on every call; /tmp is not checked.
std::string TemporaryFolder();

// Takes the variables that TemporaryFolder passes over before the one it
// chooses out of this process's environment, so that the libraries, which
// take the first one set whatever it names (or fall back to /tmp on their
// own), choose the same folder, and so do the programs this one starts.
// Call it at the start, before any thread exists.
void IgnoreUnusableTemporaryFolders();

// The temporary folder the environment names as the libraries read it: the
// first non-empty of TMPDIR, TMP, TEMP and TEMPDIR, else /tmp, whether or
// not it is a folder (for a message naming the folder a library could not
// use). After IgnoreUnusableTemporaryFolders it is TemporaryFolder.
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
