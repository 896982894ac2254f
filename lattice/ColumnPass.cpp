// The column pass: columns start at the grid joins and are traced down level
// by level with two trace arrays (the arrivals at the current array and at
// the array below). They merge, widen with height and load, and mark the
// nodes that keep their group-A members.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/ColumnTrace.h"
#include "lattice/detail/NeighbourhoodWalks.h"

namespace Vorpex {

namespace {

using detail::ColumnTrace;
using detail::NeighbourThrough;
using detail::WalkGrid;

constexpr uint64_t kStraightMembers[4] = {Cell::EdgeMinusX, Cell::EdgePlusX, Cell::EdgeMinusY, Cell::EdgePlusY};

// Direction codes 1-8: +x, +x+y, +y, -x+y, -x, -x-y, -y, +x-y; the members
// a move needs and the step in cells.
struct Direction {
  uint64_t Members;
  int Dx;
  int Dy;
};
constexpr Direction kDirections[9] = {
    {Cell::NodeVertical, 0, 0},
    {Cell::EdgePlusX, 1, 0},
    {Cell::EdgePlusX | Cell::EdgePlusY, 1, 1},
    {Cell::EdgePlusY, 0, 1},
    {Cell::EdgeMinusX | Cell::EdgePlusY, -1, 1},
    {Cell::EdgeMinusX, -1, 0},
    {Cell::EdgeMinusX | Cell::EdgeMinusY, -1, -1},
    {Cell::EdgeMinusY, 0, -1},
    {Cell::EdgePlusX | Cell::EdgeMinusY, 1, -1},
};
constexpr int kStraightTries[5] = {0, 5, 1, 7, 3};
constexpr int kDiagonalTries[4] = {6, 8, 4, 2};
constexpr int kFallbackTries[4] = {5, 1, 7, 3};

int64_t ClassOf(const Cell& cell) { return cell.StackCount(); }
int64_t HeightCountOf(const Cell& cell) { return cell.HeightField(); }

struct Score {
  uint64_t Footprints = 0;  // cells with ColumnFootprint
  uint64_t Classes = 0;     // sum of the width classes
};

// One qualifying candidate of the direction choice.
struct Candidate {
  int Direction = -1;
  bool Strong = false;
  int64_t Class = 0;
  bool Scored = false;  // Around is computed
  Score Around;
};

class ColumnPass {
 public:
  ColumnPass(MDiamondGrid& g, uint8_t flag)
      : g_(g),
        grid_{g.RowCount, g.CellsPerRow},
        flag_(flag),
        ratio_(std::max<uint64_t>(LatticeGlobals().ColumnRatio, 1)),
        arrivals_(g.CellsPerLevel),
        next_(g.CellsPerLevel) {}

  void Run() {
    const uint64_t top = g_.LevelCount - 1;
    for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
      g_.LevelCells[top][i].Bits &= ~(Cell::ReinforcementKeep | Cell::ColumnFootprint);
    }
    for (uint64_t k = top; k >= 1; --k) {
      if (detail::AbortSeen(g_)) return;
      cur_ = g_.LevelCells[k];
      below_ = g_.LevelCells[k - 1];
      Arrive();
      StartColumns();
      RedrawFootprints();
      ChooseDirections();
      SettleHeadOnMoves();
      Move();
      Prune();
      std::swap(arrivals_, next_);
    }
    FinishLowest(g_.LevelCells[0]);
  }

 private:
  struct Start {
    uint64_t Index;
    uint8_t JoinKept;
  };

  bool Joins(uint64_t bits) const {
    return (bits & Cell::GridJoin) != 0 && ((bits & Cell::HullNode) == 0 || (bits & Cell::JoinKept) != 0);
  }
  uint64_t Offset(int direction, uint64_t i) const {
    const Direction& d = kDirections[direction];
    return static_cast<uint64_t>(static_cast<int64_t>(i) + d.Dx + d.Dy * static_cast<int64_t>(g_.CellsPerRow));
  }
  bool CanMove(const Cell& cell, int direction) const {
    return (cell.Bits & kDirections[direction].Members) == kDirections[direction].Members;
  }
  double StepLimit(uint64_t width) const { return static_cast<double>(LatticeGlobals().ColumnStepLimits[width - 1]); }

  // Widening by height, then the load's request.
  void WidenByHeightAndLoad(ColumnTrace& t) const {
    if (t.Height != -1 && static_cast<uint64_t>(t.Height) >= t.Width * ratio_ * 2) {
      ++t.Width;
      t.Diagonal = 1;
      t.Widen = 0;
    }
    if (t.Width >= 1 && t.Width <= 4 && t.Load > StepLimit(t.Width)) t.Widen = 1;
  }

  // The link walk of a level: a straight step needs the member toward the
  // next cell and a non-zero class there; a diagonal one the members of the
  // two cells beside the target toward it and a non-zero class there.
  template <class Visit>
  void LinkWalk(Cell* level, uint64_t centre, int64_t radius, Visit visit) const {
    if (ClassOf(level[centre]) == 0) return;
    detail::WalkNeighbourhood(
        grid_, centre, radius,
        [level](uint64_t from, uint64_t to, uint64_t member) {
          return level[from].Has(member) && ClassOf(level[to]) != 0;
        },
        [level](uint64_t besideX, uint64_t besideY, uint64_t target, uint64_t fromX, uint64_t fromY) {
          return level[besideX].Has(fromX) && level[besideY].Has(fromY) && ClassOf(level[target]) != 0;
        },
        visit);
  }

  // Sets bit on the square of half size radius around centre when radius is
  // below the centre's class, else on the link walk of that radius.
  void Mark(Cell* level, uint64_t centre, int64_t radius, uint64_t bit) const {
    const auto set = [level, bit](uint64_t j) { level[j].Bits |= bit; };
    if (radius < ClassOf(level[centre])) {
      detail::VisitSquare(grid_, centre, radius, set);
    } else {
      LinkWalk(level, centre, radius, set);
    }
  }

  Score ScoreAround(Cell* level, uint64_t centre, int64_t radius) const {
    Score score;
    LinkWalk(level, centre, radius, [&](uint64_t j) {
      if (level[j].Has(Cell::ColumnFootprint)) ++score.Footprints;
      score.Classes += static_cast<uint64_t>(ClassOf(level[j]));
    });
    return score;
  }

  bool VerticalsAround(const Cell* level, uint64_t centre) const {
    bool all = true;
    detail::VisitSquare(grid_, centre, 1, [&](uint64_t j) { all = all && level[j].Has(Cell::NodeVertical); });
    return all;
  }

  void Arrive();
  void StartColumns();
  uint64_t ChooseCentre(uint64_t start) const;
  bool OnColumnEdge(uint64_t start, uint64_t centre, const ColumnTrace& e) const;
  void RedrawFootprints();
  void ChooseDirections();
  int ChooseDirection(uint64_t i, const ColumnTrace& t) const;
  int TryDirections(uint64_t i, const ColumnTrace& t, int64_t needed, int64_t allowance) const;
  bool Qualify(uint64_t target, int64_t needed, int64_t allowance, Candidate& out) const;
  int Fallback(uint64_t i) const;
  void SettleHeadOnMoves();
  void Move();
  void MarkArrival(const ColumnTrace& arrival, uint8_t movedWiden, uint64_t at, uint64_t shortOrigin,
                   const Cell& shortNode, Cell* shortOriginLevel);
  void Prune();
  void FinishLowest(Cell* lowest);

  MDiamondGrid& g_;
  WalkGrid grid_;
  uint8_t flag_;
  uint64_t ratio_;
  std::vector<ColumnTrace> arrivals_;  // columns arriving at the current array
  std::vector<ColumnTrace> next_;      // columns arriving at the array below
  std::vector<Start> starts_;
  Cell* cur_ = nullptr;
  Cell* below_ = nullptr;
};

// Arrivals: the columns that reached the current array go on or end; the
// joins without a column become new starts. Both draw their footprints.
void ColumnPass::Arrive() {
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) below_[i].Bits &= ~(Cell::ReinforcementKeep | Cell::ColumnFootprint);
  starts_.clear();
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    ColumnTrace& t = arrivals_[i];
    const uint64_t bits = cur_[i].Bits;
    const int64_t cls = ClassOf(cur_[i]);
    if (t.Count > 0) {
      ++t.Height;
      if (cls == 0) {
        t = ColumnTrace{};
        continue;
      }
      if (Joins(bits)) {
        ++t.Count;
        t.JoinKept |= (bits & Cell::JoinKept) != 0 ? 1 : 0;
      }
      t.Diagonal = 0;
      WidenByHeightAndLoad(t);
      if (t.Widen != 0 && static_cast<int64_t>(t.Width) < cls - 1) {
        ++t.Width;
        t.Diagonal = 1;
        t.Widen = 0;
      }
      Mark(cur_, i, static_cast<int64_t>(t.Width), Cell::ColumnFootprint);
    } else if (Joins(bits) && cls != 0) {
      starts_.push_back({i, static_cast<uint8_t>((bits & Cell::JoinKept) != 0 ? 1 : 0)});
      Mark(cur_, i, 1, Cell::ColumnFootprint);
    }
  }
}

// The centre a new start joins or starts its column at: among the cells the
// link walk of radius 1 reaches from the start (the start first).
uint64_t ColumnPass::ChooseCentre(uint64_t start) const {
  enum Kind { None, Tall, Fresh };  // Tall: class 2 with a height count of 2 or more
  Kind kind = None;
  uint64_t best = start;
  Score bestScore;
  bool bestVerticals = false;
  LinkWalk(cur_, start, 1, [&](uint64_t j) {
    const int64_t cls = ClassOf(cur_[j]);
    if (cls < 2) return;
    if (cls == 2 && HeightCountOf(cur_[j]) >= 2) {
      if (kind == Fresh) return;
      const Score score = ScoreAround(cur_, j, 2);
      const bool verticals = VerticalsAround(cur_, j);
      const bool better = kind == None || (verticals && !bestVerticals) ||
                          (verticals == bestVerticals && score.Classes > bestScore.Classes);
      if (better) {
        kind = Tall;
        best = j;
        bestScore = score;
        bestVerticals = verticals;
      }
      return;
    }
    const Score score = ScoreAround(cur_, j, 2);
    const bool better = kind != Fresh || score.Footprints > bestScore.Footprints ||
                        (score.Footprints == bestScore.Footprints && score.Classes > bestScore.Classes);
    if (better) {
      kind = Fresh;
      best = j;
      bestScore = score;
    }
  });
  return best;
}

bool ColumnPass::OnColumnEdge(uint64_t start, uint64_t centre, const ColumnTrace& e) const {
  if (ClassOf(below_[centre]) < 2) return false;
  const uint64_t d = start > centre ? start - centre : centre - start;
  const uint64_t t = e.Width;
  const uint64_t w = g_.CellsPerRow;
  const uint64_t v = (t + d) / w;
  const int64_t rest = static_cast<int64_t>(d) - static_cast<int64_t>(v * w);
  return v == t || rest == static_cast<int64_t>(t) || rest == -static_cast<int64_t>(t);
}

// New starts, in cell order: each joins the column at its centre or starts
// one there.
void ColumnPass::StartColumns() {
  for (const Start& start : starts_) {
    const uint64_t centre = ChooseCentre(start.Index);
    ColumnTrace& e = arrivals_[centre];
    const bool edge = OnColumnEdge(start.Index, centre, e);
    if (e.Count > 0) {
      if (edge && e.Height != 1 && e.Height != -1) {
        ++e.PendingCount;
        e.PendingLoad += 1.0;
        e.PendingJoinKept |= start.JoinKept;
      } else {
        ++e.Count;
        e.Load += 1.0;
        e.JoinKept |= start.JoinKept;
        if (edge) e.Height = -1;
      }
      WidenByHeightAndLoad(e);
      continue;
    }
    e = ColumnTrace{};
    e.Count = 1;
    e.Load = 1.0;
    e.Height = 1;
    e.ShortOk = 1;
    e.JoinKept = start.JoinKept;
    Mark(cur_, centre, 1, Cell::ReinforcementKeep);
    if (flag_ == 1) {
      Mark(cur_, centre, 1, Cell::ReachSeed);
    } else if (centre != start.Index) {
      if (ClassOf(cur_[centre]) == 2 && !cur_[centre].Has(Cell::EmptyNode)) cur_[centre].Bits |= Cell::ReachSeed;
      if (ClassOf(below_[start.Index]) < 2) below_[centre].Bits |= Cell::ReachSeed;
    }
    if (edge) e.Height = -1;
  }
}

void ColumnPass::RedrawFootprints() {
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) cur_[i].Bits &= ~Cell::ColumnFootprint;
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    const ColumnTrace& t = arrivals_[i];
    if (t.Count == 0) continue;
    Mark(cur_, i, static_cast<int64_t>(t.Diagonal != 0 ? t.Width - 1 : t.Width), Cell::ColumnFootprint);
  }
}

void ColumnPass::ChooseDirections() {
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    ColumnTrace& t = arrivals_[i];
    if (t.Count == 0) continue;
    if (t.Height == -1) {
      t.Direction = 0;
      t.Height = 1;
      t.ShortOk = 0;
      continue;
    }
    const int chosen = ChooseDirection(i, t);
    if (chosen >= 0) {
      t.Direction = chosen;
      t.ShortOk = 0;
      continue;
    }
    if (t.ShortOk != 0 && ClassOf(cur_[i]) == 1 && t.Height + HeightCountOf(cur_[i]) <= 3) {
      t.Direction = 0;
    } else if (t.JoinKept != 0) {
      g_.ColumnRatioNotEnforced = 1;
      t.Direction = Fallback(i);
    } else {
      t.Direction = -1;
    }
    if (t.Direction < 0) {
      t = ColumnTrace{};
    } else if (t.Height > 3) {
      t.ShortOk = 0;
    }
  }
}

int ColumnPass::ChooseDirection(uint64_t i, const ColumnTrace& t) const {
  const int64_t allowance = static_cast<int64_t>((t.Width * ratio_ + 1) * 2) - t.Height;
  const int64_t needed = static_cast<int64_t>(t.Width) + (t.Widen != 0 ? 2 : 1);
  if (t.Widen == 0 && t.Diagonal == 0 && cur_[i].Has(Cell::NodeVertical)) {
    Candidate straight;
    if (Qualify(i, needed, allowance, straight) && straight.Strong) return 0;
  }
  int found = TryDirections(i, t, needed, allowance);
  if (found < 0 && t.Widen != 0) found = TryDirections(i, t, needed - 1, allowance);
  return found;
}

// A candidate qualifies strongly with a class above the needed one, or with
// the needed class, a height count below the allowance and EmptyNode; weakly
// with the needed class and a height count below the allowance.
bool ColumnPass::Qualify(uint64_t target, int64_t needed, int64_t allowance, Candidate& out) const {
  const Cell& cell = below_[target];
  const int64_t cls = ClassOf(cell);
  if (cls > needed) {
    out.Strong = true;
  } else if (cls == needed && HeightCountOf(cell) < allowance) {
    out.Strong = cell.Has(Cell::EmptyNode);
  } else {
    return false;
  }
  out.Class = cls;
  return true;
}

// Among the qualifying candidates a strong one beats a weak one; then the
// more footprint cells within the column's width around the node below, the
// larger class and the larger sum of classes there. A later candidate must
// be strictly better. The walks run only when two candidates are equally
// strong.
int ColumnPass::TryDirections(uint64_t i, const ColumnTrace& t, int64_t needed, int64_t allowance) const {
  const int64_t radius = static_cast<int64_t>(t.Width);
  const auto score = [&](Candidate& c) {
    if (c.Scored) return;
    c.Around = ScoreAround(below_, Offset(c.Direction, i), radius);
    c.Scored = true;
  };
  Candidate best;
  const auto offer = [&](int direction) {
    if (!CanMove(cur_[i], direction)) return;
    Candidate c;
    c.Direction = direction;
    if (!Qualify(Offset(direction, i), needed, allowance, c)) return;
    bool better = best.Direction < 0;
    if (!better && c.Strong != best.Strong) better = c.Strong;
    if (!better && c.Strong == best.Strong) {
      score(c);
      score(best);
      if (c.Around.Footprints != best.Around.Footprints) {
        better = c.Around.Footprints > best.Around.Footprints;
      } else if (c.Class != best.Class) {
        better = c.Class > best.Class;
      } else {
        better = c.Around.Classes > best.Around.Classes;
      }
    }
    if (better) best = c;
  };
  for (int direction : kStraightTries) offer(direction);
  if (t.Diagonal != 0 && best.Direction < 0) {
    for (int direction : kDiagonalTries) offer(direction);
  }
  return best.Direction;
}

// The way down of a kept join that found none: the node below with the
// larger class, then the smaller height count, then EmptyNode; the vertical
// member first.
int ColumnPass::Fallback(uint64_t i) const {
  int best = CanMove(cur_[i], 0) ? 0 : -1;
  for (int direction : kFallbackTries) {
    if (!CanMove(cur_[i], direction)) continue;
    if (best < 0) {
      best = direction;
      continue;
    }
    const Cell& c = below_[Offset(direction, i)];
    const Cell& b = below_[Offset(best, i)];
    bool better = false;
    if (ClassOf(c) != ClassOf(b)) {
      better = ClassOf(c) > ClassOf(b);
    } else if (HeightCountOf(c) != HeightCountOf(b)) {
      better = HeightCountOf(c) < HeightCountOf(b);
    } else {
      better = c.Has(Cell::EmptyNode) && !b.Has(Cell::EmptyNode);
    }
    if (better) best = direction;
  }
  return best;
}

// Two neighbouring columns pointing at each other: one of them goes straight.
void ColumnPass::SettleHeadOnMoves() { detail::SettleHeadOnMoves(arrivals_, g_.RowCount, g_.CellsPerRow); }

// The columns move to the cells their directions point at, as the arrivals
// of the array below, and mark the nodes below that keep their members.
void ColumnPass::Move() {
  for (ColumnTrace& t : next_) t = ColumnTrace{};
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    ColumnTrace moved = arrivals_[i];
    if (moved.Count == 0 || moved.Direction < 0) continue;
    if (moved.Direction == 0) {
      moved.Count += moved.PendingCount;
      moved.Load += moved.PendingLoad;
      moved.JoinKept |= moved.PendingJoinKept;
      moved.PendingCount = 0;
      moved.PendingLoad = 0.0;
      moved.PendingJoinKept = 0;
    }
    const uint64_t to = Offset(moved.Direction, i);
    ColumnTrace& arrival = next_[to];
    detail::MergeArrival(arrival, moved);
    MarkArrival(arrival, moved.Widen, to, i, cur_[to], below_);
    if (moved.PendingCount == 0) continue;

    // The pending joins go straight down from the column's cell.
    ColumnTrace& pending = next_[i];
    if (pending.Count > 0) {
      pending.Count += moved.PendingCount;
      pending.Load += moved.PendingLoad;
      pending.JoinKept |= moved.PendingJoinKept;
    } else {
      pending = ColumnTrace{};
      pending.Count = moved.PendingCount;
      pending.Load = moved.PendingLoad;
      pending.Height = 1;
      pending.ShortOk = 1;
      pending.JoinKept = moved.PendingJoinKept;
    }
    MarkArrival(pending, pending.Widen, i, i, cur_[i], cur_);
  }
}

// The keep and seed marks of one arrival at cell `at` of the array below.
// A short column copies the members of node n (shortNode) onto the node
// under its origin (in shortOriginLevel) and that node's four neighbours
// below.
void ColumnPass::MarkArrival(const ColumnTrace& arrival, uint8_t movedWiden, uint64_t at, uint64_t shortOrigin,
                             const Cell& shortNode, Cell* shortOriginLevel) {
  const int64_t cls = ClassOf(below_[at]);
  if (arrival.ShortOk != 0) {
    const uint64_t n = shortNode.Bits;
    uint64_t& origin = shortOriginLevel[shortOrigin].Bits;
    origin = (n & Cell::NodeVertical) != 0 ? origin | Cell::ReinforcementKeep : origin & ~Cell::ReinforcementKeep;
    for (uint64_t member : kStraightMembers) {
      uint64_t j = 0;
      if ((n & member) != 0 && NeighbourThrough(grid_, shortOrigin, member, j)) {
        below_[j].Bits |= Cell::ReinforcementKeep;
      }
    }
  } else {
    const int64_t w = static_cast<int64_t>(arrival.Width);
    Mark(below_, at, movedWiden != 0 && cls >= w + 1 ? w + 1 : w, Cell::ReinforcementKeep);
  }
  if (flag_ == 0 && static_cast<int64_t>(arrival.Width) >= arrival.Height &&
      static_cast<int64_t>(arrival.Width) >= cls) {
    Mark(below_, at, arrival.Height, Cell::ReachSeed);
  }
}

// A node keeps the group-A members whose lower nodes keep theirs, and only
// when it keeps its own.
void ColumnPass::Prune() {
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    uint64_t& bits = cur_[i].Bits;
    if ((bits & Cell::ReinforcementKeep) == 0) {
      bits &= ~Cell::GroupA;
      continue;
    }
    for (uint64_t member : Cell::MemberOrder) {
      uint64_t j = 0;
      if ((bits & member) == 0) continue;
      if (!NeighbourThrough(grid_, i, member, j) || !below_[j].Has(Cell::ReinforcementKeep)) bits &= ~member;
    }
  }
}

// The lowest array: its joins keep their members and the neighbours their
// struts point at; members stand on the platform, so the neighbours in the
// same array decide.
void ColumnPass::FinishLowest(Cell* lowest) {
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    const uint64_t bits = lowest[i].Bits;
    if ((bits & Cell::GridJoin) == 0) continue;
    lowest[i].Bits |= Cell::ReinforcementKeep;
    for (uint64_t member : kStraightMembers) {
      uint64_t j = 0;
      if ((bits & member) != 0 && NeighbourThrough(grid_, i, member, j)) lowest[j].Bits |= Cell::ReinforcementKeep;
    }
  }
  for (uint64_t i = 0; i < g_.CellsPerLevel; ++i) {
    uint64_t& bits = lowest[i].Bits;
    if ((bits & Cell::ReinforcementKeep) == 0) {
      bits &= ~Cell::GroupA;
      continue;
    }
    for (uint64_t member : kStraightMembers) {
      uint64_t j = 0;
      if ((bits & member) == 0) continue;
      if (!NeighbourThrough(grid_, i, member, j) || !lowest[j].Has(Cell::ReinforcementKeep)) bits &= ~member;
    }
  }
}

}  // namespace

void MDiamondGrid::GrowColumns(uint8_t flag) {
  if (LevelCount == 0) return;
  ComputeWidthCounts();
  if (detail::AbortSeen(*this)) return;
  ColumnPass(*this, flag).Run();
}

}  // namespace Vorpex
