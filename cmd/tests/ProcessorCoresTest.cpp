// Processor records, their count, the core limit and the affinity kept.

#include "cmd/ProcessorCores.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Rel = ProcessorRelationship;

LogicalProcessorRecord Record(Rel relationship, uint64_t mask) {
  LogicalProcessorRecord record;
  record.Relationship = relationship;
  record.ProcessorMask = mask;
  return record;
}

struct CountRow {
  const char* Name;
  std::vector<LogicalProcessorRecord> Records;
  uint64_t ByteLength;  // of the records given
  uint32_t Cores;
  uint32_t Logical;
};
void PrintTo(const CountRow& row, std::ostream* os) { *os << row.Name; }

class CountCores : public ::testing::TestWithParam<CountRow> {};

TEST_P(CountCores, CoreRecordsAndTheirBits) {
  const CountRow& row = GetParam();
  const ProcessorCoreCount count = CountProcessorCores(row.Records.data(), row.ByteLength);
  EXPECT_EQ(count.Cores, row.Cores);
  EXPECT_EQ(count.LogicalProcessors, row.Logical);
}

const std::vector<LogicalProcessorRecord> kFourCoresEightThreads{
    Record(Rel::ProcessorCore, 0x03), Record(Rel::ProcessorCore, 0x0C), Record(Rel::ProcessorPackage, 0xFF),
    Record(Rel::ProcessorCore, 0x30), Record(Rel::ProcessorCore, 0xC0)};

INSTANTIATE_TEST_SUITE_P(
    Rows, CountCores,
    ::testing::Values(
        CountRow{"None", {}, 0, 0, 0},
        CountRow{"HyperThreadedWithAPackageRecord", kFourCoresEightThreads, 5 * 32, 4, 8},
        CountRow{"ByteLengthLimitsTheRecords", kFourCoresEightThreads, 2 * 32, 2, 4},
        CountRow{"APartRecordIsNotCounted", kFourCoresEightThreads, 2 * 32 + 31, 2, 4},
        CountRow{"SingleThreadedCores", {Record(Rel::ProcessorCore, 1), Record(Rel::ProcessorCore, 2)}, 64, 2, 2},
        CountRow{"FullMask", {Record(Rel::ProcessorCore, ~uint64_t{0})}, 32, 1, 64},
        CountRow{"OnlyPackages", {Record(Rel::ProcessorPackage, 0xF)}, 32, 0, 0}),
    [](const ::testing::TestParamInfo<CountRow>& info) { return info.param.Name; });

// A folder laid out like /sys/devices/system/cpu.
class CpuFolder {
 public:
  // A processor with topology files; package -1 leaves its file out.
  void Add(int cpu, int core, int package) {
    const fs::path topology = folder_.Path() / ("cpu" + std::to_string(cpu)) / "topology";
    fs::create_directories(topology);
    std::ofstream(topology / "core_id") << core << "\n";
    if (package >= 0) std::ofstream(topology / "physical_package_id") << package << "\n";
  }
  void AddOffline(int cpu) { fs::create_directories(folder_.Path() / ("cpu" + std::to_string(cpu))); }
  void AddOther(const std::string& name) { fs::create_directories(folder_.Path() / name / "topology"); }
  const fs::path& Path() const { return folder_.Path(); }

 private:
  Platform::testing::TempFolder folder_;
};

TEST(ReadProcessorRecords, OneRecordPerCoreThenPerPackage) {
  CpuFolder cpus;
  // Two packages of two cores with two threads each, numbered as Linux
  // numbers them: first threads of every core, then the second threads.
  const int layout[8][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1},
                            {4, 0, 0}, {5, 1, 0}, {6, 0, 1}, {7, 1, 1}};
  for (const auto& cpu : layout) cpus.Add(cpu[0], cpu[1], cpu[2]);
  cpus.AddOffline(8);
  cpus.AddOther("cpufreq");
  cpus.AddOther("cpuidle");

  const std::vector<LogicalProcessorRecord> records = ReadLogicalProcessorRecords(cpus.Path());
  ASSERT_EQ(records.size(), 6u);
  const std::vector<std::pair<Rel, uint64_t>> expected{
      {Rel::ProcessorCore, 0x11}, {Rel::ProcessorCore, 0x22}, {Rel::ProcessorCore, 0x44},
      {Rel::ProcessorCore, 0x88}, {Rel::ProcessorPackage, 0x33}, {Rel::ProcessorPackage, 0xCC}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].Relationship, expected[i].first) << i;
    EXPECT_EQ(records[i].ProcessorMask, expected[i].second) << i;
  }
  const ProcessorCoreCount count = CountProcessorCores(records.data(), records.size() * 32);
  EXPECT_EQ(count.Cores, 4u);
  EXPECT_EQ(count.LogicalProcessors, 8u);
}

TEST(ReadProcessorRecords, MissingPackageCountsAsPackageZero) {
  CpuFolder cpus;
  cpus.Add(0, 0, -1);
  cpus.Add(1, 0, -1);
  const std::vector<LogicalProcessorRecord> records = ReadLogicalProcessorRecords(cpus.Path());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ProcessorMask, 0x3u);
  EXPECT_EQ(records[1].Relationship, Rel::ProcessorPackage);
}

TEST(ReadProcessorRecords, NothingReadableGivesNoRecords) {
  CpuFolder cpus;
  cpus.AddOffline(0);
  EXPECT_TRUE(ReadLogicalProcessorRecords(cpus.Path()).empty());
  EXPECT_TRUE(ReadLogicalProcessorRecords(cpus.Path() / "missing").empty());
}

TEST(ReadProcessorRecords, ThisMachineHasCores) {
  const std::vector<LogicalProcessorRecord> records = ReadLogicalProcessorRecords();
  const ProcessorCoreCount count = CountProcessorCores(records.data(), records.size() * 32);
  EXPECT_GE(count.Cores, 1u);
  EXPECT_GE(count.LogicalProcessors, count.Cores);
}

struct LimitRow {
  uint32_t Detected;
  int32_t Option;
  uint32_t Limit;
};

class CoreLimits : public ::testing::TestWithParam<LimitRow> {};

TEST_P(CoreLimits, DetectedOrSmallerOption) {
  const LimitRow& row = GetParam();
  EXPECT_EQ(CoreLimit(row.Detected, row.Option), row.Limit) << row.Detected << " " << row.Option;
}

INSTANTIATE_TEST_SUITE_P(Rows, CoreLimits,
                         ::testing::Values(LimitRow{8, 0, 8}, LimitRow{8, 4, 4}, LimitRow{8, 8, 8},
                                           LimitRow{8, 16, 8}, LimitRow{0, 4, 4}, LimitRow{0, 0, 0}));

std::vector<int> Cpus(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

struct AffinityRow {
  const char* Name;
  std::vector<int> Current;
  uint32_t Count;
  std::vector<int> Kept;
};
void PrintTo(const AffinityRow& row, std::ostream* os) { *os << row.Name; }

class AffinityMasks : public ::testing::TestWithParam<AffinityRow> {};

TEST_P(AffinityMasks, FirstProcessorsOfTheCurrentAffinity) {
  const AffinityRow& row = GetParam();
  cpu_set_t current;
  CPU_ZERO(&current);
  for (int cpu : row.Current) CPU_SET(cpu, &current);
  EXPECT_EQ(Cpus(KeepFirstCpus(current, row.Count)), row.Kept);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AffinityMasks,
    ::testing::Values(AffinityRow{"LowestOfAll", {0, 1, 2, 3, 4, 5, 6, 7}, 3, {0, 1, 2}},
                      AffinityRow{"GapsKept", {2, 5, 9, 11}, 2, {2, 5}},
                      AffinityRow{"FewerThanAsked", {1, 3}, 5, {1, 3}},
                      AffinityRow{"ExactlyAll", {4, 6}, 2, {4, 6}},
                      AffinityRow{"BeyondSixtyFour", {0, 63, 64, 100}, 3, {0, 63, 64}},
                      AffinityRow{"ZeroKeepsTheAffinity", {3, 7}, 0, {3, 7}}),
    [](const ::testing::TestParamInfo<AffinityRow>& info) { return info.param.Name; });

TEST(LimitProcessorCores, BindsTheThreadAndOpenMp) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  const int threadsBefore = omp_get_max_threads();
  const uint32_t kept = LimitProcessorCores(1);
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
  const int threadsAfter = omp_get_max_threads();
  sched_setaffinity(0, sizeof(before), &before);
  omp_set_num_threads(threadsBefore);
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(threadsAfter, 1);
  EXPECT_EQ(CPU_COUNT(&after), 1);
  EXPECT_EQ(Cpus(after), Cpus(KeepFirstCpus(before, 1)));
}

}  // namespace
}  // namespace Vorpex
