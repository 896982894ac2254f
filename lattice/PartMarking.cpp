// MDiamondGrid::MarkParts: the parts' layers against the lattice levels,
// one OpenMP loop over the layers with a workspace per thread, then the
// sequential lift of the part marks.
//
// Every cell change of the loop is a fetch-and or fetch-or of fixed bits
// through std::atomic_ref: two threads whose layers reach the same cell
// array may change one cell at the same time, and since every change clears
// or sets fixed bits the cells end the same for any order of the layers and
// any thread count.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/detail/ClearanceProfile.h"
#include "lattice/detail/ScanLineRegions.h"
#include "lattice/detail/SweepWorkspaces.h"
#include "platform/Abort.h"
#include "platform/RegionExceptions.h"

namespace Vorpex {

namespace {

using detail::ClearanceProfile;
using detail::ContactCone;
using detail::MarkPartsWorkspace;
using detail::MInterval;
using detail::PooledIntervalList;

// What every thread of the marking reads: the profiles and the lattice.
struct MarkingFrame {
  MarkingFrame(const MDiamondGrid& grid, int32_t margin, int32_t beam)
      : Grid(grid),
        Frame{grid.HalfDiamondWidth, grid.LayerStep, grid.VerticalPitch, static_cast<int32_t>(grid.LayersPerPitch)},
        MemberHalfWidth((grid.EdgeWidth + 2 * beam) / 2),
        StrutHalfSpan(grid.StrutHalfSpan + beam),
        Beam(Frame, beam, MemberHalfWidth, StrutHalfSpan, false),
        Margin(Frame, margin, MemberHalfWidth, StrutHalfSpan, margin > (StrutHalfSpan + MemberHalfWidth) / 2),
        Cone(Frame, grid.HalfBottomContactWidth, beam),
        MarginLayers(margin / grid.LayerStep),
        BeamLayers(beam / grid.LayerStep),
        FirstLayerOffset((int64_t{grid.FirstLayerZ} - grid.LatticeBottomZ) / grid.LayerStep) {
    Bands.MemberWidth = grid.EdgeWidth + 2 * beam;
    Bands.Margin = margin;
  }

  const MDiamondGrid& Grid;
  detail::ProfileFrame Frame;
  int32_t MemberHalfWidth;  // d
  int32_t StrutHalfSpan;    // e
  ClearanceProfile Beam;
  ClearanceProfile Margin;
  ContactCone Cone;
  int64_t MarginLayers;      // hm
  int64_t BeamLayers;        // b / s
  int64_t FirstLayerOffset;  // F0: the parts' first layer above the lattice bottom, in layers
  detail::ScanBands Bands;   // ConeHalfWidth is set per layer
};

// Directions of a pass: scan lines along X (rows) or along Y (columns).
enum class Pass { Rows, Columns };

// A forward-only walk over an interval list along the scan line.
class Cursor {
 public:
  explicit Cursor(const PooledIntervalList& list) : it_(list.begin()), end_(list.end()) {}
  // Whether [lo, hi] meets an interval; lo must not decrease between calls.
  bool Meets(int64_t lo, int64_t hi) {
    while (it_ != end_ && it_->End < lo) ++it_;
    return it_ != end_ && it_->Start <= hi;
  }
  bool Contains(int64_t p) { return Meets(p, p); }

 private:
  PooledIntervalList::const_iterator it_;
  PooledIntervalList::const_iterator end_;
};

// The three members of a node that a pass tests against one profile and one
// region: the vertical member and the struts toward the previous and the
// next node of the scan line. Returns the bits to clear.
class MemberTest {
 public:
  MemberTest(const ClearanceProfile& profile, int64_t w, const PooledIntervalList& region, int64_t halfWidth,
             uint64_t vertical, uint64_t minus, uint64_t plus)
      : on_(!region.empty() && profile.Applies(w)),
        member_(region), minusStrut_(region), plusStrut_(region),
        halfWidth_(halfWidth), vertical_(vertical), minus_(minus), plus_(plus) {
    if (on_) {
      memberExtent_ = profile.Member(w);
      strutExtent_ = profile.Strut(w);
    }
  }

  uint64_t Clears(int64_t p) {
    if (!on_) return 0;
    uint64_t clear = 0;
    if (member_.Meets(p + memberExtent_.Lo, p + memberExtent_.Hi)) clear |= vertical_;
    if (minusStrut_.Meets(p - halfWidth_ + strutExtent_.Lo, p - halfWidth_ + strutExtent_.Hi)) clear |= minus_;
    if (plusStrut_.Meets(p + halfWidth_ - strutExtent_.Hi, p + halfWidth_ - strutExtent_.Lo)) clear |= plus_;
    return clear;
  }

 private:
  bool on_;
  Cursor member_, minusStrut_, plusStrut_;
  detail::MExtent memberExtent_, strutExtent_;
  int64_t halfWidth_;
  uint64_t vertical_, minus_, plus_;
};

void ChangeCell(Cell& cell, uint64_t clear, uint64_t set) {
  std::atomic_ref<uint64_t> bits(cell.Bits);
  if (clear != 0 && (bits.load(std::memory_order_relaxed) & clear) != 0) {
    bits.fetch_and(~clear, std::memory_order_relaxed);
  }
  if (set != 0 && (bits.load(std::memory_order_relaxed) & set) != set) bits.fetch_or(set, std::memory_order_relaxed);
}

// The nodes of one scan line in cell array k, part layer at offset w above
// the array's lower nodes.
void MarkScanLine(MDiamondGrid& g, const MarkingFrame& f, MarkPartsWorkspace& ws, Pass pass, uint64_t line, uint64_t k,
                  int64_t w) {
  const int64_t n = static_cast<int64_t>(g.LayersPerPitch);
  const int64_t step = g.HalfDiamondWidth;
  const bool rows = pass == Pass::Rows;
  MemberTest working(f.Margin, w, ws.MarginRegion, step, Cell::NodeVertical,
                     rows ? Cell::EdgeMinusX : Cell::EdgeMinusY, rows ? Cell::EdgePlusX : Cell::EdgePlusY);
  MemberTest footprint(f.Beam, w, ws.BandRegion, step, Cell::FootprintVertical,
                       rows ? Cell::FootprintMinusX : Cell::FootprintMinusY,
                       rows ? Cell::FootprintPlusX : Cell::FootprintPlusY);
  const bool onPart = f.Cone.First < w && w < n;
  const bool underPart = n - f.BeamLayers - 2 < w && w < n;
  const bool inPitch = 0 <= w && w < n;
  Cursor band(ws.BandRegion), cone(ws.ConeRegion), onLine(ws.LineRegion);

  Cell* cells = g.LevelCells[k];
  const uint64_t nodes = rows ? g.CellsPerRow : g.RowCount;
  int64_t p = rows ? g.ColumnOriginX : g.RowOriginY;
  for (uint64_t node = 0; node < nodes; ++node, p += step) {
    uint64_t clear = working.Clears(p) | footprint.Clears(p);
    uint64_t set = 0;
    const bool inBand = (onPart || underPart) && band.Contains(p);
    const bool inCone = (onPart || inPitch) && cone.Contains(p);
    if (onPart && (w < 0 ? inBand : inCone)) set |= Cell::OnPart;
    if (underPart && inBand) clear |= Cell::Reached;
    if (inPitch && onLine.Contains(p)) set |= Cell::Chosen;
    if (inPitch && inCone) set |= Cell::PartShadow;
    if ((clear | set) == 0) continue;
    const uint64_t index = rows ? line * g.CellsPerRow + node : node * g.CellsPerRow + line;
    ChangeCell(cells[index], clear, set);
  }
  ws.NodesTested += nodes;
}

// Puts the edges of ws.MergedBorder into ws.Edges in the pass's scan frame
// (y across the scan lines), lattice frame; edges along the scan lines are
// left out.
void LoadEdges(const MDiamondGrid& g, MarkPartsWorkspace& ws, Pass pass) {
  ws.Edges.clear();
  const bool rotated = g.Rotated != 0;
  for (const BorderContour* c = ws.MergedBorder.FirstContour; c != nullptr; c = c->Next) {
    const BorderPoint* a = c->FirstPoint;
    const uint32_t sides = c->Closed ? c->PointCount : (c->PointCount > 0 ? c->PointCount - 1 : 0);
    for (uint32_t i = 0; i < sides; ++i, a = a->Next) {
      const BorderPoint* b = a->Next;
      int32_t ax = a->X, ay = a->Y, bx = b->X, by = b->Y;
      if (rotated) {
        g.Rotation.ToLattice(a->X, a->Y, ax, ay);
        g.Rotation.ToLattice(b->X, b->Y, bx, by);
      }
      MLineSweepLine e;
      if (pass == Pass::Rows) {
        e = {ax, ay, bx, by, 0.0};
      } else {
        e = {ay, ax, by, bx, 0.0};
      }
      if (e.Y0 == e.Y1) continue;
      if (e.Y0 > e.Y1) {
        std::swap(e.X0, e.X1);
        std::swap(e.Y0, e.Y1);
      }
      e.Slope = static_cast<double>(int64_t{e.X1} - e.X0) / static_cast<double>(int64_t{e.Y1} - e.Y0);
      ws.Edges.insert(e);
    }
  }
}

// One part layer, at offset m layers above the lattice bottom, against the
// cell arrays it reaches.
void MarkLayer(MDiamondGrid& g, MarkingFrame& f, MarkPartsWorkspace& ws, int64_t m) {
  const int64_t n = static_cast<int64_t>(g.LayersPerPitch);
  const int64_t whole = m / n;
  const int64_t rest = m % n;
  const int64_t first = std::max<int64_t>(0, whole - (n - rest + f.MarginLayers) / n);
  const int64_t end =
      std::min<int64_t>(static_cast<int64_t>(g.LevelCount), (rest + f.MarginLayers) / n + 1 + whole);
  if (first >= end) return;
  detail::ScanBands bands = f.Bands;
  bands.ConeHalfWidth = f.Cone.Width[static_cast<size_t>((rest + n) % n)];

  for (const Pass pass : {Pass::Rows, Pass::Columns}) {
    LoadEdges(g, ws, pass);
    const bool rows = pass == Pass::Rows;
    const uint64_t lines = rows ? g.RowCount : g.CellsPerRow;
    int64_t q = rows ? g.RowOriginY : g.ColumnOriginX;
    for (uint64_t line = 0; line < lines && !ws.Edges.empty(); ++line, q += g.HalfDiamondWidth) {
      // A wide part's layer crosses thousands of scan lines, each against
      // every cell array the layer reaches: a cancel stops the layer at its
      // next line, not after it, on every thread of the team.
      if (detail::AbortRaised()) return;
      detail::BuildScanLineRegions(ws, static_cast<int32_t>(q), bands);
      if (ws.MarginRegion.empty() && ws.ConeRegion.empty()) continue;
      ++ws.ScanLinesMarked;
      for (int64_t k = first; k < end; ++k) MarkScanLine(g, f, ws, pass, line, static_cast<uint64_t>(k), m - k * n);
    }
  }
}

bool HasOpenContour(const Border& border) {
  for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    if (!c->Closed) return true;
  }
  return false;
}

}  // namespace

void MDiamondGrid::MarkParts(int32_t margin, int32_t beam) {
  if (LevelCount == 0) {
    MProgressNodeBase done;
    QztProgressNode::AttachChild(&Progress, &done, 0.25);
    done.Complete();
    return;
  }
  // A cancel that came before the marking leaves its team asleep: woken,
  // every member would find the flag at its first layer and then spin
  // idle in the runtime's wait, processor time spent after the signal.
  if (detail::AbortSeen(*this)) return;
  MarkingFrame frame(*this, margin, beam);
  const int team = TeamSize > 0 ? TeamSize : omp_get_max_threads();
  QztProgressNode progress(static_cast<uint64_t>(team));
  QztProgressNode::AttachChild(&Progress, &progress, 0.25);
  std::unique_ptr<MarkPartsWorkspace[]> spaces(new MarkPartsWorkspace[static_cast<size_t>(team)]);
  const int64_t layers = static_cast<int64_t>(Parts->LayerCount());
  RegionExceptions failures;

#pragma omp parallel num_threads(team)
  {
    const int threads = omp_get_num_threads();
    MarkPartsWorkspace& ws = spaces[static_cast<size_t>(omp_get_thread_num())];
    ws.ThreadIndex = omp_get_thread_num();
    // The thread's own reader: a wrapper's layer maps belong to one thread.
    // A member whose copy fails still meets the loop below, which it skips.
    std::optional<MMultipleSharedDataWrapper> reader;
    failures.Run([&] { reader.emplace(*Parts); });
    ws.ProgressWeight = 1.0 / threads;
    ws.Slot = progress.ClaimSlot(ws.ProgressWeight);
    const double share = std::ceil(static_cast<double>(layers) / threads);
    const double step = RaiseInLastPlace(100.0 / share, 1);

#pragma omp for schedule(dynamic, 1)
    for (int64_t layer = 0; layer < layers; ++layer) {
      failures.Run([&] {
        if (AbortRequested().load() != 0) return;
        // Nor may an exception leave the critical block: it is caught inside.
        bool read = false;
#pragma omp critical(VorpexPartMarkingBorder)
        {
          read = failures.Run([&] { reader->GetMergedBorder(ws.MergedBorder, static_cast<uint64_t>(layer)); });
        }
        if (!read) return;
        if (HasOpenContour(ws.MergedBorder)) {
          // Non-manifold input; the other threads stop at their next layer.
          Result.store(LatticeResultNonManifold);
          AbortRequested().store(1);
        }
        MarkLayer(*this, frame, ws, frame.FirstLayerOffset + layer);
        ++ws.LayersDone;
        ws.ProgressValue += step;
        if (ws.Slot != nullptr && (ws.ProgressValue - ws.ReportedValue) * ws.ProgressWeight >= 1.0) {
          ws.Slot->Value.store(std::min(ws.ProgressValue, 100.0));
          progress.Update();
          ws.ReportedValue = ws.ProgressValue;
        }
      });
    }
    ws.MergedBorder.Clear();
  }
  failures.Rethrow();

  LiftPartMarks();
  for (int i = 0; i < team; ++i) {
    if (spaces[static_cast<size_t>(i)].Slot != nullptr) spaces[static_cast<size_t>(i)].Slot->Value.store(kProgressComplete);
  }
  progress.Update();
  progress.Complete();
}

void MDiamondGrid::LiftPartMarks() {
  if (LevelCount == 0) return;
  constexpr uint64_t kWork = Cell::MarkingWork;
  Cell* lowest = LevelCells[0];
  for (uint64_t i = 0; i < CellsPerLevel; ++i) lowest[i].Bits &= ~kWork;
  const uint64_t rows = RowCount;
  const uint64_t columns = CellsPerRow;
  const auto lift = [&](Cell* lower, Cell* upper) {
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < columns; ++c) {
        const uint64_t i = r * columns + c;
        uint64_t& l = lower[i].Bits;
        if ((l & Cell::OnPart) != 0) {
          if ((l & Cell::Reached) != 0) {
            l &= ~kWork;
          } else {
            l = (l & ~Cell::OnPart) | kWork;
          }
        } else {
          l &= ~kWork;
        }
        if ((l & Cell::OnPart) == 0) {
          const bool near = (l & kWork) != 0 || (c > 0 && (lower[i - 1].Bits & kWork) != 0) ||
                            (c + 1 < columns && (lower[i + 1].Bits & kWork) != 0) ||
                            (r > 0 && (lower[i - columns].Bits & kWork) != 0) ||
                            (r + 1 < rows && (lower[i + columns].Bits & kWork) != 0);
          if (near) upper[i].Bits |= Cell::OnPart;
        }
        uint64_t outward = 0;
        if (c == 0) outward |= Cell::EdgeMinusX | Cell::FootprintMinusX;
        if (c + 1 == columns) outward |= Cell::EdgePlusX | Cell::FootprintPlusX;
        if (r == 0) outward |= Cell::EdgeMinusY | Cell::FootprintMinusY;
        if (r + 1 == rows) outward |= Cell::EdgePlusY | Cell::FootprintPlusY;
        upper[i].Bits &= ~outward;
      }
    }
  };
  lift(LevelCells[0], LevelCells[0]);
  for (uint64_t k = 1; k < LevelCount && !detail::AbortSeen(*this); ++k) lift(LevelCells[k - 1], LevelCells[k]);
}

}  // namespace Vorpex
