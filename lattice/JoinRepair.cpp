// The short passes of the final sequence that repair joins, re-mark the
// downward starts and remove connections that lost their footing: each is
// one loop over the cells or over one connection list.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/ClassificationCells.h"
#include "lattice/detail/FinalPassCells.h"

namespace Vorpex {

namespace {

using detail::CellAt;
using detail::NodeIndex;

// The cell of a connection point: the array whose node level is the point's
// z, the column and row of its x and y; null outside the lattice.
Cell* CellOfPoint(const MDiamondGrid& g, const MConnectionPoint& p) {
  // The node at array k lies k + 1 pitches above the bottom: with LatticeBottomZ 50 and pitch 100,
  // z 250 gives 200 / 100 - 1 = 1. A point less than one pitch above the bottom gives -1.
  const int64_t level = (int64_t{p.Z} - g.LatticeBottomZ) / g.VerticalPitch - 1;
  return CellAt(g, level, NodeIndex(p.X, g.ColumnOriginX, g.HalfDiamondWidth),
                NodeIndex(p.Y, g.RowOriginY, g.HalfDiamondWidth));
}

// A connection whose join lost its members becomes part to part: its
// contact point goes, and the next point rises by the stem's margin.
void MakePartToPart(MUpwardsRegularConnection& c) {
  // With a single point there is no next point to take over, so the connection keeps its kind too.
  if (c.Points.size() < 2) return;
  c.Points.erase(c.Points.begin());
  if (IsSet(c.Stem.MarginEnd)) {
    c.Points.front().Z = static_cast<int32_t>(int64_t{c.Points.front().Z} + c.Stem.MarginEnd);
  }
  // The new kind also exempts the connection from RemoveStrandedConnections, which tests UGr2P and
  // UGu2P alone.
  c.Kind = UP2P;
}

constexpr uint64_t kJoins = Cell::GridJoin | Cell::GussetJoin;

}  // namespace

// Widths are recounted with the limit lifted, and the hull marks are set from that recount; only
// then is a limit derived again from the supported height. An abort returns with the limit still
// lifted.
void MDiamondGrid::LiftColumnWidthLimit() {
  if (ColumnWidthLimit == UINT64_MAX) return;
  ColumnWidthLimit = UINT64_MAX;
  ComputeWidthCounts();
  for (Cell* level : detail::Arrays(*this)) {
    if (detail::AbortSeen(*this)) return;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) detail::Assign(level[i], Cell::HullNode, level[i].StackCount() == 0);
  }
  // The highest layer of any part that holds a support point.
  int32_t h = 0;
  if (Parts != nullptr) {
    for (const MMultipleSharedDataWrapper::Entry& entry : Parts->Entries()) {
      const std::vector<MSharedDataLayer>& layers = std::as_const(*entry.Part).Layers();
      // Layers are walked from the top down and the walk ends at h, so a part can only raise the
      // height found so far.
      for (auto layer = layers.rbegin(); layer != layers.rend() && layer->Z > h; ++layer) {
        bool holds = false;
        for (const MIslandRecord& island : layer->Islands) holds = holds || island.Points.Count != 0;
        if (holds) {
          h = layer->Z;
          break;
        }
      }
    }
  }
  if (h >= EnvelopeMaxZ) return;
  // The set-up's rule with h in place of the envelope's top: a negative
  // level count (h below two pitches) turns into a very large bound.
  const int32_t levels = h / VerticalPitch - 2;
  const uint64_t ratio = ColumnHeightToWidthRatio == 0 ? 1 : ColumnHeightToWidthRatio;
  // For h 10000, pitch 1000 and ratio 5, levels is 8 and the bound 8 / 5 * 2 + 2 = 4. An offset of
  // 3 is below it and sets the limit to max(3 / 2, 2) = 2; an offset of 4 leaves it lifted.
  const uint64_t bound = static_cast<uint64_t>(static_cast<int64_t>(levels)) / ratio * 2 + 2;
  if (MaxOffsetAroundPart < bound) ColumnWidthLimit = std::max<uint64_t>(MaxOffsetAroundPart / 2, 2);
}

void MDiamondGrid::FilterReachSeeds() {
  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      // Array 0 loses every seed; higher up a seed survives only in a stable cell.
      if (k == 0 || !detail::Stable(level[i].Bits)) level[i].Bits &= ~Cell::ReachSeed;
    }
  }
}

// Takes members back from snapshot B where the cell below still has a group A bit. Arrays run
// upwards, so that lower cell has already had its own repair.
void MDiamondGrid::RepairGussetJoins() {
  const detail::ArrayShape shape{RowCount, CellsPerRow};
  for (uint64_t k = 1; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* upper = LevelCells[k];
    const Cell* lower = LevelCells[k - 1];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = upper[i].Bits;
      if ((bits & Cell::GussetJoin) == 0) continue;
      int gained = 0;
      for (const uint64_t member : Cell::MemberOrder) {
        uint64_t j = 0;
        if ((bits & (member << detail::kSnapshotBShift)) == 0 || !shape.Below(i, member, j)) continue;
        if ((lower[j].Bits & Cell::GroupA) == 0) continue;
        bits |= member | Cell::GridJoin;
        ++gained;
      }
      // Without a grid join nothing was regained and none existed before, so the cell stays as it
      // was. Otherwise one regained member keeps the gusset mark but costs group B, while two or
      // more make it a plain grid join.
      if ((bits & Cell::GridJoin) == 0) continue;
      if (gained < 2) {
        bits &= ~Cell::GroupB;
      } else {
        bits &= ~Cell::GussetJoin;
      }
    }
  }
}

// Besides searching, this strips the bits outside LowWord from each cell, so the loop can't stop
// at the first hit. False can also mean an abort, with only some arrays stripped.
bool MDiamondGrid::FindBareJoins() {
  bool found = false;
  for (Cell* level : detail::Arrays(*this)) {
    if (detail::AbortSeen(*this)) return false;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = level[i].Bits;
      if ((bits & kJoins) != 0 && (bits & (Cell::Members | Cell::DownwardsStart)) == 0) found = true;
      bits &= Cell::LowWord;
    }
  }
  return found;
}

void MDiamondGrid::ResolveBareJoins() {
  const detail::ArrayShape shape{RowCount, CellsPerRow};
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if ((c.Kind != UGu2P && c.Kind != UGr2P) || c.Points.empty()) continue;
    // This reference points into c.Points, which MakePartToPart erases from; each branch that
    // calls it must therefore leave the iteration at once.
    const MConnectionPoint& end = c.Points.back();
    Cell* n = CellOfPoint(*this, end);
    if (n == nullptr || (n->Bits & kJoins) == 0) continue;
    const bool nearWall = (c.Flags2 & MUpwardsConnection::NearWall) != 0;
    if (c.Kind == UGr2P) {
      if ((n->Bits & (Cell::GroupA | Cell::DownwardsStart)) == 0 && nearWall) MakePartToPart(c);
      continue;
    }
    if ((n->Bits & (Cell::GroupB | Cell::DownwardsStart)) != 0) continue;
    if (nearWall) {
      MakePartToPart(c);
      continue;
    }
    if ((n->Bits & (Cell::FootprintVertical << Cell::SnapshotShift)) != 0) continue;
    // A later gusset connection ending at this node sees the mark and is skipped by the test
    // above.
    if (n->Has(Cell::OnPart)) n->Bits |= Cell::DownwardsStart;
    // The node's own array and the one below it.
    const int64_t k = (int64_t{end.Z} - LatticeBottomZ) / VerticalPitch - 1;
    // Array 0 has no array beneath it to take members from.
    if (k < 1) continue;
    Cell* lower = LevelCells[static_cast<uint64_t>(k - 1)];
    const uint64_t i = static_cast<uint64_t>(n - LevelCells[static_cast<uint64_t>(k)]);
    for (const uint64_t member : {Cell::EdgeMinusX, Cell::EdgePlusX, Cell::EdgeMinusY, Cell::EdgePlusY}) {
      uint64_t j = 0;
      if ((n->Bits & (member << detail::kSnapshotBShift)) == 0 || !shape.Below(i, member, j)) continue;
      if (!lower[j].Has(Cell::OnPart)) continue;
      // The member returns to group B, and the cell it leads to becomes a downward start because
      // it lies on the part.
      n->Bits |= member << Cell::GroupBShift;
      lower[j].Bits |= Cell::DownwardsStart;
    }
  }
}

void MDiamondGrid::DropRedundantDownwards() {
  const int64_t w = HalfBottomContactWidth;
  for (auto it = DownwardsConnections.begin(); it != DownwardsConnections.end();) {
    // Taken before the erase, which invalidates it; the loop relies on a container whose erase
    // leaves other iterators valid, as std::list does.
    const auto next = std::next(it);
    const MDownwardsConnection& c = *it;
    if (c.Kind != DGu2P || c.Points.empty()) {
      it = next;
      continue;
    }
    const MConnectionPoint& start = c.Points.front();
    const MConnectionPoint& end = c.Points.back();
    const int64_t dx = int64_t{start.X} - end.X;
    const int64_t dy = int64_t{start.Y} - end.Y;
    // The connection must drop more than one pitch and stay nearly vertical. With pitch 100 and w
    // 30, a drop of 150 with offsets 10 and 20 qualifies, since 500 < 900; a drop of exactly 100
    // doesn't.
    if (int64_t{start.Z} - end.Z > VerticalPitch && dx * dx + dy * dy < w * w) {
      const int64_t k = (int64_t{start.Z} - LatticeBottomZ) / VerticalPitch - 1;
      Cell* s = CellOfPoint(*this, start);
      if (s != nullptr && k != 0 && s->Has(Cell::FootprintVertical)) {
        const uint64_t i = static_cast<uint64_t>(s - LevelCells[static_cast<uint64_t>(k)]);
        if (LevelCells[static_cast<uint64_t>(k - 1)][i].Has(Cell::DownwardsStart)) {
          // Clearing the mark affects later iterations: a connection starting one array higher no
          // longer finds a start beneath it and is kept, so the result depends on list order.
          s->Bits &= ~Cell::DownwardsStart;
          DownwardsConnections.erase(it);
        }
      }
    }
    it = next;
  }
}

// Rebuilds the marks from the connection list alone, so a mark without a connection starting there
// disappears. The pass has no abort poll and therefore can't end half cleared.
void MDiamondGrid::RemarkDownwardsStarts() {
  for (Cell* level : detail::Arrays(*this)) {
    for (uint64_t i = 0; i < CellsPerLevel; ++i) level[i].Bits &= ~Cell::DownwardsStart;
  }
  for (const MDownwardsConnection& c : DownwardsConnections) {
    if (c.Points.empty()) continue;
    if (Cell* s = CellOfPoint(*this, c.Points.front())) s->Bits |= Cell::DownwardsStart;
  }
}

uint64_t MDiamondGrid::RemoveStrandedConnections() {
  uint64_t removed = 0;
  const auto sweep = [&](auto& list) {
    for (auto it = list.begin(); it != list.end();) {
      bool stranded = false;
      if ((it->Kind == UGr2P || it->Kind == UGu2P) && !it->Points.empty()) {
        const Cell* end = CellOfPoint(*this, it->Points.back());
        // An end outside the lattice counts as stranded, just like a node without group A.
        stranded = end == nullptr || !end->Has(Cell::GroupA);
      }
      if (stranded) {
        it = list.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
  };
  // The sweep changes no cell, so removing one connection can't strand another and one pass over
  // each list is enough.
  sweep(RegularConnections);
  sweep(VerticalConnections);
  return removed;
}

}  // namespace Vorpex
