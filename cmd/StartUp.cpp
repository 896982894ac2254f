/*
 * Does the work around a run's start: it raises the open-file limit, finds the program's own file
 * and the paths that depend on it or on the user, picks the run log, and keeps the build counter
 * and telemetry switch in the settings store. ProgramMapping is the base for both ProgramFile and
 * ConfigurationFilePath, while both telemetry switches go through SetTelemetrySwitch. Failures
 * come back as empty paths, false or a result kind, not as exceptions thrown here.
 */
#include "cmd/StartUp.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>

#include "cmd/JobSetUp.h"
#include "cmd/Periphery.h"
#include "cmd/Usage.h"
#include "cmd/detail/PathChecks.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/UserDataFolder.h"

namespace Vorpex {
namespace {

constexpr wchar_t kBadFileNames[] = L"Filenames cannot contain the following character: \"";
constexpr wchar_t kHelpLine[] = L"VorpexCMD -h (or --help) shows the help";
constexpr wchar_t kLogSuffix[] = L"_log.xml";

// An existing folder keeps the mode it has; 0700 applies only to one made here. mkdir also reports
// EEXIST for a plain file of that name, hence the folder test.
bool MakePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  std::error_code ec;
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

// Writes the switch's value and tells the client when it changed whether
// telemetry is on: only a stored 1 counts as on (a missing or invalid value
// is off).
bool SetTelemetrySwitch(ApplicationInsightsTelemetry* client, uint32_t value, TelemetrySwitchEvent event,
                        std::wstring* failure) {
  Platform::RegistryFailure why;
  const auto fail = [&] {
    if (failure != nullptr) *failure = why.Text();
    return false;
  };
  const auto key = Platform::RegistryKey::Create(Platform::RegistryHive::CurrentUser, kProgramRegistryKey, &why);
  if (!key) return fail();
  uint32_t old = 0;
  // The old state has to be read before the write below replaces it. A stored 7 counts as off, so
  // writing 0 over it sends no event while writing 1 does.
  const bool wasOn = key->ReadDword(kEnableTelemetryValue, old) == Platform::RegistryResult::Ok && old == 1;
  if (key->WriteDword(kEnableTelemetryValue, value, &why) != Platform::RegistryResult::Ok) return fail();
  if (wasOn != (value == 1)) SendTelemetryEvent(client, event);
  return true;
}

// A file mapped into this process as /proc/self/maps lists it.
struct MappedFile {
  bool Found = false;
  std::string Path;  // as listed: absolute, or empty, or a pseudo-name such as "[heap]"
  unsigned Major = 0, Minor = 0;
  ino_t Inode = 0;
};

// The mapping that holds this code: the program's file.
MappedFile ProgramMapping() {
  // The address of this very function marks the wanted mapping: it is the one whose range holds
  // it, the end address excluded.
  const auto here = reinterpret_cast<uintptr_t>(&ProgramMapping);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset major:minor inode   path"
    std::istringstream fields(line);
    // The classic locale keeps digit grouping of the user's locale out of the number parsing.
    fields.imbue(std::locale::classic());
    uintptr_t start = 0, end = 0;
    char dash = 0, colon = 0;
    std::string perms, offset;
    MappedFile file;
    // Addresses and device numbers are hexadecimal and the inode is decimal, so the base switches
    // midway: a device "fd:01" gives Major 253 and Minor 1.
    fields >> std::hex >> start >> dash >> end >> perms >> offset >> file.Major >> colon >> file.Minor >> std::dec >>
        file.Inode;
    if (!fields || dash != '-' || colon != ':' || here < start || here >= end) continue;
    // Reads the rest of the line, so a path with spaces stays whole; a mapping without a name
    // leaves Path empty.
    std::getline(fields >> std::ws, file.Path);
    file.Found = true;
    return file;
  }
  return {};
}

}  // namespace

rlim_t RaisedOpenFileLimit(rlim_t soft, rlim_t hard, rlim_t wanted) {
  // RLIM_INFINITY is tested on its own, as a value that means no limit rather than a number. With
  // soft 1024 and wanted 2048, a hard limit of 4096 gives 2048 and one of 1500 gives 1500.
  if (soft == RLIM_INFINITY || soft >= wanted) return soft;
  if (hard != RLIM_INFINITY && hard < wanted) return hard;
  return wanted;
}

bool RaiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t soft = RaisedOpenFileLimit(limit.rlim_cur, limit.rlim_max, wanted);
  // Nothing to change is a success, even if the hard limit keeps soft below wanted.
  if (soft == limit.rlim_cur) return true;
  limit.rlim_cur = soft;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::wstring ConfigurationFilePath(const std::filesystem::path& programFile) {
  if (programFile.empty()) return {};
  return Platform::FromFileSystemPath(programFile.parent_path() / "config.xml");
}

std::filesystem::path ProgramFile() {
  const MappedFile program = ProgramMapping();
  // Device and inode together identify a file, so this tells whether a name still leads to the
  // file that was mapped. After the program file is replaced on disk, the old name leads to
  // another inode and the test fails.
  const auto same = [&](const char* name) {
    struct stat info {};
    return program.Found && ::stat(name, &info) == 0 && info.st_ino == program.Inode &&
           ::major(info.st_dev) == program.Major && ::minor(info.st_dev) == program.Minor;
  };
  if (!program.Path.empty() && program.Path[0] == '/' && same(program.Path.c_str())) return program.Path;
  return same("/proc/self/exe") ? std::filesystem::path("/proc/self/exe") : std::filesystem::path();
}

std::wstring ConfigurationFilePath() {
  const MappedFile program = ProgramMapping();
  // Takes the folder from the listed name without going through ProgramFile, whose fallback
  // "/proc/self/exe" would lead to a config.xml in /proc/self.
  if (program.Path.empty() || program.Path[0] != '/') return {};
  return ConfigurationFilePath(program.Path);
}

std::wstring PrepareHistoryPath(const std::wstring& applicationVersion) {
  const std::filesystem::path data = Platform::UserDataFolder();
  std::error_code ec;
  if (!std::filesystem::is_directory(data, ec)) {
    std::filesystem::create_directories(data, ec);
    if (ec) return {};
  }
  const std::filesystem::path company = data / "Veltrane";
  const std::filesystem::path program = company / Platform::ToFileSystemPath(L"Vorpex" + applicationVersion);
  // The outer folder must come first, since mkdir makes one level at a time.
  if (!MakePrivateFolder(company) || !MakePrivateFolder(program)) return {};
  return Platform::FromFileSystemPath(program / "log.vhl");
}

RunLogChoice ChooseRunLog(const CommandLineSettings& settings) {
  RunLogChoice choice;
  if (!settings.LogRequested) return choice;
  if (!settings.LogPath.empty()) {
    choice.Path = settings.LogPath;
  } else if (!settings.InputSequences.empty()) {
    choice.Path = DerivedFileName(settings.InputSequences.front().InputPath, kLogSuffix);
  } else {
    choice.Result = RunLogChoice::NoName;
    return choice;
  }
  choice.Result =
      detail::PrepareWritableFile(choice.Path, &choice.Reason) ? RunLogChoice::Usable : RunLogChoice::NotWritable;
  return choice;
}

RegistryStart CountBuildInRegistry() {
  RegistryStart start;
  const auto key = Platform::RegistryKey::Create(Platform::RegistryHive::CurrentUser, kProgramRegistryKey);
  if (!key) return start;
  uint32_t counter = 0;
  if (key->ReadDword(kBuildInfoValue, counter) != Platform::RegistryResult::Ok) counter = 0;
  start.BuildCounter = counter;
  // The result is not checked: the run goes on with the counter already read. The unsigned sum
  // takes 4294967295 back to 0.
  key->WriteDword(kBuildInfoValue, counter + 1u);
  uint32_t telemetry = 0;
  if (key->ReadDword(kEnableTelemetryValue, telemetry) != Platform::RegistryResult::Ok || telemetry > 1) {
    start.TelemetryState = -1;
  } else {
    start.TelemetryState = static_cast<int32_t>(telemetry);
  }
  return start;
}

bool SetTelemetryOptOut(ApplicationInsightsTelemetry* client, std::wstring* failure) {
  return SetTelemetrySwitch(client, 0, TelemetrySwitchEvent::DisableTelemetry, failure);
}

bool SetTelemetryOptIn(ApplicationInsightsTelemetry* client, std::wstring* failure) {
  return SetTelemetrySwitch(client, 1, TelemetrySwitchEvent::EnableTelemetry, failure);
}

void AddCommandLineError(VyrVorpexLoggerInfo& record, const CommandLineParser& parser) {
  if (parser.State == ParseState::BadFileNames) {
    record.Errors.push_back(LogMessage{kBadFileNames, {FirstBadFileName(parser.Settings)}});
  } else {
    record.Errors.push_back(LogMessage{PrintUsage(parser), {kHelpLine}});
  }
  record.Status.Finished = true;
}

}  // namespace Vorpex
