#pragma once

// The environment every engine test program (geometry, mesh, points, lattice,
// lattice output) runs in, as a job runs the engine: both boolean switches
// at 0, nested OpenMP regions enabled, the registry stand-in in a private
// temporary folder.

#include <cstdint>
#include <filesystem>

namespace Vorpex::testing {

// The values of UseGraphBooleanForBorders and UseGraphBooleanForOffsets
// before the environment set them to 0.
extern uint8_t BorderSwitchAtProgramStart;
extern uint8_t OffsetSwitchAtProgramStart;

// The temporary folder that holds both registry hives for the whole test
// program (mode 0700, removed at its end); empty before the environment is
// set up.
const std::filesystem::path& EnvironmentRegistryFolder();

}  // namespace Vorpex::testing
