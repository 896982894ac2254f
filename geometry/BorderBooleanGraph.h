#pragma once

// The graph boolean path of the border booleans, and the process-wide switch
// that selects it.

#include <atomic>
#include <cstdint>

#include "geometry/Border.h"

namespace Vorpex {

// 0: the border booleans (Unify, Union, Intersection, Difference) run on
// Boolean2D; any other value: on the graph boolean. 1 at program start; the
// job sets it to 0 at the start of every run (SetEngineSwitchesForRun,
// geometry/EngineSwitches.h) and nothing else writes it.
// MutualDifference always runs on Boolean2D.
std::atomic<uint8_t>& UseGraphBooleanForBorders();

// Sets the switch for a scope (tests) and restores the previous value.
class ScopedGraphBooleanForBorders {
 public:
  explicit ScopedGraphBooleanForBorders(uint8_t value) : Saved(UseGraphBooleanForBorders().exchange(value)) {}
  ~ScopedGraphBooleanForBorders() { UseGraphBooleanForBorders().store(Saved); }
  ScopedGraphBooleanForBorders(const ScopedGraphBooleanForBorders&) = delete;
  ScopedGraphBooleanForBorders& operator=(const ScopedGraphBooleanForBorders&) = delete;

 private:
  uint8_t Saved;
};

enum class BorderBooleanOperation { Unify, Union, Intersection, Difference };

// One engine run of the graph boolean: first, then second (reversed for
// Difference; null for Unify) are loaded, and the boundary of winding > 0
// (> 1 for Intersection) is written into result, which is cleared first and
// may be either operand. Outer contours run clockwise, holes counter-
// clockwise; open chains are kept. options (may be null) pass KeepDoubleEdges
// except for Unify. The result is not simplified: the front does that.
void RunGraphBorderBoolean(BorderBooleanOperation op, const Border& first, const Border* second, Border& result,
                           const BorderBooleanOptions* options);

}  // namespace Vorpex
