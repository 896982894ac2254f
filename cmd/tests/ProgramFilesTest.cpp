// The generator program with point files and command files as scripts and
// the front end use them: exit status, the run log and the files left
// behind, each run in a sandbox (cmd/tests/support/ProgramSandbox.h).

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

using Platform::testing::ReadFileBytes;
using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr const wchar_t* kMissing = L"Point file does not exist; the points are computed";
constexpr const wchar_t* kDamaged = L"Point file cannot be read or is damaged; the points are computed";

// A small overhanging part: a second of work at most.
void PutJob(const ProgramSandbox& sandbox, const std::string& folder = "") {
  sandbox.Write(folder + "part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  sandbox.CopySample("default.vorpex_par");
  if (!folder.empty()) {
    std::filesystem::rename(sandbox.Work() / "default.vorpex_par", sandbox.Work() / folder / "default.vorpex_par");
  }
}

struct LoggedRun {
  ProgramResult Result;
  bool Reused = false;                     // the part's PointCalculationsReused
  std::vector<std::wstring> PointWarnings;  // "description | sub-line" of the point file warnings
  std::vector<std::wstring> Errors;         // "description | sub-lines"
};

// Runs the program with a run log "run.xml" in the working folder.
LoggedRun RunLogged(ProgramSandbox& sandbox, std::vector<std::string> args) {
  args.push_back("-l:run.xml");
  LoggedRun run;
  run.Result = sandbox.Run(args);
  const auto log = sandbox.ReadLog("run.xml");
  if (!log) {
    ADD_FAILURE() << "no run log; " << run.Result.Stderr;
    return run;
  }
  if (!log->Platform.Parts.empty()) run.Reused = log->Platform.Parts[0].PointCalculationsReused;
  for (const LogMessage& w : log->Warnings) {
    if (w.Description.rfind(L"Point file", 0) != 0) continue;
    std::wstring line = w.Description;
    for (const std::wstring& sub : w.SubInfo) line += L" | " + sub;
    run.PointWarnings.push_back(line);
  }
  for (const LogMessage& e : log->Errors) {
    std::wstring line = e.Description;
    for (const std::wstring& sub : e.SubInfo) line += L" | " + sub;
    run.Errors.push_back(line);
  }
  return run;
}

std::string Work(const ProgramSandbox& sandbox, const std::string& name) {
  return ReadFileBytes(sandbox.Work() / name);
}

// "-r" and "-t" with one file, as the front end passes them: a point file
// that is missing or damaged is computed, with a warning naming it, and
// written; one that fits is reused and left as it is. With two files the
// reused points are written to the other one.
TEST(ProgramPointFiles, ReuseAndWriteMakeACache) {
  ProgramSandbox sandbox;
  PutJob(sandbox);
  const std::vector<std::string> job{"default.vorpex_par", "part.stl", "s.stl"};
  auto with = [&](std::vector<std::string> options) {
    std::vector<std::string> args = job;
    args.insert(args.end(), options.begin(), options.end());
    return args;
  };

  LoggedRun run = RunLogged(sandbox, with({"-r", "-t"}));
  ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
  EXPECT_FALSE(run.Reused);
  EXPECT_EQ(run.PointWarnings, std::vector<std::wstring>{std::wstring(kMissing) + L" | part.vorpex_pnts"});
  const std::string points = Work(sandbox, "part.vorpex_pnts");
  const std::string supports = Work(sandbox, "s.stl");
  ASSERT_GT(points.size(), 35u);
  ASSERT_GT(supports.size(), 84u);

  run = RunLogged(sandbox, with({"-r:part.vorpex_pnts", "-t:part.vorpex_pnts"}));
  ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
  EXPECT_TRUE(run.Reused);
  EXPECT_TRUE(run.PointWarnings.empty());
  EXPECT_EQ(Work(sandbox, "part.vorpex_pnts"), points);
  EXPECT_EQ(Work(sandbox, "s.stl"), supports);

  run = RunLogged(sandbox, with({"-r", "-t:copy.vorpex_pnts"}));
  ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
  EXPECT_TRUE(run.Reused);
  EXPECT_EQ(Work(sandbox, "copy.vorpex_pnts"), points);

  sandbox.Write("damaged.vorpex_pnts", points.substr(0, points.size() / 2));
  run = RunLogged(sandbox, with({"-r:damaged.vorpex_pnts", "-t:damaged.vorpex_pnts"}));
  ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
  EXPECT_FALSE(run.Reused);
  EXPECT_EQ(run.PointWarnings, std::vector<std::wstring>{std::wstring(kDamaged) + L" | damaged.vorpex_pnts"});
  EXPECT_EQ(Work(sandbox, "damaged.vorpex_pnts"), points);

  EXPECT_EQ(sandbox.WorkFiles(), (std::vector<std::string>{"copy.vorpex_pnts", "damaged.vorpex_pnts",
                                                           "default.vorpex_par", "part.stl", "part.vorpex_pnts",
                                                           "run.xml", "s.stl"}));
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
}

// A point file that cannot be written when the run gets to it (here the
// destination's folder took its place after set-up, which fails for root
// too) fails the run, but only after the supports are written.
TEST(ProgramPointFiles, APointFileThatCannotBeWrittenFailsAfterTheSupports) {
  ProgramSandbox sandbox;
  PutJob(sandbox);
  const LoggedRun run =
      RunLogged(sandbox, {"default.vorpex_par", "part.stl", "taken.vorpex_pnts/s.stl", "-t:taken.vorpex_pnts"});
  EXPECT_EQ(run.Result.ExitCode, 4) << run.Result.Stderr;
  EXPECT_EQ(run.Errors, std::vector<std::wstring>{L"Failed to write file | taken.vorpex_pnts | Is a directory"});
  EXPECT_GT(Work(sandbox, "taken.vorpex_pnts/s.stl").size(), 84u);
  EXPECT_EQ(sandbox.WorkFiles(), (std::vector<std::string>{"default.vorpex_par", "part.stl", "run.xml",
                                                           "taken.vorpex_pnts/", "taken.vorpex_pnts/s.stl"}));
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
}

// Every relative path of a command file, option values included, is taken
// from the command file's folder, whatever the working folder; colons in
// paths are ordinary characters.
TEST(ProgramCommandFiles, RelativePathsAreTakenFromTheFileFolder) {
  ProgramSandbox sandbox;
  PutJob(sandbox, "run:1/");
  sandbox.Write("run:1/job.txt",
                "default.vorpex_par part.stl out/s.stl -l:out/log.xml\n"
                "-r:points/p.vorpex_pnts -t:points/p.vorpex_pnts\n");
  const ProgramResult result = sandbox.Run({"-cmd_file", "run:1/job.txt"});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(sandbox.WorkFiles(),
            (std::vector<std::string>{"run:1/", "run:1/default.vorpex_par", "run:1/job.txt", "run:1/out/",
                                      "run:1/out/log.xml", "run:1/out/s.stl", "run:1/part.stl", "run:1/points/",
                                      "run:1/points/p.vorpex_pnts"}));
  const auto log = sandbox.ReadLog("run:1/out/log.xml");
  ASSERT_TRUE(log);
  ASSERT_EQ(log->Platform.Parts.size(), 1u);
  EXPECT_EQ(log->Platform.Parts[0].InputFileName, L"run:1/part.stl");
}

// A run limited by "-mc:N" starts itself anew on its own processors and
// runs what it read before: the command file, deleted or changed in
// between (a script's temporary file), is not read again.
struct CommandFileChange {
  const char* Name = "";
  const char* NewText = nullptr;  // nullptr: the file is deleted
};
void PrintTo(const CommandFileChange& row, std::ostream* os) { *os << row.Name; }

class CommandFileReadOnce : public ::testing::TestWithParam<CommandFileChange> {};

TEST_P(CommandFileReadOnce, TheRunStartedAnewRunsWhatWasRead) {
  const CommandFileChange& row = GetParam();
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: -mc:1 starts nothing anew";
  ProgramSandbox sandbox;
  PutJob(sandbox, "job/");
  sandbox.Write("job/run.txt", "default.vorpex_par part.stl out/s.stl -mc:1\n");
  sandbox.ExtraEnvironment = {"VORPEX_TEST_STOP_AT=restart"};
  int stops = 0;
  const ProgramResult result =
      sandbox.Wait(sandbox.Start({"-cmd_file", "job/run.txt"}), std::chrono::seconds(60), [&](int stop) {
        stops = stop;
        if (row.NewText == nullptr) {
          std::filesystem::remove(sandbox.Work() / "job/run.txt");
        } else {
          sandbox.Write("job/run.txt", row.NewText);
        }
      });
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_GT(Work(sandbox, "job/out/s.stl").size(), 84u);
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "job/other.stl"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CommandFileReadOnce,
    ::testing::Values(CommandFileChange{.Name = "Deleted"},
                      CommandFileChange{.Name = "Changed", .NewText = "default.vorpex_par part.stl other.stl\n"},
                      CommandFileChange{.Name = "Emptied", .NewText = ""}),
    [](const ::testing::TestParamInfo<CommandFileChange>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
