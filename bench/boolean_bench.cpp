// Border booleans against Clipper 6.4 on the same inputs: 1,000 random
// polygons of 10-100 vertices, and a large layer like a slice through a dense
// mesh (a toothed outline with many round holes) against the same layer
// slightly moved. One row per engine: boolean2d (the engine of every job run),
// graph (the graph boolean, selected by the border switch) and clipper.
// Results are not simplified. Prints the CPU time ratio of each engine to
// Clipper.

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "geometry/Border.h"
#include "geometry/BorderBooleanGraph.h"

namespace {

using namespace Vorpex;

using bench::Circle;
using bench::Ring;

struct Dataset {
  std::string name;
  std::vector<Ring> a, b;  // clean regions: clockwise outers, counter-clockwise holes
  size_t vertices = 0;
};

Ring Star(std::mt19937_64& rng, double cx, double cy, double radius, int n) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double angle = -2 * M_PI * (i + 0.8 * unit(rng)) / n;
    const double rad = radius * (0.4 + 0.6 * unit(rng));
    r.push_back({int32_t(std::lround(cx + rad * std::cos(angle))), int32_t(std::lround(cy + rad * std::sin(angle)))});
  }
  return r;
}

// Cleans the raw rings into a region with the engine itself (outside timing).
std::vector<Ring> Clean(const std::vector<Ring>& rings) {
  Border border;
  for (const Ring& r : rings) {
    BorderContour* c = border.AddContour();
    for (const auto& [x, y] : r) c->AppendPoint(x, y, nullptr);
  }
  border.Unify();
  std::vector<Ring> out;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    Ring r;
    const BorderPoint* p = c->FirstPoint;
    do {
      r.push_back({p->X, p->Y});
      p = p->Next;
    } while (p != c->FirstPoint);
    out.push_back(r);
  }
  return out;
}

size_t Count(const std::vector<Ring>& rings) {
  size_t n = 0;
  for (const Ring& r : rings) n += r.size();
  return n;
}

Dataset RandomPolygons() {
  std::mt19937_64 rng(20260101);
  std::uniform_real_distribution<double> pos(0, 2000000), rad(20000, 60000);
  std::uniform_int_distribution<int> verts(10, 100);
  std::vector<Ring> a, b;
  for (int i = 0; i < 500; ++i) a.push_back(Star(rng, pos(rng), pos(rng), rad(rng), verts(rng)));
  for (int i = 0; i < 500; ++i) b.push_back(Star(rng, pos(rng), pos(rng), rad(rng), verts(rng)));
  Dataset d{"random1000", Clean(a), Clean(b)};
  d.vertices = Count(d.a) + Count(d.b);
  return d;
}

// A toothed outline of 20,000 points with about 200 round holes of 200 points
// each on a grid, against the same layer moved by 37 and 23 units (the next
// layer of a slice).
Dataset LargeLayer() {
  auto layer = [](int32_t dx, int32_t dy) {
    std::vector<Ring> rings;
    rings.push_back(Circle(dx, dy, 5000000, 20000, true, 0.02, 400));
    for (int gx = -8; gx <= 8; ++gx) {
      for (int gy = -8; gy <= 8; ++gy) {
        const double x = gx * 500000.0 + 120000 * (gy % 2), y = gy * 500000.0;
        if (std::hypot(x, y) > 4000000) continue;
        rings.push_back(Circle(dx + x, dy + y, 90000 + 20000 * ((gx + gy) & 3), 200, false));
      }
    }
    return rings;
  };
  Dataset d{"layer", layer(0, 0), layer(37, 23)};
  d.vertices = Count(d.a) + Count(d.b);
  return d;
}

const Dataset& Data(int which) {
  static const Dataset random = RandomPolygons();
  static const Dataset large = LargeLayer();
  return which == 0 ? random : large;
}

void Fill(Border& border, const std::vector<Ring>& rings) {
  for (const Ring& r : rings) {
    BorderContour* c = border.AddContour();
    for (const auto& [x, y] : r) c->AppendPoint(x, y, nullptr);
  }
}

// Clipper counts counter-clockwise rings positive: give it the rings reversed.
ClipperLib::Paths ToPaths(const std::vector<Ring>& rings) {
  ClipperLib::Paths paths;
  for (const Ring& r : rings) {
    ClipperLib::Path p;
    for (auto it = r.rbegin(); it != r.rend(); ++it) p.push_back(ClipperLib::IntPoint(it->first, it->second));
    paths.push_back(p);
  }
  return paths;
}

enum Op { kUnion, kIntersection, kDifference };
const char* const kOpNames[] = {"union", "intersection", "difference"};

// graphSwitch: the border switch during the run (0 Boolean2D, 1 the graph boolean).
void Ours(benchmark::State& state, int which, Op op, uint8_t graphSwitch) {
  const ScopedGraphBooleanForBorders engine(graphSwitch);
  const Dataset& d = Data(which);
  Border a, b;
  Fill(a, d.a);
  Fill(b, d.b);
  const BorderBooleanOptions noSimplify{};
  size_t out = 0;
  for (auto _ : state) {
    Border result;
    switch (op) {
      case kUnion: a.Union(b, result, &noSimplify); break;
      case kIntersection: a.Intersection(b, result, &noSimplify); break;
      case kDifference: a.Difference(b, result, &noSimplify); break;
    }
    out = size_t(result.ContourCount);
    benchmark::DoNotOptimize(out);
  }
  state.counters["vertices"] = double(d.vertices);
  state.counters["contours"] = double(out);
}

void Clipper(benchmark::State& state, int which, Op op) {
  const Dataset& d = Data(which);
  const ClipperLib::Paths a = ToPaths(d.a), b = ToPaths(d.b);
  const ClipperLib::ClipType types[] = {ClipperLib::ctUnion, ClipperLib::ctIntersection, ClipperLib::ctDifference};
  size_t out = 0;
  for (auto _ : state) {
    ClipperLib::Clipper c;
    c.AddPaths(a, ClipperLib::ptSubject, true);
    c.AddPaths(b, ClipperLib::ptClip, true);
    ClipperLib::Paths result;
    c.Execute(types[op], result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    out = result.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["vertices"] = double(d.vertices);
  state.counters["contours"] = double(out);
}

}  // namespace

int main(int argc, char** argv) {
  bench::StartAsJob();
  for (int which = 0; which < 2; ++which) {
    for (int op = 0; op < 3; ++op) {
      const std::string base = std::string(which == 0 ? "random1000" : "layer") + "/" + kOpNames[op];
      benchmark::RegisterBenchmark((base + "/boolean2d").c_str(), Ours, which, Op(op), uint8_t{0})
          ->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
      benchmark::RegisterBenchmark((base + "/graph").c_str(), Ours, which, Op(op), uint8_t{1})
          ->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
      benchmark::RegisterBenchmark((base + "/clipper").c_str(), Clipper, which, Op(op))
          ->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time ratio engine / Clipper (below 1: the engine is faster)\n");
  for (const auto& [name, time] : reporter.times) {
    std::string key = name;
    if (const auto warm = key.find("/min_warmup_time"); warm != std::string::npos) {
      key.erase(warm, key.find('_', key.find(':', warm)) - warm);
    }
    if (const auto median = key.find("_median"); median != std::string::npos) key.erase(median);
    for (const char* engine : {"/boolean2d", "/graph"}) {
      const auto at = name.find(engine);
      if (at == std::string::npos) continue;
      std::string other = name;
      other.replace(at, std::string(engine).size(), "/clipper");
      const auto found = reporter.times.find(other);
      if (found != reporter.times.end()) {
        std::printf("  %-40s %6.2f\n", key.c_str(), time / found->second);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
