#pragma once

// Inputs and reporting shared by the benchmark programs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/TorusStl.h"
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
