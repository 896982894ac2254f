// Hull classification and hull reduction: which nodes lie on the hull of
// the lattice and which inside it, the coarser diamond lattice that
// replaces the interior, and either the thinning near the hull (runs of
// wall links) or the sparse interior columns.
//
// KeepEdges (bits 32-36, group-A order) collects the members a node keeps;
// applying it means group A := group A AND KeepEdges. StackCount holds the
// node's scale: how many nested coarse patterns pass through it (n + 1 on
// hull nodes); the hull thinning splits it into an x count (low byte) and
// a y count (high byte). Level L of array k is k + 1; level 0 is the
// column records' level.

#include <algorithm>
#include <cstdint>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/FinalPassCells.h"

namespace Vorpex {

namespace {

using detail::ArrayShape;

constexpr int kKeepShift = Cell::HeightFieldShift;  // KeepEdges = group A << 32
constexpr uint64_t kRunX = Cell::ReinforcementKeep;  // bit 30: a node of an x run of wall links
constexpr uint64_t kRunY = Cell::ColumnFootprint;    // bit 31: a node of a y run
constexpr uint64_t kContinueX = Cell::HullWallX;     // bit 41: byte 5 bit 1
constexpr uint64_t kContinueY = Cell::HullWallY;     // bit 42: byte 5 bit 2
constexpr uint64_t kXMembers = Cell::EdgeMinusX | Cell::EdgePlusX;
constexpr uint64_t kYMembers = Cell::EdgeMinusY | Cell::EdgePlusY;
constexpr uint64_t kStruts = kXMembers | kYMembers;

uint64_t KeepOf(const Cell& c) { return (c.Bits >> kKeepShift) & Cell::GroupA; }
void AddKeep(Cell& c, uint64_t members) { c.Bits |= (members & Cell::GroupA) << kKeepShift; }
void DropKeep(Cell& c, uint64_t members) { c.Bits &= ~((members & Cell::GroupA) << kKeepShift); }
void SetKeep(Cell& c, uint64_t member, bool on) { on ? AddKeep(c, member) : DropKeep(c, member); }
void ApplyKeep(Cell& c) { c.Bits &= ~(Cell::GroupA & ~KeepOf(c)); }

uint8_t XCount(const Cell& c) { return static_cast<uint8_t>(c.StackCount()); }
uint8_t YCount(const Cell& c) { return static_cast<uint8_t>(c.StackCount() >> 8); }
void AddXCount(Cell& c) { c.SetStackCount(static_cast<uint16_t>((c.StackCount() & 0xFF00) | uint8_t(XCount(c) + 1))); }
void AddYCount(Cell& c) { c.SetStackCount(static_cast<uint16_t>((uint8_t(YCount(c) + 1) << 8) | XCount(c))); }
uint8_t XCount(const ColumnRecord& r) { return static_cast<uint8_t>(r.Count); }
uint8_t YCount(const ColumnRecord& r) { return static_cast<uint8_t>(r.Count >> 8); }

template <class Change>
void EachCell(const MDiamondGrid& g, Cell* level, Change change) {
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) change(level[i], i);
}

// The pattern positions of one direction: on the lines (rows or columns)
// firstLine, firstLine + lineStep, ..., the positions offset + base for
// base = 0, positionStep, 2 positionStep, ... that lie inside.
template <class Visit>
void EachPatternNode(uint64_t lines, uint64_t positions, uint64_t firstLine, uint64_t lineStep,
                     uint64_t positionStep, int64_t offset, Visit visit) {
  for (uint64_t line = firstLine; line < lines; line += lineStep) {
    for (uint64_t base = 0; base < positions + positionStep; base += positionStep) {
      const int64_t p = static_cast<int64_t>(base) + offset;
      if (p >= 0 && p < static_cast<int64_t>(positions)) visit(line, static_cast<uint64_t>(p));
    }
  }
}

// The coarse diamond pattern of half-period b at node level L: a stamped
// node gains 1 in StackCount and, with addMembers, the named members it
// has in KeepEdges.
void StampDiamondPattern(const ArrayShape& s, Cell* level, uint64_t L, uint64_t b, bool addMembers) {
  const uint64_t P = 2 * b;
  const auto stampAt = [&](uint64_t row, uint64_t column, uint64_t members) {
    Cell& c = level[row * s.Columns + column];
    c.SetStackCount(static_cast<uint16_t>(c.StackCount() + 1));
    if (addMembers) AddKeep(c, c.Bits & members);
  };
  if (L % b == 0) {
    const uint64_t f = L % P == b ? b : 0;
    const auto stamp = [&](uint64_t row, uint64_t column) { stampAt(row, column, kStruts); };
    EachPatternNode(s.Rows, s.Columns, 0, P, P, static_cast<int64_t>(f), stamp);
    EachPatternNode(s.Rows, s.Columns, b, P, P, static_cast<int64_t>((f + b) % P), stamp);
    return;
  }
  const uint64_t a = L % P;
  const int64_t e = static_cast<int64_t>(std::min(a, P - a));
  const int64_t bb = static_cast<int64_t>(b);
  const int64_t pp = static_cast<int64_t>(P);
  const bool l = a <= b;
  const uint64_t xAtE = l ? Cell::EdgeMinusX : Cell::EdgePlusX;
  const uint64_t xAtMinusE = l ? Cell::EdgePlusX : Cell::EdgeMinusX;
  const uint64_t yAtE = l ? Cell::EdgeMinusY : Cell::EdgePlusY;
  const uint64_t yAtMinusE = l ? Cell::EdgePlusY : Cell::EdgeMinusY;
  const auto inRow = [&](uint64_t member) {
    return [&, member](uint64_t row, uint64_t column) { stampAt(row, column, member); };
  };
  const auto inColumn = [&](uint64_t member) {
    return [&, member](uint64_t column, uint64_t row) { stampAt(row, column, member); };
  };
  EachPatternNode(s.Rows, s.Columns, 0, P, P, e, inRow(xAtE));
  EachPatternNode(s.Rows, s.Columns, 0, P, P, pp - e, inRow(xAtMinusE));
  EachPatternNode(s.Rows, s.Columns, b, P, P, bb - e, inRow(xAtMinusE));
  EachPatternNode(s.Rows, s.Columns, b, P, P, bb + e, inRow(xAtE));
  EachPatternNode(s.Columns, s.Rows, 0, P, P, e, inColumn(yAtE));
  EachPatternNode(s.Columns, s.Rows, 0, P, P, pp - e, inColumn(yAtMinusE));
  EachPatternNode(s.Columns, s.Rows, b, P, P, bb - e, inColumn(yAtMinusE));
  EachPatternNode(s.Columns, s.Rows, b, P, P, bb + e, inColumn(yAtE));
}

// The hull pattern of half-period b at node level L: x and y counts of
// their own, and no shifted band.
void StampHullPattern(const ArrayShape& s, Cell* level, uint64_t L, uint64_t b, bool addMembers) {
  const uint64_t P = 2 * b;
  const auto x = [&](uint64_t members) {
    return [&, members](uint64_t row, uint64_t column) {
      Cell& c = level[row * s.Columns + column];
      AddXCount(c);
      if (addMembers) AddKeep(c, c.Bits & members);
    };
  };
  const auto y = [&](uint64_t members) {
    return [&, members](uint64_t column, uint64_t row) {
      Cell& c = level[row * s.Columns + column];
      AddYCount(c);
      if (addMembers) AddKeep(c, c.Bits & members);
    };
  };
  if (L % b == 0) {
    const int64_t f = L % P == b ? static_cast<int64_t>(b) : 0;
    EachPatternNode(s.Rows, s.Columns, 0, 1, P, f, x(kXMembers));
    EachPatternNode(s.Columns, s.Rows, 0, 1, P, f, y(kYMembers));
    return;
  }
  const uint64_t a = L % P;
  const int64_t e = static_cast<int64_t>(std::min(a, P - a));
  const int64_t pp = static_cast<int64_t>(P);
  const bool l = a <= b;
  EachPatternNode(s.Rows, s.Columns, 0, 1, P, e, x(l ? Cell::EdgeMinusX : Cell::EdgePlusX));
  EachPatternNode(s.Rows, s.Columns, 0, 1, P, pp - e, x(l ? Cell::EdgePlusX : Cell::EdgeMinusX));
  EachPatternNode(s.Columns, s.Rows, 0, 1, P, e, y(l ? Cell::EdgeMinusY : Cell::EdgePlusY));
  EachPatternNode(s.Columns, s.Rows, 0, 1, P, pp - e, y(l ? Cell::EdgePlusY : Cell::EdgeMinusY));
}

// Whether some neighbour of i in the array (eight directions) is empty.
bool EmptyAround(const ArrayShape& s, const Cell* level, uint64_t i) {
  bool found = false;
  s.EachNeighbour(i, [&](uint64_t j) { found = found || level[j].Has(Cell::EmptyNode); });
  return found;
}

}  // namespace

void MDiamondGrid::ClassifyHull() {
  if (LevelCount == 0) return;
  const ArrayShape shape{RowCount, CellsPerRow};
  const uint64_t top = LevelCount - 1;
  const auto classify = [](Cell& c, bool startCounts) {
    const uint64_t a = c.Bits & Cell::GroupA;
    const bool empty = a == 0;
    const bool interior = a == Cell::GroupA;
    const bool hull = startCounts || (!empty && !interior);
    detail::Assign(c, Cell::EmptyNode, empty);
    detail::Assign(c, Cell::InteriorNode, interior);
    detail::Assign(c, Cell::HullNode | Cell::SkinNode, hull);
  };
  EachCell(*this, LevelCells[top], [&](Cell& c, uint64_t) { classify(c, c.Has(Cell::DownwardsStart)); });
  for (uint64_t k = top; k-- > 0;) {
    if (detail::AbortSeen(*this)) return;
    const Cell* above = LevelCells[k + 1];
    EachCell(*this, LevelCells[k], [&](Cell& c, uint64_t i) {
      classify(c, c.Has(Cell::DownwardsStart) && !above[i].Has(Cell::InteriorNode));
    });
  }
  for (uint64_t k = 1; k <= top; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* down = LevelCells[k - 1];
    const Cell* up = LevelCells[k];
    Cell* under = LevelCells[k >= 2 ? k - 2 : k - 1];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      Cell& d = down[i];
      const Cell& u = up[i];
      if (d.Has(Cell::InteriorNode)) {
        const bool skin = EmptyAround(shape, down, i);
        const bool hull = (u.Has(Cell::InteriorNode) ? d.Has(Cell::HullNode) : EmptyAround(shape, up, i)) || skin;
        detail::Assign(d, Cell::SkinNode, skin);
        detail::Assign(d, Cell::HullNode, hull);
        if (hull) d.Bits &= ~Cell::InteriorNode;
      } else if (d.Has(Cell::SkinNode) && shape.Row(i) > 0 && shape.Row(i) + 1 < RowCount && shape.Column(i) > 0 &&
                 shape.Column(i) + 1 < CellsPerRow) {
        detail::Assign(d, Cell::SkinNode, EmptyAround(shape, down, i));
      }
      Cell& r = under[i];
      if (r.Has(Cell::InteriorNode) || !u.Has(Cell::NodeVertical) || !d.Has(Cell::NodeVertical)) {
        d.Bits &= ~Cell::SkinNode;
      }
      if (d.Has(Cell::InteriorNode)) r.Bits &= ~Cell::SkinNode;
    }
  }
  EachCell(*this, LevelCells[top], [](Cell& c, uint64_t) {
    detail::Assign(c, Cell::HullNode, c.Has(Cell::InteriorNode));
    c.Bits &= ~Cell::InteriorNode;
  });
}

namespace {

constexpr uint64_t kMarks = Cell::Reached | Cell::Chosen;

// The stamps of every array, the wall marks and members along the hull and
// the hull members; nothing for a lattice of fewer than two arrays.
void MarkInnerReduction(MDiamondGrid& g) {
  if (g.LevelCount < 2) return;
  const ArrayShape s{g.RowCount, g.CellsPerRow};
  const uint64_t n = g.InnerHullReduction;
  const uint64_t top = g.LevelCount - 1;
  for (uint64_t k = 0; k <= top; ++k) {
    if (detail::AbortSeen(g)) return;
    EachCell(g, g.LevelCells[k], [](Cell& c, uint64_t) {
      c.Bits &= ~(Cell::KeepEdges | kMarks);
      c.SetStackCount(0);
    });
    for (uint64_t b = uint64_t{1} << n; b >= 1; b >>= 1) {
      StampDiamondPattern(s, g.LevelCells[k], k + 1, b, b == (uint64_t{1} << n));
    }
  }
  for (uint64_t k = 1; k <= top; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* middle = g.LevelCells[k];
    Cell* below = g.LevelCells[k - 1];
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      const bool open = k == top || !g.LevelCells[k + 1][i].Has(Cell::NodeVertical);
      if (middle[i].Has(Cell::HullNode) && open) {
        middle[i].Bits |= Cell::Reached;
        below[i].Bits |= Cell::Reached;
      }
      if (below[i].Has(Cell::HullNode) && !below[i].Has(Cell::NodeVertical)) {
        middle[i].Bits |= Cell::Chosen;
        below[i].Bits |= Cell::Chosen;
      }
    }
  }
  // Wall members: a member stays along a wall whose nodes carry the mark
  // on both levels.
  for (uint64_t k = 1; k <= top; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* level = g.LevelCells[k];
    const Cell* below = g.LevelCells[k - 1];
    for (const uint64_t mark : {Cell::Reached, Cell::Chosen}) {
      const auto carries = [&](uint64_t j) { return level[j].Has(mark) && below[j].Has(mark); };
      for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
        Cell& m = level[i];
        if (!carries(i)) continue;
        SetKeep(m, Cell::NodeVertical, m.Has(Cell::NodeVertical));
        for (const auto& [minus, plus] : {std::pair{Cell::EdgeMinusX, Cell::EdgePlusX},
                                          std::pair{Cell::EdgeMinusY, Cell::EdgePlusY}}) {
          uint64_t jm = 0;
          uint64_t jp = 0;
          const bool hasMinus = m.Has(minus) && s.Below(i, minus, jm);
          const bool hasPlus = m.Has(plus) && s.Below(i, plus, jp);
          if (hasMinus && hasPlus) {
            if (carries(jm) && (KeepOf(level[jm]) & plus) == 0) AddKeep(m, minus);
            if (carries(jp) && !level[jp].Has(minus)) AddKeep(m, plus);
          } else if (hasMinus && carries(jm)) {
            AddKeep(m, minus);
          } else if (hasPlus && carries(jp)) {
            AddKeep(m, plus);
          }
        }
      }
    }
  }
  const uint16_t hullScale = static_cast<uint16_t>(n + 1);
  for (uint64_t k = 1; k <= top; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* level = g.LevelCells[k];
    const Cell* below = g.LevelCells[k - 1];
    EachCell(g, level, [&](Cell& m, uint64_t i) {
      if (!m.Has(Cell::HullNode) || !m.Has(Cell::SkinNode)) return;
      m.SetStackCount(hullScale);
      for (const uint64_t member : Cell::MemberOrder) {
        uint64_t j = 0;
        if (m.Has(member) && s.Below(i, member, j) && below[j].Has(Cell::HullNode)) AddKeep(m, member);
      }
    });
  }
  Cell* lowest = g.LevelCells[0];
  EachCell(g, lowest, [&](Cell& m, uint64_t i) {
    if (!m.Has(Cell::HullNode) || !m.Has(Cell::SkinNode)) return;
    m.SetStackCount(hullScale);
    AddKeep(m, m.Bits & Cell::NodeVertical);
    for (const uint64_t member : detail::kStruts) {
      uint64_t j = 0;
      if (m.Has(member) && s.Below(i, member, j) && !lowest[j].Has(Cell::InteriorNode)) AddKeep(m, member);
    }
  });
}

// The members a grid-join node keeps: its vertical, -x and -y, and +x (+y)
// unless it has both x (y) members. Returns the entries that are now set.
uint64_t KeepJoinMembers(Cell& u) {
  const uint64_t members = u.Bits & Cell::GroupA;
  uint64_t entries = Cell::NodeVertical | Cell::EdgeMinusX | Cell::EdgeMinusY;
  if ((members & kXMembers) != kXMembers) entries |= Cell::EdgePlusX;
  if ((members & kYMembers) != kYMembers) entries |= Cell::EdgePlusY;
  DropKeep(u, entries);
  AddKeep(u, members & entries);
  return members & entries;
}

// Sets the mark on the lower nodes the members of the cell at i reach.
void MarkBelow(const ArrayShape& s, Cell* lower, uint64_t i, uint64_t members, uint64_t mark) {
  for (const uint64_t member : Cell::MemberOrder) {
    uint64_t j = 0;
    if ((members & member) != 0 && s.Below(i, member, j)) lower[j].Bits |= mark;
  }
}

// The members of u whose lower nodes (in counts) have the largest count;
// that count in c. Nothing (0) for a node without members.
uint64_t LargestCountMembers(const ArrayShape& s, const Cell& u, uint64_t i, const Cell* counts, uint16_t& c) {
  uint64_t best = 0;
  bool any = false;
  for (const uint64_t member : Cell::MemberOrder) {
    uint64_t j = 0;
    if (!u.Has(member) || !s.Below(i, member, j)) continue;
    const uint16_t count = counts[j].StackCount();
    if (!any || count > c) {
      c = count;
      best = 0;
    }
    any = true;
    if (count == c) best |= member;
  }
  return best;
}

}  // namespace

void MDiamondGrid::ReduceInnerHull() {
  if (LevelCount == 0) return;
  const ArrayShape s{RowCount, CellsPerRow};
  const uint64_t n = InnerHullReduction;
  const uint16_t hullScale = static_cast<uint16_t>(n + 1);
  MarkInnerReduction(*this);
  for (Cell* level : detail::Arrays(*this)) {
    if (detail::AbortSeen(*this)) return;
    EachCell(*this, level, [](Cell& c, uint64_t) { c.Bits &= ~Cell::Reached; });
  }
  for (uint64_t k = LevelCount - 1; k >= 1; --k) {
    if (detail::AbortSeen(*this)) return;
    Cell* upper = LevelCells[k];
    Cell* lower = LevelCells[k - 1];
    EachCell(*this, upper, [&](Cell& u, uint64_t i) {
      if (!u.Has(Cell::HullNode)) return;
      if (lower[i].Has(Cell::InteriorNode) && u.Has(Cell::NodeVertical)) {
        AddKeep(u, Cell::NodeVertical);
        lower[i].Bits |= Cell::Reached;
      } else {
        u.Bits |= Cell::Reached;
      }
    });
    EachCell(*this, upper, [&](Cell& u, uint64_t i) {
      if (u.Has(Cell::GridJoin)) {
        MarkBelow(s, lower, i, KeepJoinMembers(u), Cell::Reached);
        return;
      }
      if (!u.Has(Cell::Reached)) return;
      uint16_t c = 0;
      AddKeep(u, LargestCountMembers(s, u, i, lower, c));
      if (c != hullScale) MarkBelow(s, lower, i, KeepOf(u) & u.Bits, Cell::Reached);
      if (u.StackCount() != 0 && u.Has(Cell::InteriorNode) && u.Has(Cell::NodeVertical) &&
          lower[i].Has(Cell::EmptyNode) && lower[i].Has(Cell::DownwardsStart)) {
        AddKeep(u, Cell::NodeVertical);
      }
    });
    EachCell(*this, upper, [](Cell& u, uint64_t) { ApplyKeep(u); });
  }
  Cell* lowest = LevelCells[0];
  EachCell(*this, lowest, [](Cell& c, uint64_t) { c.SetStackCount(0); });
  for (uint64_t b = uint64_t{1} << n; b >= 1; b >>= 1) StampDiamondPattern(s, lowest, 0, b, false);
  EachCell(*this, lowest, [&](Cell& c, uint64_t) {
    if (c.Has(Cell::HullNode)) c.SetStackCount(hullScale);
  });
  // The counts toward a member's neighbour in the same array; the vertical
  // counts with the node's own.
  EachCell(*this, lowest, [&](Cell& c, uint64_t i) {
    if (c.Has(Cell::GridJoin)) {
      KeepJoinMembers(c);
    } else if (c.Has(Cell::Reached)) {
      uint16_t count = 0;
      AddKeep(c, LargestCountMembers(s, c, i, lowest, count));
    }
  });
  EachCell(*this, lowest, [](Cell& c, uint64_t) { ApplyKeep(c); });
}


namespace {

// One line of nodes (a row for the x runs, a column for the y runs): the
// index of its position p in the array.
struct MRunLine {
  uint64_t First = 0;  // index of position 0
  uint64_t Stride = 1;
  uint64_t Last = 0;   // the last position (L)
  uint64_t At(uint64_t p) const { return First + p * Stride; }
};

// The roles of one run direction.
struct MRunRoles {
  uint64_t Plus;   // the member toward the next position
  uint64_t Minus;  // the member toward the previous one
  uint64_t Run;    // the run bit
  bool X;          // x runs clear Reached; y runs set the vertical KeepEdges entry
};

uint16_t RunCount(const Cell& c) { return c.StackCount(); }

// The runs of wall links along one line. The x runs end where a node is
// not linked on one side and keep Reached as "this node carries the wall";
// the y runs write the vertical entry of KeepEdges from it.
void ScanRuns(Cell* level, const Cell* lower, const MRunLine& line, const MRunRoles& r) {
  const uint64_t L = line.Last;
  const auto node = [&](uint64_t p) -> Cell& { return level[line.At(p)]; };
  const auto has = [&](uint64_t p, uint64_t bits) { return (node(p).Bits & bits) == bits; };
  const auto link = [&](uint64_t p) {
    return has(p, r.Plus | Cell::NodeVertical | Cell::SkinNode) &&
           has(p + 1, r.Minus | Cell::NodeVertical | Cell::SkinNode) && lower[line.At(p)].Has(Cell::SkinNode) &&
           lower[line.At(p + 1)].Has(Cell::SkinNode);
  };
  const auto open = [&](uint64_t p) { return !node(p).Has(Cell::SkinNode) || node(p).Has(r.Run); };
  // The x runs' mark of a node at the end of a link, and the y runs' vertical entry.
  const auto settle = [&](uint64_t p, bool endOfRun) {
    if (r.X) {
      detail::Assign(node(p), Cell::Reached, endOfRun);
    } else {
      SetKeep(node(p), Cell::NodeVertical, endOfRun);
    }
  };
  node(0).SetStackCount(0);
  uint16_t c = 0;
  for (uint64_t p = 0; p < L; ++p) {
    if (link(p)) {
      node(p).Bits |= r.Run;
      node(p + 1).Bits |= r.Run;
      node(p + 1).SetStackCount(++c);
      DropKeep(node(p), r.Plus);
      DropKeep(node(p + 1), r.Minus);
      if (r.X) {
        node(p + 1).Bits &= ~Cell::Reached;
      } else {
        SetKeep(node(p + 1), Cell::NodeVertical, node(p + 1).Has(Cell::Reached));
      }
    } else {
      settle(p, r.X ? open(p) : node(p).Has(r.Run) || node(p).Has(Cell::Reached));
      node(p + 1).SetStackCount(0);
      c = 0;
    }
  }
  settle(L, node(L).Has(r.Run) || (!r.X && node(L).Has(Cell::Reached)));
  for (uint64_t p = L; p >= 2; --p) {
    if (node(p).Has(r.Run) && node(p - 1).Has(r.Run)) {
      if (c == 0) node(p).Bits &= ~r.Run;
      ++c;
      node(p - 1).SetStackCount(std::min(RunCount(node(p - 1)), c));
      if (r.X) {
        node(p - 1).Bits &= ~Cell::Reached;
      } else {
        SetKeep(node(p - 1), Cell::NodeVertical, node(p - 1).Has(Cell::Reached));
      }
    } else {
      settle(p, open(p) || (!r.X && node(p).Has(Cell::Reached)));
      c = 0;
    }
    if (RunCount(node(p)) == 0) node(p).Bits &= ~r.Run;
  }
  if (L >= 1) {
    settle(1, r.X ? open(1) : node(1).Has(r.Run) || node(1).Has(Cell::Reached));
    if (RunCount(node(1)) == 0) node(1).Bits &= ~r.Run;
  }
}

// The continuation marks (kContinueX, kContinueY) that carry the thinned
// walls down: from the run bits of skin nodes whose struts leave the skin,
// of skin nodes under non-skin nodes (whose counts become the hull scale),
// and of run nodes a strut lands on.
void MarkContinuations(MDiamondGrid& g, uint8_t hullScale) {
  const ArrayShape s{g.RowCount, g.CellsPerRow};
  const auto copyRuns = [](Cell& c, bool fromRunY, bool fromRunX) {
    if (fromRunY && c.Has(kRunY)) c.Bits |= kContinueY;
    if (fromRunX && c.Has(kRunX)) c.Bits |= kContinueX;
  };
  for (uint64_t k = 1; k < g.LevelCount; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* level = g.LevelCells[k];
    Cell* lower = g.LevelCells[k - 1];
    EachCell(g, level, [&](Cell& u, uint64_t i) {
      bool xLeaves = false;
      bool yLeaves = false;
      for (const uint64_t member : detail::kStruts) {
        uint64_t j = 0;
        if (!u.Has(member) || !s.Below(i, member, j)) continue;
        const bool x = (member & kXMembers) != 0;
        if (!lower[j].Has(Cell::SkinNode)) (x ? xLeaves : yLeaves) = true;
        copyRuns(lower[j], x, !x);
      }
      if (u.Has(Cell::SkinNode)) {
        copyRuns(u, xLeaves, yLeaves);
      } else if (lower[i].Has(Cell::SkinNode)) {
        lower[i].SetStackCount(static_cast<uint16_t>(hullScale << 8 | hullScale));
        copyRuns(lower[i], true, true);
      }
    });
  }
  EachCell(g, g.LevelCells[0], [&](Cell& c, uint64_t) {
    if ((KeepOf(c) & Cell::NodeVertical) != 0) return;
    copyRuns(c, c.Has(kXMembers), c.Has(kYMembers));
  });
}

// The run scans, the hull stamps, the column stamps and the continuation
// marks of the hull thinning; nothing for fewer than two arrays.
void MarkHullReduction(MDiamondGrid& g) {
  if (g.LevelCount < 2) return;
  const ArrayShape s{g.RowCount, g.CellsPerRow};
  const uint64_t m = g.HullReduction;
  for (Cell* level : detail::Arrays(g)) {
    if (detail::AbortSeen(g)) return;
    EachCell(g, level, [](Cell& c, uint64_t) {
      c.Bits = (c.Bits | Cell::KeepEdges | Cell::Reached) & ~(kRunX | kRunY);
    });
  }
  // A lattice of one column has no x runs, one of one row no y runs.
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* level = g.LevelCells[k];
    const Cell* lower = g.LevelCells[k == 0 ? 0 : k - 1];
    if (g.CellsPerRow >= 2) {
      for (uint64_t row = 0; row < g.RowCount; ++row) {
        ScanRuns(level, lower, {row * g.CellsPerRow, 1, g.CellsPerRow - 1},
                 {Cell::EdgePlusX, Cell::EdgeMinusX, kRunX, true});
      }
    }
    if (g.RowCount >= 2) {
      for (uint64_t column = 0; column < g.CellsPerRow; ++column) {
        ScanRuns(level, lower, {column, g.CellsPerRow, g.RowCount - 1},
                 {Cell::EdgePlusY, Cell::EdgeMinusY, kRunY, false});
      }
    }
  }
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* level = g.LevelCells[k];
    EachCell(g, level, [](Cell& c, uint64_t) {
      const uint64_t keep = KeepOf(c) & c.Bits;
      c.Bits &= ~(Cell::KeepEdges | kMarks | kContinueX | kContinueY);
      c.SetStackCount(0);
      AddKeep(c, keep);
      if (c.Has(Cell::SkinNode) && !c.Has(kRunX | kRunY)) AddKeep(c, c.Bits & Cell::NodeVertical);
    });
    for (uint64_t b = uint64_t{1} << m; b >= 1; b >>= 1) {
      StampHullPattern(s, level, k + 1, b, b == (uint64_t{1} << m));
    }
  }
  for (uint64_t step = uint64_t{1} << m; step >= 1; step >>= 1) {
    for (uint64_t row = 0; row < g.RowCount; ++row) {
      for (uint64_t column = 0; column < g.CellsPerRow; column += 2 * step) g.Columns[row * g.CellsPerRow + column].Count += 1;
    }
    for (uint64_t column = 0; column < g.CellsPerRow; ++column) {
      for (uint64_t row = 0; row < g.RowCount; row += 2 * step) g.Columns[row * g.CellsPerRow + column].Count += 0x100;
    }
  }
  MarkContinuations(g, static_cast<uint8_t>(m + 1));
}

}  // namespace


namespace {

// The members of one plane: x (vertical, -x, +x; x counts; Reached) or y
// (vertical, -y, +y; y counts; Chosen).
struct MPlane {
  uint64_t Members;
  uint64_t Continue;  // the continuation mark of the plane
  uint64_t Mark;      // Reached or Chosen
  bool X;
};

constexpr MPlane kPlaneX{Cell::NodeVertical | kXMembers, kContinueX, Cell::Reached, true};
constexpr MPlane kPlaneY{Cell::NodeVertical | kYMembers, kContinueY, Cell::Chosen, false};

uint8_t PlaneCount(const MPlane& plane, const Cell& c) { return plane.X ? XCount(c) : YCount(c); }
uint8_t PlaneCount(const MPlane& plane, const ColumnRecord& r) { return plane.X ? XCount(r) : YCount(r); }

// The members of the node at i (in plane) whose lower nodes in `below`
// have the largest plane count g; 0 when the node has none of them.
template <class Lower>
uint64_t LargestPlaneMembers(const ArrayShape& s, const MPlane& plane, uint64_t members, uint64_t i,
                             const Lower* below, uint8_t& g) {
  uint64_t best = 0;
  bool any = false;
  for (const uint64_t member : Cell::MemberOrder) {
    uint64_t j = 0;
    if ((members & plane.Members & member) == 0 || !s.Below(i, member, j)) continue;
    const uint8_t count = PlaneCount(plane, below[j]);
    if (!any || count > g) {
      g = count;
      best = 0;
    }
    any = true;
    if (count == g) best |= member;
  }
  return best;
}

// Step 3 of the hull thinning, one pair: the plane's marked upper nodes
// keep their members toward the lower nodes of the largest count and pass
// the mark down.
void KeepTowardLargestCounts(const ArrayShape& s, const MPlane& plane, Cell* upper, Cell* lower, uint64_t cells,
                             uint8_t hullScale) {
  for (uint64_t i = 0; i < cells; ++i) {
    Cell& u = upper[i];
    if (!u.Has(plane.Continue | plane.Mark)) continue;
    uint8_t g = 0;
    const uint64_t kept = LargestPlaneMembers(s, plane, u.Bits, i, lower, g);
    if (kept == 0) continue;
    AddKeep(u, kept);
    const bool belowKeeps = (KeepOf(lower[i]) & plane.Members) != 0;
    if (g == hullScale && belowKeeps) continue;
    MarkBelow(s, lower, i, kept, plane.Mark);
  }
}

// Step 5, one pair: for every marked lower node d, the upper nodes whose
// plane members land on d keep the members from the largest count, and
// pass the mark up.
void KeepFromLargestCounts(const ArrayShape& s, const MPlane& plane, Cell* upper, const Cell* lower, uint64_t cells,
                           uint8_t hullScale) {
  for (uint64_t d = 0; d < cells; ++d) {
    if (!lower[d].Has(plane.Continue | plane.Mark)) continue;
    // (upper index, its member toward d)
    std::pair<uint64_t, uint64_t> candidates[3];
    int count = 0;
    for (const uint64_t member : Cell::MemberOrder) {
      if ((plane.Members & member) == 0) continue;
      // The upper node whose member lands on d sits opposite to the member.
      uint64_t j = 0;
      const uint64_t opposite = member == Cell::NodeVertical ? member
                                : member == Cell::EdgeMinusX ? Cell::EdgePlusX
                                : member == Cell::EdgePlusX  ? Cell::EdgeMinusX
                                : member == Cell::EdgeMinusY ? Cell::EdgePlusY
                                                             : Cell::EdgeMinusY;
      if (s.Below(d, opposite, j) && upper[j].Has(member)) candidates[count++] = {j, member};
    }
    if (count == 0) continue;
    uint8_t g = 0;
    for (int c = 0; c < count; ++c) g = std::max(g, PlaneCount(plane, upper[candidates[c].first]));
    for (int c = 0; c < count; ++c) {
      Cell& u = upper[candidates[c].first];
      if (PlaneCount(plane, u) == g) AddKeep(u, candidates[c].second);
    }
    if (g == hullScale) continue;
    for (int c = 0; c < count; ++c) {
      Cell& u = upper[candidates[c].first];
      const uint64_t member = candidates[c].second;
      const bool marks = !plane.X && member == Cell::NodeVertical
                             ? PlaneCount(plane, u) == g && u.Has(Cell::NodeVertical)
                             : (KeepOf(u) & member) != 0;
      if (marks) u.Bits |= plane.Mark;
    }
  }
}

// Step 6: which members the lowest array's nodes keep.
void SettleLowestArray(Cell* lowest, uint64_t cells) {
  for (uint64_t i = 0; i < cells; ++i) {
    Cell& n = lowest[i];
    const uint64_t keep = KeepOf(n);
    const bool keepsVertical =
        n.Has(Cell::NodeVertical) && ((keep & Cell::NodeVertical) != 0 ||
                                      (n.Has(kContinueX) && (keep & kXMembers) == 0) ||
                                      (n.Has(kContinueY) && (keep & kYMembers) == 0));
    if (!keepsVertical) {
      n.Bits &= ~(Cell::NodeVertical | (kStruts & ~keep));
    } else if (n.Has(Cell::GridJoin)) {
      n.Bits &= ~((Cell::EdgeMinusX | Cell::EdgeMinusY) & ~keep);
      if (n.Has(Cell::EdgeMinusX) || (keep & Cell::EdgePlusX) == 0) n.Bits &= ~Cell::EdgePlusX;
      if (n.Has(Cell::EdgeMinusY) || (keep & Cell::EdgePlusY) == 0) n.Bits &= ~Cell::EdgePlusY;
    } else {
      n.Bits &= ~kStruts;
    }
  }
}

}  // namespace

void MDiamondGrid::ReduceHull() {
  if (LevelCount == 0) return;
  const ArrayShape s{RowCount, CellsPerRow};
  const uint8_t hullScale = static_cast<uint8_t>(HullReduction + 1);
  Cell* lowest = LevelCells[0];
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    Columns[i].Marks |= static_cast<uint8_t>(lowest[i].Bits & Cell::NodeVertical);
  }
  MarkHullReduction(*this);
  for (uint64_t k = LevelCount - 1; k >= 1; --k) {
    if (detail::AbortSeen(*this)) return;
    for (const MPlane& plane : {kPlaneX, kPlaneY}) {
      KeepTowardLargestCounts(s, plane, LevelCells[k], LevelCells[k - 1], CellsPerLevel, hullScale);
    }
  }
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    for (const MPlane& plane : {kPlaneX, kPlaneY}) {
      Cell& n = lowest[i];
      if (!n.Has(plane.Continue | plane.Mark)) continue;
      uint8_t g = 0;
      AddKeep(n, LargestPlaneMembers(s, plane, n.Bits, i, Columns, g));
    }
  }
  EachCell(*this, lowest, [](Cell& c, uint64_t) { c.Bits &= ~kMarks; });
  for (uint64_t k = 1; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* upper = LevelCells[k];
    EachCell(*this, upper, [](Cell& c, uint64_t) { c.Bits &= ~kMarks; });
    for (const MPlane& plane : {kPlaneX, kPlaneY}) {
      KeepFromLargestCounts(s, plane, upper, LevelCells[k - 1], CellsPerLevel, hullScale);
    }
    EachCell(*this, upper, [](Cell& c, uint64_t) { ApplyKeep(c); });
  }
  SettleLowestArray(lowest, CellsPerLevel);
  for (uint64_t i = 0; i < CellsPerLevel; ++i) {
    for (const uint64_t member : detail::kStruts) {
      uint64_t j = 0;
      if (lowest[i].Has(member) && s.Below(i, member, j)) Columns[j].Marks |= ColumnRecord::FoundationNode;
    }
  }
}

void MDiamondGrid::BuildInteriorColumns() {
  if (LevelCount == 0) return;
  const uint64_t b = uint64_t{2} << InnerHullReduction;
  const uint64_t c = b / 2;
  Cell* lowest = LevelCells[0];
  for (uint64_t row = 0, t = 0; row < RowCount; row += c, ++t) {
    for (uint64_t column = t % 2 == 0 ? 0 : c; column < CellsPerRow; column += b) {
      Cell& n = lowest[row * CellsPerRow + column];
      if (n.Has(Cell::InteriorNode)) n.Bits |= Cell::NodeVertical | Cell::Reached;
    }
  }
  // Struts between a column (or the hull) and a column next to it one level down.
  const auto brace = [](Cell& a, Cell& b, const Cell& belowA, const Cell& belowB, uint64_t plus, uint64_t minus) {
    if (a.Has(Cell::Reached | Cell::HullNode) && belowB.Has(Cell::Reached)) a.Bits |= plus;
    if (b.Has(Cell::Reached | Cell::HullNode) && belowA.Has(Cell::Reached)) b.Bits |= minus;
    if (a.Has(plus) && b.Has(minus)) {
      a.Bits |= Cell::NodeVertical;
      b.Bits |= Cell::NodeVertical;
    }
  };
  for (uint64_t k = 1; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* level = LevelCells[k];
    Cell* lower = LevelCells[k - 1];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      const bool column = level[i].Has(Cell::InteriorNode) && lower[i].Has(Cell::InteriorNode) &&
                          lower[i].Has(Cell::GroupA);
      if (column) {
        level[i].Bits |= Cell::NodeVertical | Cell::Reached;
      } else {
        level[i].Bits &= ~Cell::Reached;
      }
    }
    for (uint64_t row = 0; row < RowCount; ++row) {
      for (uint64_t j = 0; j + 1 < CellsPerRow; ++j) {
        const uint64_t i = row * CellsPerRow + j;
        brace(level[i], level[i + 1], lower[i], lower[i + 1], Cell::EdgePlusX, Cell::EdgeMinusX);
      }
    }
    for (uint64_t column = 0; column < CellsPerRow; ++column) {
      for (uint64_t r = 0; r + 1 < RowCount; ++r) {
        const uint64_t i = r * CellsPerRow + column;
        brace(level[i], level[i + CellsPerRow], lower[i], lower[i + CellsPerRow], Cell::EdgePlusY, Cell::EdgeMinusY);
      }
    }
  }
}

}  // namespace Vorpex
