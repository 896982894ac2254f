/*
 * Puts free functions around the telemetry client that accept null, so a caller needs neither its
 * class definition nor a check. The client is created, then initialized; until then a run's events
 * are not sent.
 */
#include "cmd/Periphery.h"

#include <new>

#include "cmd/Telemetry.h"
#include "cmd/telemetry/ApplicationInsightsTelemetry.h"

namespace Vorpex {

// The header only forward-declares the client, so the delete stands here, where the class is
// complete and its destructor is known.
void TelemetryClientDeleter::operator()(ApplicationInsightsTelemetry* client) const { delete client; }

// Gives null when the allocation fails, and the run goes on without telemetry.
TelemetryClient CreateTelemetryClient() { return TelemetryClient(new (std::nothrow) ApplicationInsightsTelemetry()); }

bool InitializeTelemetry(ApplicationInsightsTelemetry* client, const std::wstring& productVersion) {
  return client != nullptr && client->InitializeTelemetry(productVersion);
}

void SendTelemetryEvent(ApplicationInsightsTelemetry* client, TelemetrySwitchEvent event) {
  if (client == nullptr) return;
  switch (event) {
    case TelemetrySwitchEvent::InvalidTelemetryRegValue:
      client->TrackEvent(L"InvalidTelemetryRegValue", {});
      break;
    case TelemetrySwitchEvent::DisableTelemetry:
      client->TrackEvent(L"DisableTelemetry", {});
      break;
    case TelemetrySwitchEvent::EnableTelemetry:
      client->TrackEvent(L"EnableTelemetry", {});
      break;
  }
}

void SendRunTelemetry(ApplicationInsightsTelemetry* client, const VyrVorpexLoggerInfo& record,
                      const std::vector<std::wstring>& handledPaths) {
  // An inert module drops every event: the report is not even built.
  if (client == nullptr || !client->IsInitialized()) return;
  // Building the list is covered too; a throw midway drops the remaining events, while those
  // already tracked stay handed over.
  try {
    for (const TelemetryEvent& event : RunTelemetryEvents(record, handledPaths)) {
      client->TrackEvent(event.Name, event.Properties);
    }
  } catch (...) {
    // Telemetry never fails a run.
  }
}

}  // namespace Vorpex
