// The reinforcement analysis:
// - the recoater load of one outline (round outlines of 10^3 to 10^5
//   vertices and toothed ones, about a vertical axis through them and a
//   flat axis below them);
// - the whole analysis of a tall part, per layer, with a lattice stand-in
//   that reaches everything: a slender leaning tower (64 vertices a layer)
//   and a round tower (1024 vertices), 2000 layers of 0.05 mm, held by four
//   points on their first layer, with two lattice candidates every 100
//   layers or none (then the points come from the reachable border).
//   The parts are written once as SLC files; each run opens and classifies
//   its part and places the points (not timed), then analyses it.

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
#include <vector>

#include "bench/BenchSupport.h"
#include "mesh/SharedData.h"
#include "mesh/SliceIO.h"
#include "points/IslandClassifier.h"
#include "points/RecoaterLoad.h"
#include "points/ReinforcementAnalysis.h"
#include "points/ReinforcementData.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace {

using namespace Vorpex;

// n vertices around (0, 0), clockwise; radius r, or alternating r and
// 0.8 r for a toothed outline.
ClusterOutline RoundOutline(int n, double r, bool toothed) {
  ClusterOutline outline;
  for (int i = 0; i < n; ++i) {
    const double a = -2 * M_PI * i / n;
    const double radius = toothed && i % 2 == 1 ? 0.8 * r : r;
    outline.Vertices.push_back({int32_t(std::lround(radius * std::cos(a))), int32_t(std::lround(radius * std::sin(a)))});
    outline.Edges.push_back({uint32_t(i), uint32_t((i + 1) % n)});
  }
  return outline;
}

// range(0): vertices; range(1): 0 round about its vertical, 1 toothed about
// its vertical, 2 round about a flat axis 10 mm below and 20 mm aside.
void BM_RecoaterLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  const ClusterOutline outline = RoundOutline(n, 500000, kind == 1);
  const Vector3 origin = kind == 2 ? Vector3{0, 200000, -100000} : Vector3{1234, -567, 0};
  const Vector3 axis = kind == 2 ? Vector3{0.6, 0.8, 0} : Vector3{0, 0, 1};
  RecoaterLoadSweep sweep;
  RecoaterLoadResult r;
  for (auto _ : state) {
    r = sweep.Compute(outline, 0.0, origin, axis, 5e-7);
    benchmark::DoNotOptimize(r);
  }
  state.counters["vertices/s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["L"] = r.Force;
  state.counters["R"] = r.Moment;
}

BENCHMARK(BM_RecoaterLoad)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

constexpr int kLayers = 2000;
constexpr int32_t kStep = 500;  // 0.05 mm

// Answers every query with one square far larger than the parts.
class EverythingReachable : public ReachableBorderQueryOperator {
 public:
  bool QueryReachableBorder(Border& out, int32_t) override {
    out.Clear();
    BorderContour* c = out.AddContour();
    for (auto [x, y] : {std::pair{-2000000, -2000000}, {-2000000, 2000000}, {2000000, 2000000}, {2000000, -2000000}}) {
      c->AppendPoint(x, y, nullptr);
    }
    ++Calls;
    return true;
  }
  uint64_t Calls = 0;
};

struct PartFile {
  std::filesystem::path Folder;
  std::wstring Path;
  int Vertices = 0;
  double Radius = 0;
  ~PartFile() {
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }
};

// A tower of the given round section whose centre leans 0.2 mm per mm in x.
PartFile& ThePart(int which) {
  static std::map<int, std::unique_ptr<PartFile>> parts;
  std::unique_ptr<PartFile>& part = parts[which];
  if (part) return *part;
  part = std::make_unique<PartFile>();
  part->Vertices = which == 0 ? 64 : 1024;
  part->Radius = which == 0 ? 15000 : 100000;
  std::string folder = (std::filesystem::temp_directory_path() / "reinforce_bench_XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  part->Folder = folder;
  const std::string file = folder + "/part.slc";
  part->Path.assign(file.begin(), file.end());
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  MSliceLayerKind kind;
  if (!io->Open(part->Path, 1) || !io->WriteHeader({&kind}, I2DSliceIO::MetricUnitScale(), 1)) std::abort();
  M2DSlice slice;
  for (int i = 0; i < kLayers; ++i) {
    slice.Clear();
    slice.Height.Z = kStep * (i + 1);
    slice.Height.Update();
    const double cx = 0.2 * kStep * i;
    auto* c = slice.Contours.AddContour();
    for (int k = 0; k < part->Vertices; ++k) {
      const double a = -2 * M_PI * k / part->Vertices;
      c->AppendPoint(int32_t(std::lround(cx + part->Radius * std::cos(a))),
                     int32_t(std::lround(part->Radius * std::sin(a))), nullptr);
    }
    c->Closed = 1;
    if (!io->WriteLayer({&kind}, {&slice})) std::abort();
  }
  if (!io->DoWriteEnd()) std::abort();
  io->File().Close();
  if (!io->DoFinalize() || io->File().GetError() != 0) std::abort();
  return *part;
}

void AddPoint(MIslandRecord& island, int32_t x, int32_t y, int32_t z, bool candidate) {
  MSupportPoint& p = candidate ? island.ReinforcementCandidates.AppendNew() : island.Points.AppendNew();
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.Flags = candidate ? 0 : MSupportPoint::BorderPoint;
  p.ConnectionBits = candidate ? 0 : MSupportPoint::Connected;
}

// range(0): 0 the slender tower, 1 the round tower; range(1): 1 with
// candidates, 0 without.
void BM_AnalysisPerLayer(benchmark::State& state) {
  PartFile& file = ThePart(static_cast<int>(state.range(0)));
  const bool candidates = state.range(1) != 0;
  double best = 1e300;
  uint64_t added = 0, calls = 0;
  bool insufficient = false;
  for (auto _ : state) {
    state.PauseTiming();
    MSharedData part;
    part.OpenSliceFile(file.Path, 4, INT_MAX);
    if (part.LayerCount() != kLayers || !MIslandClassifier::Classify(part, 1000, 1)) {
      state.SkipWithError("the part did not open");
      break;
    }
    std::vector<MSharedDataLayer>& layers = part.Layers();
    const int32_t r = static_cast<int32_t>(file.Radius * 0.7);
    for (auto [x, y] : {std::pair{r, 0}, {0, r}, {-r, 0}, {0, -r}}) AddPoint(layers[0].Islands[0], x, y, layers[0].Z, false);
    for (int i = 100; candidates && i < kLayers; i += 100) {
      const int32_t cx = static_cast<int32_t>(0.2 * kStep * i);
      AddPoint(layers[i].Islands[0], cx + r / 2, r / 2, layers[i].Z, true);
      AddPoint(layers[i].Islands[0], cx - r / 2, -r / 2, layers[i].Z, true);
    }
    part.MarkAllLayersReady(ReadyPoints | ReadyFinal);
    uint64_t before = 0;
    for (const MSharedDataLayer& layer : layers) before += layer.Islands[0].Points.Count;
    EverythingReachable lattice;
    MReinforcementAnalysisInput input = Vorpex::testing::ResinInput();
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    AnalysePartReinforcement(input, part, lattice, false);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    state.PauseTiming();
    uint64_t after = 0;
    for (const MSharedDataLayer& layer : layers) after += layer.Islands[0].Points.Count;
    added = after - before;
    calls = lattice.Calls;
    insufficient = input.InsufficientPoints != 0;
    state.ResumeTiming();
  }
  state.counters["ms/layer"] = best * 1000 / kLayers;
  state.counters["points added"] = static_cast<double>(added);
  state.counters["queries"] = static_cast<double>(calls);
  state.counters["insufficient"] = insufficient ? 1 : 0;
}

BENCHMARK(BM_AnalysisPerLayer)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  return 0;
}
