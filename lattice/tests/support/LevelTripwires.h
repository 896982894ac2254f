#pragma once

// Tripwires on a lattice's level arrays: each wired level's cells are moved
// into a mapping of their own that allows no access, and the first read or
// write of it faults; the fault handler notes the level, opens the mapping
// and lets the access go on. So a test counts the levels a pass reads,
// whatever it would change in them, or (RaiseAbortOnTrip) raises the abort
// flag at the first access, in the middle of the pass's work.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lattice/DiamondGrid.h"

namespace Vorpex::testing {

// Levels first to last of a grid behind tripwires, for the object's life;
// the grid gets its own arrays back at the end. One set at a time.
class LevelTripwires {
 public:
  LevelTripwires(MDiamondGrid& g, uint64_t first, uint64_t last);
  ~LevelTripwires();
  LevelTripwires(const LevelTripwires&) = delete;
  LevelTripwires& operator=(const LevelTripwires&) = delete;

  // Every level behind a closed tripwire again.
  void Arm();
  // The levels read or written since the last Arm.
  uint64_t Tripped() const;
  uint64_t Count() const { return originals_.size(); }
  // Whether the first access after Arm raises the abort flag
  // (platform/Abort.h) as well, from the fault handler.
  static void RaiseAbortOnTrip(bool raise);

 private:
  MDiamondGrid& g_;
  uint64_t first_;
  size_t size_ = 0;
  std::vector<Cell*> originals_;
};

}  // namespace Vorpex::testing
