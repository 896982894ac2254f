// The member sweeps: top-down sweeps remove members that hang under a node
// nothing needs, bottom-up sweeps remove members whose lower node stands on
// nothing. One routine per pattern serves every pass; a pass is a row of
// rules (member group, live test or support base, reset or seed rule and
// the pass's extra steps). Reached is the sweeps' working mark and stays as
// the sweep leaves it, for the next pass to read.

#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"

namespace Vorpex {

namespace {

// How a top-down sweep resets Reached of an array before it is reached
// from above.
enum class Reset { Clear, FromReachSeed };

// When a node is live in a top-down sweep (its members stay and reach the
// nodes below).
enum class Live { Always, AnyOf, AnyOfWithGroupAIncomplete };

// The extra steps of some top-down passes.
enum class TopDownExtra { None, FinishGroupB, SettleDownwardsStarts, MarkReachedFromAbove };

struct TopDownRule {
  int GroupShift;     // 0: group A (bits 0-4); 5: group B (bits 5-9)
  Live Test;
  uint64_t LiveBits;  // for AnyOf tests: any of these bits
  Reset ResetRule;
  bool Removes;       // false: the pass only marks (no removal in the pairs)
  TopDownExtra Extra;
};

constexpr uint64_t kReachedOrGusset = Cell::Reached | Cell::GussetJoin;

constexpr TopDownRule kPruneGroupB{5, Live::AnyOf, kReachedOrGusset, Reset::Clear, true, TopDownExtra::None};
constexpr TopDownRule kFinishGroupB{5, Live::AnyOfWithGroupAIncomplete, kReachedOrGusset, Reset::Clear, true,
                                    TopDownExtra::FinishGroupB};
constexpr TopDownRule kSettleDownwardsStarts{5, Live::AnyOf, kReachedOrGusset, Reset::Clear, false,
                                             TopDownExtra::SettleDownwardsStarts};
constexpr TopDownRule kPruneUnreachedEdges{0, Live::AnyOf, Cell::GridJoin | Cell::Reached, Reset::FromReachSeed, true,
                                           TopDownExtra::None};
constexpr TopDownRule kPruneUnjoinedEdges{0, Live::AnyOf, Cell::GussetJoin | Cell::GridJoin | Cell::Reached,
                                          Reset::FromReachSeed, true, TopDownExtra::None};
constexpr TopDownRule kMarkReachedFromAbove{0, Live::Always, 0, Reset::Clear, false,
                                            TopDownExtra::MarkReachedFromAbove};

// How a bottom-up sweep seeds Reached of the lowest array.
enum class Seed { InOffsetArea, AnyGroupA, ClearAndRemoveGroup };

struct BottomUpRule {
  int GroupShift;
  uint64_t SupportBits;  // a lower node with any of these is a support base; 0: none
  Seed SeedRule;
  bool Grounding;        // GroundEdges: the first step inside the lowest array, outward members lost
};

constexpr BottomUpRule kGroundEdges{0, 0, Seed::InOffsetArea, true};
constexpr BottomUpRule kGroundEdgesOnDownwards{0, Cell::DownwardsStart, Seed::AnyGroupA, false};
constexpr BottomUpRule kGroundGroupBOnParts{5, Cell::OnPart, Seed::ClearAndRemoveGroup, false};
constexpr BottomUpRule kGroundGroupBOnDownwards{5, Cell::DownwardsStart, Seed::ClearAndRemoveGroup, false};

void Assign(uint64_t& bits, uint64_t mask, bool on) { bits = on ? bits | mask : bits & ~mask; }

// Calls visit(index, row, column) for every cell of an array, in index order.
template <class Visit>
void ForEachPosition(const MDiamondGrid& g, Visit visit) {
  for (uint64_t r = 0, i = 0; r < g.RowCount; ++r) {
    for (uint64_t c = 0; c < g.CellsPerRow; ++c, ++i) visit(i, r, c);
  }
}

void SweepTopDown(MDiamondGrid& g, const TopDownRule& rule) {
  if (g.LevelCount == 0) return;
  const uint64_t rows = g.RowCount;
  const uint64_t cells = g.CellsPerLevel;
  const std::vector<Cell*>& levels = g.LevelCells;
  const uint64_t group = Cell::GroupA << rule.GroupShift;
  const uint64_t columns = g.CellsPerRow;
  const auto live = [&rule](uint64_t bits) {
    switch (rule.Test) {
      case Live::Always:
        return true;
      case Live::AnyOf:
        return (bits & rule.LiveBits) != 0;
      case Live::AnyOfWithGroupAIncomplete:
        return (bits & Cell::GroupA) != Cell::GroupA && (bits & rule.LiveBits) != 0;
    }
    return false;
  };
  const auto reset = [&](Cell* level) {
    for (uint64_t i = 0; i < cells; ++i) {
      uint64_t& bits = level[i].Bits;
      Assign(bits, Cell::Reached, rule.ResetRule == Reset::FromReachSeed && (bits & Cell::ReachSeed) != 0);
    }
  };
  const auto eachCell = [&](Cell* level, auto change) {
    for (uint64_t i = 0; i < cells; ++i) change(level[i].Bits);
  };

  const uint64_t top = g.LevelCount - 1;
  reset(levels[top]);
  if (rule.Extra == TopDownExtra::SettleDownwardsStarts) {
    eachCell(levels[top], [](uint64_t& bits) {
      Assign(bits, Cell::DownwardsStart, (bits & Cell::GussetJoin) != 0 && (bits & Cell::OnPart) != 0);
    });
  }
  for (uint64_t k = top; k >= 1; --k) {
    if (detail::AbortSeen(g)) return;
    Cell* upper = levels[k];
    Cell* lower = levels[k - 1];
    reset(lower);
    if (rule.Extra == TopDownExtra::FinishGroupB) {
      eachCell(lower, [](uint64_t& bits) {
        if ((bits & Cell::GroupA) != 0) bits &= ~Cell::DownwardsStart;
      });
    }
    ForEachPosition(g, [&](uint64_t i, uint64_t r, uint64_t c) {
      uint64_t& bits = upper[i].Bits;
      const uint64_t members = (bits >> rule.GroupShift) & Cell::GroupA;
      if (members == 0) return;
      if (!live(bits)) {
        if (rule.Removes) bits &= ~group;
        return;
      }
      if ((members & Cell::NodeVertical) != 0) lower[i].Bits |= Cell::Reached;
      if ((members & Cell::EdgeMinusX) != 0 && c > 0) lower[i - 1].Bits |= Cell::Reached;
      if ((members & Cell::EdgePlusX) != 0 && c + 1 < columns) lower[i + 1].Bits |= Cell::Reached;
      if ((members & Cell::EdgeMinusY) != 0 && r > 0) lower[i - columns].Bits |= Cell::Reached;
      if ((members & Cell::EdgePlusY) != 0 && r + 1 < rows) lower[i + columns].Bits |= Cell::Reached;
    });
    if (rule.Extra == TopDownExtra::SettleDownwardsStarts) {
      eachCell(lower, [](uint64_t& bits) {
        Assign(bits, Cell::DownwardsStart,
               (bits & Cell::OnPart) != 0 && (bits & (kReachedOrGusset | Cell::DownwardsStart)) != 0);
      });
    } else if (rule.Extra == TopDownExtra::MarkReachedFromAbove) {
      eachCell(lower, [](uint64_t& bits) {
        if ((bits & kReachedOrGusset) == 0) bits &= ~Cell::DownwardsStart;
      });
    }
  }
  // The lowest array: its members land on the platform or the foundation,
  // so only the live test decides. FinishGroupB keeps the group B of a
  // reached complete node here; SettleDownwardsStarts removes here only.
  if (!rule.Removes && rule.Extra != TopDownExtra::SettleDownwardsStarts) return;
  const bool completeMayStay = rule.Extra == TopDownExtra::FinishGroupB;
  eachCell(levels[0], [&](uint64_t& bits) {
    const bool stays = completeMayStay ? (bits & rule.LiveBits) != 0 : live(bits);
    if (!stays) bits &= ~group;
  });
}

void SweepBottomUp(MDiamondGrid& g, const BottomUpRule& rule) {
  if (g.LevelCount == 0) return;
  const uint64_t shift = static_cast<uint64_t>(rule.GroupShift);
  const uint64_t group = Cell::GroupA << shift;
  const uint64_t columns = g.CellsPerRow;
  const uint64_t rows = g.RowCount;
  Cell* lowest = g.LevelCells[0];
  for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
    uint64_t& bits = lowest[i].Bits;
    switch (rule.SeedRule) {
      case Seed::InOffsetArea:
        Assign(bits, Cell::Reached, (g.Columns[i].Flags & ColumnRecord::InOffsetArea) != 0);
        break;
      case Seed::AnyGroupA:
        Assign(bits, Cell::Reached, (bits & Cell::GroupA) != 0);
        break;
      case Seed::ClearAndRemoveGroup:
        bits &= ~(Cell::Reached | group);
        break;
    }
  }

  // The members of upper that land on the nodes of lower stay and are
  // reached where the lower node is supported or reached; the others go.
  // With upper == lower a mark set here is read when its cell comes up.
  const auto step = [&](Cell* lower, Cell* upper) {
    if (rule.Grounding) {
      ForEachPosition(g, [&](uint64_t i, uint64_t r, uint64_t c) {
        uint64_t outward = 0;
        if (c == 0) outward |= Cell::EdgeMinusX;
        if (c + 1 == columns) outward |= Cell::EdgePlusX;
        if (r == 0) outward |= Cell::EdgeMinusY;
        if (r + 1 == rows) outward |= Cell::EdgePlusY;
        upper[i].Bits &= ~outward;
      });
    }
    ForEachPosition(g, [&](uint64_t d, uint64_t r, uint64_t c) {
      const uint64_t below = lower[d].Bits;
      const bool carried = (below & rule.SupportBits) != 0 || (below & Cell::Reached) != 0;
      const auto land = [&](uint64_t i, uint64_t member) {
        uint64_t& bits = upper[i].Bits;
        if ((bits & (member << shift)) == 0) return;
        if (carried) {
          bits |= Cell::Reached;
        } else {
          bits &= ~(member << shift);
        }
      };
      land(d, Cell::NodeVertical);
      if (c + 1 < columns) land(d + 1, Cell::EdgeMinusX);
      if (c > 0) land(d - 1, Cell::EdgePlusX);
      if (r + 1 < rows) land(d + columns, Cell::EdgeMinusY);
      if (r > 0) land(d - columns, Cell::EdgePlusY);
    });
  };

  if (rule.Grounding) step(lowest, lowest);
  for (uint64_t k = 1; k < g.LevelCount; ++k) {
    if (detail::AbortSeen(g)) return;
    Cell* upper = g.LevelCells[k];
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) upper[i].Bits &= ~Cell::Reached;
    step(g.LevelCells[k - 1], upper);
  }
}

}  // namespace

void MDiamondGrid::PruneGroupB() { SweepTopDown(*this, kPruneGroupB); }
void MDiamondGrid::FinishGroupB() { SweepTopDown(*this, kFinishGroupB); }
void MDiamondGrid::SettleDownwardsStarts() { SweepTopDown(*this, kSettleDownwardsStarts); }
void MDiamondGrid::PruneUnreachedEdges() { SweepTopDown(*this, kPruneUnreachedEdges); }
void MDiamondGrid::PruneUnjoinedEdges() { SweepTopDown(*this, kPruneUnjoinedEdges); }
void MDiamondGrid::MarkReachedFromAbove() { SweepTopDown(*this, kMarkReachedFromAbove); }
void MDiamondGrid::GroundEdges() { SweepBottomUp(*this, kGroundEdges); }
void MDiamondGrid::GroundEdgesOnDownwards() { SweepBottomUp(*this, kGroundEdgesOnDownwards); }
void MDiamondGrid::GroundGroupBOnParts() { SweepBottomUp(*this, kGroundGroupBOnParts); }
void MDiamondGrid::GroundGroupBOnDownwards() { SweepBottomUp(*this, kGroundGroupBOnDownwards); }

}  // namespace Vorpex
