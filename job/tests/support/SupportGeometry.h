#pragma once

// Geometry measures of a finished run, read from the files it wrote: how
// much support lies inside the part, and how far the part's down-facing
// spots lie from a support point. Shared by the checker of finished runs
// (bench/check.cpp) and the whole-run tests; on the mesh library only.
//
// They work on rasters of layers: cells of one step (internal units), a
// cell belonging to a layer when its centre lies inside the layer's
// contours by the non-zero winding rule, so that overlapping closed shells
// (overlapping beams) count once wherever any of them encloses the cell.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/MeshSlicer.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "platform/TextConversion.h"

namespace Vorpex::testing {

using MRing = std::vector<std::pair<int32_t, int32_t>>;

struct MSlicedLayer {
  int32_t Z = 0;
  std::vector<MRing> Rings;
};

struct MRaster {
  int64_t X0 = 0, Y0 = 0, Step = 1000;
  int W = 0, H = 0;
  std::vector<uint8_t> Cells;
  bool At(int i, int j) const { return i >= 0 && j >= 0 && i < W && j < H && Cells[size_t(j) * W + i] != 0; }
  double CentreX(int i) const { return double(X0) + (i + 0.5) * double(Step); }
  double CentreY(int j) const { return double(Y0) + (j + 0.5) * double(Step); }
};

struct MPointAt {
  int32_t X, Y, Z;
};

// Appends the contours of a slice layer as rings.
inline void AppendRings(const M2DSliceContourLayer& contours, MSlicedLayer& layer) {
  for (const M2DSliceContour* c = contours.FirstContour; c; c = c->Next) {
    const auto* p = c->FirstPoint;
    if (p == nullptr) continue;
    MRing& ring = layer.Rings.emplace_back();
    do {
      ring.emplace_back(p->X, p->Y);
      p = p->Next;
    } while (p != c->FirstPoint);
  }
}

// Every layer of an SLC file as its reader gives it (simplified and
// normalised), its contours as rings; empty on failure.
inline std::vector<MSlicedLayer> ReadSlicedLayers(const std::filesystem::path& file) {
  std::vector<MSlicedLayer> layers;
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  if (!io || !io->Open(file.wstring(), 0) || !io->DoReadHeader(0)) return layers;
  M2DSlice slice;
  while (!io->AtEnd() && io->ReadLayer(slice, false)) {
    MSlicedLayer& layer = layers.emplace_back();
    layer.Z = slice.Height.Z;
    AppendRings(slice.Contours, layer);
  }
  return layers;
}

// The mesh cut at every height (ascending), as the mesh slicer chains the
// cuts: every shell's own contours, unmerged, each running as the shell's
// facets make it (outer boundaries clockwise, holes counter-clockwise), so
// that the non-zero rule gives the material of every closed shell.
inline std::vector<MSlicedLayer> CutMeshAt(MStlBase& mesh, const std::vector<int32_t>& heights) {
  std::vector<MSlicedLayer> layers;
  if (!mesh.Adjacency()) mesh.SetAdjacency(true);
  MTriangleZSweep sweep(&mesh);
  M2DSlice slice;
  MMeshPlaneSlicer slicer(sweep, slice);
  int32_t cut = 0;
  slicer.SetCuttingHeight(cut);
  for (const int32_t z : heights) {
    cut = z;
    slice.Clear();
    sweep.MoveTo(cut, cut);
    slicer.SliceAll();
    MSlicedLayer& layer = layers.emplace_back();
    layer.Z = z;
    AppendRings(slice.Contours, layer);
  }
  return layers;
}

// Reads an STL file in millimetres into mesh; false with a message naming
// the file.
inline bool LoadStlMesh(const std::filesystem::path& file, MStlBase& mesh, std::string& error) {
  MStlReader reader;
  reader.Path = file.wstring();
  reader.Scale = 10000.0;
  reader.SetTarget(mesh);
  if (reader.Read() && mesh.Points().First != nullptr) return true;
  error = reader.ErrorText().empty() ? file.string() + " holds no facets" : Platform::WStringToUtf8(reader.ErrorText());
  return false;
}

// Fills r (its frame set) from the rings, non-zero winding at cell centres.
inline void FillRaster(const std::vector<MRing>& rings, MRaster& r) {
  r.Cells.assign(size_t(r.W) * r.H, 0);
  std::vector<std::pair<double, int>> crossings;
  for (int j = 0; j < r.H; ++j) {
    const double y = r.CentreY(j);
    crossings.clear();
    for (const MRing& ring : rings) {
      for (size_t k = 0; k < ring.size(); ++k) {
        const auto [ax, ay] = ring[k];
        const auto [bx, by] = ring[(k + 1) % ring.size()];
        if ((ay <= y) == (by <= y)) continue;
        const double x = ax + (y - ay) * double(bx - ax) / double(by - ay);
        crossings.emplace_back(x, by > ay ? 1 : -1);
      }
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    for (size_t k = 0; k + 1 < crossings.size(); ++k) {
      winding += crossings[k].second;
      if (winding == 0) continue;
      const int from = std::max(0, int(std::ceil((crossings[k].first - r.X0) / double(r.Step) - 0.5)));
      const int to = std::min(r.W - 1, int(std::ceil((crossings[k + 1].first - r.X0) / double(r.Step) - 0.5)) - 1);
      for (int i = from; i <= to; ++i) r.Cells[size_t(j) * r.W + i] = 1;
    }
  }
}

// True when every cell of r whose centre lies within radius cells of (i, j) is set.
inline bool DiscFull(const MRaster& r, int i, int j, int radius) {
  for (int dj = -radius; dj <= radius; ++dj)
    for (int di = -radius; di <= radius; ++di)
      if (di * di + dj * dj <= radius * radius && !r.At(i + di, j + dj)) return false;
  return true;
}

// True when some cell of r within radius cells of (i, j) is set.
inline bool DiscTouches(const MRaster& r, int i, int j, int radius) {
  for (int dj = -radius; dj <= radius; ++dj)
    for (int di = -radius; di <= radius; ++di)
      if (di * di + dj * dj <= radius * radius && r.At(i + di, j + dj)) return true;
  return false;
}

// The points (ascending z) with z in [zLow, zHigh].
inline std::vector<MPointAt> PointsBetween(const std::vector<MPointAt>& points, int64_t zLow, int64_t zHigh) {
  std::vector<MPointAt> out;
  auto it = std::lower_bound(points.begin(), points.end(), zLow,
                             [](const MPointAt& p, int64_t z) { return p.Z < z; });
  for (; it != points.end() && it->Z <= zHigh; ++it) out.push_back(*it);
  return out;
}

// Horizontal distance from (x, y) to the nearest point; infinity for none.
inline double NearestDistance(const std::vector<MPointAt>& points, double x, double y) {
  double best = std::numeric_limits<double>::infinity();
  for (const MPointAt& p : points) best = std::min(best, std::hypot(p.X - x, p.Y - y));
  return best;
}

// The raster frame over every ring of the layers, grown by margin: 0.1 mm
// cells, coarser for large parts (at most about 1000 cells a side).
inline MRaster FrameOf(const std::vector<MSlicedLayer>& layers, int64_t margin) {
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (const MSlicedLayer& layer : layers)
    for (const MRing& ring : layer.Rings)
      for (const auto& [x, y] : ring) {
        minX = std::min<int64_t>(minX, x), maxX = std::max<int64_t>(maxX, x);
        minY = std::min<int64_t>(minY, y), maxY = std::max<int64_t>(maxY, y);
      }
  MRaster r;
  if (minX > maxX) return r;
  minX -= margin, minY -= margin, maxX += margin, maxY += margin;
  r.Step = std::max<int64_t>(1000, (std::max(maxX - minX, maxY - minY) + 999) / 1000);
  r.X0 = minX, r.Y0 = minY;
  r.W = int((maxX - minX) / r.Step + 1), r.H = int((maxY - minY) / r.Step + 1);
  return r;
}

struct MGeometrySettings {
  int32_t LayerThickness = 0, MarginToPart = 0;
  int32_t Penetration = 0, TopConnectionWidth = 0;         // top contacts
  int32_t BottomPenetration = 0, BottomContactWidth = 0;  // bottom contacts
  int32_t InteriorRadius = 0, BorderRadius = 0;
  double SelfSupportAngle = 30.0;  // degrees from the horizontal
};

// Where supports meet a part: the upper ends of the connections (the
// support points) and the lower ends of the connections that land on a
// part below (part-to-part and downward), each list by ascending z.
struct MContactTips {
  std::vector<MPointAt> Top, Bottom;
};

struct MIntrusion {
  double Step = 0;                // cell side, internal units
  uint64_t LayersCompared = 0;    // part layers that the supports reach
  double Worst = 0, Total = 0;    // mm2: the largest area in one layer, and over all layers
  int32_t WorstZ = 0;
  double WorstX = 0, WorstY = 0;  // centre of the worst layer's intruding cells (internal units)
};

// Per part layer, the support area inside the part shrunk by MarginToPart,
// outside the contact tips: a cylinder of radius MarginToPart +
// TopConnectionWidth around every top tip, from MarginToPart + one layer
// below it to Penetration + MarginToPart + one layer above it, and one of
// radius MarginToPart + BottomContactWidth around every bottom tip, from
// MarginToPart + one layer below it to BottomPenetration + MarginToPart +
// one layer above it. supports[k] is the supports' cut at part[k].Z.
inline MIntrusion MeasureSupportsInsidePart(const std::vector<MSlicedLayer>& part,
                                            const std::vector<MSlicedLayer>& supports, const MContactTips& tips,
                                            const MGeometrySettings& s) {
  MIntrusion out;
  const MRaster frame = FrameOf(part, int64_t(s.MarginToPart) + 10000);
  out.Step = double(frame.Step);
  const int marginCells = int(s.MarginToPart / frame.Step);
  const double topTip = double(s.MarginToPart) + s.TopConnectionWidth;
  const double bottomTip = double(s.MarginToPart) + s.BottomContactWidth;
  const double cellArea = double(frame.Step) * frame.Step / 1e8;  // mm2
  // The tips that reach a layer at z: from a margin and a layer below the
  // contact to the penetration, a margin and a layer above it.
  const auto reaching = [&](const std::vector<MPointAt>& ends, int64_t z, int32_t penetration) {
    return PointsBetween(ends, z - penetration - s.MarginToPart - s.LayerThickness,
                         z + s.MarginToPart + s.LayerThickness);
  };
  for (size_t k = 0; k < part.size() && k < supports.size(); ++k) {
    const MSlicedLayer& layer = part[k];
    if (supports[k].Rings.empty()) continue;
    ++out.LayersCompared;
    MRaster p = frame, q = frame;
    FillRaster(layer.Rings, p);
    FillRaster(supports[k].Rings, q);
    const std::vector<MPointAt> top = reaching(tips.Top, layer.Z, s.Penetration);
    const std::vector<MPointAt> bottom = reaching(tips.Bottom, layer.Z, s.BottomPenetration);
    double area = 0, sumX = 0, sumY = 0;
    for (int j = 0; j < p.H; ++j)
      for (int i = 0; i < p.W; ++i)
        if (q.At(i, j) && p.At(i, j) && DiscFull(p, i, j, marginCells) &&
            NearestDistance(top, p.CentreX(i), p.CentreY(j)) > topTip &&
            NearestDistance(bottom, p.CentreX(i), p.CentreY(j)) > bottomTip) {
          area += cellArea;
          sumX += p.CentreX(i) * cellArea, sumY += p.CentreY(j) * cellArea;
        }
    out.Total += area;
    if (area > out.Worst) {
      out.Worst = area, out.WorstZ = layer.Z;
      out.WorstX = sumX / area, out.WorstY = sumY / area;
    }
  }
  return out;
}

// The measure on a finished run whose part layers (as the job sliced them)
// are given: the supports STL and the part's material - the input STL's
// own closed shells (whatever the engine made of them) or, for a slice
// input, the run's layers - cut at the layers' heights. False, with a
// message naming the file, when an STL does not load.
inline bool MeasureSupportsInsideInput(const std::filesystem::path& input, const std::filesystem::path& supports,
                                       const std::vector<MSlicedLayer>& layers, const MContactTips& tips,
                                       const MGeometrySettings& s, MIntrusion& out, std::string& error) {
  std::vector<int32_t> heights;
  for (const MSlicedLayer& layer : layers) heights.push_back(layer.Z);
  MStlBase supportMesh;
  if (!LoadStlMesh(supports, supportMesh, error)) return false;
  std::vector<MSlicedLayer> part;
  std::string ext = input.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == ".stl") {
    MStlBase partMesh;
    if (!LoadStlMesh(input, partMesh, error)) return false;
    part = CutMeshAt(partMesh, heights);
  }
  out = MeasureSupportsInsidePart(part.empty() ? layers : part, CutMeshAt(supportMesh, heights), tips, s);
  return true;
}

struct MDownFacingCover {
  double Radius = 0, Overhang = 0, Step = 0;  // internal units
  double DownArea = 0, HeldArea = 0, UncoveredArea = 0;  // mm2
  double WorstRatio = 0, WorstX = 0, WorstY = 0;       // in radii; internal units
  int32_t WorstZ = 0;
};

// Every cell of a layer farther than the self-supporting overhang
// (LayerThickness / tan(angle)) from the layer below is down-facing; its
// ratio is its horizontal distance to the nearest support point from 1.1 x
// the influence radius (the larger of interior and border) below it to
// three layers above it (a point holds the slope that climbs from it), in
// radii. A cell beyond 1.1 x that lies within 1.1 x the radius of the layer
// below is held by the part's own material (as beside a mushroom's stem)
// and does not count. A part's first layer counts as down-facing unless it
// rests on the platform.
inline MDownFacingCover MeasureDownFacingCover(const std::vector<MSlicedLayer>& part,
                                               const std::vector<MPointAt>& points, const MGeometrySettings& s) {
  MDownFacingCover out;
  const MRaster frame = FrameOf(part, 10000);
  out.Step = double(frame.Step);
  out.Overhang = s.LayerThickness / std::tan(s.SelfSupportAngle * 3.14159265358979323846 / 180.0);
  // One cell more for the rasters' own error.
  const int overhangCells = int(std::ceil(out.Overhang / frame.Step)) + 1;
  out.Radius = std::max(s.InteriorRadius, s.BorderRadius);
  const double cellArea = double(frame.Step) * frame.Step / 1e8;
  MRaster below = frame;
  below.Cells.assign(size_t(frame.W) * frame.H, 0);
  for (size_t k = 0; k < part.size(); ++k) {
    MRaster here = frame;
    FillRaster(part[k].Rings, here);
    const bool onPlatform = k == 0 && part[k].Z <= 2 * s.LayerThickness;
    if (!onPlatform) {
      const std::vector<MPointAt> near = PointsBetween(points, int64_t(part[k].Z) - int64_t(1.1 * out.Radius),
                                                       int64_t(part[k].Z) + 3 * s.LayerThickness);
      for (int j = 0; j < here.H; ++j)
        for (int i = 0; i < here.W; ++i) {
          if (!here.At(i, j) || below.At(i, j) || DiscTouches(below, i, j, overhangCells)) continue;
          out.DownArea += cellArea;
          const double ratio = NearestDistance(near, here.CentreX(i), here.CentreY(j)) / out.Radius;
          if (ratio > 1.1 && DiscTouches(below, i, j, int(1.1 * out.Radius / frame.Step))) {
            out.HeldArea += cellArea;
            continue;
          }
          if (ratio > 1.1) out.UncoveredArea += cellArea;
          if (ratio > out.WorstRatio)
            out.WorstRatio = ratio, out.WorstX = here.CentreX(i), out.WorstY = here.CentreY(j), out.WorstZ = part[k].Z;
        }
    }
    below = std::move(here);
  }
  return out;
}

}  // namespace Vorpex::testing
