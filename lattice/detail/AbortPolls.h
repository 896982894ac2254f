#pragma once

// How the lattice's passes notice the run's abort flag (platform/Abort.h).
//
// On a tall part one pass over every level can take minutes, and a step
// runs many passes. The passes that walk the levels poll the flag once per
// level (AbortSeen) and return when it is raised, leaving their cells half
// done and Result 18; the step that runs them polls again between its
// passes and stops before anything reads those cells, and the job then
// discards the lattice. A run that is not aborted goes the same way as
// without the polls.

#include "lattice/DiamondGrid.h"
#include "platform/Abort.h"

namespace Vorpex::detail {

inline bool AbortRaised() { return AbortRequested().load() != 0; }

// Result 18 when the flag is raised, unless a failure set its own code
// first (the part marking raises the flag with Result 6); whether it is.
inline bool AbortSeen(MDiamondGrid& g) {
  if (!AbortRaised()) return false;
  int32_t ok = LatticeResultOk;
  g.Result.compare_exchange_strong(ok, LatticeResultAborted);
  return true;
}

}  // namespace Vorpex::detail
