// InitiateGrid (set-up, cells, part marking, offset area, grounding) on the
// benchmark parts of bench/LatticeFixture.h, a 50 mm sphere and a hollow box
// sliced at 0.05 mm under 3 mm diamonds, with OpenMP teams of 1, 4 and 8
// threads. Wall time; main prints the lattice's size, the time per team and
// the speed-up over one thread, and whether every team left the same cells.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LatticeFixture.h"

namespace {

using bench::LatticeShape;

struct Outcome {
  double BestSeconds = 1e300;
  std::vector<uint64_t> Cells;
  uint64_t Rows = 0, Columns = 0, Levels = 0;
};

std::map<std::pair<int, int>, Outcome>& Outcomes() {
  static std::map<std::pair<int, int>, Outcome> outcomes;
  return outcomes;
}

std::vector<uint64_t> CellsOf(const Vorpex::MDiamondGrid& grid) {
  std::vector<uint64_t> cells;
  for (uint64_t k = 0; k < grid.LevelCount; ++k) {
    for (uint64_t i = 0; i < grid.CellsPerLevel; ++i) cells.push_back(grid.LevelCells[k][i].Bits);
  }
  return cells;
}

void BM_InitiateGrid(benchmark::State& state) {
  const auto shape = static_cast<LatticeShape>(state.range(0));
  const int team = static_cast<int>(state.range(1));
  bench::LatticeParts::Get(shape);  // written and opened outside the timing
  Outcome& outcome = Outcomes()[{static_cast<int>(shape), team}];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Vorpex::MDiamondGrid> grid = bench::InitiatedLattice(shape, team);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!grid) {
      state.SkipWithError("InitiateGrid failed");
      break;
    }
    outcome.BestSeconds = std::min(outcome.BestSeconds, seconds);
    state.PauseTiming();
    outcome.Cells = CellsOf(*grid);
    outcome.Rows = grid->RowCount;
    outcome.Columns = grid->CellsPerRow;
    outcome.Levels = grid->LevelCount;
    grid.reset();
    state.ResumeTiming();
  }
  state.SetLabel(bench::NameOf(shape));
}

BENCHMARK(BM_InitiateGrid)
    ->ArgsProduct({{static_cast<int>(LatticeShape::Sphere), static_cast<int>(LatticeShape::HollowBox)}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  bool allSame = true;
  for (const LatticeShape shape : {LatticeShape::Sphere, LatticeShape::HollowBox}) {
    const auto one = Outcomes().find({static_cast<int>(shape), 1});
    for (const auto& [key, outcome] : Outcomes()) {
      if (key.first != static_cast<int>(shape) || outcome.BestSeconds >= 1e300) continue;
      std::printf("%s, %d thread(s): %.1f ms (best), lattice %llu x %llu x %llu", bench::NameOf(shape), key.second,
                  outcome.BestSeconds * 1000, static_cast<unsigned long long>(outcome.Rows),
                  static_cast<unsigned long long>(outcome.Columns), static_cast<unsigned long long>(outcome.Levels));
      if (one != Outcomes().end()) {
        const bool same = outcome.Cells == one->second.Cells;
        allSame = allSame && same;
        std::printf(", speed-up %.2f, cells %s", one->second.BestSeconds / outcome.BestSeconds,
                    same ? "identical" : "DIFFERENT");
      }
      std::printf("\n");
    }
  }
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());
  return allSame ? 0 : 1;
}
