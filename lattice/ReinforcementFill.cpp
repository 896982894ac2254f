// The reinforcement-data fill: the lattice nodes just below part undersides
// that can carry a reinforcement point, with the free-standing lattice under
// each, the column widths that decide which members stay, the members the
// fill re-opens, and the contact marks the reachable border grows from.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/ReinforcementFill.h"

namespace Vorpex {

namespace {

constexpr uint64_t kStrutMembers[4] = {Cell::EdgeMinusX, Cell::EdgePlusX, Cell::EdgeMinusY, Cell::EdgePlusY};
// Row and column steps of the four struts, in the order above.
constexpr int kStrutRow[4] = {0, 0, -1, 1};
constexpr int kStrutColumn[4] = {-1, 1, 0, 0};
// The diagonals, each with the two struts that must both be present:
// -x with -y, +x with -y, -x with +y, +x with +y.
constexpr uint64_t kDiagonalMembers[4] = {Cell::EdgeMinusX | Cell::EdgeMinusY, Cell::EdgePlusX | Cell::EdgeMinusY,
                                          Cell::EdgeMinusX | Cell::EdgePlusY, Cell::EdgePlusX | Cell::EdgePlusY};
constexpr int kDiagonalRow[4] = {-1, -1, 1, 1};
constexpr int kDiagonalColumn[4] = {-1, 1, -1, 1};

void Assign(uint64_t& bits, uint64_t mask, bool on) { bits = on ? bits | mask : bits & ~mask; }

// The cell at row r + dr, column c + dc of level, or null outside the level.
const Cell* Neighbour(const MDiamondGrid& g, const Cell* level, uint64_t r, uint64_t c, int dr, int dc) {
  const int64_t nr = static_cast<int64_t>(r) + dr;
  const int64_t nc = static_cast<int64_t>(c) + dc;
  if (nr < 0 || nc < 0 || static_cast<uint64_t>(nr) >= g.RowCount || static_cast<uint64_t>(nc) >= g.CellsPerRow) {
    return nullptr;
  }
  return &level[static_cast<uint64_t>(nr) * g.CellsPerRow + static_cast<uint64_t>(nc)];
}

// Calls visit(cell) for every cell of the 3 x 3 block around (r, c) that
// lies inside the level.
template <class Visit>
void ForBlock(const MDiamondGrid& g, Cell* level, uint64_t r, uint64_t c, Visit visit) {
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (const Cell* n = Neighbour(g, level, r, c, dr, dc)) visit(const_cast<Cell&>(*n));
    }
  }
}

// The height budget a cell of level k >= 1 receives from the cells under it
// (lower is the level below, i the cell's index at row r, column c).
uint64_t ReceivedBudget(const MDiamondGrid& g, uint64_t bits, const Cell* lower, uint64_t i, uint64_t r,
                        uint64_t c) {
  uint64_t b = 0;
  if ((bits & Cell::NodeVertical) != 0 && lower[i].StackCount() > 1) b = lower[i].HeightField();
  for (int d = 0; d < 4; ++d) {
    if ((bits & kStrutMembers[d]) == 0) continue;
    const Cell* n = Neighbour(g, lower, r, c, kStrutRow[d], kStrutColumn[d]);
    if (n != nullptr && n->HeightField() > b && n->StackCount() >= 2) b = n->HeightField();
  }
  for (int d = 0; d < 4; ++d) {
    if ((bits & kDiagonalMembers[d]) != kDiagonalMembers[d]) continue;
    const Cell* n = Neighbour(g, lower, r, c, kDiagonalRow[d], kDiagonalColumn[d]);
    if (n != nullptr && b + 1 < n->HeightField() && n->StackCount() > 1) b = n->HeightField() - 1u;
  }
  return b;
}

// Sets ReinforcementKeep on every cell of level that lies in the
// (2s - 1) x (2s - 1) block around a cell of width s > 0. Square blocks
// separate: a row pass keeps, per cell, the widest block whose columns
// reach it, and a column pass spreads that over its rows.
void MarkKeptBlocks(const MDiamondGrid& g, Cell* level, std::vector<uint16_t>& reach) {
  const uint64_t rows = g.RowCount;
  const uint64_t columns = g.CellsPerRow;
  reach.assign(g.CellsPerLevel, 0);
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < columns; ++c) {
      const uint16_t s = level[r * columns + c].StackCount();
      if (s == 0) continue;
      const uint64_t from = c >= s - 1u ? c - (s - 1u) : 0;
      const uint64_t to = std::min<uint64_t>(c + s - 1u, columns - 1);
      for (uint64_t x = from; x <= to; ++x) reach[r * columns + x] = std::max(reach[r * columns + x], s);
    }
  }
  for (uint64_t c = 0; c < columns; ++c) {
    for (uint64_t r = 0; r < rows; ++r) {
      const uint16_t s = reach[r * columns + c];
      if (s == 0) continue;
      const uint64_t from = r >= s - 1u ? r - (s - 1u) : 0;
      const uint64_t to = std::min<uint64_t>(r + s - 1u, rows - 1);
      for (uint64_t y = from; y <= to; ++y) level[y * columns + c].Bits |= Cell::ReinforcementKeep;
    }
  }
}

// The free-standing count of a cell of level 0.
uint16_t BaseStackCount(uint64_t bits, uint16_t limit) {
  const bool stands = (bits & (Cell::ReinforcementKeep | Cell::FootprintVertical)) != 0 ||
                      ((bits & Cell::GridJoin) != 0 && (bits & Cell::SkinNode) == 0);
  return stands ? 0 : limit;
}

// The free-standing count of a cell above a cell of count below.
uint16_t StackCountOver(uint64_t bits, uint16_t below, uint16_t limit) {
  if (detail::Carries(bits) && (bits & Cell::ReinforcementKeep) != 0) return 0;
  const bool free = (bits & Cell::FootprintVertical) != 0 ||
                    ((bits & Cell::GridJoin) != 0 && (bits & Cell::SkinNode) == 0);
  if (!free) return limit;
  return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{below} + 1, limit));
}

// Re-opens, for a node record of count n at row r, column c, the 3 x 3
// blocks of array a and of the min(a, n - 1) arrays below it.
void OpenBelow(MDiamondGrid& g, uint64_t r, uint64_t c, uint64_t a, uint16_t n, detail::StrutReopening reopening) {
  if (reopening != detail::StrutReopening::Footprint) return;
  const uint64_t depth = std::min<uint64_t>(a, n > 0 ? n - 1u : 0);
  for (uint64_t m = 0; m <= depth; ++m) {
    ForBlock(g, g.LevelCells[a - m], r, c,
             [](Cell& cell) { cell.Bits |= (cell.Bits & Cell::GroupB) >> Cell::GroupBShift; });
  }
}

MSupportPoint& AppendNode(MReinforcementData& data, uint64_t k, int64_t x, int64_t y, int64_t z, uint16_t count) {
  MSupportPoint& point = data.Levels[k].Candidates.AppendNew();
  point.X = static_cast<int32_t>(x);
  point.Y = static_cast<int32_t>(y);
  point.Z = static_cast<int32_t>(z);
  point.StateByte = static_cast<uint8_t>(count);
  return point;
}

}  // namespace

void MDiamondGrid::MarkPartUndersides() {
  if (LevelCount == 0) return;
  Cell* top = LevelCells[LevelCount - 1];
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    uint64_t& bits = top[i].Bits;
    bits &= ~Cell::GridJoin;
    Assign(bits, Cell::SkinNode, (bits & Cell::Chosen) != 0);
  }
  // Re-opening around an underside node adds nothing (lattice/detail/
  // ReinforcementFill.h), so the walk only sets the marks.
  for (uint64_t k = LevelCount - 1; k-- > 0;) {
    if (detail::AbortSeen(*this)) return;
    const Cell* upper = LevelCells[k + 1];
    Cell* lower = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = lower[i].Bits;
      const bool crossed = (bits & Cell::Chosen) != 0;
      Assign(bits, Cell::SkinNode, crossed);
      Assign(bits, Cell::GridJoin, (upper[i].Bits & Cell::Chosen) != 0 && !crossed);
    }
  }
}

void MDiamondGrid::ColumnWidths() {
  if (LevelCount == 0) return;
  ComputeWidthCounts();
  if (detail::AbortSeen(*this)) return;
  const uint64_t ratio = ColumnHeightToWidthRatio == 0 ? 1 : ColumnHeightToWidthRatio;
  Cell* base = LevelCells[0];
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    const uint64_t s = base[i].StackCount();
    // The budget is a 16-bit field; s x ratio is kept modulo 2^16.
    if (s != 0) base[i].SetHeightField(static_cast<uint16_t>(s * ratio));
    base[i].Bits &= ~Cell::ReinforcementKeep;
  }
  for (uint64_t k = 1; k < LevelCount && !detail::AbortSeen(*this); ++k) {
    Cell* level = LevelCells[k];
    const Cell* lower = LevelCells[k - 1];
    for (uint64_t r = 0, i = 0; r < RowCount; ++r) {
      for (uint64_t c = 0; c < CellsPerRow; ++c, ++i) {
        Cell& cell = level[i];
        cell.Bits &= ~Cell::ReinforcementKeep;
        uint64_t b = ReceivedBudget(*this, cell.Bits, lower, i, r, c);
        if (b != 0) {
          b -= 1;
          const uint64_t s = cell.StackCount();
          if (s * ratio < b) {
            b = s * ratio;
          } else if (s > 0 && b < ratio * (s - 1)) {
            cell.SetStackCount(static_cast<uint16_t>((b + ratio - 1) / ratio));
          }
        } else {
          cell.SetStackCount(0);
        }
        cell.SetHeightField(static_cast<uint16_t>(b));
      }
    }
  }
  std::vector<uint16_t> reach;
  for (uint64_t k = 0; k < LevelCount && !detail::AbortSeen(*this); ++k) MarkKeptBlocks(*this, LevelCells[k], reach);
}

void MDiamondGrid::FillReinforcementData(MReinforcementData& data) {
  detail::FillReinforcementData(*this, data, detail::kLatticeStrutReopening);
}

void MDiamondGrid::RecordReinforcedCells() {
  ReinforcedCells.clear();
  constexpr uint64_t kMaxStep = std::numeric_limits<uint32_t>::max();
  uint64_t index = 0;
  uint64_t previous = 0;
  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    const Cell* level = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i, ++index) {
      const uint64_t bits = level[i].Bits;
      const uint64_t members = bits & Cell::GroupA;
      if ((members & ~((bits & Cell::SnapshotA) >> Cell::SnapshotShift)) == 0) continue;
      // A gap wider than 32 bits goes in steps that OR nothing.
      uint64_t step = index - previous;
      for (; step > kMaxStep; step -= kMaxStep) ReinforcedCells.push_back(kMaxStep);
      ReinforcedCells.push_back(step | (members << 32));
      previous = index;
    }
  }
}

void MDiamondGrid::ReplayReinforcedCells() {
  if (CellsPerLevel == 0) return;
  uint64_t index = 0;
  for (const uint64_t entry : ReinforcedCells) {
    index += entry & 0xFFFFFFFFull;
    const uint64_t k = index / CellsPerLevel;
    if (k >= LevelCount) return;
    LevelCells[k][index % CellsPerLevel].Bits |= (entry >> 32) & Cell::GroupA;
  }
}

void MDiamondGrid::MarkReinforcementContacts() {
  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    Cell* lower = k > 0 ? LevelCells[k - 1] : level;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = level[i].Bits;
      const bool interior = (bits & Cell::InteriorNode) != 0;
      Assign(bits, Cell::Chosen, interior);
      if (interior) lower[i].Bits |= Cell::Chosen;
      if (detail::Carries(bits)) bits |= Cell::Reached;
      bits &= ~Cell::MarkingWork;
    }
  }
  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    for (uint64_t r = 0, i = 0; r < RowCount; ++r) {
      for (uint64_t c = 0; c < CellsPerRow; ++c, ++i) {
        bool near = false;
        ForBlock(*this, level, r, c, [&near](const Cell& n) { near = near || (n.Bits & Cell::Chosen) != 0; });
        if (near) level[i].Bits |= Cell::MarkingWork;
      }
    }
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      uint64_t& bits = level[i].Bits;
      Assign(bits, Cell::InteriorNode, (bits & Cell::MarkingWork) != 0 && (bits & Cell::Reached) != 0);
    }
  }
}

namespace detail {

void FillReinforcementData(MDiamondGrid& g, MReinforcementData& data, StrutReopening reopening) {
  // The levels are refilled from scratch, so a repeated initiation lists
  // each node once.
  data.Levels.clear();
  data.Levels.resize(g.LevelCount);
  data.FirstZ = g.LatticeBottomZ;
  data.Step = g.VerticalPitch;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    data.Levels[k].Z = static_cast<int32_t>(int64_t{g.LatticeBottomZ} + static_cast<int64_t>(k) * g.VerticalPitch);
  }
  if (g.Rotated) {
    g.Rotation.CopyTo(data.Rotation);
  } else {
    MGridRotation().CopyTo(data.Rotation);
  }
  if (g.LevelCount == 0) return;
  g.ColumnWidths();
  if (AbortSeen(g)) return;

  const uint16_t limit = g.ReinforcementDepthLimit;
  const int64_t w = g.HalfDiamondWidth;
  const auto x = [&](uint64_t c) { return int64_t{g.ColumnOriginX} + static_cast<int64_t>(c) * w; };
  const auto y = [&](uint64_t r) { return int64_t{g.RowOriginY} + static_cast<int64_t>(r) * w; };

  Cell* base = g.LevelCells[0];
  for (uint64_t r = 0, i = 0; r < g.RowCount; ++r) {
    for (uint64_t c = 0; c < g.CellsPerRow; ++c, ++i) {
      base[i].SetStackCount(BaseStackCount(base[i].Bits, limit));
      if ((base[i].Bits & Cell::SkinNode) != 0) AppendNode(data, 0, x(c), y(r), g.LatticeBottomZ, 1);
    }
  }
  for (uint64_t k = 1; k < g.LevelCount && !AbortSeen(g); ++k) {
    Cell* level = g.LevelCells[k];
    const Cell* lower = g.LevelCells[k - 1];
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      level[i].SetStackCount(StackCountOver(level[i].Bits, lower[i].StackCount(), limit));
    }
    const int64_t z = data.Levels[k].Z;
    for (uint64_t r = 0, i = 0; r < g.RowCount; ++r) {
      for (uint64_t c = 0; c < g.CellsPerRow; ++c, ++i) {
        const uint16_t below = lower[i].StackCount();
        if (below == limit || (level[i].Bits & Cell::SkinNode) == 0 || (lower[i].Bits & Cell::SkinNode) != 0) {
          continue;
        }
        const uint16_t count = static_cast<uint16_t>(below + 1u);
        AppendNode(data, k, x(c), y(r), z, count);
        if (k >= 2) OpenBelow(g, r, c, k - 2, count, reopening);
      }
    }
  }
}

void FillReinforcement(MDiamondGrid& g, MReinforcementData& data, StrutReopening reopening) {
  g.GroundEdges();
  g.MarkPartUndersides();
  if (AbortSeen(g)) return;
  FillReinforcementData(g, data, reopening);
  if (AbortSeen(g)) return;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    if (AbortSeen(g)) return;
    Cell* level = g.LevelCells[k];
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      if ((level[i].Bits & Cell::ReinforcementKeep) == 0) level[i].Bits &= ~Cell::GroupA;
    }
  }
  g.GroundEdges();
  if (AbortSeen(g)) return;
  g.RecordReinforcedCells();
  g.MarkReinforcementContacts();
}

}  // namespace detail

}  // namespace Vorpex
