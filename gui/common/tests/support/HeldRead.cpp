/*
 * Runs programs as child processes and can stop one in the middle of reading its settings file
 * while another runs. The constructor spawns the child with a preloaded library and two pipes: the
 * child reports on one that it is held and waits on the other to go on. The order is
 * WaitUntilHeld, Release, then Wait, which collects the exit status and the error output.
 * RunOtherDuringHeldRead puts two such children together to force the interleaving.
 */
#include "gui/common/tests/support/HeldRead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/tests/support/FileBytes.h"

namespace VorpexGUI::testing {

namespace {

// The descriptors the preloaded library finds the test's pipes at.
constexpr int kSignalDescriptor = 200;
constexpr int kResumeDescriptor = 201;

constexpr auto kPause = std::chrono::milliseconds(2);

// Setting -1 makes a second call harmless and marks the pipe end as gone for the checks elsewhere.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// A complete environment, not an addition: the child inherits no variable of the test process
// beyond what is listed here and what ChildProgram adds.
std::vector<std::string> SettingsEnvironment(const std::filesystem::path& home,
                                             const std::filesystem::path& configRoot) {
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + configRoot.string(),
      "LC_ALL=C.UTF-8",
      "QT_QPA_PLATFORM=offscreen",
  };
  return environment;
}

ChildProgram::ChildProgram(std::vector<std::string> arguments, std::vector<std::string> environment,
                           std::optional<std::filesystem::path> heldFile, std::optional<rlim_t> fileSizeLimit) {
  // A trailing '=' means that no option has been added yet. With "detect_leaks=1" set and a held
  // file the result is "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"; with neither, the
  // variable is not passed at all.
  std::string asanOptions = "ASAN_OPTIONS=";
  if (const char* value = std::getenv("ASAN_OPTIONS")) asanOptions += value;
  for (const char* passed : {"UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(passed)) environment.push_back(std::string(passed) + "=" + value);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int signalPipe[2] = {-1, -1}, resumePipe[2] = {-1, -1};
  if (heldFile) {
    if (pipe2(signalPipe, O_CLOEXEC) != 0 || pipe2(resumePipe, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    // g++'s AddressSanitizer asks to come first; the preloaded library holds
    // nothing it watches.
    if (asanOptions.back() != '=') asanOptions += ':';
    asanOptions += "verify_asan_link_order=0";
    environment.push_back("LD_PRELOAD=" VORPEX_HELD_READ_PRELOAD);
    environment.push_back("VORPEX_TEST_HELD_READ=" + heldFile->string());
    environment.push_back("VORPEX_TEST_HELD_READ_SIGNAL=" + std::to_string(kSignalDescriptor));
    environment.push_back("VORPEX_TEST_HELD_READ_RESUME=" + std::to_string(kResumeDescriptor));
    // The pipes are close-on-exec, but dup2 clears that flag on the copy, so the child keeps just
    // these two ends under the agreed numbers.
    posix_spawn_file_actions_adddup2(&actions, signalPipe[1], kSignalDescriptor);
    posix_spawn_file_actions_adddup2(&actions, resumePipe[0], kResumeDescriptor);
  }
  if (asanOptions.back() != '=') environment.push_back(asanOptions);

  const std::string outPath = (folder_.Path() / "stdout").string(), errPath = (folder_.Path() / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // These arrays point into the strings, so neither vector may change between here and the spawn.
  std::vector<char*> argv, envp;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The limit goes to the child from this process: its soft limit only,
  // which it sets back.
  struct rlimit ownFileSize {};
  const bool limited = fileSizeLimit.has_value() && getrlimit(RLIMIT_FSIZE, &ownFileSize) == 0;
  if (limited) {
    // An ignored signal stays ignored across exec; resetting SIGXFSZ lets the limit take its
    // default effect in the child even if this process ignores the signal.
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &fileSize);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // A soft limit above the hard one would be refused, hence the minimum.
    const struct rlimit child {std::min(*fileSizeLimit, ownFileSize.rlim_max), ownFileSize.rlim_max};
    setrlimit(RLIMIT_FSIZE, &child);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) pid_ = pid;
  // Until this line the lowered limit holds for the whole test process, its other threads
  // included.
  if (limited) setrlimit(RLIMIT_FSIZE, &ownFileSize);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);

  // The parent must drop its copy of the write end, or WaitUntilHeld would see no end of file when
  // the child exits without holding.
  CloseIfOpen(signalPipe[1]);
  CloseIfOpen(resumePipe[0]);
  heldSignal_ = signalPipe[0];
  heldResume_ = resumePipe[1];
}

// Release comes first, since a child still held could not end and Wait would run to its limit and
// kill it.
ChildProgram::~ChildProgram() {
  Release();
  if (Started()) Wait(std::chrono::minutes(1));
  CloseIfOpen(heldSignal_);
}

bool ChildProgram::WaitUntilHeld(std::chrono::milliseconds limit) {
  if (heldSignal_ < 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Computed afresh on each pass, so that interrupted calls do not lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd ready{heldSignal_, POLLIN, 0};
    const int n = poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char byte = 0;
    const ssize_t got = read(heldSignal_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1;  // 0: the program ended without holding
  }
}

void ChildProgram::Release() {
  if (heldResume_ < 0) return;
  const char byte = 'r';
  while (write(heldResume_, &byte, 1) < 0 && errno == EINTR) {
  }
  CloseIfOpen(heldResume_);
}

// A child can be reaped once only, so its status is kept for later calls. A program that never
// started counts as ended.
bool ChildProgram::Ended() {
  if (status_) return true;
  if (!Started()) return true;
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got != pid_) return false;
  status_ = status;
  return true;
}

ProgramEnd ChildProgram::Wait(std::chrono::milliseconds limit) {
  ProgramEnd end;
  if (!Started()) return end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught, so the blocking waitpid that follows does return, and it leaves
      // no zombie behind.
      end.timedOut = true;
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
      break;
    }
    std::this_thread::sleep_for(kPause);
  }
  // An exit status of 1 gives 1, while a child killed by SIGKILL gives -9, so a negative code
  // always means a signal.
  end.exitCode = WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -WTERMSIG(*status_);
  end.err = Vorpex::Platform::testing::ReadFileBytes(folder_.Path() / "stderr");
  return end;
}

// Qt's QLockFile writes the owner's process id as the first line of the lock file; only that line
// is compared.
bool ChildProgram::HoldsLock(const std::filesystem::path& lockFile) const {
  const std::string text = Vorpex::Platform::testing::ReadFileBytes(lockFile);
  return Started() && text.substr(0, text.find('\n')) == std::to_string(pid_);
}

InterleavedEnds RunOtherDuringHeldRead(std::vector<std::string> held, std::vector<std::string> other,
                                       const std::vector<std::string>& environment,
                                       const std::filesystem::path& settingsFile) {
  // Every wait ends at its event; the limit only stops a run that hangs.
  constexpr auto kLimit = std::chrono::minutes(1);
  InterleavedEnds ends;
  ChildProgram first(std::move(held), environment, settingsFile);
  if (!first.WaitUntilHeld(kLimit)) {
    ends.held = first.Wait(kLimit);
    ADD_FAILURE() << "the held program never read " << settingsFile << ": " << ends.held.err;
    return ends;
  }
  ChildProgram second(std::move(other), environment);
  const std::filesystem::path lockFile = settingsFile.string() + ".lock";
  const auto end = std::chrono::steady_clock::now() + kLimit;
  // The assignment inside the condition is intended: it records which way the loop ended. Either
  // the second program finished while the first was held, or the first owns the lock, which the
  // second cannot get before the release.
  while (!(ends.interleaved = second.Ended() || first.HoldsLock(lockFile)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(kPause);
  if (!ends.interleaved) ADD_FAILURE() << "the other program neither ended nor waited for the held one's lock";
  // The release has to precede both waits, because the second program may itself be waiting for
  // the first one's lock.
  first.Release();
  ends.other = second.Wait(kLimit);
  ends.held = first.Wait(kLimit);
  return ends;
}

}  // namespace VorpexGUI::testing
