// The generator's writes at the edges of what the system gives them: a
// file-size limit (`ulimit -f`) that an output passes fails the run as a
// full disk does, with the system's reason in the same words in every
// locale and nothing left, also in a run that starts itself anew on its own
// processors, never ends it by SIGXFSZ with a working file half-written;
// a run log whose own writes fail names why, as an output does; and the
// lock files of earlier versions that a run killed as it put its outputs in
// place left go with the next run that puts any output in their folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <locale.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/tests/support/Fifo.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kEarlierStl[] = "the supports of an earlier run";
constexpr char kEarlierCli[] = "the slices of an earlier run";

// The part: a cube of 10 mm on a side at x 50, y 50, z 5 mm. Its
// support STL takes some 57 KB, its CLI some 34 KB.
std::string Cube() { return testing::CubeStl(10, 50, 50, 5); }

std::vector<std::string> Without(std::vector<std::string> names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  return names;
}

// Whether the system has the locale `name`: a row in it is no row without.
bool HasLocale(const char* name) {
  const locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  freelocale(locale);
  return true;
}

struct FileSizeRow {
  const char* Name;
  const char* Locale;              // LC_ALL of the run
  std::vector<std::string> Extra;  // options after the command line
};
void PrintTo(const FileSizeRow& row, std::ostream* os) { *os << row.Name; }

const FileSizeRow kFileSizeRows[] = {
    {"TheIssuesRun", "C.UTF-8", {}},
    // strerror would say "Datei zu groß" there.
    {"InAGermanLocale", "de_DE.UTF-8", {}},
    // The run binds itself to one processor and starts itself anew there.
    {"StartedAnewOnItsOwnProcessors", "C.UTF-8", {"-mc:1"}},
};

class FileSizeLimitedRuns : public ::testing::TestWithParam<FileSizeRow> {};

// (ulimit -f 40; VorpexCMD default.vorpex_par cube.stl o.stl o.cli
// -l:o_log.xml), with SIGXFSZ handed in at its default action: the STL
// passes the limit, the CLI and the run log do not.
TEST_P(FileSizeLimitedRuns, FailAsOnAFullDisk) {
  const FileSizeRow& row = GetParam();
  if (!HasLocale(row.Locale)) GTEST_SKIP() << "the locale " << row.Locale << " is not installed";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("cube.stl", Cube());
  sandbox.Write("o.stl", kEarlierStl);
  sandbox.Write("o.cli", kEarlierCli);
  const std::vector<std::string> before = sandbox.WorkFiles();
  sandbox.ExtraEnvironment = {std::string("LC_ALL=") + row.Locale};
  sandbox.DefaultSignals = {SIGXFSZ};
  sandbox.FileSizeLimit = 40 * 1024;
  std::vector<std::string> args{"default.vorpex_par", "cube.stl", "o.stl", "o.cli", "-l:o_log.xml"};
  args.insert(args.end(), row.Extra.begin(), row.Extra.end());

  const ProgramResult run = sandbox.Run(args);

  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Signal, 0) << "ended by signal " << run.Signal;
  EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
  EXPECT_NE(run.Stderr.find("VorpexCMD: error: Failed to write file\n  o.stl\n  File too large\n"), std::string::npos)
      << run.Stderr;
  EXPECT_EQ(Platform::testing::ReadFileBytes(sandbox.Work() / "o.stl"), kEarlierStl);
  EXPECT_EQ(Platform::testing::ReadFileBytes(sandbox.Work() / "o.cli"), kEarlierCli);
  EXPECT_EQ(Without(sandbox.WorkFiles(), "o_log.xml"), before) << "a working file was left";
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
  const auto log = sandbox.ReadLog("o_log.xml");
  ASSERT_TRUE(log.has_value()) << "no run log";
  EXPECT_TRUE(log->Status.Finished);
}

INSTANTIATE_TEST_SUITE_P(WriteLimits, FileSizeLimitedRuns, ::testing::ValuesIn(kFileSizeRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A run log whose every write (or flush to disk) fails, the run's outputs
// written: the run ends with exit 1, naming the log and the system's reason
// as an output's failure does. The preloaded library fails the calls on the
// log's folder alone, and ends the waits between the save's retries at once.
struct RunLogRow {
  const char* Name;
  const char* Failing;  // the preloaded library's mode
  const char* Reason;
};
void PrintTo(const RunLogRow& row, std::ostream* os) { *os << row.Name; }

const RunLogRow kRunLogRows[] = {
    {"OnAFullDisk", "write-from:1:ENOSPC", "No space left on device"},
    {"UnderAFileSizeLimit", "write-from:1:EFBIG", "File too large"},
    {"OnADiskThatFailsItsWrites", "write-from:1:EIO", "Input/output error"},
    {"OnADiskThatFailsItsFlushes", "sync-from:1:EIO", "Input/output error"},
};

class RunLogWriteFailures : public ::testing::TestWithParam<RunLogRow> {};

TEST_P(RunLogWriteFailures, NameTheReason) {
  const RunLogRow& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("cube.stl", Cube());
  std::filesystem::create_directory(sandbox.Work() / "logs");
  sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_WRITES, "ASAN_OPTIONS=verify_asan_link_order=0",
                              std::string("VORPEX_TEST_FAILING_WRITES=") + row.Failing,
                              "VORPEX_TEST_FAILING_WRITES_UNDER=" + (sandbox.Work() / "logs").string(),
                              "VORPEX_TEST_SLEEPS_END_AT_ONCE=1"};

  const ProgramResult run = sandbox.Run({"default.vorpex_par", "cube.stl", "o.stl", "-l:logs/o_log.xml"});

  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.ExitCode, 1) << run.Stderr;
  const std::string told = std::string("VorpexCMD: error: Failed to write file\n  logs/o_log.xml\n  ") + row.Reason + "\n";
  EXPECT_TRUE(run.Stderr.size() >= told.size() && run.Stderr.compare(run.Stderr.size() - told.size(), told.size(), told) == 0)
      << run.Stderr;
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work() / "logs")) << "a working file was left";
}

INSTANTIATE_TEST_SUITE_P(WriteLimits, RunLogWriteFailures, ::testing::ValuesIn(kRunLogRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A run killed (SIGKILL) once its STL is in place and its CLI not yet,
// holding the lock files of earlier versions it made beside both: the next
// run that puts an output in place in that folder, of another destination,
// takes the lock files nobody holds and removes them, as their holders
// would have.
TEST(KilledRunsLockFiles, GoWithTheNextRunInTheirFolder) {
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("cube.stl", Cube());
  const testing::Fifo notice(sandbox.Work().parent_path() / "notice");
  const testing::Fifo release(sandbox.Work().parent_path() / "release");
  ASSERT_TRUE(notice.Ok() && release.Ok());
  sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_HELD_RENAMES, "ASAN_OPTIONS=verify_asan_link_order=0",
                              "VORPEX_TEST_NOTICE=" + notice.Path(), "VORPEX_TEST_RELEASE=" + release.Path(),
                              "VORPEX_TEST_HOLD_AFTER=o.stl"};
  const pid_t killed = sandbox.Start({"default.vorpex_par", "cube.stl", "o.stl", "o.cli"});
  ASSERT_EQ(notice.Next(std::chrono::minutes(2)), 'H') << "the run was never held in its renames";
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  const ProgramResult end = sandbox.Wait(killed);
  ASSERT_EQ(end.Signal, SIGKILL);
  for (const char* name : {".o.stl~vxl", ".o.cli~vxl"}) {
    ASSERT_TRUE(std::filesystem::exists(sandbox.Work() / name)) << name << " was not left by the killed run";
  }

  sandbox.ExtraEnvironment.clear();
  const ProgramResult next = sandbox.Run({"default.vorpex_par", "cube.stl", "other.stl"});

  ASSERT_EQ(next.ExitCode, 0) << next.Stderr;
  for (const char* name : {".o.stl~vxl", ".o.cli~vxl"}) {
    EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / name)) << name << " stayed";
  }
}

}  // namespace
}  // namespace Vorpex
