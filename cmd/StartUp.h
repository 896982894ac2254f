#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "cmd/CommandLine.h"
#include "runlog/LoggerInfo.h"

// The generator's start-up bookkeeping: the open-file limit, where its
// configuration file and run history live, which run log a command line
// asks for, the build counter and telemetry switch in the settings store,
// and the run log error of a command line that cannot be run.
namespace Vorpex {

class ApplicationInsightsTelemetry;

inline constexpr const wchar_t* kProductVersionText = L"Vorpex 7.3.0.176";
// The program's key in the settings store (platform/Registry.h), shared
// with the front end's settings.
inline constexpr const wchar_t* kProgramRegistryKey = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176";
inline constexpr const wchar_t* kBuildInfoValue = L"Build Info";
inline constexpr const wchar_t* kEnableTelemetryValue = L"EnableTelemetry";
inline constexpr rlim_t kOpenFileLimit = 2048;

// The soft limit of open files to set: `soft` when it is at least `wanted`,
// else `wanted`, but never above `hard` (RLIM_INFINITY counts as no bound).
rlim_t RaisedOpenFileLimit(rlim_t soft, rlim_t hard, rlim_t wanted);
// Raises this process's soft RLIMIT_NOFILE that way; false when the limit
// could not be read or set.
bool RaiseOpenFileLimit(rlim_t wanted = kOpenFileLimit);

// The file of the running program: the file its code is mapped from, by
// the name the system lists it under (/proc/self/maps), also when it was
// started through the dynamic loader ("ld.so VorpexCMD ...", where
// /proc/self/exe is the loader). "/proc/self/exe" when that name now holds
// another file but /proc/self/exe is the program; empty when the file
// cannot be found.
std::filesystem::path ProgramFile();

// "config.xml" in the folder of the given program file; empty for an empty
// path.
std::wstring ConfigurationFilePath(const std::filesystem::path& programFile);
// The same for the running program (ProgramFile), never the working folder;
// empty when the program file cannot be found.
std::wstring ConfigurationFilePath();

// The run history archive: "<user data folder>/Veltrane/Vorpex<version>/log.vhl"
// (platform/UserDataFolder.h). Its folders are created (mode 0700; an
// existing folder is no error). Empty when they cannot be made.
std::wstring PrepareHistoryPath(const std::wstring& applicationVersion);

// The run log a command line asks for.
struct RunLogChoice {
  enum Kind {
    None,         // no log requested
    Usable,       // Path can be written
    NoName,       // no path given and no input to name it after
    NotWritable,  // Path's folder cannot be made, or the log cannot be replaced there
  };
  Kind Result = None;
  std::wstring Path;  // the given path, or the first input's with "_log.xml" for its extension
  std::wstring Reason;  // NotWritable: why, in words for the user
};

// The log is usable when its folder exists or can be created with all its
// parents, that folder lets this process create and rename files (the log is
// replaced through a working file beside it), and an existing log is a
// writable file. Only missing folders are created.
RunLogChoice ChooseRunLog(const CommandLineSettings& settings);

// What the settings store says at the start of a run.
struct RegistryStart {
  uint32_t BuildCounter = 0;   // "Build Info" before this run; 0 when missing
  int32_t TelemetryState = 0;  // 0 off, 1 on, -1 the value is missing or above 1 (off)
};

// Opens (or creates) the program's key, keeps "Build Info" as the build
// counter and stores it plus 1 (wrapping at 2^32), and reads
// "EnableTelemetry". A key that cannot be opened gives counter 0 and
// state 0.
RegistryStart CountBuildInRegistry();

// The telemetry switches: "EnableTelemetry" := 0 (OptOut) or 1 (OptIn). Only
// a stored 1 counts as on, a missing or invalid value as off. When the
// switch turns off from on, or on from off, the client is told
// (DisableTelemetry or EnableTelemetry). False when the key cannot be opened
// or the value not written; `failure` (when given) then says why, as
// "Couldn't write <settings file>: <the system's reason>".
bool SetTelemetryOptOut(ApplicationInsightsTelemetry* client, std::wstring* failure = nullptr);
bool SetTelemetryOptIn(ApplicationInsightsTelemetry* client, std::wstring* failure = nullptr);

// The run log error of a command line that cannot be run (parser state
// BadFileNames, or any state but ExpectDestinations), appended to the record
// directly, logging or not, with Finished set. BadFileNames: the file-name
// text with the first bad name as its sub-line; otherwise the usage text of
// the state with the sub-line "VorpexCMD -h (or --help) shows the help".
void AddCommandLineError(VyrVorpexLoggerInfo& record, const CommandLineParser& parser);

}  // namespace Vorpex
