// Column growth: the width counts of the nodes, their width classes and the
// column pass that traces the loads of the grid joins down to the platform.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/NeighbourhoodWalks.h"

namespace Vorpex {

namespace {

using detail::NeighbourThrough;
using detail::WalkGrid;

constexpr uint16_t kNoHeight = 65535;
constexpr uint64_t kXMembers = Cell::EdgeMinusX | Cell::EdgePlusX;
constexpr uint64_t kYMembers = Cell::EdgeMinusY | Cell::EdgePlusY;
constexpr uint64_t kStraightMembers[4] = {Cell::EdgeMinusX, Cell::EdgePlusX, Cell::EdgeMinusY, Cell::EdgePlusY};

uint16_t WidthOf(const Cell& cell) { return cell.StackCount(); }

// The column ratio as the passes read it; the set-up keeps it at 5 or more.
uint64_t ColumnRatio() { return std::max<uint64_t>(LatticeGlobals().ColumnRatio, 1); }

// ---- Width counts ----

class WidthCounter {
 public:
  explicit WidthCounter(MDiamondGrid& g) : g_(g), grid_{g.RowCount, g.CellsPerRow} {
    const uint64_t ratio = ColumnRatio();
    limit_ = std::min({g.CellsPerRow / 2, g.RowCount / 2, (g.LevelCount + ratio - 1) / ratio + 2});
  }

  void Run() {
    for (uint64_t k = 0; k < g_.LevelCount; ++k) {
      if (detail::AbortSeen(g_)) return;
      Cell* level = g_.LevelCells[k];
      SeedWidths(level);
      if (g_.CellsPerRow > 2 && g_.RowCount > 2) MatchWindows(level);
      Erode(level);
      if (k == 0) {
        for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
          level[i].SetHeightField(level[i].Has(Cell::GroupA) ? 1 : kNoHeight);
        }
      } else {
        const uint64_t ratio = ColumnRatio();
        for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) LimitBySupport(level, g_.LevelCells[k - 1], i, ratio);
      }
    }
  }

 private:
  // Width 1 where the node has an x member, a y member and its vertical.
  // EmptyNode is only the window mark from here on.
  void SeedWidths(Cell* level) const {
    for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
      const uint64_t bits = level[i].Bits;
      const bool solid = (bits & kXMembers) != 0 && (bits & kYMembers) != 0 && (bits & Cell::NodeVertical) != 0;
      level[i].Bits &= ~Cell::EmptyNode;
      level[i].SetStackCount(solid ? 1 : 0);
    }
  }

  // Every 3 x 3 window against the five patterns; the first that matches
  // makes its centre 2 wide.
  void MatchWindows(Cell* level) const {
    const uint64_t columns = g_.CellsPerRow;
    for (uint64_t r = 0; r + 2 < g_.RowCount; ++r) {
      for (uint64_t c = 0; c + 2 < columns; ++c) {
        for (int pattern = 0; pattern < 5; ++pattern) {
          bool match = true;
          for (int wr = 0; wr < 3 && match; ++wr) {
            for (int wc = 0; wc < 3 && match; ++wc) {
              const uint64_t need = g_.WindowMasks[pattern * 9 + wr * 3 + wc];
              match = (level[(r + wr) * columns + c + wc].Bits & need) == need;
            }
          }
          if (!match) continue;
          Cell& centre = level[(r + 1) * columns + c + 1];
          centre.SetStackCount(2);
          if (pattern == 0) centre.Bits |= Cell::EmptyNode;
          break;
        }
      }
    }
  }

  // Width i + 1 where the whole 3 x 3 block is i wide, away from the edges,
  // for i = 2, 3, ... below the limit while a step changes something.
  void Erode(Cell* level) const {
    const uint64_t columns = g_.CellsPerRow;
    const uint64_t rows = g_.RowCount;
    bool changed = true;
    for (uint64_t i = 2; i < limit_ && changed; ++i) {
      changed = false;
      for (uint64_t n = 0; n < g_.CellsPerLevel; ++n) {
        uint64_t& bits = level[n].Bits;
        bits = WidthOf(level[n]) == i ? bits | Cell::Reached : bits & ~Cell::Reached;
        bits = (bits & Cell::EmptyNode) != 0 ? bits | Cell::Chosen : bits & ~Cell::Chosen;
      }
      if (rows < 2 * i + 1 || columns < 2 * i + 1) break;
      for (uint64_t r = i; r + i < rows; ++r) {
        for (uint64_t c = i; c + i < columns; ++c) {
          if (!level[r * columns + c].Has(Cell::Reached)) continue;  // its own width is not i
          bool all = true;
          bool empty = true;
          for (uint64_t br = r - 1; br <= r + 1 && all; ++br) {
            for (uint64_t bc = c - 1; bc <= c + 1 && all; ++bc) {
              const uint64_t bits = level[br * columns + bc].Bits;
              all = all && (bits & Cell::Reached) != 0;
              empty = empty && (bits & Cell::Chosen) != 0;
            }
          }
          if (!all) continue;
          Cell& cell = level[r * columns + c];
          cell.SetStackCount(static_cast<uint16_t>(WidthOf(cell) + 1));
          cell.Bits = empty ? cell.Bits | Cell::EmptyNode : cell.Bits & ~Cell::EmptyNode;
          changed = true;
        }
      }
    }
  }

  // The width the members below support, the height count, and the
  // reduction that honours the column ratio.
  void LimitBySupport(Cell* level, const Cell* below, uint64_t i, uint64_t ratio) const {
    Cell& cell = level[i];
    const uint64_t bits = cell.Bits;
    int64_t s = 0;
    if ((bits & Cell::NodeVertical) != 0) s = WidthOf(below[i]);
    for (uint64_t member : kStraightMembers) {
      uint64_t j = 0;
      if ((bits & member) != 0 && NeighbourThrough(grid_, i, member, j)) s = std::max<int64_t>(s, WidthOf(below[j]));
    }
    ForEachDiagonalBelow(bits, i, [&](uint64_t j) {
      const int64_t w = WidthOf(below[j]);
      if (s + 1 < w) s = w - 1;
    });
    const int64_t w = std::min<int64_t>(WidthOf(cell), s);

    int64_t h = kNoHeight;
    if (w > 0) {
      int64_t a = w;
      const auto through = [&](uint64_t j, bool vertical) {
        const int64_t wb = WidthOf(below[j]);
        const int64_t hb = below[j].HeightField();
        const int64_t next = hb == kNoHeight ? kNoHeight : hb + 1;
        if (wb > a) {
          h = 1;
          a = wb;
        } else if (wb == a) {
          h = vertical ? next : std::min(h, next);
        }
      };
      if ((bits & Cell::NodeVertical) != 0) through(i, true);
      for (uint64_t member : kStraightMembers) {
        uint64_t j = 0;
        if ((bits & member) != 0 && NeighbourThrough(grid_, i, member, j)) through(j, false);
      }
      if (h == kNoHeight) {
        ForEachDiagonalBelow(bits, i, [&](uint64_t j) {
          if (WidthOf(below[j]) == a + 1) h = 3;
        });
      }
    }
    int64_t width = w;
    if (w > 1 && static_cast<uint64_t>(w) != g_.ColumnWidthLimit && h > static_cast<int64_t>(2 * ratio)) {
      h = 1;
      width = w - 1;
    } else if (w < 2 && h > 3) {
      h = kNoHeight;
      width = 0;
    }
    cell.SetStackCount(static_cast<uint16_t>(width));
    cell.SetHeightField(static_cast<uint16_t>(std::min<int64_t>(h, kNoHeight)));
  }

  // The diagonal node below for every pair of an x and a y member.
  template <class Visit>
  void ForEachDiagonalBelow(uint64_t bits, uint64_t i, Visit visit) const {
    for (uint64_t x : {Cell::EdgeMinusX, Cell::EdgePlusX}) {
      for (uint64_t y : {Cell::EdgeMinusY, Cell::EdgePlusY}) {
        uint64_t jx = 0, j = 0;
        if ((bits & x) == 0 || (bits & y) == 0) continue;
        if (NeighbourThrough(grid_, i, x, jx) && NeighbourThrough(grid_, jx, y, j)) visit(j);
      }
    }
  }

  MDiamondGrid& g_;
  WalkGrid grid_;
  uint64_t limit_ = 0;
};

}  // namespace

void MDiamondGrid::ComputeWidthCounts() {
  if (LevelCount == 0) return;
  WidthCounter(*this).Run();
}

void MDiamondGrid::ComputeWidthClasses() {
  if (LevelCount == 0) return;
  ComputeWidthCounts();
  const WalkGrid grid{RowCount, CellsPerRow};
  for (uint64_t k = 0; k < LevelCount && !detail::AbortSeen(*this); ++k) {
    Cell* level = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) level[i].Bits &= ~Cell::Reached;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      if (level[i].StackCount() != 2) continue;
      detail::VisitSquare(grid, i, 1, [&](uint64_t j) {
        if (j != i) level[j].Bits |= Cell::Reached;
      });
    }
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      const uint16_t w = level[i].StackCount();
      if (w >= 2 || (w == 1 && level[i].Has(Cell::Reached))) level[i].SetStackCount(2);
    }
  }
}

}  // namespace Vorpex
