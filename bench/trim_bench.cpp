// No-support trimming: the layer test with n segments on one layer (every
// segment tied to the one probe point, so that point collects n line
// references), and the triangle sweep of 10 000 connections against a
// sphere-shaped zone of about 100 000 triangles. Inputs from fixed seeds.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <list>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "lattice/ConnectionTrimmer.h"
#include "mesh/Slice.h"

namespace {

using namespace Vorpex;

// A zone layer: a toothed disc of radius 50 mm round the origin, 400 points.
void ZoneLayer(M2DSliceContourLayer& layer) {
  const bench::Ring ring = bench::Circle(0, 0, 500000, 400, true, 0.1, 12);
  M2DSliceContour* c = layer.AddContour();
  for (const auto& [x, y] : ring) c->AppendPoint(x, y, nullptr);
}

// n segments crossing z = 0, scattered over a square of 120 mm.
std::vector<TrimSegment> CrossingSegments(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int32_t> xy(-600000, 600000);
  std::uniform_int_distribution<int32_t> lean(-20000, 20000);
  std::vector<TrimSegment> out(n);
  for (TrimSegment& s : out) {
    const int32_t x = xy(rng), y = xy(rng);
    s = TrimSegment{{{x, y, -10000}, {x + lean(rng), y + lean(rng), 10000}}};
  }
  return out;
}

void BM_LayerTest(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  M2DSlice layer;
  ZoneLayer(layer.Contours);
  const std::vector<TrimSegment> segments = CrossingSegments(n, 7);
  std::vector<size_t> active(n);
  for (size_t i = 0; i < n; ++i) active[i] = i;
  ConnectionTrimmer trimmer(nullptr, 0, nullptr, nullptr);
  size_t hits = 0;
  for (auto _ : state) {
    hits = trimmer.TestLayer(layer.Contours, 0, segments.data(), active).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(BM_LayerTest)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond)->Complexity();

// A closed sphere of radius r round (0, 0, r + 10 mm): rings x sectors x 2
// triangles (outward facing), 9 int32 each.
std::vector<int32_t> SphereTriangles(int rings, int sectors, double r) {
  auto at = [&](int i, int j, int32_t* out) {
    const double theta = M_PI * i / rings, phi = 2 * M_PI * j / sectors;
    out[0] = static_cast<int32_t>(std::lround(r * std::sin(theta) * std::cos(phi)));
    out[1] = static_cast<int32_t>(std::lround(r * std::sin(theta) * std::sin(phi)));
    out[2] = static_cast<int32_t>(std::lround(r + 100000 - r * std::cos(theta)));
  };
  std::vector<int32_t> out;
  int32_t a[3], b[3], c[3], d[3];
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sectors; ++j) {
      at(i, j, a);
      at(i + 1, j, b);
      at(i + 1, j + 1, c);
      at(i, j + 1, d);
      for (const int32_t* p : {a, b, c, a, c, d}) out.insert(out.end(), p, p + 3);
    }
  }
  return out;
}

// 10 000 downward connections, 2 mm long, over the sphere's box.
std::list<MDownwardsConnection> Connections(size_t n, double r) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int32_t> xy(-static_cast<int32_t>(r * 1.2), static_cast<int32_t>(r * 1.2));
  std::uniform_int_distribution<int32_t> z(90000, static_cast<int32_t>(2 * r + 110000));
  std::list<MDownwardsConnection> list;
  for (size_t i = 0; i < n; ++i) {
    MDownwardsConnection& c = list.emplace_back();
    const int32_t x = xy(rng), y = xy(rng), lower = z(rng);
    c.Points = {{x, y, lower + 20000}, {x, y, lower}};
  }
  return list;
}

void BM_TriangleSweep(benchmark::State& state) {
  const double r = 400000;
  const std::vector<int32_t> sphere = SphereTriangles(224, 224, r);
  uint64_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::list<MDownwardsConnection> list = Connections(10000, r);
    state.ResumeTiming();
    ConnectionTrimmer trimmer(sphere.data(), sphere.size() / 9, nullptr, nullptr);
    removed = trimmer.Trim(list, LastSegmentOfDownward);
    benchmark::DoNotOptimize(removed);
  }
  state.counters["triangles"] = static_cast<double>(sphere.size() / 9);
  state.counters["removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_TriangleSweep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  return 0;
}
