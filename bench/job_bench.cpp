// Input preparation and the point stage of jobs without outputs, as the job
// runs them: STL parts read, sliced into private temporary files and
// checked (stage 0), then islands beside points beside the contact window
// per part and the point cache files written (stage 1).
//
// Parts, generated in code and moved onto the default platform: the bench
// torus (major radius 40 mm, minor 15 mm, about 300000 facets) and the
// mushroom at twice its detail (about 310000 facets). Default parameters,
// 0.125 mm layers cut in their middle. Each part alone and both in one job,
// with one hardware thread (the job's worker pools and the island
// classification held to 1; the three threads of a part's point stage and
// the two-section OpenMP regions inside them stay) and with every hardware
// thread; best of 3 runs.
//
// With --outputs the jobs are whole runs instead: no point cache, one
// support STL, and the lattice stages timed too (grid: initiate, classify
// and reinforcements; generate: the final passes; output: the STL).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/MushroomStl.h"
#include "job/EngineSettings.h"
#include "job/HardwareThreads.h"
#include "job/Pipeline.h"
#include "job/RunRecords.h"
#include "mesh/tests/support/TorusStl.h"
#include "runlog/Logger.h"

namespace {

using namespace Vorpex;

bool gOutputs = false;

struct Figures {
  double PrepareMs = 1e300, PointsMs = 1e300, WallMs = 1e300;
  double GridMs = 1e300, GenerateMs = 1e300, OutputMs = 1e300;
  uint64_t Layers = 0, Points = 0;
  bool Ok = true;
};

Figures RunOnce(const std::vector<std::string>& inputs, const std::filesystem::path& folder) {
  VyrVorpexParameters parameters;
  parameters.SetDefaults(kSystemTechnologyMask);
  parameters.StlInput.SlicePosition.Value = 1;
  MGenerationRun run;
  ConvertParametersToEngineSettings(run.Settings, parameters);
  for (size_t i = 0; i < inputs.size(); ++i) {
    MEngineSettings settings;
    ConvertParametersToEngineSettings(settings, parameters);
    const std::string cache =
        gOutputs ? std::string() : (folder / ("part" + std::to_string(i) + ".vorpex_pnts")).string();
    run.AddPart(MInputPart(std::wstring(inputs[i].begin(), inputs[i].end()), std::filesystem::file_size(inputs[i]),
                           settings, {}, std::wstring(cache.begin(), cache.end()), {}));
  }
  if (gOutputs) run.AddOutput((folder / "supports.stl").wstring(), 0);
  VorpexLoggerStub logger;
  InternalProgress progress(logger, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  Figures f;
  f.Ok = RunPipeline(run, kSystemTechnologyMask, logger, progress);
  f.WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.PrepareMs = static_cast<double>(progress.StageRecord(StagePreparingInput).DurationMs);
  f.PointsMs = static_cast<double>(progress.StageRecord(StagePoints).DurationMs);
  f.GridMs = 0;
  for (uint8_t stage : {StageInitiateGrid, StageClassifyConnections, StageReinforcements}) {
    f.GridMs += static_cast<double>(progress.StageRecord(stage).DurationMs);
  }
  f.GenerateMs = static_cast<double>(progress.StageRecord(StageGenerateGrid).DurationMs);
  f.OutputMs = static_cast<double>(progress.StageRecord(StageConvertOutput).DurationMs);
  for (const MInputPart& part : run.Input.Parts) {
    f.Layers += part.SharedData->LayerCount();
    for (const MSharedDataLayer& layer : part.SharedData->Layers()) {
      for (const MIslandRecord& island : layer.Islands) f.Points += island.Points.Count;
    }
  }
  return f;
}

Figures Best(const std::vector<std::string>& inputs, const std::filesystem::path& folder, uint32_t threads) {
  ScopedHardwareThreads scoped(threads);
  Figures best;
  for (int run = 0; run < 3; ++run) {
    const Figures f = RunOnce(inputs, folder);
    best.Ok = best.Ok && f.Ok;
    best.Layers = f.Layers;
    best.Points = f.Points;
    best.PrepareMs = std::min(best.PrepareMs, f.PrepareMs);
    best.PointsMs = std::min(best.PointsMs, f.PointsMs);
    best.WallMs = std::min(best.WallMs, f.WallMs);
    best.GridMs = std::min(best.GridMs, f.GridMs);
    best.GenerateMs = std::min(best.GenerateMs, f.GenerateMs);
    best.OutputMs = std::min(best.OutputMs, f.OutputMs);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  gOutputs = argc > 1 && std::string(argv[1]) == "--outputs";
  bench::StartAsJob();
  std::string folderName = (std::filesystem::temp_directory_path() / "job_bench_XXXXXX").string();
  if (::mkdtemp(folderName.data()) == nullptr) return 1;
  const std::filesystem::path folder(folderName);
  const std::string torus = (folder / "torus.stl").string();
  const std::string mushroom = (folder / "mushroom.stl").string();
  std::ofstream(torus, std::ios::binary) << bench::MovedStl(Vorpex::testing::TorusStl(300000), 300, 300, 20);
  std::ofstream(mushroom, std::ios::binary) << bench::MovedStl(bench::MushroomStl(2), 300, 300, 5);

  const uint32_t all = std::max(1u, std::thread::hardware_concurrency());
  struct Job {
    const char* Name;
    std::vector<std::string> Inputs;
  };
  const Job jobs[] = {{"torus", {torus}}, {"mushroom", {mushroom}}, {"both", {torus, mushroom}}};
  double load[3] = {};
  if (getloadavg(load, 3) > 0) std::printf("load average before: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  std::printf("%-9s %7s %6s %7s %11s %11s %9s %11s %9s %11s\n", "job", "threads", "layers", "points", "stage 0 ms",
              "stage 1 ms", "grid ms", "generate ms", "output ms", "wall ms");
  for (const Job& job : jobs) {
    for (uint32_t threads : {1u, all}) {
      const Figures f = Best(job.Inputs, folder, threads);
      std::printf("%-9s %7u %6llu %7llu %11.0f %11.0f %9.0f %11.0f %9.0f %11.0f%s\n", job.Name, threads,
                  static_cast<unsigned long long>(f.Layers), static_cast<unsigned long long>(f.Points), f.PrepareMs,
                  f.PointsMs, f.GridMs, f.GenerateMs, f.OutputMs, f.WallMs, f.Ok ? "" : "  FAILED");
    }
  }
  if (getloadavg(load, 3) > 0) std::printf("load average after: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  std::filesystem::remove_all(folder);
  return 0;
}
