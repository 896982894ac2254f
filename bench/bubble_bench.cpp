// Bubble packing of one layer (MBubblePackingPointFiller::Fill) at the
// default radii (interior 3 mm, border 1.5 mm, contact width 0.5 mm,
// no-support offset 2 mm):
// - a 100 x 100 mm flat overhang, nothing carried or covered;
// - a layer of 324 small round islands of 1.2 to 2.6 mm radius on a 5.5 mm
//   pitch, nothing carried or covered;
// - the bottom of the slice bench's torus (major radius 40 mm, minor 15 mm,
//   about 10^5 facets, 0.05 mm layers): its first layer, all overhang, and
//   the layer 1 mm higher over the layer below it, covered as far as that
//   layer grown by the overhang distance at 30 degrees (866 units).
// Reports milliseconds per layer, points per layer and per second, and the
// memory of the filler's grid (cells and the bubble and edge pools' blocks).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "geometry/Offsetter.h"
#include "mesh/MeshSlicer.h"
#include "mesh/SharedData.h"
#include "mesh/Slice.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/tests/support/TorusStl.h"
#include "points/BubbleFiller.h"

namespace {

using namespace Vorpex;

constexpr double kUnitsPerMm = 10000.0;
constexpr int32_t kInterior = 30000, kBorder = 15000, kContact = 5000, kNoSupport = 20000;
constexpr int32_t kLayerStep = 500;
constexpr int32_t kOverhang = 866;  // (int)(500 / tan(30 degrees))

struct LayerInput {
  Border L, P, V;
  std::vector<int32_t> ContourMap;
  std::size_t Islands = 0;
  int32_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
};

void AddPolygon(Border& b, const std::vector<std::pair<double, double>>& ring, bool clockwise) {
  BorderContour* c = b.AddContour();
  for (const auto& [x, y] : ring) c->AppendPoint(int32_t(std::lround(x)), int32_t(std::lround(y)), nullptr);
  c->Orientation = clockwise ? 1 : 0;
}

std::vector<std::pair<double, double>> Circle(double cx, double cy, double r, int n) {
  std::vector<std::pair<double, double>> ring;
  for (int i = 0; i < n; ++i) ring.emplace_back(cx + r * std::cos(-2 * M_PI * i / n), cy + r * std::sin(-2 * M_PI * i / n));
  return ring;
}

// Outer contours are islands in border order; each hole belongs to the
// island whose outer contour holds its first point (the smallest one).
void MapContours(LayerInput& in) {
  std::vector<const BorderContour*> outers;
  for (const BorderContour* c = in.L.FirstContour; c; c = c->Next) {
    if (c->Orientation == 1) outers.push_back(c);
  }
  in.Islands = outers.size();
  for (const BorderContour* c = in.L.FirstContour; c; c = c->Next) {
    int32_t island = 0;
    if (c->Orientation == 1) {
      island = int32_t(std::find(outers.begin(), outers.end(), c) - outers.begin());
    } else {
      for (std::size_t i = 0; i < outers.size(); ++i) {
        if (outers[i]->ClassifyPoint(c->FirstPoint->X, c->FirstPoint->Y) == 1) island = int32_t(i);
      }
    }
    in.ContourMap.push_back(island);
  }
  in.MinX = in.MinY = INT32_MAX;
  in.MaxX = in.MaxY = INT32_MIN;
  for (const BorderContour* c = in.L.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    do {
      in.MinX = std::min(in.MinX, p->X), in.MaxX = std::max(in.MaxX, p->X);
      in.MinY = std::min(in.MinY, p->Y), in.MaxY = std::max(in.MaxY, p->Y);
      p = p->Next;
    } while (p != c->FirstPoint);
  }
}

void FlatOverhang(LayerInput& in) {
  AddPolygon(in.L, {{0, 0}, {0, 1000000}, {1000000, 1000000}, {1000000, 0}}, true);
  MapContours(in);
}

void SmallIslands(LayerInput& in) {
  const double pitch = 5.5 * kUnitsPerMm;
  for (int i = 0; i < 18; ++i) {
    for (int j = 0; j < 18; ++j) {
      const double radius = (1.2 + 0.2 * ((i * 7 + j * 3) % 8)) * kUnitsPerMm;
      AddPolygon(in.L, Circle(i * pitch, j * pitch, radius, 32), true);
    }
  }
  MapContours(in);
}

// The torus slice at height z (internal units above the torus's bottom).
void TorusSlice(MStlBase& mesh, int32_t bottom, int32_t z, Border& out) {
  MTriangleZSweep sweep(&mesh);
  M2DSlice slice;
  MMeshPlaneSlicer slicer(sweep, slice);
  const int32_t height = bottom + z;
  slicer.SetCuttingHeight(height);
  sweep.MoveTo(height, height);
  slicer.SliceAll();
  CopyContoursToBorder(slice.Contours, out);
  out.Unify();
}

MStlBase& Torus(int32_t& bottom) {
  static MStlBase mesh;
  static int32_t low = 0;
  static bool read = false;
  if (!read) {
    std::istringstream stream(Vorpex::testing::TorusStl(100000));
    MStlReader reader;
    reader.Scale = kUnitsPerMm;
    reader.SetStream(&stream);
    reader.SetTarget(mesh);
    if (!reader.Read()) std::abort();
    low = mesh.Points().First->Data.Z;
    read = true;
  }
  bottom = low;
  return mesh;
}

void TorusLayer(LayerInput& in, bool first) {
  int32_t bottom = 0;
  MStlBase& mesh = Torus(bottom);
  const int32_t z = first ? kLayerStep / 2 : kLayerStep / 2 + 10000;
  TorusSlice(mesh, bottom, z, in.L);
  if (!first) {
    TorusSlice(mesh, bottom, z - kLayerStep, in.P);
    OffsetBorder(in.P, in.V, -kOverhang);
  }
  MapContours(in);
}

struct Figures {
  double MsPerLayer = 0, Points = 0, PointsPerSecond = 0, GridKiB = 0, Islands = 0;
};

std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> results;
  return results;
}

void FillLayer(benchmark::State& state, const std::string& name, void (*make)(LayerInput&)) {
  static std::map<std::string, std::unique_ptr<LayerInput>> inputs;
  std::unique_ptr<LayerInput>& in = inputs[name];
  if (!in) {
    in = std::make_unique<LayerInput>();
    make(*in);
  }
  MBubblePackingPointFiller filler(kInterior, kBorder, kContact, kNoSupport, in->MinX, in->MaxX, in->MinY, in->MaxY);
  MSharedDataLayer layer;
  layer.Islands.resize(in->Islands);
  layer.ContourMap = in->ContourMap;
  layer.MarkReady(ReadyIslands);
  Border F, second;
  uint64_t points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (MIslandRecord& island : layer.Islands) island.Points.Clear();
    state.ResumeTiming();
    // Fill tags L and clears the tags of P and V; both are rewritten alike
    // on every run, so the inputs serve every iteration.
    filler.Fill(layer, in->L, in->P, in->V, F, second);
    points = 0;
    for (const MIslandRecord& island : layer.Islands) points += island.Points.Count;
  }
  state.counters["points"] = double(points);
  state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["grid_KiB"] = double(filler.GridBytes()) / 1024.0;
  Figures& f = Results()[name];
  f.Points = double(points);
  f.GridKiB = double(filler.GridBytes()) / 1024.0;
  f.Islands = double(in->Islands);
}

void BM_FlatOverhang100mm(benchmark::State& state) { FillLayer(state, "flat overhang 100 x 100 mm", FlatOverhang); }
void BM_SmallIslands(benchmark::State& state) { FillLayer(state, "324 small islands", SmallIslands); }
void BM_TorusFirstLayer(benchmark::State& state) {
  FillLayer(state, "torus first layer", [](LayerInput& in) { TorusLayer(in, true); });
}
void BM_TorusOneMillimetreUp(benchmark::State& state) {
  FillLayer(state, "torus 1 mm up", [](LayerInput& in) { TorusLayer(in, false); });
}

BENCHMARK(BM_FlatOverhang100mm)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SmallIslands)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TorusFirstLayer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TorusOneMillimetreUp)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's wall time per iteration for the summary.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const double ms = r.GetAdjustedRealTime();  // in the run's unit, milliseconds here
      times[r.run_name.function_name] = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  Reporter reporter;
  if (!bench::RunBenchmarks(argc, argv, &reporter)) return 1;
  const std::pair<const char*, const char*> names[] = {
      {"BM_FlatOverhang100mm", "flat overhang 100 x 100 mm"},
      {"BM_SmallIslands", "324 small islands"},
      {"BM_TorusFirstLayer", "torus first layer"},
      {"BM_TorusOneMillimetreUp", "torus 1 mm up"},
  };
  for (const auto& [run, name] : names) {
    auto t = reporter.times.find(run);
    auto f = Results().find(name);
    if (t == reporter.times.end() || f == Results().end()) continue;
    std::printf("%-28s %8.3f ms/layer %7.0f points %10.0f points/s %5.0f islands grid %.1f KiB\n", name, t->second,
                f->second.Points, f->second.Points / (t->second / 1000.0), f->second.Islands, f->second.GridKiB);
  }
  return 0;
}
