// The run's memory estimate against the peaks measured on parts of many
// sizes and shapes: it must cover every peak, without asking for so much
// more that ordinary runs are refused on an ordinary machine.

#include "job/MemoryEstimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

// One measured run: the estimate's figures as vorpex_memory_figures gave
// them, and what bench/memory-peaks.py measured (release build, 8
// processors, 8 MiB thread stacks): VmHWM with the heap as glibc arranges
// it, VmPeak with one heap arena (as a run keeps it under an address-space
// limit), the smallest cgroup memory limit and data-segment limit (ulimit
// -d) the run finishes under, its memory check blinded (--smallest,
// bisected to 1 MiB, the highest of the bisections: threads that overlap
// or not, and the heap's arenas they take, move it by a few MB from run to
// run; 0: not measured), and the most threads alive at once.
struct MeasuredRun {
  const char* Name;
  uint64_t InputBytes, Layers, Levels, Cells, CellsUnderParts;
  uint32_t Parts, Team;
  double ResidentPeakMB, AddressSpacePeakMB;  // as the script prints them
  double CgroupPeakMB, DataSegmentPeakMB;
  uint64_t Threads;
  uint32_t Facets;  // for the reader
};
void PrintTo(const MeasuredRun& row, std::ostream* os) { *os << row.Name; }

// The parts of bench/memory-peaks.py, each with a team of 1 and of 8
// threads (-mc:N): the sample mushroom (24 mm), the benchmark torus and
// mushroom (300 000 facets), the mushroom x4 with 1344 and with 1.2 M
// facets, x8 and x8 lifted 400 mm, the sample lifted 400 mm, 775 mm and
// 1.5 m, four x4 mushrooms as four inputs; the sample 3 m up with one
// thread; a high disc.
const MeasuredRun kRuns[] = {
    {"sample_1", 67284, 192, 6, 1350, 216, 1, 1, 29.9, 161.8, 9.4, 80.7, 8, 1344},
    {"sample_8", 67284, 192, 6, 1350, 216, 1, 8, 30.8, 267.6, 8.4, 195.0, 20, 1344},
    {"torus_1", 14987784, 127, 4, 2116, 784, 1, 1, 56.4, 165.7, 37.7, 86.0, 8, 299754},
    {"torus_8", 14987784, 127, 4, 2116, 784, 1, 8, 58.9, 296.3, 39.8, 221.2, 21, 299754},
    {"mushroom_bench_1", 15960084, 320, 10, 5670, 1600, 1, 1, 59.3, 163.8, 39.8, 84.9, 8, 319200},
    {"mushroom_bench_8", 15960084, 320, 10, 5670, 1600, 1, 8, 59.8, 277.7, 41.9, 204.5, 21, 319200},
    {"mushroom4_1", 67284, 768, 27, 41067, 15552, 1, 1, 46.9, 163.9, 28.3, 82.8, 8, 1344},
    {"mushroom4_8", 67284, 768, 27, 41067, 15552, 1, 8, 52.1, 273.6, 31.5, 203.4, 21, 1344},
    {"fine4_1", 60480084, 768, 27, 41067, 15552, 1, 1, 162.8, 332.6, 144.7, 250.6, 8, 1209600},
    {"fine4_8", 60480084, 768, 27, 41067, 15552, 1, 8, 162.5, 333.4, 144.7, 254.8, 21, 1209600},
    {"mushroom8_1", 67284, 1536, 56, 282296, 129024, 1, 1, 73.9, 195.5, 59.8, 113.2, 8, 1344},
    {"mushroom8_8", 67284, 1536, 56, 282296, 129024, 1, 8, 84.9, 277.4, 62.9, 192.9, 21, 1344},
    {"tall_1", 67284, 192, 105, 194145, 3780, 1, 1, 44.6, 164.4, 24.1, 79.7, 8, 1344},
    {"tall_8", 67284, 192, 105, 194145, 3780, 1, 8, 45.3, 272.3, 25.2, 152.0, 19, 1344},
    {"tall775_1", 67284, 192, 197, 709200, 7092, 1, 1, 51.7, 161.1, 29.4, 82.8, 7, 1344},
    {"tall775_8", 67284, 192, 197, 709200, 7092, 1, 8, 51.8, 225.7, 32.5, 152.0, 13, 1344},
    {"mushroom8_tall_1", 67284, 1536, 156, 1560000, 359424, 1, 1, 87.0, 204.0, 68.2, 122.7, 7, 1344},
    {"mushroom8_tall_8", 67284, 1536, 156, 1560000, 359424, 1, 8, 94.9, 262.3, 76.5, 202.4, 21, 1344},
    {"four_1", 269136, 3072, 27, 128466, 69336, 4, 1, 87.8, 200.1, 69.2, 129.0, 9, 5376},
    {"four_8", 269136, 3072, 27, 128466, 69336, 4, 8, 107.7, 601.6, 86.0, 511.7, 52, 5376},
    {"high1500_1", 67284, 192, 380, 2810480, 13680, 1, 1, 70.8, 180.9, 51.4, 99.6, 7, 1344},
    {"high1500_8", 67284, 192, 380, 2810480, 13680, 1, 8, 71.4, 237.7, 52.4, 163.6, 13, 1344},
    {"high3000_1", 67284, 192, 755, 14587355, 27180, 1, 1, 206.4, 323.6, 0.0, 0.0, 7, 1344},
    // A disc 300 mm across and 2 mm thick at z 300 mm: the supports stand
    // densely under the whole part, whose cells weigh most.
    {"disc_high_1", 19284, 16, 74, 769896, 416250, 1, 1, 161.1, 299.8, 134.2, 222.3, 6, 384},
    {"disc_high_8", 19284, 16, 74, 769896, 416250, 1, 8, 158.7, 359.2, 138.4, 286.3, 13, 384},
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
  // The build the peaks were measured with mapped the progress window's
  // libraries from its start.
  figures.AddressSpaceAtStart = 82'000'000;
  const MRunMemoryNeed need = EstimateRunMemory(figures);
  const double resident = static_cast<double>(need.Resident) / 1e6;
  const double address = static_cast<double>(need.AddressSpace) / 1e6;
  EXPECT_GE(resident, run.ResidentPeakMB);
  EXPECT_LE(resident, kAtMost * run.ResidentPeakMB);
  EXPECT_GE(address, run.AddressSpacePeakMB);
  EXPECT_LE(address, kAtMost * run.AddressSpacePeakMB);
  EXPECT_GE(need.Threads, run.Threads);
  // Each limit is met by its own figure: a cgroup by what it charges, not
  // by the program's pages that the resident figure holds; ulimit -d by the
  // heap and the stacks, not by the program's mappings.
  const double charged = static_cast<double>(need.Charged) / 1e6;
  const double data = static_cast<double>(need.Data) / 1e6;
  if (run.CgroupPeakMB != 0) {
    EXPECT_GE(charged, run.CgroupPeakMB);
    EXPECT_LE(charged, kAtMost * run.CgroupPeakMB);
  }
  if (run.DataSegmentPeakMB != 0) {
    EXPECT_GE(data, run.DataSegmentPeakMB);
    EXPECT_LE(data, kAtMost * run.DataSegmentPeakMB);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, MemoryEstimate, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<MeasuredRun>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex

namespace Vorpex {
namespace {

// The figures a run's estimate is made from once its lattice is laid out,
// as the run takes them: a 10 mm cube (684 bytes of binary STL) hovering at
// `CubeZ` mm, with or without a no-support zone (a 684-byte box beside it),
// which the run holds as a mesh too.
struct RunFiguresRow {
  const char* Name;
  float CubeZ;
  bool Zone;
  uint64_t InputBytes;
};
void PrintTo(const RunFiguresRow& row, std::ostream* os) { *os << row.Name; }

const RunFiguresRow kRunFiguresRows[] = {
    {"ACubeNearThePlatform", 10, false, 684},
    {"ACubeWithANoSupportZone", 10, true, 684 + 684},
    {"ACubeFortyMillimetresUp", 40, false, 684},
    {"ACubeNinetyMillimetresUp", 90, false, 684},
};

MRunMemoryFigures FiguresOf(const RunFiguresRow& row) {
  testing::TempFolder dir;
  const std::wstring cube = testing::WriteFile(
      dir, "cube.stl", test::BinaryStl(test::Box(100, 100, row.CubeZ, 110, 110, row.CubeZ + 10)));
  const std::wstring zone = testing::WriteFile(dir, "zone.stl", test::BinaryStl(test::Box(130, 100, 0, 140, 110, 10)));
  testing::JobPtr job = testing::NewJob();
  job->AddPart(cube.c_str(), nullptr, nullptr, nullptr, row.Zone ? zone.c_str() : nullptr);
  job->AddOutput(dir.WideFile("supports.stl"), 0);
  testing::FiguresAtTheLattice figures;
  job->Observer = &figures;
  testing::RecordingLogger logger;
  job->Run(&logger);
  EXPECT_TRUE(figures.Called) << "the run never laid out its lattice";
  return figures.Figures;
}

class RunFigures : public ::testing::TestWithParam<RunFiguresRow> {};

// The estimate counts every input the run holds as a mesh, no-support zones
// included.
TEST_P(RunFigures, CountTheInputsAndTheirZones) {
  const RunFiguresRow& row = GetParam();
  const MRunMemoryFigures figures = FiguresOf(row);
  EXPECT_EQ(figures.InputBytes, row.InputBytes);
  EXPECT_EQ(figures.Parts, 1u);
  EXPECT_EQ(figures.Layers, 50u);  // 10 mm of 0.2 mm layers
  // Every layer of the cube is its 10 mm square: 40 mm of contour, the zone's none.
  EXPECT_EQ(figures.LayerContourMm, 40u);
}

INSTANTIATE_TEST_SUITE_P(Cubes, RunFigures, ::testing::ValuesIn(kRunFiguresRows),
                         [](const ::testing::TestParamInfo<RunFiguresRow>& info) { return std::string(info.param.Name); });

// The cells under the parts are those of every level within the parts'
// box: the same cube higher up has more levels and as many cells under it
// on each.
TEST(RunFigures, CountTheCellsUnderThePartsOnEveryLevel) {
  std::vector<MRunMemoryFigures> figures;
  for (const RunFiguresRow& row : kRunFiguresRows) {
    if (!row.Zone) figures.push_back(FiguresOf(row));
  }
  ASSERT_EQ(figures.size(), 3u);
  const MRunMemoryFigures& low = figures.front();
  ASSERT_GT(low.LatticeLevels, 0u);
  EXPECT_EQ(low.CellsUnderParts % low.LatticeLevels, 0u);
  const uint64_t perLevel = low.CellsUnderParts / low.LatticeLevels;
  EXPECT_GE(perLevel, 1u);
  for (const MRunMemoryFigures& higher : figures) {
    SCOPED_TRACE(higher.LatticeLevels);
    EXPECT_EQ(higher.CellsUnderParts, higher.LatticeLevels * perLevel);
    EXPECT_LE(higher.CellsUnderParts, higher.LatticeCells);
  }
  EXPECT_LT(figures[0].LatticeLevels, figures[1].LatticeLevels);
  EXPECT_LT(figures[1].LatticeLevels, figures[2].LatticeLevels);
}

// The figures of parts of two or more STL inputs.
MRunMemoryFigures FiguresOfParts(const std::vector<std::vector<test::Facet>>& parts) {
  testing::TempFolder dir;
  testing::JobPtr job = testing::NewJob();
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::wstring path = testing::WriteFile(dir, "part" + std::to_string(k) + ".stl", test::BinaryStl(parts[k]));
    job->AddPart(path.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  job->AddOutput(dir.WideFile("supports.stl"), 0);
  testing::FiguresAtTheLattice figures;
  job->Observer = &figures;
  testing::RecordingLogger logger;
  job->Run(&logger);
  EXPECT_TRUE(figures.Called) << "the run never laid out its lattice";
  return figures.Figures;
}

// The undersides on one level are those of the level that holds most, from
// every part, never more than the level's cells under the parts' box: two
// 20 mm plates side by side at one height hold twice what the same plates
// 40 mm apart in height hold, the box and its cells on every level being
// the same. A hollow dome, whose undersides rise with its inner face, holds
// on any level a small share of the cells under it.
TEST(RunFigures, CountTheUndersidesOfTheLevelThatHoldsMost) {
  const std::vector<test::Facet> left = test::Box(100, 100, 50, 120, 120, 52);
  const MRunMemoryFigures level = FiguresOfParts({left, test::Box(140, 100, 50, 160, 120, 52)});
  const MRunMemoryFigures apart = FiguresOfParts({left, test::Box(140, 100, 10, 160, 120, 12)});
  ASSERT_NE(apart.LevelUndersideCells, UINT64_MAX);
  ASSERT_GT(apart.LatticeLevels, 0u);
  EXPECT_EQ(level.CellsUnderParts, apart.CellsUnderParts);
  EXPECT_GE(apart.LevelUndersideCells, 1u);
  EXPECT_LT(level.LevelUndersideCells, level.CellsUnderParts / level.LatticeLevels);
  // Each plate's cells are rounded up once, the two plates' together once.
  EXPECT_LE(level.LevelUndersideCells, 2 * apart.LevelUndersideCells);
  EXPECT_GE(level.LevelUndersideCells + 1, 2 * apart.LevelUndersideCells);
  EXPECT_EQ(apart.Undersides, 2u);
  const MRunMemoryFigures one = FiguresOfParts({left});
  EXPECT_LE(one.LevelUndersideCells, one.CellsUnderParts / one.LatticeLevels);
  EXPECT_EQ(one.Undersides, 1u);
  const MRunMemoryFigures dome = FiguresOfParts({test::SphericalShell(150, 150, 60, 57, 60, 5, 16, 48)});
  ASSERT_GT(dome.LatticeLevels, 0u);
  EXPECT_LT(dome.LevelUndersideCells * 4, dome.CellsUnderParts / dome.LatticeLevels);
  EXPECT_EQ(dome.Undersides, 1u);
}

}  // namespace
}  // namespace Vorpex
