#include "gui/batch/GeneratorProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "gui/common/SpawnSetUp.h"
#include "platform/FrontEndLink.h"
#include "platform/TextConversion.h"
#include "platform/UserDataFolder.h"

extern char** environ;

namespace VorpexGUI {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProgramName[] = "VorpexCMD";
constexpr char kCommandFilePrefix[] = "tsgcf";

// The command file of one run; removed when the object goes. Its name is
// chosen before the file is made, so that a record of the front end's files
// names it before it exists: a front end killed at any moment leaves no file
// that its record does not name.
class CommandFile {
 public:
  explicit CommandFile(const std::function<void(const std::string&)>& onPath) : onPath_(onPath) {}
  ~CommandFile() {
    if (path_.empty()) return;
    if (made_) unlink(path_.c_str());
    if (onPath_) onPath_("");
  }
  CommandFile(const CommandFile&) = delete;
  CommandFile& operator=(const CommandFile&) = delete;

  // Creates the file and writes FF FE and the text as UTF-16LE; 0 or errno.
  int Write(const std::string& folder, const std::wstring& text) {
    const std::u16string units = Vorpex::Platform::WStringToUtf16(text);
    if (units.empty() && !text.empty()) return EILSEQ;
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + 2 * units.size());
    for (char16_t unit : units) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      std::string name;
      if (!RandomName(name)) return EIO;
      if (onPath_) onPath_(folder + "/" + name);
      path_ = folder + "/" + name;
      tried_ = path_;
      fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno != EEXIST) {
        const int error = errno;
        if (onPath_) onPath_("");
        path_.clear();
        return error;
      }
    }
    if (fd < 0) {
      if (onPath_) onPath_("");
      path_.clear();
      return EEXIST;
    }
    made_ = true;
    int error = 0;
    // The file is the user's alone whatever the umask says.
    if (fchmod(fd, 0600) != 0) error = errno;
    for (size_t done = 0; done < bytes.size() && error == 0;) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error = n < 0 ? errno : EIO;
      else done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
  }

  const std::string& Path() const { return path_; }
  // The last path the file was made at or tried at, kept after a failure.
  const std::string& Tried() const { return tried_; }

 private:
  // The prefix and six random letters or digits, as mkstemp makes them.
  static bool RandomName(std::string& name) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    size_t done = 0;
    while (done < sizeof random) {
      const ssize_t n = getrandom(random + done, sizeof random - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    name = kCommandFilePrefix;
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return true;
  }

  const std::function<void(const std::string&)>& onPath_;
  std::string path_;
  std::string tried_;
  bool made_ = false;
};

// This program's environment, with the variable that names this process and
// the calling thread as the generator's front end in place of any it had.
class GeneratorEnvironment {
 public:
  GeneratorEnvironment() {
    const std::string name = std::string(Vorpex::Platform::kFrontEndVariable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::string_view(*entry).substr(0, name.size()) != name) entries_.emplace_back(*entry);
    entries_.push_back(name + Vorpex::Platform::FrontEndValue());
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char** Entries() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace

// One started generator process: its id, held in the control while it
// runs, and a descriptor to wait for its end.
class GeneratorRun {
 public:
  explicit GeneratorRun(GeneratorProcessControl& control) : control_(control) {}
  // A run left by an exception: the group ends and the child is reaped.
  ~GeneratorRun() {
    if (pid_ > 0) Reap();
  }
  GeneratorRun(const GeneratorRun&) = delete;
  GeneratorRun& operator=(const GeneratorRun&) = delete;

  // 0 or the error of posix_spawn.
  int Start(const std::string& program, const std::string& commandFile, const std::atomic<uint8_t>& cancel) {
    SpawnSetUp setUp(POSIX_SPAWN_SETPGROUP);
    std::string name = kProgramName;
    std::string option = "-cmd_file";
    std::string file = commandFile;
    char* argv[] = {name.data(), option.data(), file.data(), nullptr};
    GeneratorEnvironment environment;
    std::lock_guard lock(control_.mutex_);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, program.c_str(), setUp.Actions(), setUp.Attributes(), argv, environment.Entries());
    if (error != 0) return error;
    pid_ = pid;
    control_.group_ = pid;
    // A cancel that came before the process was held has found nothing to end.
    if (cancel.load() != 0) kill(-pid, SIGTERM);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return 0;
  }

  // Waits up to `step`; true when the process has ended (it is not reaped).
  bool WaitStep(std::chrono::milliseconds step) {
    if (pidfd_ >= 0) {
      pollfd entry{pidfd_, POLLIN, 0};
      const int ready = poll(&entry, 1, static_cast<int>(step.count()));
      if (ready == 0 || (ready < 0 && errno == EINTR)) return false;
      if (ready > 0 && Ended()) return true;
      // The descriptor cannot tell: wait in sleeping steps from now on.
      close(pidfd_);
      pidfd_ = -1;
    }
    if (Ended()) return true;
    std::this_thread::sleep_for(step);
    return Ended();
  }

  void KillGroup() {
    std::lock_guard lock(control_.mutex_);
    kill(-pid_, SIGKILL);
  }

  // Ends what is left of the group, reaps the process and releases it. The
  // wait status; nullopt when the process could not be reaped.
  std::optional<int> Reap() {
    int status = 0;
    pid_t reaped = -1;
    {
      std::lock_guard lock(control_.mutex_);
      kill(-pid_, SIGKILL);
      while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      control_.group_ = 0;
      pid_ = 0;
    }
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    if (reaped < 0) return std::nullopt;
    return status;
  }

 private:
  // True when the process has ended; also when it cannot be waited for
  // (another part of the program reaped it), so the wait ends.
  bool Ended() const {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid_;
  }

  GeneratorProcessControl& control_;
  pid_t pid_ = 0;
  int pidfd_ = -1;
};

std::string CommandFileFolder(const GeneratorLaunchOptions& options) {
  if (!options.TempFolder.empty()) return options.TempFolder;
  // The generator recognises its front end's command file by this folder.
  return Vorpex::Platform::TemporaryFolder();
}

bool IsCommandFileName(const std::string& name) {
  const std::string_view prefix = kCommandFilePrefix;
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

std::string DefaultGeneratorPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  return (self.parent_path() / kProgramName).string();
}

std::vector<std::string> GeneratorCandidates(const std::string& installationFolder, const char* path) {
  std::vector<std::string> candidates;
  auto add = [&candidates](const std::string& candidate) {
    if (!candidate.empty() && std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
      candidates.push_back(candidate);
  };
  add(DefaultGeneratorPath());
  if (!installationFolder.empty()) add((std::filesystem::path(installationFolder) / kProgramName).string());
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') add((std::filesystem::path(folder) / kProgramName).string());
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return candidates;
}

namespace {

// The program to start: the given one, else the first candidate that is an
// executable file; empty when there is none. `lookedAt` gets the paths
// considered.
std::string FindProgram(const GeneratorLaunchOptions& options, std::vector<std::string>& lookedAt) {
  if (!options.ProgramPath.empty()) {
    lookedAt = {options.ProgramPath};
    return options.ProgramPath;
  }
  const std::vector<std::string> candidates = GeneratorCandidates(options.InstallationFolder, std::getenv("PATH"));
  for (const std::string& candidate : candidates) {
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      lookedAt = {candidate};
      return candidate;
    }
  }
  lookedAt = candidates;
  return {};
}

}  // namespace

bool GeneratorProcessControl::Terminate() {
  std::lock_guard lock(mutex_);
  if (group_ == 0) return false;
  kill(-group_, SIGTERM);
  return true;
}

bool GeneratorProcessControl::Running() const {
  std::lock_guard lock(mutex_);
  return group_ != 0;
}

GeneratorResult RunGenerator(const std::wstring& argumentText, const GeneratorLaunchOptions& options,
                             GeneratorProcessControl& control, const std::atomic<uint8_t>& cancel,
                             const std::function<void()>& onWait) {
  GeneratorResult result;
  const std::string program = FindProgram(options, result.LookedAt);
  if (program.empty()) {
    result.StartError = ENOENT;
    return result;
  }
  CommandFile file(options.OnCommandFile);
  if (const int error = file.Write(CommandFileFolder(options), argumentText); error != 0) {
    result.StartError = error;
    result.UnwrittenFile = file.Tried();
    return result;
  }
  GeneratorRun run(control);
  if (const int error = run.Start(program, file.Path(), cancel); error != 0) {
    result.StartError = error;
    return result;
  }
  result.Started = true;
  std::optional<Clock::time_point> cancelSeen;
  bool killed = false;
  while (!run.WaitStep(options.WaitStep)) {
    if (cancel.load() != 0 && !killed) {
      const Clock::time_point now = Clock::now();
      if (!cancelSeen) {
        cancelSeen = now;
      } else if (now - *cancelSeen >= options.TerminateGrace) {
        run.KillGroup();
        killed = true;
      }
    }
    if (onWait) onWait();
  }
  result.Cancelled = cancel.load() != 0;
  // A status that cannot be read counts as neither an exit nor a signal.
  const std::optional<int> status = run.Reap();
  if (status) {
    result.Exited = WIFEXITED(*status);
    result.ExitCode = result.Exited ? WEXITSTATUS(*status) : 0;
    result.Signal = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }
  return result;
}

}  // namespace VorpexGUI
