#pragma once

// Inputs and reporting shared by the benchmark programs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/EngineSwitches.h"

namespace bench {

// Benchmarks run the engine as a job runs it: both boolean switches at 0 and
// nested OpenMP regions enabled. Every benchmark program calls this first; a
// benchmark that compares the two boolean engines on purpose sets the
// switches itself afterwards.
inline void StartAsJob() {
  Vorpex::SetEngineSwitchesForRun();
  Vorpex::EnableNestedParallelism();
}

// A ring of integer points (x, y), internal units.
using Ring = std::vector<std::pair<int32_t, int32_t>>;

// n points on a circle round (cx, cy), clockwise (x right, y up) or counter-
// clockwise; with wobble and teeth the radius swings by radius * wobble,
// teeth times round, like the outline of a toothed wheel.
inline Ring Circle(double cx, double cy, double radius, int n, bool clockwise, double wobble = 0, int teeth = 0) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double angle = (clockwise ? -2 : 2) * M_PI * i / n;
    const double rad = radius * (1 + wobble * std::sin(teeth * angle));
    r.push_back({int32_t(std::lround(cx + rad * std::cos(angle))), int32_t(std::lround(cy + rad * std::sin(angle)))});
  }
  return r;
}

// Triangles per torus: 2 * rings * segments.
struct TorusSize {
  int Rings, Segments;
};

inline TorusSize SizeFor(int64_t triangles) {
  const int segments = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 4.0));
  return {static_cast<int>(triangles / (2 * segments)), segments};
}

// Binary STL bytes of a torus of major radius 40 mm and minor radius 15 mm,
// about `triangles` facets, counter-clockwise seen from outside, with normals.
inline std::string TorusStl(int64_t triangles) {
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
  auto put = [&bytes](const float* v) { bytes.append(reinterpret_cast<const char*>(v), 12); };
  auto facet = [&](const float* a, const float* b, const float* c) {
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& x : n) x /= length;
    put(n);
    put(a);
    put(b);
    put(c);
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

// Console output as usual, and the CPU time per iteration of every run kept
// by name (with repetitions only the medians) for closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace bench
