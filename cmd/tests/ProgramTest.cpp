// The generator program as scripts see it: exit status, standard output and
// error, the run log, the build counter and the files left behind, each run
// in a sandbox (cmd/tests/support/ProgramSandbox.h).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/ProgressCell.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/Regex.h"
#include "platform/tests/support/SilentXServer.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr const wchar_t* kSucceeded = L"succeeded";  // "Operation OK" or "...with warnings"

// The fixtures rows ask for, by file name in the working folder.
void PutFixture(const ProgramSandbox& sandbox, const std::string& name) {
  if (name == "default.vorpex_par" || name == "mushroom.stl") {
    sandbox.CopySample(name);
  } else if (name == "cube.stl") {
    sandbox.Write(name, testing::CubeStl(10, 50, 50, 0));  // standing on the platform, z 0 to 10
  } else if (name == "big.stl") {
    sandbox.Write(name, testing::MushroomStl(5, 128));  // about a second of point calculation
  } else if (name == "broken.stl") {
    sandbox.Write(name, "solid broken\n facet normal 0 0 1\n  outer loop\n   vertex 1 2\n");
  } else if (name == "blocker") {
    sandbox.Write(name, "a file where a folder would be");
  } else {
    FAIL() << "no fixture " << name;
  }
}

// The last line of a description that is not empty (the usage texts end in
// the line that says what is wrong).
std::wstring LastLine(const std::wstring& text) {
  std::wstring last;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(L'\n', start), text.size());
    if (end > start) last = text.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

// Sends the signal once the run log shows the point stage, then waits.
ProgramResult RunAndTerminate(ProgramSandbox& sandbox, const std::vector<std::string>& args,
                              const std::string& logName, int signal) {
  const pid_t pid = sandbox.Start(args);
  EXPECT_TRUE(sandbox.AwaitStage(logName, L"Generate reusable info"));
  kill(pid, signal);
  return sandbox.Wait(pid);
}

struct ProcessRow {
  const char* Name = "";
  std::vector<std::string> Fixtures = {};
  std::vector<std::string> Args = {};
  std::optional<uint32_t> BuildInfoBefore = std::nullopt;
  int Exit = 0;
  std::optional<uint32_t> BuildInfoAfter = std::nullopt;  // nullopt: never written
  bool NoUserFiles = false;  // the settings store and the user data folder stay empty
  std::vector<std::string> Written = {};  // files in the working folder besides the fixtures
  std::string Stderr = {};                // exactly
  std::string StdoutHas = {};             // empty: no standard output at all
  std::string LogName = {};               // empty: no log to read
  const wchar_t* LogStatus = nullptr;     // OperationInfo; kSucceeded for either success text
  std::vector<std::wstring> LogErrors = {};  // the last line of each error's description
  bool Terminate = false;                 // a signal once the points are being computed...
  int Signal = SIGTERM;                   // ...this one
  bool Window = false;                    // a display (Qt's offscreen platform) for "-p"
};
void PrintTo(const ProcessRow& row, std::ostream* os) { *os << row.Name; }

class Program : public ::testing::TestWithParam<ProcessRow> {};

TEST_P(Program, ExitStatusOutputAndFiles) {
  const ProcessRow& row = GetParam();
  ProgramSandbox sandbox;
  for (const std::string& name : row.Fixtures) PutFixture(sandbox, name);
  if (row.BuildInfoBefore) sandbox.SetBuildInfo(*row.BuildInfoBefore);
  if (row.Window) sandbox.ShowWindowsOffscreen();

  const ProgramResult result =
      row.Terminate ? RunAndTerminate(sandbox, row.Args, row.LogName, row.Signal) : sandbox.Run(row.Args);
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  EXPECT_EQ(sandbox.BuildInfo(), row.BuildInfoAfter);
  if (row.NoUserFiles) {
    EXPECT_EQ(sandbox.UserFiles(), std::vector<std::string>{});
  }
  if (!row.Window) {
    EXPECT_EQ(result.Stderr, row.Stderr);  // with a window, Qt may talk about its platform
  }
  if (row.StdoutHas.empty()) {
    EXPECT_EQ(result.Stdout, "");
  } else {
    EXPECT_NE(result.Stdout.find(row.StdoutHas), std::string::npos) << result.Stdout;
  }

  std::vector<std::string> files = row.Fixtures;
  files.insert(files.end(), row.Written.begin(), row.Written.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(sandbox.WorkFiles(), files);
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});

  if (row.LogName.empty()) return;
  const auto log = sandbox.ReadLog(row.LogName);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Status.Finished);
  if (row.LogStatus == kSucceeded) {
    EXPECT_TRUE(log->Status.OperationInfo == L"Operation OK" ||
                log->Status.OperationInfo == L"Operation finished with warnings")
        << log->Status.OperationInfo;
  } else if (row.LogStatus != nullptr) {
    EXPECT_EQ(log->Status.OperationInfo, row.LogStatus);
  }
  std::vector<std::wstring> errors;
  for (const LogMessage& e : log->Errors) errors.push_back(LastLine(e.Description));
  EXPECT_EQ(errors, row.LogErrors);
}

const std::string kHelpLine = "  VorpexCMD -h (or --help) shows the help\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, Program,
    ::testing::Values(
        ProcessRow{.Name = "HelpLeavesTheCounter",
                   .Args = {"--help"},
                   .BuildInfoBefore = 41,
                   .Exit = 0,
                   .BuildInfoAfter = 41,
                   .StdoutHas = "Usage:\nVorpexCMD  default_parameter_file input"},
        ProcessRow{.Name = "TelemetrySwitch", .Args = {"-disable_telemetry"}, .Exit = 0},
        // A command line that cannot be run writes no file, a run log
        // included: its error is on standard error only.
        ProcessRow{.Name = "LogWithoutInputWritesNothing",
                   .Args = {"-l"},
                   .Exit = 2,
                   .NoUserFiles = true,
                   .Stderr = "VorpexCMD: error: No arguments entered\n" + kHelpLine},
        ProcessRow{.Name = "LogThatCannotBeWritten",
                   .Fixtures = {"blocker", "default.vorpex_par", "mushroom.stl"},
                   .Args = {"-l:blocker/run.xml", "default.vorpex_par", "mushroom.stl", "s.stl"},
                   .Exit = 1,
                   .Stderr = "VorpexCMD: error: Failed to write file\n  blocker/run.xml\n  Not a directory\n"},
        ProcessRow{.Name = "InvalidSwitchWritesNoLog",
                   .Args = {"-l:log.xml", "-X"},
                   .Exit = 2,
                   .NoUserFiles = true,
                   .Stderr = "VorpexCMD: error: Invalid switch: -X\n" + kHelpLine},
        ProcessRow{.Name = "NoArgumentsOnStandardError",
                   .Exit = 2,
                   .NoUserFiles = true,
                   .Stderr = "VorpexCMD: error: No arguments entered\n" + kHelpLine},
        ProcessRow{.Name = "NoInputAfterTheParameterFile",
                   .Args = {"default.vorpex_par"},
                   .Exit = 2,
                   .NoUserFiles = true,
                   .Stderr = "VorpexCMD: error: Wrong number of arguments\n" + kHelpLine},
        ProcessRow{.Name = "CommandFileOptionWithoutItsFile",
                   .Args = {"-cmd_file"},
                   .Exit = 2,
                   .NoUserFiles = true,
                   .Stderr = "VorpexCMD: error: Wrong number of arguments\n" + kHelpLine},
        ProcessRow{.Name = "ForbiddenCharacterInAFileName",
                   .Args = {"default.vorpex_par", "mush\"room.stl", "out.stl", "-l:log.xml"},
                   .Exit = 2,
                   .NoUserFiles = true,
                   .Stderr = "VorpexCMD: error: Filenames cannot contain the following character: \"\n"
                             "  mush\"room.stl\n"},
        ProcessRow{.Name = "MaxCoresNotAWholeNumber",
                   .Args = {"default.vorpex_par", "mushroom.stl", "s.stl", "-mc:abc"},
                   .Exit = 2,
                   .NoUserFiles = true,
                   .Stderr = "VorpexCMD: error: Invalid switch: -mc:abc (the number of cores is a whole number of at "
                             "least 1)\n" + kHelpLine},
        ProcessRow{.Name = "MissingParameterFile",
                   .Fixtures = {"mushroom.stl"},
                   .Args = {"missing.vorpex_par", "mushroom.stl", "mushroom_supports.stl"},
                   .BuildInfoBefore = 41,
                   .Exit = 1,
                   .BuildInfoAfter = 42,
                   .Stderr = "VorpexCMD: error: File does not exist or is not valid\n  missing.vorpex_par\n"},
        ProcessRow{.Name = "MissingInput",
                   .Fixtures = {"default.vorpex_par"},
                   .Args = {"default.vorpex_par", "missing.stl", "missing_supports.stl"},
                   .Exit = 1,
                   .BuildInfoAfter = 1,
                   .Stderr = "VorpexCMD: error: File does not exist\n  missing.stl\n"},
        ProcessRow{.Name = "TextDestination",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "mushroom.txt"},
                   .Exit = 3,
                   .BuildInfoAfter = 1,
                   .Stderr = "VorpexCMD: error: Only stl, slc, sli, cli, nes, slc.zip, sli.zip and cli.zip are "
                             "supported as output file types\n  mushroom.txt\n"},
        // A folder that takes no new files refuses a point file or a
        // destination before anything is computed, whoever runs the program.
        ProcessRow{.Name = "PointFileInAFolderThatTakesNoFiles",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "s.stl", "-t:/proc/p.vorpex_pnts"},
                   .Exit = 1,
                   .BuildInfoAfter = 1,
                   .Stderr = "VorpexCMD: error: Directory can not be created or file is not writable\n"
                             "  /proc/p.vorpex_pnts\n  The folder takes no new files\n"},
        ProcessRow{.Name = "DestinationInAFolderThatTakesNoFiles",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "/proc/s.stl"},
                   .Exit = 3,
                   .BuildInfoAfter = 1,
                   .Stderr = "VorpexCMD: error: Failed to write file\n  /proc/s.stl\n  The folder takes no new files\n"},
        ProcessRow{.Name = "UnwritableOutput",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl", "blocker"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "blocker/supports.stl", "-l:run.xml"},
                   .Exit = 3,
                   .BuildInfoAfter = 1,
                   .Written = {"run.xml"},
                   .Stderr = "VorpexCMD: error: Failed to write file\n  blocker/supports.stl\n  Not a directory\n",
                   .LogName = "run.xml",
                   .LogErrors = {L"Failed to write file"}},
        ProcessRow{.Name = "MalformedStl",
                   .Fixtures = {"default.vorpex_par", "broken.stl"},
                   .Args = {"default.vorpex_par", "broken.stl", "broken_supports.stl", "-t"},
                   .Exit = 4,
                   .BuildInfoAfter = 1,
                   .Stderr = "VorpexCMD: error: Invalid or corrupt input file\n  broken.stl\n"
                             "  facet 1: the file ends inside the facet\n"},
        ProcessRow{.Name = "CubeOnThePlatform",
                   .Fixtures = {"default.vorpex_par", "cube.stl"},
                   .Args = {"default.vorpex_par", "cube.stl", "cube_supports.stl", "-l"},
                   .Exit = 4,
                   .BuildInfoAfter = 1,
                   .Written = {"cube_log.xml"},
                   .Stderr = "VorpexCMD: error: There is not enough space between the part and the machine platform\n"
                             "  cube.stl: the grid foundation needs more than 2.2 mm between the platform and the part's "
                             "first layer, which is 0.125 mm above it\n",
                   .LogName = "cube_log.xml",
                   .LogStatus = L"Operation failed",
                   .LogErrors = {L"There is not enough space between the part and the machine platform"}},
        ProcessRow{.Name = "TerminatedDuringTheRun",
                   .Fixtures = {"default.vorpex_par", "big.stl"},
                   .Args = {"default.vorpex_par", "big.stl", "-t", "-l"},
                   .Exit = 5,
                   .BuildInfoAfter = 1,
                   .Written = {"big_log.xml"},
                   .Stderr = "VorpexCMD: error: Operation aborted by user\n",
                   .LogName = "big_log.xml",
                   .LogStatus = L"Operation failed",
                   .LogErrors = {L"Operation aborted by user"},
                   .Terminate = true},
        // A closed terminal or a dropped connection cancels the run too.
        ProcessRow{.Name = "HungUpDuringTheRun",
                   .Fixtures = {"default.vorpex_par", "big.stl"},
                   .Args = {"default.vorpex_par", "big.stl", "-t", "-l"},
                   .Exit = 5,
                   .BuildInfoAfter = 1,
                   .Written = {"big_log.xml"},
                   .Stderr = "VorpexCMD: error: Operation aborted by user\n",
                   .LogName = "big_log.xml",
                   .LogStatus = L"Operation failed",
                   .LogErrors = {L"Operation aborted by user"},
                   .Terminate = true,
                   .Signal = SIGHUP},
        ProcessRow{.Name = "PointsWritten",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "-t", "-l"},
                   .BuildInfoBefore = 41,
                   .Exit = 0,
                   .BuildInfoAfter = 42,
                   .Written = {"mushroom.vorpex_pnts", "mushroom_log.xml"},
                   .LogName = "mushroom_log.xml",
                   .LogStatus = kSucceeded},
        ProcessRow{.Name = "ProgressWindow",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "-t", "-p", "-l"},
                   .Exit = 0,
                   .BuildInfoAfter = 1,
                   .Written = {"mushroom.vorpex_pnts", "mushroom_log.xml"},
                   .LogName = "mushroom_log.xml",
                   .LogStatus = kSucceeded,
                   .Window = true},
        ProcessRow{.Name = "TerminatedBehindTheProgressWindow",
                   .Fixtures = {"default.vorpex_par", "big.stl"},
                   .Args = {"default.vorpex_par", "big.stl", "-t", "-l", "-p"},
                   .Exit = 5,
                   .BuildInfoAfter = 1,
                   .Written = {"big_log.xml"},
                   .LogName = "big_log.xml",
                   .LogStatus = L"Operation failed",
                   .LogErrors = {L"Operation aborted by user"},
                   .Terminate = true,
                   .Window = true},
        ProcessRow{.Name = "DestinationsAfterTheSecondInputAreIgnored",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "-t", "-a", "mushroom.stl", "ignored.txt",
                            "-t:second.vorpex_pnts"},
                   .Exit = 0,
                   .BuildInfoAfter = 1,
                   .Written = {"mushroom.vorpex_pnts", "second.vorpex_pnts"},
                   .Stderr = "VorpexCMD: warning: Destination not written: the job writes the destinations of its "
                             "first input only\n  ignored.txt\n"},
        ProcessRow{.Name = "ProgressOptionWithoutDisplayOrTerminalShowsNothing",
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = {"default.vorpex_par", "mushroom.stl", "-t:points.vorpex_pnts", "-p"},
                   .Exit = 0,
                   .BuildInfoAfter = 1,
                   .Written = {"points.vorpex_pnts"}}),
    [](const ::testing::TestParamInfo<ProcessRow>& info) { return info.param.Name; });

// With "-p", no display and standard error a terminal, a one-line bar is
// rewritten in place and ended by a line feed.
TEST(Program, ProgressBarOnATerminal) {
  ProgramSandbox sandbox;
  PutFixture(sandbox, "default.vorpex_par");
  PutFixture(sandbox, "mushroom.stl");
  const ProgramResult result = sandbox.Run({"default.vorpex_par", "mushroom.stl", "-t", "-p"},
                                           std::chrono::seconds(60), /*stderrOnTerminal=*/true);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  const std::string& out = result.Stderr;
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), '\r');
  EXPECT_NE(out.find("\rPreparing input ["), std::string::npos) << out;
  const size_t last = out.rfind('\r', out.size() - 3);
  ASSERT_NE(last, std::string::npos);
  // The last line: the bar full and the time; the terminal turns "\n" into "\r\n".
  EXPECT_TRUE(std::regex_search(out.substr(last), std::regex(R"(\[#{20}\] 100% Time elapsed: \d+s *\r\n$)"))) << out;
}

// With "-p" and a display that takes the connection and never answers (a
// stopped X server, a hung forwarded display), the window is given up after
// a few seconds and the run goes on with the bar of its terminal.
TEST(Program, ProgressOnADisplayThatNeverAnswersFallsBackToTheBar) {
  Platform::testing::SilentXServer server;
  ASSERT_FALSE(server.Display().empty()) << "no display socket could be made";
  ProgramSandbox sandbox;
  PutFixture(sandbox, "default.vorpex_par");
  PutFixture(sandbox, "mushroom.stl");
  sandbox.ExtraEnvironment = {"DISPLAY=" + server.Display()};
  const ProgramResult result = sandbox.Run({"default.vorpex_par", "mushroom.stl", "-t", "-p"},
                                           std::chrono::seconds(120), /*stderrOnTerminal=*/true);
  ASSERT_FALSE(result.TimedOut) << "still running after 120 s";
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_GE(server.Connections(), 1) << "the program never asked the display";
  EXPECT_NE(result.Stderr.find("\rPreparing input ["), std::string::npos) << result.Stderr;
}

// With "-p" and a display named, where no process can be started to ask it
// (a user at their limit of processes): the run does not take the display
// for one that does not answer, says why it shows no window, with the
// system's reason in the same words in every locale, and goes on with the
// bar of its terminal.
TEST(Program, ProgressWhereTheDisplayCannotBeAskedSaysSoAndFallsBackToTheBar) {
  for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    ProgramSandbox sandbox;
    PutFixture(sandbox, "default.vorpex_par");
    PutFixture(sandbox, "mushroom.stl");
    // g++'s AddressSanitizer asks to come first; the preloaded library holds
    // nothing it watches.
    sandbox.ExtraEnvironment = {"DISPLAY=:5399", "LD_PRELOAD=" VORPEX_FAILING_FORKS,
                                "ASAN_OPTIONS=verify_asan_link_order=0", std::string("LC_ALL=") + locale};
    const ProgramResult result = sandbox.Run({"default.vorpex_par", "mushroom.stl", "-t", "-p"},
                                             std::chrono::seconds(120), /*stderrOnTerminal=*/true);
    ASSERT_FALSE(result.TimedOut) << "still running after 120 s";
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    EXPECT_NE(result.Stderr.find("VorpexCMD: warning: Progress window not shown: cannot tell whether the display "
                                 "answers: the process that asks it could not be started (Resource temporarily "
                                 "unavailable)\r\n"),
              std::string::npos)
        << result.Stderr;
    EXPECT_NE(result.Stderr.find("\rPreparing input ["), std::string::npos) << result.Stderr;
  }
}

// The front end's progress cell, named by "-filemap:", shows the run's
// percent; a cell that does not exist is no error.
TEST(Program, ProgressCellOfTheFrontEnd) {
  ProgramSandbox sandbox;
  PutFixture(sandbox, "default.vorpex_par");
  PutFixture(sandbox, "mushroom.stl");
  const std::wstring name = Platform::NewProgressCellName();
  ASSERT_FALSE(name.empty());
  const auto cell = Platform::MProgressCell::Create(name);
  ASSERT_TRUE(cell);
  const std::string option = "-filemap:" + Platform::WStringToUtf8(name);
  ProgramResult result = sandbox.Run({"default.vorpex_par", "mushroom.stl", "-t", option});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(cell->Load(), 100);

  const std::wstring missing = Platform::NewProgressCellName();
  result = sandbox.Run({"default.vorpex_par", "mushroom.stl", "-t", "-filemap:" + Platform::WStringToUtf8(missing)});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  // The generator never makes the cell itself.
  EXPECT_FALSE(Platform::MProgressCell::OpenExisting(missing));
}

}  // namespace
}  // namespace Vorpex
