#pragma once

// What a solid STL holds, read from the written binary file without the
// product's mesh code: its closed pieces (facets joined by shared corners)
// with their signed volumes, and its section at a height as directed edges,
// whose non-zero winding is the material of every piece whatever its
// orientation. With the exact area of a union of planar regions, the tests and the checker of finished runs (bench/check.cpp) judge that
// every piece faces outward and that slice files hold what the STL holds.
// Standard library only; lengths in the file's units (mm).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Vorpex::testing {

struct StlTriangle {
  std::array<std::array<double, 3>, 3> P{};  // corners in file order
};

// The facets of a binary STL; empty when the size does not match the count.
inline std::vector<StlTriangle> StlTrianglesOfBytes(const std::string& bytes) {
  std::vector<StlTriangle> out;
  if (bytes.size() < 84) return out;
  uint32_t n = 0;
  std::memcpy(&n, bytes.data() + 80, 4);
  if (bytes.size() != 84 + 50 * uint64_t{n}) return out;
  out.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    float v[9];
    std::memcpy(v, bytes.data() + 84 + 50 * uint64_t{k} + 12, sizeof v);
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 3; ++a) out[k].P[c][a] = v[3 * c + a];
  }
  return out;
}

// Six times the signed volume of the tetrahedron of the facet and the origin.
inline double SixVolume(const StlTriangle& t) {
  const auto& a = t.P[0];
  const auto& b = t.P[1];
  const auto& c = t.P[2];
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

struct StlPiece {
  size_t Facets = 0;
  double Volume = 0;  // signed: positive when the facets face outward
  std::array<double, 3> Min{}, Max{};
};

// The pieces of the facets: facets sharing a corner (same coordinates) are
// one piece. Ordered by their first facet.
inline std::vector<StlPiece> StlPiecesOf(const std::vector<StlTriangle>& tris) {
  std::vector<size_t> parent(tris.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  const auto find = [&](size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  std::map<std::array<double, 3>, size_t> firstUse;
  for (size_t k = 0; k < tris.size(); ++k) {
    for (const auto& p : tris[k].P) {
      const auto [it, added] = firstUse.emplace(p, k);
      if (added) continue;
      const size_t a = find(it->second), b = find(k);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<StlPiece> pieces;
  std::map<size_t, size_t> indexOfRoot;
  for (size_t k = 0; k < tris.size(); ++k) {
    const auto [it, added] = indexOfRoot.emplace(find(k), pieces.size());
    if (added) {
      StlPiece& p = pieces.emplace_back();
      p.Min = p.Max = tris[k].P[0];
    }
    StlPiece& p = pieces[it->second];
    ++p.Facets;
    p.Volume += SixVolume(tris[k]) / 6;
    for (const auto& c : tris[k].P) {
      for (int a = 0; a < 3; ++a) p.Min[a] = std::min(p.Min[a], c[a]), p.Max[a] = std::max(p.Max[a], c[a]);
    }
  }
  return pieces;
}

// Pieces that face inward (negative signed volume): what build processors
// take for holes or refuse.
struct StlPieceFigures {
  bool Readable = false;
  size_t Pieces = 0;
  size_t Inward = 0;
  double InwardVolume = 0;  // the sum of their (negative) volumes
  StlPiece Largest;         // the inward piece of the most negative volume

  bool Clean() const { return Readable && Inward == 0; }
  std::string Text() const {
    if (!Readable) return "not a binary STL of its facet count";
    std::ostringstream s;
    s << Pieces << " pieces, " << Inward << " facing inward (volume " << InwardVolume << ")";
    if (Inward != 0) {
      s << "; the largest: " << Largest.Facets << " facets, volume " << Largest.Volume << ", x " << Largest.Min[0]
        << ".." << Largest.Max[0] << ", y " << Largest.Min[1] << ".." << Largest.Max[1] << ", z " << Largest.Min[2]
        << ".." << Largest.Max[2];
    }
    return s.str();
  }
};

inline StlPieceFigures StlPieceFiguresOf(const std::vector<StlTriangle>& tris, bool readable) {
  StlPieceFigures f;
  f.Readable = readable;
  for (const StlPiece& p : StlPiecesOf(tris)) {
    ++f.Pieces;
    if (p.Volume >= 0) continue;
    ++f.Inward;
    f.InwardVolume += p.Volume;
    if (p.Volume < f.Largest.Volume) f.Largest = p;
  }
  return f;
}

inline StlPieceFigures StlPieceFiguresOfBytes(const std::string& bytes) {
  const std::vector<StlTriangle> tris = StlTrianglesOfBytes(bytes);
  return StlPieceFiguresOf(tris, !tris.empty() || bytes.size() == 84);
}

// ---- Sections and their areas ----

// A directed edge in the plane.
struct PlanarEdge {
  double X0, Y0, X1, Y1;
};

enum class FillRule { NonZero, EvenOdd };

// A region: its edges and the rule that says which points they enclose.
struct PlanarRegion {
  std::vector<PlanarEdge> Edges;
  FillRule Rule = FillRule::NonZero;
};

// The facets cut at z: one edge per facet that z crosses (a corner at z
// counts as above), directed along z-up x the facet's normal, so that the
// section of a piece facing outward runs counter-clockwise and one facing
// inward clockwise; under the non-zero rule both enclose their material.
inline PlanarRegion StlSectionAt(const std::vector<StlTriangle>& tris, double z) {
  PlanarRegion region;
  for (const StlTriangle& t : tris) {
    int below = 0;
    for (const auto& c : t.P) below += c[2] < z;
    if (below == 0 || below == 3) continue;
    std::array<double, 2> cut[2];
    int n = 0;
    for (int k = 0; k < 3 && n < 2; ++k) {
      const auto& a = t.P[k];
      const auto& b = t.P[(k + 1) % 3];
      if ((a[2] < z) == (b[2] < z)) continue;
      const double s = (z - a[2]) / (b[2] - a[2]);
      cut[n++] = {a[0] + (b[0] - a[0]) * s, a[1] + (b[1] - a[1]) * s};
    }
    if (n != 2) continue;
    const auto& a = t.P[0];
    const auto& b = t.P[1];
    const auto& c = t.P[2];
    const double u[2] = {b[0] - a[0], b[1] - a[1]};
    const double v[2] = {c[0] - a[0], c[1] - a[1]};
    const double uz = b[2] - a[2], vz = c[2] - a[2];
    // The facet's normal in x and y; z-up x normal = (-ny, nx).
    const double nx = u[1] * vz - uz * v[1];
    const double ny = uz * v[0] - u[0] * vz;
    const double dx = cut[1][0] - cut[0][0], dy = cut[1][1] - cut[0][1];
    const bool along = dx * -ny + dy * nx >= 0;
    const auto& from = cut[along ? 0 : 1];
    const auto& to = cut[along ? 1 : 0];
    region.Edges.push_back({from[0], from[1], to[0], to[1]});
  }
  return region;
}

// Closed rings (the last point joins the first) as the edges of a region.
inline PlanarRegion RegionOfRings(const std::vector<std::vector<std::pair<double, double>>>& rings, FillRule rule) {
  PlanarRegion region;
  region.Rule = rule;
  for (const auto& ring : rings) {
    for (size_t k = 0; k < ring.size(); ++k) {
      const auto& a = ring[k];
      const auto& b = ring[(k + 1) % ring.size()];
      region.Edges.push_back({a.first, a.second, b.first, b.second});
    }
  }
  return region;
}

// The length of the union of the regions' insides along the line at y,
// over the edges (region, edge index) that cross it.
inline double SpanAt(const std::vector<PlanarRegion>& regions, const std::vector<std::pair<size_t, size_t>>& active,
                     double y) {
  std::vector<std::pair<double, double>> spans;
  std::vector<std::pair<double, int>> crossings;
  for (size_t r = 0; r < regions.size(); ++r) {
    crossings.clear();
    for (const auto& [region, k] : active) {
      if (region != r) continue;
      const PlanarEdge& e = regions[r].Edges[k];
      crossings.emplace_back(e.X0 + (y - e.Y0) * (e.X1 - e.X0) / (e.Y1 - e.Y0), e.Y1 > e.Y0 ? 1 : -1);
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    for (size_t k = 0; k + 1 < crossings.size(); ++k) {
      winding += regions[r].Rule == FillRule::EvenOdd ? 1 : crossings[k].second;
      const bool inside = regions[r].Rule == FillRule::EvenOdd ? winding % 2 != 0 : winding != 0;
      if (inside) spans.emplace_back(crossings[k].first, crossings[k + 1].first);
    }
  }
  std::sort(spans.begin(), spans.end());
  double length = 0, end = -INFINITY;
  for (const auto& [a, b] : spans) {
    if (b <= end) continue;
    length += b - std::max(a, end);
    end = b;
  }
  return length;
}

// The area of the union of the regions, exact up to rounding: between two
// heights at which an edge ends or two edges cross, the inside's length
// along x is linear in y, so its value at the middle gives the strip's area.
inline double UnionArea(const std::vector<PlanarRegion>& regions) {
  struct Ref {
    double Low, High;
    size_t Region, Edge;
  };
  std::vector<Ref> refs;
  std::vector<double> heights;
  for (size_t r = 0; r < regions.size(); ++r) {
    for (size_t k = 0; k < regions[r].Edges.size(); ++k) {
      const PlanarEdge& e = regions[r].Edges[k];
      if (e.Y0 == e.Y1) continue;  // along x: crosses no line of its own height's strips
      refs.push_back({std::min(e.Y0, e.Y1), std::max(e.Y0, e.Y1), r, k});
      heights.push_back(e.Y0), heights.push_back(e.Y1);
    }
  }
  std::sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.Low < b.Low; });
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  const auto xAt = [&](const std::pair<size_t, size_t>& ref, double y) {
    const PlanarEdge& e = regions[ref.first].Edges[ref.second];
    return e.X0 + (y - e.Y0) * (e.X1 - e.X0) / (e.Y1 - e.Y0);
  };
  std::vector<size_t> open;  // indices into refs of the edges reaching above the current height
  std::vector<std::pair<size_t, size_t>> active;
  std::vector<std::pair<double, double>> ends;  // x at the strip's bottom and top, by active index
  std::vector<size_t> order;
  std::vector<double> cuts;
  size_t next = 0;
  double area = 0;
  for (size_t h = 0; h + 1 < heights.size(); ++h) {
    const double ya = heights[h], yb = heights[h + 1];
    while (next < refs.size() && refs[next].Low <= ya) open.push_back(next++);
    std::erase_if(open, [&](size_t k) { return refs[k].High <= ya; });
    if (open.empty()) continue;
    active.clear();
    for (const size_t k : open) active.emplace_back(refs[k].Region, refs[k].Edge);
    // Edges that cross inside the strip: the order at its bottom, sorted by
    // insertion into the order at its top; every swap is one crossing.
    ends.resize(active.size());
    order.resize(active.size());
    for (size_t k = 0; k < active.size(); ++k) ends[k] = {xAt(active[k], ya), xAt(active[k], yb)}, order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ends[a] < ends[b]; });
    cuts.assign({ya, yb});
    for (size_t i = 1; i < order.size(); ++i) {
      for (size_t j = i; j > 0 && ends[order[j - 1]].second > ends[order[j]].second; --j) {
        const auto& [a0, a1] = ends[order[j - 1]];
        const auto& [b0, b1] = ends[order[j]];
        const double t = (b0 - a0) / ((a1 - a0) - (b1 - b0));
        if (t > 0 && t < 1) cuts.push_back(ya + (yb - ya) * t);
        std::swap(order[j - 1], order[j]);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
      if (cuts[c + 1] > cuts[c]) area += SpanAt(regions, active, (cuts[c] + cuts[c + 1]) / 2) * (cuts[c + 1] - cuts[c]);
    }
  }
  return area;
}

}  // namespace Vorpex::testing
