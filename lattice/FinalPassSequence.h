#pragma once

// The fixed order of the final passes (MDiamondGrid::RunFinalPasses, the
// passes between the final classification run and the foundation), as a
// table of named steps: RunFinalPasses runs it, and benchmarks time it
// pass by pass. Every entry works on the whole lattice on the calling
// thread; only RunBottomConnections reports a failure (through Result),
// after which the sequence stops.

#include <span>

namespace Vorpex {

class MDiamondGrid;

struct MFinalPass {
  const char* Name;
  void (*Run)(MDiamondGrid& grid);
};

// The 33 passes in their order.
std::span<const MFinalPass> FinalPassSequence();

// Whether no group-A member of the lattice's level arrays leads to a node
// outside them (StrutsOffGrid, lattice/CellBits.h): the converters' level
// walk addresses the node at both ends of every member. RunFinalPasses
// checks it on the finished lattice in builds with invariant checks.
bool MembersStayOnGrid(const MDiamondGrid& grid);

}  // namespace Vorpex
