/*
 * Runs one border boolean on M2dBoolean and holds the process-wide switch that RunEngine reads to
 * choose between this engine and Boolean2D. Each call builds its own engine, so only the atomic
 * switch is shared between calls.
 */
#include "geometry/BorderBooleanGraph.h"

#include "geometry/GraphBoolean.h"

namespace Vorpex {

std::atomic<uint8_t>& UseGraphBooleanForBorders() {
  static std::atomic<uint8_t> value{1};
  return value;
}

void RunGraphBorderBoolean(BorderBooleanOperation op, const Border& first, const Border* second, Border& result,
                           const BorderBooleanOptions* options) {
  M2dBoolean engine;
  if (options != nullptr && op != BorderBooleanOperation::Unify) engine.KeepDoubleEdges = options->KeepDoubleEdges;
  engine.AddBorder(first, false);
  if (second != nullptr) engine.AddBorder(*second, op == BorderBooleanOperation::Difference);
  engine.Run(op == BorderBooleanOperation::Intersection ? 1 : 0);
  engine.ExtractResult(result, true);
}

}  // namespace Vorpex
