#pragma once

// The reinforcement sweep: lands the lattice's reinforcement candidates in
// the islands of the parts. Looking upward from a candidate's lattice level,
// the first layer of the common layer grid whose merged part section
// contains the candidate's position (its boundary included) takes it: the
// candidate moves (relinked, not copied) to the end of that island's
// ReinforcementCandidates, with Z := the layer's z and X, Y in part (machine)
// coordinates. A candidate that has not landed by the time the next level is
// reached is dropped, except that when one layer reaches two levels, the
// lower one's candidates stay active for that layer.

#include "mesh/SharedData.h"
#include "points/ReinforcementData.h"

namespace Vorpex {

// Sweeps every global layer of parts from the bottom up, one layer behind
// the island classification: before it gathers layer g it waits for the
// islands marks at g - 1, g and g + 1 (within the grid). data's level lists
// give up their candidates as the layers reach their z (internal units;
// candidates in the lattice frame, sorted by Y, then X); candidates still
// active after the last layer are freed. Each layer is marked
// ReadyReinforcementSwept when done.
//
// Runs on a thread of its own beside the island classification, the point
// stages and the lattice's classification; reads borders through its own
// copy of parts, made at its start on the calling thread; writes only the
// islands' ReinforcementCandidates and the swept marks. True when every
// layer was swept; false on abort (AbortRequested(), polled before every
// layer, after the last and in every wait), after marking every layer not
// yet swept. Candidates placed before stay in their islands.
bool SweepReinforcementLayers(const MMultipleSharedDataWrapper& parts, MReinforcementData& data);

}  // namespace Vorpex
