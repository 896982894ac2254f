// The support distance along group B and the path choice that keeps, under
// every node that needs support, the members toward its nearest support.

#include <cstdint>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/NeighbourhoodWalks.h"

namespace Vorpex {

namespace {

using detail::NeighbourThrough;
using detail::WalkGrid;

constexpr uint16_t kOnPartDistance = 65533;
constexpr uint16_t kOnPartWithVerticalDistance = 65531;  // the snapshot holds the group-B vertical
constexpr uint16_t kOverPart = 65535;  // step 0 onto an OnPart node without a group-B vertical
constexpr uint16_t kNoSupport = 0;     // also the reach walk's stop value
constexpr uint64_t kSnapshotGroupBVertical = Cell::FootprintVertical << Cell::SnapshotShift;  // bit 19
constexpr uint64_t kStraightMembers[4] = {Cell::EdgeMinusX, Cell::EdgePlusX, Cell::EdgeMinusY, Cell::EdgePlusY};

uint64_t GroupB(uint64_t member) { return member << Cell::GroupBShift; }

uint16_t BaseDistance(uint64_t bits) {
  return (bits & kSnapshotGroupBVertical) != 0 ? kOnPartWithVerticalDistance : kOnPartDistance;
}

// The reach walk over an upper array and the array below, around the
// position of an upper node: it marks Reached on the nodes of the lower
// array that group-B members of upper nodes with support reach from there.
// A straight step from position a to b needs the upper node at a to have a
// support distance and its group-B member toward b; a diagonal step needs
// that of both upper nodes beside the target. Nothing when the upper node at
// the centre has no support distance.
void ReachWalk(const WalkGrid& grid, const Cell* upper, Cell* lower, uint64_t centre, int64_t radius) {
  if (upper[centre].StackCount() == kNoSupport) return;
  const auto leads = [upper](uint64_t from, uint64_t member) {
    return upper[from].StackCount() != kNoSupport && upper[from].Has(GroupB(member));
  };
  detail::WalkNeighbourhood(
      grid, centre, radius, [&](uint64_t from, uint64_t, uint64_t member) { return leads(from, member); },
      [&](uint64_t besideX, uint64_t besideY, uint64_t, uint64_t fromX, uint64_t fromY) {
        return leads(besideX, fromX) && leads(besideY, fromY);
      },
      [lower](uint64_t j) { lower[j].Bits |= Cell::Reached; });
}

}  // namespace

void MDiamondGrid::ComputeSupportDistance() {
  if (LevelCount == 0) return;
  const WalkGrid grid{RowCount, CellsPerRow};
  Cell* lowest = LevelCells[0];
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    const uint64_t bits = lowest[i].Bits;
    lowest[i].SetStackCount((bits & Cell::OnPart) != 0 ? BaseDistance(bits) : kNoSupport);
  }
  for (uint64_t k = 1; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    const Cell* below = LevelCells[k - 1];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      const uint64_t bits = level[i].Bits;
      if ((bits & Cell::OnPart) != 0) {
        level[i].SetStackCount(BaseDistance(bits));
        continue;
      }
      int32_t count = 0;
      if ((bits & Cell::FootprintVertical) != 0 && below[i].StackCount() > 1) count = below[i].StackCount() - 1;
      for (uint64_t member : kStraightMembers) {
        uint64_t j = 0;
        if ((bits & GroupB(member)) == 0 || !NeighbourThrough(grid, i, member, j)) continue;
        const int32_t c = below[j].StackCount();
        if (count + 2 < c) count = c - 2;
      }
      level[i].SetStackCount(static_cast<uint16_t>(count));
    }
  }
}

void MDiamondGrid::ChoosePaths() {
  if (LevelCount == 0) return;
  ComputeSupportDistance();
  if (detail::AbortSeen(*this)) return;
  const WalkGrid grid{RowCount, CellsPerRow};
  for (uint64_t i = 0; i < CellsPerLevel; ++i) LevelCells[LevelCount - 1][i].Bits &= ~(Cell::Reached | Cell::Chosen);

  for (uint64_t k = LevelCount - 1; k >= 1; --k) {
    if (detail::AbortSeen(*this)) return;
    Cell* upper = LevelCells[k];
    Cell* lower = LevelCells[k - 1];
    // The lower array's marks are cleared before any walk marks it, so the
    // result does not depend on the order of the cells.
    for (uint64_t i = 0; i < CellsPerLevel; ++i) lower[i].Bits &= ~(Cell::Reached | Cell::Chosen);
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      const uint64_t bits = upper[i].Bits;
      if (upper[i].StackCount() == kNoSupport || (bits & Cell::GussetJoin) == 0) continue;
      ReachWalk(grid, upper, lower, i, 1);
      upper[i].Bits |= Cell::Reached | Cell::Chosen;
      lower[i].Bits = (bits & Cell::FootprintVertical) != 0 ? lower[i].Bits | Cell::Chosen
                                                             : lower[i].Bits & ~Cell::Chosen;
    }

    // Each chosen node takes the step toward the largest support distance;
    // the earlier of vertical, -x, +x, -y, +y wins a tie.
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      const uint64_t bits = upper[i].Bits;
      if ((bits & Cell::Chosen) == 0 || (bits & Cell::OnPart) != 0) continue;
      bool stepFound = false;
      uint64_t step = i;
      uint32_t best = kNoSupport;
      if ((bits & Cell::FootprintVertical) != 0) {
        stepFound = true;
        best = lower[i].StackCount();
      } else if (lower[i].Has(Cell::OnPart)) {
        stepFound = true;
        best = kOverPart;
      }
      for (uint64_t member : kStraightMembers) {
        uint64_t j = 0;
        if ((bits & GroupB(member)) == 0 || !NeighbourThrough(grid, i, member, j)) continue;
        if (lower[j].StackCount() > best) {
          stepFound = true;
          best = lower[j].StackCount();
          step = j;
        }
      }
      ReachWalk(grid, upper, lower, i, 1);
      if (stepFound) lower[step].Bits |= Cell::Chosen;
    }

    // Reached nodes keep the group-B members that land on Reached nodes;
    // the others lose them all.
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = upper[i].Bits;
      if ((bits & Cell::Reached) == 0) {
        bits &= ~Cell::GroupB;
        continue;
      }
      for (uint64_t member : Cell::MemberOrder) {
        uint64_t j = 0;
        if ((bits & GroupB(member)) == 0) continue;
        if (!NeighbourThrough(grid, i, member, j) || !lower[j].Has(Cell::Reached)) bits &= ~GroupB(member);
      }
    }
  }

  // The lowest array stands on the platform: a Reached node keeps its
  // group-B vertical, and the struts toward Reached neighbours that keep
  // theirs.
  Cell* lowest = LevelCells[0];
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    uint64_t& bits = lowest[i].Bits;
    if ((bits & Cell::Reached) == 0 || (bits & Cell::FootprintVertical) == 0) {
      bits &= ~Cell::GroupB;
      continue;
    }
    for (uint64_t member : kStraightMembers) {
      uint64_t j = 0;
      if ((bits & GroupB(member)) == 0) continue;
      if (!NeighbourThrough(grid, i, member, j) || !lowest[j].Has(Cell::Reached) ||
          !lowest[j].Has(Cell::FootprintVertical)) {
        bits &= ~GroupB(member);
      }
    }
  }
}

}  // namespace Vorpex
