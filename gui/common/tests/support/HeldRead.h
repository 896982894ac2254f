#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI::testing {

// How a child program ended.
struct ProgramEnd {
  int exitCode = -1000;  // the exit status; minus the signal that ended it
  bool timedOut = false;
  std::string err;  // what it wrote to stderr
};

// A program started with the given arguments and environment (and the
// sanitizers' options of the test), its standard output and error going to
// files. With a held file, the program runs with tests/preload/HeldRead.cpp
// preloaded: it stops at the end of its first read of that file until
// Release(). With a file-size limit (bytes), the program starts under it
// (RLIMIT_FSIZE's soft limit, as under `ulimit -f`) with SIGXFSZ at its
// default action, whatever the test was handed. The destructor releases it
// and waits for its end (killing it after a minute).
class ChildProgram {
 public:
  ChildProgram(std::vector<std::string> arguments, std::vector<std::string> environment,
               std::optional<std::filesystem::path> heldFile = std::nullopt,
               std::optional<rlim_t> fileSizeLimit = std::nullopt);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Waits until the program holds at the end of its read of the held file;
  // false when it ended first or `limit` passed.
  bool WaitUntilHeld(std::chrono::milliseconds limit);
  // Lets a held program go on; nothing for one that is not held.
  void Release();
  // True once the program has ended (it is then reaped; Wait gives its end).
  bool Ended();
  ProgramEnd Wait(std::chrono::milliseconds limit);

  // The lock file names this program as its holder (its first line is the
  // program's process id).
  bool HoldsLock(const std::filesystem::path& lockFile) const;

 private:
  Vorpex::Platform::testing::TempFolder folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  int heldSignal_ = -1;  // read end: a byte once the program holds
  int heldResume_ = -1;  // write end: a byte or its close lets it go on
};

// The settings-writer rows' interleaving: starts `held` with its first read
// of the settings file held (see ChildProgram); once it holds, starts
// `other` and lets it run until it ends or waits for the file's lock that
// `held` holds; then releases `held` and waits for both. `interleaved` is
// false (and the test has failed, saying why) when `held` never read the
// file or `other` neither ended nor waited within a minute.
struct InterleavedEnds {
  bool interleaved = false;
  ProgramEnd held;
  ProgramEnd other;
};
InterleavedEnds RunOtherDuringHeldRead(std::vector<std::string> held, std::vector<std::string> other,
                                       const std::vector<std::string>& environment,
                                       const std::filesystem::path& settingsFile);

// The environment of a child program whose settings live in `configRoot`
// ($XDG_CONFIG_HOME) under the home folder `home`, with the C locale.
std::vector<std::string> SettingsEnvironment(const std::filesystem::path& home,
                                             const std::filesystem::path& configRoot);

}  // namespace VorpexGUI::testing
