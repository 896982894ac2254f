#pragma once

// What the final passes share about cells: the arrays of a lattice, the
// node a member of a cell reaches in the array below (or beside it in the
// same array), the stable-node test and bit assignment.

#include <cstdint>
#include <span>

#include "lattice/DiamondGrid.h"

namespace Vorpex::detail {

// Snapshot of group B: bits 15-19 = group-A bit << 15.
inline constexpr int kSnapshotBShift = 15;

// The four diagonal members (struts) in member order.
inline constexpr uint64_t kStruts[4] = {Cell::EdgeMinusX, Cell::EdgePlusX, Cell::EdgeMinusY, Cell::EdgePlusY};

// The cell arrays of the lattice, lowest first (none without levels).
inline std::span<Cell* const> Arrays(const MDiamondGrid& g) {
  return {g.LevelCells.data(), static_cast<size_t>(g.LevelCount)};
}

inline void Assign(Cell& cell, uint64_t bits, bool on) { cell.Bits = on ? cell.Bits | bits : cell.Bits & ~bits; }

// A stable node: a group-A vertical, or at least two group-A members.
inline bool Stable(uint64_t bits) {
  const uint64_t m = bits & Cell::GroupA;
  return (m & ((m - 1) | Cell::NodeVertical)) != 0;
}

// The rows and columns of an array, for neighbour lookups by index.
struct ArrayShape {
  uint64_t Rows = 0;
  uint64_t Columns = 0;

  uint64_t Row(uint64_t i) const { return i / Columns; }
  uint64_t Column(uint64_t i) const { return i % Columns; }

  // The index the group-A member (or its group-B twin shifted down to
  // group A) of the cell at i reaches: i itself for the vertical, the
  // neighbour toward -x, +x, -y or +y for a strut. False outside the array.
  bool Below(uint64_t i, uint64_t member, uint64_t& j) const {
    const uint64_t c = Column(i);
    const uint64_t r = Row(i);
    switch (member) {
      case Cell::NodeVertical:
        j = i;
        return true;
      case Cell::EdgeMinusX:
        j = i - 1;
        return c > 0;
      case Cell::EdgePlusX:
        j = i + 1;
        return c + 1 < Columns;
      case Cell::EdgeMinusY:
        j = i - Columns;
        return r > 0;
      case Cell::EdgePlusY:
        j = i + Columns;
        return r + 1 < Rows;
      default:
        return false;
    }
  }

  // Calls visit(j) for the up to eight neighbours of i in its array.
  template <class Visit>
  void EachNeighbour(uint64_t i, Visit visit) const {
    const int64_t r0 = static_cast<int64_t>(Row(i));
    const int64_t c0 = static_cast<int64_t>(Column(i));
    for (int64_t r = r0 - 1; r <= r0 + 1; ++r) {
      for (int64_t c = c0 - 1; c <= c0 + 1; ++c) {
        if ((r == r0 && c == c0) || r < 0 || c < 0 || r >= static_cast<int64_t>(Rows) ||
            c >= static_cast<int64_t>(Columns)) {
          continue;
        }
        visit(static_cast<uint64_t>(r) * Columns + static_cast<uint64_t>(c));
      }
    }
  }
};

}  // namespace Vorpex::detail
