// The line offsetter on a layer like a slice through a part: a toothed outer
// contour with round holes, the region being the left half of the layer moved
// inward (the area already supported), grown through the layer. Time per call
// against the vertex count (d = 10 spacings) and against the distance (about
// 4,000 vertices). Spacing 1000 units (0.1 mm beam).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/BenchSupport.h"
#include "geometry/Border.h"
#include "geometry/LineOffsetter.h"
#include "geometry/Offsetter.h"

namespace {

using namespace Vorpex;

constexpr int kSpacing = 1000;

void AddCircle(Border& b, double cx, double cy, double radius, int n, bool clockwise, double wobble = 0,
               int teeth = 0) {
  BorderContour* c = b.AddContour();
  for (const auto& [x, y] : bench::Circle(cx, cy, radius, n, clockwise, wobble, teeth)) c->AppendPoint(x, y, nullptr);
  c->Orientation = clockwise ? 1 : 0;
}

struct Layer {
  Border Allowed;
  Border Region;
  size_t Vertices = 0;
};

// About `vertices` points: half on the outline (radius 20 mm, 60 teeth), the
// rest on holes of 100 points on a grid.
void MakeLayer(Layer& layer, int vertices) {
  layer.Allowed.Clear();
  AddCircle(layer.Allowed, 0, 0, 200000, vertices / 2, true, 0.05, 60);
  const int holes = vertices / 2 / 100;
  const int side = int(std::ceil(std::sqrt(double(holes))));
  int made = 0;
  for (int gx = 0; gx < side && made < holes; ++gx) {
    for (int gy = 0; gy < side && made < holes; ++gy, ++made) {
      const double x = (gx - (side - 1) / 2.0) * 240000.0 / side, y = (gy - (side - 1) / 2.0) * 240000.0 / side;
      AddCircle(layer.Allowed, x, y, 40000.0 / side, 100, false);
    }
  }
  layer.Vertices = 0;
  for (const BorderContour* c = layer.Allowed.FirstContour; c; c = c->Next) layer.Vertices += c->PointCount;
  // Region: the left half of the layer, 15 spacings inside it.
  OffsetOptions o;
  o.RoundJoins = 1;
  Border shrunk, half;
  OffsetBorder(layer.Allowed, shrunk, 15 * kSpacing, &o);
  BorderContour* box = half.AddContour();
  for (auto [x, y] : {std::pair{-300000, -300000}, {-300000, 300000}, {0, 300000}, {0, -300000}})
    box->AppendPoint(x, y, nullptr);
  shrunk.Intersection(half, layer.Region);
}

void Run(benchmark::State& state, int vertices, int distance) {
  Layer layer;
  MakeLayer(layer, vertices);
  M2dLineOffsetter offsetter(kSpacing);
  Border output;
  offsetter.Run(layer.Region, layer.Allowed, output, distance);  // rows and spare lists warm
  const int64_t rebuildsBefore = offsetter.Rebuilds();
  for (auto _ : state) {
    offsetter.Run(layer.Region, layer.Allowed, output, distance);
    benchmark::DoNotOptimize(output.FirstContour);
  }
  state.counters["vertices"] = double(layer.Vertices);
  state.counters["rows"] = offsetter.RowCount();
  state.counters["rebuilds"] =
      benchmark::Counter(double(offsetter.Rebuilds() - rebuildsBefore), benchmark::Counter::kAvgIterations);
}

void BM_LineOffsetVertices(benchmark::State& state) { Run(state, int(state.range(0)), 10 * kSpacing); }
BENCHMARK(BM_LineOffsetVertices)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_LineOffsetDistance(benchmark::State& state) { Run(state, 4000, int(state.range(0)) * kSpacing); }
BENCHMARK(BM_LineOffsetDistance)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  return 0;
}
