#include "mesh/MeshSlicer.h"

#include <algorithm>
#include <cmath>

#include "mesh/MeshSurface.h"

namespace Vorpex {
namespace {

constexpr uint32_t kSweepCountMask = 0xF;
// Each corner is passed once by either cursor: 6 events mean all three
// corners lie below the lower bound.
constexpr uint32_t kSweepCountBelow = 6;
constexpr uint8_t kBelow = 1;
constexpr uint8_t kAbove = 2;
constexpr uint8_t kVisited = 1;
constexpr uint8_t kFlat = 2;  // the triangle's corners lie on one line

uint32_t SweepCount(const MStlTriangleRecord* t) { return t->Data.SweepState & kSweepCountMask; }

bool ByIndex(const MStlTriangleRecord* a, const MStlTriangleRecord* b) { return a->Data.Index < b->Data.Index; }

// Truncation toward zero; values beyond the 32-bit range (reachable only by
// float rounding at its very ends) are clamped.
int32_t TruncateToInt32(float v) {
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// ---- MTriangleZSweep ----

MTriangleZSweep::MTriangleZSweep(MStlBase* mesh) : mesh_(mesh) {
  if (mesh_ == nullptr) return;
  int32_t index = 0;
  for (MStlTriangleRecord* t = mesh_->Triangles().First; t; t = t->Next) {
    t->Data.Index = index++;
    t->Data.SweepState &= ~kSweepCountMask;
  }
  upper_ = lower_ = mesh_->Points().First;
}

void MTriangleZSweep::Rewind() {
  arrays_[0].clear();
  arrays_[1].clear();
  current_ = 0;
  for (MStlTriangleRecord* t = mesh_->Triangles().First; t; t = t->Next) t->Data.SweepState &= ~kSweepCountMask;
  upper_ = lower_ = mesh_->Points().First;
}

void MTriangleZSweep::PassVertex(const MStlPoint& vertex) {
  if (vertex.Triangles == nullptr) return;  // adjacency off: nothing to register
  std::vector<MStlTriangleRecord*>& current = arrays_[current_];
  for (uint32_t i = 0; i < vertex.TriangleCount; ++i) {
    MStlTriangleRecord* t = vertex.Triangles[i];
    const uint32_t count = SweepCount(t);
    if (count == 0) current.push_back(t);
    t->Data.SweepState = (t->Data.SweepState & ~kSweepCountMask) | ((count + 1) & kSweepCountMask);
  }
}

void MTriangleZSweep::MoveTo(int32_t low, int32_t high) {
  if (low == lastLow_ && high == lastHigh_) return;
  if (mesh_ == nullptr) {
    arrays_[0].clear();
    arrays_[1].clear();
    current_ = 0;
    return;
  }
  if (low < lastLow_) Rewind();

  std::vector<MStlTriangleRecord*>& current = arrays_[current_];
  const size_t kept = current.size();  // sorted by index from the previous move
  for (; upper_ != nullptr && upper_->Data.Z <= high; upper_ = upper_->Next) PassVertex(upper_->Data);
  for (; lower_ != nullptr && lower_->Data.Z < low; lower_ = lower_->Next) PassVertex(lower_->Data);

  // Only the newcomers need sorting; merging them with the kept part gives
  // the same order as sorting the whole array. Triangles entirely below the
  // lower bound are left out on the way into the other array.
  std::sort(current.begin() + static_cast<std::ptrdiff_t>(kept), current.end(), ByIndex);
  std::vector<MStlTriangleRecord*>& next = arrays_[current_ ^ 1];
  next.clear();
  next.reserve(current.size());
  size_t a = 0, b = kept;
  while (a < kept || b < current.size()) {
    MStlTriangleRecord* t =
        (b == current.size() || (a < kept && ByIndex(current[a], current[b]))) ? current[a++] : current[b++];
    if (SweepCount(t) != kSweepCountBelow) next.push_back(t);
  }
  current.clear();
  current_ ^= 1;
  lastLow_ = low;
  lastHigh_ = high;
}

// ---- MMeshPlaneSlicer ----

MMeshPlaneSlicer::MMeshPlaneSlicer(MTriangleZSweep& sweep, M2DSlice& target) : sweep_(&sweep), target_(&target) {}

int MMeshPlaneSlicer::SliceAll() {
  if (height_ == nullptr) return 0;
  const int32_t z = *height_;
  crossing_.clear();
  for (MStlTriangleRecord* t : sweep_->Active()) {
    MStlTriangle& tri = t->Data;
    for (MStlPoint* corner : tri.Corner) corner->Side = z < corner->Z ? kAbove : kBelow;
    if (tri.Corner[0]->Side == tri.Corner[1]->Side && tri.Corner[1]->Side == tri.Corner[2]->Side) {
      tri.WalkFlags |= kVisited;
    } else {
      tri.WalkFlags = static_cast<uint8_t>((tri.WalkFlags & ~(kVisited | kFlat)) | (TriangleHasArea(tri) ? 0 : kFlat));
      crossing_.push_back(t);
    }
  }
  // A triangle without area only joins the walks of others (a sliver that
  // closes a T-junction); its own walk would end at once, open.
  for (MStlTriangleRecord* t : crossing_) {
    if ((t->Data.WalkFlags & (kVisited | kFlat)) == 0) Walk(t, z);
  }
  return 0;
}

MMeshPlaneSlicer::CutPoint MMeshPlaneSlicer::Cut(const MStlPoint& below, const MStlPoint& above, int32_t z) {
  const double dz = static_cast<double>(int64_t{above.Z} - below.Z);
  const double t = static_cast<double>(int64_t{z} - below.Z);
  const double x = static_cast<double>(int64_t{above.X} - below.X) * t / dz + below.X;
  const double y = static_cast<double>(int64_t{above.Y} - below.Y) * t / dz + below.Y;
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

MStlTriangleRecord* MMeshPlaneSlicer::Neighbour(MStlPoint* s, MStlPoint* r, bool forward) {
  if (s->Triangles == nullptr) return nullptr;
  // A triangle with area first: one without area laid along an edge that
  // two faces share would lead the walk off the surface.
  MStlTriangleRecord* flat = nullptr;
  for (uint32_t i = 0; i < s->TriangleCount; ++i) {
    MStlTriangleRecord* t = s->Triangles[i];
    if (t->Data.WalkFlags & kVisited) continue;
    MStlPoint* const* c = t->Data.Corner;
    const int k = c[0] == s ? 0 : c[1] == s ? 1 : 2;
    if (c[(k + (forward ? 1 : 2)) % 3] != r) continue;
    if ((t->Data.WalkFlags & kFlat) == 0) return t;
    if (flat == nullptr) flat = t;
  }
  return flat;
}

void MMeshPlaneSlicer::StepAcross(const MStlTriangle& t, MStlPoint*& s, MStlPoint*& r) {
  for (MStlPoint* n : t.Corner) {
    if (n == s || n == r) continue;
    if (n->Side == kBelow) s = n; else r = n;
    return;
  }
}

void MMeshPlaneSlicer::Walk(MStlTriangleRecord* start, int32_t z) {
  queue_.clear();
  closed_ = 0;
  start->Data.WalkFlags |= kVisited;
  MStlPoint* const* c = start->Data.Corner;
  int i = 0;
  while (!(c[i]->Side == kBelow && c[(i + 1) % 3]->Side == kAbove)) ++i;
  MStlPoint* const q = c[i];
  MStlPoint* const p = c[(i + 1) % 3];
  MStlPoint* const third = c[(i + 2) % 3];
  MStlPoint* s = third->Side == kBelow ? third : q;
  MStlPoint* r = third->Side == kBelow ? p : third;
  queue_.push_back(Cut(*q, *p, z));
  queue_.push_back(Cut(*s, *r, z));

  for (MStlTriangleRecord* t = Neighbour(s, r, true); t; t = Neighbour(s, r, true)) {
    t->Data.WalkFlags |= kVisited;
    StepAcross(t->Data, s, r);
    queue_.push_back(Cut(*s, *r, z));
  }
  if (s == q && r == p) {
    closed_ = 1;
  } else {
    s = q;
    r = p;
    for (MStlTriangleRecord* t = Neighbour(s, r, false); t; t = Neighbour(s, r, false)) {
      t->Data.WalkFlags |= kVisited;
      StepAcross(t->Data, s, r);
      queue_.push_front(Cut(*s, *r, z));
    }
  }
  Emit();
}

void MMeshPlaneSlicer::Emit() {
  if (queue_.empty()) return;
  // A plane through a vertex cuts the edges that meet there at one point,
  // and cut points close together truncate to one: each point is kept once
  // (a closed contour still ends with its first point again).
  points_.clear();
  for (const CutPoint& point : queue_) {
    const int32_t x = TruncateToInt32(point.X), y = TruncateToInt32(point.Y);
    if (points_.empty() || points_.back().first != x || points_.back().second != y) points_.emplace_back(x, y);
  }
  double area = 0;
  if (closed_) {
    // A closed contour without area (all on one vertex, or running forth and
    // back along one line) bounds no material: it is left out. The exact sum
    // decides that; the rounded one the orientation.
    __int128 exact = 0;
    for (size_t i = 0; i < points_.size(); ++i) {
      const auto& a = points_[i];
      const auto& b = points_[(i + 1) % points_.size()];
      const int64_t dx = int64_t{b.first} - a.first;
      const int64_t sumY = int64_t{a.second} + b.second;
      exact += static_cast<__int128>(sumY) * dx;
      area += static_cast<double>(sumY) * static_cast<double>(dx);
    }
    if (exact == 0) return;
  }
  M2DSliceContour* contour = target_->Contours.AddContour();
  contour->Closed = closed_;
  for (const auto& [x, y] : points_) contour->AppendPoint(x, y, nullptr);
  if (closed_) contour->Orientation = area / 2 > 0 ? 1 : 0;
}

}  // namespace Vorpex
