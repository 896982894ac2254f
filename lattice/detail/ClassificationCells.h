#pragma once

// What the connection classification and its cell passes share: the
// support point's result bits, where a connection's legs land, and cell
// lookup by level, column and row.

#include <cstdint>

#include "lattice/DiamondGrid.h"
#include "lattice/SupportPointFields.h"

namespace Vorpex::detail {

// Result bits of a support point (ResultOf).
enum : uint8_t {
  ResultFault = 0x01,      // the join lies below the lattice
  ResultGrid = 0x02,       // a landing node has group-A members: a grid join is possible
  ResultGusset = 0x04,     // a landing node has group-B members: a gusset join is possible
  ResultEmpty = 0x08,      // every landing node empty, near a wall, or the stem closed
};

// Where leg j (0-3) of a regular connection ends, from the column and row
// of its contact: (0, 0), (+1, 0), (0, +1), (+1, +1).
inline constexpr int kLegColumn[4] = {0, 1, 0, 1};
inline constexpr int kLegRow[4] = {0, 0, 1, 1};

// The cell of cell array level at (column, row); null outside the lattice.
inline Cell* CellAt(const MDiamondGrid& g, int64_t level, int64_t column, int64_t row) {
  if (level < 0 || level >= static_cast<int64_t>(g.LevelCount) || column < 0 ||
      column >= static_cast<int64_t>(g.CellsPerRow) || row < 0 || row >= static_cast<int64_t>(g.RowCount)) {
    return nullptr;
  }
  return &g.LevelCells[static_cast<size_t>(level)][static_cast<uint64_t>(row) * g.CellsPerRow + column];
}

// The column (or row) of a lattice-frame x (or y): truncating division.
inline int64_t NodeIndex(int64_t position, int64_t origin, int64_t pitch) { return (position - origin) / pitch; }

// The join level index of a connection: the cell array its legs land on.
inline int64_t JoinLevel(const MDiamondGrid& g, const MUpwardsConnection& c) {
  return (int64_t{c.JoinZ} - g.LatticeBottomZ) / g.VerticalPitch - 1;
}

// The levels a vertical connection's column covers: Top down to Bottom + 1.
struct MVerticalColumn {
  int64_t Top = 0;
  int64_t Bottom = 0;
};

inline MVerticalColumn VerticalColumnOf(const MDiamondGrid& g, const MUpwardsConnection& c) {
  const int64_t i = JoinLevel(g, c);
  const int64_t k = c.SupportPoint != nullptr ? PartToPartLevelCount(*c.SupportPoint) : 1;
  MVerticalColumn column;
  column.Top = i + k - c.LevelSpanLeft;
  column.Bottom = column.Top < i - 1 ? -1 : i - 1;
  return column;
}

// The result byte of the connection's support point (a scratch byte for a
// connection without one).
inline uint8_t& ResultByte(MUpwardsConnection& c) {
  thread_local uint8_t none = 0;
  if (c.SupportPoint == nullptr) return none = 0;
  return ResultOf(*c.SupportPoint);
}

// Whether the cell passes pass the connection over: its stem closed, or its
// join below the first lattice level.
inline bool PassedOver(const MDiamondGrid& g, const MUpwardsConnection& c) {
  return (c.Stem.LegFlags & MConnectionLeg::LegClosed) != 0 ||
         int64_t{c.JoinZ} < int64_t{g.LatticeBottomZ} + g.VerticalPitch;
}

}  // namespace Vorpex::detail
