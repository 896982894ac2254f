// What a run does to the files around it, as scripts see it: no run writes
// over a file it reads, any path works in any locale, a run's outputs go in
// place together or not at all, a broken run log does not hold the run up,
// and whatever a run warns about or leaves undone is said. Every row runs
// the built program in a sandbox (cmd/tests/support/ProgramSandbox.h) and
// checks its exit status, its standard error, and that every file that was
// there before is byte for byte as it was, unless the row says the run
// removes it; rows that are interrupted act once the run log shows a stage.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "parameters/ParameterFile.h"
#include "parameters/Parameters.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/FileBytes.h"
#include "runlog/LoggerInfoFile.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ProgramSandbox;

// A Unix socket bound at the path, which stays after the socket is closed.
void BindSocket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The fixtures rows ask for, by name in the working folder: the sample
// files, "baseplate.vorpex_par" (the sample parameters with a baseplate
// foundation), "part.stl" and "big.stl" (a small and a big mushroom),
// "edge.stl" (one near the envelope's side), "zone*.stl" (a cube), "name/" (a folder),
// "link>target" (a symbolic link), "pipe:name" (a named pipe, read while
// the run goes), "socket:name" (a bound Unix socket), "text:name=content"
// (a file holding the content), and any other name: a file holding
// "previous <name>", as an earlier run's output would be.
void PutFixture(const ProgramSandbox& sandbox, const std::string& name) {
  const size_t arrow = name.find('>');
  if (name.rfind("pipe:", 0) == 0) {
    ASSERT_EQ(::mkfifo((sandbox.Work() / name.substr(5)).c_str(), 0644), 0);
  } else if (name.rfind("socket:", 0) == 0) {
    BindSocket(sandbox.Work() / name.substr(7));
  } else if (name.rfind("text:", 0) == 0) {
    const size_t equals = name.find('=');
    sandbox.Write(name.substr(5, equals - 5), name.substr(equals + 1));
  } else if (arrow != std::string::npos) {
    fs::create_symlink(name.substr(arrow + 1), sandbox.Work() / name.substr(0, arrow));
  } else if (name.ends_with("/")) {
    fs::create_directories(sandbox.Work() / name);
  } else if (name == "default.vorpex_par" || name == "mushroom.stl") {
    sandbox.CopySample(name);
  } else if (name == "part.stl") {
    sandbox.Write(name, testing::MushroomStl(1, 32));
  } else if (name == "edge.stl") {
    sandbox.Write(name, testing::MushroomStl(1, 32, 14, 150));  // close to the envelope's side
  } else if (name.rfind("zone", 0) == 0) {
    sandbox.Write(name, testing::CubeStl(5, 250, 250, 0));
  } else if (name.ends_with(".vorpex_par")) {
    // The sample parameters: "baseplate" under a baseplate foundation,
    // "finesli" with SLI files of 65535 units a millimetre, whose 16-bit
    // coordinates hold no more than a millimetre, "finesli-baseplate" both.
    sandbox.CopySample("default.vorpex_par");
    VyrVorpexParameters set;
    set.SetDefaults(kSystemTechnologyMask);
    const std::wstring sample = Platform::FromFileSystemPath(sandbox.Work() / "default.vorpex_par");
    ASSERT_TRUE(LoadParameterFile(sample, set));
    fs::remove(sandbox.Work() / "default.vorpex_par");
    if (name.find("baseplate") != std::string::npos) {
      set.Grid.FoundationType.Value = static_cast<int32_t>(FoundationType::Baseplate);
    }
    if (name.rfind("finesli", 0) == 0) set.SliceOutput.SliResolution.Value = 65535;
    ASSERT_TRUE(SaveParameterFile(Platform::FromFileSystemPath(sandbox.Work() / name), set, false));
  } else if (name == "big.stl") {
    sandbox.Write(name, testing::MushroomStl(5, 128));  // about a second of point calculation
  } else {
    sandbox.Write(name, "previous " + name);
  }
}

// Something done to a run once its log ("run.xml") shows a stage, or once
// the working file of an output (Watch) appears beside it.
struct Interruption {
  enum Kind { None, Terminate, RemoveFolder, BreakLog };
  Kind What = None;
  const wchar_t* Stage = L"";
  std::string Folder = {};  // RemoveFolder: the folder in the working folder
  std::string Watch = {};   // an output in the working folder, in place of Stage
};
// BreakLog puts a folder where the run log is, so that every later write of
// it fails (also for root).

// A text as the telemetry log writes it: blanks as "%20".
std::string Escaped(std::string text) {
  for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at)) text.replace(at, 1, "%20");
  return text;
}

struct SafetyRow {
  const char* Name = "";
  std::vector<std::string> Fixtures = {};
  std::vector<std::string> Args = {};
  std::vector<std::string> Environment = {};  // "NAME=value"
  Interruption During = {};
  int Exit = 0;
  std::string Stderr = {};                 // exactly
  std::vector<std::string> Written = {};   // new entries of the working folder
  std::vector<std::string> Removed = {};   // entries that are gone afterwards
  std::string LogName = {};                // a run log to read back
  std::vector<std::wstring> LogErrors = {};  // its errors: "description | sub-line | ..."
  std::vector<std::wstring> LogWarnings = {};  // its warnings, the same way
  // With telemetry on: the verdict that telemetry and the run history
  // report.
  std::string Reported = {};
  std::chrono::seconds Within{60};  // the run must end in this time
  // What each pipe fixture received: the bytes of the named file of the
  // working folder, or "(run log)": a run log that is finished.
  std::vector<std::pair<std::string, std::string>> PipeHolds = {};
  bool StderrClosed = false;  // standard error is a pipe nobody reads
};
void PrintTo(const SafetyRow& row, std::ostream* os) { *os << row.Name; }

class FileSafety : public ::testing::TestWithParam<SafetyRow> {};

// Waits until a working file of the output at `name` holds bytes, or
// the output changes, or 60 seconds have passed.
::testing::AssertionResult AwaitOutput(const ProgramSandbox& sandbox, const std::string& name) {
  const fs::path output = sandbox.Work() / name;
  const std::string before = Platform::testing::ReadFileBytes(output);
  const std::string prefix = '.' + output.filename().string() + '.';
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(output.parent_path(), ec)) {
      const std::string file = entry.path().filename().string();
      // Set-up tries the folder with an empty file of the same name, made
      // and removed at once: a working file counts once it holds bytes.
      if (file.rfind(prefix, 0) == 0 && file.ends_with("~vxw") && entry.file_size(ec) > 0 && !ec) {
        return ::testing::AssertionSuccess();
      }
    }
    if (Platform::testing::ReadFileBytes(output) != before) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionFailure() << "no working file of " << name << " held bytes, nor did " << name
                                       << " change, within 60 s";
}

// Reads a named pipe while a run goes, so that a run writing into it is not
// held up; never blocks the test when nothing is written.
class PipeReader {
 public:
  explicit PipeReader(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { Read(); }) {}
  ~PipeReader() { Stop(); }
  // Ends the reading (the run has ended) and gives what arrived.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return bytes_;
  }

 private:
  void Read() {
    char buffer[65536];
    while (fd_ >= 0) {
      pollfd ready{fd_, POLLIN, 0};
      const int events = ::poll(&ready, 1, 20);
      const ssize_t n = events > 0 ? ::read(fd_, buffer, sizeof buffer) : 0;
      if (n > 0) bytes_.append(buffer, static_cast<size_t>(n));
      // The writer has closed its end once all is read; nothing was written
      // when the run has ended.
      if ((n == 0 && events > 0) || (n <= 0 && stop_)) return;
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::string bytes_;
  std::thread thread_;
};

ProgramResult RunInterrupted(ProgramSandbox& sandbox, const SafetyRow& row) {
  if (row.During.What == Interruption::None) return sandbox.Run(row.Args, row.Within);
  const pid_t pid = sandbox.Start(row.Args);
  if (row.During.Watch.empty()) {
    EXPECT_TRUE(sandbox.AwaitStage("run.xml", row.During.Stage));
  } else {
    EXPECT_TRUE(AwaitOutput(sandbox, row.During.Watch));
  }
  if (row.During.What == Interruption::Terminate) kill(pid, SIGTERM);
  if (row.During.What == Interruption::RemoveFolder) fs::remove_all(sandbox.Work() / row.During.Folder);
  if (row.During.What == Interruption::BreakLog) {
    fs::remove(sandbox.Work() / "run.xml");
    fs::create_directory(sandbox.Work() / "run.xml");
  }
  return sandbox.Wait(pid, row.Within);
}

TEST_P(FileSafety, ExitStatusMessagesAndFilesKept) {
  const SafetyRow& row = GetParam();
  ProgramSandbox sandbox;
  for (const std::string& fixture : row.Fixtures) PutFixture(sandbox, fixture);
  for (const std::string& entry : row.Environment) sandbox.ExtraEnvironment.push_back(sandbox.Expand(entry));
  sandbox.StderrToClosedPipe = row.StderrClosed;
  if (!row.Reported.empty()) sandbox.SetSettingDword(L"EnableTelemetry", 1);
  const std::map<std::string, std::string> before = sandbox.WorkSnapshot();
  std::map<std::string, std::unique_ptr<PipeReader>> pipes;
  for (const auto& [pipe, holds] : row.PipeHolds) pipes[pipe] = std::make_unique<PipeReader>(sandbox.Work() / pipe);

  const ProgramResult result = RunInterrupted(sandbox, row);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  for (const auto& [pipe, holds] : row.PipeHolds) {
    const std::string received = pipes[pipe]->Stop();
    if (holds != "(run log)") {
      EXPECT_TRUE(received == Platform::testing::ReadFileBytes(sandbox.Work() / holds)) << pipe << " holds another content";
      continue;
    }
    const fs::path copy = sandbox.Temporary() / "received.xml";
    ASSERT_TRUE(Platform::testing::WriteFileBytes(copy, received));
    VyrVorpexLoggerInfo log;
    EXPECT_TRUE(VyrVorpexLoggerInfoFile(log).Load(Platform::FromFileSystemPath(copy))) << pipe << " holds no run log";
    EXPECT_TRUE(log.Status.Finished);
    fs::remove(copy);
  }
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  EXPECT_EQ(result.Stderr, row.Stderr);

  const std::map<std::string, std::string> after = sandbox.WorkSnapshot();
  for (const auto& [name, content] : before) {
    const auto found = after.find(name);
    const bool removed = std::find(row.Removed.begin(), row.Removed.end(), name) != row.Removed.end();
    if (removed) {
      EXPECT_EQ(found, after.end()) << name << " is still there";
      continue;
    }
    ASSERT_NE(found, after.end()) << name << " is gone";
    EXPECT_TRUE(found->second == content) << name << " changed";
  }
  std::vector<std::string> added;
  for (const auto& entry : after) {
    if (before.count(entry.first) == 0) added.push_back(entry.first);
  }
  std::vector<std::string> written = row.Written;
  std::sort(written.begin(), written.end());
  EXPECT_EQ(added, written);
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});

  if (!row.Reported.empty()) {
    const std::string telemetry = sandbox.TelemetryText();
    const std::string history = sandbox.HistoryText();
    EXPECT_NE(telemetry.find(" GeneralInfo "), std::string::npos) << telemetry;
    EXPECT_EQ(telemetry.find("Operation%20OK"), std::string::npos) << telemetry;
    EXPECT_NE(telemetry.find("OperationInfo=" + Escaped(row.Reported)), std::string::npos) << telemetry;
    EXPECT_EQ(history.find("Operation OK"), std::string::npos) << history;
    EXPECT_NE(history.find("<OperationInfo>" + row.Reported + "</OperationInfo>"), std::string::npos) << history;
  }
  if (row.LogName.empty()) return;
  const auto log = sandbox.ReadLog(row.LogName);
  ASSERT_TRUE(log);
  EXPECT_EQ(testing::Lines(log->Errors), row.LogErrors);
  EXPECT_EQ(testing::Lines(log->Warnings), row.LogWarnings);
}

const std::vector<std::string> kSampleFiles{"default.vorpex_par", "part.stl"};

std::vector<std::string> With(std::vector<std::string> fixtures, const std::vector<std::string>& more) {
  fixtures.insert(fixtures.end(), more.begin(), more.end());
  return fixtures;
}

const std::wstring kSameFile = L"A destination is the same file as another file of the job";

std::string SameFileError(const std::string& written, const std::string& other) {
  return "VorpexCMD: error: A destination is the same file as another file of the job\n  " + written + "\n  " +
         other + "\n";
}

// Every file a run writes against every file it reads and every other file
// it writes, in every spelling of a path; refused at set-up, before the run
// log or anything else is written.
INSTANTIATE_TEST_SUITE_P(
    SameFile, FileSafety,
    ::testing::Values(
        SafetyRow{.Name = "DestinationIsTheInput",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "part.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Destination: part.stl", "Input: part.stl")},
        SafetyRow{.Name = "DotSpelling",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "./part.stl", "-l:run.xml"},
                  .Exit = 3,
                  .Stderr = SameFileError("Destination: ./part.stl", "Input: part.stl"),
                  .Written = {"run.xml"},
                  .LogName = "run.xml",
                  .LogErrors = {kSameFile + L" | Destination: ./part.stl | Input: part.stl"}},
        SafetyRow{.Name = "DotDotSpellingOfTheParameterFile",
                  .Fixtures = With(kSampleFiles, {"sub/"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:sub/../default.vorpex_par"},
                  .Exit = 3,
                  .Stderr = SameFileError("Run log: sub/../default.vorpex_par", "Parameter file: default.vorpex_par")},
        SafetyRow{.Name = "SymbolicLinkToTheInput",
                  .Fixtures = With(kSampleFiles, {"link.stl>part.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "link.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Destination: link.stl", "Input: part.stl")},
        SafetyRow{.Name = "RunLogIsTheInput",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:part.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Run log: part.stl", "Input: part.stl")},
        SafetyRow{.Name = "PointFileIsTheInput",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "-t:part.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Point file: part.stl", "Input: part.stl")},
        SafetyRow{.Name = "RunLogIsTheDestination",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:./out.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Run log: ./out.stl", "Destination: out.stl")},
        SafetyRow{.Name = "BaseplateIsTheZoneOfASecondInput",
                  .Fixtures = With(kSampleFiles, {"zone.stl", "mushroom.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-ob:zone.stl", "-l:run.xml", "-a",
                           "mushroom.stl", "-ns:zone.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Baseplate destination: zone.stl", "No-support zone: zone.stl"),
                  .Written = {"run.xml"},
                  .LogName = "run.xml",
                  .LogErrors = {kSameFile + L" | Baseplate destination: zone.stl | No-support zone: zone.stl"}},
        SafetyRow{.Name = "PointFileOfOneInputReusedByAnother",
                  .Fixtures = With(kSampleFiles, {"mushroom.stl", "points.vorpex_pnts"}),
                  .Args = {"default.vorpex_par", "part.stl", "-t:points.vorpex_pnts", "-a", "mushroom.stl",
                           "-r:points.vorpex_pnts", "-t"},
                  .Exit = 3,
                  .Stderr = SameFileError("Point file: points.vorpex_pnts",
                                          "Point file to reuse: points.vorpex_pnts")},
        // The front end names one file for both: a point cache, made here as
        // it does not exist yet.
        SafetyRow{.Name = "PointFileReusedAndRewrittenIsAllowed",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-r:points.vorpex_pnts",
                           "-t:./points.vorpex_pnts"},
                  .Stderr = "VorpexCMD: warning: Point file does not exist; the points are computed\n"
                            "  points.vorpex_pnts\n",
                  .Written = {"out.stl", "points.vorpex_pnts"}}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

const std::vector<std::string> kNonAsciiOutputs{"supp_\xC3\xA9.stl", "supp_\xE9.slc", "supp_\xC3\xA9.slc.zip",
                                                "l\xC3\xB3g.xml"};

SafetyRow NonAsciiRow(const char* name, const char* locale) {
  return SafetyRow{.Name = name,
                   .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                   .Args = With({"default.vorpex_par", "mushroom.stl"},
                                {kNonAsciiOutputs[0], kNonAsciiOutputs[1], kNonAsciiOutputs[2],
                                 "-l:" + kNonAsciiOutputs[3]}),
                   .Environment = {std::string("LC_ALL=") + locale},
                   .Written = kNonAsciiOutputs};
}

// Paths are bytes: UTF-8 and bytes outside it name the same file in every
// locale; a name the folder cannot take is refused before the run.
INSTANTIATE_TEST_SUITE_P(
    PathBytes, FileSafety,
    ::testing::Values(NonAsciiRow("NonAsciiDestinationsInTheCLocale", "C"),
                      NonAsciiRow("NonAsciiDestinationsInCUtf8", "C.UTF-8"),
                      NonAsciiRow("NonAsciiDestinationsInPosix", "POSIX"),
                      SafetyRow{.Name = "NameTooLongForItsWorkingFile",
                                .Fixtures = {"default.vorpex_par", "mushroom.stl"},
                                .Args = {"default.vorpex_par", "mushroom.stl", std::string(240, 'x') + ".stl"},
                                .Exit = 3,
                                .Stderr = "VorpexCMD: error: Failed to write file\n  " + std::string(240, 'x') +
                                          ".stl\n  File name too long\n"},
                      // Messages name a path by the bytes it was given, in UTF-8
                      // text: a byte that is no part of UTF-8 as "\xNN".
                      SafetyRow{.Name = "MissingInputNamedInItsOwnBytes",
                                .Fixtures = {"default.vorpex_par"},
                                .Args = {"default.vorpex_par", "\xE9.stl", "out.stl"},
                                .Exit = 1,
                                .Stderr = "VorpexCMD: error: File does not exist\n  \\xe9.stl\n"}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

const std::string kAborted = "VorpexCMD: error: Operation aborted by user\n";

// What a slice format says of a value it cannot hold.
constexpr char kSliFieldTooSmall[] = "a coordinate, z value or spacing does not fit the slice format's field";
const std::wstring kKept = L"Previous output kept: the run failed before replacing it | ";

std::string Kept(const std::string& path) {
  return "VorpexCMD: warning: Previous output kept: the run failed before replacing it\n  " + path + "\n";
}

// A run of `parameters` (SLI coordinates too fine for the part) whose SLI
// destination b.sli, after a.stl, is refused: both earlier files stay.
SafetyRow SliFieldTooSmall(const char* name, const std::string& parameters, const std::string& destination) {
  return SafetyRow{.Name = name,
                   .Fixtures = {parameters, "part.stl", "a.stl", "b.sli"},
                   .Args = {parameters, "part.stl", "a.stl", destination, "-l:run.xml"},
                   .Exit = 4,
                   .Stderr = Kept("a.stl") +
                             "VorpexCMD: error: Failed to write file\n  b.sli\n  The previous file was kept\n  " +
                             kSliFieldTooSmall + "\n",
                   .Written = {"run.xml"},
                   .LogName = "run.xml",
                   .LogErrors = {L"Failed to write file | b.sli | The previous file was kept | " +
                                 Platform::Utf8ToWString(kSliFieldTooSmall)},
                   .LogWarnings = {kKept + L"a.stl"}};
}

// A run's outputs go in place together or not at all: a cancel changes no
// file, the point file and the run log of the outputs that stay included;
// a failed output or a zip destination that cannot be packed keeps every
// previous file, each named, and says why it failed; telemetry and the run
// history report the failure.
INSTANTIATE_TEST_SUITE_P(
    OutputSet, FileSafety,
    ::testing::Values(
        SafetyRow{.Name = "CancelOnceThePointFileIsWritten",
                  .Fixtures = {"default.vorpex_par", "big.stl", "old.stl", "points.vorpex_pnts"},
                  .Args = {"default.vorpex_par", "big.stl", "old.stl", "-t:points.vorpex_pnts"},
                  .During = {Interruption::Terminate, L"", {}, "points.vorpex_pnts"},
                  .Exit = 5,
                  .Stderr = kAborted},
        SafetyRow{.Name = "CancelOnceThePointCacheIsWrittenAnew",
                  .Fixtures = {"default.vorpex_par", "big.stl", "old.stl", "points.vorpex_pnts"},
                  .Args = {"default.vorpex_par", "big.stl", "old.stl", "-r:points.vorpex_pnts",
                           "-t:points.vorpex_pnts"},
                  .During = {Interruption::Terminate, L"", {}, "points.vorpex_pnts"},
                  .Exit = 5,
                  .Stderr = "VorpexCMD: warning: Point file cannot be read or is damaged; the points are computed\n"
                            "  points.vorpex_pnts\n" +
                            kAborted},
        // Nobody reads the pipe: the cancel ends the wait for its reader,
        // which is no failure to write the run log.
        SafetyRow{.Name = "CancelWhileTheRunLogWaitsForItsReader",
                  .Fixtures = {"default.vorpex_par", "big.stl", "old.stl", "pipe:log.xml"},
                  .Args = {"default.vorpex_par", "big.stl", "old.stl", "-l:log.xml"},
                  .During = {Interruption::Terminate, L"", {}, "old.stl"},
                  .Exit = 5,
                  .Stderr = kAborted},
        SafetyRow{.Name = "CancelKeepsTheRunLogOfTheOutputsThatStay",
                  .Fixtures = {"default.vorpex_par", "big.stl", "old.stl", "old.nes", "run.xml"},
                  .Args = {"default.vorpex_par", "big.stl", "old.stl", "old.nes", "-l:run.xml"},
                  .During = {Interruption::Terminate, L"", {}, "old.stl"},
                  .Exit = 5,
                  .Stderr = kAborted},
        SafetyRow{.Name = "FailedOutputKeepsEveryPreviousFile",
                  .Fixtures = {"default.vorpex_par", "part.stl", "a.stl", "gone/", "gone/b.stl", "c.slc", "d.nes",
                               "points.vorpex_pnts"},
                  .Args = {"default.vorpex_par", "part.stl", "a.stl", "gone/b.stl", "c.slc", "d.nes",
                           "-t:points.vorpex_pnts", "-l:run.xml"},
                  .During = {Interruption::RemoveFolder, L"Generate reusable info", "gone"},
                  .Exit = 4,
                  .Stderr = Kept("a.stl") + Kept("c.slc") + Kept("d.nes") + Kept("points.vorpex_pnts") +
                            "VorpexCMD: error: Failed to write file\n  gone/b.stl\n  No such file or directory\n",
                  .Written = {"run.xml"},
                  .Removed = {"gone/", "gone/b.stl"},
                  .LogName = "run.xml",
                  .LogErrors = {L"Failed to write file | gone/b.stl | No such file or directory"},
                  .LogWarnings = {kKept + L"a.stl", kKept + L"c.slc", kKept + L"d.nes",
                                  kKept + L"points.vorpex_pnts"}},
        // A slice format that cannot hold a value refuses the file; the
        // user is told which value, as errno says nothing.
        SliFieldTooSmall("SliceFileTheFormatCannotHoldSaysWhy", "finesli.vorpex_par", "b.sli"),
        SliFieldTooSmall("BaseplateSliceFileTheFormatCannotHoldSaysWhy", "finesli-baseplate.vorpex_par", "-ob:b.sli"),
        SafetyRow{.Name = "CancelWhileTheOutputsAreWritten",
                  .Fixtures = {"default.vorpex_par", "big.stl", "old.stl", "old.slc", "old.sli", "old.cli", "old.nes"},
                  .Args = {"default.vorpex_par", "big.stl", "old.stl", "old.slc", "old.sli", "old.cli", "old.nes",
                           "-l:run.xml"},
                  .During = {Interruption::Terminate, L"Convert output"},
                  .Exit = 5,
                  .Stderr = "VorpexCMD: error: Operation aborted by user\n",
                  .Written = {"run.xml"},
                  .LogName = "run.xml",
                  .LogErrors = {L"Operation aborted by user"}},
        SafetyRow{.Name = "ZipNotPackedPutsNoOutputInPlace",
                  .Fixtures = {"default.vorpex_par", "part.stl", "old.stl", "gone/", "gone/z.slc.zip"},
                  .Args = {"default.vorpex_par", "part.stl", "old.stl", "gone/z.slc.zip", "-l:run.xml"},
                  .During = {Interruption::RemoveFolder, L"Generate reusable info", "gone"},
                  .Exit = 4,
                  .Stderr = Kept("old.stl") +
                            "VorpexCMD: error: Failed to write file\n  gone/z.slc.zip\n  No such file or directory\n",
                  .Written = {"run.xml"},
                  .Removed = {"gone/", "gone/z.slc.zip"},
                  .LogName = "run.xml",
                  .LogErrors = {L"Failed to write file | gone/z.slc.zip | No such file or directory"},
                  .LogWarnings = {kKept + L"old.stl"},
                  .Reported = "Operation failed"}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

// A file that is no regular file is never replaced: a pipe or a character
// device named as the run log or a destination is written into where it
// is, anything else is refused before the run; a pipe, device or socket is
// never read as an input. A destination that is a symbolic link is written
// through it, also before its file exists.
INSTANTIATE_TEST_SUITE_P(
    SpecialFiles, FileSafety,
    ::testing::Values(
        SafetyRow{.Name = "RunLogIntoAPipe",
                  .Fixtures = With(kSampleFiles, {"pipe:log.pipe"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:log.pipe"},
                  .Written = {"out.stl"},
                  .PipeHolds = {{"log.pipe", "(run log)"}}},
        SafetyRow{.Name = "DestinationIntoAPipe",
                  .Fixtures = With(kSampleFiles, {"pipe:pipe.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "pipe.stl"},
                  .Written = {"out.stl"},
                  .PipeHolds = {{"pipe.stl", "out.stl"}}},
        // A device is written into, never replaced, and may be named twice.
        SafetyRow{.Name = "RunLogAndPointFileIntoDevNull",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-t:/dev/null", "-l:/dev/null"},
                  .Written = {"out.stl"}},
        SafetyRow{.Name = "SocketAsRunLogIsRefused",
                  .Fixtures = With(kSampleFiles, {"socket:log.sock", "out.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:log.sock"},
                  .Exit = 3,
                  .Stderr = "VorpexCMD: error: A destination is neither a file nor a device or pipe to write into\n"
                            "  Run log: log.sock\n"},
        SafetyRow{.Name = "SocketAsDestinationIsRefused",
                  .Fixtures = With(kSampleFiles, {"socket:out.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl"},
                  .Exit = 3,
                  .Stderr = "VorpexCMD: error: A destination is neither a file nor a device or pipe to write into\n"
                            "  Destination: out.stl\n"},
        SafetyRow{.Name = "PipeAsInputIsRefusedUnread",
                  .Fixtures = {"default.vorpex_par", "pipe:part.stl", "out.stl"},
                  .Args = {"default.vorpex_par", "part.stl", "out.stl"},
                  .Exit = 1,
                  .Stderr = "VorpexCMD: error: Not a file the job can read: a pipe, a device or a socket\n"
                            "  part.stl\n",
                  .Within = std::chrono::seconds(20)},
        SafetyRow{.Name = "DanglingLinkToAnotherDestination",
                  .Fixtures = With(kSampleFiles, {"out.stl>new.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "new.stl"},
                  .Exit = 3,
                  .Stderr = SameFileError("Destination: new.stl", "Destination: out.stl")},
        SafetyRow{.Name = "DestinationWrittenThroughADanglingLink",
                  .Fixtures = With(kSampleFiles, {"out.stl>sub/new.stl", "points>sub/p.vorpex_pnts"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-t:points"},
                  .Written = {"sub/", "sub/new.stl", "sub/p.vorpex_pnts"}}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

// A command line that cannot be run writes no file and makes no folder,
// whatever it names as its run log.
INSTANTIATE_TEST_SUITE_P(
    RefusedCommandLine, FileSafety,
    ::testing::Values(
        SafetyRow{.Name = "QuoteInTheRunLogName",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:d\"q.xml"},
                  .Exit = 2,
                  .Stderr = "VorpexCMD: error: Filenames cannot contain the following character: \"\n  d\"q.xml\n"},
        SafetyRow{.Name = "QuoteInACommandFilesRunLog",
                  .Fixtures = With(kSampleFiles,
                                   {"text:job.txt=default.vorpex_par part.stl out.stl -l:\"logs/../run log.xml\"\n"}),
                  .Args = {"-cmd_file", "job.txt"},
                  .Exit = 2,
                  .Stderr = "VorpexCMD: error: Filenames cannot contain the following character: \"\n"
                            "  ./\"logs/../run\n"}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

// The run's surroundings: a point file whose folder cannot be made refuses
// the run before anything is computed; a temporary folder whose name is no
// UTF-8 serves as any other; a reader of standard error that went away
// costs the run nothing.
INSTANTIATE_TEST_SUITE_P(
    Surroundings, FileSafety,
    ::testing::Values(
        SafetyRow{.Name = "PointFileFolderCannotBeMade",
                  .Fixtures = With(kSampleFiles, {"blocker", "out.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-t:blocker/points.vorpex_pnts"},
                  .Exit = 1,
                  .Stderr = "VorpexCMD: error: Directory can not be created or file is not writable\n"
                            "  blocker/points.vorpex_pnts\n  Not a directory\n"},
        SafetyRow{.Name = "TemporaryFolderNamedInBytesOutsideUtf8",
                  .Fixtures = With(kSampleFiles, {"t\xE9mp/"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "out.slc.zip"},
                  .Environment = {"TMPDIR=@/t\xE9mp"},
                  .Written = {"out.stl", "out.slc.zip", "t\xE9mp/VeltraneTempFiles-" + std::to_string(::geteuid()) + "/"}},
        SafetyRow{.Name = "StandardErrorReaderGone",
                  .Fixtures = {"default.vorpex_par", "edge.stl"},
                  .Args = {"default.vorpex_par", "edge.stl", "out.stl"},
                  .Written = {"out.stl"},
                  .StderrClosed = true}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

// A run log that cannot be written any more is retried at its first failed
// write and at the final save only (15 s of waiting): every stage change
// retrying it for five seconds under the run lock made a one-second run take
// more than a minute. The bound leaves room for sanitizer builds.
INSTANTIATE_TEST_SUITE_P(
    RunLog, FileSafety,
    ::testing::Values(SafetyRow{.Name = "LogBrokenMidRunIsNotRetriedAtEveryStage",
                                .Fixtures = {"default.vorpex_par", "part.stl"},
                                .Args = {"default.vorpex_par", "part.stl", "out.stl", "-l:run.xml"},
                                .During = {Interruption::BreakLog, L"Preparing input"},
                                .Exit = 1,
                                .Stderr = "VorpexCMD: error: Failed to write file\n  run.xml\n  Is a directory\n",
                                .Written = {"out.stl", "run.xml/"},
                                .Within = std::chrono::seconds(50)}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

const std::string kTooCloseWarning =
    "VorpexCMD: warning: Part is too close to the build envelope's bounds\n"
    "  Reduce 'Grid parameters diamond width' or shift the part(s) farther away from the build envelope's bounds\n"
    "  Input file: edge.stl\n";

// A run's warnings reach standard error, run log or not; the pipeline's are
// recorded without a run log too, so telemetry and the history do not say
// "Operation OK".
INSTANTIATE_TEST_SUITE_P(
    Warnings, FileSafety,
    ::testing::Values(SafetyRow{.Name = "PipelineWarningWithoutRunLog",
                                .Fixtures = {"default.vorpex_par", "edge.stl"},
                                .Args = {"default.vorpex_par", "edge.stl", "out.stl"},
                                .Stderr = kTooCloseWarning,
                                .Written = {"out.stl"},
                                .Reported = "Operation finished with warnings"},
                      SafetyRow{.Name = "WarningsWithRunLog",
                                .Fixtures = {"default.vorpex_par", "edge.stl", "zone.stl"},
                                .Args = {"default.vorpex_par", "edge.stl", "out.stl", "-ns:zone.stl", "-l:run.xml"},
                                .Stderr = "VorpexCMD: warning: No support zone(s) enabled. Unsupported surfaces will "
                                          "lead to deformed surfaces and possible build failures\n" +
                                          kTooCloseWarning,
                                .Written = {"out.stl", "run.xml"}}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

const std::wstring kLaterDestination =
    L"Destination not written: the job writes the destinations of its first input only";

const std::string kZonesEnabled =
    "VorpexCMD: warning: No support zone(s) enabled. Unsupported surfaces will lead to deformed surfaces and "
    "possible build failures\n";

// What a command line asks for and the run does not do is said, and the
// run goes on.
INSTANTIATE_TEST_SUITE_P(
    Unused, FileSafety,
    ::testing::Values(
        // The front end passes "-ob:" for every input: the run log, which it
        // reads back, does not flag every run of a batch for it.
        SafetyRow{.Name = "BaseplateDestinationWithoutABaseplateFoundation",
                  .Fixtures = kSampleFiles,
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-ob:plate.stl", "-l:run.xml"},
                  .Stderr = "VorpexCMD: warning: Baseplate destination not written: the foundation type is not "
                            "Baseplate\n  plate.stl\n",
                  .Written = {"out.stl", "run.xml"},
                  .LogName = "run.xml"},
        SafetyRow{.Name = "BaseplateFoundationWithoutADestination",
                  .Fixtures = {"baseplate.vorpex_par", "part.stl"},
                  .Args = {"baseplate.vorpex_par", "part.stl", "out.stl", "-l:run.xml"},
                  .Stderr = "VorpexCMD: warning: Baseplate not written: the foundation type is Baseplate, but no "
                            "baseplate destination (-ob:) was given\n",
                  .Written = {"out.stl", "run.xml"},
                  .LogName = "run.xml",
                  .LogWarnings = {L"Baseplate not written: the foundation type is Baseplate, but no baseplate "
                                  L"destination (-ob:) was given"}},
        // The first input's destinations repeated after a later input (as
        // the front end does for a platform) are written.
        SafetyRow{.Name = "DestinationsAfterTheSecondInput",
                  .Fixtures = With(kSampleFiles, {"mushroom.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-a", "mushroom.stl", "./out.stl",
                           "later.stl", "-ob:later_plate.stl", "-l:run.xml"},
                  .Stderr = "VorpexCMD: warning: Destination not written: the job writes the destinations of its "
                            "first input only\n  later.stl\n"
                            "VorpexCMD: warning: Destination not written: the job writes the destinations of its "
                            "first input only\n  later_plate.stl\n",
                  .Written = {"out.stl", "run.xml"},
                  .LogName = "run.xml",
                  .LogWarnings = {kLaterDestination + L" | later.stl", kLaterDestination + L" | later_plate.stl"}},
        SafetyRow{.Name = "SecondZoneReplacesTheFirst",
                  .Fixtures = With(kSampleFiles, {"zone.stl", "zone2.stl"}),
                  .Args = {"default.vorpex_par", "part.stl", "out.stl", "-ns:zone.stl", "-ns:zone2.stl"},
                  .Stderr = kZonesEnabled +
                            "VorpexCMD: warning: No-support zone not used: a later -ns: of the same input replaces "
                            "it\n  zone.stl\n",
                  .Written = {"out.stl"}}),
    [](const ::testing::TestParamInfo<SafetyRow>& info) { return info.param.Name; });

// A run killed outright (a second Ctrl-C ends the program at once) leaves
// its private files, the slice file of its STL input among them, in its own
// temporary folder, which the next run removes with the folder.
TEST(KilledRun, ItsTemporaryFilesGoWithTheNextRun) {
  ProgramSandbox sandbox;
  for (const char* name : {"default.vorpex_par", "big.stl", "part.stl"}) PutFixture(sandbox, name);
  const pid_t pid = sandbox.Start({"default.vorpex_par", "big.stl", "out.stl", "-l:run.xml"});
  ASSERT_TRUE(sandbox.AwaitStage("run.xml", L"Generate reusable info"));
  kill(pid, SIGKILL);
  EXPECT_EQ(sandbox.Wait(pid).Signal, SIGKILL);
  EXPECT_FALSE(sandbox.TemporaryFilesLeft().empty());

  const ProgramResult next = sandbox.Run({"default.vorpex_par", "part.stl", "next.stl"});
  EXPECT_EQ(next.ExitCode, 0) << next.Stderr;
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
}

// An advisory lock that another program holds on the previous output, as
// "flock -x out.stl sleep 60" takes it (a child of the test that locks the
// file and becomes "sleep"), is no lock of this program's: the finished run
// puts its output in place without waiting for it.
TEST(ForeignLock, OnThePreviousOutputFailsNothing) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "/bin/sleep is not found";
  ProgramSandbox sandbox;
  for (const char* name : {"default.vorpex_par", "part.stl", "out.stl"}) PutFixture(sandbox, name);
  const fs::path output = sandbox.Work() / "out.stl";
  const std::string previous = Platform::testing::ReadFileBytes(output);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(output.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "L", 1) != 1) _exit(1);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = sandbox.Run({"default.vorpex_par", "part.stl", "out.stl"});
  const auto took = std::chrono::steady_clock::now() - start;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_NE(Platform::testing::ReadFileBytes(output), previous);
  // A sweep's lock is waited for up to 10 s; this one not at all.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(sandbox.TemporaryFilesLeft(), std::vector<std::string>{});
}

}  // namespace
}  // namespace Vorpex
