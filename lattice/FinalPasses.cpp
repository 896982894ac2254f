// The final pass sequence: the fixed order of passes that turns the
// classified lattice into the finished one (State 6) that the converters
// draw. Abort requests are read before and after the final classification
// run and after every pass (a pass over a tall lattice may take seconds);
// of the passes only the bottom-connection pass can fail, with its own
// code.

#include <cstdint>
#include <iterator>
#include <span>

#include "lattice/DiamondGrid.h"
#include "lattice/FinalPassSequence.h"
#include "lattice/ConnectionTrimmer.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/FinalPassCells.h"
#include "geometry/Invariant.h"
#include "mesh/SliceFileStack.h"
#include "platform/Abort.h"

namespace Vorpex {

namespace {

bool HasNoSupportData(const MDiamondGrid& g) {
  return g.NoSupportTriangleCount != 0 || (g.NoSupportSlices != nullptr && g.NoSupportSlices->LayerCount() != 0);
}

// Passes 15 and 25: group B from its snapshot, and group B merged into A.
void RestoreGroupB(MDiamondGrid& g) {
  for (Cell* level : detail::Arrays(g)) {
    if (detail::AbortSeen(g)) return;
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      uint64_t& bits = level[i].Bits;
      bits = (bits & ~Cell::GroupB) | ((bits >> detail::kSnapshotBShift) & Cell::GroupA) << Cell::GroupBShift;
    }
  }
}

void MergeGroupBIntoA(MDiamondGrid& g) {
  for (Cell* level : detail::Arrays(g)) {
    if (detail::AbortSeen(g)) return;
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      uint64_t& bits = level[i].Bits;
      bits |= (bits >> Cell::GroupBShift) & Cell::GroupA;
    }
  }
}

void ReduceHullOrBuildColumns(MDiamondGrid& g) {
  if (g.MinimizePerforations != 0) {
    g.BuildInteriorColumns();
  } else {
    g.ReduceHull();
  }
}

constexpr MFinalPass kPasses[] = {
    {"RestoreSnapshot", [](MDiamondGrid& g) { g.RestoreSnapshot(); }},
    {"LiftColumnWidthLimit", [](MDiamondGrid& g) { g.LiftColumnWidthLimit(); }},
    {"GrowColumns(1)", [](MDiamondGrid& g) { g.GrowColumns(1); }},
    {"ChooseGridJoins", [](MDiamondGrid& g) { g.ChooseGridJoins(); }},
    {"RestoreWorkingEdges", [](MDiamondGrid& g) { g.RestoreWorkingEdges(); }},
    {"GrowColumns(0)", [](MDiamondGrid& g) { g.GrowColumns(0); }},
    {"FilterReachSeeds", [](MDiamondGrid& g) { g.FilterReachSeeds(); }},
    {"GroundEdges", [](MDiamondGrid& g) { g.GroundEdges(); }},
    {"PruneGroupB", [](MDiamondGrid& g) { g.PruneGroupB(); }},
    {"ChoosePaths", [](MDiamondGrid& g) { g.ChoosePaths(); }},
    {"PruneGroupB", [](MDiamondGrid& g) { g.PruneGroupB(); }},
    {"GroundGroupBOnParts", [](MDiamondGrid& g) { g.GroundGroupBOnParts(); }},
    {"AttachConnections", [](MDiamondGrid& g) { g.AttachConnections(); }},
    {"RepairGussetJoins", [](MDiamondGrid& g) { g.RepairGussetJoins(); }},
    {"RestoreGroupB", RestoreGroupB},
    {"PruneGroupB", [](MDiamondGrid& g) { g.PruneGroupB(); }},
    {"ChoosePaths", [](MDiamondGrid& g) { g.ChoosePaths(); }},
    {"PruneGroupB", [](MDiamondGrid& g) { g.PruneGroupB(); }},
    {"SettleDownwardsStarts", [](MDiamondGrid& g) { g.SettleDownwardsStarts(); }},
    {"GroundGroupBOnDownwards", [](MDiamondGrid& g) { g.GroundGroupBOnDownwards(); }},
    {"FindBareJoins, ResolveBareJoins",
     [](MDiamondGrid& g) {
       if (g.FindBareJoins()) g.ResolveBareJoins();
     }},
    {"PruneUnreachedEdges", [](MDiamondGrid& g) { g.PruneUnreachedEdges(); }},
    {"GroundEdges", [](MDiamondGrid& g) { g.GroundEdges(); }},
    {"FinishGroupB", [](MDiamondGrid& g) { g.FinishGroupB(); }},
    {"MergeGroupBIntoA", MergeGroupBIntoA},
    {"ClassifyHull", [](MDiamondGrid& g) { g.ClassifyHull(); }},
    {"ReduceInnerHull", [](MDiamondGrid& g) { g.ReduceInnerHull(); }},
    {"ReduceHull or BuildInteriorColumns", ReduceHullOrBuildColumns},
    {"PruneUnjoinedEdges", [](MDiamondGrid& g) { g.PruneUnjoinedEdges(); }},
    {"GroundEdgesOnDownwards", [](MDiamondGrid& g) { g.GroundEdgesOnDownwards(); }},
    {"MarkReachedFromAbove", [](MDiamondGrid& g) { g.MarkReachedFromAbove(); }},
    {"RunBottomConnections", [](MDiamondGrid& g) { g.RunBottomConnections(); }},
    {"DropRedundantDownwards", [](MDiamondGrid& g) { g.DropRedundantDownwards(); }},
};

static_assert(std::size(kPasses) == 33, "the final sequence has 33 passes");

// The failure path: an abort becomes Result 18; any failure empties the
// connection lists and clears every cell's members and marks (bits 0-31),
// so a later conversion draws nothing, and reports false, also for a
// lattice that was already finished.
bool Fail(MDiamondGrid& g, bool aborted) {
  if (aborted) g.Result = LatticeResultAborted;
  if (g.Result == LatticeResultOk) return g.State == LatticeStateFinal;
  g.RegularConnections.clear();
  g.VerticalConnections.clear();
  g.DownwardsConnections.clear();
  for (Cell* level : detail::Arrays(g)) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) level[i].Bits &= ~Cell::LowWord;
  }
  return false;
}

}  // namespace

std::span<const MFinalPass> FinalPassSequence() { return kPasses; }

bool MembersStayOnGrid(const MDiamondGrid& g) {
  for (Cell* level : detail::Arrays(g)) {
    for (uint64_t row = 0, i = 0; row < g.RowCount; ++row) {
      for (uint64_t column = 0; column < g.CellsPerRow; ++column, ++i) {
        if (StrutsOffGrid(level[i].Bits, column, row, g.CellsPerRow, g.RowCount) != 0) return false;
      }
    }
  }
  return true;
}

bool MDiamondGrid::RunFinalPasses() {
  bool aborted = AbortRequested().load() != 0;
  if (State < LatticeStateCellsBuilt || State > LatticeStateClassified) return Fail(*this, aborted);
  if (aborted || Result != LatticeResultOk) return Fail(*this, aborted);
  ClassifyConnections(true);
  const bool noSupport = HasNoSupportData(*this);
  if (noSupport && Result == LatticeResultOk) IgnoredConnectionCount += TrimUpperTips(*this);
  aborted = AbortRequested().load() != 0;
  if (aborted || Result != LatticeResultOk) return Fail(*this, aborted);

  // The bottom-connection pass stops with a code of its own (an open
  // contour in a part's layer); the lattice is then not finished.
  for (const MFinalPass& pass : kPasses) {
    pass.Run(*this);
    if (Result != LatticeResultOk) return Fail(*this, false);
    if (detail::AbortRaised()) return Fail(*this, true);
  }

  if (noSupport) {
    uint64_t removedDownwards = 0;
    IgnoredConnectionCount += TrimLowerEnds(*this, removedDownwards);
    if (removedDownwards != 0) {
      RemarkDownwardsStarts();
      GroundEdgesOnDownwards();
      IgnoredConnectionCount += RemoveStrandedConnections();
    }
  }
  BuildFoundationGrid();
  ShapeFoundationConnections();
  if (detail::AbortRaised()) return Fail(*this, true);
  if (Baseplate != 0 && !BuildBaseplateBorders()) {
    Result = LatticeResultOutsideEnvelope;
    return Fail(*this, false);
  }
  // The baseplate's layers stop at the flag, half built.
  if (detail::AbortRaised()) return Fail(*this, true);
  VORPEX_INVARIANT(MembersStayOnGrid(*this));
  State = LatticeStateFinal;
  return true;
}

}  // namespace Vorpex
