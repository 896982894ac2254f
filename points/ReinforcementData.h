#pragma once

// What the lattice and the reinforcement analysis hand each other. Both types
// live here, below the lattice, so that the lattice depends on points and not
// the reverse: the lattice fills MReinforcementData and implements
// ReachableBorderQueryOperator; the reinforcement stages read the one and
// call the other.

#include <cstdint>
#include <vector>

#include "geometry/Border.h"
#include "mesh/IslandRecords.h"

namespace Vorpex {

// The candidate nodes of one lattice level.
struct ReinforcementLevel {
  // Lattice nodes that may carry a reinforcement point, as point records
  // whose X and Y are lattice-frame coordinates (internal units), sorted by
  // ascending Y, then X. The reinforcement sweep moves each one into the
  // island it lands in.
  MSupportPointList Candidates;
  int32_t Z = 0;  // the level's z, internal units
};

// Filled by the lattice's initiation when the job generates reinforcements,
// then read by the reinforcement sweep and analysis.
struct MReinforcementData {
  std::vector<ReinforcementLevel> Levels;  // one per lattice level, ascending z
  int32_t FirstZ = 0;                      // z of Levels[0], internal units
  int32_t Step = 0;                        // z distance of two levels, internal units
  // The lattice rotation: the forward 2x3 map (machine to lattice frame)
  // m00, m01, m02, m10, m11, m12 with x' = m00 x + m01 y + m02 and
  // y' = m10 x + m11 y + m12, then the inverse map in the same form. Both are
  // the identity when the lattice is not rotated.
  double Rotation[12] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
};

// The only view of the lattice that the reinforcement analysis receives.
class ReachableBorderQueryOperator {
 public:
  virtual ~ReachableBorderQueryOperator() = default;

  // Fills out with the area the lattice can reach at the layer nearest to z
  // (internal units, machine frame). False, with out empty, when there is
  // nothing to read (no reachable-border file). Not safe for concurrent
  // callers: every caller holds ReachableBorderQueryMutex()
  // (points/ReinforcementAnalysis.h) around the call.
  virtual bool QueryReachableBorder(Border& out, int32_t z) = 0;

 protected:
  ReachableBorderQueryOperator() = default;
  ReachableBorderQueryOperator(const ReachableBorderQueryOperator&) = default;
  ReachableBorderQueryOperator& operator=(const ReachableBorderQueryOperator&) = default;
};

}  // namespace Vorpex
