#pragma once

// The parallel regions a test program opens with a team: the program's own
// entries of the OpenMP runtime (GCC's GOMP_parallel and
// GOMP_parallel_sections) stand before the runtime's, count each region
// asked for with a thread count other than 1 (0 is the runtime's default
// team, whatever the machine's processors) and hand it on. A region whose
// if clause or team size keeps it on its caller asks for 1 and wakes no
// member; any other wakes or starts its members, who spin idle in the
// runtime's wait after it, so a stage that stops at the abort flag must
// not open one. Counted over every thread of the program.

#include <cstdint>

namespace Vorpex::testing {

uint64_t TeamRegionsOpened();

}  // namespace Vorpex::testing
