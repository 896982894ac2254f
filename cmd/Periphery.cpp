#include "cmd/Periphery.h"

namespace Vorpex {

// No client is ever created yet, so there is nothing to dispose of.
void TelemetryClientDeleter::operator()(ApplicationInsightsTelemetry*) const {}

TelemetryClient CreateTelemetryClient() { return TelemetryClient(); }

bool InitializeTelemetry(ApplicationInsightsTelemetry*, const std::wstring&) { return true; }

void SendTelemetryEvent(ApplicationInsightsTelemetry*, TelemetrySwitchEvent) {}

void SendRunTelemetry(ApplicationInsightsTelemetry*, const VyrVorpexLoggerInfo&, const std::vector<std::wstring>&) {}

}  // namespace Vorpex
