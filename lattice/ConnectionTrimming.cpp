// No-support trimming of connections (lattice/ConnectionTrimmer.h).

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "lattice/DiamondGrid.h"
#include "lattice/GridRotation.h"
#include "lattice/ConnectionTrimmer.h"
#include "mesh/SliceFileStack.h"

namespace Vorpex {

namespace {

// Removes connections whose segment enters a no-support volume. A selector turns a connection into
// one segment, lower end first; Trim collects these into segments_, and a sweep upward in z passes
// the index of a hit to a callback that erases the connection. Triangles are met by an exact
// integer test, slice layers by classifying points and lines in a planar graph. The sort order and
// the graph are scratch members that successive passes overwrite. Both sweeps rely on the lower
// end coming first, since they sort by it and drop segments by the upper one.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// z lowered by a depth (positive downwards). An unset depth stands for the
// contact itself: the connection then has no tip or drop measured there.
int32_t Lowered(int32_t z, int32_t depth) { return IsSet(depth) ? Clamp32(int64_t{z} - depth) : z; }

// The stem's first drop below the contact: TransitionStart, or MarginEnd
// when that is unset.
int32_t FirstDrop(const MConnectionLeg& stem) {
  return IsSet(stem.TransitionStart) ? stem.TransitionStart : stem.MarginEnd;
}

void Put(int32_t out[3], const MConnectionPoint& p) {
  out[0] = p.X;
  out[1] = p.Y;
  out[2] = p.Z;
}

void Put(int32_t out[3], int32_t x, int32_t y, int32_t z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

struct Vec {
  int64_t X, Y, Z;
};

// The first operand is widened before subtracting, because two int32 values can differ by up to
// 2^32 - 1.
Vec Sub(const int32_t* a, const int32_t* b) {
  return {int64_t{a[0]} - b[0], int64_t{a[1]} - b[1], int64_t{a[2]} - b[2]};
}

// Differences of int32 reach 2^32, so a cross product term reaches 2^64
// and their difference 2^65: the cross products are kept in 128 bits, where
// they and the dot products (below 2^98) are exact for every int32 input.
struct Vec128 {
  __int128 X, Y, Z;
};

Vec128 Cross(const Vec& a, const Vec& b) {
  return {__int128(a.Y) * b.Z - __int128(a.Z) * b.Y, __int128(a.Z) * b.X - __int128(a.X) * b.Z,
          __int128(a.X) * b.Y - __int128(a.Y) * b.X};
}

__int128 Dot(const Vec& a, const Vec128& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

}  // namespace

// Solves for the crossing without dividing: tt/det is the position along the segment, u/det and
// v/det are the weights of the second and third vertices. For triangle (0,0,0), (10,0,0), (0,10,0)
// and segment (2,3,-5) to (2,3,5), det is -1000, u -200, v -300 and tt -500; after the sign change
// these read 0.2, 0.3 and halfway up, a hit.
bool SegmentHitsTriangle(const TrimSegment& s, const int32_t* t) {
  const Vec d = Sub(s.P[1], s.P[0]);
  const Vec e1 = Sub(t + 3, t);
  const Vec e2 = Sub(t + 6, t);
  const Vec w = Sub(s.P[0], t);
  const Vec128 q = Cross(d, e2);
  const Vec128 r = Cross(w, e1);
  const __int128 det = Dot(e1, q);
  // A zero determinant covers a segment parallel to the plane, a flat triangle and a segment of
  // zero length, for example a tip whose depths are both unset.
  if (det == 0) return false;
  __int128 u = Dot(w, q);
  __int128 v = Dot(d, r);
  __int128 tt = Dot(e2, r);
  __int128 dt = det;
  // The comparisons below stand for divisions by det, so all four values change sign together to
  // make the divisor positive.
  if (det < 0) {
    u = -u;
    v = -v;
    tt = -tt;
    dt = -dt;
  }
  return tt >= 0 && u >= 0 && v >= 0 && dt - tt >= 0 && dt - u - v >= 0;
}

// Part-to-part connections are left to their own selectors. TipTop is a depth, so a negative value
// lies above the contact: at Z 5000 a TipTop of -200 puts the upper end at 5200.
bool UpperTipOfRegular(int32_t out[2][3], const MUpwardsRegularConnection& c) {
  if (c.Kind == UP2P || c.Points.empty()) return false;
  const MConnectionPoint& p = c.Points[0];
  if ((c.Flags2 & MUpwardsConnection::Offset) != 0) {
    Put(out[0], p);
    // Initialise took the offset off the contact point, so adding it back gives the point the
    // connection was asked for. The segment is horizontal, and the layer sweep meets it only on a
    // layer at exactly p.Z.
    Put(out[1], Clamp32(int64_t{p.X} + c.OffsetX), Clamp32(int64_t{p.Y} + c.OffsetY), p.Z);
  } else {
    Put(out[0], p.X, p.Y, Lowered(p.Z, FirstDrop(c.Stem)));
    Put(out[1], p.X, p.Y, Lowered(p.Z, c.Stem.TipTop));
  }
  return true;
}

bool UpperTipOfVertical(int32_t out[2][3], const MUpwardsVerticalConnection& c) {
  if (c.Points.empty()) return false;
  const MConnectionPoint& p = c.Points[0];
  Put(out[0], p.X, p.Y, Lowered(p.Z, FirstDrop(c.Stem)));
  // With an offset the stem ends at the contact itself, so the segment stops there instead of at
  // TipTop.
  if ((c.Flags2 & MUpwardsConnection::Offset) != 0) {
    Put(out[1], p);
  } else {
    Put(out[1], p.X, p.Y, Lowered(p.Z, c.Stem.TipTop));
  }
  return true;
}

// Points run from the contact downwards, so the second point is the lower end of the first
// segment.
bool FirstSegmentOfPartToPart(int32_t out[2][3], const MUpwardsConnection& c) {
  if (c.Kind != UP2P || c.Points.size() < 2) return false;
  Put(out[0], c.Points[1]);
  Put(out[1], c.Points[0]);
  return true;
}

bool LastSegmentOfPartToPart(int32_t out[2][3], const MUpwardsConnection& c) {
  if (c.Kind != UP2P || c.Points.size() < 2) return false;
  Put(out[0], c.Points[c.Points.size() - 1]);
  Put(out[1], c.Points[c.Points.size() - 2]);
  return true;
}

bool LastSegmentOfDownward(int32_t out[2][3], const MDownwardsConnection& c) {
  if (c.Points.size() < 2) return false;
  Put(out[0], c.Points[c.Points.size() - 1]);
  Put(out[1], c.Points[c.Points.size() - 2]);
  return true;
}

// A null pointer forces the count to 0, which makes the triangle sweep return at once. The z
// ranges and the order by lowest z are built here once and serve every later pass, so the triangle
// data must stay unchanged while the trimmer is in use.
ConnectionTrimmer::ConnectionTrimmer(const int32_t* triangles, uint64_t triangleCount, MSliceFileStack* layers,
                                     const MGridRotation* rotation)
    : triangles_(triangles), triangleCount_(triangles != nullptr ? triangleCount : 0), layers_(layers),
      rotation_(rotation) {
  lowZ_.resize(triangleCount_);
  highZ_.resize(triangleCount_);
  triangleOrder_.resize(triangleCount_);
  for (uint64_t i = 0; i < triangleCount_; ++i) {
    const int32_t* t = triangles_ + 9 * i;
    lowZ_[i] = std::min({t[2], t[5], t[8]});
    highZ_[i] = std::max({t[2], t[5], t[8]});
    triangleOrder_[i] = i;
  }
  std::stable_sort(triangleOrder_.begin(), triangleOrder_.end(),
                   [this](uint64_t a, uint64_t b) { return lowZ_[a] < lowZ_[b]; });
}

// Only x and y are rotated. Heights stay as they are, so the lower end is still the lower end
// afterwards.
void ConnectionTrimmer::ToMachine(TrimSegment& s) const {
  for (int32_t* p : s.P) rotation_->ToMachine(p[0], p[1], p[0], p[1]);
}

// Segments and triangles enter in order of their lowest z, and a pair is tested when the later of
// the two enters while the other is still active. A hit segment leaves the active set or never
// joins it, so remove runs at most once per segment; a second call would erase an iterator that is
// no longer valid.
void ConnectionTrimmer::SweepTriangles(const TrimSegment* segments, size_t n, const TrimRemover& remove) {
  if (n == 0 || triangleCount_ == 0) return;
  segmentOrder_.resize(n);
  for (size_t i = 0; i < n; ++i) segmentOrder_[i] = i;
  std::stable_sort(segmentOrder_.begin(), segmentOrder_.end(),
                   [segments](size_t a, size_t b) { return segments[a].P[0][2] < segments[b].P[0][2]; });
  // Equal keys go after the ones already there: insertion order.
  auto byTop = [segments](size_t a, size_t b) { return segments[a].P[1][2] < segments[b].P[1][2]; };
  auto byHigh = [this](uint64_t a, uint64_t b) { return highZ_[a] < highZ_[b]; };
  // Multisets, because several entries may share a top height and a set would drop the duplicates.
  // The lowest top is at the front, so expired entries are taken from there.
  std::multiset<size_t, decltype(byTop)> activeSegments(byTop);
  std::multiset<uint64_t, decltype(byHigh)> activeTriangles(byHigh);
  size_t si = 0;
  uint64_t ti = 0;
  // Segments left over must still meet the active triangles, but triangles left over matter only
  // while a segment is active.
  while (si < n || (ti < triangleCount_ && !activeSegments.empty())) {
    if (AbortRequested().load() != 0) return;
    const int32_t a = si < n ? segments[segmentOrder_[si]].P[0][2] : INT32_MAX;
    const int32_t b = ti < triangleCount_ ? lowZ_[triangleOrder_[ti]] : INT32_MAX;
    // The index checks decide when one side is used up, so a real height of INT32_MAX is not
    // mistaken for the filler. On a tie the segment enters first and the triangle then finds it
    // active.
    const bool triangleFirst = ti < triangleCount_ && (si >= n || b < a);
    const int32_t z = triangleFirst ? b : a;
    // Strictly below z: a segment or triangle that ends exactly at z stays, since touching counts
    // as a hit.
    while (!activeSegments.empty() && segments[*activeSegments.begin()].P[1][2] < z)
      activeSegments.erase(activeSegments.begin());
    while (!activeTriangles.empty() && highZ_[*activeTriangles.begin()] < z)
      activeTriangles.erase(activeTriangles.begin());
    if (triangleFirst) {
      const uint64_t t = triangleOrder_[ti++];
      for (auto it = activeSegments.begin(); it != activeSegments.end();) {
        if (SegmentHitsTriangle(segments[*it], triangles_ + 9 * t)) {
          remove(*it);
          it = activeSegments.erase(it);
        } else {
          ++it;
        }
      }
      activeTriangles.insert(t);
    } else {
      const size_t s = segmentOrder_[si++];
      bool hit = false;
      for (const uint64_t t : activeTriangles) {
        if (SegmentHitsTriangle(segments[s], triangles_ + 9 * t)) {
          hit = true;
          break;
        }
      }
      if (hit) {
        remove(s);
      } else {
        activeSegments.insert(s);
      }
    }
  }
}

// Goes up the layers and tests the segments whose z range includes the layer height. With the
// first layer at 0 and a step of 50, a segment from 120 to 180 is tested at 150 alone.
void ConnectionTrimmer::SweepLayers(const TrimSegment* segments, size_t n, MSliceFileStack& layers,
                                    const TrimRemover& remove) {
  const uint64_t layerCount = layers.LayerCount();
  if (n == 0 || layerCount == 0) return;
  segmentOrder_.resize(n);
  for (size_t i = 0; i < n; ++i) segmentOrder_[i] = i;
  std::stable_sort(segmentOrder_.begin(), segmentOrder_.end(),
                   [segments](size_t a, size_t b) { return segments[a].P[0][2] < segments[b].P[0][2]; });
  auto byTop = [segments](size_t a, size_t b) { return segments[a].P[1][2] < segments[b].P[1][2]; };
  std::multiset<size_t, decltype(byTop)> active(byTop);
  M2DSlice layer;
  std::vector<size_t> snapshot;
  size_t si = 0;
  for (uint64_t i = 0; i < layerCount && (si < n || !active.empty()); ++i) {
    const int64_t z64 = int64_t{layers.FirstZ()} + static_cast<int64_t>(i) * layers.LayerStep();
    if (z64 > INT32_MAX) break;
    const int32_t z = static_cast<int32_t>(z64);
    while (!active.empty() && segments[*active.begin()].P[1][2] < z) active.erase(active.begin());
    for (; si < n && segments[segmentOrder_[si]].P[0][2] <= z; ++si) {
      // A segment that ends below this layer lies between two layers and is passed over for good.
      if (segments[segmentOrder_[si]].P[1][2] >= z) active.insert(segmentOrder_[si]);
    }
    // Layers without an active segment are skipped before the read.
    if (active.empty()) continue;
    if (AbortRequested().load() != 0) return;
    layers.ReadMergedLayer(layer, i);
    if (layer.Contours.FirstContour == nullptr) continue;
    snapshot.assign(active.begin(), active.end());
    for (const size_t s : TestLayer(layer.Contours, z, segments, snapshot)) {
      // The hit also leaves the active set, or a later layer would report it again and its
      // connection would be erased twice.
      remove(s);
      // Erase exactly this element among the equal keys.
      auto range = active.equal_range(s);
      for (auto it = range.first; it != range.second; ++it) {
        if (*it == s) {
          active.erase(it);
          break;
        }
      }
    }
  }
}

// Ties the point where a segment crosses the layer to a probe point outside the contours, then
// reads the level of a line at that point. A segment lying in the layer is added as a line of its
// own.
std::vector<size_t> ConnectionTrimmer::TestLayer(const M2DSliceContourLayer& contours, int32_t z,
                                                 const TrimSegment* segments, const std::vector<size_t>& active) {
  // What each active segment left in the graph: the crossing point it was
  // tied to the probe from, or its own line (a segment in the layer plane).
  struct Probe {
    M2dGraphPoint* Crossing = nullptr;
    M2dGraphPoint* LineStart = nullptr;
    int64_t LineId = 0;
  };
  classifier_.Clear();
  CopyContoursToBorder(contours, layerBorder_);
  classifier_.AddBorder(layerBorder_, false);
  classifier_.UpdateBounds();
  // The bounds are those of the contours alone, so the probe lies outside them: a lower corner at
  // (0, 0) gives (-10, -10).
  M2dGraphPoint* probe = classifier_.FindOrAddPoint(classifier_.Bounds.MinX - 10, classifier_.Bounds.MinY - 10);
  std::vector<Probe> probes(active.size());
  for (size_t k = 0; k < active.size(); ++k) {
    const TrimSegment& s = segments[active[k]];
    const int32_t* p0 = s.P[0];
    const int32_t* p1 = s.P[1];
    if (p0[2] == p1[2] && (p0[0] != p1[0] || p0[1] != p1[1])) {
      M2dGraphPoint* a = classifier_.FindOrAddPoint(p0[0], p0[1]);
      M2dGraphPoint* b = classifier_.FindOrAddPoint(p1[0], p1[1]);
      if (M2dGraphLine* line = classifier_.LineList.AddLine(a, b, true)) probes[k] = {nullptr, a, line->Id};
      continue;
    }
    int32_t x = p0[0];
    int32_t y = p0[1];
    if (p0[2] != p1[2]) {
      // From (0, 0, 100) to (40, 20, 200) at z 150 the factor is 0.5 and the crossing is (20, 10).
      // An upright or zero-length segment keeps its own x and y.
      const double t = double(int64_t{z} - p0[2]) / double(int64_t{p1[2]} - p0[2]);
      x = Clamp32(p0[0] + std::lround(double(int64_t{p1[0]} - p0[0]) * t));
      y = Clamp32(p0[1] + std::lround(double(int64_t{p1[1]} - p0[1]) * t));
    }
    M2dGraphPoint* c = classifier_.FindOrAddPoint(x, y);
    // A crossing that falls on the probe is outside the contours and stays without a hit.
    if (c == probe) continue;
    classifier_.LineList.AddLine(c, probe, true);
    probes[k].Crossing = c;
  }
  classifier_.ComputeIntersections();
  classifier_.ClassifyLines();
  std::vector<size_t> hits;
  for (size_t k = 0; k < active.size(); ++k) {
    const Probe& p = probes[k];
    bool hit = false;
    if (p.Crossing != nullptr) {
      hit = p.Crossing->LineCount > 0 && p.Crossing->Lines[0]->Level == 1;
    } else if (p.LineStart != nullptr) {
      for (uint32_t i = 0; i < p.LineStart->LineCount; ++i) {
        const M2dGraphLine* l = p.LineStart->Lines[i];
        // The line is found again by its Id among those at its start point, and the first match
        // decides.
        if (l->Id != p.LineId) continue;
        hit = (l->Marks & kLineMarkLevelFromRay) == 0;
        break;
      }
    }
    if (hit) hits.push_back(active[k]);
  }
  return hits;
}

namespace {

bool HasNoSupportData(const MDiamondGrid& g) {
  return (g.NoSupportTriangles != nullptr && g.NoSupportTriangleCount != 0) ||
         (g.NoSupportSlices != nullptr && g.NoSupportSlices->LayerCount() != 0);
}

// The trimmer keeps a pointer to the grid's rotation, so the grid must outlive it.
ConnectionTrimmer MakeTrimmer(MDiamondGrid& g) {
  return ConnectionTrimmer(g.NoSupportTriangles, g.NoSupportTriangleCount, g.NoSupportSlices,
                           g.Rotated != 0 ? &g.Rotation : nullptr);
}

}  // namespace

// Both lists share one trimmer, so the triangles are sorted once.
uint64_t TrimUpperTips(MDiamondGrid& grid) {
  if (!HasNoSupportData(grid)) return 0;
  ConnectionTrimmer trimmer = MakeTrimmer(grid);
  uint64_t removed = trimmer.Trim(grid.RegularConnections, UpperTipOfRegular);
  removed += trimmer.Trim(grid.VerticalConnections, UpperTipOfVertical);
  return removed;
}

// A connection removed for its first segment is gone from the list before the last segments are
// collected, so it is counted once. The downward count is zeroed before the early return, so the
// caller gets a value either way.
uint64_t TrimLowerEnds(MDiamondGrid& grid, uint64_t& removedDownwards) {
  removedDownwards = 0;
  if (!HasNoSupportData(grid)) return 0;
  ConnectionTrimmer trimmer = MakeTrimmer(grid);
  uint64_t removed = trimmer.Trim(grid.RegularConnections, FirstSegmentOfPartToPart);
  removed += trimmer.Trim(grid.RegularConnections, LastSegmentOfPartToPart);
  removed += trimmer.Trim(grid.VerticalConnections, FirstSegmentOfPartToPart);
  removed += trimmer.Trim(grid.VerticalConnections, LastSegmentOfPartToPart);
  removedDownwards = trimmer.Trim(grid.DownwardsConnections, LastSegmentOfDownward);
  return removed;
}

}  // namespace Vorpex
