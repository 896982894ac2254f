// The foundation grid under level 0: which level-0 nodes the foundation
// reaches, where its walls, braces and notch bars run. Everything lives in
// the column records (lattice/CellBits.h); their marks bits 0-3 serve as
// working marks until the walls and bars are placed.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/FinalPassCells.h"

namespace Vorpex {

namespace {

using R = ColumnRecord;

// Working meanings of the marks bits before the walls exist.
constexpr uint8_t kActive = R::FoundationWallX;   // block step: the record is active
constexpr uint8_t kTaken = R::FoundationWallY;    // block step: the record was taken
constexpr uint8_t kLandsX = R::FoundationBarX;    // an x member lands here
constexpr uint8_t kLandsY = R::FoundationBarY;    // a y member lands here

// The column records as a grid of rows and columns.
class RecordGrid {
 public:
  explicit RecordGrid(MDiamondGrid& g) : g_(g), rows_(int64_t(g.RowCount)), columns_(int64_t(g.CellsPerRow)) {}

  int64_t Rows() const { return rows_; }
  int64_t Columns() const { return columns_; }
  bool Inside(int64_t row, int64_t column) const {
    return row >= 0 && column >= 0 && row < rows_ && column < columns_;
  }
  R& At(int64_t row, int64_t column) const { return g_.Columns[row * columns_ + column]; }
  // The record, or null outside the grid.
  R* Find(int64_t row, int64_t column) const { return Inside(row, column) ? &At(row, column) : nullptr; }
  bool Marks(int64_t row, int64_t column, uint8_t bits) const {
    const R* r = Find(row, column);
    return r != nullptr && (r->Marks & bits) != 0;
  }
  template <class Visit>
  void Each(Visit visit) const {
    for (int64_t row = 0; row < rows_; ++row) {
      for (int64_t column = 0; column < columns_; ++column) visit(At(row, column), row, column);
    }
  }

  // The four records around the contact cell of a connection's first point.
  template <class Visit>
  void AroundContact(const MConnectionPoint& p, Visit visit) const {
    const int64_t column = (int64_t{p.X} - g_.ColumnOriginX) / g_.HalfDiamondWidth;
    const int64_t row = (int64_t{p.Y} - g_.RowOriginY) / g_.HalfDiamondWidth;
    for (const auto& [dr, dc] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}}) {
      visit(Find(row + dr, column + dc), dr, dc);
    }
  }

 private:
  MDiamondGrid& g_;
  int64_t rows_;
  int64_t columns_;
};

template <class Visit>
void EachFoundationConnection(MDiamondGrid& g, Visit visit) {
  for (const MUpwardsRegularConnection& c : g.RegularConnections) {
    if (c.Kind == UF2P && !c.Points.empty()) visit(c);
  }
  for (const MUpwardsVerticalConnection& c : g.VerticalConnections) {
    if (c.Kind == UF2P && !c.Points.empty()) visit(c);
  }
}

// Step 1: the records the lowest array's members land on, and the records
// without any foundation need (NoBaseplate).
void SeedFromLowestArray(MDiamondGrid& g) {
  const Cell* lowest = g.LevelCount > 0 ? g.LevelCells[0] : nullptr;
  const detail::ArrayShape shape{g.RowCount, g.CellsPerRow};
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
    R& r = g.Columns[i];
    const uint64_t s = lowest != nullptr ? lowest[i].Bits : 0;
    if ((r.Marks & R::FoundationNode) != 0 || (s & Cell::NodeVertical) != 0) r.Marks |= kActive | R::NeedsFoundation;
    for (const uint64_t member : detail::kStruts) {
      uint64_t j = 0;
      if ((s & member) == 0 || !shape.Below(i, member, j)) continue;
      const bool x = (member & (Cell::EdgeMinusX | Cell::EdgePlusX)) != 0;
      g.Columns[j].Marks |= kActive | (x ? kLandsX : kLandsY);
    }
    r.Flags &= ~R::FoundationAdded;
    const bool none = (s & Cell::EmptyNode) != 0 && (r.Marks & R::FoundationNode) == 0;
    r.Marks = none ? r.Marks | R::NoBaseplate : r.Marks & ~R::NoBaseplate;
    if (!none) r.Marks |= kActive;
  }
}

// Step 3: blocks of active records grow around the foundation nodes,
// densest windows first.
void GrowBlocks(const RecordGrid& grid) {
  const auto window = [&](int64_t row, int64_t column, auto visit) {
    for (int64_t r = row - 1; r <= row + 1; ++r) {
      for (int64_t c = column - 1; c <= column + 1; ++c) {
        if (grid.Inside(r, c)) visit(grid.At(r, c));
      }
    }
  };
  for (uint16_t n = 9; n >= 1;) {
    grid.Each([&](R& r, int64_t row, int64_t column) {
      uint16_t count = 0;
      if ((r.Marks & kActive) != 0) {
        window(row, column, [&](const R& w) { count = static_cast<uint16_t>(count + ((w.Marks & kActive) != 0)); });
      }
      r.Count = count;
    });
    bool tookExact = false;
    grid.Each([&](R& r, int64_t row, int64_t column) {
      if (r.Count < n) return;
      if (n != 9) {
        bool open = false;
        window(row, column, [&](const R& w) {
          open = open || ((w.Marks & R::FoundationNode) != 0 && (w.Marks & kTaken) == 0);
        });
        if (!open) return;
      }
      window(row, column, [](R& w) {
        if ((w.Marks & kActive) == 0) w.Flags |= R::FoundationAdded;
        w.Marks |= kActive | kTaken;
      });
      tookExact = tookExact || r.Count == n;
    });
    if (!(tookExact && n != 9)) --n;
  }
}

// Step 5: walls between foundation nodes along the grid's border and along
// the border of the area without foundation.
void PlaceBorderWalls(const RecordGrid& grid) {
  const int64_t rows = grid.Rows();
  const int64_t columns = grid.Columns();
  const auto node = [&](int64_t row, int64_t column) { return grid.Marks(row, column, R::FoundationNode); };
  const auto none = [&](int64_t row, int64_t column) { return grid.Marks(row, column, R::NoBaseplate); };
  const auto wallX = [&](int64_t row, int64_t column) {
    grid.At(row, column).Marks |= R::FoundationWallX;
    grid.At(row, column).Flags |= R::WallEndX;
    grid.At(row, column + 1).Flags |= R::WallEndX;
  };
  const auto wallY = [&](int64_t row, int64_t column) {
    grid.At(row, column).Marks |= R::FoundationWallY;
    grid.At(row, column).Flags |= R::WallEndY;
    grid.At(row + 1, column).Flags |= R::WallEndY;
  };
  for (int64_t row = 0; row < rows; ++row) {
    const bool edgeRow = row == 0 || row == rows - 1;
    for (int64_t column = 0; column + 1 < columns; ++column) {
      if (!node(row, column) || !node(row, column + 1)) continue;
      const bool open = none(row - 1, column) || none(row + 1, column) || none(row - 1, column + 1) ||
                        none(row + 1, column + 1);
      if (rows == 1 || edgeRow || column == 0 || open) wallX(row, column);
    }
  }
  if (rows == 1) return;
  for (int64_t column = 0; column < columns; ++column) {
    const bool edgeColumn = column == 0 || column == columns - 1;
    for (int64_t row = 0; row + 1 < rows; ++row) {
      if (!node(row, column) || !node(row + 1, column)) continue;
      const bool open = none(row, column - 1) || none(row, column + 1) || none(row + 1, column - 1) ||
                        none(row + 1, column + 1);
      if (edgeColumn || open) wallY(row, column);
    }
  }
}

// Whether a record on a side of a subdivision block is unsupported.
bool UnsupportedOnX(const R& r) {
  return ((r.Marks & R::NeedsFoundation) != 0 && (r.Marks & R::FoundationNode) == 0) ||
         ((r.Marks & kLandsX) != 0 && (r.Marks & kLandsY) == 0 && (r.Flags & R::WallEndX) == 0);
}
bool UnsupportedOnY(const R& r) {
  return ((r.Marks & R::NeedsFoundation) != 0 && (r.Marks & R::FoundationNode) == 0) ||
         ((r.Marks & kLandsY) != 0 && (r.Marks & kLandsX) == 0 && (r.Flags & R::WallEndY) == 0);
}

// Step 7: blocks of v x v cells, largest first, get walls on their sides
// where a record on a side (or inside) is unsupported.
void SubdivideBlocks(const RecordGrid& grid, uint64_t innerHullReduction) {
  const int64_t rows = grid.Rows();
  const int64_t columns = grid.Columns();
  for (int64_t v = int64_t{2} << innerHullReduction; v >= 2; v /= 2) {
    for (int64_t top = 0; top < rows; top += v) {
      for (int64_t left = 0; left < columns; left += v) {
        const int64_t bottom = top + v;
        const int64_t right = left + v;
        // The sides: top row, bottom row (x sides), left and right columns (y sides).
        const auto rowSide = [&](int64_t row, auto visit) {
          if (row >= rows) return;
          for (int64_t c = left; c <= std::min(right, columns - 1); ++c) visit(row, c);
        };
        const auto columnSide = [&](int64_t column, auto visit) {
          if (column >= columns) return;
          for (int64_t r = top; r <= std::min(bottom, rows - 1); ++r) visit(r, column);
        };
        bool needs[4] = {false, false, false, false};
        rowSide(top, [&](int64_t r, int64_t c) { needs[0] = needs[0] || UnsupportedOnX(grid.At(r, c)); });
        rowSide(bottom, [&](int64_t r, int64_t c) { needs[1] = needs[1] || UnsupportedOnX(grid.At(r, c)); });
        columnSide(left, [&](int64_t r, int64_t c) { needs[2] = needs[2] || UnsupportedOnY(grid.At(r, c)); });
        columnSide(right, [&](int64_t r, int64_t c) { needs[3] = needs[3] || UnsupportedOnY(grid.At(r, c)); });
        if (!(needs[0] && needs[1] && needs[2] && needs[3])) {
          bool inside = false;
          for (int64_t r = top + 1; r < std::min(bottom, rows); ++r) {
            for (int64_t c = left + 1; c < std::min(right, columns); ++c) {
              inside = inside || UnsupportedOnX(grid.At(r, c)) || UnsupportedOnY(grid.At(r, c));
            }
          }
          if (inside) needs[0] = needs[1] = needs[2] = needs[3] = true;
        }
        const auto open = [&](int64_t r, int64_t c) { return (grid.At(r, c).Marks & R::NoBaseplate) == 0; };
        const auto wallsAlongRow = [&](int64_t row) {
          if (row >= rows) return;
          for (int64_t c = left; c + 1 <= std::min(right, columns - 1); ++c) {
            if (!open(row, c) || !open(row, c + 1)) continue;
            grid.At(row, c).Marks |= R::FoundationWallX;
            for (R* r : {&grid.At(row, c), &grid.At(row, c + 1)}) {
              r->Flags |= R::WallEndX;
              r->Marks |= R::FoundationNode;
            }
          }
        };
        const auto wallsAlongColumn = [&](int64_t column) {
          if (column >= columns) return;
          for (int64_t r = top; r + 1 <= std::min(bottom, rows - 1); ++r) {
            if (!open(r, column) || !open(r + 1, column)) continue;
            grid.At(r, column).Marks |= R::FoundationWallY;
            for (R* w : {&grid.At(r, column), &grid.At(r + 1, column)}) {
              w->Flags |= R::WallEndY;
              w->Marks |= R::FoundationNode;
            }
          }
        };
        if (needs[0]) wallsAlongRow(top);
        if (needs[1]) wallsAlongRow(bottom);
        if (needs[2]) wallsAlongColumn(left);
        if (needs[3]) wallsAlongColumn(right);
      }
    }
  }
}

// Step 8: braces across long straight walls, every h/2 records, from the
// wall to the next foundation node (or the grid's edge).
void PlaceBraces(const RecordGrid& grid, uint64_t innerHullReduction) {
  const int64_t h = int64_t{4} << innerHullReduction;
  // The same scan for rows (x walls, braces along y) and columns (y walls,
  // braces along x), written over (line, position) with a transposed view.
  for (const bool rowsFirst : {true, false}) {
    const int64_t lines = rowsFirst ? grid.Rows() : grid.Columns();
    const int64_t positions = rowsFirst ? grid.Columns() : grid.Rows();
    const uint8_t along = rowsFirst ? R::FoundationWallX : R::FoundationWallY;
    const uint8_t across = rowsFirst ? R::FoundationWallY : R::FoundationWallX;
    const auto at = [&](int64_t line, int64_t position) -> R& {
      return rowsFirst ? grid.At(line, position) : grid.At(position, line);
    };
    const auto has = [&](int64_t line, int64_t position, uint8_t bits) {
      return line >= 0 && line < lines && (at(line, position).Marks & bits) != 0;
    };
    for (int64_t line = 0; line < lines; ++line) {
      int64_t count = 0;
      for (int64_t p = 0; p < positions; ++p) {
        const bool counts = has(line, p, along) && !has(line, p, across) && !(line > 0 && has(line - 1, p, across));
        count = counts ? count + 1 : 0;
        if (count < h) continue;
        count = h / 2;
        const int64_t mp = p - h / 2;
        if (line == lines - 1 || has(line + 1, mp, R::NoBaseplate)) {
          // Toward line 0: a wall into m when the record before it has a
          // foundation, then on until a foundation node.
          if (line == 0) continue;
          if (!has(line - 1, mp, R::NoBaseplate)) at(line - 1, mp).Marks |= across;
          for (int64_t l = line - 1;; --l) {
            if (has(l, mp, R::FoundationNode)) break;
            at(l, mp).Marks |= R::FoundationNode;
            if (l == 0) break;
            at(l - 1, mp).Marks |= across;
          }
        } else {
          at(line, mp).Marks |= across | R::FoundationNode;
          for (int64_t l = line + 1; l < lines - 1 && !has(l, mp, R::FoundationNode); ++l) {
            at(l, mp).Marks |= across | R::FoundationNode;
          }
        }
      }
    }
  }
}

// Step 10: notch bars over the blocks of 2 x 2 cells whose centre needs a
// foundation and is no foundation node: first along the block's sides,
// then through its centre.
void PlaceNotchBars(const RecordGrid& grid) {
  const int64_t rows = grid.Rows();
  const int64_t columns = grid.Columns();
  const auto bar = [&](int64_t row, int64_t column, bool x) {
    const int64_t row2 = x ? row : row + 1;
    const int64_t column2 = x ? column + 1 : column;
    if (!grid.Inside(row, column) || !grid.Inside(row2, column2)) return;
    R& a = grid.At(row, column);
    R& b = grid.At(row2, column2);
    if ((a.Marks & R::NoBaseplate) != 0 || (b.Marks & R::NoBaseplate) != 0) return;
    if ((a.Marks & (x ? R::FoundationWallX : R::FoundationWallY)) != 0) return;
    a.Marks |= (x ? R::FoundationBarX : R::FoundationBarY) | R::FoundationNode;
    b.Marks |= R::FoundationNode;
  };
  const auto needsBars = [&](int64_t p, int64_t q) {
    const R& centre = grid.At(2 * p + 1, 2 * q + 1);
    return (centre.Marks & R::NeedsFoundation) != 0 && (centre.Marks & R::FoundationNode) == 0;
  };
  for (const bool throughCentre : {false, true}) {
    for (int64_t p = 0; 2 * p + 1 < rows; ++p) {
      for (int64_t q = 0; 2 * q + 1 < columns; ++q) {
        if (!needsBars(p, q)) continue;
        const int64_t r0 = 2 * p;
        const int64_t c0 = 2 * q;
        // The sides (offsets 0 and 2), or the lines through the centre (1).
        for (int64_t d = throughCentre ? 1 : 0; d <= 2; d += 2) {
          bar(r0 + d, c0, true);
          bar(r0 + d, c0 + 1, true);
          bar(r0, c0 + d, false);
          bar(r0 + 1, c0 + d, false);
        }
      }
    }
  }
}

}  // namespace

void MDiamondGrid::BuildFoundationGrid() {
  if (CellsPerLevel == 0 || Columns == nullptr) return;
  const RecordGrid grid(*this);
  SeedFromLowestArray(*this);
  EachFoundationConnection(*this, [&](const MUpwardsConnection& c) {
    grid.AroundContact(c.Points.front(), [](R* r, int, int) {
      if (r == nullptr) return;
      r->Marks = static_cast<uint8_t>((r->Marks & ~R::NoBaseplate) | kActive | R::NeedsFoundation);
    });
  });
  GrowBlocks(grid);
  grid.Each([](R& r, int64_t, int64_t) {
    const bool added = (r.Flags & R::FoundationAdded) != 0;
    r.Marks = (r.Marks & kActive) != 0 || added ? r.Marks | R::FoundationNode : r.Marks & ~R::FoundationNode;
    if (added) r.Marks &= ~R::NoBaseplate;
    r.Marks &= ~(kActive | kTaken);
    r.Flags &= ~R::FoundationAdded;
    if ((r.Marks & R::OnPlatform) == 0) r.Marks = (r.Marks & ~R::FoundationNode) | R::NoBaseplate;
  });
  PlaceBorderWalls(grid);
  grid.Each([](R& r, int64_t, int64_t) {
    const bool end = (r.Flags & (R::WallEndX | R::WallEndY)) != 0;
    r.Marks = end ? r.Marks | R::FoundationNode : r.Marks & ~R::FoundationNode;
  });
  SubdivideBlocks(grid, InnerHullReduction);
  PlaceBraces(grid, InnerHullReduction);
  grid.Each([](R& r, int64_t, int64_t) {
    if ((r.Marks & (kLandsX | kLandsY | R::NeedsFoundation)) != 0) r.Marks |= R::NeedsFoundation;
    r.Marks &= ~(kLandsX | kLandsY);
  });
  PlaceNotchBars(grid);
  EachFoundationConnection(*this, [&](const MUpwardsConnection& c) {
    const MConnectionPoint& first = c.Points.front();
    const MConnectionPoint& last = c.Points.back();
    if (first.X != last.X || first.Y != last.Y) return;
    bool onPlatform = true;
    grid.AroundContact(first, [&](R* r, int, int) {
      onPlatform = onPlatform && r != nullptr && (r->Marks & R::OnPlatform) != 0;
    });
    if (!onPlatform) return;
    grid.AroundContact(first, [](R* r, int dr, int dc) {
      const bool wallX = (r->Marks & R::FoundationWallX) != 0;
      const bool wallY = (r->Marks & R::FoundationWallY) != 0;
      if (dr == 0 && dc == 0) r->Marks |= (wallX ? 0 : R::FoundationBarX) | (wallY ? 0 : R::FoundationBarY);
      if (dr == 0 && dc == 1 && !wallY) r->Marks |= R::FoundationBarY;
      if (dr == 1 && dc == 0 && !wallX) r->Marks |= R::FoundationBarX;
    });
  });
}

}  // namespace Vorpex
