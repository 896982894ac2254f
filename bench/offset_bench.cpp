// Polygon offsetting against Clipper 6.4's ClipperOffset on the same layer
// borders: a toothed outline with round holes, 10^3, 10^4 and 10^5 vertices,
// grown and shrunk by 0.1 mm and 2 mm (0.1 mm only at 10^5) with arc and miter
// joins. Our union
// runs on Boolean2D, as in a job. Prints the time ratio ours / Clipper.

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "geometry/Offsetter.h"

namespace {

using namespace Vorpex;

using bench::Circle;
using bench::Ring;

// Half the vertices on a toothed clockwise outline of radius 50 mm, half on
// counter-clockwise round holes of 100 points on a grid inside it.
std::vector<Ring> Layer(int vertices) {
  std::vector<Ring> rings;
  const int outline = vertices / 2;
  rings.push_back(Circle(0, 0, 500000, outline, true, 0.02, std::max(outline / 50, 4)));
  const int holes = (vertices - outline) / 100;
  const int side = int(std::ceil(std::sqrt(double(holes))));
  const double pitch = 600000.0 / side;
  for (int i = 0; i < holes; ++i) {
    const double x = -300000 + pitch * (i % side + 0.5), y = -300000 + pitch * (i / side + 0.5);
    rings.push_back(Circle(x, y, pitch * 0.3, 100, false));
  }
  return rings;
}

const std::vector<Ring>& Data(int vertices) {
  static std::map<int, std::vector<Ring>> cache;
  auto it = cache.find(vertices);
  if (it == cache.end()) it = cache.emplace(vertices, Layer(vertices)).first;
  return it->second;
}

void Ours(benchmark::State& state, int vertices, int32_t d, bool arc) {
  Border in;
  for (const Ring& r : Data(vertices)) {
    BorderContour* c = in.AddContour();
    for (const auto& [x, y] : r) c->AppendPoint(x, y, nullptr);
    c->Orientation = &r == &Data(vertices).front() ? 1 : 0;
  }
  OffsetOptions o;
  o.RoundJoins = arc;
  o.ArcTolerance = 1000;
  size_t points = 0;
  for (auto _ : state) {
    Border out;
    OffsetBorder(in, out, d, &o);
    points = 0;
    for (const BorderContour* c = out.FirstContour; c; c = c->Next) points += c->PointCount;
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = double(points);
}

void Clipper(benchmark::State& state, int vertices, int32_t d, bool arc) {
  ClipperLib::Paths paths;
  for (const Ring& r : Data(vertices)) {
    ClipperLib::Path p;
    for (auto it = r.rbegin(); it != r.rend(); ++it) p.push_back(ClipperLib::IntPoint(it->first, it->second));
    paths.push_back(p);
  }
  size_t points = 0;
  for (auto _ : state) {
    ClipperLib::ClipperOffset co(2.0, 1000);
    co.AddPaths(paths, arc ? ClipperLib::jtRound : ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::Paths out;
    co.Execute(out, -double(d));  // our positive distance shrinks material
    points = 0;
    for (const ClipperLib::Path& p : out) points += p.size();
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = double(points);
}


}  // namespace

int main(int argc, char** argv) {
  bench::StartAsJob();
  for (int vertices : {1000, 10000, 100000}) {
    for (int32_t d : {-20000, -1000, 1000, 20000}) {
      if (vertices == 100000 && std::abs(d) == 20000) continue;  // Clipper takes minutes there
      for (bool arc : {true, false}) {
        const std::string base = "layer" + std::to_string(vertices) + "/d" + std::to_string(d) + (arc ? "/arc" : "/miter");
        benchmark::RegisterBenchmark((base + "/ours").c_str(), Ours, vertices, d, arc)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/clipper").c_str(), Clipper, vertices, d, arc)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time ratio ours / Clipper (below 1: ours is faster)\n");
  for (const auto& [name, time] : reporter.times) {
    const auto at = name.find("/ours");
    if (at == std::string::npos) continue;
    std::string other = name;
    other.replace(at, 5, "/clipper");
    const auto found = reporter.times.find(other);
    if (found != reporter.times.end())
      std::printf("  %-36s %6.2f\n", (name.substr(0, at) + name.substr(at + 5)).c_str(), time / found->second);
  }
  benchmark::Shutdown();
  return 0;
}
