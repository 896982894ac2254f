/*
 * Walks a part's layers from the bottom up, sets the contact width of each support point and cuts
 * a square window around every border point and anchor, out of its own layer and those following
 * it. RunLayers drives each step: finish the entries whose windows are complete, wait for the
 * layer's points, queue new entries, clip all queued ones, then pass point counts up to the
 * islands above. Entries of lower layers stand first in the queue, so complete ones leave from its
 * front. A layer is marked ReadyFinal only once its own entries are finished.
 */
#include "points/ContactWindow.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "geometry/ContourNormalizer.h"
#include "geometry/Border.h"
#include "geometry/Offsetter.h"
#include "mesh/SharedData.h"
#include "platform/Abort.h"
#include "points/detail/ContactWindowSteps.h"

namespace Vorpex {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The window user values only travel with the clipped sections.
void* const kWindowSide = reinterpret_cast<void*>(uintptr_t{1});
void* const kSegmentSide = reinterpret_cast<void*>(uintptr_t{2});

}  // namespace

struct MContactWindow::Pass {
  int32_t XyOffset = 0;
  int32_t BeamDiameter = 0;
  uint64_t Window = 1;
  int32_t BorderWidth = 0;
  int32_t InteriorWidth = 0;
  int32_t AnchorWidth = 0;
  int32_t HalfSize = 50;  // half the side of the square window: 2 xyOffset + 50

  MSharedData* Part = nullptr;
  uint64_t MapIndex = 0;
  // Ordered by creating layer, then by the point's y. Entries hold pointers to the part's own
  // points, so changes made through them land in the part directly.
  std::deque<detail::ContactWindowEntry> Queue;
  std::vector<uint32_t> Current;  // point counts of the current layer's islands
  std::vector<uint32_t> Above;    // and of the layer above's
  std::vector<MSupportPoint*> Points;
  Border LayerBorder;
  // Holds the contours of a single island, refilled by MoveAnchorToCentroid for each anchor.
  Border Gathered;
  std::vector<detail::WindowEdge> Edges;
  Boolean2D::MWindowBoolean Engine;
  M2dOffsetter Offsetter;
  MContactWindowStatistics Statistics;

  bool RunLayers();
  bool Wait(uint64_t k, uint32_t mask);
  void MarkFinal(uint64_t from, uint64_t to);
  bool FinishEntries(bool all);
  void CollectContactPoints(uint64_t k);
  void CreateContactEntries(uint64_t k);
  void MoveAnchorToCentroid(uint64_t k, MSupportPoint& point);
  bool ClipWindowLayer();
  void PropagateRegionCounts(uint64_t k);
  void Release();
};

MContactWindow::MContactWindow() : pass_(std::make_unique<Pass>()) {}
MContactWindow::~MContactWindow() = default;

const MContactWindowStatistics& MContactWindow::Statistics() const { return pass_->Statistics; }

bool MContactWindow::Run(MSharedData& part, int32_t xyOffset, int32_t beamDiameter, uint64_t window,
                         int32_t borderContactWidth, int32_t interiorContactWidth, int32_t anchorContactWidth) {
  Pass& pass = *pass_;
  pass.Statistics = MContactWindowStatistics{};
  pass.XyOffset = xyOffset;
  pass.BeamDiameter = beamDiameter;
  // Every entry needs at least its own layer's section.
  pass.Window = std::max<uint64_t>(window, 1);
  pass.BorderWidth = borderContactWidth;
  pass.InteriorWidth = interiorContactWidth;
  pass.AnchorWidth = anchorContactWidth;
  // Computed in 64 bits and capped at half of INT32_MAX, because ClipWindowLayer passes 2 *
  // HalfSize as a 32-bit side. An xyOffset of 100 gives 250, a window 500 wide; -25 or less gives
  // 0.
  pass.HalfSize = static_cast<int32_t>(std::clamp<int64_t>(2 * int64_t{xyOffset} + 50, 0, INT32_MAX / 2));
  pass.Part = &part;
  // Leaves before the map copy exists, so Release has nothing to give back here.
  if (part.LayerCount() == 0) return true;

  const Clock::time_point start = Clock::now();
  pass.MapIndex = part.AddLayerMapCopy();
  bool ok = false;
  try {
    ok = pass.RunLayers();
  } catch (...) {
    pass.Release();
    throw;
  }
  pass.Release();
  pass.Statistics.TotalSeconds = SecondsSince(start);
  return ok;
}

// Drops the pointers to the part's points and gives back the map copy, also after a cancel or an
// exception. The statistics stay, so that they can be read after Run.
void MContactWindow::Pass::Release() {
  Queue.clear();
  Points.clear();
  Current.clear();
  Above.clear();
  Edges.clear();
  LayerBorder.Clear();
  Gathered.Clear();
  Part->ReleaseLayerMapCopy(MapIndex);
}

// A cancel counts as failure even when the layer is ready, so each wait is also a point where the
// walk can stop.
bool MContactWindow::Pass::Wait(uint64_t k, uint32_t mask) {
  const Clock::time_point start = Clock::now();
  const bool ready = Part->Layers()[k].WaitReady(mask);
  Statistics.WaitSeconds += SecondsSince(start);
  return ready && AbortRequested().load() == 0;
}

void MContactWindow::Pass::MarkFinal(uint64_t from, uint64_t to) {
  std::vector<MSharedDataLayer>& layers = Part->Layers();
  for (uint64_t i = from; i < to; ++i) layers[i].MarkReady(ReadyFinal);
}

bool MContactWindow::Pass::RunLayers() {
  std::vector<MSharedDataLayer>& layers = Part->Layers();
  const uint64_t n = layers.size();
  const uint64_t w = Window;
  if (!Wait(0, ReadyIslands)) {
    MarkFinal(0, n);
    return false;
  }
  // Layer 0 has no counts from below; the loop's first swap turns these zeros into Current.
  Above.assign(layers[0].Islands.size(), 0);
  for (uint64_t k = 0; k < n; ++k) {
    // Must come before this layer is clipped, or complete entries would be counted past their
    // window and never match as due.
    if (!FinishEntries(false)) {
      MarkFinal(k, n);
      return false;
    }
    // What layer k - 1 passed up becomes the starting count of layer k. The old counts left in
    // Above are overwritten further down.
    std::swap(Current, Above);
    if (!Wait(k, ReadyPoints)) {
      MarkFinal(k, n);
      return false;
    }
    CollectContactPoints(k);
    // With no entry and no new point there is nothing to clip, so the border is not read. No
    // section count falls behind, because the queue is empty.
    if (!Queue.empty() || !Points.empty()) {
      Clock::time_point start = Clock::now();
      Part->GetLayerBorderFromMap(LayerBorder, MapIndex, k);
      Statistics.ReadSeconds += SecondsSince(start);
      ++Statistics.BordersRead;
      start = Clock::now();
      // Needs the border just read, since anchors move by its contours, and must precede the clip,
      // so that new entries get their own layer as section 0.
      CreateContactEntries(k);
      detail::BuildWindowEdges(LayerBorder, Edges);
      const bool clipped = ClipWindowLayer();
      Statistics.ClipSeconds += SecondsSince(start);
      if (!clipped) {
        MarkFinal(k, n);
        return false;
      }
    }
    if (k + 1 < n) {
      // Above is indexed by the next layer's islands, so their number must be known before counts
      // are passed up.
      if (!Wait(k + 1, ReadyIslands)) {
        MarkFinal(k, n);
        return false;
      }
      Above.assign(layers[k + 1].Islands.size(), 0);
    } else {
      Above.clear();
    }
    PropagateRegionCounts(k);
    // With a window of 3, an entry of layer 5 is clipped at layers 5, 6 and 7 and finished at the
    // start of pass 8, which then marks layer 5. The test also keeps the unsigned k - w from
    // wrapping.
    if (k >= w) layers[k - w].MarkReady(ReadyFinal);
  }
  const bool finished = FinishEntries(true);
  // The loop stops w layers short: with 10 layers and a window of 3 it marks 0 to 6, and 7 to 9
  // follow here.
  MarkFinal(n > w ? n - w : 0, n);
  return finished;
}

// The due entries lead the queue (collected over their whole window; every
// entry at the end). False when a cancel came before the last of them.
bool MContactWindow::Pass::FinishEntries(bool all) {
  const Clock::time_point start = Clock::now();
  auto due = Queue.begin();
  while (due != Queue.end() && (all || due->Collected == Window - 1)) ++due;
  const bool finished = detail::StepEntriesUntilAbort(
      Queue.begin(), due, [&](detail::ContactWindowEntry& e) { e.Finish(XyOffset, BeamDiameter, Offsetter); });
  Queue.erase(Queue.begin(), due);
  Statistics.FinishSeconds += SecondsSince(start);
  return finished;
}

// Until CreateContactEntries sets the real width, ContactWidth of the collected points carries
// their island's index.
void MContactWindow::Pass::CollectContactPoints(uint64_t k) {
  Points.clear();
  std::vector<MIslandRecord>& islands = Part->Layers()[k].Islands;
  for (std::size_t i = 0; i < islands.size(); ++i) {
    MIslandRecord& island = islands[i];
    const uint32_t index = static_cast<uint32_t>(i);
    if (island.Below == -1 && island.Points.Count == 1) {
      // The one point of an island that nothing carries holds it alone.
      Current[i] += 1;
      MSupportPoint& p = island.Points.First->Data;
      p.Flags |= MSupportPoint::Anchor | MSupportPoint::LoneIsland;
      p.ContactWidth = index;
      Points.push_back(&p);
    } else if (island.Below != -1 || island.Points.Count != 0) {
      // Adds to the count inherited from below, so Current covers the whole chain of islands up to
      // this one.
      Current[i] += static_cast<uint32_t>(island.Points.Count);
      for (auto* e = island.Points.First; e; e = e->Next) {
        MSupportPoint& p = e->Data;
        if (p.Flags & MSupportPoint::BorderPoint) {
          p.ContactWidth = index;
          Points.push_back(&p);
        } else {
          // Interior points are settled at once and never move.
          p.ContactWidth = static_cast<uint32_t>(InteriorWidth);
        }
      }
    }
  }
}

void MContactWindow::Pass::MoveAnchorToCentroid(uint64_t k, MSupportPoint& point) {
  const std::vector<int32_t>& map = Part->Layers()[k].ContourMap;
  const int64_t island = point.ContactWidth;
  Gathered.Clear();
  std::size_t index = 0;
  // The running index pairs each contour with its ContourMap entry, so both must keep the same
  // order.
  for (const BorderContour* c = LayerBorder.FirstContour; c; c = c->Next, ++index) {
    if (index < map.size() && map[index] == island) Gathered.AddContour()->CopyFrom(*c);
  }
  if (Gathered.ContourCount == 0) return;
  detail::CentroidSums sums;
  sums.Add(Gathered);
  // Contours without area have no centroid: the point stays.
  if (sums.A == 0) return;
  point.X = TruncateToInt32(sums.Sx / (3 * sums.A));
  point.Y = TruncateToInt32(sums.Sy / (3 * sums.A));
  // The centroid of a ring or a concave island can lie outside its material; the point then goes
  // to the border.
  if (!detail::BorderContainsPoint(Gathered, point.X, point.Y)) detail::SnapToNearestBorderPoint(point, Gathered);
}

void MContactWindow::Pass::CreateContactEntries(uint64_t k) {
  // Anchors move before the sort, because moving changes the y they are sorted by.
  for (MSupportPoint* p : Points) {
    if (p->Flags & MSupportPoint::Anchor) MoveAnchorToCentroid(k, *p);
  }
  // Points of equal y keep their list order.
  std::stable_sort(Points.begin(), Points.end(), [](const MSupportPoint* a, const MSupportPoint* b) { return a->Y < b->Y; });
  for (MSupportPoint* p : Points) {
    // Read the island index before the next line overwrites it with the width.
    const int32_t island = static_cast<int32_t>(p->ContactWidth);
    p->ContactWidth = static_cast<uint32_t>((p->Flags & MSupportPoint::Anchor) ? AnchorWidth : BorderWidth);
    Queue.emplace_back(p, Window, island);
    ++Statistics.Entries;
  }
}

// False when a cancel came before the last entry.
bool MContactWindow::Pass::ClipWindowLayer() {
  const double h = HalfSize;
  // Entries of one layer are sorted by y, so their cursors only move forward.
  uint64_t previousCollected = 0;
  std::size_t previousCursor = 0;
  bool first = true;
  for (detail::ContactWindowEntry& e : Queue) {
    std::size_t cursor = previousCursor;
    // Within a group of equal Collected, low only grows, so edges skipped for one entry stay
    // skipped for the next. Another group starts again at low y and needs the full list.
    if (first || e.Collected == UINT64_MAX || e.Collected != previousCollected) cursor = 0;
    const double low = double(e.Point->Y) - h;
    while (cursor < Edges.size() && Edges[cursor].Y1 < low) ++cursor;
    e.Cursor = cursor;
    previousCollected = e.Collected;
    previousCursor = cursor;
    first = false;
  }

  Engine.WindowUser = kWindowSide;
  Engine.SegmentUser = kSegmentSide;
  // All entries share one Engine, which is reset for each, so these steps must run one after
  // another.
  return detail::StepEntriesUntilAbort(Queue.begin(), Queue.end(), [&](detail::ContactWindowEntry& e) {
    // A new entry's UINT64_MAX wraps to 0 here, making Collected the index of the section being
    // written.
    ++e.Collected;
    Engine.Reset();
    Engine.SetWindow(e.Point->X, e.Point->Y, 2 * HalfSize);
    const double low = double(e.Point->Y) - h, high = double(e.Point->Y) + h;
    // Stopping at the first Y0 above the window relies on edges in ascending Y0. For y 1000 and a
    // half side of 250, an edge starting at 1251 ends the scan.
    for (std::size_t i = e.Cursor; i < Edges.size() && Edges[i].Y0 <= high; ++i) {
      const detail::WindowEdge& edge = Edges[i];
      // The cursor stops at the first edge reaching the window; shorter edges behind it can still
      // end below.
      if (edge.Y1 < low) continue;
      // Edges are stored lower end first; this restores the contour's direction for the boolean.
      if (edge.Forward) {
        Engine.AddSegment(int32_t(edge.X0), int32_t(edge.Y0), int32_t(edge.X1), int32_t(edge.Y1));
      } else {
        Engine.AddSegment(int32_t(edge.X1), int32_t(edge.Y1), int32_t(edge.X0), int32_t(edge.Y0));
      }
    }
    if (e.Collected < e.Borders.size()) Engine.ExtractResult(e.Borders[e.Collected]);
  });
}

void MContactWindow::Pass::PropagateRegionCounts(uint64_t k) {
  std::vector<MIslandRecord>& islands = Part->Layers()[k].Islands;
  for (std::size_t i = 0; i < islands.size(); ++i) {
    const int32_t u = islands[i].Above;
    if (u >= 0 && static_cast<std::size_t>(u) < Above.size()) Above[u] += Current[i];
  }
  // Each anchor follows its island upward: Island changes from an index in layer k to one in layer
  // k + 1, or to -1 where the chain ends. If two islands with one point each carry the same
  // island, its count becomes 2 and both anchors turn into border points.
  for (detail::ContactWindowEntry& e : Queue) {
    if (!(e.Point->Flags & MSupportPoint::Anchor) || e.Island == -1) continue;
    const int32_t r = static_cast<std::size_t>(e.Island) < islands.size() ? islands[e.Island].Above : -1;
    e.Island = r;
    // Another point in the chain of islands above: no longer alone.
    if (r >= 0 && static_cast<std::size_t>(r) < Above.size() && Above[r] > 1) {
      // Only Anchor is cleared; LoneIsland stays set.
      e.Point->Flags &= static_cast<uint8_t>(~MSupportPoint::Anchor);
      e.Point->ContactWidth = static_cast<uint32_t>(BorderWidth);
    }
  }
}

bool ComputeContactWindow(MSharedData& part, int32_t xyOffset, int32_t beamDiameter, uint64_t window,
                          int32_t borderContactWidth, int32_t interiorContactWidth, int32_t anchorContactWidth) {
  MContactWindow pass;
  return pass.Run(part, xyOffset, beamDiameter, window, borderContactWidth, interiorContactWidth,
                  anchorContactWidth);
}

}  // namespace Vorpex
