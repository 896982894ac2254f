// GrowColumns per call (it runs on one thread), on two lattices with joins
// scattered from a fixed seed over the nodes that hold members (1 in 40,
// every third of them kept):
// - a synthetic 100 x 100 x 60 lattice with every member set;
// - the sphere lattice of bench/LatticeFixture.h (50 mm sphere, 3 mm
//   diamonds) after InitiateGrid.
// The cells are restored before every call, outside the timing. main prints
// the lattice sizes, the joins and the best and median time per call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LatticeFixture.h"
#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"

namespace {

enum class Input { FullBlock, Sphere };

const char* NameOf(Input input) { return input == Input::FullBlock ? "100 x 100 x 60 full" : "sphere"; }

struct Prepared {
  std::unique_ptr<Vorpex::MDiamondGrid> Grid;
  std::vector<uint64_t> Cells;  // the cells before the pass, level after level
  uint64_t Joins = 0;
};

void Scatter(Prepared& p) {
  uint64_t state = 2024;
  Vorpex::MDiamondGrid& g = *p.Grid;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      Vorpex::Cell& cell = g.LevelCells[k][i];
      if (!cell.Has(Vorpex::Cell::GroupA) || (state >> 33) % 40 != 0) continue;
      cell.Bits |= Vorpex::Cell::GridJoin;
      if ((state >> 40) % 3 == 0) cell.Bits |= Vorpex::Cell::JoinKept;
      ++p.Joins;
    }
  }
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    p.Cells.insert(p.Cells.end(), reinterpret_cast<const uint64_t*>(g.LevelCells[k]),
                   reinterpret_cast<const uint64_t*>(g.LevelCells[k] + g.CellsPerLevel));
  }
}

void Restore(Prepared& p) {
  Vorpex::MDiamondGrid& g = *p.Grid;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    std::copy_n(p.Cells.data() + k * g.CellsPerLevel, g.CellsPerLevel,
                reinterpret_cast<uint64_t*>(g.LevelCells[k]));
  }
}

// The lattice values the set-up publishes for the bench parameters (column
// ratio 5; step limits from strut width 0.4 mm, contact half widths 0.1 mm,
// hull reductions 2 and 1).
void PublishBenchGlobals() {
  Vorpex::MLatticeGlobals& globals = Vorpex::LatticeGlobals();
  globals.ColumnRatio = 5;
  const uint64_t limits[5] = {8, 8, 16, 26, 36};
  std::copy(limits, limits + 5, globals.ColumnStepLimits);
}

Prepared& Get(Input input) {
  static std::map<Input, Prepared> prepared;
  auto found = prepared.find(input);
  if (found != prepared.end()) return found->second;
  Prepared& p = prepared[input];
  if (input == Input::Sphere) {
    p.Grid = bench::InitiatedLattice(bench::LatticeShape::Sphere, 0);
    if (!p.Grid) std::abort();
  } else {
    p.Grid = std::make_unique<Vorpex::MDiamondGrid>();
    Vorpex::MDiamondGrid& g = *p.Grid;
    g.RowCount = 100;
    g.CellsPerRow = 100;
    g.CellsPerLevel = 10000;
    g.LevelCount = 60;
    g.ColumnWidthLimit = UINT64_MAX;
    g.AllocateCells();
    PublishBenchGlobals();
  }
  Scatter(p);
  return p;
}

struct Times {
  std::vector<double> Seconds;
};

std::map<Input, Times>& AllTimes() {
  static std::map<Input, Times> times;
  return times;
}

void BM_GrowColumns(benchmark::State& state) {
  const auto input = static_cast<Input>(state.range(0));
  const auto flag = static_cast<uint8_t>(state.range(1));
  Prepared& p = Get(input);
  if (input == Input::FullBlock) PublishBenchGlobals();
  for (auto _ : state) {
    Restore(p);
    const auto start = std::chrono::steady_clock::now();
    p.Grid->GrowColumns(flag);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (flag == 0) AllTimes()[input].Seconds.push_back(seconds);
  }
  state.SetLabel(NameOf(input));
}

BENCHMARK(BM_GrowColumns)
    ->ArgsProduct({{static_cast<int>(Input::FullBlock), static_cast<int>(Input::Sphere)}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  for (auto& [input, times] : AllTimes()) {
    if (times.Seconds.empty()) continue;
    std::sort(times.Seconds.begin(), times.Seconds.end());
    const Prepared& p = Get(input);
    std::printf("%s: lattice %llu x %llu x %llu, %llu joins; GrowColumns(0) best %.2f ms, median %.2f ms (%zu calls)\n",
                NameOf(input), static_cast<unsigned long long>(p.Grid->RowCount),
                static_cast<unsigned long long>(p.Grid->CellsPerRow),
                static_cast<unsigned long long>(p.Grid->LevelCount), static_cast<unsigned long long>(p.Joins),
                times.Seconds.front() * 1000, times.Seconds[times.Seconds.size() / 2] * 1000, times.Seconds.size());
  }
  return 0;
}
