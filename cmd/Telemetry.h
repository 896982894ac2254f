#pragma once

#include <string>
#include <vector>

#include "cmd/CommandLine.h"
#include "cmd/RunAftermath.h"
#include "cmd/telemetry/ApplicationInsightsTelemetry.h"
#include "parameters/Parameters.h"
#include "runlog/LoggerInfo.h"

// The usage telemetry events of the generator and their property texts.
// Numbers are written without regard to the locale: integers in decimal,
// doubles and floats in fixed notation with six decimals ("0.125000"),
// booleans "0" or "1". The events go to the telemetry module
// (cmd/telemetry), which keeps them on this machine.
namespace Vorpex {

struct TelemetryEvent {
  std::wstring Name;
  TelemetryProperties Properties;
  bool operator==(const TelemetryEvent&) const = default;
};

// The extension of a path's last component ("/" or "\" separate
// components), from its last "." with the dot and the case kept; empty when
// that component has no ".".
std::wstring TelemetryFileType(const std::wstring& path);
// Fixed notation with six decimals; the largest double in all its digits.
std::wstring TelemetryNumber(double value);

// Every path a run handled: the files and folders of its settings, the names
// derived from its inputs (run log, point files), its zip folders and the
// file names its record holds, each with the folder it lies in.
std::vector<std::wstring> HandledPaths(const CommandLineSettings& settings,
                                       const std::vector<ZipDestination>& zips,
                                       const VyrVorpexLoggerInfo& record);

// The run report: SystemInfo, GeneralInfo, PartInfo per part, SupportInfo,
// OutputFileInfo per support output file, Warning per warning, Error per
// error. In the texts of warnings and errors every handled path (longest
// first) is replaced by its file type.
std::vector<TelemetryEvent> RunTelemetryEvents(const VyrVorpexLoggerInfo& record,
                                               const std::vector<std::wstring>& handledPaths);

// The properties of the "Parameters" event of one parameter set.
TelemetryProperties ParametersEventProperties(const VyrVorpexParameters& parameters);

}  // namespace Vorpex
