// Island classification of a generated part: 2000 layers of 0.05 mm over an
// 8 x 8 field of columns (round, 32 points each) that start and stop at
// seeded random layers, swell and shrink, some as rings with an island in
// their hole, some leaning on a neighbour for a while, so a layer holds
// about 60 to 100 islands. The part is written once as an SLC file; every
// run opens it (not timed) and classifies all layers with 1, 2, 4 and 8
// workers, each reading through its own reader as the job runs it. Wall
// time; main prints layers per second and the speed-up over one worker.

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "mesh/SharedData.h"
#include "mesh/SliceIO.h"
#include "points/IslandClassifier.h"
#include "points/tests/support/IslandStacks.h"

namespace {

using namespace Vorpex;

constexpr int kLayers = 2000;
constexpr int32_t kStep = 500;  // 0.05 mm
constexpr int kField = 8;
constexpr int32_t kCell = 100000;  // 10 mm
constexpr int32_t kDistance = 500;  // half a 0.1 mm beam

void AddCircle(M2DSlice& slice, double cx, double cy, double rx, double ry, bool outer) {
  auto* c = slice.Contours.AddContour();
  for (int i = 0; i < 32; ++i) {
    const double a = (outer ? -2 : 2) * M_PI * i / 32;
    c->AppendPoint(int32_t(std::lround(cx + rx * std::cos(a))), int32_t(std::lround(cy + ry * std::sin(a))), nullptr);
  }
  c->Closed = 1;
}

struct Part {
  std::filesystem::path Folder;
  std::wstring Path;
  ~Part() {
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }
};

// Writes the part once into a private temporary folder.
Part& ThePart() {
  static Part part;
  if (!part.Path.empty()) return part;
  std::string folder = (std::filesystem::temp_directory_path() / "island_bench_XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  part.Folder = folder;
  const std::string file = folder + "/part.slc";
  part.Path.assign(file.begin(), file.end());

  const std::vector<Vorpex::testing::SeededColumn> columns =
      Vorpex::testing::SeededColumns(kField * kField, 424242, kLayers / 4, kLayers / 2, kLayers / 2);
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  MSliceLayerKind kind;
  if (!io->Open(part.Path, 1) || !io->WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1)) std::abort();
  M2DSlice slice;
  for (int i = 0; i < kLayers; ++i) {
    slice.Clear();
    slice.Height.Z = kStep * (i + 1);
    slice.Height.Update();
    // A post beside the field keeps every layer, the first and last too, in the grid.
    AddCircle(slice, -kCell, -kCell, 20000, 20000, true);
    for (int c = 0; c < kField * kField; ++c) {
      const Vorpex::testing::SeededColumn& col = columns[c];
      if (i < col.From || i > col.To) continue;
      const double x = (c % kField) * kCell, y = (c / kField) * kCell;
      const double r = 25000 + 15000 * std::sin((i - col.From) * 0.02 + c);
      // Kind 3 leans on its right neighbour every other 50 layers.
      const double rx = col.Kind == 3 && (i / 50) % 2 == 0 ? 0.75 * kCell : r;
      AddCircle(slice, x + (rx - r), y, rx, r, true);
      if (col.Kind == 1 || col.Kind == 2) AddCircle(slice, x, y, r * 0.6, r * 0.6, false);
      if (col.Kind == 2) AddCircle(slice, x, y, r * 0.3, r * 0.3, true);
    }
    if (!io->WriteLayer({&kind}, {&slice})) std::abort();
  }
  if (!io->DoWriteEnd()) std::abort();
  io->File().Close();
  if (!io->DoFinalize() || io->File().GetError() != 0) std::abort();
  return part;
}

std::map<int, double>& BestSeconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void BM_ClassifyIslands(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  Part& file = ThePart();
  double best = 1e300;
  uint64_t islands = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MSharedData part;
    part.OpenSliceFile(file.Path, 4, INT_MAX);
    if (part.LayerCount() != kLayers) {
      state.SkipWithError("the part did not open");
      break;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!MIslandClassifier::Classify(part, kDistance, static_cast<uint32_t>(workers))) {
      state.SkipWithError("classification failed");
      break;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    islands = 0;
    for (const MSharedDataLayer& layer : part.Layers()) islands += layer.Islands.size();
    state.ResumeTiming();
  }
  if (best < 1e300) BestSeconds()[workers] = best;
  state.counters["islands/layer"] = static_cast<double>(islands) / kLayers;
  state.counters["layers/s"] = kLayers / best;
}

BENCHMARK(BM_ClassifyIslands)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  const auto one = BestSeconds().find(1);
  for (const auto& [workers, seconds] : BestSeconds()) {
    std::printf("%d workers: %.0f layers/s (best of runs)", workers, kLayers / seconds);
    if (one != BestSeconds().end()) std::printf(", speed-up %.2f", one->second / seconds);
    std::printf("\n");
  }
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());
  return 0;
}
