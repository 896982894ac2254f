/*
 * Defines the reporting hook with an empty body; neither argument is read.
 */
#include "cmd/detail/ParametersEvent.h"

namespace Vorpex::detail {

void SendParametersEvent(ApplicationInsightsTelemetry*, const VyrVorpexParameters&) {}

}  // namespace Vorpex::detail
