// The connection classification of 10 000 support points over 1 000 layers:
// the inverted cone of bench/LatticeFixture.h (sliced at 0.05 mm under 3 mm
// diamonds), ten points on the rim of every layer (every fiftieth a gusset
// point, every hundredth a part-to-part point).
//
// For each OpenMP team size the program
// - runs the first classification on a thread of its own while a feeder
//   thread marks one layer final every 0.5 ms (as the point stage would), and
//   prints the wall time from the first mark to the end and the tail after
//   the last mark;
// - runs the first classification again with every layer marked beforehand
//   (the sweep alone);
// - runs the final classification with a gusset preference factor of 1 and
//   prints its time and the gusset loop's iterations;
// and whether every team left the same cells, connections and result bits
// as the first. Wall times; the machine's load average is printed first.
// An argument (a team size, 0 = the OpenMP default) runs that team alone.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LatticeFixture.h"
#include "lattice/DiamondGrid.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::LatticeShape;

constexpr int kPointsPerLayer = 10;
constexpr auto kFeedPace = std::chrono::microseconds(500);

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One run's part, opened afresh (its ready marks start clear), its points
// and its lattice.
struct Run {
  std::unique_ptr<Vorpex::MSharedData> Part = std::make_unique<Vorpex::MSharedData>();
  Vorpex::MMultipleSharedDataWrapper Wrapper;
  std::unique_ptr<Vorpex::MDiamondGrid> Grid = std::make_unique<Vorpex::MDiamondGrid>();
  bool Ok = false;

  explicit Run(int32_t team) {
    bench::LatticeParts& cone = bench::LatticeParts::Get(LatticeShape::InvertedCone);
    Part->OpenSliceFile(cone.Path(), 4, INT32_MAX);
    if (!Wrapper.AddPart(Part.get(), false)) return;
    bench::SetBenchLatticeParameters(*Grid);
    Grid->LayerStep = Wrapper.LayerStep();
    Grid->TeamSize = team;
    Grid->GussetPreferenceFactor = 1.0;
    if (!Grid->InitiateGrid(Wrapper, nullptr)) return;
    PlacePoints();
    Ok = true;
  }

  // Ten points just inside the rim of every layer, turned by the golden
  // angle from layer to layer.
  void PlacePoints() {
    std::vector<Vorpex::MSharedDataLayer>& layers = Part->Layers();
    for (size_t i = 0; i < layers.size(); ++i) {
      Vorpex::MSharedDataLayer& layer = layers[i];
      layer.Islands.emplace_back();
      const double r = bench::InvertedConeRadius(static_cast<int>(i)) - 100.0;
      for (int j = 0; j < kPointsPerLayer; ++j) {
        const double a = 2 * M_PI * j / kPointsPerLayer + 2.399963229728653 * static_cast<double>(i);
        Vorpex::MSupportPoint& p = layer.Islands.front().Points.AppendNew();
        p.X = static_cast<int32_t>(std::lround(bench::kLatticeCentre + r * std::cos(a)));
        p.Y = static_cast<int32_t>(std::lround(bench::kLatticeCentre + r * std::sin(a)));
        p.Z = layer.Z;
        const int n = static_cast<int>(i) * kPointsPerLayer + j;
        if (n % 50 == 7) {
          p.State = Vorpex::MSupportPoint::StateReachableBorder;
          p.StateValues[0] = static_cast<int32_t>(std::lround(-3000 * std::cos(a)));
          p.StateValues[1] = static_cast<int32_t>(std::lround(-3000 * std::sin(a)));
        } else if (n % 100 == 3) {
          p.State = Vorpex::MSupportPoint::StateLatticeCandidate;
          p.StateByte = 1;
        }
      }
    }
  }

  std::vector<int64_t> State() const {
    std::vector<int64_t> out;
    const Vorpex::MDiamondGrid& g = *Grid;
    for (uint64_t k = 0; k < g.LevelCount; ++k) {
      for (uint64_t i = 0; i < g.CellsPerLevel; ++i) out.push_back(static_cast<int64_t>(g.LevelCells[k][i].Bits));
    }
    for (const Vorpex::MUpwardsConnection& c : g.RegularConnections) {
      out.insert(out.end(), {c.Kind, c.Type, c.Flags, c.Flags2, c.JoinZ, c.Points[0].X, c.Points[0].Y});
    }
    for (const Vorpex::MUpwardsConnection& c : g.VerticalConnections) out.insert(out.end(), {c.Kind, c.Flags, c.JoinZ});
    for (const Vorpex::MSharedDataLayer& layer : Part->Layers()) {
      for (const Vorpex::MIslandRecord& island : layer.Islands) {
        for (const auto* e = island.Points.First; e != nullptr; e = e->Next) out.push_back(e->Data.ConnectionBits);
      }
    }
    return out;
  }
};

constexpr uint32_t kAllMarks = Vorpex::ReadyIslands | Vorpex::ReadyPoints | Vorpex::ReadyFinal;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument runs that team size alone (for profiling).
  std::vector<int32_t> teams = {1, 2, 4, 8, 0};
  if (argc > 1) teams = {static_cast<int32_t>(std::atoi(argv[1]))};
  bench::StartAsJob();
  std::printf("load average: %s on %u hardware threads\n", LoadAverage().c_str(), std::thread::hardware_concurrency());
  bench::LatticeParts::Get(LatticeShape::InvertedCone);  // written outside the timing
  std::printf("%-6s %10s %10s %10s %12s %10s %11s %10s\n", "team", "fed (s)", "tail (s)", "sweep (s)", "final (s)",
              "gusset it", "connections", "same");
  std::vector<int64_t> reference;
  for (const int32_t team : teams) {
    // First run behind a feeder.
    Run fed(team);
    if (!fed.Ok) {
      std::printf("team %d: the lattice could not be initiated (result %d)\n", team, fed.Grid->Result.load());
      return 1;
    }
    Clock::time_point done;
    std::thread classification([&] {
      fed.Grid->ClassifyConnections(false);
      done = Clock::now();
    });
    const Clock::time_point start = Clock::now();
    std::vector<Vorpex::MSharedDataLayer>& layers = fed.Part->Layers();
    for (size_t i = 0; i < layers.size(); ++i) {
      std::this_thread::sleep_until(start + kFeedPace * static_cast<int64_t>(i));
      layers[i].MarkReady(kAllMarks);
    }
    const Clock::time_point lastMark = Clock::now();
    classification.join();

    // The sweep alone: every layer marked beforehand.
    Run marked(team);
    marked.Part->MarkAllLayersReady(kAllMarks);
    const Clock::time_point sweepStart = Clock::now();
    marked.Grid->ClassifyConnections(false);
    const Clock::time_point sweepEnd = Clock::now();

    // The final run with the gusset loop, on the fed lattice.
    fed.Grid->State = Vorpex::LatticeStateClassified;
    const Clock::time_point finalStart = Clock::now();
    fed.Grid->ClassifyConnections(true);
    const Clock::time_point finalEnd = Clock::now();

    const std::vector<int64_t> state = fed.State();
    if (reference.empty()) reference = state;
    std::printf("%-6s %10.3f %10.3f %10.3f %12.3f %10u %11zu %10s\n",
                team == 0 ? "default" : std::to_string(team).c_str(), Seconds(start, done), Seconds(lastMark, done),
                Seconds(sweepStart, sweepEnd), Seconds(finalStart, finalEnd), fed.Grid->GussetLoopIterations,
                fed.Grid->RegularConnections.size() + fed.Grid->VerticalConnections.size(),
                state == reference ? "yes" : "NO");
    if (fed.Grid->Result != 0 || marked.Grid->Result != 0) {
      std::printf("result %d / %d\n", fed.Grid->Result.load(), marked.Grid->Result.load());
      return 1;
    }
  }
  return 0;
}
