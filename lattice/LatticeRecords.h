#pragma once

// The small records a job reads from the lattice after a run: fault points,
// connection counts, the lattice's result codes and its states.

#include <cstdint>

namespace Vorpex {

// A position at which a connection could not be built: machine frame,
// internal units (10000 per mm). The job lists each as "(x, y, z)" under
// "Number of grid upwards to part faults: ", "Number of gusset upwards to part
// faults: " or "Number of gusset downwards to part faults: ".
struct MFaultPoint {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;

  friend bool operator==(const MFaultPoint&, const MFaultPoint&) = default;
};

// The five counters of one connection category, named as the run log names
// them. Connection kinds map onto them: ugr2p (0) -> NUGr2P, ugu2p (1) ->
// NUGu2P, up2p (2) -> NP2P, dgu2p (3) -> NDGu2P, uf2p (4) -> NUF2P.
struct MConnectionCountGroup {
  uint64_t NUGr2P = 0;
  uint64_t NUF2P = 0;
  uint64_t NUGu2P = 0;
  uint64_t NDGu2P = 0;
  uint64_t NP2P = 0;

  friend bool operator==(const MConnectionCountGroup&, const MConnectionCountGroup&) = default;
};

// Connection counts by category: Groups[0] normal, [1] balancing
// reinforcement, [2] suction reinforcement.
struct MConnectionCounts {
  MConnectionCountGroup Groups[3];

  friend bool operator==(const MConnectionCounts&, const MConnectionCounts&) = default;
};

// The codes MDiamondGrid::Result takes. They are the job's own result codes
// (same numbers), so the job copies Result into its code unchanged and shows
// its message for it.
enum LatticeResult : int32_t {
  LatticeResultOk = 0,
  LatticeResultUninitialized = 1,        // "Operation uninitialized": constructed, not yet set up
  LatticeResultEmptyInput = 2,           // "The input is empty": fewer than 2 layers
  LatticeResultNonManifold = 6,          // "Non manifold input": a part contour is not closed
  LatticeResultNoSpaceBelowPart = 9,     // "There is not enough space between the part and the machine platform"
  LatticeResultBadParameters = 14,       // "Parameters incorrect and/or uninitialized"
  LatticeResultOutsideEnvelope = 16,     // "The part exceeds the build envelope's bounds"
  LatticeResultNoRoomForSupport = 17,    // "Not enough room to properly support the part"
  LatticeResultAborted = 18,             // "Operation aborted by user"
  LatticeResultNoSupportPoints = 21,     // "Unknown error": no support point in any part
  LatticeResultFileError = 21,           // "Unknown error": the reachable-border file cannot be made,
                                         // written or closed
};

// MDiamondGrid::State. A lattice moves up through 1 to 6 and is not reused.
enum LatticeState : uint8_t {
  LatticeStateError = 0,        // ClassifyConnections called before the cells existed
  LatticeStateConstructed = 1,  // parameters may be set
  LatticeStateSetUp = 2,        // pitches, extents and the lattice globals are valid
  LatticeStateCellsBuilt = 3,   // cells allocated, clipped, parts marked, columns built
  LatticeStateInitiated = 4,    // snapshot saved, reinforcement data filled when asked
  LatticeStateClassified = 5,   // the job's classification thread has ended (also early)
  LatticeStateFinal = 6,        // the final passes succeeded; the lattice is only read from here on
};

}  // namespace Vorpex
