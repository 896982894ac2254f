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

// The raster the gaps under stacked undersides are sampled on: cells of
// at least 1 mm, coarser where the facets' projected area would take more
// than kMostSamples samples, so the measure holds a few MB at most.
constexpr int64_t kMostSamples = int64_t{1} << 18;

// One sample of a facet that faces up or down, at a raster cell's centre.
struct Sample {
  int64_t Cell;
  int32_t Z;
  int32_t Down;  // 1: the facet faces down
  bool operator<(const Sample& other) const {
    return Cell != other.Cell ? Cell < other.Cell : Z != other.Z ? Z < other.Z : Down < other.Down;
  }
};

// Adds the samples of facet t at the centres of the raster cells (of side
// `cell` from the box's low corner, `across` a row) that its projection
// holds: half-open in x and y, so that a centre on an edge two facets share
// is sampled once. An upright facet has none.
void SampleFacet(const MStlTriangle& t, const MMeshBounds& box, int64_t cell, int64_t across,
                 std::vector<Sample>& samples) {
  const MStlPoint* p[3] = {t.Corner[0], t.Corner[1], t.Corner[2]};
  const double low = std::min(p[0]->Y, std::min(p[1]->Y, p[2]->Y)) - double(box.MinY);
  const double high = std::max(p[0]->Y, std::max(p[1]->Y, p[2]->Y)) - double(box.MinY);
  const double r = static_cast<double>(cell);
  const int64_t firstRow = static_cast<int64_t>(std::ceil(low / r - 0.5));
  // Most facets of a fine mesh hold no cell centre: no plane to work out.
  if (!((firstRow + 0.5) * r < high)) return;
  const double twice = TwiceProjectedArea(t);
  if (twice == 0) return;
  const double ux = double(p[1]->X) - p[0]->X, uy = double(p[1]->Y) - p[0]->Y, uz = double(p[1]->Z) - p[0]->Z;
  const double vx = double(p[2]->X) - p[0]->X, vy = double(p[2]->Y) - p[0]->Y, vz = double(p[2]->Z) - p[0]->Z;
  // z over the facet's plane: z0 + ax (x - x0) + ay (y - y0).
  const double ax = (uz * vy - uy * vz) / twice;
  const double ay = (ux * vz - uz * vx) / twice;
  for (int64_t row = firstRow; (row + 0.5) * r < high; ++row) {
    const double y = (row + 0.5) * r + box.MinY;
    double crossing[2];
    int crossings = 0;
    for (int c = 0; c < 3 && crossings < 2; ++c) {
      const MStlPoint* a = p[c];
      const MStlPoint* b = p[(c + 1) % 3];
      if (a->Y > b->Y || (a->Y == b->Y && a->X > b->X)) std::swap(a, b);
      if (!(a->Y <= y && y < b->Y)) continue;
      crossing[crossings++] = a->X + (y - a->Y) * (double(b->X) - a->X) / (double(b->Y) - a->Y);
    }
    if (crossings < 2) continue;
    const double from = std::min(crossing[0], crossing[1]) - box.MinX;
    const double to = std::max(crossing[0], crossing[1]) - box.MinX;
    for (int64_t column = static_cast<int64_t>(std::ceil(from / r - 0.5)); (column + 0.5) * r < to; ++column) {
      const double x = (column + 0.5) * r + box.MinX;
      const double z = p[0]->Z + ax * (x - p[0]->X) + ay * (y - p[0]->Y);
      samples.push_back({row * across + column, static_cast<int32_t>(std::lround(std::clamp(z, -2e9, 2e9))),
                         twice < 0 ? 1 : 0});
    }
  }
}

// The undersides that stand over an upward face of the part: along a
// vertical line through a closed mesh, a facet that faces up ends the
// solid below and the next that faces down begins the solid above; the gap
// between them is the room the supports of the upper underside stand in.
// area: the facets' projected area, summed in the mesh's order.
void MeasureStackedGaps(const MStlBase& mesh, const MMeshBounds& box, double area, MUndersideProfile& profile) {
  int64_t cell = 10000;
  while (area / (double(cell) * double(cell)) > double(kMostSamples)) cell *= 2;
  const int64_t across = (int64_t{box.MaxX} - box.MinX) / cell + 1;
  std::vector<Sample> samples;
  for (const MStlTriangleRecord* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    if (samples.size() < size_t{4} * kMostSamples) SampleFacet(r->Data, box, cell, across, samples);
  }
  std::sort(samples.begin(), samples.end());
  profile.StackedGap.assign(profile.Area.size(), 0.0);
  const double each = double(cell) * double(cell);
  const size_t top = profile.StackedGap.size() - 1;
  bool faceBelow = false;
  int64_t below = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    if (k == 0 || samples[k].Cell != samples[k - 1].Cell) faceBelow = false;
    if (samples[k].Down == 0) {
      faceBelow = true;
      below = samples[k].Z;
    } else if (faceBelow) {
      const int64_t gap = int64_t{samples[k].Z} - below;
      profile.StackedGap[std::min(static_cast<size_t>(gap / profile.BinHeight), top)] += each;
      faceBelow = false;
    }
  }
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
  double projected = 0;  // for the stacked gaps' raster
  for (MStlTriangleRecord* r = mesh.Triangles().First; r != nullptr; r = r->Next) {
    const double twice = TwiceProjectedArea(r->Data);
    projected += std::abs(twice) / 2;
    if (twice < 0 && parent.size() < INT32_MAX) {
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
  MeasureStackedGaps(mesh, box, projected, profile);
  return profile;
}

}  // namespace Vorpex
