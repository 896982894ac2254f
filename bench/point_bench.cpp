// The point stage of whole parts as the job runs it: a job without outputs
// that writes the part's point file, STL -> slices -> islands beside points
// beside the contact window. Parts, generated in code and lifted onto the
// default platform: the bench torus (major radius 40 mm, minor 15 mm, about
// 10^5 facets, 5 mm clear of the platform) and a mushroom (a stem of radius
// 4 mm under a dome of radius 15 mm, whose flat underside overhangs, 5 mm
// clear of the platform) with a sphere of radius 5 mm floating beside it.
// Default parameters, 0.125 mm layers cut in their middle.
//
// main prints, per part, the wall time per layer of the whole job, its
// slicing (the job's input preparation: reading, slicing and checking the
// part, whole milliseconds), the wall time of the islands, generator and
// contact window threads, and how the point generator's thread spent it:
// line offsetter (on its own thread, overlapping the offsets and booleans),
// offsets and booleans, bubble filler, waits; and the contact window's busy
// time.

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
#include "bench/MushroomStl.h"
#include "job/RunObserver.h"
#include "job/VorpexJob.h"
#include "mesh/tests/support/TorusStl.h"

namespace {

using namespace Vorpex;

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
  // Lifted by whole layers, so that the slices stay those of the parts as made.
  const std::pair<const char*, std::string> shapes[] = {
      {"torus", bench::MovedStl(Vorpex::testing::TorusStl(100000), 300, 300, 20)},
      {"mushroom", bench::MovedStl(bench::MushroomStl(), 300, 300, 5)}};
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
  double Slicing = 0;
  MPointStageFigures Stage;  // the part's, as the job recorded them
};

std::map<int, Figures>& Best() {
  static std::map<int, Figures> best;
  return best;
}

// The part's figures once its point stage has ended.
class PointFigures final : public MRunObserver {
 public:
  void PointsComputed(MInput& input) override {
    const MInputPart& part = input.Parts.front();
    Figures& f = Taken;
    f.Layers = part.SharedData->LayerCount();
    f.Points = 0;
    for (const MSharedDataLayer& layer : part.SharedData->Layers()) {
      for (const MIslandRecord& island : layer.Islands) f.Points += island.Points.Count;
    }
    f.Stage = part.PointFigures;
  }
  Figures Taken;
};

// The job's input preparation in seconds, from the run's time text
// ("name[ms|share], ..." with the preparation first); 0 when it holds none.
double PreparationSeconds(const std::wstring& timeInfo) {
  const size_t open = timeInfo.find(L'[');
  return open == std::wstring::npos ? 0.0 : std::wcstod(timeInfo.c_str() + open + 1, nullptr) / 1000.0;
}

void BM_PointStage(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const Part& part = Parts()[index];
  const std::wstring points = (part.Folder / (std::string(part.Name) + ".vorpex_pnts")).wstring();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    VorpexJob job(kSystemTechnologyMask);
    job.Parameters.StlInput.SlicePosition.Value = 1;
    job.AddPart(part.Path.c_str(), nullptr, nullptr, points.c_str(), nullptr);
    PointFigures figures;
    job.Observer = &figures;
    VorpexLoggerStub log;
    if (!job.Run(&log)) {
      state.SkipWithError("the point stage failed");
      break;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures& f = Best()[index];
    if (wall < f.Wall) {
      f = figures.Taken;
      f.Wall = wall;
      f.Slicing = PreparationSeconds(log.InternalInfo.TimeInfo);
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
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  for (const auto& [index, f] : Best()) {
    const double perLayer = 1000.0 / static_cast<double>(f.Layers);  // seconds -> ms per layer
    const auto& g = f.Stage.Generator;
    const auto& c = f.Stage.ContactWindow;
    std::printf("%s: %llu layers, %llu points, best run %.2f s = %.2f ms/layer\n", Parts()[index].Name,
                static_cast<unsigned long long>(f.Layers), static_cast<unsigned long long>(f.Points), f.Wall,
                f.Wall * perLayer);
    std::printf("  slicing %.3f, islands (wall) %.3f, generator thread %.3f, contact window call %.3f ms/layer\n",
                f.Slicing * perLayer, f.Stage.IslandsSeconds * perLayer, f.Stage.PointsSeconds * perLayer,
                f.Stage.ContactWindowSeconds * perLayer);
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
