// Region booleans of borders, run on the Boolean2D engine or, while the
// process-wide switch selects it, on the graph boolean.

#include "geometry/Boolean2D.h"
#include "geometry/Border.h"
#include "geometry/BorderBooleanGraph.h"
#include "geometry/Invariant.h"
#include "geometry/detail/BorderChecks.h"

namespace Vorpex {

namespace {

using Operation = BorderBooleanOperation;

bool Simplifies(const BorderBooleanOptions* options) { return !options || options->SimplifyResult; }

// Both engines decide exactly only for points within the coordinate limit;
// operands beyond it are refused before anything is written.
bool Accepted(const Border& first, const Border* second = nullptr) {
  return detail::BorderWithinCoordinateLimit(first) && (!second || detail::BorderWithinCoordinateLimit(*second));
}

void SimplifyResult(Border& result, const BorderBooleanOptions* options) {
  if (!options) {
    result.Simplify(-1);
  } else if (options->SimplifyResult) {
    result.Simplify(options->MaxChordLength);
  }
}

// The engine reads both operands completely before it clears and writes the
// result, so result may be either operand.
void RunEngine(Operation op, const Border& first, const Border* second, Border& result,
               const BorderBooleanOptions* options) {
#ifdef VORPEX_CHECKS
  const bool closedInput = detail::AllContoursClosed(first) && (!second || detail::AllContoursClosed(*second));
#endif
  if (UseGraphBooleanForBorders().load(std::memory_order_relaxed) != 0) {
    RunGraphBorderBoolean(op, first, second, result, options);
  } else {
    Boolean2D::MBooleanEngine engine;
    if (options && op != Operation::Unify) engine.KeepDoubleEdges = options->KeepDoubleEdges;
    if (options) engine.WatchAbort = options->WatchAbort;
    engine.AddBorder(first, false, true);
    if (second) engine.AddBorder(*second, op == Operation::Difference, true);
    engine.Run(op == Operation::Intersection ? 1 : 0);
    engine.ExtractResult(result);
  }
  // Later stages tell outer contours from holes by the attribute.
  VORPEX_INVARIANT(detail::OrientationMatchesArea(result));
  SimplifyResult(result, options);
#ifdef VORPEX_CHECKS
  VORPEX_INVARIANT(!closedInput || detail::AllContoursClosed(result));
#endif
  VORPEX_INVARIANT(!Simplifies(options) || detail::NoZeroLengthSides(result));
}

}  // namespace

template <>
bool Border::Unify(const BorderBooleanOptions* options) {
  if (!Accepted(*this)) return false;
  RunEngine(Operation::Unify, *this, nullptr, *this, options);
  return true;
}

template <>
bool Border::Union(const Border& other, Border& result, const BorderBooleanOptions* options) const {
  if (!Accepted(*this, &other)) return false;
  if (ContourCount == 0) {
    if (&other != &result) result.CopyFrom(other);
  } else if (other.ContourCount == 0) {
    if (this != &result) result.CopyFrom(*this);
  } else {
    RunEngine(Operation::Union, *this, &other, result, options);
  }
  return true;
}

template <>
bool Border::Intersection(const Border& other, Border& result, const BorderBooleanOptions* options) const {
  if (!Accepted(*this, &other)) return false;
  if (ContourCount == 0 || other.ContourCount == 0) {
    result.Clear();
  } else {
    RunEngine(Operation::Intersection, *this, &other, result, options);
  }
  return true;
}

template <>
bool Border::Difference(const Border& other, Border& result, const BorderBooleanOptions* options) const {
  if (!Accepted(*this, &other)) return false;
  if (ContourCount == 0) {
    result.Clear();
  } else if (other.ContourCount == 0) {
    if (this != &result) result.CopyFrom(*this);
  } else {
    RunEngine(Operation::Difference, *this, &other, result, options);
  }
  return true;
}

// The shortcuts copy before they clear: the border cleared may be the operand
// that is to be copied.
template <>
bool Border::MutualDifference(const Border& other, Border& first, Border& second,
                              const BorderBooleanOptions* options) const {
  if (!Accepted(*this, &other)) return false;
  if (ContourCount == 0) {
    if (&other != &second) second.CopyFrom(other);
    if (&first != &second) first.Clear();
    return true;
  }
  if (other.ContourCount == 0) {
    if (this != &first) first.CopyFrom(*this);
    if (&second != &first) second.Clear();
    return true;
  }
  Boolean2D::MBooleanEngine engine;
  if (options) engine.KeepDoubleEdges = options->KeepDoubleEdges;
  engine.AddBorder(*this, false, true);
  engine.AddBorder(other, true, true);
  engine.RunMutualDifference();
  engine.ExtractLevel(first, 0);
  engine.ExtractLevel(second, -1);
  VORPEX_INVARIANT(detail::OrientationMatchesArea(first) && detail::OrientationMatchesArea(second));
  SimplifyResult(first, options);
  SimplifyResult(second, options);
  VORPEX_INVARIANT(!Simplifies(options) || (detail::NoZeroLengthSides(first) && detail::NoZeroLengthSides(second)));
  return true;
}

}  // namespace Vorpex
