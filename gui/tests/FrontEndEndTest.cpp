// A front end that ends while its batch runs a part: by a signal that asks
// it to (a desktop's logout, Ctrl+C, a closed terminal), or killed outright.
// Either way no generator runs on, the part keeps its previous outputs and
// run log, and nothing of the batch is left in the temporary folder, in
// /dev/shm or beside the outputs. A front end that was asked ends its batch
// as Cancel does, so the batch log tells the cancel; a killed one leaves the
// previous batch log.
//
// The front end is the test program gui_go_driver (VorpexGUI's start and
// application with Go pressed), the generator the real VorpexCMD on a part
// that keeps it busy for many seconds.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gui/batch/tests/support/BatchTestSupport.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/tests/support/MainWindowTestSupport.h"
#include "gui/tests/support/PartFiles.h"
#include "platform/tests/support/TempFolder.h"

extern char** environ;

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

// Below the front end's grace of 10 s after which a generator that ignored
// its SIGTERM is killed: a front end that sent none would not end in time.
constexpr auto kEndBound = 8s;

const std::string kWorkingRoot = "VeltraneTempFiles-" + std::to_string(geteuid());

// Where the front end's temporary folder comes from: TMPDIR naming the
// test's folder, which the test hands the front end too; or a TMPDIR that is
// empty or names no folder, before a TMP naming the test's folder, and the
// front end left to its rule, which its start hands on to the generator
// without the variables that name no folder. Either way its generator
// recognises the front end's command file there and removes it when the
// front end is killed.
enum class Temporary { Given, EmptyTmpdir, MissingTmpdir };

struct FrontEndEnd {
  const char* Name;
  int Signal;
  bool Asked;  // the front end ends by itself (exit 128 + signal); else it is killed
  // The front end starts with the signal ignored (nohup, a script's
  // background job): a SIGHUP or SIGINT then changes nothing, the batch goes
  // on, and a SIGTERM sent after it ends the front end (exit 143); a SIGTERM
  // ends it all the same.
  bool InheritedIgnored = false;
  Temporary Folder = Temporary::Given;
  // The signal stays ignored in the front end.
  bool KeptIgnored() const { return InheritedIgnored && Signal != SIGTERM; }
};
void PrintTo(const FrontEndEnd& row, std::ostream* os) { *os << row.Name; }

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

// The signals a process catches (SigCgt) or ignores (SigIgn), as masks; 0
// when its status cannot be read.
uint64_t SignalMask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

bool InMask(uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1; }

// The temporary folder a program started with `environment` (as
// /proc/<pid>/environ gives it) takes by the libraries' rule: the first of
// TMPDIR, TMP, TEMP and TEMPDIR that is set, whatever it names, else /tmp.
std::string TemporaryFolderIn(const std::string& environment) {
  for (const std::string name : {"TMPDIR=", "TMP=", "TEMP=", "TEMPDIR="}) {
    for (size_t at = 0; at < environment.size();) {
      const size_t end = std::min(environment.find('\0', at), environment.size());
      if (environment.compare(at, name.size(), name) == 0)
        return environment.substr(at + name.size(), end - at - name.size());
      at = end + 1;
    }
  }
  return "/tmp";
}

// Every entry under a folder whose name holds `text`.
std::vector<std::string> EntriesHolding(const fs::path& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(text) != std::string::npos) found.push_back(it->path().string());
  return found;
}

class FrontEndEnds : public ::testing::TestWithParam<FrontEndEnd> {
 protected:
  void SetUp() override {
    testing::TestApplication();
    for (const char* name : {"work", "temp", "config", "home", "runtime"}) fs::create_directory(root_.Path() / name);
    // Qt takes a runtime folder only when it is private.
    fs::permissions(root_.Path() / "runtime", fs::perms::owner_all);
    testing::WriteBoxes(Work() / "tall.stl", testing::TallPart());
    WriteFile(root_.Path() / "tall.vorpex_par", testing::TallEnvelopeParameters());
    WriteFile(root_.Path() / "default.vorpex_gui_par", testing::ProfileDocument(""));
    // The outputs of an earlier batch (a support folder, prefix "s_").
    WriteFile(Work() / "Support" / "s_tall.stl", "the supports of an earlier run");
    WriteFile(Work() / "Support" / "s_tall_log.xml", "the run log of an earlier run");
    WriteFile(Work() / "Vorpex_batch_info.txt", "the log of an earlier batch");
  }

  void TearDown() override {
    // A generator that outlived the test would write into a removed folder.
    if (generator_ > 0 && !testing::ProcessGone(generator_)) kill(generator_, SIGKILL);
    if (!cell_.empty()) fs::remove("/dev/shm/" + cell_);
    // A command file outside the test's folder, which its generator left.
    if (!commandFile_.empty() && fs::path(commandFile_).parent_path() != Temp()) fs::remove(commandFile_);
    if (pidfd_ >= 0) close(pidfd_);
  }

  fs::path Work() const { return root_.Path() / "work"; }
  fs::path Temp() const { return root_.Path() / "temp"; }

  // The front end with Go pressed, on the offscreen platform, with private
  // settings and temporary folders.
  pid_t StartFrontEnd(int ignored = 0, Temporary folder = Temporary::Given) {
    std::vector<std::string> environment = {
        "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + (root_.Path() / "home").string(),
        "XDG_CONFIG_HOME=" + (root_.Path() / "config").string(),
        "XDG_RUNTIME_DIR=" + (root_.Path() / "runtime").string(),
        "LC_ALL=C.UTF-8",
        "QT_QPA_PLATFORM=offscreen",
        "QT_QUICK_BACKEND=software"};
    switch (folder) {
      case Temporary::Given: environment.push_back("TMPDIR=" + Temp().string()); break;
      case Temporary::EmptyTmpdir: environment.insert(environment.end(), {"TMPDIR=", "TMP=" + Temp().string()}); break;
      case Temporary::MissingTmpdir:
        environment.insert(environment.end(),
                           {"TMPDIR=" + (root_.Path() / "missing").string(), "TMP=" + Temp().string()});
        break;
    }
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {VORPEX_GO_DRIVER,
                                          Work().string(),
                                          (root_.Path() / "tall.vorpex_par").string(),
                                          (root_.Path() / "default.vorpex_gui_par").string(),
                                          VORPEX_GENERATOR_PROGRAM,
                                          folder == Temporary::Given ? Temp().string() : std::string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string output = (root_.Path() / "front-end.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Every signal at its default disposition, as a desktop starts a program.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    // An ignored signal stays ignored in the program: this process ignores
    // it while it starts the program.
    struct sigaction ignore {}, kept {};
    ignore.sa_handler = SIG_IGN;
    if (ignored != 0) {
      sigdelset(&all, ignored);
      sigaction(ignored, &ignore, &kept);
    }
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (ignored != 0) sigaction(ignored, &kept, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return pid;
  }

  // Waits until the front end's generator is at its part's work: it has
  // mapped the progress cell, which it opens just before the job runs. Its
  // command file is the last of its arguments.
  bool GeneratorAtWork(pid_t frontEnd) {
    return testing::ProcessEventsUntil(
        [&] {
          for (pid_t child : Children(frontEnd)) {
            cell_ = testing::GeneratorsProgressCell(child);
            if (cell_.empty()) continue;
            generator_ = child;
            const std::string arguments = ReadFile("/proc/" + std::to_string(child) + "/cmdline");
            const size_t last = arguments.rfind('\0', arguments.size() - 2);
            if (last != std::string::npos) commandFile_ = arguments.substr(last + 1, arguments.size() - last - 2);
            generatorsTemporary_ = TemporaryFolderIn(ReadFile("/proc/" + std::to_string(child) + "/environ"));
            return true;
          }
          return false;
        },
        60s);
  }

  // The front end's end within the bound: its wait status, or nullopt.
  std::optional<int> AwaitFrontEnd(pid_t frontEnd) {
    pollfd entry{pidfd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kEndBound).count())) != 1) {
      kill(frontEnd, SIGKILL);
      waitpid(frontEnd, nullptr, 0);
      return std::nullopt;
    }
    int status = 0;
    waitpid(frontEnd, &status, 0);
    return status;
  }

  Vorpex::Platform::testing::TempFolder root_;
  pid_t generator_ = 0;
  std::string cell_;
  std::string commandFile_;
  std::string generatorsTemporary_;
  int pidfd_ = -1;
};

TEST_P(FrontEndEnds, NoGeneratorNorFileOfTheBatchOutlivesIt) {
  const FrontEndEnd& row = GetParam();
  const pid_t frontEnd = StartFrontEnd(row.InheritedIgnored ? row.Signal : 0, row.Folder);
  ASSERT_GT(frontEnd, 0);
  ASSERT_TRUE(GeneratorAtWork(frontEnd)) << "no generator at work within 60 s:\n"
                                         << ReadFile(root_.Path() / "front-end.txt");
  EXPECT_EQ(fs::path(commandFile_).parent_path(), Temp()) << "the command file was not where expected";
  ASSERT_TRUE(fs::exists(commandFile_)) << commandFile_;
  EXPECT_EQ(generatorsTemporary_, Temp().string()) << "the folder the generator's environment names first";

  if (row.Asked) {
    // The front end is at its event loop, where it takes SIGTERM.
    ASSERT_TRUE(testing::ProcessEventsUntil([&] { return InMask(SignalMask(frontEnd, "SigCgt"), SIGTERM); }, 60s))
        << "the front end does not take SIGTERM within 60 s";
    EXPECT_EQ(InMask(SignalMask(frontEnd, "SigCgt"), row.Signal), !row.KeptIgnored());
    EXPECT_EQ(InMask(SignalMask(frontEnd, "SigIgn"), row.Signal), row.KeptIgnored());
  }
  ASSERT_EQ(kill(frontEnd, row.Signal), 0);
  // The ignored signal left the batch running: the SIGTERM after it ends
  // the front end.
  if (row.KeptIgnored()) {
    ASSERT_EQ(kill(frontEnd, SIGTERM), 0);
  }
  const int ending = row.KeptIgnored() ? SIGTERM : row.Signal;
  const std::optional<int> status = AwaitFrontEnd(frontEnd);
  ASSERT_TRUE(status) << "the front end did not end within the bound";
  if (row.Asked) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + ending)
        << "wait status " << *status << "\n" << ReadFile(root_.Path() / "front-end.txt");
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.Signal) << "wait status " << *status;
  }
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return testing::ProcessGone(generator_); }, kEndBound))
      << "the generator runs on";
  EXPECT_LT(std::chrono::steady_clock::now() - ended, kEndBound);

  EXPECT_EQ(ReadFile(Work() / "Support" / "s_tall.stl"), "the supports of an earlier run");
  EXPECT_EQ(ReadFile(Work() / "Support" / "s_tall_log.xml"), "the run log of an earlier run");
  const std::string batchLog = ReadFile(Work() / "Vorpex_batch_info.txt");
  if (row.Asked) {
    EXPECT_NE(batchLog.find("\ntall.stl\n\nCancelled by user\n"), std::string::npos) << batchLog;
    EXPECT_NE(batchLog.find("\nOperation aborted by user\n"), std::string::npos) << batchLog;
  } else {
    EXPECT_EQ(batchLog, "the log of an earlier batch");
  }
  // The user's root of the programs' working folders stays; a killed front
  // end's own working folder in it stays too, until the program's next start
  // removes it as that of an ended process, and so does the record of its
  // batch's files, until the next batch removes it with what it names.
  std::vector<std::string> left;
  const std::string record = "vorpex-front-end-" + std::to_string(frontEnd) + "-";
  for (const std::string& entry : EntriesHolding(Temp(), "")) {
    const std::string name = fs::path(entry).lexically_relative(Temp()).string();
    if (name == kWorkingRoot || (!row.Asked && name.starts_with(kWorkingRoot + "/gui_go_driver_"))) continue;
    if (!row.Asked && name.starts_with(record) && name.find('.') == std::string::npos) continue;
    left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "left in the temporary folder; the programs said:\n"
                                               << ReadFile(root_.Path() / "front-end.txt");
  EXPECT_FALSE(fs::exists(commandFile_)) << commandFile_ << " was left";
  EXPECT_FALSE(fs::exists("/dev/shm/" + cell_)) << cell_ << " was left";
  EXPECT_EQ(EntriesHolding(Work(), "~vxw"), std::vector<std::string>{}) << "working files were left";
}

INSTANTIATE_TEST_SUITE_P(Table, FrontEndEnds,
                         ::testing::Values(FrontEndEnd{"terminated", SIGTERM, true},
                                           FrontEndEnd{"interrupted", SIGINT, true},
                                           FrontEndEnd{"hung_up", SIGHUP, true},
                                           FrontEndEnd{"killed", SIGKILL, false},
                                           FrontEndEnd{"hung_up_under_nohup", SIGHUP, true, true},
                                           FrontEndEnd{"interrupted_as_a_background_job", SIGINT, true, true},
                                           FrontEndEnd{"terminated_though_started_with_it_ignored", SIGTERM, true,
                                                       true},
                                           FrontEndEnd{"killed_with_an_empty_TMPDIR", SIGKILL, false, false,
                                                       Temporary::EmptyTmpdir},
                                           FrontEndEnd{"killed_with_a_missing_TMPDIR", SIGKILL, false, false,
                                                       Temporary::MissingTmpdir}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace VorpexGUI
