#include "cmd/Periphery.h"

namespace Vorpex {

bool LoadConfigurationFile(const std::wstring&, DevConfiguration& configuration) {
  configuration = DevConfiguration{};
  return false;
}

bool ReplayJobReplica(DevConfiguration&, CommandLineParser&, LogMessage&) { return true; }

bool WriteJobReplica(const CommandLineParser&, const std::wstring&, const std::wstring&) { return false; }

// No client is ever created yet, so there is nothing to dispose of.
void TelemetryClientDeleter::operator()(ApplicationInsightsTelemetry*) const {}

TelemetryClient CreateTelemetryClient() { return TelemetryClient(); }

bool InitializeTelemetry(ApplicationInsightsTelemetry*, const std::wstring&) { return true; }

void SendTelemetryEvent(ApplicationInsightsTelemetry*, TelemetrySwitchEvent) {}

void SendRunTelemetry(ApplicationInsightsTelemetry*, const VyrVorpexLoggerInfo&) {}

void AppendRunHistory(const std::wstring&, const std::wstring&, const std::wstring&, uint32_t) {}

}  // namespace Vorpex
