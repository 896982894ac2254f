// The lattice's reinforcement stages on the benchmark parts of
// bench/LatticeFixture.h (a 50 mm sphere and a hollow box, 1000 layers of
// 0.05 mm, under 3 mm diamonds): the reachable-border file (time, layers
// and size of the file) and the reinforcement sweep over every layer
// (time per layer). The parts are classified into islands and the lattice
// is initiated with reinforcement data once, outside the timing. Wall time,
// one thread each.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LatticeFixture.h"
#include "points/IslandClassifier.h"
#include "points/ReinforcementSweep.h"

namespace {

using bench::LatticeShape;

// A shape's islands, its lattice with reinforcement data, and the
// candidates as the lattice listed them (to refill the data per run).
class ReinforcementScene {
 public:
  // Both scenes are built on the first call, whichever shape is asked for, so that call classifies
  // and initiates the two shapes together. Both benchmarks call it ahead of their timing loops,
  // which keeps this cost out of the figures. The scenes then live until the program exits and are
  // shared by later runs.
  static ReinforcementScene& Get(LatticeShape shape) {
    static ReinforcementScene sphere(LatticeShape::Sphere);
    static ReinforcementScene box(LatticeShape::HollowBox);
    return shape == LatticeShape::Sphere ? sphere : box;
  }

  ~ReinforcementScene() {
    // The grid is destroyed before the folder that its reachable-border file was written into, so
    // no live grid refers to a deleted file.
    grid.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // Returns the shape's shared parts, not a copy: islands changed by a sweep stay changed for the
  // next user until Reset clears them.
  Vorpex::MMultipleSharedDataWrapper& Wrapper() { return bench::LatticeParts::Get(shape_).Wrapper(); }

  // data refilled with the listed candidates; the islands emptied of the
  // candidates an earlier sweep placed.
  void Reset(Vorpex::MReinforcementData& data) {
    for (const auto& entry : Wrapper().Entries()) {
      for (Vorpex::MSharedDataLayer& layer : entry.Part->Layers()) {
        for (Vorpex::MIslandRecord& island : layer.Islands) island.ReinforcementCandidates.Clear();
      }
    }
    // Clearing before resizing gives every level a fresh, empty candidate list. Resizing alone
    // would keep what the previous run left there, and the appends below would add to it.
    data.Levels.clear();
    data.Levels.resize(levels_.size());
    for (size_t k = 0; k < levels_.size(); ++k) {
      data.Levels[k].Z = levels_[k].first;
      for (const auto& [x, y] : levels_[k].second) {
        Vorpex::MSupportPoint& p = data.Levels[k].Candidates.AppendNew();
        p.X = x;
        p.Y = y;
      }
    }
  }

  // Counts the candidates now held by the islands of all parts. Reset empties those lists, so the
  // count covers only what was placed since the last Reset.
  uint64_t Landed() {
    uint64_t n = 0;
    for (const auto& entry : Wrapper().Entries()) {
      for (const Vorpex::MSharedDataLayer& layer : entry.Part->Layers()) {
        for (const Vorpex::MIslandRecord& island : layer.Islands) n += island.ReinforcementCandidates.Count;
      }
    }
    return n;
  }

  std::unique_ptr<Vorpex::MDiamondGrid> grid;
  std::wstring folder;
  uint64_t candidates = 0;

 private:
  explicit ReinforcementScene(LatticeShape shape) : shape_(shape) {
    Vorpex::MMultipleSharedDataWrapper& parts = Wrapper();
    for (const auto& entry : parts.Entries()) Vorpex::MIslandClassifier::Classify(*entry.Part, 500, 0);
    grid = std::make_unique<Vorpex::MDiamondGrid>();
    bench::SetBenchLatticeParameters(*grid);
    grid->LayerStep = parts.LayerStep();
    // The grid is given a plain pointer to the shared parts, so they must stay alive as long as it
    // is used.
    grid->Parts = &parts;
    Vorpex::MReinforcementData data;
    if (!grid->InitiateGrid(parts, &data)) std::abort();
    // data is local to this constructor, so its candidates are copied into levels_ here. Reset
    // later rebuilds equal levels from that copy, in the same order and with the same Z, X and Y.
    for (const Vorpex::ReinforcementLevel& level : data.Levels) {
      auto& out = levels_.emplace_back(level.Z, std::vector<std::pair<int32_t, int32_t>>{});
      for (const auto* e = level.Candidates.First; e != nullptr; e = e->Next) out.second.emplace_back(e->Data.X, e->Data.Y);
      candidates += level.Candidates.Count;
    }
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, and the
    // finished name is read back from it.
    std::string dir = (std::filesystem::temp_directory_path() / "reinforcement_bench_XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    folder = std::filesystem::path(dir).wstring();
  }

  LatticeShape shape_;
  // One entry per lattice level: its Z, then the (x, y) of each candidate. Filled once in the
  // constructor and only read afterwards.
  std::vector<std::pair<int32_t, std::vector<std::pair<int32_t, int32_t>>>> levels_;
};

void BM_ReachableBorderFile(benchmark::State& state) {
  const auto shape = static_cast<LatticeShape>(state.range(0));
  ReinforcementScene& scene = ReinforcementScene::Get(shape);
  Vorpex::MDiamondGrid& grid = *scene.grid;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool written = grid.WriteReachableBorderFile(scene.Wrapper(), scene.folder);
    // Only the write itself is summed, over all iterations. With 1000 layers, 3 iterations and 1.5
    // s in total, ms_per_layer becomes 1000 * 1.5 / (1000 * 3) = 0.5.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
      state.SkipWithError("the reachable-border file failed");
      break;
    }
  }
  // The layer count comes from the lattice, levels times layers per pitch, while the sweep
  // benchmark divides by the parts' own layer count.
  const double layers = static_cast<double>(grid.LevelCount * grid.LayersPerPitch);
  state.counters["layers"] = layers;
  state.counters["seeds"] = static_cast<double>(grid.ReachableSeeds.size());
  // Read after the loop, so this is the size of the file at the path the grid holds after its last
  // write.
  state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(grid.ReachableBorderPath)) / 1024.0;
  state.counters["ms_per_layer"] = 1000.0 * seconds / (layers * static_cast<double>(state.iterations()));
  state.SetLabel(bench::NameOf(shape));
}

void BM_ReinforcementSweep(benchmark::State& state) {
  const auto shape = static_cast<LatticeShape>(state.range(0));
  ReinforcementScene& scene = ReinforcementScene::Get(shape);
  Vorpex::MReinforcementData data;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each sweep starts from the full candidate list and islands without candidates. Otherwise
    // later iterations would measure different work from the first.
    scene.Reset(data);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool swept = Vorpex::SweepReinforcementLayers(scene.Wrapper(), data);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!swept) {
      state.SkipWithError("the sweep failed");
      break;
    }
  }
  const double layers = static_cast<double>(scene.Wrapper().LayerCount());
  state.counters["layers"] = layers;
  state.counters["candidates"] = static_cast<double>(scene.candidates);
  // Counts the last iteration's sweep alone, as each Reset removed the candidates placed before
  // it. It can be compared directly with the candidates counter, which holds the number listed for
  // one run.
  state.counters["landed"] = static_cast<double>(scene.Landed());
  state.counters["us_per_layer"] = 1e6 * seconds / (layers * static_cast<double>(state.iterations()));
  state.SetLabel(bench::NameOf(shape));
}

// The fixed iteration count stops the library from choosing its own, so each shape's file is
// written three times per run.
BENCHMARK(BM_ReachableBorderFile)
    ->Arg(static_cast<int>(LatticeShape::Sphere))
    ->Arg(static_cast<int>(LatticeShape::HollowBox))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK(BM_ReinforcementSweep)
    ->Arg(static_cast<int>(LatticeShape::Sphere))
    ->Arg(static_cast<int>(LatticeShape::HollowBox))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

// Exits with 1 when RunBenchmarks reports failure, so a calling script can detect it.
int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  return 0;
}
