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

struct TorusSize {
  int Rings, Segments;
};

TorusSize SizeFor(int64_t triangles) {
  const int segments = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 4.0));
  return {static_cast<int>(triangles / (2 * segments)), segments};
}

void PutFloats(std::string& out, const float* v, int n) { out.append(reinterpret_cast<const char*>(v), 4 * n); }

// Binary STL of the torus, facets counter-clockwise seen from outside.
std::string TorusStl(int64_t triangles) {
  const TorusSize size = SizeFor(triangles);
  auto point = [&](int i, int j, float* p) {
    const double u = 2.0 * M_PI * (i % size.Rings) / size.Rings;
    const double v = 2.0 * M_PI * (j % size.Segments) / size.Segments;
    p[0] = static_cast<float>((40.0 + 15.0 * std::cos(v)) * std::cos(u));
    p[1] = static_cast<float>((40.0 + 15.0 * std::cos(v)) * std::sin(u));
    p[2] = static_cast<float>(15.0 * std::sin(v));
  };
  const uint32_t count = static_cast<uint32_t>(2LL * size.Rings * size.Segments);
  std::string bytes(80, ' ');
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  bytes.reserve(84 + 50ull * count);
  auto facet = [&](const float* a, const float* b, const float* c) {
    const float normal[3] = {0, 0, 0};  // the reader does not use normals
    PutFloats(bytes, normal, 3);
    PutFloats(bytes, a, 3);
    PutFloats(bytes, b, 3);
    PutFloats(bytes, c, 3);
    bytes.append(2, '\0');
  };
  for (int i = 0; i < size.Rings; ++i) {
    for (int j = 0; j < size.Segments; ++j) {
      float p00[3], p10[3], p11[3], p01[3];
      point(i, j, p00);
      point(i + 1, j, p10);
      point(i + 1, j + 1, p11);
      point(i, j + 1, p01);
      facet(p00, p10, p11);
      facet(p00, p11, p01);
    }
  }
  return bytes;
}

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
    std::istringstream stream(TorusStl(triangles));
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [size, seconds] : SliceSeconds()) {
    const Part& part = PartFor(size);
    std::printf("%llu triangles: slicing %.3f s (best), reading from STL bytes %.3f s, slice/read %.2f\n",
                static_cast<unsigned long long>(part.Mesh.Triangles().Count), seconds, part.ReadSeconds,
                seconds / part.ReadSeconds);
  }
  return 0;
}
