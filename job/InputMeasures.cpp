#include "job/InputMeasures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "job/detail/FacetsAcross.h"
#include "mesh/StlMesh.h"

namespace Vorpex {

namespace {

// The unit scale as the divisor of every conversion to millimetres here.
constexpr double kUnitsPerMm = 10000.0;

}  // namespace

MContactLoadLimits ComputeContactLoadLimits(int32_t contactWidth, const MEngineSettings& settings) {
  const double x = contactWidth / kUnitsPerMm;
  const double e = settings.YoungModulusSolidPhaseNonUVFinished * 0.7 * settings.TensileStrain;
  const int32_t edge =
      settings.Grid.EdgeThickness != 0 ? settings.Grid.EdgeThickness : settings.Machine.LaserBeamDiameter;
  const double c = edge / kUnitsPerMm;
  const double m = std::min(x, c);
  MContactLoadLimits limits;
  limits.MomentCapacity =
      std::min((m * x + x * x - m * m) * m * e * 0.25, (3 * x * x - m * m) * m * e / 6 / std::sqrt(2.0)) *
      kUnitsPerMm;
  limits.Area = (2 * x * m - m * m) * kUnitsPerMm * kUnitsPerMm * 0.8;
  return limits;
}

MMeshBounds GetMeshBounds(const MStlBase& mesh) {
  MMeshBounds box;
  for (const auto* e = mesh.Points().First; e != nullptr; e = e->Next) {
    const MStlPoint& p = e->Data;
    box.MinX = std::min(box.MinX, p.X);
    box.MaxX = std::max(box.MaxX, p.X);
    box.MinY = std::min(box.MinY, p.Y);
    box.MaxY = std::max(box.MaxY, p.Y);
    box.MinZ = std::min(box.MinZ, p.Z);
    box.MaxZ = std::max(box.MaxZ, p.Z);
  }
  return box;
}

void AddTriangleArea(double& area, const int32_t a[3], const int32_t b[3], const int32_t c[3]) {
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

void AddTetrahedronVolume(double& volume, const int32_t a[3], const int32_t b[3], const int32_t c[3]) {
  const double ax = a[0], ay = a[1], az = a[2];
  const double bx = b[0], by = b[1], bz = b[2];
  const double cx = c[0], cy = c[1], cz = c[2];
  const double det = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
  volume += det / 6.0;
}

MMeshMeasures MeasureMesh(const MStlBase& mesh) {
  MMeshMeasures measures;
  for (const auto* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    int32_t corner[3][3];
    for (int k = 0; k < 3; ++k) {
      const MStlPoint& p = *t->Data.Corner[k];
      corner[k][0] = p.X;
      corner[k][1] = p.Y;
      corner[k][2] = p.Z;
    }
    AddTriangleArea(measures.Area, corner[0], corner[1], corner[2]);
    AddTetrahedronVolume(measures.Volume, corner[0], corner[1], corner[2]);
    ++measures.Triangles;
  }
  return measures;
}

namespace {

// Twice the signed area of a facet's projection: negative where it faces
// down (its corners run clockwise seen from above).
double TwiceProjectedArea(const MStlTriangle& t) {
  const MStlPoint& p0 = *t.Corner[0];
  const MStlPoint& p1 = *t.Corner[1];
  const MStlPoint& p2 = *t.Corner[2];
  return (double(p1.X) - p0.X) * (double(p2.Y) - p0.Y) - (double(p1.Y) - p0.Y) * (double(p2.X) - p0.X);
}

uint32_t Root(std::vector<uint32_t>& parent, uint32_t k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];
    k = parent[k];
  }
  return k;
}

}  // namespace

MUndersideProfile MeasureUndersides(MStlBase& mesh, const MMeshBounds& box, int32_t binHeight) {
  detail::MFacetsAcross across;
  return detail::MeasureUndersides(mesh, box, binHeight, across);
}

MUndersideProfile detail::MeasureUndersides(MStlBase& mesh, const MMeshBounds& box, int32_t binHeight,
                                            MFacetsAcross& across) {
  MUndersideProfile profile;
  if (box.Empty() || binHeight <= 0) return profile;
  if (!mesh.Adjacency()) mesh.SetAdjacency(true);
  across.Index(mesh);
  constexpr int64_t kMostBins = int64_t{1} << 16;
  const int64_t height = int64_t{box.MaxZ} - box.MinZ;
  int64_t bin = binHeight;
  while (height / bin + 1 > kMostBins) bin *= 2;
  profile.BottomZ = box.MinZ;
  profile.BinHeight = static_cast<int32_t>(std::min<int64_t>(bin, INT32_MAX));
  profile.Area.assign(static_cast<size_t>(height / profile.BinHeight + 1), 0.0);
  profile.Edge.assign(profile.Area.size(), 0.0);
  const double b = profile.BinHeight;
  const size_t top = profile.Area.size() - 1;
  // Spreads `amount` over the bins from height z0 to z2 (from the bottom,
  // sorted), as `below(h)` gives its share below h.
  const auto spread = [&](std::vector<double>& bins, double amount, double z0, double z2, const auto& below) {
    const size_t first = std::min(static_cast<size_t>(z0 / b), top);
    const size_t last = std::min(static_cast<size_t>(z2 / b), top);
    double previous = 0;
    for (size_t k = first; k <= last; ++k) {
      const double share = k == last ? 1.0 : below(b * static_cast<double>(k + 1));
      bins[k] += amount * (share - previous);
      previous = share;
    }
  };
  // The facets that face down are numbered (in their Index, which only
  // the slicing used) and joined where they meet, to count the undersides
  // apart.
  std::vector<uint32_t> parent;
  for (MStlTriangleRecord* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    if (TwiceProjectedArea(r->Data) < 0 && parent.size() < INT32_MAX) {
      r->Data.Index = static_cast<int32_t>(parent.size());
      parent.push_back(static_cast<uint32_t>(parent.size()));
    } else {
      r->Data.Index = -1;
    }
  }
  for (const MStlTriangleRecord* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    const MStlTriangle& t = r->Data;
    if (t.Index < 0) continue;
    const double twice = TwiceProjectedArea(t);
    double z[3] = {double(t.Corner[0]->Z) - box.MinZ, double(t.Corner[1]->Z) - box.MinZ,
                   double(t.Corner[2]->Z) - box.MinZ};
    std::sort(z, z + 3);
    // The share of the facet's area below height h: the triangular
    // distribution of its corners' heights.
    spread(profile.Area, -twice / 2, z[0], z[2], [&z](double h) {
      if (h <= z[0]) return 0.0;
      if (h >= z[2]) return 1.0;
      if (h <= z[1]) return (h - z[0]) * (h - z[0]) / ((z[1] - z[0]) * (z[2] - z[0]));
      return 1.0 - (z[2] - h) * (z[2] - h) / ((z[2] - z[1]) * (z[2] - z[0]));
    });
    // The edges where the undersides end, seen from above, their length
    // spread evenly over their height.
    for (int c = 0; c < 3; ++c) {
      const MStlPoint& from = *t.Corner[c];
      const MStlPoint& to = *t.Corner[(c + 1) % 3];
      const MStlTriangleRecord* other = across.Find(*r, from, to);
      if (other != nullptr && other->Data.Index >= 0) {
        parent[Root(parent, static_cast<uint32_t>(t.Index))] = Root(parent, static_cast<uint32_t>(other->Data.Index));
        continue;
      }
      const double length = std::hypot(double(to.X) - from.X, double(to.Y) - from.Y);
      const double low = double(std::min(from.Z, to.Z)) - box.MinZ;
      const double high = double(std::max(from.Z, to.Z)) - box.MinZ;
      spread(profile.Edge, length, low, high, [low, high](double h) { return (h - low) / (high - low); });
    }
  }
  for (uint32_t k = 0; k < parent.size(); ++k) profile.Islands += Root(parent, k) == k ? 1 : 0;
  return profile;
}

}  // namespace Vorpex
