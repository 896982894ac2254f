// MDiamondGrid::SweepLayers and its batch sweep: the connections of every
// support point, made once the point's layer is final, driven down through
// the parts' layers and evaluated where they meet the lattice.
//
// Order. The rows of a layer are stepped on an OpenMP team, but a row step
// only changes the connections of its row and reads the layer's segments.
// The evaluations, which write cells of neighbouring rows and read what
// earlier evaluations wrote, run after each parallel region on the calling
// thread: rows in order, connections in row-set order. That is the order
// one thread would take, so the lattice is the same for any team size.
//
// ThreadSanitizer does not see the fork and join of the OpenMP regions
// (libgomp is not instrumented): the calling thread hands a tag to every
// thread of a region before it and takes it back after it, so the
// connections a row step changes are seen as changed before the calling
// thread reads them. Empty without ThreadSanitizer.

#include <omp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/SupportPointFields.h"
#include "lattice/detail/ClassificationCells.h"
#include "lattice/detail/SegmentGeometry.h"
#include "lattice/detail/SweepWorkspaces.h"
#include "platform/Abort.h"
#include "platform/RegionExceptions.h"

namespace Vorpex {

namespace {

using detail::CellAt;
using detail::NodeIndex;
using detail::SweepBatchWorkspace;
using Leg = MConnectionLeg;

bool Has(uint8_t flags, uint8_t bit) { return (flags & bit) != 0; }

int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// The sweep's progress slot: one for the whole call, weight 0.25.
struct SweepProgress {
  QztProgressNode* Node = nullptr;
  QztProgressSlot* Slot = nullptr;
  double Value = 0.0;
  double Reported = 0.0;
  double Step = 0.0;

  void Advance(double steps) {
    Value += Step * steps;
    if (Slot != nullptr && (Value - Reported) * 0.25 >= 1.0) {
      Slot->Value.store(std::min(Value, 100.0));
      Node->Update();
      Reported = Value;
    }
  }
  void Complete() {
    if (Slot == nullptr || Reported >= 100.0) return;
    Slot->Value.store(kProgressComplete);
    Node->Update();
    Reported = kProgressComplete;
  }
};

// Waits until layer t and the islands of its neighbours are ready; false
// on abort.
bool WaitForLayer(const MMultipleSharedDataWrapper& reader, uint64_t t) {
  if (!reader.WaitLayerReady(ReadyFinal, t)) return false;
  if (t > 0 && !reader.WaitLayerReady(ReadyIslands, t - 1)) return false;
  if (t + 1 < reader.LayerCount() && !reader.WaitLayerReady(ReadyIslands, t + 1)) return false;
  return true;
}

bool LayerIsReady(const MMultipleSharedDataWrapper& reader, uint64_t t) {
  return reader.IsLayerReady(ReadyFinal, t) && (t == 0 || reader.IsLayerReady(ReadyIslands, t - 1)) &&
         (t + 1 >= reader.LayerCount() || reader.IsLayerReady(ReadyIslands, t + 1));
}

// ---- Making the connections of one support point ----

struct MContact {
  MConnectionPoint Point;
  bool HasOffset = false;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
};

// The contact in the lattice frame: rotated (a part-to-part point snapped
// to the nearest node column) when the lattice is rotated; the offset as
// the rotated image of the offset point minus the contact.
MContact ContactOf(const MDiamondGrid& g, const MSupportPoint& p, int32_t z) {
  MContact c;
  c.Point = {p.X, p.Y, z};
  c.HasOffset = OffsetOf(p, c.OffsetX, c.OffsetY);
  if (g.Rotated == 0) return c;
  g.Rotation.ToLattice(p.X, p.Y, c.Point.X, c.Point.Y);
  if (TypeOf(p) == SupportPointPartToPart) {
    const int64_t hw = g.HalfDiamondWidth;
    c.Point.X = static_cast<int32_t>(g.ColumnOriginX + hw * ((hw / 2 + c.Point.X - g.ColumnOriginX) / hw));
    c.Point.Y = static_cast<int32_t>(g.RowOriginY + hw * ((hw / 2 + c.Point.Y - g.RowOriginY) / hw));
  }
  if (c.HasOffset) {
    int32_t x = 0;
    int32_t y = 0;
    g.Rotation.ToLattice(static_cast<int32_t>(int64_t{p.X} + c.OffsetX), static_cast<int32_t>(int64_t{p.Y} + c.OffsetY),
                         x, y);
    c.OffsetX = static_cast<int32_t>(int64_t{x} - c.Point.X);
    c.OffsetY = static_cast<int32_t>(int64_t{y} - c.Point.Y);
  }
  return c;
}

// DirectJoin, FreeBelow and ClearBelow from the four cells under the join,
// when the join lies above the lattice bottom and the diamond is steep
// enough to stand by itself.
void CheckJoin(const MDiamondGrid& g, MUpwardsConnection& c) {
  if (!(int64_t{g.LatticeBottomZ} < int64_t{c.JoinZ} - int64_t{g.VerticalPitch} * (c.LevelSpan - 1))) return;
  if (!(g.DiamondAngle >= g.MinimumSelfSupportAngle)) return;
  const int64_t level = detail::JoinLevel(g, c);
  const int64_t column = NodeIndex(c.Points[0].X, g.ColumnOriginX, g.HalfDiamondWidth);
  const int64_t row = NodeIndex(c.Points[0].Y, g.RowOriginY, g.HalfDiamondWidth);
  const int64_t cells[4][2] = {{column, row}, {column + 1, row}, {column + 1, row + 1}, {column, row + 1}};
  int footprints = 0;
  for (const auto& [x, y] : cells) {
    const Cell* cell = CellAt(g, level, x, y);
    if (cell == nullptr) continue;
    if (cell->Has(Cell::GroupA)) return;
    if (cell->Has(Cell::GroupB)) ++footprints;
  }
  if (footprints >= 3) return;
  if (c.Category == CategoryNormal) c.Flags |= MUpwardsConnection::DirectJoin;
  c.Flags |= MUpwardsConnection::FreeBelow;
  if (footprints == 0) c.Flags |= MUpwardsConnection::ClearBelow;
}

// Widths and margin of a new connection of point p, before Initialise.
void SetWidths(const MDiamondGrid& g, MUpwardsConnection& c, const MSupportPoint& p, int32_t marginDepth) {
  const uint8_t flags = FlagsOf(p);
  c.ContactHalfWidth = Has(flags, MSupportPoint::Anchor)        ? g.HalfAnchorContactWidth
                       : Has(flags, MSupportPoint::BorderPoint) ? g.HalfBorderContactWidth
                                                                : g.HalfInteriorContactWidth;
  c.StrutHalfWidth = g.HalfTopWidth;
  c.MarginDepth = marginDepth;
  c.TransitionHeight = static_cast<int32_t>(g.LayerStep * CeilDiv(g.HalfTopWidth, g.LayerStep));
}

void MakeConnections(MDiamondGrid& g, MSupportPoint& p, int32_t z, int32_t marginDepth) {
  const SupportPointType type = TypeOf(p);
  const MContact contact = ContactOf(g, p, z);
  const int32_t allowance =
      static_cast<int32_t>(int64_t{LatticeGlobals().BorderSelfSupportRise} + marginDepth + g.HalfTopWidth);
  if (type == SupportPointPartToPart) {
    MUpwardsVerticalConnection& c = g.VerticalConnections.emplace_back();
    c.AttachLegs(g.SweepScratch);
    SetWidths(g, c, p, marginDepth);
    c.Initialise(contact.Point, g.ColumnOriginX, g.RowOriginY, g.LatticeBottomZ, allowance, p.Category,
                 contact.HasOffset, &p, contact.OffsetX, contact.OffsetY,
                 static_cast<uint32_t>(g.HalfHorizontalConnectionHeight));
    CheckJoin(g, c);
    return;
  }
  const int count = type == SupportPointGusset ? 2 : 1;
  for (int n = 0; n < count; ++n) {
    MUpwardsRegularConnection& c = g.RegularConnections.emplace_back();
    c.AttachLegs(g.SweepScratch);
    SetWidths(g, c, p, marginDepth);
    // A gusset point's first connection is its straight candidate.
    const bool straight = count == 2 && n == 0;
    if (straight) {
      c.Initialise(contact.Point, g.ColumnOriginX, g.RowOriginY, g.LatticeBottomZ, allowance, p.Category, false, &p,
                   0, 0, 0);
    } else {
      c.Initialise(contact.Point, g.ColumnOriginX, g.RowOriginY, g.LatticeBottomZ, allowance, p.Category,
                   contact.HasOffset, &p, contact.OffsetX, contact.OffsetY,
                   static_cast<uint32_t>(g.HalfHorizontalConnectionHeight));
    }
    CheckJoin(g, c);
  }
  if (count == 2) {
    auto it = g.RegularConnections.rbegin();
    it->Type = ConnectionGussetCandidate;
    std::next(it)->Type = ConnectionGussetCandidate;
  }
}

// ---- The batch sweep ----

// The connections of one list appended since its batch mark, newest first,
// with the walk's position.
struct MBatchList {
  std::vector<MUpwardsConnection*> Newest;
  size_t Next = 0;
};

template <class List>
MBatchList BatchOf(List& list, typename List::iterator mark) {
  MBatchList batch;
  auto first = mark == list.end() ? list.begin() : std::next(mark);
  for (auto it = first; it != list.end(); ++it) batch.Newest.push_back(&*it);
  std::reverse(batch.Newest.begin(), batch.Newest.end());
  return batch;
}

class BatchSweep {
 public:
  BatchSweep(MDiamondGrid& g, MMultipleSharedDataWrapper& reader, SweepProgress& progress)
      : g_(g), reader_(reader), progress_(progress) {
    rowSets_.reserve(g.RowCount);
    for (uint64_t r = 0; r < g.RowCount; ++r) rowSets_.push_back(MakeUpwardsRowSet());
    team_ = g.TeamSize > 0 ? g.TeamSize : omp_get_max_threads();
    spaces_.reset(new SweepBatchWorkspace[static_cast<size_t>(team_)]);
    for (int i = 0; i < team_; ++i) spaces_[static_cast<size_t>(i)].ColumnMarks.assign(g.CellsPerRow, 0);
  }
  ~BatchSweep() {
    for (UpwardsConnectionRowSet& set : rowSets_) set.clear();
  }
  BatchSweep(const BatchSweep&) = delete;
  BatchSweep& operator=(const BatchSweep&) = delete;

  void Run(MBatchList regular, MBatchList vertical);

 private:
  uint64_t RowOf(const MUpwardsConnection& c) const {
    const int64_t row = NodeIndex(c.Points[0].Y, g_.RowOriginY, g_.HalfDiamondWidth);
    return static_cast<uint64_t>(std::clamp<int64_t>(row, 0, static_cast<int64_t>(g_.RowCount) - 1));
  }
  // The team for a region over the row sets: at most one thread per busy
  // row and, unless the lattice's TeamSize asks for a team, one thread per
  // 1024 connections. A connection step takes about a microsecond, and
  // waking a team for less work costs more than it saves on a machine the
  // classification shares with the point stage. The result is the same
  // for any team. Once the run is cancelled the remaining connections are
  // completed on the calling thread: a woken team's members would spin
  // idle after the signal far longer than that work takes.
  int TeamFor() const {
    if (AbortRequested().load() != 0) return 1;
    int64_t busy = 0;
    for (const UpwardsConnectionRowSet& set : rowSets_) busy += set.empty() ? 0 : 1;
    int64_t threads = std::min<int64_t>(team_, busy);
    if (g_.TeamSize <= 0) threads = std::min<int64_t>(threads, static_cast<int64_t>(live_ / kConnectionsPerThread));
    return static_cast<int>(std::max<int64_t>(threads, 1));
  }
  static constexpr uint64_t kConnectionsPerThread = 1024;

  void Insert(MBatchList& batch, int64_t z, int64_t lead);
  bool StepLayer(uint64_t index, int32_t z);
  void StepRow(uint64_t row, int32_t z, SweepBatchWorkspace& ws);
  void MarkRowColumns(SweepBatchWorkspace& ws) const;
  void EvaluateCompleted();
  void CompleteRemaining();
  void ReduceGussetPairs();

  MDiamondGrid& g_;
  MMultipleSharedDataWrapper& reader_;
  SweepProgress& progress_;
  std::vector<UpwardsConnectionRowSet> rowSets_;
  int team_ = 1;
  std::unique_ptr<SweepBatchWorkspace[]> spaces_;
  Border border_;
  // The layer's border segments, from a pool chain of their own (declared
  // first: it goes after the set).
  detail::OwnedPoolChain segmentChain_;
  PooledSweepLineSet segments_{CyclicPoolAllocator<MLineSweepLine>(&segmentChain_.Chain)};
  uint64_t live_ = 0;  // connections in the row sets
};

void BatchSweep::Insert(MBatchList& batch, int64_t z, int64_t lead) {
  while (batch.Next < batch.Newest.size()) {
    MUpwardsConnection* c = batch.Newest[batch.Next];
    if (int64_t{c->Points[0].Z} + lead < z) break;
    ++batch.Next;
    if (c->Kind != Unclassified) continue;
    rowSets_[RowOf(*c)].insert(c);
    ++live_;
  }
}

void BatchSweep::Run(MBatchList regular, MBatchList vertical) {
  const MLatticeGlobals& globals = LatticeGlobals();
  const int64_t s = g_.LayerStep;
  const int64_t lead = s * (CeilDiv(globals.Penetration, s) + 1);
  int64_t top = INT64_MIN;
  for (const MBatchList* b : {&regular, &vertical}) {
    if (!b->Newest.empty()) top = std::max<int64_t>(top, b->Newest.front()->Points[0].Z);
  }
  bool gusset = false;
  for (const MUpwardsConnection* c : regular.Newest) gusset |= c->Type == ConnectionGussetCandidate;
  if (top != INT64_MIN) {
    int64_t z = lead + top;
    int64_t index = (z - reader_.FirstZ()) / s;
    while (AbortRequested().load() == 0) {
      Insert(regular, z, lead);
      Insert(vertical, z, lead);
      if (index >= 0 && static_cast<uint64_t>(index) < reader_.LayerCount() && live_ > 0) {
        if (!StepLayer(static_cast<uint64_t>(index), static_cast<int32_t>(z))) {
          segments_.clear();
          return;  // an open contour: the batch ends here, its connections unfinished
        }
      }
      progress_.Advance(1.0);
      if (index <= 0) break;
      --index;
      z -= s;
      // Nothing left to sweep: the layers below only advance the progress.
      if (live_ == 0 && regular.Next == regular.Newest.size() && vertical.Next == vertical.Newest.size()) {
        progress_.Advance(static_cast<double>(index + 1));
        break;
      }
    }
  }
  segments_.clear();
  CompleteRemaining();
  if (gusset) ReduceGussetPairs();
  progress_.Complete();
}

bool BatchSweep::StepLayer(uint64_t index, int32_t z) {
  reader_.GetMergedBorder(border_, index);
  if (detail::HasOpenContour(border_)) {
    g_.Result = LatticeResultNonManifold;
    border_.Clear();
    return false;
  }
  detail::LoadLayerSegments(border_, g_.Rotated != 0 ? &g_.Rotation : nullptr, true, segments_);
  border_.Clear();
  const int64_t rows = static_cast<int64_t>(g_.RowCount);
  const int threads = TeamFor();
  RegionExceptions failures;
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    SweepBatchWorkspace& ws = spaces_[static_cast<size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1)
    for (int64_t row = 0; row < rows; ++row) {
      failures.Run([&] {
        if (!rowSets_[static_cast<size_t>(row)].empty()) StepRow(static_cast<uint64_t>(row), z, ws);
      });
    }
  }
  failures.Rethrow();
  EvaluateCompleted();
  return true;
}

void BatchSweep::StepRow(uint64_t row, int32_t z, SweepBatchWorkspace& ws) {
  const int64_t hw = g_.HalfDiamondWidth;
  const int64_t base = static_cast<int64_t>(row) * hw + g_.RowOriginY;
  const int64_t low = base - g_.HalfTopWidth - g_.BeamDiameter;
  const int64_t high = base + hw + g_.HalfTopWidth + g_.BeamDiameter;
  ws.BandLow = static_cast<int32_t>(low);
  ws.BandHigh = static_cast<int32_t>(high);
  // Wall range: from the first segment reaching low - hw to the first one
  // after it that starts above high + hw. Step range: the same inside it
  // for the band itself.
  const auto end = segments_.cend();
  auto it = segments_.cbegin();
  while (it != end && it->Y1 < low - hw) ++it;
  ws.WallBegin = it;
  if (it != end) ++it;
  while (it != end && it->Y0 <= high + hw) ++it;
  ws.WallEnd = it;
  it = ws.WallBegin;
  while (it != ws.WallEnd && it->Y1 < low) ++it;
  ws.StepBegin = it;
  if (it != ws.WallEnd) {
    ++it;
    while (it != end && it->Y0 <= high) ++it;
  }
  ws.StepEnd = it;
  MarkRowColumns(ws);

  for (MUpwardsConnection* c : rowSets_[row]) {
    ++ws.ConnectionsStepped;
    const int64_t column = NodeIndex(c->Points[0].X, g_.ColumnOriginX, hw);
    const bool near = column >= 0 && column < static_cast<int64_t>(g_.CellsPerRow) &&
                      ws.ColumnMarks[static_cast<size_t>(column)] != 0;
    if (near) {
      c->AdvanceToLayer(ws.StepBegin, ws.StepEnd, ws.Crossings, z);
    } else {
      c->SkipLayer();
    }
    if (c->UpdateActive(z)) {
      c->CheckWallDistance(ws.WallBegin, ws.WallEnd, ws.Crossings);
    } else {
      c->Complete();
      c->Flags2 &= static_cast<uint8_t>(~MUpwardsConnection::Pending);
    }
  }
}

void BatchSweep::MarkRowColumns(SweepBatchWorkspace& ws) const {
  std::fill(ws.ColumnMarks.begin(), ws.ColumnMarks.end(), 0);
  ws.Crossings.clear();
  const int64_t hw = g_.HalfDiamondWidth;
  const int64_t origin = g_.ColumnOriginX;
  const int64_t grow = g_.HalfTopWidth;
  const int64_t last = static_cast<int64_t>(g_.CellsPerRow) - 1;
  const auto mark = [&](int64_t from, int64_t to) {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, last);
    for (int64_t c = from; c <= to; ++c) ws.ColumnMarks[static_cast<size_t>(c)] = 1;
  };
  const int64_t low = ws.BandLow;
  const int64_t high = ws.BandHigh;
  for (auto it = ws.StepBegin; it != ws.StepEnd; ++it) {
    if (!detail::MeetsRows(*it, low, high)) continue;
    const auto [left, right] = detail::ExtentOver(*it, low, high);
    if (it->Y0 < low) ws.Crossings.insert(static_cast<double>(detail::XAt(*it, low)));
    mark((left - origin - grow) / hw, (right + grow - origin) / hw);
  }
  for (auto it = ws.Crossings.begin(); it != ws.Crossings.end();) {
    const int64_t a = static_cast<int64_t>(*it++);
    if (it == ws.Crossings.end()) break;
    const int64_t b = static_cast<int64_t>(*it++);
    mark((a - origin - grow) / hw, (b + grow - origin) / hw);
  }
}

void BatchSweep::EvaluateCompleted() {
  for (UpwardsConnectionRowSet& set : rowSets_) {
    for (auto it = set.begin(); it != set.end();) {
      MUpwardsConnection* c = *it;
      if (Has(c->Flags2, MUpwardsConnection::Pending)) {
        ++it;
        continue;
      }
      if (c->Type != ConnectionGussetCandidate) g_.EvaluateConnection(*c);
      it = set.erase(it);
      --live_;
    }
  }
}

void BatchSweep::CompleteRemaining() {
  const int64_t rows = static_cast<int64_t>(g_.RowCount);
  const int threads = TeamFor();
  if (live_ > 0) {
    RegionExceptions failures;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
#pragma omp for schedule(dynamic, 1)
      for (int64_t row = 0; row < rows; ++row) {
        failures.Run([&] {
          for (MUpwardsConnection* c : rowSets_[static_cast<size_t>(row)]) {
            c->Complete();
            c->Flags2 &= static_cast<uint8_t>(~MUpwardsConnection::Pending);
          }
        });
      }
    }
    failures.Rethrow();
  }
  EvaluateCompleted();
}

// Keeps one candidate of every gusset point: the straight one, unless it
// widens late or closes every leg while the offset one keeps a leg open.
void BatchSweep::ReduceGussetPairs() {
  std::list<MUpwardsRegularConnection>& list = g_.RegularConnections;
  const int64_t s = g_.LayerStep;
  const auto allClosed = [](const MUpwardsConnection& c) {
    for (int j = 0; j < 4; ++j) {
      if (!Has(c.Legs[j].LegFlags, Leg::LegClosed)) return false;
    }
    return true;
  };
  for (auto it = list.begin(); it != list.end();) {
    if (it->Type != ConnectionGussetCandidate) {
      ++it;
      continue;
    }
    auto kept = it;
    const auto offset = std::next(it);
    if (offset != list.end()) {
      const MUpwardsRegularConnection& straight = *it;
      const int32_t end = straight.Stem.TransitionEnd;
      const bool poor = (IsSet(end) && int64_t{end} > int64_t{straight.TransitionHeight} + 2 * s +
                                                          straight.MarginDepth + straight.ContactHalfWidth) ||
                        allClosed(straight);
      if (poor && !allClosed(*offset)) {
        kept = offset;
        list.erase(it);
      } else {
        list.erase(offset);
      }
    }
    kept->Type = ConnectionRegular;
    g_.EvaluateConnection(*kept);
    it = std::next(kept);
  }
}

}  // namespace

void MDiamondGrid::SweepLayers(bool final) {
  // The thread's own reader: a wrapper's layer maps belong to one thread.
  MMultipleSharedDataWrapper reader(*Parts);
  const uint64_t layers = reader.LayerCount();
  SweepProgress progress;
  progress.Node = &Progress;
  progress.Slot = Progress.ClaimSlot(0.25);
  progress.Step = RaiseInLastPlace(100.0 / static_cast<double>(layers + 1), 2);

  const auto lastOf = [](auto& list) { return list.empty() ? list.end() : std::prev(list.end()); };
  auto regularMark = lastOf(RegularConnections);
  auto verticalMark = lastOf(VerticalConnections);
  const auto sweepBatch = [&] {
    if (regularMark == lastOf(RegularConnections) && verticalMark == lastOf(VerticalConnections)) return;
    BatchSweep(*this, reader, progress)
        .Run(BatchOf(RegularConnections, regularMark), BatchOf(VerticalConnections, verticalMark));
    regularMark = lastOf(RegularConnections);
    verticalMark = lastOf(VerticalConnections);
  };

  MMergedLayer merged;
  for (uint64_t t = 0; t < layers; ++t) {
    if (AbortRequested().load() != 0) return;
    if (!LayerIsReady(reader, t)) {
      sweepBatch();
      if (!WaitForLayer(reader, t)) return;
    }
    reader.GatherLayer(merged, t);
    const int32_t marginDepth =
        static_cast<int32_t>(std::min<int64_t>(int64_t{merged.Z} - EnvelopeMinZ, TopContactMargin));
    for (const MMergedLayer::IslandReference& island : merged.Islands) {
      if (island.Points == nullptr) continue;
      for (auto* e = island.Points->First; e != nullptr; e = e->Next) {
        MSupportPoint& p = e->Data;
        if (ResultOf(p) != 0 || (!final && p.Category != MSupportPoint::CategoryNormal)) continue;
        MakeConnections(*this, p, merged.Z, marginDepth);
      }
    }
  }
  sweepBatch();
  progress.Complete();
}

}  // namespace Vorpex
