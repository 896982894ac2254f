#pragma once

// The neighbourhood walks of the column pass and the path choice: the cells
// of a square around a centre (clipped to the array) that are connected to
// the centre through members, and the plain square.
//
// A walk of radius L visits the centre, then the straight rays -x, +x, -y,
// +y, then the diagonal rays (-x-y, +x-y, -x+y, +x+y); every cell of a
// diagonal ray is followed by its own straight rays away from the centre
// (x first, then y). A ray stops at the square's edge, the array's edge or
// the first step its test refuses. Every cell is visited at most once. What
// a step needs is the caller's: a straight test (from, to, member of the
// step's direction) and a diagonal test (the cell beside the target in x,
// the cell beside it in y, the target, the member from the x-side cell to
// the target, the member from the y-side cell to the target); members are
// given as group-A bits.

#include <cstdint>

#include "lattice/CellBits.h"

namespace Vorpex::detail {

struct WalkGrid {
  uint64_t Rows = 0;
  uint64_t Columns = 0;
};

// The group-A member of a straight step (dx, dy), one of them 0.
constexpr uint64_t MemberToward(int dx, int dy) {
  return dx < 0 ? Cell::EdgeMinusX : dx > 0 ? Cell::EdgePlusX : dy < 0 ? Cell::EdgeMinusY : Cell::EdgePlusY;
}

template <class Straight, class Diagonal, class Visit>
void WalkNeighbourhood(const WalkGrid& grid, uint64_t centre, int64_t radius, Straight straight, Diagonal diagonal,
                       Visit visit) {
  const int64_t columns = static_cast<int64_t>(grid.Columns);
  const int64_t rows = static_cast<int64_t>(grid.Rows);
  const int64_t r0 = static_cast<int64_t>(centre) / columns;
  const int64_t c0 = static_cast<int64_t>(centre) % columns;
  const auto inside = [&](int64_t r, int64_t c) {
    return r >= 0 && r < rows && c >= 0 && c < columns && r - r0 <= radius && r0 - r <= radius &&
           c - c0 <= radius && c0 - c <= radius;
  };
  const auto index = [columns](int64_t r, int64_t c) { return static_cast<uint64_t>(r * columns + c); };
  const auto ray = [&](int64_t r, int64_t c, int dx, int dy) {
    for (;;) {
      const int64_t nr = r + dy;
      const int64_t nc = c + dx;
      if (!inside(nr, nc) || !straight(index(r, c), index(nr, nc), MemberToward(dx, dy))) return;
      visit(index(nr, nc));
      r = nr;
      c = nc;
    }
  };

  visit(centre);
  ray(r0, c0, -1, 0);
  ray(r0, c0, 1, 0);
  ray(r0, c0, 0, -1);
  ray(r0, c0, 0, 1);
  constexpr int kDiagonals[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (const auto& d : kDiagonals) {
    const int dx = d[0];
    const int dy = d[1];
    for (int64_t r = r0, c = c0;;) {
      const int64_t nr = r + dy;
      const int64_t nc = c + dx;
      if (!inside(nr, nc)) break;
      if (!diagonal(index(r, nc), index(nr, c), index(nr, nc), MemberToward(0, dy), MemberToward(dx, 0))) break;
      visit(index(nr, nc));
      ray(nr, nc, dx, 0);
      ray(nr, nc, 0, dy);
      r = nr;
      c = nc;
    }
  }
}

// Every cell of the square of half size radius around centre, clipped to
// the array, row by row.
template <class Visit>
void VisitSquare(const WalkGrid& grid, uint64_t centre, int64_t radius, Visit visit) {
  const int64_t columns = static_cast<int64_t>(grid.Columns);
  const int64_t rows = static_cast<int64_t>(grid.Rows);
  const int64_t r0 = static_cast<int64_t>(centre) / columns;
  const int64_t c0 = static_cast<int64_t>(centre) % columns;
  const int64_t rLo = r0 - radius < 0 ? 0 : r0 - radius;
  const int64_t rHi = r0 + radius >= rows ? rows - 1 : r0 + radius;
  const int64_t cLo = c0 - radius < 0 ? 0 : c0 - radius;
  const int64_t cHi = c0 + radius >= columns ? columns - 1 : c0 + radius;
  for (int64_t r = rLo; r <= rHi; ++r) {
    for (int64_t c = cLo; c <= cHi; ++c) visit(static_cast<uint64_t>(r * columns + c));
  }
}

// The cells of a level reached from cell i through group-A member bit m;
// false when m points out of the array.
inline bool NeighbourThrough(const WalkGrid& grid, uint64_t i, uint64_t member, uint64_t& j) {
  const uint64_t c = i % grid.Columns;
  switch (member) {
    case Cell::EdgeMinusX:
      if (c == 0) return false;
      j = i - 1;
      return true;
    case Cell::EdgePlusX:
      if (c + 1 >= grid.Columns) return false;
      j = i + 1;
      return true;
    case Cell::EdgeMinusY:
      if (i < grid.Columns) return false;
      j = i - grid.Columns;
      return true;
    case Cell::EdgePlusY:
      if (i + grid.Columns >= grid.Rows * grid.Columns) return false;
      j = i + grid.Columns;
      return true;
    default:  // the vertical member
      j = i;
      return true;
  }
}

}  // namespace Vorpex::detail
