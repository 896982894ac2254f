// vorpex_road: the engine's first whole road from a shell, without the job.
//
//   vorpex_road part.stl params.vorpex_par out/ [--threads N] [--set Name=value]... [--cache path]
//               [--zone zone.stl|.slc|.sli|.cli]... [--baseplate plate.stl]
//               [--output name]... [--split name]... [--save-slices part.slc] [--check]
//   vorpex_road --job part.stl out/ [params.vorpex_par] [--threads N] [--set Name=value]... [--check]
//   vorpex_road --write-torus torus.stl [facets]
//
// The part is an STL file, or an SLC file of its layers (".slc").
// Reads the parameter set and the overrides, loads the no-support zones,
// runs the point stage, the lattice and the final passes on the part, and
// writes the outputs into out/: every --output by its extension (".stl",
// ".slc", ".sli", ".cli", ".nes"), every --split as a folder of 17 slice
// files of its extension (".slc", ".sli", ".cli"); with neither,
// out/supports.stl. --baseplate: the baseplate STL (the parameter set's
// foundation must be Baseplate for it to hold layers). Prints the time of
// every stage. The exit status is the run's result code (0 on success); 100
// for a wrong command line or a refused parameter set, 101 when a --check
// fails.
//
// --cache: the point cache: read when it is valid for these settings and
// this part, else written once the points are computed.
// --save-slices: the part's layers as the run sliced them, as an SLC file
// (written once the run has ended).
// --check: every STL's size is 84 + 50 x its facet count and admesh loads
// it with that count (its open-edge count is printed; the baseplate and
// every ";SOLID" STL must have none and a positive volume); every slice
// file reads back with its header's layer count; the run repeated with 1,
// 2 and 8 threads gives the same bytes in every file, and with --cache
// once more reusing the point cache. Two geometry checks on the first run:
// re-slicing the first ";SOLID" STL output finds no more than 1 mm2 of
// support in any layer inside the part shrunk by MarginToPart, outside the
// contact tips; every down-facing cell of the part (beyond the
// self-supporting overhang over the layer below) lies within 1.1 x the
// influence radius of a support point from that far below to three layers
// above (not judged
// with no-support zones). Both print their figures.
// --job: the part goes through VorpexJob and its stages, as VorpexCMD runs
// it, instead of the engine driver: out/supports.stl and the run log
// out/supports_log.xml (UTF-16 XML, as VorpexCMD writes it). Without a
// parameter file the job keeps its defaults (resin). --threads holds the
// job's worker pools and OpenMP to N threads. Prints the wall time of the
// run and the run log's verdict; with --check, tests the STL as above. The
// exit status is 0 when the run succeeded, 1 when it failed, 100 for a
// wrong command line, 101 when a --check fails.
// --write-torus: writes the torus the README's road check runs on (major
// radius 40 mm, minor 15 mm, its lowest point 5 mm over the platform,
// centred at (100, 100) mm), of about 20000 facets or the count given.

#include <admesh/stl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/TorusStl.h"
#include "bench/driver/RoadRun.h"
#include "geometry/EngineSwitches.h"
#include "job/Pipeline.h"
#include "job/VorpexJob.h"
#include "mesh/Slice.h"
#include "mesh/SliceIO.h"
#include "mesh/SliceMeshToSliceFile.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "parameters/ParameterOverride.h"
#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"
#include "runlog/Logger.h"

namespace {

using namespace Vorpex;
namespace fs = std::filesystem;

constexpr int kUsage = 100;
constexpr int kCheckFailed = 101;

struct Options {
  fs::path Part, Parameters, Out, Cache, Baseplate, SaveSlices;
  int Threads = 0;
  std::vector<std::string> Overrides;
  std::vector<fs::path> Zones;
  std::vector<Driver::MRoadOutput> Outputs;  // names inside Out
  bool Check = false;
};

void PrintUsage() {
  std::cerr << "usage: vorpex_road part.stl params.vorpex_par out/ [--threads N] [--set Name=value]... [--cache path]\n"
               "                   [--zone zone.stl|.slc|.sli|.cli]... [--baseplate plate.stl]\n"
               "                   [--output name.stl|.slc|.sli|.cli|.nes]... [--split name.slc|.sli|.cli]...\n"
               "                   [--save-slices part.slc] [--check]\n"
               "       vorpex_road --job part.stl out/ [params.vorpex_par] [--threads N] [--set Name=value]... [--check]\n"
               "       vorpex_road --write-torus torus.stl [facets]\n";
}

bool ParseThreads(const std::string& text, int& threads) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || n < 1 || n > 1024) return false;
  threads = static_cast<int>(n);
  return true;
}

// The torus of TorusStl with every vertex moved by (100, 100, 20) mm.
std::string LiftedTorus(int64_t facets) {
  std::string bytes = bench::TorusStl(facets);
  for (size_t facet = 84; facet + 50 <= bytes.size(); facet += 50) {
    for (size_t vertex = facet + 12; vertex < facet + 48; vertex += 12) {
      float p[3];
      std::memcpy(p, &bytes[vertex], sizeof p);
      p[0] += 100, p[1] += 100, p[2] += 20;
      std::memcpy(&bytes[vertex], p, sizeof p);
    }
  }
  return bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- Support geometry checks (--check) ----
//
// Both work on rasters of the layers: cells of one step (internal units),
// a cell belonging to a layer when its centre lies inside the layer's
// contours by the non-zero winding rule (overlapping beams shells count once).

using Ring = std::vector<std::pair<int32_t, int32_t>>;

struct MRaster {
  int64_t X0 = 0, Y0 = 0, Step = 1000;
  int W = 0, H = 0;
  std::vector<uint8_t> Cells;
  bool At(int i, int j) const { return i >= 0 && j >= 0 && i < W && j < H && Cells[size_t(j) * W + i] != 0; }
  double CentreX(int i) const { return double(X0) + (i + 0.5) * double(Step); }
  double CentreY(int j) const { return double(Y0) + (j + 0.5) * double(Step); }
};

struct MSlicedLayer {
  int32_t Z = 0;
  std::vector<Ring> Rings;
};

// Every layer of a slice file, its contours as rings (empty on failure).
std::vector<MSlicedLayer> ReadSlicedLayers(const fs::path& file) {
  std::vector<MSlicedLayer> layers;
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  if (!io || !io->Open(file.wstring(), 0) || !io->DoReadHeader(0)) return layers;
  M2DSlice slice;
  while (!io->AtEnd() && io->ReadLayer(slice, false)) {
    MSlicedLayer& layer = layers.emplace_back();
    layer.Z = slice.Height.Z;
    for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
      Ring& ring = layer.Rings.emplace_back();
      const auto* p = c->FirstPoint;
      if (p == nullptr) continue;
      do {
        ring.emplace_back(p->X, p->Y);
        p = p->Next;
      } while (p != c->FirstPoint);
    }
  }
  return layers;
}

// Fills r (its frame set) from the rings, non-zero winding at cell centres.
void FillRaster(const std::vector<Ring>& rings, MRaster& r) {
  r.Cells.assign(size_t(r.W) * r.H, 0);
  std::vector<std::pair<double, int>> crossings;
  for (int j = 0; j < r.H; ++j) {
    const double y = r.CentreY(j);
    crossings.clear();
    for (const Ring& ring : rings) {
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
bool DiscFull(const MRaster& r, int i, int j, int radius) {
  for (int dj = -radius; dj <= radius; ++dj)
    for (int di = -radius; di <= radius; ++di)
      if (di * di + dj * dj <= radius * radius && !r.At(i + di, j + dj)) return false;
  return true;
}

// True when some cell of r within radius cells of (i, j) is set.
bool DiscTouches(const MRaster& r, int i, int j, int radius) {
  for (int dj = -radius; dj <= radius; ++dj)
    for (int di = -radius; di <= radius; ++di)
      if (di * di + dj * dj <= radius * radius && r.At(i + di, j + dj)) return true;
  return false;
}

struct MPointAt {
  int32_t X, Y, Z;
};

// The support points of the run, by ascending z.
std::vector<MPointAt> SupportPointsOf(Driver::MRoadRun& run) {
  std::vector<MPointAt> points;
  for (const MSharedDataLayer& layer : run.Grid().Points().Part().Layers())
    for (const MIslandRecord& island : layer.Islands)
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next)
        points.push_back({e->Data.X, e->Data.Y, e->Data.Z});
  std::stable_sort(points.begin(), points.end(), [](const MPointAt& a, const MPointAt& b) { return a.Z < b.Z; });
  return points;
}

// The points with z in [zLow, zHigh].
std::vector<MPointAt> PointsBetween(const std::vector<MPointAt>& points, int64_t zLow, int64_t zHigh) {
  std::vector<MPointAt> out;
  auto it = std::lower_bound(points.begin(), points.end(), zLow,
                             [](const MPointAt& p, int64_t z) { return p.Z < z; });
  for (; it != points.end() && it->Z <= zHigh; ++it) out.push_back(*it);
  return out;
}

double NearestDistance(const std::vector<MPointAt>& points, double x, double y) {
  double best = std::numeric_limits<double>::infinity();
  for (const MPointAt& p : points) best = std::min(best, std::hypot(p.X - x, p.Y - y));
  return best;
}

// The raster frame over every ring of the layers, grown by margin.
MRaster FrameOf(const std::vector<const std::vector<MSlicedLayer>*>& sets, int64_t margin) {
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (const auto* layers : sets)
    for (const MSlicedLayer& layer : *layers)
      for (const Ring& ring : layer.Rings)
        for (const auto& [x, y] : ring) {
          minX = std::min<int64_t>(minX, x), maxX = std::max<int64_t>(maxX, x);
          minY = std::min<int64_t>(minY, y), maxY = std::max<int64_t>(maxY, y);
        }
  MRaster r;
  if (minX > maxX) return r;
  minX -= margin, minY -= margin, maxX += margin, maxY += margin;
  // 0.1 mm cells, coarser for large parts (at most about 1000 cells a side).
  r.Step = std::max<int64_t>(1000, (std::max(maxX - minX, maxY - minY) + 999) / 1000);
  r.X0 = minX, r.Y0 = minY;
  r.W = int((maxX - minX) / r.Step + 1), r.H = int((maxY - minY) / r.Step + 1);
  return r;
}

struct MGeometryCheckSettings {
  int32_t LayerThickness = 0, MarginToPart = 0, Penetration = 0, TopConnectionWidth = 0;
  int32_t InteriorRadius = 0, BorderRadius = 0;
  double SelfSupportAngle = 30.0;  // degrees from the horizontal
  bool Zones = false;              // no-support zones: coverage is not expected everywhere
};

// Re-slices the first ";SOLID" STL output and measures, per part layer, the
// support area inside the part shrunk by MarginToPart, outside the contact
// tips (a cylinder of radius MarginToPart + TopConnectionWidth around every
// support point, from MarginToPart + one layer below it to Penetration +
// MarginToPart + one layer above it). Fails above 1 mm2 in a layer.
bool CheckSupportsOutsidePart(const fs::path& supports, const std::vector<MSlicedLayer>& part,
                              const std::vector<MPointAt>& points, const MGeometryCheckSettings& s) {
  MStlBase mesh;
  {
    MStlReader reader;
    reader.Path = supports.wstring();
    reader.Scale = 10000.0;
    reader.SetTarget(mesh);
    if (!reader.Read() || mesh.Points().First == nullptr) {
      std::printf("check: supports inside the part: %s does NOT load\n", supports.filename().string().c_str());
      return false;
    }
  }
  std::string file = (fs::temp_directory_path() / "vorpex-reslice-XXXXXX").string();
  const int fd = ::mkstemp(file.data());
  if (fd < 0) return false;
  ::close(fd);
  const int sliced = SliceMeshToSliceFile(mesh, s.LayerThickness, 0, 0, mesh.Points().First->Data.Z,
                                          mesh.Points().Last->Data.Z, Platform::Utf8ToWString(file));
  const std::vector<MSlicedLayer> support = ReadSlicedLayers(file);
  std::error_code ec;
  fs::remove(file, ec);
  std::map<int32_t, const MSlicedLayer*> supportAt;
  for (const MSlicedLayer& layer : support) supportAt[layer.Z] = &layer;

  MRaster frame = FrameOf({&part}, int64_t(s.MarginToPart) + 10000);
  const int marginCells = int(s.MarginToPart / frame.Step);
  const double tip = double(s.MarginToPart) + s.TopConnectionWidth;
  const double cellArea = double(frame.Step) * frame.Step / 1e8;  // mm2
  double worst = 0, total = 0;
  int32_t worstZ = 0;
  uint64_t layersCompared = 0;
  for (const MSlicedLayer& layer : part) {
    const auto found = supportAt.find(layer.Z);
    if (found == supportAt.end() || found->second->Rings.empty()) continue;
    ++layersCompared;
    MRaster p = frame, q = frame;
    FillRaster(layer.Rings, p);
    FillRaster(found->second->Rings, q);
    const std::vector<MPointAt> near = PointsBetween(points, int64_t(layer.Z) - s.Penetration - s.MarginToPart -
                                                                  s.LayerThickness,
                                                     int64_t(layer.Z) + s.MarginToPart + s.LayerThickness);
    double area = 0;
    for (int j = 0; j < p.H; ++j)
      for (int i = 0; i < p.W; ++i)
        if (q.At(i, j) && p.At(i, j) && DiscFull(p, i, j, marginCells) &&
            NearestDistance(near, p.CentreX(i), p.CentreY(j)) > tip)
          area += cellArea;
    total += area;
    if (area > worst) worst = area, worstZ = layer.Z;
  }
  const bool ok = sliced == SliceMeshOk && layersCompared > 0 && worst <= 1.0;
  std::printf("check: supports inside the part (shrunk by MarginToPart %.2f mm, %.2f mm cells): %s re-sliced into "
              "%zu layers, %llu compared; largest intruding area %.3f mm2 (z %.3f mm), all layers %.3f mm2%s\n",
              s.MarginToPart / 1e4, frame.Step / 1e4, supports.filename().string().c_str(), support.size(),
              static_cast<unsigned long long>(layersCompared), worst, worstZ / 1e4, total,
              ok ? "" : sliced != SliceMeshOk ? " (re-slicing FAILED)" : " FAILED");
  return ok;
}

// Every cell of a layer farther than the self-supporting overhang
// (LayerThickness / tan(angle)) from the layer below must lie within 1.1 x
// the influence radius (the larger of interior and border; fails beyond
// 1.2 x) of a support
// point (horizontal distance) from 1.1 x that radius below it to three
// layers above it (a point holds the slope that climbs from it), or within
// 1.1 x that radius of the layer below (the part's own material bears an
// overhang next to it, as beside a mushroom's stem). A part's first layer counts as
// down-facing unless it rests on the platform.
bool CheckDownFacingCovered(const std::vector<MSlicedLayer>& part, const std::vector<MPointAt>& points,
                            const MGeometryCheckSettings& s) {
  MRaster frame = FrameOf({&part}, 10000);
  const double overhang = s.LayerThickness / std::tan(s.SelfSupportAngle * 3.14159265358979323846 / 180.0);
  // One cell more for the rasters' own error.
  const int overhangCells = int(std::ceil(overhang / frame.Step)) + 1;
  const double radius = std::max(s.InteriorRadius, s.BorderRadius);
  const double cellArea = double(frame.Step) * frame.Step / 1e8;
  double downArea = 0, uncoveredArea = 0, heldArea = 0, worstRatio = 0, worstX = 0, worstY = 0;
  int32_t worstZ = 0;
  MRaster below = frame;
  below.Cells.assign(size_t(frame.W) * frame.H, 0);
  for (size_t k = 0; k < part.size(); ++k) {
    MRaster here = frame;
    FillRaster(part[k].Rings, here);
    const bool onPlatform = k == 0 && part[k].Z <= 2 * s.LayerThickness;
    if (!onPlatform) {
      const std::vector<MPointAt> near = PointsBetween(points, int64_t(part[k].Z) - int64_t(1.1 * radius),
                                                       int64_t(part[k].Z) + 3 * s.LayerThickness);
      for (int j = 0; j < here.H; ++j)
        for (int i = 0; i < here.W; ++i) {
          if (!here.At(i, j) || below.At(i, j) || DiscTouches(below, i, j, overhangCells)) continue;
          downArea += cellArea;
          double ratio = NearestDistance(near, here.CentreX(i), here.CentreY(j)) / radius;
          // The part's own layer below bears what lies within the radius of it.
          if (ratio > 1.1 && DiscTouches(below, i, j, int(1.1 * radius / frame.Step))) {
            heldArea += cellArea;
            continue;
          }
          if (ratio > 1.1) uncoveredArea += cellArea;
          if (ratio > worstRatio)
            worstRatio = ratio, worstX = here.CentreX(i), worstY = here.CentreY(j), worstZ = part[k].Z;
        }
    }
    below = std::move(here);
  }
  // "About 1.1 x": the rasters and the contact window's moves leave a little
  // over it; no cell may lie beyond 1.2 x.
  const bool ok = s.Zones || worstRatio <= 1.2;
  std::printf("check: down-facing cover (influence radius %.2f mm, overhang %.3f mm, %.2f mm cells): down-facing "
              "%.2f mm2, held by the layer below %.3f mm2, farther than 1.1 x radius from every point and the layer below "
              "%.3f mm2, worst distance %.2f x radius (at %.2f, %.2f, %.3f mm)%s\n",
              radius / 1e4, overhang / 1e4, frame.Step / 1e4, downArea, heldArea, uncoveredArea, worstRatio,
              worstX / 1e4,
              worstY / 1e4, worstZ / 1e4,
              s.Zones ? " (no-support zones: not judged)" : ok ? "" : " FAILED");
  return ok;
}

// The first ";SOLID" STL among the outputs (empty: none).
fs::path SolidStlOutput(const std::vector<Driver::MRoadOutput>& outputs) {
  for (const Driver::MRoadOutput& output : outputs)
    if (!output.Split && Driver::SupportFormatOf(output.Path) == Driver::SupportFormat::Stl &&
        ReadBytes(output.Path).compare(0, 12, ";ISSUP;SOLID") == 0)
      return output.Path;
  return {};
}

// Both geometry checks on a finished run; false when one fails.
bool CheckSupportGeometry(Driver::MRoadRun& run, const Driver::MDriverSettings& points,
                          const Driver::MGridSettings& grid, const std::vector<Driver::MRoadOutput>& outputs,
                          bool zones) {
  const std::vector<MSlicedLayer> part = ReadSlicedLayers(run.Grid().Points().SlicePath());
  if (part.empty()) {
    std::printf("check: the part's layers do NOT read back\n");
    return false;
  }
  const std::vector<MPointAt> supportPoints = SupportPointsOf(run);
  MGeometryCheckSettings s;
  s.LayerThickness = points.LayerThickness;
  s.MarginToPart = grid.MarginToPart;
  s.Penetration = points.Penetration;
  s.TopConnectionWidth = points.TopConnectionWidth;
  s.InteriorRadius = points.PointInfluenceRegion;
  s.BorderRadius = points.BorderPointInfluenceRegion;
  s.SelfSupportAngle = points.MinimumSelfSupportAngle;
  s.Zones = zones;
  std::printf("check: %zu part layers, %zu support points\n", part.size(), supportPoints.size());
  bool ok = CheckDownFacingCovered(part, supportPoints, s);
  const fs::path solid = SolidStlOutput(outputs);
  if (solid.empty())
    std::printf("check: supports inside the part: no \";SOLID\" STL output (faces have no area); not measured\n");
  else
    ok = CheckSupportsOutsidePart(solid, part, supportPoints, s) && ok;
  return ok;
}

// One run of the road with the given thread count (0: the OpenMP default)
// and point cache (empty: none), its outputs in dir.
// reused: whether the points came from the cache (may be null).
int RunOnce(const MEngineSettings& settings, int threads, const Options& o, const fs::path& dir,
            const fs::path& baseplate, const fs::path& cache, bool print, bool* reused = nullptr,
            bool* geometryOk = nullptr) {
  Driver::MDriverSettings points;
  Driver::MGridSettings grid;
  Driver::DriverSettingsFrom(settings, points, grid);
  if (threads > 0) {
    omp_set_num_threads(threads);
    points.ClassifierThreads = static_cast<uint32_t>(threads);
    grid.TeamSize = threads;
  }
  Driver::MRoadRun run(points, grid, false);
  run.SetOutputSettings(Driver::SupportOutputSettingsFrom(settings));
  std::vector<std::wstring> zones;
  for (const fs::path& z : o.Zones) zones.push_back(z.wstring());
  run.Grid().SetNoSupportZones(std::move(zones));
  if (!baseplate.empty()) run.Grid().SetBaseplateOutput(baseplate.wstring());
  std::vector<Driver::MRoadOutput> outputs = o.Outputs;
  for (Driver::MRoadOutput& output : outputs) output.Path = dir / output.Path;
  const int code = run.Run(o.Part, outputs, cache);
  if (reused != nullptr) *reused = run.Grid().Points().PointsReused();
  if (print && !o.SaveSlices.empty() && !run.Grid().Points().SlicePath().empty()) {
    const bool saved = Platform::ReplaceFileContents(o.SaveSlices, ReadBytes(run.Grid().Points().SlicePath()));
    std::printf("  part's layers %s %s\n", saved ? "saved as" : "NOT saved as", o.SaveSlices.string().c_str());
  }
  if (geometryOk != nullptr && code == 0)
    *geometryOk = CheckSupportGeometry(run, points, grid, outputs, !o.Zones.empty());
  if (!print) return code;
  for (int s = 0; s < static_cast<int>(Driver::RoadStage::Count); ++s) {
    const auto stage = static_cast<Driver::RoadStage>(s);
    std::printf("  %-16s %9.3f s\n", Driver::RoadStageName(stage), run.StageSeconds(stage));
  }
  {
    // Every layer's islands, points and final marks; the swept mark too
    // when the reinforcement stage ran.
    const bool reinforced = run.Grid().Reinforcement() != nullptr;
    const uint32_t mask = ReadyIslands | ReadyPoints | ReadyFinal | (reinforced ? ReadyReinforcementSwept : 0u);
    uint64_t marked = 0;
    for (const MSharedDataLayer& layer : run.Grid().Points().Part().Layers()) marked += layer.IsReady(mask) ? 1 : 0;
    std::printf("  ready marks (islands, points, final%s) set on %llu of %llu layers; reinforcement %s\n",
                reinforced ? ", swept" : "", static_cast<unsigned long long>(marked),
                static_cast<unsigned long long>(run.Grid().Points().Part().LayerCount()),
                reinforced ? "analysed" : "off");
  }
  if (MDiamondGrid* g = run.Grid().Grid()) {
    std::printf("  lattice State %d\n", static_cast<int>(g->State));
    std::printf("  lattice: %llu levels of %llu x %llu nodes, %zu + %zu + %zu connections\n",
                static_cast<unsigned long long>(g->LevelCount), static_cast<unsigned long long>(g->CellsPerRow),
                static_cast<unsigned long long>(g->RowCount), g->RegularConnections.size(),
                g->VerticalConnections.size(), g->DownwardsConnections.size());
  }
  if (code == 0) {
    for (const Driver::MRoadOutput& output : outputs)
      std::printf("  output: %s%s\n", output.Path.string().c_str(), output.Split ? "/ (17 files)" : "");
    std::printf("  first output's area %.1f mm2\n", run.Properties().Area / 1e8);
  }
  if (!run.Grid().Zones().FailedPath().empty())
    std::fprintf(stderr, "vorpex_road: no-support zone %s: code %d\n",
                 Platform::WStringToUtf8(run.Grid().Zones().FailedPath()).c_str(), code);
  if (!run.OutputError().empty()) std::fprintf(stderr, "vorpex_road: %s\n", run.OutputError().c_str());
  return code;
}

bool CheckStl(const fs::path& output, bool closed) {
  const std::string bytes = ReadBytes(output);
  if (bytes.size() < 84) {
    std::printf("check: %s is shorter than an STL header\n", output.string().c_str());
    return false;
  }
  uint32_t facets = 0;
  std::memcpy(&facets, bytes.data() + 80, 4);
  const bool sized = bytes.size() == 84 + 50ull * facets;
  std::printf("check: %s: %u facets, %zu bytes, size 84 + 50 x facets: %s\n", output.filename().string().c_str(),
              facets, bytes.size(), sized ? "yes" : "NO");
  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  std::string path = output.string();
  stl_open(&stl, path.data());
  bool loaded = stl_get_error(&stl) == 0;
  if (loaded) stl_check_facets_exact(&stl);
  loaded = loaded && stl_get_error(&stl) == 0 && stl.stats.number_of_facets == static_cast<int>(facets);
  bool ok = sized && loaded;
  if (loaded) {
    const long long open = 3LL * stl.stats.number_of_facets - stl.stats.connected_edges;
    stl_calculate_volume(&stl);
    std::printf("check: admesh loads %d facets; open edges %lld; volume %.3f\n", stl.stats.number_of_facets, open,
                stl.stats.volume);
    if (closed) ok = ok && open == 0 && stl.stats.volume > 0;
  } else {
    std::printf("check: admesh does NOT load the file with %u facets\n", facets);
  }
  stl_close(&stl);
  return ok;
}

// Reads every layer back with the format's reader.
bool CheckSlice(const fs::path& file) {
  const Driver::SupportFormat format = Driver::SupportFormatOf(file);
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(format == Driver::SupportFormat::Slc   ? 4
                                                 : format == Driver::SupportFormat::Sli ? 3
                                                                                        : 0);
  if (!io || !io->Open(file.wstring(), 0) || !io->DoReadHeader(0)) {
    std::printf("check: %s does NOT open as a slice file\n", file.string().c_str());
    return false;
  }
  uint64_t layers = 0;
  M2DSlice slice;
  while (!io->AtEnd() && io->ReadLayer(slice, true)) ++layers;
  const int64_t declared = io->DeclaredLayerCount();
  const bool ok = layers > 0 && (declared < 0 || uint64_t(declared) == layers);
  std::printf("check: %s: %llu layers read back (header: %lld)%s\n", file.filename().string().c_str(),
              static_cast<unsigned long long>(layers), static_cast<long long>(declared), ok ? "" : " MISMATCH");
  return ok;
}

// The files an output made: the file, or the component files of a split.
std::vector<fs::path> FilesOf(const fs::path& path, bool split) {
  if (!split) return {path};
  std::vector<fs::path> files;
  const std::string ext = path.extension().string();
  for (const std::string& name : Driver::ComponentNames())
    if (fs::exists(path / (name + ext))) files.push_back(path / (name + ext));
  return files;
}

bool CheckOutputs(const Options& o) {
  bool ok = true;
  for (const Driver::MRoadOutput& output : o.Outputs) {
    for (const fs::path& file : FilesOf(o.Out / output.Path, output.Split)) {
      switch (Driver::SupportFormatOf(file)) {
        case Driver::SupportFormat::Stl: {
          // A solid (beams) STL must be closed.
          const bool solid = ReadBytes(file).compare(0, 12, ";ISSUP;SOLID") == 0;
          ok = CheckStl(file, solid) && ok;
          break;
        }
        case Driver::SupportFormat::Nes: {
          const std::string bytes = ReadBytes(file);
          const bool nes = bytes.size() > 84 && bytes.compare(0, 3, "NES") == 0;
          std::printf("check: %s: %zu bytes%s\n", file.filename().string().c_str(), bytes.size(),
                      nes ? "" : ", NOT a NES file");
          ok = ok && nes;
          break;
        }
        default: ok = CheckSlice(file) && ok;
      }
    }
  }
  if (!o.Baseplate.empty()) ok = CheckStl(o.Baseplate, true) && ok;
  return ok;
}

// --job: one run of the part through VorpexJob, to out/supports.stl with
// its run log beside it.
int RunJobMode(const Options& o) {
  VyrVorpexParameters set;
  std::string error;
  if (!o.Parameters.empty()) {
    if (!Driver::LoadRoadParameters(o.Parameters, o.Overrides, set, error)) {
      std::fprintf(stderr, "vorpex_road: %s\n", error.c_str());
      return kUsage;
    }
  } else {
    set.SetDefaults(kSystemTechnologyMask);
    for (const std::string& override : o.Overrides) {
      if (!ApplyParameterOverride(set, override, error)) {
        std::fprintf(stderr, "vorpex_road: %s\n", error.c_str());
        return kUsage;
      }
    }
  }
  std::error_code ec;
  fs::create_directories(o.Out, ec);
  if (!fs::is_directory(o.Out)) {
    std::fprintf(stderr, "vorpex_road: cannot make the output folder %s\n", o.Out.string().c_str());
    return kUsage;
  }
  const fs::path output = o.Out / "supports.stl";
  const fs::path log = o.Out / "supports_log.xml";
  std::unique_ptr<VorpexJob, void (*)(VorpexJob*)> job(CreateVorpexJob(kSystemTechnologyMask), DestroyVorpexJob);
  if (!job) {
    std::fprintf(stderr, "vorpex_road: the job cannot be created\n");
    return 1;
  }
  job->Parameters.CopyUnlockedFrom(set);
  const std::wstring part = o.Part.wstring();
  job->AddPart(part.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(output.wstring(), 0);
  const uint32_t threads = o.Threads > 0 ? static_cast<uint32_t>(o.Threads) : HardwareThreads();
  ScopedHardwareThreads scoped(threads);
  omp_set_num_threads(static_cast<int>(threads));
  std::printf("vorpex_road --job: %s with %s, %u threads\n", o.Part.string().c_str(),
              o.Parameters.empty() ? "the default parameters" : o.Parameters.string().c_str(), threads);
  bool ok = false;
  {
    VorpexCMDLogger logger;
    logger.AttachLogFile(log.wstring());
    logger.CollectSystemInfo();
    const auto start = std::chrono::steady_clock::now();
    ok = job->Run(&logger);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  run              %9.3f s\n  verdict: %s\n", seconds,
                Platform::WStringToUtf8(logger.Status.OperationInfo).c_str());
    for (const LogMessage& message : logger.Errors) {
      std::fprintf(stderr, "vorpex_road: %s\n", Platform::WStringToUtf8(message.Description).c_str());
      for (const std::wstring& line : message.SubInfo)
        std::fprintf(stderr, "vorpex_road:   %s\n", Platform::WStringToUtf8(line).c_str());
    }
  }  // the logger writes the run log a last time here
  std::printf("  output: %s\n  run log: %s\n", output.string().c_str(), log.string().c_str());
  if (!ok) return 1;
  if (o.Check && !CheckStl(output, false)) return kCheckFailed;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "--write-torus") {
    int64_t facets = 20000;
    if (args.size() == 3) {
      char* end = nullptr;
      facets = std::strtoll(args[2].c_str(), &end, 10);
      if (end == args[2].c_str() || *end != '\0' || facets < 100 || facets > 100000000) {
        std::fprintf(stderr, "vorpex_road: the torus takes 100 to 100000000 facets, not \"%s\"\n", args[2].c_str());
        return kUsage;
      }
    }
    if (!Platform::ReplaceFileContents(args[1], LiftedTorus(facets))) {
      std::fprintf(stderr, "vorpex_road: cannot write %s\n", args[1].c_str());
      return kUsage;
    }
    return 0;
  }
  Options o;
  std::vector<std::string> positional;
  bool jobMode = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--job") {
      jobMode = true;
    } else if (a == "--threads" && i + 1 < args.size()) {
      if (!ParseThreads(args[++i], o.Threads)) {
        std::fprintf(stderr, "vorpex_road: --threads takes a count from 1 to 1024, not \"%s\"\n", args[i].c_str());
        return kUsage;
      }
    } else if (a == "--set" && i + 1 < args.size()) {
      o.Overrides.push_back(args[++i]);
    } else if (a == "--cache" && i + 1 < args.size()) {
      o.Cache = args[++i];
    } else if (a == "--zone" && i + 1 < args.size()) {
      o.Zones.push_back(args[++i]);
    } else if (a == "--save-slices" && i + 1 < args.size()) {
      o.SaveSlices = args[++i];
    } else if (a == "--baseplate" && i + 1 < args.size()) {
      o.Baseplate = args[++i];
    } else if ((a == "--output" || a == "--split") && i + 1 < args.size()) {
      const fs::path name = args[++i];
      const Driver::SupportFormat format = Driver::SupportFormatOf(name);
      const bool split = a == "--split";
      const bool slice = format == Driver::SupportFormat::Slc || format == Driver::SupportFormat::Sli ||
                         format == Driver::SupportFormat::Cli;
      if (format == Driver::SupportFormat::Other || (split && !slice) || name.is_absolute() ||
          !name.has_filename()) {
        std::fprintf(stderr, "vorpex_road: %s takes a name inside the output folder ending in %s, not \"%s\"\n",
                     a.c_str(), split ? ".slc, .sli or .cli" : ".stl, .slc, .sli, .cli or .nes", args[i].c_str());
        return kUsage;
      }
      o.Outputs.push_back({name, split});
    } else if (a == "--check") {
      o.Check = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vorpex_road: unknown option \"%s\"\n", a.c_str());
      PrintUsage();
      return kUsage;
    } else {
      positional.push_back(a);
    }
  }
  if (jobMode) {
    const bool driverOnly =
        !o.Cache.empty() || !o.Zones.empty() || !o.Baseplate.empty() || !o.Outputs.empty();
    if (positional.size() < 2 || positional.size() > 3 || driverOnly) {
      PrintUsage();
      return kUsage;
    }
    o.Part = positional[0];
    o.Out = positional[1];
    if (positional.size() == 3) o.Parameters = positional[2];
    SetEngineSwitchesForRun();
    EnableNestedParallelism();
    return RunJobMode(o);
  }
  if (positional.size() != 3) {
    PrintUsage();
    return kUsage;
  }
  o.Part = positional[0];
  o.Parameters = positional[1];
  o.Out = positional[2];

  SetEngineSwitchesForRun();
  EnableNestedParallelism();
  VyrVorpexParameters set;
  MEngineSettings settings;
  std::string error;
  if (!Driver::LoadRoadParameters(o.Parameters, o.Overrides, set, error) ||
      !Driver::ConvertRoadParameters(set, settings, error) || !Driver::CheckFirstRoad(settings, error)) {
    std::fprintf(stderr, "vorpex_road: %s\n", error.c_str());
    return kUsage;
  }
  if (!o.Baseplate.empty() &&
      (settings.Grid.Foundation != FoundationKindBaseplate ||
       Driver::SupportFormatOf(o.Baseplate) != Driver::SupportFormat::Stl)) {
    std::fprintf(stderr, "vorpex_road: --baseplate takes an .stl file and Grid/FoundationType Baseplate\n");
    return kUsage;
  }
  if (o.Outputs.empty()) o.Outputs.push_back({"supports.stl", false});
  std::error_code ec;
  fs::create_directories(o.Out, ec);
  if (!fs::is_directory(o.Out)) {
    std::fprintf(stderr, "vorpex_road: cannot make the output folder %s\n", o.Out.string().c_str());
    return kUsage;
  }
  std::printf("vorpex_road: %s with %s, %s threads\n", o.Part.string().c_str(), o.Parameters.string().c_str(),
              o.Threads > 0 ? std::to_string(o.Threads).c_str() : "default");
  bool geometryOk = true;
  const int code = RunOnce(settings, o.Threads, o, o.Out, o.Baseplate, o.Cache, true, nullptr,
                           o.Check ? &geometryOk : nullptr);
  std::printf("result code %d\n", code);
  if (code != 0 || !o.Check) return code;

  bool ok = CheckOutputs(o) && geometryOk;
  for (int threads : {1, 2, 8}) {
    const fs::path again = o.Out / ("threads" + std::to_string(threads));
    fs::remove_all(again, ec);
    fs::create_directories(again, ec);
    const fs::path plate = o.Baseplate.empty() ? fs::path() : again / o.Baseplate.filename();
    // Without the cache: every repeat computes its points.
    const int repeated = RunOnce(settings, threads, o, again, plate, {}, false);
    bool same = repeated == 0;
    for (const Driver::MRoadOutput& output : o.Outputs) {
      const std::vector<fs::path> first = FilesOf(o.Out / output.Path, output.Split);
      const std::vector<fs::path> second = FilesOf(again / output.Path, output.Split);
      same = same && first.size() == second.size();
      for (size_t k = 0; same && k < first.size(); ++k)
        same = first[k].filename() == second[k].filename() && ReadBytes(first[k]) == ReadBytes(second[k]);
    }
    if (!plate.empty()) same = same && ReadBytes(plate) == ReadBytes(o.Baseplate);
    std::printf("check: %d threads: result %d, bytes %s\n", threads, repeated, same ? "identical" : "DIFFER");
    ok = ok && same;
    fs::remove_all(again, ec);
  }
  if (!o.Cache.empty()) {
    // The first run wrote the cache (or read it); this one reads it.
    const fs::path again = o.Out / "cache-reuse";
    fs::remove_all(again, ec);
    fs::create_directories(again, ec);
    const fs::path plate = o.Baseplate.empty() ? fs::path() : again / o.Baseplate.filename();
    bool reused = false;
    const int repeated = RunOnce(settings, o.Threads, o, again, plate, o.Cache, false, &reused);
    bool same = repeated == 0 && reused;
    for (const Driver::MRoadOutput& output : o.Outputs) {
      const std::vector<fs::path> first = FilesOf(o.Out / output.Path, output.Split);
      const std::vector<fs::path> second = FilesOf(again / output.Path, output.Split);
      same = same && first.size() == second.size();
      for (size_t k = 0; same && k < first.size(); ++k)
        same = first[k].filename() == second[k].filename() && ReadBytes(first[k]) == ReadBytes(second[k]);
    }
    if (!plate.empty()) same = same && ReadBytes(plate) == ReadBytes(o.Baseplate);
    std::printf("check: point cache %s: result %d, bytes %s\n", reused ? "reused" : "NOT reused", repeated,
                same ? "identical" : "DIFFER");
    ok = ok && same;
    fs::remove_all(again, ec);
  }
  std::printf("check: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : kCheckFailed;
}
