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

// One-thread runs of generated shapes and public parts under a data-segment
// and an address-space limit: the estimate's figures as
// bench/memory-check-bisect.py --rows prints them (vorpex_memory_figures)
// and the smallest limits each run finishes under with its check blinded
// (release build, 8 MiB thread stacks, bisected to 1 MiB, the highest of a
// few bisections). The shapes are those of that script and of
// bench/shape-families.py: plates, fins, long thin walls, posts, domes,
// thin towers, fields of islands, walls with shelves (many small
// undersides spread over many levels) and a seeded family of such shapes;
// each weighs most on another of the estimate's terms.
struct LimitedRun {
  const char* Name;
  uint64_t InputBytes, Layers, SliceBytes, LayerContourMm, Levels, Cells, CellsUnderParts, LevelUndersideCells,
      UndersideCells, Undersides, StackedCells;
  uint32_t Parts;
  uint64_t DataKib, AddressSpaceKib;  // finishes under ulimit -d, ulimit -v
};
void PrintTo(const LimitedRun& row, std::ostream* os) { *os << row.Name; }

const LimitedRun kLimitedRuns[] = {
    {"sample", 67284, 192, 78383, 75, 6, 1350, 216, 36, 44, 2, 0, 1, 78288, 93144},
    {"bunny", 14684, 858, 286919, 263, 26, 34476, 15444, 219, 626, 9, 63, 1, 80100, 95592},
    {"sh2", 359884, 640, 590119, 389, 20, 15540, 5200, 101, 496, 5, 186, 1, 80776, 96132},
    {"motor", 675384, 1511, 3511711, 1067, 47, 124644, 59784, 610, 2997, 197, 670, 1, 98736, 107264},
    {"plate", 684, 16, 1295, 600, 24, 60000, 34656, 1444, 1482, 1, 0, 1, 97552, 111252},
    {"fins", 24084, 2960, 5705407, 4848, 92, 211048, 55200, 600, 760, 40, 0, 1, 113280, 126260},
    {"walls", 36084, 240, 690687, 18072, 7, 22701, 15960, 2280, 2828, 60, 0, 1, 230484, 238134},
    {"posts", 60084, 1560, 7496127, 320, 48, 30000, 4800, 57, 57, 100, 0, 1, 99384, 114000},
    {"longfins", 36084, 800, 2307967, 18072, 25, 90000, 57000, 2280, 2828, 60, 0, 1, 219444, 222962},
    {"dome", 1843284, 960, 2939879, 1483, 30, 159870, 108000, 283, 2922, 1, 0, 1, 91796, 105120},
    {"column", 684, 5600, 313999, 4, 175, 202300, 175, 1, 1, 1, 0, 1, 80732, 96580},
    {"cubes", 240084, 1272, 470895, 135, 39, 154791, 93639, 25, 825, 400, 0, 1, 102828, 112384},
    {"hemi", 1280084, 800, 2031279, 1226, 25, 96100, 62500, 274, 2042, 1, 0, 1, 87072, 102656},
    {"cap", 204884, 295, 301783, 930, 9, 21609, 12996, 229, 1192, 1, 0, 1, 83536, 98064},
    {"tower", 684, 3200, 179599, 8, 100, 57600, 100, 1, 2, 1, 0, 1, 78016, 94976},
    {"islands", 135084, 1184, 355087, 152, 37, 151552, 92500, 30, 675, 225, 0, 1, 97520, 110944},
    {"hood", 1484, 480, 63679, 776, 15, 19065, 9000, 575, 744, 2, 0, 1, 84988, 98792},
    {"pins", 86484, 744, 1546047, 515, 23, 28175, 12167, 22, 129, 144, 0, 1, 87608, 102600},
    {"spire", 684, 4800, 269199, 12, 150, 144150, 150, 1, 3, 1, 0, 1, 80276, 96120},
    {"shelves", 48684, 2400, 165519, 313, 75, 140400, 16875, 117, 4725, 81, 3420, 1, 103664, 116740},
    {"shelves2", 48684, 2400, 165519, 313, 75, 136500, 30000, 117, 4725, 81, 3240, 1, 105344, 116740},
    {"shelves3", 72684, 4000, 270479, 801, 125, 654000, 131250, 349, 21072, 121, 17100, 1, 132016, 144184},
    // 40 shelves 13.4 mm above one another, and a seed of the held-out
    // family (42 plates 22.3 mm above one another): the lattice between the
    // stacked shelves fills a batch of its own beside their connections.
    {"shelves40", 24684, 1200, 82959, 313, 37, 45584, 8325, 117, 2385, 41, 1620, 1, 100568, 111568},
    {"family_1012", 25884, 2122, 151535, 379, 66, 148500, 38016, 129, 2864, 43, 1881, 1, 102768, 112872},
    {"family_1", 24084, 1293, 36279, 12, 40, 19760, 2400, 3, 41, 40, 0, 1, 78288, 93184},
    {"family_2", 1280084, 248, 620967, 370, 8, 5408, 2048, 62, 213, 1, 0, 1, 80276, 95968},
    {"family_3", 2484, 3608, 638767, 42, 114, 89376, 1026, 6, 8, 4, 0, 1, 80144, 96120},
    {"family_4", 11484, 455, 36295, 343, 14, 10080, 3276, 168, 1565, 19, 0, 1, 80100, 95056},
    {"family_5", 140484, 2453, 389959, 141, 76, 145920, 46284, 29, 729, 234, 0, 1, 86304, 98712},
    {"family_6", 1484, 849, 113591, 441, 30, 22050, 5280, 140, 246, 2, 0, 1, 80640, 96224},
    {"family_7", 9684, 562, 305519, 234, 17, 6137, 1088, 23, 46, 16, 0, 1, 79020, 95056},
    {"family_8", 16884, 913, 61943, 305, 28, 26936, 7700, 90, 1234, 28, 706, 1, 90360, 101912},
    {"family_9", 78084, 26, 162895, 1620, 1, 750, 336, 305, 305, 130, 0, 1, 98064, 112320},
    {"family_10", 1484, 671, 89383, 631, 22, 20790, 6534, 240, 391, 2, 0, 1, 82248, 97488},
    // 14 x 14 posts 1 mm square and 195 mm high, 4 mm apart: 14.7 MB of
    // contours while the points are computed, far more than anything the
    // supports hold once they are drawn.
    {"posts_14x14", 117684, 1560, 14679999, 628, 48, 40368, 9408, 111, 111, 196, 0, 1, 119888, 135028},
    // 1600 islands on one level: their supports and connections, held
    // whole, weigh far beyond the lattice under them.
    {"field", 960084, 8, 538111, 5120, 4, 9604, 6400, 900, 900, 1600, 0, 1, 256400, 253700},
    // 16 x 18 and 20 x 20 cubes of 3.3 mm on one level: each island's
    // supports and connections held whole weigh by its cells as well.
    {"cubes_16x18", 172884, 26, 360079, 3572, 1, 1365, 780, 672, 672, 288, 0, 1, 126560, 139356},
    {"cubes_20x20", 240084, 26, 499855, 4960, 1, 1764, 1089, 933, 933, 400, 0, 1, 146816, 156768},
    // The shelf wall with its first 32 plates: the lattice between the
    // stacked shelves already fills most of a batch.
    {"shelves_32", 19884, 960, 66447, 313, 30, 32760, 6750, 117, 1917, 33, 1260, 1, 100180, 111056},
    // A seed of the held-out family, a wall of 70 shelves 4000 layers high:
    // 376,000 cells, whose share of the heap is held in either peak.
    {"family_1004", 42084, 4000, 250895, 426, 125, 376000, 52250, 138, 4947, 70, 3497, 1, 101376, 113840},
    // A small plate of 16 layers at z 300 and 700 mm, and one of the third
    // family's small plates high up: their point threads often end before
    // the lattice's two start, but a run whose point threads are held at
    // their end (bench/memory-check-bisect.py --hold-threads 8) maps all
    // eight stacks at once and needs 12-16 MB more than a run left to its
    // own schedule; a short part has its stacks counted all the same.
    {"lifted_300", 684, 16, 1295, 40, 74, 75776, 666, 9, 12, 1, 0, 1, 77824, 91136},
    {"lifted_700", 684, 16, 1295, 40, 174, 526350, 1566, 9, 12, 1, 0, 1, 80896, 94208},
    {"kinds_2012", 684, 16, 1343, 66, 111, 89910, 1998, 18, 25, 1, 0, 1, 77824, 91136},
    // 264 islands on one level of a field, each computed with its own
    // offsets and points while all of them are in the same layers: the
    // points' computing holds more than their drawing does.
    {"kinds_2010", 158484, 150, 1902447, 1580, 17, 21573, 9792, 272, 272, 264, 0, 1, 110944, 125952},
    // 22 x 24 cubes of 5.5 mm on one level: each island held whole with
    // all of its cells, nearly five, not the two or three of a smaller one.
    {"kinds_2045", 316884, 44, 1115935, 11190, 4, 15600, 11424, 2450, 2450, 528, 0, 1, 287130, 288544},
    // 16 x 18 cubes of 3.3 mm 100 mm up: the lattice under the field is
    // drawn beside the islands' supports held whole.
    {"cubes_16x18_100", 172884, 26, 360079, 3572, 24, 38304, 18720, 672, 672, 288, 0, 1, 136692, 143956},
    // The shelf wall with its first 24 plates: the lattice between its
    // stacked shelves weighs most while the supports are drawn.
    {"shelves_24", 15084, 720, 49935, 313, 22, 21120, 4950, 117, 1449, 25, 900, 1, 96232, 105788},
    // A hood of the fit family: its wide underside on one level, drawn
    // level by level.
    {"family_26", 1484, 293, 37415, 1064, 17, 35819, 20672, 1087, 1368, 2, 0, 1, 101896, 111100},
    // Shelves, a field and stacked fields side by side: a full lattice batch
    // beside 466 undersides.
    {"kinds_2009", 279684, 1168, 902207, 4198, 36, 256608, 177480, 633, 3237, 466, 35, 1, 165268, 171656},
};

// The check accepts a run from its estimate on: never below what the run
// needs, and within a quarter above it, so that a run that fits is not
// refused on a machine that has the memory.
constexpr double kAcceptedWithin = 1.25;

class OneThreadRuns : public ::testing::TestWithParam<LimitedRun> {};

TEST_P(OneThreadRuns, AreAcceptedFromTheirNeedToAQuarterAboveIt) {
  const LimitedRun& run = GetParam();
  MRunMemoryFigures figures;
  figures.InputBytes = run.InputBytes;
  figures.Layers = run.Layers;
  figures.SliceBytes = run.SliceBytes;
  figures.LayerContourMm = run.LayerContourMm;
  figures.LatticeLevels = run.Levels;
  figures.LatticeCells = run.Cells;
  figures.CellsUnderParts = run.CellsUnderParts;
  figures.LevelUndersideCells = run.LevelUndersideCells;
  figures.UndersideCells = run.UndersideCells;
  figures.Undersides = run.Undersides;
  figures.StackedCells = run.StackedCells;
  figures.Parts = run.Parts;
  figures.Team = 1;
  figures.ThreadStackBytes = uint64_t{8} << 20;
  // What the release program maps when it starts, without the progress
  // window's module; its data segment at the start is below the floor.
  figures.AddressSpaceAtStart = 17'200'000;
  const MRunMemoryNeed need = EstimateRunMemory(figures);
  const double data = static_cast<double>(run.DataKib) * 1024;
  const double address = static_cast<double>(run.AddressSpaceKib) * 1024;
  EXPECT_GE(static_cast<double>(need.Data), data);
  EXPECT_LE(static_cast<double>(need.Data), kAcceptedWithin * data);
  EXPECT_GE(static_cast<double>(need.AddressSpace), address);
  EXPECT_LE(static_cast<double>(need.AddressSpace), kAcceptedWithin * address);
}

INSTANTIATE_TEST_SUITE_P(Shapes, OneThreadRuns, ::testing::ValuesIn(kLimitedRuns),
                         [](const ::testing::TestParamInfo<LimitedRun>& info) { return std::string(info.param.Name); });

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


// The undersides that stand over a face of their own part with room for
// the lattice between (two levels of the default lattice, 4 mm each, or
// more) count with their cells (4 mm squares): a plate 20 mm square, 2 mm
// thick, at z 10 mm, and in the same part a second plate over it.
struct StackedRow {
  const char* Name;
  float UpperX, UpperZ;  // the upper plate's low corner, mm
  uint64_t StackedCells;
};
void PrintTo(const StackedRow& row, std::ostream* os) { *os << row.Name; }

const StackedRow kStackedRows[] = {
    // 400 mm^2 over the lower plate's top, 20 mm below: 25 cells.
    {"APlateTwentyMillimetresOverAnother", 100, 32, 25},
    // Half of it over the lower plate: 200 mm^2, 12.5 cells, rounded up.
    {"APlateHalfOverAnother", 110, 32, 13},
    // 5 mm over it: less than two levels, no lattice between.
    {"APlateFiveMillimetresOverAnother", 100, 17, 0},
    // Beside it, over the platform only.
    {"APlateBesideAnother", 130, 32, 0},
};

class StackedUndersides : public ::testing::TestWithParam<StackedRow> {};

TEST_P(StackedUndersides, CountTheCellsOverAFaceOfTheirPart) {
  const StackedRow& row = GetParam();
  const std::vector<test::Facet> upper =
      test::Box(row.UpperX, 100, row.UpperZ, row.UpperX + 20, 120, row.UpperZ + 2);
  const MRunMemoryFigures figures = FiguresOfParts({test::Joined({test::Box(100, 100, 10, 120, 120, 12), upper})});
  ASSERT_GT(figures.LatticeLevels, 0u);
  EXPECT_EQ(figures.StackedCells, row.StackedCells);
}

INSTANTIATE_TEST_SUITE_P(Plates, StackedUndersides, ::testing::ValuesIn(kStackedRows),
                         [](const ::testing::TestParamInfo<StackedRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
