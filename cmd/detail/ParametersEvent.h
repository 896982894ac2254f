#pragma once

namespace Vorpex {

class ApplicationInsightsTelemetry;
struct VyrVorpexParameters;

namespace detail {

// Reports one parameter set to usage telemetry as the event "Parameters";
// nothing for a null or inert module. Never raises.
void SendParametersEvent(ApplicationInsightsTelemetry* module,
                         const VyrVorpexParameters& parameters);

}  // namespace detail
}  // namespace Vorpex
