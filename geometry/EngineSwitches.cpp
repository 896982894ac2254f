/*
 * Stores the process-wide boolean switches and raises OpenMP's limit on nested active regions to
 * the supported maximum.
 */
#include "geometry/EngineSwitches.h"

#include <omp.h>

#include "geometry/BorderBooleanGraph.h"
#include "geometry/Offsetter.h"

namespace Vorpex {

void SetEngineSwitchesForRun() {
  UseGraphBooleanForBorders().store(0);
  UseGraphBooleanForOffsets().store(0);
}

void EnableNestedParallelism() { omp_set_max_active_levels(omp_get_supported_active_levels()); }

}  // namespace Vorpex
