#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The generator's usage telemetry module. It keeps the events on the user's
// own machine and never opens a network connection: each event becomes one
// line of the file "telemetry.log" in the user's data folder
// (platform/UserDataFolder.h), under "Veltrane". There is no service key and
// no user or machine identifier; what a line holds is exactly what the
// caller hands over.
//
// Line: local time "YYYY-MM-DDThh:mm:ss", a blank, the event name, then for
// each property a blank and key=value. Names, keys and values are UTF-8 with
// '%', '=', blanks, control characters and DEL written as "%XX" (two upper-case
// hex digits of the byte), so one line is one event and splits unambiguously.
namespace Vorpex {

// An event's properties in the order they were added; keys are unique.
using TelemetryProperties = std::vector<std::pair<std::wstring, std::wstring>>;

class ApplicationInsightsTelemetry {
 public:
  // An inert module: events are dropped until InitializeTelemetry succeeds.
  ApplicationInsightsTelemetry() = default;
  ~ApplicationInsightsTelemetry() = default;
  ApplicationInsightsTelemetry(const ApplicationInsightsTelemetry&) = delete;
  ApplicationInsightsTelemetry& operator=(const ApplicationInsightsTelemetry&) = delete;

  // Makes the module ready to record: the folder "<user data folder>/Veltrane"
  // is created (0700) when missing. `programName` ("Vorpex 7.3.0.176") is not
  // recorded. False when the folder cannot be had; the module stays inert.
  bool InitializeTelemetry(const std::wstring& programName);

  // Appends one line (created 0600 when missing; one write call, so lines of
  // processes that record at once do not mix). False when the module is not
  // initialised or the line cannot be written. Never raises.
  bool TrackEvent(const std::wstring& eventName, const TelemetryProperties& properties);

  bool IsInitialized() const { return !m_File.empty(); }
  // The file events go to; empty while inert.
  const std::filesystem::path& File() const { return m_File; }

 private:
  std::filesystem::path m_File;
};

// One event's line without its time and line end: the escaped name and
// key=value pairs, separated by blanks.
std::string FormatTelemetryEvent(const std::wstring& eventName, const TelemetryProperties& properties);

}  // namespace Vorpex
