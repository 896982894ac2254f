#include "lattice/output/StlOutputFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "lattice/output/BeamsGenerator.h"
#include "lattice/output/FacesGenerator.h"
#include "mesh/StlReader.h"

namespace Vorpex {

namespace {

// Connection colours by category x 5 + kind: ugr2p, ugu2p, up2p, dgu2p, uf2p.
constexpr int32_t kConnectionColours[15] = {
    0xFF0000, 0x00FF00, 0x00FFFF, 0x00FF00, 0xFFFF00,  // normal
    0xFF00FF, 0x0097FF, 0x0000FF, 0x00FF00, 0xFF97FF,  // balancing
    0x000000, 0x000000, 0x000000, 0x00FF00, 0x000000,  // suction; dgu2p as normal dgu2p
};

}  // namespace

int32_t StlConnectionColour(uint8_t category, uint8_t kind) {
  const unsigned index = unsigned{category} * 5 + kind;
  return index < 15 ? kConnectionColours[index] : static_cast<int32_t>(0x80FFFFFFu);
}

// ---- SimplifyFlatVertexFans ----

namespace {

using Rec = MStlTriangleRecord;

struct Vec {
  double X, Y, Z;
};
Vec Minus(const MStlPoint& a, const MStlPoint& b) { return {double(a.X) - b.X, double(a.Y) - b.Y, double(a.Z) - b.Z}; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
double Dot(const Vec& a, const Vec& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

// cos(0.5 degree): two directions within half a degree.
const double kCosLimit = std::cos(0.008726646259971648);

bool Unit(Vec v, Vec& out) {
  const double l = Length(v);
  if (!(l > 0.0)) return false;
  out = {v.X / l, v.Y / l, v.Z / l};
  return true;
}
bool Normal(const MStlPoint& p, const MStlPoint& q, const MStlPoint& r, Vec& out) {
  return Unit(Cross(Minus(q, p), Minus(r, p)), out);
}
bool Within(const Vec& a, const Vec& b) { return Dot(a, b) >= kCosLimit; }

bool TagsMatch(int32_t a, int32_t b) { return (a < 0 && b < 0) || a == b; }

bool HasCorner(const Rec* t, const MStlPoint* p) {
  return t->Data.Corner[0] == p || t->Data.Corner[1] == p || t->Data.Corner[2] == p;
}

// One triangle of c's fan: c, then A and B in winding order.
struct FanTriangle {
  Rec* T;
  MStlPoint* A;
  MStlPoint* B;
};

// Working lists of one fan, kept from vertex to vertex so that a walk over
// a mesh allocates only while a fan is larger than every one before it.
struct FanScratch {
  std::vector<FanTriangle> Fan;
  std::vector<FanTriangle> Chained;
  std::vector<MStlPoint*> Ring;
  std::vector<bool> Used;
  std::vector<Rec*> Triangles;
};

class VertexFan {
 public:
  VertexFan(MStlPoint& c, FanScratch& scratch)
      : c_(c), fan_(scratch.Fan), chained_(scratch.Chained), ring_(scratch.Ring), used_(scratch.Used),
        triangles_(scratch.Triangles) {
    fan_.clear();
    chained_.clear();
    ring_.clear();
    for (uint16_t k = 0; k < c.TriangleCount; ++k) {
      Rec* t = c.Triangles[k];
      int i = 0;
      while (i < 3 && t->Data.Corner[i] != &c) ++i;
      if (i == 3) continue;
      fan_.push_back({t, t->Data.Corner[(i + 1) % 3], t->Data.Corner[(i + 2) % 3]});
    }
    Chain();
  }

  bool Simplify() {
    if (fan_.size() < 2 || chained_.size() != fan_.size()) return false;
    uniform_ = true;
    for (const FanTriangle& f : fan_) uniform_ = uniform_ && TagsMatch(f.T->Data.Tag, fan_[0].T->Data.Tag);
    if (closed_) return FlatRule() || (uniform_ && CreaseRule());
    return uniform_ && BoundaryRule();
  }

 private:
  // ring_: the neighbours in winding order; chained_: the fan's triangles
  // in that order (triangle k runs from ring_[k] to ring_[k + 1]).
  void Chain() {
    std::vector<bool>& used = used_;
    used.assign(fan_.size(), false);
    used[0] = true;
    chained_.push_back(fan_[0]);
    ring_.push_back(fan_[0].A);
    ring_.push_back(fan_[0].B);
    for (;;) {
      std::size_t next = Find(used, [&](const FanTriangle& f) { return f.A == ring_.back(); });
      if (next == fan_.size()) break;
      used[next] = true;
      chained_.push_back(fan_[next]);
      if (fan_[next].B == ring_.front()) {
        closed_ = true;
        return;
      }
      ring_.push_back(fan_[next].B);
    }
    for (;;) {
      std::size_t previous = Find(used, [&](const FanTriangle& f) { return f.B == ring_.front(); });
      if (previous == fan_.size()) break;
      used[previous] = true;
      chained_.insert(chained_.begin(), fan_[previous]);
      ring_.insert(ring_.begin(), fan_[previous].A);
    }
  }
  template <class Test>
  std::size_t Find(const std::vector<bool>& used, Test test) const {
    for (std::size_t k = 0; k < fan_.size(); ++k)
      if (!used[k] && test(fan_[k])) return k;
    return fan_.size();
  }

  MStlPoint* RingAt(std::size_t k) const { return ring_[k % ring_.size()]; }

  // Triangles of the arc from ring index first to last (exclusive), all
  // within half a degree of the arc's first normal, which n0 receives.
  bool ArcFlat(std::size_t first, std::size_t last, Vec& n0) const {
    const std::size_t m = ring_.size();
    const std::size_t count = (last + m - first) % m;
    Vec n{};
    for (std::size_t i = 0; i < count; ++i) {
      if (!Normal(c_, *RingAt(first + i), *RingAt(first + i + 1), n)) return false;
      if (i == 0) n0 = n;
      else if (!Within(n0, n)) return false;
    }
    return count != 0;
  }

  // The triangles of t's fan over the ring arc from index first to last
  // (exclusive; the whole ring when they are equal) that stay after the
  // collapse keep an area and face within half a degree of n.
  bool CollapsedFlat(const MStlPoint* t, const Vec& n, std::size_t first = 0, std::size_t last = 0) const {
    const std::size_t m = ring_.size();
    const std::size_t count = last == first ? m : (last + m - first) % m;
    for (std::size_t i = 0; i < count; ++i) {
      const MStlPoint* a = RingAt(first + i);
      const MStlPoint* b = RingAt(first + i + 1);
      if (a == t || b == t) continue;
      Vec nt{};
      if (!Normal(*t, *a, *b, nt) || !Within(n, nt)) return false;
    }
    return true;
  }

  // Mixed tags: along the collapsed edge c-t, the triangles beside it at
  // their third corners keep their tags apart.
  bool TagsStayApart(const MStlPoint* t) const {
    for (const FanTriangle& u : fan_) {
      if (u.A != t && u.B != t) continue;
      const MStlPoint* w = u.A == t ? u.B : u.A;
      for (uint16_t k = 0; k < w->TriangleCount; ++k) {
        const Rec* x = w->Triangles[k];
        if ((HasCorner(x, &c_) || HasCorner(x, t)) && !TagsMatch(x->Data.Tag, u.T->Data.Tag)) return false;
      }
    }
    return true;
  }

  bool FlatRule() {
    Vec n{};
    if (!Normal(c_, *ring_[0], *RingAt(1), n)) return false;
    for (std::size_t k = 0; k < ring_.size(); ++k) {
      Vec nk{};
      if (!Normal(c_, *RingAt(k), *RingAt(k + 1), nk) || !Within(n, nk)) return false;
    }
    for (MStlPoint* t : ring_) {
      if (!Room(t) || !CollapsedFlat(t, n)) continue;
      if (!uniform_ && !TagsStayApart(t)) continue;
      Collapse(t);
      return true;
    }
    return false;
  }

  // c on a straight crease t-s between two flat halves of its fan; each
  // half, re-made from t, keeps its area and its facing (a ring vertex of a
  // half in line with t, or beyond that line, refuses the collapse).
  bool CreaseRule() {
    const std::size_t m = ring_.size();
    for (std::size_t ti = 0; ti < m; ++ti) {
      Vec toC{};
      if (!Unit(Minus(c_, *ring_[ti]), toC)) continue;
      for (std::size_t si = 0; si < m; ++si) {
        if (si == ti || ring_[si] == ring_[ti]) continue;
        Vec toS{};
        if (!Unit(Minus(*ring_[si], *ring_[ti]), toS) || !Within(toC, toS)) continue;
        Vec one{}, other{};
        if (!Room(ring_[ti]) || !ArcFlat(ti, si, one) || !ArcFlat(si, ti, other)) continue;
        if (!CollapsedFlat(ring_[ti], one, ti, si) || !CollapsedFlat(ring_[ti], other, si, ti)) continue;
        Collapse(ring_[ti]);
        return true;
      }
    }
    return false;
  }

  // c on a straight boundary d-e (within 3 units), the fan re-made from an end.
  bool BoundaryRule() {
    const MStlPoint& d = *ring_.front();
    const MStlPoint& e = *ring_.back();
    if (!OnLine(d, e)) return false;
    for (int end = 0; end < 2; ++end) {
      MStlPoint* target = end == 0 ? ring_.front() : ring_.back();
      bool keeps = Room(target);
      for (std::size_t k = 0; k + 1 < ring_.size() && keeps; ++k) {
        if (ring_[k] == target || ring_[k + 1] == target) continue;
        Vec before{}, after{};
        keeps = Normal(c_, *ring_[k], *ring_[k + 1], before) && Normal(*target, *ring_[k], *ring_[k + 1], after) &&
                Within(before, after);
      }
      if (!keeps) continue;
      Collapse(target);
      return true;
    }
    return false;
  }

  bool OnLine(const MStlPoint& d, const MStlPoint& e) const {
    const MStlPoint& c = c_;
    if (e.X != d.X) {
      const double t = (double(c.X) - d.X) / (double(e.X) - d.X);
      return std::fabs(t * (double(e.Y) - d.Y) - (double(c.Y) - d.Y)) <= 3.0 &&
             std::fabs(t * (double(e.Z) - d.Z) - (double(c.Z) - d.Z)) <= 3.0;
    }
    if (std::fabs(double(c.X) - d.X) > 3.0) return false;
    if (e.Y != d.Y)
      return std::fabs((double(c.Y) - d.Y) / (double(e.Y) - d.Y) * (double(e.Z) - d.Z) - (double(c.Z) - d.Z)) <= 3.0;
    return std::fabs(double(c.Y) - d.Y) <= 3.0;
  }

  // t can take c's other triangles without passing the per-vertex limit.
  bool Room(const MStlPoint* t) const {
    return uint64_t{t->TriangleCount} + fan_.size() <= kStlMaxTrianglesPerVertex;
  }
  void Collapse(MStlPoint* t);

  MStlPoint& c_;
  std::vector<FanTriangle>& fan_;
  std::vector<FanTriangle>& chained_;
  std::vector<MStlPoint*>& ring_;
  std::vector<bool>& used_;
  std::vector<Rec*>& triangles_;
  bool closed_ = false;
  bool uniform_ = true;

 public:
  MStlBase* Mesh = nullptr;
};

void VertexFan::Collapse(MStlPoint* t) {
  std::vector<Rec*>& triangles = triangles_;
  triangles.clear();
  for (const FanTriangle& f : fan_) triangles.push_back(f.T);
  for (Rec* r : triangles) {
    if (HasCorner(r, t)) Mesh->RemoveTriangle(r);
    else Mesh->ReplaceTrianglePoint(&c_, t, r);
  }
}

}  // namespace

// The triangles of a vertex lie anywhere in memory: those of the vertex a
// few places ahead in the walk are fetched while the current one is worked.
void SimplifyFlatVertexFans(MStlBase& mesh, int32_t from, int32_t to) {
  constexpr int kAhead = 4;
  FanScratch scratch;
  auto* ahead = mesh.Points().First;
  for (int k = 0; k < kAhead && ahead != nullptr; ++k) ahead = ahead->Next;
  for (auto* element = mesh.Points().First; element != nullptr; element = element->Next) {
    if (ahead != nullptr) {
      const MStlPoint& p = ahead->Data;
      if (p.Triangles != nullptr) {
        for (uint16_t k = 0; k < p.TriangleCount; ++k) __builtin_prefetch(&p.Triangles[k]->Data);
      }
      ahead = ahead->Next;
    }
    MStlPoint& c = element->Data;
    if (c.Z >= to) break;
    if (c.Z < from || c.TriangleCount < 2 || c.Triangles == nullptr) continue;
    VertexFan fan(c, scratch);
    fan.Mesh = &mesh;
    fan.Simplify();
  }
}

// ---- The format ----

MDiamondGridConvertorOutputStlFormat::MDiamondGridConvertorOutputStlFormat(MStlBinaryWriter& writer, bool solid)
    : writer_(&writer), current_(&lattice_), solid_(solid ? 1 : 0) {
  for (int k = 0; k < 15; ++k) connectionColours_[k] = kConnectionColours[k];
  writer_->WriteHeader(solid);
}

MDiamondGridConvertorOutputStlFormat::~MDiamondGridConvertorOutputStlFormat() { writer_->Finish(); }

void MDiamondGridConvertorOutputStlFormat::SetTransform(const double transform[6]) {
  static constexpr double kIdentity[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  TransformNeeded = 0;
  for (int k = 0; k < 6; ++k) {
    Transform[k] = transform[k];
    if (transform[k] != kIdentity[k]) TransformNeeded = 1;
  }
}

const MStlBase& MDiamondGridConvertorOutputStlFormat::LatticeMesh() {
  lattice_.Fill.Finish();
  return lattice_.Mesh;
}

const MStlBase& MDiamondGridConvertorOutputStlFormat::ConnectionMesh() {
  connections_.Fill.Finish();
  return connections_.Mesh;
}

void MDiamondGridConvertorOutputStlFormat::BeginGridOutput() {
  current_ = &lattice_;
  colour_ = nullptr;
}
void MDiamondGridConvertorOutputStlFormat::BeginFoundationOutput() {
  current_ = &lattice_;
  colour_ = &foundationColour_;
}
void MDiamondGridConvertorOutputStlFormat::BeginConnectionOutput(uint8_t category, uint8_t kind) {
  current_ = &connections_;
  const unsigned index = unsigned{category} * 5 + kind;
  colour_ = index < 15 ? &connectionColours_[index] : nullptr;
}

void MDiamondGridConvertorOutputStlFormat::SetVertex(int slot, int32_t x, int32_t y, int32_t z) {
  slots_[slot][0] = x;
  slots_[slot][1] = y;
  slots_[slot][2] = z;
}

void MDiamondGridConvertorOutputStlFormat::AddTriangle(int a, int b, int c) {
  const int32_t corners[3][3] = {{slots_[a][0], slots_[a][1], slots_[a][2]},
                                 {slots_[b][0], slots_[b][1], slots_[b][2]},
                                 {slots_[c][0], slots_[c][1], slots_[c][2]}};
  // A triangle whose corners merge into fewer than three vertices is not
  // made, but counts and adds its (zero) area all the same.
  current_->Fill.AddFacet(corners, colour_ != nullptr ? *colour_ : kStlNoColour);
  ++TriangleCounter;
  const Vec q0{double(corners[0][0]), double(corners[0][1]), double(corners[0][2])};
  const Vec q1{double(corners[1][0]), double(corners[1][1]), double(corners[1][2])};
  const Vec q2{double(corners[2][0]), double(corners[2][1]), double(corners[2][2])};
  const Vec u{q1.X - q0.X, q1.Y - q0.Y, q1.Z - q0.Z}, v{q2.X - q0.X, q2.Y - q0.Y, q2.Z - q0.Z};
  AreaSum += Length(Cross(u, v)) / 2;
  if (solid_ != 0) VolumeSum += Dot(q0, Cross(q1, q2)) / 6;
}

bool MDiamondGridConvertorOutputStlFormat::WriteTriangle(const MStlTriangle& t) {
  int32_t corners[3][3];
  for (int k = 0; k < 3; ++k) {
    const MStlPoint& p = *t.Corner[k];
    int32_t x = p.X, y = p.Y;
    if (TransformNeeded != 0) {
      x = static_cast<int32_t>(std::lround(Transform[0] * p.X + Transform[1] * p.Y + Transform[2]));
      y = static_cast<int32_t>(std::lround(Transform[3] * p.X + Transform[4] * p.Y + Transform[5]));
    }
    corners[k][0] = x;
    corners[k][1] = y;
    corners[k][2] = p.Z;
    MinX = std::min(MinX, x), MaxX = std::max(MaxX, x);
    MinY = std::min(MinY, y), MaxY = std::max(MaxY, y);
    MinZ = std::min(MinZ, p.Z), MaxZ = std::max(MaxZ, p.Z);
  }
  return writer_->AddTriangle(corners[0], corners[1], corners[2], t.Tag);
}

// Triangles in list order; the first the writer refuses ends the mesh's writing.
void MDiamondGridConvertorOutputStlFormat::WriteMesh(MStlBase& mesh) {
  for (const Rec* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    if (!WriteTriangle(r->Data)) break;
  }
}

// The lattice mesh, simplified below the previous flush height F, is
// written but for its triangles that reach F: these are held back, the mesh
// is cleared, and they are merged into it again, where the geometry still
// to come joins them.
void MDiamondGridConvertorOutputStlFormat::FlushLattice() {
  const int32_t f = LastFlushHeight;
  MStlBase& mesh = lattice_.Mesh;
  lattice_.Fill.Finish();
  mesh.SetAdjacency(true);
  SimplifyFlatVertexFans(mesh, LastSimplifiedHeight, f);
  LastSimplifiedHeight = f;
  holdBack_.clear();
  bool writing = true;
  for (const Rec* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    const MStlTriangle& t = r->Data;
    if (t.Corner[0]->Z >= f || t.Corner[1]->Z >= f || t.Corner[2]->Z >= f) {
      HeldTriangle& held = holdBack_.emplace_back();
      for (int k = 0; k < 3; ++k) {
        held.Corners[k][0] = t.Corner[k]->X;
        held.Corners[k][1] = t.Corner[k]->Y;
        held.Corners[k][2] = t.Corner[k]->Z;
      }
      held.Tag = t.Tag;
    } else if (writing) {
      writing = WriteTriangle(t);
    }
  }
  // About as many triangles again will come until the next flush.
  lattice_.Fill.SetFacetHint(2 * holdBack_.size());
  mesh.Clear();
  for (const HeldTriangle& held : holdBack_) lattice_.Fill.AddFacet(held.Corners, held.Tag);
  holdBack_.clear();
}

void MDiamondGridConvertorOutputStlFormat::FlushLayersUpTo(int32_t z) {
  if (lattice_.Mesh.Triangles().Count > kStlFlushTriangleLimit) FlushLattice();
  if (connections_.Mesh.Triangles().Count > kStlFlushTriangleLimit) {
    connections_.Fill.Finish();
    WriteMesh(connections_.Mesh);
    connections_.Mesh.Clear();
  }
  LastFlushHeight = z;
}

void MDiamondGridConvertorOutputStlFormat::Finish(int32_t) {
  lattice_.Fill.Finish();
  lattice_.Mesh.SetAdjacency(true);
  SimplifyFlatVertexFans(lattice_.Mesh, LastSimplifiedHeight, LastFlushHeight);
  LastSimplifiedHeight = LastFlushHeight;
  connections_.Fill.Finish();
  WriteMesh(lattice_.Mesh);
  WriteMesh(connections_.Mesh);
  lattice_.Mesh.Clear();
  connections_.Mesh.Clear();
}
// ---- The driver ----

int32_t ConvertGridToStl(MStlBinaryWriter& writer, MGeometryProperties* out, const MDiamondGrid& grid,
                         QztProgressNode* progress) {
  // An edge thickness makes the lattice a closed solid (beams), else walls.
  const bool solid = grid.HalfEdgeThickness != 0;
  MDiamondGridConvertorOutputStlFormat format(writer, solid);
  static constexpr double kIdentity[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  format.SetTransform(grid.Rotated != 0 ? grid.Rotation.Inverse : kIdentity);
  format.LastFlushHeight = grid.EnvelopeMinZ;
  int32_t result = 0;
  if (solid) {
    MDiamondGridConvertorOutputBeams beams(format);
    result = ConvertGridCells(beams, grid, progress);
  } else {
    MDiamondGridConvertorOutputFaces faces(format);
    result = ConvertGridCells(faces, grid, progress);
  }
  if (out != nullptr) {
    *out = MGeometryProperties{};
    out->Count = writer.FacetTotal();
    out->Area = format.AreaSum;
    // Walls have no volume of their own: the laser beam gives them width.
    out->Volume = solid ? format.VolumeSum : double(grid.BeamDiameter) * format.AreaSum + format.VolumeSum;
    out->MinX = format.MinX, out->MaxX = format.MaxX;
    out->MinY = format.MinY, out->MaxY = format.MaxY;
    out->MinZ = format.MinZ, out->MaxZ = format.MaxZ;
  }
  return result;
}

}  // namespace Vorpex
