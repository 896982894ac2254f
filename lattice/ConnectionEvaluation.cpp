// MDiamondGrid::EvaluateConnection: where a completed upward connection
// meets the lattice. It tests the nodes its legs (or its column) land on,
// marks them as grid or gusset joins, activates the members around them
// that the reach pass kept, and writes the support point's result bits.

#include <array>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/ClassificationCells.h"

namespace Vorpex {

namespace {

using detail::CellAt;
using detail::NodeIndex;
using Leg = MConnectionLeg;
using Connection = MUpwardsConnection;

bool Has(uint8_t flags, uint8_t bit) { return (flags & bit) != 0; }

// The members the reach pass kept (KeepEdges, bits 32-36) become working
// members (bits 0-4).
void Activate(Cell& cell) { cell.Bits |= (cell.Bits >> Cell::HeightFieldShift) & Cell::GroupA; }

// The 3 x 3 block around (column, row) on one level.
void ActivateBlock(const MDiamondGrid& g, int64_t level, int64_t column, int64_t row) {
  for (int64_t r = row - 1; r <= row + 1; ++r) {
    for (int64_t c = column - 1; c <= column + 1; ++c) {
      if (Cell* cell = CellAt(g, level, c, r)) Activate(*cell);
    }
  }
}

// The neighbourhood activation of a node: its block on its level and on
// the level below.
void ActivateNeighbourhood(const MDiamondGrid& g, int64_t level, int64_t column, int64_t row) {
  ActivateBlock(g, level, column, row);
  if (level > 0) ActivateBlock(g, level - 1, column, row);
}

// What the landing tests of one evaluation found.
struct MLandings {
  bool AnyEdges = false;
  bool AnyVertical = false;
  bool AllEmpty = true;
  bool UnderDownward = false;
  std::vector<Cell*> Nodes;  // the tested landing nodes, with their positions
  std::vector<std::array<int64_t, 3>> Positions;

  void Test(Cell& node, int64_t level, int64_t column, int64_t row) {
    const bool grid = node.Has(Cell::GroupA);
    const bool gusset = node.Has(Cell::GroupB);
    node.Bits = (node.Bits & ~(Cell::GridJoin | Cell::GussetJoin)) | (grid ? uint64_t{Cell::GridJoin} : 0) |
                (gusset ? uint64_t{Cell::GussetJoin} : 0);
    AnyEdges |= grid;
    UnderDownward |= gusset;
    AnyVertical |= node.Has(Cell::NodeVertical);
    AllEmpty &= !(grid || gusset);
    Nodes.push_back(&node);
    Positions.push_back({level, column, row});
  }
};

}  // namespace

void MDiamondGrid::EvaluateConnection(MUpwardsConnection& c) {
  uint8_t& result = detail::ResultByte(c);
  const bool normal = c.Category == CategoryNormal;
  const bool stemClosed = Has(c.Stem.LegFlags, Leg::LegClosed);
  const bool vertical = c.Type == ConnectionVertical;
  if (stemClosed && normal) {
    c.Kind = UP2P;
    result |= detail::ResultEmpty;
    return;
  }
  if (int64_t{c.JoinZ} < int64_t{LatticeBottomZ} + VerticalPitch) {
    bool allClosed = true;
    for (int j = 0; !vertical && j < 4; ++j) allClosed &= Has(c.Legs[j].LegFlags, Leg::LegClosed);
    if (stemClosed && (vertical || allClosed)) {
      result = 0;
    } else {
      result |= detail::ResultFault;
    }
    if (Has(c.Flags2, Connection::NearWall)) result |= detail::ResultEmpty;
    return;
  }

  c.Flags2 &= static_cast<uint8_t>(~Connection::UnderDownward);
  const int64_t level = detail::JoinLevel(*this, c);
  const int64_t column = NodeIndex(c.Points[0].X, ColumnOriginX, HalfDiamondWidth);
  const int64_t row = NodeIndex(c.Points[0].Y, RowOriginY, HalfDiamondWidth);
  MLandings landings;
  if (!vertical) {
    for (int j = 0; j < 4 && level >= 0; ++j) {
      Leg& leg = c.Legs[j];
      if (Has(leg.LegFlags, Leg::LegClosed) || !IsSet(leg.TransitionEnd)) continue;
      const int64_t x = column + detail::kLegColumn[j];
      const int64_t y = row + detail::kLegRow[j];
      Cell* node = CellAt(*this, level, x, y);
      if (node == nullptr) continue;
      if (!normal) ActivateNeighbourhood(*this, level, x, y);
      landings.Test(*node, level, x, y);
      leg.LegFlags |= Leg::LegLanded;
    }
  } else if (!stemClosed && IsSet(c.Stem.TransitionEnd)) {
    const detail::MVerticalColumn span = detail::VerticalColumnOf(*this, c);
    c.Stem.LegFlags |= Leg::LegLanded;
    for (int64_t k = span.Top; k > span.Bottom; --k) ActivateBlock(*this, k, column, row);
    for (int64_t k = span.Top; k > span.Bottom; --k) {
      if (Cell* node = CellAt(*this, k, column, row)) landings.Test(*node, k, column, row);
    }
  }
  if (landings.UnderDownward) c.Flags2 |= Connection::UnderDownward;
  result = static_cast<uint8_t>((result & ~(detail::ResultGrid | detail::ResultGusset | detail::ResultEmpty)) |
                                (landings.AnyEdges ? detail::ResultGrid : 0) |
                                (landings.UnderDownward ? detail::ResultGusset : 0) |
                                (landings.AllEmpty ? detail::ResultEmpty : 0));
  if (landings.AllEmpty) {
    c.Kind = UP2P;
    c.Flags |= Connection::FreeBelow;
  } else {
    if (!(landings.UnderDownward && normal)) {
      for (Cell* node : landings.Nodes) {
        if (node->Has(Cell::GridJoin)) node->Bits |= Cell::JoinKept;
      }
    }
    if (!landings.AnyVertical && MinimumSelfSupportAngle > DiamondAngle) {
      for (const auto& [k, x, y] : landings.Positions) ActivateNeighbourhood(*this, k, x, y);
    }
  }
  if (Has(c.Flags2, Connection::NearWall)) result |= detail::ResultEmpty;
}

}  // namespace Vorpex
