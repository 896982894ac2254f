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
// nested OpenMP regions enabled. Every benchmark program starts so, through
// RunBenchmarks or, when it runs the benchmark library itself or none, by
// calling this first; a benchmark that compares the two boolean engines on
// purpose sets the switches itself afterwards.
inline void StartAsJob() {
  Vorpex::SetEngineSwitchesForRun();
  Vorpex::EnableNestedParallelism();
}

// Starts as a job (StartAsJob), initializes the benchmark library with the
// command line, runs the registered benchmarks (into reporter when given) and
// shuts it down; false, having run nothing, when the command line holds an
// argument the library does not know.
inline bool RunBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
  StartAsJob();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  if (reporter != nullptr) {
    benchmark::RunSpecifiedBenchmarks(reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return true;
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
