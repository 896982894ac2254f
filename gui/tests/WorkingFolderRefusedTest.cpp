// The front end whose private working folder cannot be made because the
// disk refuses the folder's holder count (the ".usage" file's write fails
// through platform/tests/preload/FailingWrites.cpp, once or from there on,
// as a file-size limit, a full disk and a failing disk fail it): the
// bounded form of bench/write-failure-sweep.py's gui-profile and gui-batch
// scenarios. A profile, which needs no working folder to be read, loads:
// its save, which is staged there, fails naming the folder and the reason
// and keeps the file (tests/driver/SaveDriver.cpp), and a batch that reads
// it runs and ends with its final box (tests/driver/GoDriver.cpp). A batch
// whose every write from the first on fails, its command file's and its
// log's, says in that box that its log could not be written and why.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "gui/common/tests/support/HeldRead.h"
#include "gui/tests/support/MainWindowTestSupport.h"
#include "gui/tests/support/PartFiles.h"
#include "parameters/ParameterFile.h"
#include "parameters/Parameters.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::TempFolder;
using Vorpex::Platform::testing::WriteFileBytes;

struct CountRow {
  const char* Name;
  const char* Failing;  // VORPEX_TEST_FAILING_WRITES, for the writes of ".usage" files
  const char* Reason;
};
void PrintTo(const CountRow& row, std::ostream* os) { *os << row.Name; }

const CountRow kCountRows[] = {
    {"OnceUnderAFileSizeLimit", "write:1:EFBIG", "File too large"},
    {"OnAFullDisk", "write-from:1:ENOSPC", "No space left on device"},
    {"OnceOnAFailingDisk", "write:1:EIO", "Input/output error"},
};

// Every file below `folder` (folders left out).
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().string());
  return files;
}

// A run's folders (work, home, config, tmp, runtime) and the environment
// that makes them the program's, with the row's writes failed.
class RefusedCount : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"work", "home", "config", "tmp", "runtime"}) fs::create_directory(base_.Path() / name);
    fs::permissions(base_.Path() / "runtime", fs::perms::owner_all);
  }

  fs::path Path(const char* name) const { return base_.Path() / name; }
  // The private temporary root the program makes in its temporary folder.
  fs::path Root() const { return Path("tmp") / ("VeltraneTempFiles-" + std::to_string(geteuid())); }

  std::vector<std::string> Environment(const CountRow& row) const {
    std::vector<std::string> environment = testing::SettingsEnvironment(Path("home"), Path("config"));
    std::string asan = "ASAN_OPTIONS=";
    if (const char* value = std::getenv("ASAN_OPTIONS")) asan += std::string(value) + ":";
    environment.insert(environment.end(),
                       {"TMPDIR=" + Path("tmp").string(), "XDG_RUNTIME_DIR=" + Path("runtime").string(),
                        "QT_QUICK_BACKEND=software", "LD_PRELOAD=" VORPEX_FAILING_WRITES,
                        asan + "verify_asan_link_order=0",
                        std::string("VORPEX_TEST_FAILING_WRITES=") + row.Failing,
                        "VORPEX_TEST_FAILING_WRITES_NAMED=.usage",
                        "VORPEX_TEST_FAILING_WRITES_UNDER=" + base_.Path().string()});
    return environment;
  }

  TempFolder base_;
};

class ProfileSaveWithACountRefused : public RefusedCount, public ::testing::WithParamInterface<CountRow> {};

TEST_P(ProfileSaveWithACountRefused, LoadsAndFailsTheSaveNamingTheFolderAndWhy) {
  const CountRow& row = GetParam();
  const fs::path file = Path("work") / "p.vorpex_gui_par";
  const std::string profile = testing::ProfileDocument("<Output><Prefix>p_</Prefix></Output>");
  ASSERT_TRUE(WriteFileBytes(file, profile));

  testing::ChildProgram program({VORPEX_SAVE_DRIVER, "profile", file.string()}, Environment(row));
  ASSERT_TRUE(program.Started());
  const testing::ProgramEnd end = program.Wait(std::chrono::minutes(2));

  ASSERT_FALSE(end.timedOut);
  // 1: loaded, and the save failed; 2 would be a load that failed.
  EXPECT_EQ(end.exitCode, 1) << end.err;
  EXPECT_NE(end.err.find("Critical: VorpexGUI Settings: Failed to save settings file.\n"), std::string::npos)
      << end.err;
  const std::string named = "Couldn't write " + Root().string() + "/";
  const size_t at = end.err.find(named);
  ASSERT_NE(at, std::string::npos) << end.err;
  const size_t lineEnd = end.err.find('\n', at);
  EXPECT_TRUE(end.err.substr(at, lineEnd - at).ends_with(std::string(": ") + row.Reason)) << end.err;
  EXPECT_EQ(ReadFileBytes(file), profile);
  EXPECT_EQ(FilesBelow(Path("work")), std::vector<std::string>{file.string()}) << "a working file was left";
  EXPECT_EQ(FilesBelow(Path("tmp")), std::vector<std::string>{}) << "a private file was left";
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileSaveWithACountRefused, ::testing::ValuesIn(kCountRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The front end started with Go pressed (tests/driver/GoDriver.cpp), its
// standard error read through a pipe until its first box.
class FrontEndUntilItsBox {
 public:
  FrontEndUntilItsBox(std::vector<std::string> arguments, std::vector<std::string> environment) {
    for (const char* passed : {"UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(passed)) environment.push_back(std::string(passed) + "=" + value);
    int channel[2] = {-1, -1};
    if (pipe2(channel, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDERR_FILENO);
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    errors_ = channel[0];
  }
  ~FrontEndUntilItsBox() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (errors_ >= 0) close(errors_);
  }
  FrontEndUntilItsBox(const FrontEndUntilItsBox&) = delete;
  FrontEndUntilItsBox& operator=(const FrontEndUntilItsBox&) = delete;

  bool Started() const { return pid_ > 0; }

  // The first box line ("Information: ...", "Warning: ...", "Critical: ...")
  // with the lines of its text that came with it; empty when the program
  // closed its standard error first or `limit` passed.
  std::string Box(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t start = 0, next; (next = text_.find('\n', start)) != std::string::npos; start = next + 1) {
        const std::string line = text_.substr(start, next - start);
        if (line.starts_with("Information: ") || line.starts_with("Warning: ") || line.starts_with("Critical: "))
          return text_.substr(start);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd entry{errors_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) != 1) return {};
      char chunk[4096];
      const ssize_t count = read(errors_, chunk, sizeof chunk);
      if (count <= 0) return {};
      text_.append(chunk, static_cast<size_t>(count));
    }
  }

  // Ends it as a desktop's logout does: its wait status.
  int Terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

  // Everything it wrote to standard error so far.
  const std::string& Text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int errors_ = -1;
  bool ended_ = false;
  std::string text_;
};

// A batch over a cube whose front end could make no working folder: the
// profile reads without one, the batch runs, and its final box says how
// it went.
TEST_F(RefusedCount, ABatchReadsItsProfileAndShowsItsFinalBox) {
  const fs::path batch = Path("work") / "batch";
  fs::create_directory(batch);
  testing::WriteBoxes(batch / "cube.stl", {{50, 50, 5, 10, 10, 10}});
  Vorpex::VyrVorpexParameters defaults;
  defaults.SetDefaults(Vorpex::kSystemTechnologyMask);
  ASSERT_TRUE(Vorpex::SaveParameterFile((Path("work") / "default.vorpex_par").wstring(), defaults, false));
  ASSERT_TRUE(WriteFileBytes(Path("work") / "p.vorpex_gui_par", testing::ProfileDocument("")));

  std::vector<std::string> environment = Environment(kCountRows[0]);
  environment.push_back("VORPEX_TEST_FAILING_WRITES_PROGRAM=gui_go_driver");
  FrontEndUntilItsBox frontEnd({VORPEX_GO_DRIVER, batch.string(), (Path("work") / "default.vorpex_par").string(),
                                (Path("work") / "p.vorpex_gui_par").string(), VORPEX_GENERATOR_PROGRAM,
                                Path("tmp").string()},
                               environment);
  ASSERT_TRUE(frontEnd.Started());
  const std::string box = frontEnd.Box(std::chrono::seconds(120));
  const int status = frontEnd.Terminate();

  ASSERT_FALSE(box.empty()) << "no box within 120 s: " << frontEnd.Text();
  EXPECT_TRUE(box.starts_with("Information: VorpexGUI: ")) << frontEnd.Text();
  EXPECT_NE(box.find((batch / "Vorpex_batch_info.txt").string()), std::string::npos) << box;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << " " << frontEnd.Text();
  EXPECT_TRUE(fs::exists(batch / "Support" / "s_cube.stl"));
}

// Every write below the working folder fails from the first on, as a disk
// that stays full fails them: the command file's, so the generator cannot be
// called (a fault), and the batch log's as it would replace the earlier log.
// The final warning names the log and the reason; the earlier log stays.
const CountRow kLogRows[] = {
    {"UnderAFileSizeLimit", "write-from:1:EFBIG", "File too large"},
    {"OnAFullDisk", "write-from:1:ENOSPC", "No space left on device"},
    {"OnAFailingDisk", "write-from:1:EIO", "Input/output error"},
};

class BatchLogRefused : public RefusedCount, public ::testing::WithParamInterface<CountRow> {};

TEST_P(BatchLogRefused, FinalBoxNamesTheLogAndWhy) {
  const CountRow& row = GetParam();
  const fs::path work = Path("work");
  const fs::path batch = work / "batch";
  fs::create_directory(batch);
  fs::create_directory(work / "commands");
  testing::WriteBoxes(batch / "cube.stl", {{50, 50, 5, 10, 10, 10}});
  Vorpex::VyrVorpexParameters defaults;
  defaults.SetDefaults(Vorpex::kSystemTechnologyMask);
  ASSERT_TRUE(Vorpex::SaveParameterFile((work / "default.vorpex_par").wstring(), defaults, false));
  ASSERT_TRUE(WriteFileBytes(work / "p.vorpex_gui_par", testing::ProfileDocument("")));
  const std::string earlier = "the log of an earlier batch\n";
  ASSERT_TRUE(WriteFileBytes(batch / "Vorpex_batch_info.txt", earlier));
  std::vector<std::string> expectedFiles = FilesBelow(work);

  // Every file below the working folder, whatever its name.
  std::vector<std::string> environment;
  for (const std::string& entry : Environment(row))
    if (!entry.starts_with("VORPEX_TEST_FAILING_WRITES_NAMED=") &&
        !entry.starts_with("VORPEX_TEST_FAILING_WRITES_UNDER="))
      environment.push_back(entry);
  environment.push_back("VORPEX_TEST_FAILING_WRITES_UNDER=" + work.string());
  environment.push_back("VORPEX_TEST_FAILING_WRITES_PROGRAM=gui_go_driver");
  FrontEndUntilItsBox frontEnd({VORPEX_GO_DRIVER, batch.string(), (work / "default.vorpex_par").string(),
                                (work / "p.vorpex_gui_par").string(), VORPEX_GENERATOR_PROGRAM,
                                (work / "commands").string()},
                               environment);
  ASSERT_TRUE(frontEnd.Started());
  const std::string box = frontEnd.Box(std::chrono::seconds(120));
  const int status = frontEnd.Terminate();

  ASSERT_FALSE(box.empty()) << "no box within 120 s: " << frontEnd.Text();
  EXPECT_TRUE(box.starts_with("Warning: VorpexGUI: Possible fault(s) occurred\n")) << frontEnd.Text();
  const std::string told =
      "\n\tCannot write the batch log " + (batch / "Vorpex_batch_info.txt").string() + ": " + row.Reason + "\n";
  EXPECT_NE(box.find(told), std::string::npos) << box;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << " " << frontEnd.Text();
  EXPECT_EQ(ReadFileBytes(batch / "Vorpex_batch_info.txt"), earlier);
  std::vector<std::string> files = FilesBelow(work);
  std::sort(files.begin(), files.end());
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(files, expectedFiles) << "a file was left";
}

INSTANTIATE_TEST_SUITE_P(Rows, BatchLogRefused, ::testing::ValuesIn(kLogRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace VorpexGUI
