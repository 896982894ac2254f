// Slicing a finely tessellated torus (major radius 40 mm, minor radius 15 mm,
// so 30 mm high) at 0.05 mm layers: 600 layers, each cut by one plane with
// MTriangleZSweep::MoveTo and MMeshPlaneSlicer::SliceAll, as the job does.
// The mesh is read once per size from binary STL bytes in memory through
// MStlReader; that read is timed too, so that main can print how slicing
// compares with reading the same part.

#include "mesh/MeshSlicer.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "mesh/tests/support/TorusStl.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kUnitsPerMm = 10000.0;
constexpr int32_t kLayerStep = 500;  // 0.05 mm


struct Part {
  Vorpex::MStlBase Mesh;
  double ReadSeconds = 0;
  int32_t MinZ = 0, MaxZ = 0;
};

// One mesh per size, read once (the read is timed here).
Part& PartFor(int64_t triangles) {
  static std::map<int64_t, std::unique_ptr<Part>> parts;
  std::unique_ptr<Part>& part = parts[triangles];
  if (!part) {
    part = std::make_unique<Part>();
    std::istringstream stream(Vorpex::testing::TorusStl(triangles));
    Vorpex::MStlReader reader;
    reader.Scale = kUnitsPerMm;
    reader.SetStream(&stream);
    reader.SetTarget(part->Mesh);
    const auto start = std::chrono::steady_clock::now();
    if (!reader.Read()) std::abort();
    part->ReadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    part->MinZ = part->Mesh.Points().First->Data.Z;
    part->MaxZ = part->Mesh.Points().Last->Data.Z;
  }
  return *part;
}

std::map<int64_t, double>& SliceSeconds() {
  static std::map<int64_t, double> seconds;
  return seconds;
}

void BM_SliceTorus(benchmark::State& state) {
  Part& part = PartFor(state.range(0));
  const auto triangles = static_cast<double>(part.Mesh.Triangles().Count);
  int64_t layers = 0, points = 0, open = 0;
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Vorpex::MTriangleZSweep sweep(&part.Mesh);
    Vorpex::M2DSlice slice;
    Vorpex::MMeshPlaneSlicer slicer(sweep, slice);
    int32_t z = 0;
    slicer.SetCuttingHeight(z);
    layers = points = open = 0;
    for (z = part.MinZ + kLayerStep / 2; z < part.MaxZ; z += kLayerStep) {
      slice.Clear();
      sweep.MoveTo(z, z);
      slicer.SliceAll();
      ++layers;
      for (const Vorpex::M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
        points += c->PointCount;
        open += c->Closed ? 0 : 1;
      }
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (open != 0) state.SkipWithError("open contours in a closed mesh");
  SliceSeconds()[state.range(0)] = best;
  state.counters["triangles"] = triangles;
  state.counters["layers"] = static_cast<double>(layers);
  state.counters["points/layer"] = static_cast<double>(points) / static_cast<double>(layers);
  state.counters["layers/s"] = static_cast<double>(layers) / best;
  state.counters["triangles/s"] = triangles / best;
}

BENCHMARK(BM_SliceTorus)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  for (const auto& [size, seconds] : SliceSeconds()) {
    const Part& part = PartFor(size);
    std::printf("%llu triangles: slicing %.3f s (best), reading from STL bytes %.3f s, slice/read %.2f\n",
                static_cast<unsigned long long>(part.Mesh.Triangles().Count), seconds, part.ReadSeconds,
                seconds / part.ReadSeconds);
  }
  return 0;
}
