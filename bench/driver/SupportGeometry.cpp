/*
 * Measures how much support material lies inside a part. Slice files and STL meshes are both
 * reduced to layers of rings, which are rasterised over a common frame, and the cells that lie
 * deep in the part and away from the contact tips are added up. MeasureSupportsInsideInput loads
 * and cuts the meshes, then passes the layers to MeasureSupportsInsidePart, which pairs them by
 * index, so both lists must follow the same heights in the same order. The tip lists must be
 * sorted by Z before they are searched.
 */
#include "bench/driver/SupportGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "bench/driver/RoadRun.h"
#include "mesh/MeshSlicer.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "platform/TextConversion.h"

namespace Vorpex::Driver {

namespace {

// Copies the points out, so the slice can be cleared or reused afterwards. The points form a
// circle, so the walk ends on returning to the first one; the ring does not repeat that point, and
// FillRaster closes it by index.
void AppendRings(const M2DSliceContourLayer& contours, MSlicedLayer& layer) {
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

}  // namespace

std::vector<MSlicedLayer> ReadSlicedLayers(const std::filesystem::path& file) {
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

bool LoadStlMesh(const std::filesystem::path& file, MStlBase& mesh, std::string& error) {
  MStlReader reader;
  reader.Path = file.wstring();
  // Turns millimetres into internal units: 1.5 becomes 15000.
  reader.Scale = 10000.0;
  reader.SetTarget(mesh);
  // A read that succeeds but yields no points counts as a failure too; the reader then may have no
  // message, and a text naming the file is used.
  if (reader.Read() && mesh.Points().First != nullptr) return true;
  error = reader.ErrorText().empty() ? file.string() + " holds no facets" : Platform::WStringToUtf8(reader.ErrorText());
  return false;
}

std::vector<MSlicedLayer> CutMeshAt(MStlBase& mesh, const std::vector<int32_t>& heights) {
  std::vector<MSlicedLayer> layers;
  // The caller's mesh is changed here and keeps its adjacency afterwards.
  if (!mesh.Adjacency()) mesh.SetAdjacency(true);
  MTriangleZSweep sweep(&mesh);
  M2DSlice slice;
  MMeshPlaneSlicer slicer(sweep, slice);
  int32_t cut = 0;
  slicer.SetCuttingHeight(cut);
  for (const int32_t z : heights) {
    cut = z;
    // The slicer fills this one slice at each height, so it is emptied first, and its rings are
    // copied out before the next turn.
    slice.Clear();
    sweep.MoveTo(cut, cut);
    slicer.SliceAll();
    // A height that cuts nothing still gets a layer, so index k of the result always belongs to
    // heights[k].
    MSlicedLayer& layer = layers.emplace_back();
    layer.Z = z;
    AppendRings(slice.Contours, layer);
  }
  return layers;
}

// Works row by row: the crossings of the row's centre line with all edges are sorted by x, and the
// spans between neighbours are filled while the running winding sum is not zero.
void FillRaster(const std::vector<MRing>& rings, MRaster& r) {
  r.Cells.assign(size_t(r.W) * r.H, 0);
  std::vector<std::pair<double, int>> crossings;
  for (int j = 0; j < r.H; ++j) {
    const double y = r.CentreY(j);
    crossings.clear();
    for (const MRing& ring : rings) {
      for (size_t k = 0; k < ring.size(); ++k) {
        const auto [ax, ay] = ring[k];
        const auto [bx, by] = ring[(k + 1) % ring.size()];
        // An edge counts when exactly one end is at or below y. A vertex on the line is thus not
        // counted twice, horizontal edges drop out, and the division below never meets by == ay.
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
      // Cells whose centre lies from the left crossing up to, but not including, the right one.
      // With X0 0 and Step 1000, crossings at 1200 and 3500 give from 1 and to 2, the centres 1500
      // and 2500; centre 3500 is left to the next span.
      const int from = std::max(0, int(std::ceil((crossings[k].first - r.X0) / double(r.Step) - 0.5)));
      const int to = std::min(r.W - 1, int(std::ceil((crossings[k + 1].first - r.X0) / double(r.Step) - 0.5)) - 1);
      for (int i = from; i <= to; ++i) r.Cells[size_t(j) * r.W + i] = 1;
    }
  }
}

// Cells off the raster read as unset, so a disc reaching over the border is not full. With radius
// 2, offset (1, 1) is tested (2 <= 4) and (2, 1) is not (5 > 4).
bool DiscFull(const MRaster& r, int i, int j, int radius) {
  for (int dj = -radius; dj <= radius; ++dj)
    for (int di = -radius; di <= radius; ++di)
      if (di * di + dj * dj <= radius * radius && !r.At(i + di, j + dj)) return false;
  return true;
}

bool DiscTouches(const MRaster& r, int i, int j, int radius) {
  for (int dj = -radius; dj <= radius; ++dj)
    for (int di = -radius; di <= radius; ++di)
      if (di * di + dj * dj <= radius * radius && r.At(i + di, j + dj)) return true;
  return false;
}

MRaster FrameOf(const std::vector<const std::vector<MSlicedLayer>*>& sets, int64_t margin) {
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (const auto* layers : sets)
    for (const MSlicedLayer& layer : *layers)
      for (const MRing& ring : layer.Rings)
        for (const auto& [x, y] : ring) {
          minX = std::min<int64_t>(minX, x), maxX = std::max<int64_t>(maxX, x);
          minY = std::min<int64_t>(minY, y), maxY = std::max<int64_t>(maxY, y);
        }
  MRaster r;
  // Without any point the limits stay crossed, and the default raster of 0 by 0 cells makes later
  // loops do nothing.
  if (minX > maxX) return r;
  minX -= margin, minY -= margin, maxX += margin, maxY += margin;
  // Rounded up, so the cell count stays bounded: an extent of 2500000 gives Step 2500 and 1001
  // cells, while 300000 would give 300 and is raised to 1000, for 301 cells.
  r.Step = std::max<int64_t>(1000, (std::max(maxX - minX, maxY - minY) + 999) / 1000);
  r.X0 = minX, r.Y0 = minY;
  r.W = int((maxX - minX) / r.Step + 1), r.H = int((maxY - minY) / r.Step + 1);
  return r;
}

std::vector<MPointAt> SupportPointsOf(MRoadRun& run) {
  std::vector<MPointAt> points;
  for (const MSharedDataLayer& layer : run.Grid().Points().Part().Layers())
    for (const MIslandRecord& island : layer.Islands)
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next)
        points.push_back({e->Data.X, e->Data.Y, e->Data.Z});
  std::stable_sort(points.begin(), points.end(), [](const MPointAt& a, const MPointAt& b) { return a.Z < b.Z; });
  return points;
}

MContactTips ContactTipsOf(MRoadRun& run) {
  MContactTips tips;
  tips.Top = SupportPointsOf(run);
  if (const MDiamondGrid* g = run.Grid().Grid()) {
    // The last point of a connection is taken as its lower end; connections without points are
    // skipped.
    const auto lowerEnd = [&](const MConnection& c) {
      if (!c.Points.empty()) tips.Bottom.push_back({c.Points.back().X, c.Points.back().Y, c.Points.back().Z});
    };
    for (const MUpwardsRegularConnection& c : g->RegularConnections)
      if (c.Kind == UP2P) lowerEnd(c);
    for (const MUpwardsVerticalConnection& c : g->VerticalConnections)
      if (c.Kind == UP2P) lowerEnd(c);
    for (const MDownwardsConnection& c : g->DownwardsConnections) lowerEnd(c);
  }
  std::stable_sort(tips.Bottom.begin(), tips.Bottom.end(),
                   [](const MPointAt& a, const MPointAt& b) { return a.Z < b.Z; });
  return tips;
}

// The binary search needs points sorted by ascending Z, and the walk stops at the first point
// above zHigh.
std::vector<MPointAt> PointsBetween(const std::vector<MPointAt>& points, int64_t zLow, int64_t zHigh) {
  std::vector<MPointAt> out;
  auto it = std::lower_bound(points.begin(), points.end(), zLow,
                             [](const MPointAt& p, int64_t z) { return p.Z < z; });
  for (; it != points.end() && it->Z <= zHigh; ++it) out.push_back(*it);
  return out;
}

double NearestDistance(const std::vector<MPointAt>& points, double x, double y) {
  // Infinity exceeds every tip radius, so a layer that no tip reaches has nothing excluded.
  double best = std::numeric_limits<double>::infinity();
  for (const MPointAt& p : points) best = std::min(best, std::hypot(p.X - x, p.Y - y));
  return best;
}

MIntrusionSettings IntrusionSettingsFrom(const MDriverSettings& points, const MGridSettings& grid) {
  MIntrusionSettings s;
  s.LayerThickness = points.LayerThickness;
  s.MarginToPart = grid.MarginToPart;
  s.Penetration = points.Penetration;
  s.TopConnectionWidth = points.TopConnectionWidth;
  s.BottomPenetration = grid.BottomPenetration;
  s.BottomContactWidth = grid.BottomContactWidth;
  return s;
}

MIntrusion MeasureSupportsInsidePart(const std::vector<MSlicedLayer>& part, const std::vector<MSlicedLayer>& supports,
                                     const MContactTips& tips, const MIntrusionSettings& s) {
  MIntrusion out;
  // The frame covers the part alone, as supports outside it cannot count; FillRaster clips them.
  MRaster frame = FrameOf({&part}, int64_t(s.MarginToPart) + 10000);
  out.Step = double(frame.Step);
  // Rounds down: a margin of 2500 at Step 1000 tests a disc of 2 cells.
  const int marginCells = int(s.MarginToPart / frame.Step);
  const double topTip = double(s.MarginToPart) + s.TopConnectionWidth;
  const double bottomTip = double(s.MarginToPart) + s.BottomContactWidth;
  // 1e8 is 10000 squared, so a cell of Step 1000 is 0.01 mm2.
  const double cellArea = double(frame.Step) * frame.Step / 1e8;  // mm2
  // The tips that reach a layer at z: from a margin and a layer below the
  // contact to the penetration, a margin and a layer above it.
  const auto reaching = [&](const std::vector<MPointAt>& ends, int64_t z, int32_t penetration) {
    // With z 50000, penetration 2000, margin 3000 and layer 1000, this finds tips from Z 44000 to
    // 54000.
    return PointsBetween(ends, z - penetration - s.MarginToPart - s.LayerThickness,
                         z + s.MarginToPart + s.LayerThickness);
  };
  for (size_t k = 0; k < part.size() && k < supports.size(); ++k) {
    const MSlicedLayer& layer = part[k];
    if (supports[k].Rings.empty()) continue;
    ++out.LayersCompared;
    // Both rasters copy one frame, so (i, j) is the same place in each.
    MRaster p = frame, q = frame;
    FillRaster(layer.Rings, p);
    FillRaster(supports[k].Rings, q);
    const std::vector<MPointAt> top = reaching(tips.Top, layer.Z, s.Penetration);
    const std::vector<MPointAt> bottom = reaching(tips.Bottom, layer.Z, s.BottomPenetration);
    double area = 0, sumX = 0, sumY = 0;
    // The cheap cell lookups come first, so the disc and distance tests run only where support and
    // part overlap.
    for (int j = 0; j < p.H; ++j)
      for (int i = 0; i < p.W; ++i)
        if (q.At(i, j) && p.At(i, j) && DiscFull(p, i, j, marginCells) &&
            NearestDistance(top, p.CentreX(i), p.CentreY(j)) > topTip &&
            NearestDistance(bottom, p.CentreX(i), p.CentreY(j)) > bottomTip) {
          area += cellArea;
          sumX += p.CentreX(i) * cellArea, sumY += p.CentreY(j) * cellArea;
        }
    out.Total += area;
    // The strict comparison keeps the first of equal layers and guarantees a nonzero area for the
    // divisions.
    if (area > out.Worst) {
      out.Worst = area, out.WorstZ = layer.Z;
      out.WorstX = sumX / area, out.WorstY = sumY / area;
    }
  }
  return out;
}

bool MeasureSupportsInsideInput(const std::filesystem::path& input, const std::filesystem::path& supports,
                                const std::vector<MSlicedLayer>& layers, const MContactTips& tips,
                                const MIntrusionSettings& s, MIntrusion& out, std::string& error) {
  std::vector<int32_t> heights;
  for (const MSlicedLayer& layer : layers) heights.push_back(layer.Z);
  MStlBase supportMesh;
  if (!LoadStlMesh(supports, supportMesh, error)) return false;
  std::vector<MSlicedLayer> part;
  if (SupportFormatOf(input) == SupportFormat::Stl) {
    MStlBase partMesh;
    if (!LoadStlMesh(input, partMesh, error)) return false;
    part = CutMeshAt(partMesh, heights);
  }
  // For a slice-file input part is still empty, so the run's own layers serve. A cut STL has one
  // layer per height, so it is empty only when layers is too.
  out = MeasureSupportsInsidePart(part.empty() ? layers : part, CutMeshAt(supportMesh, heights), tips, s);
  return true;
}

}  // namespace Vorpex::Driver
