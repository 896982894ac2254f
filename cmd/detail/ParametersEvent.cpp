#include "cmd/detail/ParametersEvent.h"

#include "cmd/Telemetry.h"
#include "cmd/telemetry/ApplicationInsightsTelemetry.h"

namespace Vorpex::detail {

void SendParametersEvent(ApplicationInsightsTelemetry* module, const VyrVorpexParameters& parameters) {
  if (module == nullptr || !module->IsInitialized()) return;
  try {
    module->TrackEvent(L"Parameters", ParametersEventProperties(parameters));
  } catch (...) {
    // Telemetry never fails a job set-up.
  }
}

}  // namespace Vorpex::detail
