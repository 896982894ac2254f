#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmd/CommandLine.h"
#include "runlog/LoggerInfo.h"

// The generator's periphery as the program entry calls it: the
// configuration file "config.xml" with job replicas (cmd/JobReplica.h),
// usage telemetry (cmd/Telemetry.h, cmd/telemetry/) and the run history
// (cmd/RunHistory.h). Nothing here reports to the user or fails a run, but a
// replica archive that is refused or cannot be written.
namespace Vorpex {

class ApplicationInsightsTelemetry;  // usage telemetry client

// The contents of "config.xml"; all empty when the file is missing or
// malformed.
struct DevConfiguration {
  std::wstring JobReplicaOutputFolderPath;  // a replica is written here instead of running the job
  std::wstring JobReplicaInputFilePath;     // a replica archive to replay
  std::wstring JobReplicaExtractionFolder;  // where it is replayed
  double TempParameter[10] = {};
  bool Loaded = false;
};

// Reads the configuration file; false (and `configuration` empty) when it
// is missing or malformed. Memory that runs out while it is read is no
// fault of the file: std::bad_alloc.
bool LoadConfigurationFile(const std::wstring& path, DevConfiguration& configuration);

// Replays the replica the configuration names, when it names an archive and
// an extraction folder: the archive is extracted when it changed, the
// output folder is cleared for this run, and the parser is handed the
// replica's command file. False when the archive is refused (`refusal` then
// says why, naming the archive); the program then ends with 1.
bool ReplayJobReplica(DevConfiguration& configuration, CommandLineParser& parser, LogMessage& refusal);

// Writes the replica archive of the parsed job with its files and the run
// log at logPath. False when it could not be written; error, when given,
// then holds the system's error number of the archive's failed write,
// rename or flush (ENOSPC, EFBIG, EIO, ...), or 0 when none is known.
bool WriteJobReplica(const CommandLineParser& parser, const std::wstring& archivePath,
                     const std::wstring& logPath, int* error = nullptr);

struct TelemetryClientDeleter {
  void operator()(ApplicationInsightsTelemetry* client) const;
};
// A telemetry client for one run; may be null (the functions below accept null).
using TelemetryClient = std::unique_ptr<ApplicationInsightsTelemetry, TelemetryClientDeleter>;

TelemetryClient CreateTelemetryClient();
// True when the client is ready to record (cmd/telemetry).
bool InitializeTelemetry(ApplicationInsightsTelemetry* client, const std::wstring& productVersion);

enum class TelemetrySwitchEvent { InvalidTelemetryRegValue, DisableTelemetry, EnableTelemetry };
void SendTelemetryEvent(ApplicationInsightsTelemetry* client, TelemetrySwitchEvent event);
// The events of a finished run, from its run log record. handledPaths
// (HandledPaths in cmd/Telemetry.h) are replaced by their file types in the
// texts of warnings and errors.
void SendRunTelemetry(ApplicationInsightsTelemetry* client, const VyrVorpexLoggerInfo& record,
                      const std::vector<std::wstring>& handledPaths = {});

// Appends the run whose log is at logPath to the history archive at
// historyPath (nothing for an empty historyPath).
void AppendRunHistory(const std::wstring& logPath, const std::wstring& defaultParameterFile,
                      const std::wstring& historyPath, uint32_t buildCounter);

}  // namespace Vorpex
