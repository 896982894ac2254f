#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Starting the generator VorpexCMD for one input or platform of a batch.
//
// The arguments travel in a command file: "<temporary folder>/tsgcfXXXXXX"
// (six random letters or digits, made with O_EXCL, mode 0600), the bytes FF FE then the argument text as UTF-16LE,
// no line end. The generator runs as {"VorpexCMD", "-cmd_file", <file>}:
// posix_spawn of the program's path (no shell), in a process group of its
// own, stdin from /dev/null, no descriptor above 2 inherited, every signal at
// its default disposition and none blocked, and this program's environment
// with the variable that names this process and the calling thread as its
// front end (platform/FrontEndLink.h): the generator ends, as cancelled, when
// that thread does, which waits for it, so when this program ends, also when
// it is killed. The command file is removed after
// every run, also when the start failed; a generator that outlived a killed
// front end removes it, and the batch's progress cell, itself.
//
// The program is looked for beside the running program, then in the
// installation folder the settings name, then in every folder of PATH; the
// first executable file "VorpexCMD" is taken.
namespace VorpexGUI {

struct GeneratorLaunchOptions {
  // The program file; empty: the first of GeneratorCandidates that is an
  // executable file.
  std::string ProgramPath;
  // The installation folder of the settings ("Installation Folder"); empty:
  // none is searched.
  std::string InstallationFolder;
  // The folder of the command files; empty: the temporary folder the
  // generator takes too (platform/UserDataFolder.h).
  std::string TempFolder;
  // After a cancel, how long the generator may take to end after SIGTERM
  // before its process group gets SIGKILL.
  std::chrono::milliseconds TerminateGrace{10000};
  // How long one wait for the generator's end lasts before the batch looks
  // at its progress again: short beside the second between two figures of
  // the generator's window, so that the batch window shows each of them
  // almost as soon.
  std::chrono::milliseconds WaitStep{100};
  // Told the command file's path before the file is made, and "" once it is
  // removed again (a record of the front end's files: FrontEndRecord).
  std::function<void(const std::string&)> OnCommandFile;
};

// The folder of the command files: TempFolder, else the system's temporary
// folder.
std::string CommandFileFolder(const GeneratorLaunchOptions& options);

// "tsgcf" and six letters or digits: the name of a command file.
bool IsCommandFileName(const std::string& name);

// "<folder of /proc/self/exe>/VorpexCMD"; empty when the running program's
// path cannot be read.
std::string DefaultGeneratorPath();

// The paths the generator is looked for at, in order: DefaultGeneratorPath,
// "VorpexCMD" in the installation folder, then in every folder of `path`
// (the PATH variable's value; null: none). Empty and repeated paths are left
// out, relative PATH folders too.
std::vector<std::string> GeneratorCandidates(const std::string& installationFolder, const char* path);

// The running generator, shared by the batch worker, which starts and reaps
// it, and the GUI thread, which may end it. Every signal is sent and every
// reap done under one lock, so a signal never reaches a process that was
// reaped already (whose id may be reused).
class GeneratorProcessControl {
 public:
  GeneratorProcessControl() = default;
  GeneratorProcessControl(const GeneratorProcessControl&) = delete;
  GeneratorProcessControl& operator=(const GeneratorProcessControl&) = delete;

  // SIGTERM to the running generator's process group (the generator then
  // stops its job and exits with 5). False when no generator runs.
  bool Terminate();
  // True while a generator process is held (started and not yet reaped).
  bool Running() const;

 private:
  friend class GeneratorRun;
  mutable std::mutex mutex_;
  pid_t group_ = 0;  // the child's pid, which is its process group; 0: none
};

// How one generator call ended.
struct GeneratorResult {
  bool Started = false;
  int StartError = 0;  // errno of the failed step when not started
  // The command file that could not be made or written when that step
  // failed (the generator was not started); else empty.
  std::string UnwrittenFile;
  // Where the program was looked for: the candidates tried when none was
  // found, else the program that was started or failed to start.
  std::vector<std::string> LookedAt;
  bool Exited = false;  // ended through exit; else killed by Signal
  int ExitCode = 0;
  int Signal = 0;
  // The cancel flag was up when the generator's end was seen: the batch
  // asked it to stop (SIGTERM, then SIGKILL after the grace).
  bool Cancelled = false;
  // The generator ran and exited with 0.
  bool Succeeded() const { return Started && Exited && ExitCode == 0; }
};

// Runs the generator once and waits for its end. `cancel` is the batch's
// cancel flag: when it is raised before the generator's process is held,
// the generator gets SIGTERM at once; when the generator then runs on for
// TerminateGrace, its group gets SIGKILL. The result says Cancelled when the
// flag was up at the generator's end. `onWait` runs on the calling thread
// after every wait step in which the generator still ran. When the generator
// has ended, every process left in its group gets SIGKILL before the
// generator is reaped, so none outlives the call.
GeneratorResult RunGenerator(const std::wstring& argumentText, const GeneratorLaunchOptions& options,
                             GeneratorProcessControl& control, const std::atomic<uint8_t>& cancel,
                             const std::function<void()>& onWait);

}  // namespace VorpexGUI
