// The point stage of whole parts through the engine driver, as the job runs
// it: STL -> slices -> islands beside points beside the contact window.
// Parts, generated in code: the bench torus (major radius 40 mm, minor
// 15 mm, about 10^5 facets) and a mushroom (a stem of radius 4 mm under a
// dome of radius 15 mm, whose flat underside overhangs) with a sphere of
// radius 5 mm floating beside it. Default parameters, 0.125 mm layers cut
// in their middle.
//
// main prints, per part, the wall time per layer of the whole stage and how
// the point generator's thread spent it: line offsetter (on its own thread,
// overlapping the offsets and booleans), offsets and booleans, bubble
// filler, waits; and the contact window's busy time.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/driver/EngineDriver.h"

namespace {

using Vorpex::Driver::MDriverSettings;
using Vorpex::Driver::MPartRun;
using Vorpex::Driver::Stage;

// Binary STL bytes built facet by facet (mm), normals from the corners.
class StlBytes {
 public:
  StlBytes() : bytes_(84, '\0') {}
  using P = std::array<double, 3>;
  void Facet(const P& a, const P& b, const P& c) {
    const P u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    P n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0) return;  // a pole's degenerate corner
    for (double& x : n) x /= length;
    for (const P* v : std::initializer_list<const P*>{&n, &a, &b, &c}) {
      for (double x : *v) {
        const float f = static_cast<float>(x);
        bytes_.append(reinterpret_cast<const char*>(&f), 4);
      }
    }
    bytes_.append(2, '\0');
    ++count_;
  }
  std::string Finish() {
    std::memcpy(bytes_.data() + 80, &count_, 4);
    return bytes_;
  }

 private:
  std::string bytes_;
  uint32_t count_ = 0;
};

// Sphere of radius r about c; rows from the top pole (0) to the bottom (n),
// or only to the equator (n / 2) closed by a flat disk when half is set.
void Sphere(StlBytes& out, StlBytes::P c, double r, int n, int m, bool half) {
  auto at = [&](int i, int j) {
    const double t = M_PI * i / n, f = 2 * M_PI * (j % m) / m;
    return StlBytes::P{c[0] + r * std::sin(t) * std::cos(f), c[1] + r * std::sin(t) * std::sin(f),
                       c[2] + r * std::cos(t)};
  };
  const int rows = half ? n / 2 : n;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < m; ++j) {
      out.Facet(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      out.Facet(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  if (half) {
    for (int j = 0; j < m; ++j) out.Facet(c, at(rows, j + 1), at(rows, j));
  }
}

// Upright cylinder of radius r about the z axis from z0 to z1.
void Cylinder(StlBytes& out, double r, double z0, double z1, int m) {
  auto at = [&](int j, double z) {
    const double f = 2 * M_PI * (j % m) / m;
    return StlBytes::P{r * std::cos(f), r * std::sin(f), z};
  };
  for (int j = 0; j < m; ++j) {
    out.Facet(at(j, z0), at(j + 1, z0), at(j + 1, z1));
    out.Facet(at(j, z0), at(j + 1, z1), at(j, z1));
    out.Facet({0, 0, z1}, at(j, z1), at(j + 1, z1));
    out.Facet({0, 0, z0}, at(j + 1, z0), at(j, z0));
  }
}

std::string MushroomStl() {
  StlBytes out;
  Cylinder(out, 4, 0, 22, 96);          // reaches into the dome
  Sphere(out, {0, 0, 20}, 15, 160, 320, true);
  Sphere(out, {30, 0, 15}, 5, 80, 160, false);
  return out.Finish();
}

struct Part {
  const char* Name;
  std::filesystem::path Folder;
  std::wstring Path;
};

std::vector<Part>& Parts() {
  static std::vector<Part> parts;
  if (!parts.empty()) return parts;
  std::string folder = (std::filesystem::temp_directory_path() / "point_bench_XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  const std::pair<const char*, std::string> shapes[] = {{"torus", bench::TorusStl(100000)},
                                                        {"mushroom", MushroomStl()}};
  for (const auto& [name, bytes] : shapes) {
    const std::string file = folder + "/" + name + ".stl";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    parts.push_back({name, folder, std::wstring(file.begin(), file.end())});
  }
  return parts;
}

void RemoveParts() {
  if (!Parts().empty()) std::filesystem::remove_all(Parts().front().Folder);
}

struct Figures {
  double Wall = 1e300;  // best run
  uint64_t Layers = 0, Points = 0, Entries = 0;
  double Slicing = 0, Islands = 0, PointsThread = 0, Window = 0;
  Vorpex::MSupportPointGeneratorStatistics Generator;
  Vorpex::MContactWindowStatistics Contact;
};

std::map<int, Figures>& Best() {
  static std::map<int, Figures> best;
  return best;
}

void BM_PointStage(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const Part& part = Parts()[index];
  MDriverSettings settings;
  settings.SlicePosition = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    MPartRun run(settings);
    if (run.RunPointStage(part.Path) != 0) {
      state.SkipWithError("the point stage failed");
      break;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures& f = Best()[index];
    if (wall < f.Wall) {
      f.Wall = wall;
      f.Layers = run.Part().LayerCount();
      f.Points = 0;
      for (const Vorpex::MSharedDataLayer& layer : run.Part().Layers()) {
        for (const Vorpex::MIslandRecord& island : layer.Islands) f.Points += island.Points.Count;
      }
      f.Slicing = run.StageSeconds(Stage::Slicing);
      f.Islands = run.StageSeconds(Stage::Islands);
      f.PointsThread = run.StageSeconds(Stage::Points);
      f.Window = run.StageSeconds(Stage::ContactWindow);
      f.Generator = run.GeneratorStatistics();
      f.Contact = run.ContactWindowStatistics();
    }
  }
  const Figures& f = Best()[index];
  state.counters["layers"] = static_cast<double>(f.Layers);
  state.counters["points"] = static_cast<double>(f.Points);
  state.counters["ms/layer"] = 1000.0 * f.Wall / static_cast<double>(f.Layers);
}

BENCHMARK(BM_PointStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  bench::StartAsJob();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [index, f] : Best()) {
    const double perLayer = 1000.0 / static_cast<double>(f.Layers);  // seconds -> ms per layer
    const auto& g = f.Generator;
    const auto& c = f.Contact;
    std::printf("%s: %llu layers, %llu points, best run %.2f s = %.2f ms/layer\n", Parts()[index].Name,
                static_cast<unsigned long long>(f.Layers), static_cast<unsigned long long>(f.Points), f.Wall,
                f.Wall * perLayer);
    std::printf("  slicing %.3f, islands (wall) %.3f, generator thread %.3f, contact window call %.3f ms/layer\n",
                f.Slicing * perLayer, f.Islands * perLayer, f.PointsThread * perLayer, f.Window * perLayer);
    std::printf("  generator: line offsetter %.3f (own thread), offsets+booleans %.3f, filler %.3f,"
                " join wait %.3f, islands wait %.3f, reading %.3f ms/layer\n",
                g.LineOffsetterSeconds * perLayer, g.RegionSeconds * perLayer, g.FillSeconds * perLayer,
                g.JoinWaitSeconds * perLayer, g.IslandWaitSeconds * perLayer, g.ReadSeconds * perLayer);
    std::printf("  contact window: busy %.3f (clipping %.3f, settling %.3f, reading %.3f), waiting %.3f ms/layer,"
                " %llu entries\n",
                (c.TotalSeconds - c.WaitSeconds) * perLayer, c.ClipSeconds * perLayer, c.FinishSeconds * perLayer,
                c.ReadSeconds * perLayer, c.WaitSeconds * perLayer, static_cast<unsigned long long>(c.Entries));
  }
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());
  RemoveParts();
  return 0;
}
