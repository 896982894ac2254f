// The run's memory estimate against the peaks measured on parts of many
// sizes and shapes: it must cover every peak, without asking for so much
// more that ordinary runs are refused on an ordinary machine.

#include "job/MemoryEstimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace Vorpex {
namespace {

// One measured run: the estimate's figures as vorpex_memory_figures gave
// them, and what bench/memory-peaks.py measured (release build, 8
// processors, 8 MiB thread stacks): VmHWM with the heap as glibc arranges
// it, VmPeak with one heap arena (as a run keeps it under an address-space
// limit), and the most threads alive at once.
struct MeasuredRun {
  const char* Name;
  uint64_t InputBytes, Layers, Levels, Cells, CellsUnderParts;
  uint32_t Parts, Team;
  double ResidentPeakMB, AddressSpacePeakMB;  // as the script prints them
  uint64_t Threads;
  uint32_t Facets;  // for the reader
};
void PrintTo(const MeasuredRun& row, std::ostream* os) { *os << row.Name; }

// The parts of bench/memory-peaks.py, each with a team of 1 and of 8
// threads (-mc:N): the sample mushroom (24 mm), the benchmark torus and
// mushroom (300 000 facets), the mushroom x4 with 1344 and with 1.2 M
// facets, x8 and x8 lifted 400 mm, the sample lifted 400 mm, 775 mm and
// 1.5 m, four x4 mushrooms as four inputs; and the sample 3 m up with one
// thread.
const MeasuredRun kRuns[] = {
    {"sample_1", 67284, 192, 6, 1350, 216, 1, 1, 29.9, 161.8, 8, 1344},
    {"sample_8", 67284, 192, 6, 1350, 216, 1, 8, 30.8, 267.6, 20, 1344},
    {"torus_1", 14987784, 127, 4, 2116, 784, 1, 1, 56.4, 165.7, 8, 299754},
    {"torus_8", 14987784, 127, 4, 2116, 784, 1, 8, 58.9, 296.3, 21, 299754},
    {"mushroom_bench_1", 15960084, 320, 10, 5670, 1600, 1, 1, 59.3, 163.8, 8, 319200},
    {"mushroom_bench_8", 15960084, 320, 10, 5670, 1600, 1, 8, 59.8, 277.7, 21, 319200},
    {"mushroom4_1", 67284, 768, 27, 41067, 15552, 1, 1, 46.9, 163.9, 8, 1344},
    {"mushroom4_8", 67284, 768, 27, 41067, 15552, 1, 8, 52.1, 273.6, 21, 1344},
    {"fine4_1", 60480084, 768, 27, 41067, 15552, 1, 1, 162.8, 332.6, 8, 1209600},
    {"fine4_8", 60480084, 768, 27, 41067, 15552, 1, 8, 162.5, 333.4, 21, 1209600},
    {"mushroom8_1", 67284, 1536, 56, 282296, 129024, 1, 1, 73.9, 195.5, 8, 1344},
    {"mushroom8_8", 67284, 1536, 56, 282296, 129024, 1, 8, 84.9, 277.4, 21, 1344},
    {"tall_1", 67284, 192, 105, 194145, 3780, 1, 1, 44.6, 164.4, 8, 1344},
    {"tall_8", 67284, 192, 105, 194145, 3780, 1, 8, 45.3, 272.3, 19, 1344},
    {"tall775_1", 67284, 192, 197, 709200, 7092, 1, 1, 51.7, 161.1, 7, 1344},
    {"tall775_8", 67284, 192, 197, 709200, 7092, 1, 8, 51.8, 225.7, 13, 1344},
    {"mushroom8_tall_1", 67284, 1536, 156, 1560000, 359424, 1, 1, 87.0, 204.0, 7, 1344},
    {"mushroom8_tall_8", 67284, 1536, 156, 1560000, 359424, 1, 8, 94.9, 262.3, 21, 1344},
    {"four_1", 269136, 3072, 27, 128466, 69336, 4, 1, 87.8, 200.1, 9, 5376},
    {"four_8", 269136, 3072, 27, 128466, 69336, 4, 8, 107.7, 601.6, 52, 5376},
    {"high1500_1", 67284, 192, 380, 2810480, 13680, 1, 1, 70.8, 180.9, 7, 1344},
    {"high1500_8", 67284, 192, 380, 2810480, 13680, 1, 8, 71.4, 237.7, 13, 1344},
    {"high3000_1", 67284, 192, 755, 14587355, 27180, 1, 1, 206.4, 323.6, 7, 1344},
};

// No estimate may be below its measured peak, nor this many times above it.
constexpr double kAtMost = 3;

class MemoryEstimate : public ::testing::TestWithParam<MeasuredRun> {};

TEST_P(MemoryEstimate, CoversTheMeasuredPeakWithoutAskingForMuchMore) {
  const MeasuredRun& run = GetParam();
  MRunMemoryFigures figures;
  figures.InputBytes = run.InputBytes;
  figures.Layers = run.Layers;
  figures.LatticeLevels = run.Levels;
  figures.LatticeCells = run.Cells;
  figures.CellsUnderParts = run.CellsUnderParts;
  figures.Parts = run.Parts;
  figures.Team = run.Team;
  figures.ThreadStackBytes = uint64_t{8} << 20;
  const MRunMemoryNeed need = EstimateRunMemory(figures);
  const double resident = static_cast<double>(need.Resident) / 1e6;
  const double address = static_cast<double>(need.AddressSpace) / 1e6;
  EXPECT_GE(resident, run.ResidentPeakMB);
  EXPECT_LE(resident, kAtMost * run.ResidentPeakMB);
  EXPECT_GE(address, run.AddressSpacePeakMB);
  EXPECT_LE(address, kAtMost * run.AddressSpacePeakMB);
  EXPECT_GE(need.Threads, run.Threads);
}

INSTANTIATE_TEST_SUITE_P(Parts, MemoryEstimate, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<MeasuredRun>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
