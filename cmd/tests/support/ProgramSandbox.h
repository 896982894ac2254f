#pragma once

// Runs of the built generator program in a sandbox: a private working
// folder, with the settings store (XDG_CONFIG_HOME), the user's data folder
// (XDG_DATA_HOME), the temporary folder (TMPDIR) and HOME redirected into
// the sandbox, and no display.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/support/TempFolder.h"
#include "runlog/LoggerInfo.h"

namespace Vorpex::testing {

// The generator's parts made in code.
// A mushroom standing on nothing: a solid of revolution around the vertical
// axis through (cx, cy) mm, 5 mm above the platform; a stem of radius
// 4 * scale mm and height 12 * scale mm under a dome of radius 12 * scale mm
// whose flat underside overhangs. Closed, outward-facing binary STL.
std::string MushroomStl(double scale, int sectors, double cx = 150, double cy = 150);
// A sphere of radius `radius` mm around (cx, cy, cz) mm: `rings` rings of
// `sectors` facets from pole to pole. Closed, outward-facing binary STL.
// Off the platform, it needs reinforcement points to stand.
std::string SphereStl(double radius, int sectors, int rings, double cx, double cy, double cz);
// A cube of edge `size` mm with its lowest corner at (x, y, z) mm.
std::string CubeStl(float size, float x, float y, float z);
// A parameter file (plain XML, which every reader accepts) of the current
// version holding `records`.
std::string ParameterFile(const std::string& records);
// Envelope records of a parameter file: the rectangle's largest x, y and z.
std::string WideEnvelope(const std::string& maxX, const std::string& maxY, const std::string& maxZ);

struct ProgramResult {
  int ExitCode = -1;   // when the program exited
  int Signal = 0;      // when a signal ended it
  bool TimedOut = false;
  // User and system time of the ended program, all its threads together.
  std::chrono::microseconds ProcessorTime{0};
  std::string Stdout;
  std::string Stderr;
};

// User and system time that the running process `pid` has used so far, all
// its threads together (to the kernel's clock tick); -1 us when unknown.
std::chrono::microseconds ProcessorTimeSoFar(pid_t pid);

class ProgramSandbox {
 public:
  ProgramSandbox();
  // The sandbox's folder made in `base` (the test's temporary folder by
  // default, which may be private to the test's user).
  explicit ProgramSandbox(const std::filesystem::path& base);
  ~ProgramSandbox();
  ProgramSandbox(const ProgramSandbox&) = delete;
  ProgramSandbox& operator=(const ProgramSandbox&) = delete;

  // The working folder of every run; arguments may use "@" for it.
  std::filesystem::path Work() const { return folder_.Path() / "work"; }
  std::filesystem::path Temporary() const { return folder_.Path() / "tmp"; }
  std::filesystem::path DataFolder() const { return folder_.Path() / "data"; }

  // Writes a file into the working folder.
  void Write(const std::string& name, const std::string& bytes) const;
  // Copies a file of the project's samples/ folder in, under its own name.
  void CopySample(const std::string& name) const;

  // Starts the program with the arguments ("@" expanded); its process id.
  // With stderrOnTerminal its standard error is a pseudo-terminal.
  pid_t Start(const std::vector<std::string>& args, bool stderrOnTerminal = false);
  // Waits until the run log `logName` in the working folder shows `stage` in
  // its status text; a failure naming the log and the stage when that has
  // not happened within `timeout` (use it in ASSERT_TRUE).
  [[nodiscard]] ::testing::AssertionResult AwaitStage(
      const std::string& logName, const std::wstring& stage,
      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Waits for the started program; killed (SIGKILL) after the timeout, or
  // once it has used ProcessorBound.
  // With `onStop`, each time the program stops itself (the test hook
  // VORPEX_TEST_STOP_AT of cmd/program/AbortSignals.h) `onStop` is called
  // with the count of stops so far (1 for the first), while the program is
  // stopped; the program is continued (SIGCONT) afterwards.
  ProgramResult Wait(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     const std::function<void(int)>& onStop = {});
  ProgramResult Run(const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60), bool stderrOnTerminal = false);
  // What the run started last has written on standard error so far, as at
  // a stop of the test hook (empty when it writes on a terminal).
  std::string StderrSoFar() const;

  // Every file below the working folder (hidden ones too), relative, sorted;
  // folders end in "/".
  std::vector<std::string> WorkFiles() const;
  // Every entry of WorkFiles() with what it holds, to tell that a run
  // changed none: a file's bytes, a link's target ("-> target"), a folder
  // "/", a pipe "(pipe)", a socket "(socket)".
  std::map<std::string, std::string> WorkSnapshot() const;
  // Files below the temporary folder whose names start with "tsg" (the
  // generator's temporary files) or end in "~vxw" (working files of saves).
  std::vector<std::string> TemporaryFilesLeft() const;
  // Everything below the temporary folder but the generator's private
  // roots "VeltraneTempFiles-<uid>" themselves (which stay): a run's
  // working folder, with or without files, counts. Relative, sorted;
  // folders end in "/".
  std::vector<std::string> TemporaryEntriesLeft() const;

  // "Build Info" in the sandbox's settings store; nullopt when missing.
  std::optional<uint32_t> BuildInfo() const;
  void SetBuildInfo(uint32_t value) const;
  // Any DWORD value of the program's key in the sandbox's settings store.
  void SetSettingDword(const std::wstring& name, uint32_t value) const;
  // The settings file exists (any run that got past the log check makes it).
  bool SettingsFileExists() const;
  // Everything in the settings store's and the user data folder's roots
  // (XDG_CONFIG_HOME, XDG_DATA_HOME), relative, sorted; folders end in "/".
  std::vector<std::string> UserFiles() const;

  // A run log in the working folder, read back; nullopt when it cannot be read.
  std::optional<VyrVorpexLoggerInfo> ReadLog(const std::string& name) const;
  // The usage telemetry recorded so far (the lines of telemetry.log); empty
  // when there is none.
  std::string TelemetryText() const;
  // "history.xml" of the run history archive log.vhl; empty when there is none.
  std::string HistoryText() const;

  std::string Expand(const std::string& text) const;

  // The program file of later runs; empty: the built generator.
  std::filesystem::path ProgramFile;
  static std::filesystem::path BuiltProgram();

  // "NAME=value" entries added to the environment of later runs; each
  // replaces an inherited entry of its name, and the sandbox's own (TMPDIR,
  // HOME, ...).
  std::vector<std::string> ExtraEnvironment;
  // Later runs write standard error into a pipe whose reader is closed.
  bool StderrToClosedPipe = false;
  // Later runs start with standard input closed (as "<&-" in a shell, or a
  // service manager's start).
  bool StdinClosed = false;
  // Signals that later runs inherit as ignored (a background job of a
  // script ignores SIGINT, a run under nohup SIGHUP).
  std::vector<int> IgnoredSignals;
  // Signals that later runs inherit at their default action, whatever the
  // test process was handed.
  std::vector<int> DefaultSignals;
  // Signals that later runs inherit blocked (in the mask of the starting
  // thread, as a parent that blocked them hands them on).
  std::vector<int> BlockedSignals;
  // The file-size limit (RLIMIT_FSIZE's soft limit, bytes) later runs
  // start under, as under `ulimit -f`; nullopt: the test's.
  std::optional<rlim_t> FileSizeLimit;
  // Processors later runs are bound to from their start (as under
  // taskset); empty: those of the test.
  std::vector<int> Processors;
  // Processor time (user and system, all threads) after which a wait gives
  // a run up as it does at its timeout: a run that computes far longer than
  // it should is caught in time however a loaded machine stretches its real
  // time, which the wait's timeout then need only bound for a run that
  // computes nothing. Zero: none.
  std::chrono::milliseconds ProcessorBound{0};
  // Later runs get a display on Qt's offscreen platform (so "-p" opens the
  // progress window), with the leak checker of sanitizer builds told about
  // that platform's own leaks (tools/lsan.supp). Replaces ExtraEnvironment.
  void ShowWindowsOffscreen();
  // The same on the X server at `display` (":7"), through Qt's xcb platform,
  // with a runtime folder of the sandbox's.
  void ShowWindowsOn(const std::string& display);

 private:
  Platform::testing::TempFolder folder_;
  int runs_ = 0;
  int terminal_ = -1;  // the pseudo-terminal's master side while a run uses it
};

}  // namespace Vorpex::testing
