#pragma once

namespace Vorpex {

class ApplicationInsightsTelemetry;
struct VyrVorpexParameters;

namespace detail {

// Reports one parameter set to usage telemetry. The program has no telemetry
// module yet: the call is a hook that sends nothing.
void SendParametersEvent(ApplicationInsightsTelemetry* module,
                         const VyrVorpexParameters& parameters);

}  // namespace detail
}  // namespace Vorpex
