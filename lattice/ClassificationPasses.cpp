// MDiamondGrid::ClassifyConnections and the cell passes that turn the
// connection sweep's landings into join marks: the reach pass, the
// part-to-part columns, the landing, column and downward-start passes, and
// the gusset improvement loop of the final run with its steps.
//
// Distances of the passes live in the cells' two 16-bit fields: the width
// class field (bits 48-63) and the height field (bits 32-47). Each pass
// computes them in one bottom-up walk, reading the array below.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/ClassificationCells.h"
#include "platform/Abort.h"

namespace Vorpex {

namespace {

using detail::CellAt;
using detail::NodeIndex;
using Leg = MConnectionLeg;

bool Has(uint8_t flags, uint8_t bit) { return (flags & bit) != 0; }

// Levels change from the bottom up, and the abort poll sits between levels. An aborted walk
// therefore leaves the lower arrays changed and the upper ones as they were, so callers test for
// an abort before they rely on the result.
template <class Change>
void EachCell(MDiamondGrid& g, Change change) {
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* level = g.LevelCells[k];
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) change(level[i]);
  }
}

void SetBit(Cell& cell, uint64_t bit, bool on) { cell.Bits = on ? (cell.Bits | bit) : (cell.Bits & ~bit); }

// Bits 15-19 (the snapshot of group B) as KeepEdges (bits 32-36).
uint64_t SnapshotBAsKeepEdges(uint64_t bits) { return ((bits >> 15) & 0x1F) << Cell::HeightFieldShift; }

// The landing node of leg j of a regular connection; null outside.
Cell* LandingNode(const MDiamondGrid& g, const MUpwardsConnection& c, int j) {
  // The support position gives a node index, and the leg's offsets from the two tables move it to
  // the node where that leg ends. All four legs share one join level. The result may be null near
  // the border, so callers test it.
  const int64_t column = NodeIndex(c.Points[0].X, g.ColumnOriginX, g.HalfDiamondWidth) + detail::kLegColumn[j];
  const int64_t row = NodeIndex(c.Points[0].Y, g.RowOriginY, g.HalfDiamondWidth) + detail::kLegRow[j];
  return CellAt(g, detail::JoinLevel(g, c), column, row);
}

// Calls visit(cell) for every cell of a vertical connection's column.
template <class Visit>
void EachColumnCell(const MDiamondGrid& g, const MUpwardsConnection& c, Visit visit) {
  const detail::MVerticalColumn span = detail::VerticalColumnOf(g, c);
  const int64_t column = NodeIndex(c.Points[0].X, g.ColumnOriginX, g.HalfDiamondWidth);
  const int64_t row = NodeIndex(c.Points[0].Y, g.RowOriginY, g.HalfDiamondWidth);
  // The walk goes downwards, with Top included and Bottom left out: a span from 5 to 2 visits
  // levels 5, 4 and 3.
  for (int64_t k = span.Top; k > span.Bottom; --k) {
    if (Cell* cell = CellAt(g, k, column, row)) visit(*cell);
  }
}

// Marks the cells of a vertical connection's column that its stem joins to
// the grid (group A members) and to the gusset (group B members), then calls
// visit(cell) for every cell of the column.
template <class Visit>
void MarkStemJoins(const MDiamondGrid& g, const MUpwardsVerticalConnection& c, Visit visit) {
  const bool grid = Has(c.Stem.LegMarks, Leg::JoinsGrid);
  const bool gusset = Has(c.Stem.LegMarks, Leg::JoinsGusset);
  // The marks are only added here, so clearing old joins is left to the caller. The visitor runs
  // after them and sees the joins just set, which MarkDownwardStarts relies on.
  EachColumnCell(g, c, [&](Cell& cell) {
    if (cell.Has(Cell::GroupA) && grid) cell.Bits |= Cell::GridJoin;
    if (cell.Has(Cell::GroupB) && gusset) cell.Bits |= Cell::GussetJoin;
    visit(cell);
  });
}

// This holds only between ComputeWidthClasses and the next pass that stores something else in the
// same field. LimitGussetDistance and ApplyGussetPreference put distances there, so the classes
// must be computed anew before this is asked again.
bool HasWidthClass(const Cell& cell) { return cell.StackCount() != 0; }

// The node's group-B members include the vertical one or number two or more.
bool StrongGroupB(const Cell& cell) {
  return cell.Has(Cell::FootprintVertical) || std::popcount(cell.Bits & Cell::GroupB) >= 2;
}

// The lower node reached by snapshot member bit (15-18) from position i;
// -1 outside the array.
int64_t BelowIn(const MDiamondGrid& g, uint64_t i, uint64_t bit) {
  // Positions run row by row, so a plain step of one could slip into the neighbouring row. With 10
  // cells per row, position 20 is column 0 of row 2: bit 15 yields -1 instead of 19, while bit 17
  // yields 10. Any bit not listed is treated as bit 18, so pass only the kSnapshotStruts members.
  const uint64_t column = i % g.CellsPerRow;
  const uint64_t row = i / g.CellsPerRow;
  switch (bit) {
    case 1ull << 15:
      return column > 0 ? static_cast<int64_t>(i - 1) : -1;
    case 1ull << 16:
      return column + 1 < g.CellsPerRow ? static_cast<int64_t>(i + 1) : -1;
    case 1ull << 17:
      return row > 0 ? static_cast<int64_t>(i - g.CellsPerRow) : -1;
    default:
      return row + 1 < g.RowCount ? static_cast<int64_t>(i + g.CellsPerRow) : -1;
  }
}

constexpr uint64_t kSnapshotStruts[4] = {1ull << 15, 1ull << 16, 1ull << 17, 1ull << 18};
constexpr uint64_t kSnapshotVerticalB = 1ull << 19;
constexpr uint64_t kSnapshotVerticalA = 1ull << 14;

}  // namespace

// Runs the whole classification: reach, layer sweep, snapshot update, landings, column passes and
// downward starts, then the gusset loop in a final run. Each stage reads cell bits left by the one
// before, so the order is fixed, and the abort tests between them keep a stage from working on
// half-finished arrays.
void MDiamondGrid::ClassifyConnections(bool final) {
  // An already classified grid is accepted too, so the method can run again. A call in a wrong
  // state changes State, while missing parts are reported through Result and leave State alone.
  if (State < LatticeStateCellsBuilt || State > LatticeStateClassified) {
    State = LatticeStateError;
    return;
  }
  if (Parts == nullptr) {
    Result = LatticeResultBadParameters;
    return;
  }
  RestoreSnapshot();
  PropagateReach();
  if (detail::AbortSeen(*this)) return;
  SweepLayers(final);
  if (final && !VerticalConnections.empty() && !ReinforcedCells.empty()) {
    EachCell(*this, [](Cell& cell) {
      // The high word, home of the two distance fields, serves as scratch space for a copy of the
      // low word. The next statement overwrites the group A members with their snapshot, and the
      // one after it needs the old members from this copy to add them to the snapshot.
      const uint64_t low = cell.Bits & Cell::LowWord;
      cell.Bits = low | (low << 32);
      cell.Bits = (cell.Bits & ~Cell::GroupA) | ((cell.Bits & Cell::SnapshotA) >> Cell::SnapshotShift);
      cell.Bits |= ((cell.Bits >> 32) & Cell::GroupA) << Cell::SnapshotShift;
    });
    ReplayReinforcedCells();
    // This replaces every grid join in the cells with the part-to-part ones, so that the column
    // growth that follows starts from those marks alone.
    MarkPartToPartColumns();
    GrowColumns(0);
    EachCell(*this, [](Cell& cell) {
      // The members present after the growth go into the snapshot first, and only then are the
      // members reloaded from it. Both end up holding the union; in the other order the newly
      // grown members would be lost.
      cell.Bits |= (cell.Bits & Cell::GroupA) << Cell::SnapshotShift;
      cell.Bits = (cell.Bits & ~Cell::GroupA) | ((cell.Bits & Cell::SnapshotA) >> Cell::SnapshotShift);
    });
  } else {
    EachCell(*this, [](Cell& cell) { cell.Bits |= (cell.Bits & Cell::GroupA) << Cell::SnapshotShift; });
  }
  // A walk stopped by an abort just returns, so the request is turned into a Result here. The test
  // below also ends the run for an error that an earlier stage left in Result.
  if (AbortRequested().load() != 0) Result = LatticeResultAborted;
  if (Result != LatticeResultOk) return;
  MarkLandings();
  if (detail::AbortSeen(*this)) return;
  RunColumnPasses();
  if (detail::AbortSeen(*this)) return;
  MarkDownwardStarts();
  if (detail::AbortSeen(*this)) return;
  // The height of the last layer, computed in 64 bits: a first height of 100 with 11 layers of
  // step 50 gives 600. The loop is run only if the threshold lies below this height, since
  // otherwise no layer is above it.
  const int64_t lastLayerZ = int64_t{Parts->FirstZ()} + (static_cast<int64_t>(Parts->LayerCount()) - 1) * Parts->LayerStep();
  // A NaN factor counts as a preference.
  if (!final || GussetPreferenceFactor == 0.0 || !(PreferenceHeightThreshold < lastLayerZ)) return;
  RunGussetLoop();
}

// ---- The passes after the sweep ----

void MDiamondGrid::PropagateReach() {
  // Reach travels upwards from the offset area of the bottom array. A node becomes Reached when
  // one of its KeepEdges members leads to a reached node below, and members that lead to unreached
  // nodes are dropped.
  if (LevelCount == 0) return;
  const uint64_t n = CellsPerLevel;
  const uint64_t columns = CellsPerRow;
  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return;
    Cell* upper = LevelCells[k];
    // The bottom array has nothing below it and is compared with itself, using the Reached bits
    // seeded from the columns. A node marked on the way then counts as reached for later positions
    // of the same walk.
    Cell* lower = LevelCells[k == 0 ? 0 : k - 1];
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t& bits = upper[i].Bits;
      // KeepEdges starts afresh from the group B snapshot, so nothing dropped in an earlier run
      // stays dropped. Its bits lie inside the height field, so the result lasts only until a pass
      // writes heights.
      bits = (bits & ~(Cell::KeepEdges | Cell::Reached)) | SnapshotBAsKeepEdges(bits);
      if (k == 0 && (Columns[i].Flags & ColumnRecord::InOffsetArea) != 0) bits |= Cell::Reached;
    }
    // The nodes of this array whose KeepEdges member runs down to the
    // lower node at i: the node at i (vertical), at i - 1 (+x), i + 1 (-x),
    // i - columns (+y) and i + columns (-y).
    for (uint64_t i = 0; i < n; ++i) {
      const bool reached = lower[i].Has(Cell::Reached);
      const uint64_t column = i % columns;
      // An unreached node below costs the upper node that one member, not its Reached bit. With
      // two members, one leading to a reached node and one not, the node ends up Reached with a
      // single member left.
      const auto visit = [&](bool inside, uint64_t j, uint64_t member) {
        if (!inside || !upper[j].Has(member)) return;
        if (reached) {
          upper[j].Bits |= Cell::Reached;
        } else {
          upper[j].Bits &= ~member;
        }
      };
      constexpr uint64_t kKeepMinusX = 1ull << 32, kKeepPlusX = 1ull << 33, kKeepMinusY = 1ull << 34,
                         kKeepPlusY = 1ull << 35, kKeepVertical = 1ull << 36;
      // The walk is over the lower nodes, so each neighbour is asked for the member pointing back
      // at i: the node at i - 1 gets here through its +x member. The x steps need the column test
      // to stay in the row; for the y steps the array bounds are enough.
      visit(true, i, kKeepVertical);
      visit(column > 0, i - 1, kKeepPlusX);
      visit(column + 1 < columns, i + 1, kKeepMinusX);
      visit(i >= columns, i - columns, kKeepPlusY);
      visit(i + columns < n, i + columns, kKeepMinusY);
    }
  }
}

void MDiamondGrid::MarkPartToPartColumns() {
  EachCell(*this, [](Cell& cell) { cell.Bits &= ~Cell::GridJoin; });
  if (Parts == nullptr) return;
  const int64_t hw = HalfDiamondWidth;
  for (const MMultipleSharedDataWrapper::Entry& entry : Parts->Entries()) {
    for (const MSharedDataLayer& layer : std::as_const(*entry.Part).Layers()) {
      for (const MIslandRecord& island : layer.Islands) {
        for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
          const MSupportPoint& p = e->Data;
          if (TypeOf(p) != SupportPointPartToPart) continue;
          int32_t x = p.X;
          int32_t y = p.Y;
          // Rotated points do not fall on nodes, so they are moved to the nearest one by adding
          // half a spacing before the integer division. With spacing 100 and origin 0, x = 160
          // gives 210 / 100 = 2 and so 200, while x = 140 gives 100.
          if (Rotated != 0) {
            Rotation.ToLattice(p.X, p.Y, x, y);
            x = static_cast<int32_t>(ColumnOriginX + hw * ((hw / 2 + x - ColumnOriginX) / hw));
            y = static_cast<int32_t>(RowOriginY + hw * ((hw / 2 + y - RowOriginY) / hw));
          }
          const int64_t column = NodeIndex(x, ColumnOriginX, hw);
          const int64_t row = NodeIndex(y, RowOriginY, hw);
          const int64_t k = PartToPartLevelCount(p);
          // The marked column is k levels long and its top lies k + 1 levels under the point's own
          // level. A point 1000 above the bottom with pitch 100 and k = 3 gives top 6 and marks
          // levels 6, 5 and 4; the loop stops early at the lowest array.
          const int64_t top = (int64_t{p.Z} - LatticeBottomZ) / VerticalPitch - k - 1;
          for (int64_t level = top; level > top - k && level >= 0; --level) {
            if (Cell* cell = CellAt(*this, level, column, row)) cell->Bits |= Cell::GridJoin;
          }
        }
      }
    }
  }
}

void MDiamondGrid::MarkLandings() {
  EachCell(*this, [](Cell& cell) { cell.Bits &= ~(Cell::GridJoin | Cell::GussetJoin); });
  // The grid join test below reads the width classes, so they must be current before the first
  // connection is looked at.
  ComputeWidthClasses();
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (detail::PassedOver(*this, c)) continue;
    for (int j = 0; j < 4; ++j) {
      if (!Has(c.Legs[j].LegFlags, Leg::LegLanded)) continue;
      Cell* node = LandingNode(*this, c, j);
      if (node == nullptr) continue;
      // A grid join needs a group A node with some width, whereas a gusset join needs only a group
      // B member. One node can receive both marks; choosing between them is left to the later
      // steps.
      if (node->Has(Cell::GroupA) && HasWidthClass(*node)) node->Bits |= Cell::GridJoin;
      if (node->Has(Cell::GroupB)) node->Bits |= Cell::GussetJoin;
    }
  }
  for (MUpwardsVerticalConnection& c : VerticalConnections) {
    if (detail::PassedOver(*this, c) || !Has(c.Stem.LegFlags, Leg::LegLanded)) continue;
    EachColumnCell(*this, c, [](Cell& cell) {
      if (cell.Has(Cell::GroupA)) cell.Bits |= Cell::GridJoin;
      if (cell.Has(Cell::GroupB)) cell.Bits |= Cell::GussetJoin;
    });
  }
}

// Runs the fixed sequence that works from the join marks in the cells, so the marks must be
// complete before the call. PruneGroupB runs once before ChoosePaths and once after it.
void MDiamondGrid::RunColumnPasses() {
  // Each pass walks every level; an abort ends the sequence between them.
  const auto passes = {
      +[](MDiamondGrid& g) { g.GrowColumns(1); }, +[](MDiamondGrid& g) { g.GrowColumns(0); },
      +[](MDiamondGrid& g) { g.GroundEdges(); },  +[](MDiamondGrid& g) { g.PruneGroupB(); },
      +[](MDiamondGrid& g) { g.ChoosePaths(); },  +[](MDiamondGrid& g) { g.PruneGroupB(); },
      +[](MDiamondGrid& g) { g.GroundGroupBOnParts(); },
  };
  for (void (*pass)(MDiamondGrid&) : passes) {
    // The poll comes before each pass and not after the last one, so callers test for an abort
    // themselves when this returns.
    if (detail::AbortSeen(*this)) return;
    pass(*this);
  }
}

// Records which nodes could carry each kind of join: SkinNode for grid landings and DownwardsStart
// for gusset landings. The gusset loop later uses these marks to decide whether a node may give up
// one join for the other. Result bits without a matching landing are removed on the way.
void MDiamondGrid::MarkDownwardStarts() {
  ComputeWidthClasses();
  EachCell(*this, [](Cell& cell) { cell.Bits &= ~(Cell::DownwardsStart | Cell::SkinNode); });
  for (MUpwardsVerticalConnection& c : VerticalConnections) {
    if (detail::PassedOver(*this, c)) continue;
    MarkStemJoins(*this, c, [](Cell& cell) {
      SetBit(cell, Cell::SkinNode, cell.Has(Cell::GridJoin));
      SetBit(cell, Cell::DownwardsStart, cell.Has(Cell::GussetJoin));
    });
  }
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (detail::PassedOver(*this, c)) continue;
    uint8_t& r = detail::ResultByte(c);
    // This loop has to look at all four legs before the gusset loop starts, because a single grid
    // landing tightens the gusset test for every leg of the connection.
    bool gridLanding = false;
    for (int j = 0; j < 4; ++j) {
      Cell* node = Has(c.Legs[j].LegFlags, Leg::LegLanded) ? LandingNode(*this, c, j) : nullptr;
      if (node == nullptr || !node->Has(Cell::GroupA) || !HasWidthClass(*node)) continue;
      if (Has(r, detail::ResultGrid)) node->Bits |= Cell::SkinNode;
      gridLanding = true;
    }
    bool gussetLanding = false;
    for (int j = 0; j < 4; ++j) {
      Cell* node = Has(c.Legs[j].LegFlags, Leg::LegLanded) ? LandingNode(*this, c, j) : nullptr;
      if (node == nullptr) continue;
      // Next to a grid landing, a gusset landing counts only on a strong node. If one leg stands
      // on a grid node and another on a node with a single group B strut and no vertical,
      // ResultGusset is cleared below.
      const bool lands = gridLanding ? StrongGroupB(*node) : node->Has(Cell::GroupB);
      if (!lands) continue;
      if (Has(r, detail::ResultGusset)) node->Bits |= Cell::DownwardsStart;
      gussetLanding = true;
    }
    if (!gridLanding) r &= static_cast<uint8_t>(~detail::ResultGrid);
    if (!gussetLanding) r &= static_cast<uint8_t>(~detail::ResultGusset);
  }
}

// ---- The gusset improvement loop ----

void MDiamondGrid::RunGussetLoop() {
  // Each round settles the leg marks, reruns the column passes and lets the preference move joins.
  // The loop ends when the preference changes nothing or when the measure stays equal in two
  // rounds running. Measures 7, 7, 7, the first taken before the loop, end it in round two; 7, 7,
  // 9 make it go on.
  GussetLoopIterations = 0;
  PrepareGussetLoop();
  MarkLegJoins();
  MarkJoinsFromLegs();
  if (detail::AbortSeen(*this)) return;
  RunColumnPasses();
  if (detail::AbortSeen(*this)) return;
  uint32_t measure = ComputeLatticeMeasure(0);
  bool changed = LimitGussetDistance();
  bool later = false;
  bool repeated = false;
  for (;;) {
    ++GussetLoopIterations;
    // If the distance limit changed nothing, the first round skips this work, since the column
    // passes have just run on the same joins. From the second round on it always runs.
    if (changed) {
      SettleLegJoins(later);
      if (detail::AbortSeen(*this)) return;
      RunColumnPasses();
      if (detail::AbortSeen(*this)) return;
    }
    const uint32_t next = ComputeLatticeMeasure(0);
    if (next == measure) {
      if (repeated) return;
      repeated = true;
    } else {
      repeated = false;
    }
    changed = true;
    later = true;
    measure = next;
    if (!ApplyGussetPreference()) return;
    if (AbortRequested().load() != 0) {
      Result = LatticeResultAborted;
      return;
    }
    if (Result != LatticeResultOk) return;
  }
}

// Puts the cells and connections in the starting state of the loop: members back from the
// snapshot, gusset joins marked anew from landed legs, group B pruned and grounded. Connections
// left with no group B landing are then marked Settled.
void MDiamondGrid::PrepareGussetLoop() {
  EachCell(*this, [](Cell& cell) {
    cell.Bits = (cell.Bits & ~(Cell::GussetJoin | Cell::Members)) | ((cell.Bits & Cell::Snapshot) >> Cell::SnapshotShift);
  });
  const int64_t firstLevelZ = int64_t{LatticeBottomZ} + VerticalPitch;
  for (MUpwardsRegularConnection& c : RegularConnections) {
    const uint8_t r = detail::ResultByte(c);
    const int64_t z = c.SupportPoint != nullptr ? c.SupportPoint->Z : c.Points[0].Z;
    // A connection is skipped only if it has a fault or grid result and also lies at or below the
    // threshold, is empty, or joins below the first level. One with only a gusset result is
    // therefore never skipped, whatever its height.
    const bool skipped = (r & (detail::ResultFault | detail::ResultGrid)) != 0 &&
                         (PreferenceHeightThreshold >= z || Has(r, detail::ResultEmpty) || c.JoinZ < firstLevelZ);
    if (skipped) continue;
    for (int j = 0; j < 4; ++j) {
      if (!Has(c.Legs[j].LegFlags, Leg::LegLanded)) continue;
      if (Cell* node = LandingNode(*this, c, j)) SetBit(*node, Cell::GussetJoin, node->Has(Cell::GroupB));
    }
  }
  PruneGroupB();
  GroundGroupBOnParts();
  // This second walk must follow the two passes above, because it tests the group B members as
  // they leave them. Settled is kept in the stem's marks, although the connection is a regular
  // one; MarkLegJoins then passes over it, and SettleLegJoins can release it.
  for (MUpwardsRegularConnection& c : RegularConnections) {
    const uint8_t r = detail::ResultByte(c);
    const int64_t z = c.SupportPoint != nullptr ? c.SupportPoint->Z : c.Points[0].Z;
    if (!(z > PreferenceHeightThreshold) || !Has(r, detail::ResultEmpty) || c.Category != CategoryNormal ||
        detail::PassedOver(*this, c)) {
      continue;
    }
    bool groupB = false;
    for (int j = 0; j < 4; ++j) {
      if (!Has(c.Legs[j].LegFlags, Leg::LegLanded)) continue;
      const Cell* node = LandingNode(*this, c, j);
      groupB |= node != nullptr && node->Has(Cell::GroupB);
    }
    if (!groupB) c.Stem.LegMarks |= Leg::Settled;
  }
}

// Turns each connection's result into marks on its legs, which MarkJoinsFromLegs then carries into
// the cells. With both results, a connection above the threshold is marked for the gusset only,
// while one at or below it gets both marks. Each mark is replaced, not added, so a leg that has
// not landed loses it.
void MDiamondGrid::MarkLegJoins() {
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (detail::PassedOver(*this, c) || Has(c.Stem.LegMarks, Leg::Settled)) continue;
    const uint8_t r = detail::ResultByte(c);
    const int64_t z = c.SupportPoint != nullptr ? c.SupportPoint->Z : c.Points[0].Z;
    for (int j = 0; j < 4; ++j) {
      Leg& leg = c.Legs[j];
      const bool landed = Has(leg.LegFlags, Leg::LegLanded);
      if (Has(r, detail::ResultGusset)) {
        leg.LegMarks = static_cast<uint8_t>((leg.LegMarks & ~Leg::JoinsGusset) | (landed ? Leg::JoinsGusset : 0));
        if (PreferenceHeightThreshold >= z && Has(r, detail::ResultGrid)) {
          leg.LegMarks = static_cast<uint8_t>((leg.LegMarks & ~Leg::JoinsGrid) | (landed ? Leg::JoinsGrid : 0));
        }
      } else if (Has(r, detail::ResultGrid)) {
        leg.LegMarks = static_cast<uint8_t>((leg.LegMarks & ~Leg::JoinsGrid) | (landed ? Leg::JoinsGrid : 0));
      }
    }
  }
  for (MUpwardsVerticalConnection& c : VerticalConnections) {
    if (detail::PassedOver(*this, c) || !Has(detail::ResultByte(c), detail::ResultGrid)) continue;
    const bool landed = Has(c.Stem.LegFlags, Leg::LegLanded);
    c.Stem.LegMarks = static_cast<uint8_t>((c.Stem.LegMarks & ~Leg::JoinsGrid) | (landed ? Leg::JoinsGrid : 0));
  }
}

// Rebuilds all join marks in the cells from the leg marks. A leg mark is a request: the node must
// still qualify, and a regular leg's gusset join also needs the DownwardsStart recorded earlier by
// MarkDownwardStarts. A refused leg keeps its mark.
void MDiamondGrid::MarkJoinsFromLegs() {
  EachCell(*this, [](Cell& cell) { cell.Bits &= ~(Cell::GridJoin | Cell::GussetJoin); });
  ComputeWidthClasses();
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (detail::PassedOver(*this, c)) continue;
    const bool grid = Has(detail::ResultByte(c), detail::ResultGrid);
    for (int j = 0; j < 4; ++j) {
      const Leg& leg = c.Legs[j];
      Cell* node = LandingNode(*this, c, j);
      if (node == nullptr) continue;
      if (Has(leg.LegMarks, Leg::JoinsGrid) && node->Has(Cell::GroupA) && HasWidthClass(*node)) {
        node->Bits |= Cell::GridJoin;
      }
      if (Has(leg.LegMarks, Leg::JoinsGusset) && node->Has(Cell::DownwardsStart) &&
          (grid ? StrongGroupB(*node) : node->Has(Cell::GroupB))) {
        node->Bits |= Cell::GussetJoin;
      }
    }
  }
  for (MUpwardsVerticalConnection& c : VerticalConnections) {
    if (detail::PassedOver(*this, c)) continue;
    MarkStemJoins(*this, c, [](Cell&) {});
  }
}

// Measures each node's distance down to a part and removes the gusset join from grid-capable nodes
// that are too far from one. The distance overwrites the width class, so HasWidthClass means
// nothing afterwards until the classes are recomputed.
bool MDiamondGrid::LimitGussetDistance() {
  if (LevelCount == 0) return false;
  constexpr int64_t kUnreachable = 65533;
  // A strut step costs 2 and a vertical step 1, hence the doubling. An offset of 3 gives a limit
  // of 6: three strut steps are still allowed, and one more vertical step makes 7 and is too far.
  const int64_t limit = 2 * int64_t{MaxGussetOffset};
  bool changed = false;
  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return false;
    Cell* cells = LevelCells[k];
    const Cell* below = k > 0 ? LevelCells[k - 1] : nullptr;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      Cell& cell = cells[i];
      int64_t d = kUnreachable;
      if (cell.Has(Cell::OnPart)) {
        d = 0;
      } else if (below != nullptr) {
        // The bound keeps the unreachable value from growing: 65533 + 1 fails the test and d stays
        // 65533. The struts need no such test, as the minimum discards 65535.
        if (cell.Has(kSnapshotVerticalB) && below[i].StackCount() + 1 < 65532) d = below[i].StackCount() + 1;
        for (const uint64_t member : kSnapshotStruts) {
          if (!cell.Has(member)) continue;
          const int64_t j = BelowIn(*this, i, member);
          if (j >= 0) d = std::min<int64_t>(d, below[j].StackCount() + 2);
        }
      }
      cell.SetStackCount(static_cast<uint16_t>(d));
      if (cell.Has(Cell::SkinNode) && d > limit) {
        cell.Bits &= ~Cell::GussetJoin;
        changed = true;
      }
    }
  }
  return changed;
}

// Brings leg marks and results into line with the joins that survived the last round, then
// rebuilds the cell joins from them. In the first settling a connection stays with the gusset if
// any leg kept it; later, one leg with a grid alternative is enough to move it to the grid.
void MDiamondGrid::SettleLegJoins(bool later) {
  ComputeWidthClasses();
  EachCell(*this, [](Cell& cell) {
    // GridJoin records the group A members as the column passes left them, so it must be set
    // before the members are reloaded from the snapshot. Below, groupA(j) therefore asks about the
    // snapshot's members and GridJoin about the traced ones.
    SetBit(cell, Cell::GridJoin, cell.Has(Cell::GroupA));
    if (cell.Has(Cell::GroupA) && HasWidthClass(cell)) cell.Bits &= ~Cell::GussetJoin;
    cell.Bits = (cell.Bits & ~Cell::Members) | ((cell.Bits & Cell::Snapshot) >> Cell::SnapshotShift);
  });
  for (MUpwardsRegularConnection& c : RegularConnections) {
    if (detail::PassedOver(*this, c)) continue;
    uint8_t& r = detail::ResultByte(c);
    Cell* nodes[4];
    for (int j = 0; j < 4; ++j) nodes[j] = LandingNode(*this, c, j);
    const auto landed = [&](int j) { return Has(c.Legs[j].LegFlags, Leg::LegLanded); };
    const auto groupA = [&](int j) { return nodes[j] != nullptr && nodes[j]->Has(Cell::GroupA); };
    const auto setMark = [&](int j, uint8_t mark, bool on) {
      Leg& leg = c.Legs[j];
      leg.LegMarks = static_cast<uint8_t>(on ? (leg.LegMarks | mark) : (leg.LegMarks & ~mark));
    };
    if (Has(c.Stem.LegMarks, Leg::Settled)) {
      bool gridLanding = false;
      for (int j = 0; j < 4; ++j) gridLanding |= landed(j) && nodes[j] != nullptr && nodes[j]->Has(Cell::GridJoin);
      // A settled connection returns to the loop only when it has a grid result and a landed leg
      // stands on a node with a grid join. Released or not, it skips the rest of this round.
      if (Has(r, detail::ResultGrid) && gridLanding) {
        c.Stem.LegMarks &= static_cast<uint8_t>(~Leg::Settled);
        for (int j = 0; j < 4; ++j) {
          if (groupA(j)) setMark(j, Leg::JoinsGrid, landed(j));
        }
      }
      continue;
    }
    bool keptGusset = false;
    bool gridAlternative = false;
    if (Has(r, detail::ResultGrid) && Has(r, detail::ResultGusset)) {
      for (int j = 0; j < 4; ++j) {
        if (Has(c.Legs[j].LegMarks, Leg::JoinsGusset) && nodes[j] != nullptr && nodes[j]->Has(Cell::GussetJoin)) {
          keptGusset = true;
        } else if (groupA(j)) {
          gridAlternative = true;
          if (later) break;
        }
      }
    }
    // Take a connection with both results whose leg 0 keeps its gusset join while leg 1 stands on
    // a group A node without one. The first settling leaves it on the gusset; a later one moves it
    // to the grid and clears ResultGusset.
    const bool toGrid = Has(r, detail::ResultGrid) && (later ? gridAlternative : !keptGusset);
    for (int j = 0; j < 4; ++j) {
      if (toGrid) {
        setMark(j, Leg::JoinsGusset, false);
        if (groupA(j)) setMark(j, Leg::JoinsGrid, landed(j));
      } else {
        // Without a move to the grid, marks are only taken away: a leg keeps a mark only while its
        // node still carries the matching join.
        if (nodes[j] == nullptr || !nodes[j]->Has(Cell::GridJoin)) setMark(j, Leg::JoinsGrid, false);
        if (nodes[j] == nullptr || !nodes[j]->Has(Cell::GussetJoin)) setMark(j, Leg::JoinsGusset, false);
      }
    }
    if (toGrid) r &= static_cast<uint8_t>(~detail::ResultGusset);
  }
  MarkJoinsFromLegs();
}

// Compares, for every node, the steps down to a part (p) with the steps down to a grid node (g),
// and drops the join that loses. Unlike in LimitGussetDistance, a strut and a vertical step both
// cost 1. The return value tells whether a join was dropped; an abort also returns false, which
// ends the loop.
bool MDiamondGrid::ApplyGussetPreference() {
  if (LevelCount == 0) return false;
  constexpr int64_t kUnreachable = 65534;
  const double f = GussetPreferenceFactor;
  bool changed = false;
  for (uint64_t k = 0; k < LevelCount; ++k) {
    if (detail::AbortSeen(*this)) return false;
    Cell* cells = LevelCells[k];
    const Cell* below = k > 0 ? LevelCells[k - 1] : nullptr;
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      Cell& cell = cells[i];
      int64_t p = kUnreachable;
      int64_t g = kUnreachable;
      // The bottom array has no distances below to build on, so it starts them: 0 on a group A
      // node, 1 where a group A vertical in the snapshot or a group B member exists.
      if (below == nullptr) {
        if (cell.Has(Cell::OnPart)) p = 1;
        if (cell.Has(Cell::GroupA)) {
          g = 0;
        } else if (cell.Has(kSnapshotVerticalA) || cell.Has(Cell::GroupB)) {
          g = 1;
        }
      } else {
        if (cell.Has(Cell::OnPart)) {
          p = 1;
        } else {
          if (cell.Has(kSnapshotVerticalB) && below[i].StackCount() + 1 < 65533) p = below[i].StackCount() + 1;
          for (const uint64_t member : kSnapshotStruts) {
            if (!cell.Has(member)) continue;
            const int64_t j = BelowIn(*this, i, member);
            if (j >= 0) p = std::min<int64_t>(p, below[j].StackCount() + 1);
          }
        }
        if (cell.Has(Cell::GroupA)) {
          g = 0;
        } else {
          if (cell.Has(kSnapshotVerticalB)) g = std::min<int64_t>(g, below[i].HeightField() + 1);
          for (const uint64_t member : kSnapshotStruts) {
            if (!cell.Has(member)) continue;
            const int64_t j = BelowIn(*this, i, member);
            if (j >= 0) g = std::min<int64_t>(g, below[j].HeightField() + 1);
          }
        }
      }
      cell.SetStackCount(static_cast<uint16_t>(p));
      cell.SetHeightField(static_cast<uint16_t>(g));
      // The factor weighs the grid distance. With f = 2 and p = 6, g = 3 lets the grid win (6 >=
      // 6) and g = 4 does not (6 < 8). A NaN factor makes the comparison false, so the grid never
      // wins.
      const bool gridWins = static_cast<double>(p) >= static_cast<double>(g) * f;
      if (below == nullptr) {
        if (cell.Has(Cell::GridJoin) && cell.Has(Cell::GussetJoin)) {
          cell.Bits &= gridWins ? ~uint64_t{Cell::GussetJoin} : ~uint64_t{Cell::GridJoin};
          changed = true;
        }
      } else if (g != kUnreachable && gridWins) {
        if (cell.Has(Cell::SkinNode) && cell.Has(Cell::GussetJoin)) {
          cell.Bits &= ~Cell::GussetJoin;
          changed = true;
        }
      } else if (cell.Has(Cell::DownwardsStart) && cell.Has(Cell::GridJoin)) {
        cell.Bits &= ~Cell::GridJoin;
        changed = true;
      }
    }
  }
  if (changed && f != 0.0) {
    // Conflicts: a gusset join beside a grid join gives way to it.
    for (bool again = true; again;) {
      again = false;
      for (uint64_t k = 0; k < LevelCount; ++k) {
        if (detail::AbortSeen(*this)) return false;
        Cell* cells = LevelCells[k];
        for (uint64_t i = 0; i < CellsPerLevel; ++i) {
          Cell& cell = cells[i];
          // Reached and Chosen are borrowed as scratch marks here: a grid join that could have
          // been a gusset, and a gusset join that could be a grid one. They are set anew in each
          // repeat, so earlier meanings of these bits are gone after this step.
          SetBit(cell, Cell::Reached, cell.Has(Cell::GridJoin) && cell.Has(Cell::DownwardsStart));
          SetBit(cell, Cell::Chosen, cell.Has(Cell::GussetJoin) && cell.Has(Cell::SkinNode));
        }
        // Blocks are 2 x 2 and overlap, so each pair of adjacent or diagonal nodes shares one.
        // Starting at row 1 and stopping one column short keeps all four cells inside the array.
        for (uint64_t y = 1; y < RowCount; ++y) {
          for (uint64_t x = 0; x + 1 < CellsPerRow; ++x) {
            Cell* block[4] = {&cells[(y - 1) * CellsPerRow + x], &cells[(y - 1) * CellsPerRow + x + 1],
                              &cells[y * CellsPerRow + x], &cells[y * CellsPerRow + x + 1]};
            bool reached = false;
            for (const Cell* b : block) reached |= b->Has(Cell::Reached);
            if (!reached) continue;
            for (Cell* b : block) {
              if (!b->Has(Cell::Chosen)) continue;
              // The node counts as Reached for later blocks of this walk, so a change can spread
              // along a row or upwards in y at once. The repeats come to an end because each needs
              // a GussetJoin removed and none is set here.
              b->Bits = (b->Bits & ~(Cell::GussetJoin | Cell::Chosen)) | Cell::Reached;
              again = true;
            }
          }
        }
      }
    }
  }
  return changed;
}

// Computes a checksum over all cells in the manner of Adler-32, taking one sum term per cell. The
// loop passes mask 0, so only the members count and a changed join mark alone does not show. One
// cell with member value 5 gives a = 6 and b = 6, hence 393222; with no levels the result is 1.
uint32_t MDiamondGrid::ComputeLatticeMeasure(uint32_t mask) const {
  constexpr uint64_t kModulus = 65521;
  uint64_t a = 1;
  uint64_t b = 0;
  for (uint64_t k = 0; k < LevelCount; ++k) {
    const Cell* cells = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      const uint64_t bits = cells[i].Bits;
      a = (a + (bits & Cell::Members) + (mask & ((bits >> 16) & 0xFFFF))) % kModulus;
      b = (b + a) % kModulus;
    }
  }
  return static_cast<uint32_t>(a + b * 65536);
}

}  // namespace Vorpex
