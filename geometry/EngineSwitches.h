#pragma once

// Process-wide settings that a job makes before the engine runs.

namespace Vorpex {

// The engine as a job runs it: both boolean switches
// (UseGraphBooleanForBorders, UseGraphBooleanForOffsets) at 0, so borders and
// offsets unite on Boolean2D. Both are 1 at program start; the job calls this
// at the start of every run, and benchmarks and tests at their start.
void SetEngineSwitchesForRun();

// Lets OpenMP regions open inside OpenMP regions (the point and lattice stages
// nest them), up to the runtime's supported depth. Once per program, before
// the first region.
void EnableNestedParallelism();

}  // namespace Vorpex
