// Leaf updates per second through a run's progress tree: a root LoggerProgress
// (over a logger that does not log) with the ProgressImpl delegate and a
// progress cell, one points node with L leaves, and an OpenMP loop over the
// leaves with 1, 2 and 8 threads. Each leaf is attached inside the loop, as
// the stages attach theirs, raised in 1,000,000 / L equal steps (a slot store
// and an Update each) and completed. Most updates end at the lock-free
// pre-tests; about 100 per node pass the node-update lock. Wall time; main
// prints the updates per second of every case and the load average, since
// the machine's cores may be shared.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "job/RunProgress.h"

namespace {

using namespace Vorpex;

constexpr int64_t kUpdates = 1000000;

std::map<std::pair<int64_t, int64_t>, double>& Rates() {
  static std::map<std::pair<int64_t, int64_t>, double> rates;
  return rates;
}

void RaiseLeaves(QztProgressNode& points, int64_t leaves, int threads) {
  const int64_t steps = kUpdates / leaves;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int64_t i = 0; i < leaves; ++i) {
    MProgressNodeBase leaf;
    QztProgressNode::AttachChild(&points, &leaf, 1.0 / static_cast<double>(leaves));
    for (int64_t k = 1; k <= steps; ++k) {
      leaf.Slot->Value.store(100.0 * static_cast<double>(k) / static_cast<double>(steps), std::memory_order_relaxed);
      points.Update();
    }
    leaf.Complete();
  }
}

void BM_LeafUpdates(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int64_t leaves = state.range(1);
  VorpexLoggerStub logger;
  uint16_t cell = 0;
  InternalProgress stages(logger, nullptr, &cell);
  ProgressImpl delegate(stages);
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    LoggerProgress root(logger, 1);
    root.SetDelegate(&delegate);
    QztProgressNode points(static_cast<uint64_t>(leaves));
    QztProgressNode::AttachChild(&root, &points, 1.0);
    RaiseLeaves(points, leaves, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cell != 100) state.SkipWithError("the cell did not reach 100");
    best = std::min(best, seconds);
  }
  const double updates = static_cast<double>((kUpdates / leaves) * leaves);
  state.counters["updates/s"] = updates / best;
  Rates()[{threads, leaves}] = updates / best;
}

BENCHMARK(BM_LeafUpdates)
    ->ArgNames({"threads", "leaves"})
    ->ArgsProduct({{1, 2, 8}, {8, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bench::StartAsJob();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  double load[3] = {0, 0, 0};
  const bool haveLoad = getloadavg(load, 3) == 3;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, rate] : Rates()) {
    std::printf("%lld threads, %lld leaves: %.3g leaf updates/s (best of runs)\n", static_cast<long long>(key.first),
                static_cast<long long>(key.second), rate);
  }
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());
  if (haveLoad) std::printf("load average before the run: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
