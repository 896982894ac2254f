// vorpex_memory_figures: the figures a run's memory estimate is made from
// (job/MemoryEstimate.h), and the estimate, for parts as VorpexCMD would
// run them; bench/memory-peaks.py sets them beside the peaks it measures.
//
//   vorpex_memory_figures team parameter_file part [part...]
//
// Runs the job with the parameter file and the parts (each its own input),
// one NES output into a private temporary folder, until its lattice is
// initiated, then stops it. Prints one line:
//   input_bytes layers levels cells cells_under_parts parts threads resident address slice_bytes data
//   layer_contour_mm level_underside_cells undersides underside_cells stacked_cells
// the estimate's figures, then its threads, resident peak and address-space
// peak (bytes) for a team of `team` threads and the default thread stack of
// this process, the parts' slice files' bytes, the data-segment peak and
// the contour length of the parts' longest layers (mm) and the cells of the
// parts' undersides on the level that holds most and on all levels
// together (UINT64_MAX: unknown), and the cells of the undersides that
// stand over a face of their part two levels or more below them.
// Exit status: 0 printed, 1 the run did not reach its lattice, 2 wrong
// command line.

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "job/MemoryEstimate.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobTestSupport.h"
#include "parameters/ParameterFile.h"
#include "platform/TextConversion.h"

namespace {

using namespace Vorpex;

uint64_t DefaultStack() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vorpex_memory_figures team parameter_file part [part...]\n");
    return 2;
  }
  const int team = std::atoi(argv[1]);
  if (team < 1) {
    std::fprintf(stderr, "vorpex_memory_figures: the team must be a whole number of at least 1\n");
    return 2;
  }
  VorpexJob job(kSystemTechnologyMask);
  ParameterFileReport report;
  if (!LoadParameterFile(Platform::Utf8ToWString(argv[2]), job.Parameters, &report)) {
    std::fprintf(stderr, "vorpex_memory_figures: %s: %s\n", argv[2], Platform::WStringToUtf8(report.Error).c_str());
    return 1;
  }
  for (int k = 3; k < argc; ++k) {
    const std::wstring part = Platform::Utf8ToWString(argv[k]);
    job.AddPart(part.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  const char* temporary = std::getenv("TMPDIR");
  std::string folder = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
                       "/vorpex-figures-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return 1;
  job.AddOutput(Platform::Utf8ToWString(folder + "/supports.nes"), 0);
  testing::FiguresAtTheLattice figures;
  job.Observer = &figures;
  VorpexLoggerStub log;
  job.Run(&log);
  rmdir(folder.c_str());
  if (!figures.Called) {
    std::fprintf(stderr, "vorpex_memory_figures: the run did not reach its lattice\n");
    return 1;
  }
  MRunMemoryFigures f = figures.Figures;
  f.Team = static_cast<uint32_t>(team);
  f.ThreadStackBytes = DefaultStack();
  const MRunMemoryNeed need = EstimateRunMemory(f);
  std::printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu32 " %" PRIu64 " %" PRIu64
              " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
              f.InputBytes, f.Layers, f.LatticeLevels, f.LatticeCells, f.CellsUnderParts, f.Parts, need.Threads,
              need.Resident, need.AddressSpace, f.SliceBytes, need.Data, f.LayerContourMm, f.LevelUndersideCells,
              f.Undersides, f.UndersideCells, f.StackedCells);
  return 0;
}
