#pragma once

// The reinforcement-data fill as one sequence, with the one choice it leaves
// open: what its two re-opening steps add to the working members.
//
// The steps run after the cell construction and before InitiateGrid's final
// grounding: data's levels, the grounding pass, MarkPartUndersides,
// FillReinforcementData, the working members cleared outside
// ReinforcementKeep, the grounding pass again, RecordReinforcedCells and
// MarkReinforcementContacts. An abort ends the sequence between its steps
// and the level walks of the width counts and the data fill between
// levels (lattice/detail/AbortPolls.h); InitiateGrid then stops with
// Result 18.
//
// Re-opening. Around a node just below a part underside the fill may give
// members back that the lattice lost, and records them in ReinforcedCells
// for the final classification to replay:
// - around the underside node itself (the node over it has the part in the
//   pitch below it) nothing is added under either choice. That node's
//   members lead into the part, and the width counts that follow read these
//   members: anything added there would change the columns, and so the
//   counts and node records of the fill;
// - under a listed node (the 3 x 3 block in the array two below its own
//   and in the arrays of its free-standing stack below that), Footprint adds
//   the members the footprint group holds (bits 5-9: the members the
//   platform, the offset area and the beam's reach around the parts allow)
//   to the working members. Those arrays are counted already when this
//   runs, so the counts and node records do not depend on the choice.
// A height budget is never read as members.

#include <cstdint>

#include "lattice/DiamondGrid.h"
#include "points/ReinforcementData.h"

namespace Vorpex::detail {

enum class StrutReopening : uint8_t {
  None,       // nothing is re-opened; ReinforcedCells stays empty
  Footprint,  // under listed nodes, the footprint members become working members
};

// The choice the lattice runs with.
inline constexpr StrutReopening kLatticeStrutReopening = StrutReopening::Footprint;

// The whole fill, as InitiateGrid runs it (grid in State 3 or later).
void FillReinforcement(MDiamondGrid& grid, MReinforcementData& data, StrutReopening reopening);

// FillReinforcementData with the given re-opening.
void FillReinforcementData(MDiamondGrid& grid, MReinforcementData& data, StrutReopening reopening);

// True when the cell carries: its vertical member, or at least two of its
// four struts (bits 0-4 of bits).
inline bool Carries(uint64_t bits) {
  const uint64_t c = bits & 0xFFFFFFFFull;
  return ((c & 0x1F) & ((c - 1) | 0x10)) != 0;
}

}  // namespace Vorpex::detail
