// GenerateGrid on the lattice benchmark parts (bench/LatticeFixture.h: a
// 50 mm sphere and a 50 mm hollow box 5 mm above the platform, sliced at
// 0.05 mm, under 3 mm diamonds), timed pass by pass.
//
// Support points on a 2.5 mm grid: under the sphere on its surface, under
// the box on its bottom layer and, inside the box, under its lid (those
// go down onto the box's floor as part-to-part connections). Every layer
// is marked final beforehand and the first classification runs before
// the timing. Each run then times the final classification, the 33
// passes of the sequence (FinalPassSequence) and the foundation; the best
// of three runs is printed per pass, with one whole GenerateGrid call for
// comparison (whose lattice must equal the pass-by-pass one). Wall times;
// the machine's load average is printed first. The final passes run on
// one thread; the final classification uses the default OpenMP team.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LatticeFixture.h"
#include "lattice/DiamondGrid.h"
#include "lattice/FinalPassSequence.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::LatticeShape;

constexpr double kPointPitch = 25000;  // 2.5 mm
constexpr int kRuns = 3;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One run's part, opened afresh, its points and its lattice after the
// first classification.
struct Run {
  std::unique_ptr<Vorpex::MSharedData> Part = std::make_unique<Vorpex::MSharedData>();
  Vorpex::MMultipleSharedDataWrapper Wrapper;
  std::unique_ptr<Vorpex::MDiamondGrid> Grid = std::make_unique<Vorpex::MDiamondGrid>();
  uint64_t Points = 0;
  bool Ok = false;

  explicit Run(LatticeShape shape) {
    Part->OpenSliceFile(bench::LatticeParts::Get(shape).Path(), 4, INT32_MAX);
    if (!Wrapper.AddPart(Part.get(), false)) return;
    bench::SetBenchLatticeParameters(*Grid);
    Grid->LayerStep = Wrapper.LayerStep();
    if (!Grid->InitiateGrid(Wrapper, nullptr)) return;
    PlacePoints(shape);
    Part->MarkAllLayersReady(Vorpex::ReadyIslands | Vorpex::ReadyPoints | Vorpex::ReadyFinal);
    Grid->ClassifyConnections(false);
    Grid->State = Vorpex::LatticeStateClassified;
    Ok = Grid->Result == 0;
  }

  void Add(int layer, double x, double y, bool partToPart) {
    Vorpex::MSharedDataLayer& record = Part->Layers()[static_cast<size_t>(layer)];
    if (record.Islands.empty()) record.Islands.emplace_back();
    Vorpex::MSupportPoint& p = record.Islands.front().Points.AppendNew();
    p.X = static_cast<int32_t>(std::lround(bench::kLatticeCentre + x));
    p.Y = static_cast<int32_t>(std::lround(bench::kLatticeCentre + y));
    p.Z = record.Z;
    if (partToPart) {
      p.State = Vorpex::MSupportPoint::StateLatticeCandidate;
      p.StateByte = 1;
    }
    ++Points;
  }

  void PlacePoints(LatticeShape shape) {
    const double half = bench::kLatticePartSize / 2.0;
    const double step = bench::kLatticeLayerStep;
    for (double y = -half + kPointPitch / 2; y < half; y += kPointPitch) {
      for (double x = -half + kPointPitch / 2; x < half; x += kPointPitch) {
        if (shape == LatticeShape::Sphere) {
          const double r2 = x * x + y * y;
          if (r2 >= half * half * 0.9) continue;  // the steep rim supports itself
          const double z = half - std::sqrt(half * half - r2);
          Add(static_cast<int>(z / step), x, y, false);
          continue;
        }
        Add(0, x, y, false);
        constexpr double kWall = 20000;
        if (std::abs(x) < half - kWall - 2000 && std::abs(y) < half - kWall - 2000) {
          // The first layer of the lid: its middle lies above kPartSize - wall.
          Add(static_cast<int>((bench::kLatticePartSize - kWall) / step), x, y, true);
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
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) out.push_back(g.Columns[i].Marks);
    const auto add = [&](const Vorpex::MConnection& c) {
      out.push_back(c.Kind);
      for (const Vorpex::MConnectionPoint& p : c.Points) out.insert(out.end(), {p.X, p.Y, p.Z});
    };
    for (const Vorpex::MConnection& c : g.RegularConnections) add(c);
    for (const Vorpex::MConnection& c : g.VerticalConnections) add(c);
    for (const Vorpex::MConnection& c : g.DownwardsConnections) add(c);
    return out;
  }
};

void RunShape(LatticeShape shape) {
  const std::span<const Vorpex::MFinalPass> passes = Vorpex::FinalPassSequence();
  // Rows: the final classification, the passes, the foundation, the pads.
  std::vector<double> best(passes.size() + 3, 1e30);
  double bestTotal = 1e30;
  double bestGenerate = 1e30;
  std::vector<int64_t> reference;
  uint64_t points = 0;
  uint64_t members = 0;
  uint64_t size[3] = {0, 0, 0};
  Vorpex::MConnectionCounts counts;
  for (int r = 0; r < kRuns; ++r) {
    Run run(shape);
    if (!run.Ok) {
      std::printf("%s: the lattice could not be set up and classified (result %d)\n", bench::NameOf(shape),
                  run.Grid->Result.load());
      std::exit(1);
    }
    Vorpex::MDiamondGrid& g = *run.Grid;
    points = run.Points;
    const Clock::time_point start = Clock::now();
    Clock::time_point t = start;
    const auto lap = [&](size_t row) {
      const Clock::time_point now = Clock::now();
      best[row] = std::min(best[row], Seconds(t, now));
      t = now;
    };
    g.ClassifyConnections(true);
    lap(0);
    for (size_t i = 0; i < passes.size(); ++i) {
      passes[i].Run(g);
      lap(i + 1);
    }
    g.BuildFoundationGrid();
    lap(passes.size() + 1);
    g.ShapeFoundationConnections();
    lap(passes.size() + 2);
    bestTotal = std::min(bestTotal, Seconds(start, t));
    if (r == 0) {
      reference = run.State();
      for (uint64_t k = 0; k < g.LevelCount; ++k) {
        for (uint64_t i = 0; i < g.CellsPerLevel; ++i) members += std::popcount(g.LevelCells[k][i].Bits & 0x1F);
      }
      g.CountConnections(counts);
      size[0] = g.CellsPerRow;
      size[1] = g.RowCount;
      size[2] = g.LevelCount;
    }

    Run whole(shape);
    const Clock::time_point generateStart = Clock::now();
    const bool finished = whole.Grid->GenerateGrid();
    bestGenerate = std::min(bestGenerate, Seconds(generateStart, Clock::now()));
    if (!finished || whole.State() != reference) {
      std::printf("%s: GenerateGrid %s\n", bench::NameOf(shape), finished ? "left another lattice" : "failed");
      std::exit(1);
    }
  }
  const Vorpex::MConnectionCountGroup& n = counts.Groups[0];
  std::printf("\n%s: lattice %llu x %llu x %llu, %llu points; finished: %llu group-A members, connections ugr2p %llu "
              "ugu2p %llu up2p %llu uf2p %llu dgu2p %llu\n",
              bench::NameOf(shape), static_cast<unsigned long long>(size[0]), static_cast<unsigned long long>(size[1]),
              static_cast<unsigned long long>(size[2]),
              static_cast<unsigned long long>(points), static_cast<unsigned long long>(members),
              static_cast<unsigned long long>(n.NUGr2P), static_cast<unsigned long long>(n.NUGu2P),
              static_cast<unsigned long long>(n.NP2P), static_cast<unsigned long long>(n.NUF2P),
              static_cast<unsigned long long>(n.NDGu2P));
  std::printf("  %-40s %10.3f ms\n", "ClassifyConnections(true)", best[0] * 1e3);
  for (size_t i = 0; i < passes.size(); ++i) {
    std::printf("  %2zu %-37s %10.3f ms\n", i + 1, passes[i].Name, best[i + 1] * 1e3);
  }
  std::printf("  %-40s %10.3f ms\n", "BuildFoundationGrid", best[passes.size() + 1] * 1e3);
  std::printf("  %-40s %10.3f ms\n", "ShapeFoundationConnections", best[passes.size() + 2] * 1e3);
  std::printf("  %-40s %10.3f ms (best run)\n", "all of the above", bestTotal * 1e3);
  std::printf("  %-40s %10.3f ms (best run, same lattice)\n", "GenerateGrid", bestGenerate * 1e3);
}

}  // namespace

int main() {
  bench::StartAsJob();
  std::printf("load average: %s on %u hardware threads; best of %d runs\n", LoadAverage().c_str(),
              std::thread::hardware_concurrency(), kRuns);
  for (const LatticeShape shape : {LatticeShape::Sphere, LatticeShape::HollowBox}) RunShape(shape);
  return 0;
}
