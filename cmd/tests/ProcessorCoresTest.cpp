// Processor records, their count, the core limit, the affinity kept and
// chosen, and runs of the program under a core limit.

#include "cmd/ProcessorCores.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"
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

struct CpuListRow {
  const char* Name;
  const char* Text;
  std::vector<int> Cpus;
};
void PrintTo(const CpuListRow& row, std::ostream* os) { *os << row.Name; }

class CpuLists : public ::testing::TestWithParam<CpuListRow> {};

TEST_P(CpuLists, AsTheKernelWritesThem) {
  const CpuListRow& row = GetParam();
  EXPECT_EQ(ParseCpuList(row.Text), row.Cpus) << "\"" << row.Text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CpuLists,
    ::testing::Values(CpuListRow{"One", "5", {5}}, CpuListRow{"Range", "0-3", {0, 1, 2, 3}},
                      CpuListRow{"RangesAndSingles", "0-1,4,6-7", {0, 1, 4, 6, 7}},
                      CpuListRow{"OutOfOrder", "6,2-3", {2, 3, 6}}, CpuListRow{"Empty", "", {}},
                      CpuListRow{"TrailingComma", "1,", {}}, CpuListRow{"Backwards", "3-1", {}},
                      CpuListRow{"OpenRange", "2-", {}}, CpuListRow{"Letters", "a", {}},
                      CpuListRow{"Blank", "1, 2", {}}, CpuListRow{"BeyondTheSetSize", "99999", {}}),
    [](const ::testing::TestParamInfo<CpuListRow>& info) { return info.param.Name; });

TEST(ReadBusyTicks, EveryFieldButIdleAndIowait) {
  Platform::testing::TempFolder folder;
  const fs::path stat = folder.Path() / "stat";
  std::ofstream(stat) << "cpu  100 0 50 1000 10 0 0 0 0 0\n"
                         "cpu0 10 1 5 400 20 2 3 4 0 0\n"
                         "cpu2 7 0 0 90 60 0 0 0\n"
                         "intr 12345 6 7\n"
                         "ctxt 999\n";
  EXPECT_EQ(ReadBusyTicks(stat), (std::vector<uint64_t>{25, 0, 7}));
  EXPECT_TRUE(ReadBusyTicks(folder.Path() / "missing").empty());
}

TEST(RunnableTasks, TheNumberBeforeTheSlash) {
  Platform::testing::TempFolder folder;
  const fs::path load = folder.Path() / "loadavg";
  std::ofstream(load) << "0.52 1.08 2.50 3/412 98765\n";
  EXPECT_EQ(RunnableTasks(load), 3u);
  std::ofstream(load) << "0.52 1.08 2.50\n";
  EXPECT_EQ(RunnableTasks(load), 0u);
  EXPECT_EQ(RunnableTasks(folder.Path() / "missing"), 0u);
}

// A folder laid out like /proc.
class ProcFolder {
 public:
  // A process running `program` with its Cpus_allowed_list; no program:
  // one whose "exe" cannot be read (another user's).
  void Add(int pid, const fs::path& program, const std::string& cpus) {
    const fs::path process = folder_.Path() / std::to_string(pid);
    fs::create_directories(process);
    if (!program.empty()) fs::create_symlink(program, process / "exe");
    std::ofstream(process / "status") << "Name:\tVorpexCMD\nState:\tS (sleeping)\nCpus_allowed:\tff\n"
                                      << "Cpus_allowed_list:\t" << cpus << "\nMems_allowed_list:\t0\n";
  }
  const fs::path& Path() const { return folder_.Path(); }

 private:
  Platform::testing::TempFolder folder_;
};

TEST(CountBoundRuns, OtherRunsOfTheSameProgramFileThatAreNarrowed) {
  Platform::testing::TempFolder programs;
  const fs::path ours = programs.Path() / "VorpexCMD";
  const fs::path other = programs.Path() / "other";
  std::ofstream(ours) << "ours";
  std::ofstream(other) << "other";
  ProcFolder proc;
  proc.Add(100, ours, "2");
  proc.Add(101, ours, "0-7");  // may use the whole machine
  proc.Add(102, other, "2");
  proc.Add(103, ours, "1-2");
  proc.Add(104, ours, "3");  // itself
  proc.Add(105, {}, "5");
  proc.Add(106, ours, "garbled");
  fs::create_directories(proc.Path() / "self");
  fs::create_directories(proc.Path() / "sys");
  EXPECT_EQ(CountBoundRuns(proc.Path(), ours, 104, 8), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(CountBoundRuns(proc.Path(), programs.Path() / "missing", 104, 8).empty());
}

struct ChoiceRow {
  const char* Name;
  std::vector<int> Allowed;
  uint32_t Count;
  std::vector<ProcessorUse> Use;
  std::vector<int> Chosen;
};
void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.Name; }

class ProcessorChoice : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(ProcessorChoice, FewestBoundRunsThenLeastBusyThenLowest) {
  const ChoiceRow& row = GetParam();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  for (int cpu : row.Allowed) CPU_SET(cpu, &allowed);
  EXPECT_EQ(Cpus(ChooseCpus(allowed, row.Count, row.Use)), row.Chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProcessorChoice,
    ::testing::Values(
        ChoiceRow{"IdleMachineLowestFirst", {0, 1, 2, 3, 4, 5, 6, 7}, 2, {}, {0, 1}},
        ChoiceRow{"ProcessorsOfOtherRunsAvoided", {0, 1, 2, 3, 4, 5, 6, 7}, 2, {{1, 0}, {1, 0}, {0, 0}}, {2, 3}},
        ChoiceRow{"LeastBusyFirst", {0, 1, 2, 3}, 2, {{0, 5}, {0, 0}, {0, 3}, {0, 1}}, {1, 3}},
        ChoiceRow{"BoundRunsWeighMoreThanBusyTime", {0, 1, 2, 3}, 1, {{0, 9}, {1, 0}, {1, 0}, {1, 0}}, {0}},
        ChoiceRow{"EveryProcessorTakenFewestRunsFirst", {0, 1, 2, 3}, 2, {{2, 0}, {1, 4}, {2, 0}, {1, 2}}, {1, 3}},
        ChoiceRow{"OnlyAllowedOnes", {2, 5, 9}, 2, {{0, 0}, {0, 0}, {0, 8}}, {5, 9}},
        ChoiceRow{"BeyondTheUseFreeAndIdle", {0, 1, 70}, 1, {{0, 1}, {0, 1}}, {70}},
        ChoiceRow{"NoMoreThanTheCount", {1, 3}, 2, {{0, 0}, {5, 5}}, {1, 3}},
        ChoiceRow{"FewerThanTheCount", {1, 3}, 5, {}, {1, 3}},
        ChoiceRow{"ZeroKeepsTheAllowed", {3, 7}, 0, {}, {3, 7}}),
    [](const ::testing::TestParamInfo<ChoiceRow>& info) { return info.param.Name; });

// ---- runs of the program ----

// The processors a thread may use, as its status lists them; empty when it
// cannot be read.
// A file of /proc as it reads now; empty once its process or thread has
// ended (a read then fails with ESRCH, which a stream turns into a throw).
std::string ProcText(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : text;
}

std::vector<int> AllowedCpus(const fs::path& task) {
  std::istringstream status(ProcText(task / "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return ParseCpuList(line.substr(line.find_first_not_of(" \t", 18)));
  }
  return {};
}

// The threads the program started (all but its first), as seen while it runs.
struct ThreadsSeen {
  std::set<std::vector<int>> Allowed;  // the lists of processors they may use
  std::set<int> Processors;            // the processors they last ran on
  int Threads = 0;                     // the most seen at once
};

void LookAtThreads(pid_t pid, ThreadsSeen& seen) {
  std::error_code error;
  int threads = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    const std::vector<int> allowed = AllowedCpus(task.path());
    const std::string text = ProcText(task.path() / "stat");
    const size_t name = text.rfind(')');
    if (allowed.empty() || name == std::string::npos) continue;  // the thread has ended
    // Field 39, the processor, is the 37th after the name.
    std::istringstream fields(text.substr(name + 1));
    std::string field;
    for (int i = 0; i < 37 && fields >> field; ++i) {
    }
    ++threads;
    seen.Allowed.insert(allowed);
    if (!fields.fail()) seen.Processors.insert(std::stoi(field));
  }
  seen.Threads = std::max(seen.Threads, threads);
}

bool HasEnded(pid_t pid) {
  const std::string text = ProcText("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = text.rfind(')');
  return name == std::string::npos || text.compare(name + 1, 3, " Z ") == 0;
}

cpu_set_t OwnAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  return set;
}

// Binds the test's thread, and so the programs it starts meanwhile, to
// `cpus` for the scope: the affinity given from outside.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(const cpu_set_t& cpus) : before_(OwnAffinity()) {
    bound_ = sched_setaffinity(0, sizeof(cpus), &cpus) == 0;
  }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof(before_), &before_); }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;
  bool Bound() const { return bound_; }

 private:
  cpu_set_t before_;
  bool bound_ = false;
};

struct CoreLimitRow {
  const char* Name;
  uint32_t Cores;
};
void PrintTo(const CoreLimitRow& row, std::ostream* os) { *os << row.Name; }

class CoreLimitRuns : public ::testing::TestWithParam<CoreLimitRow> {};

// A run with -mc:N against the same run given N processors from outside:
// its threads stay on N processors, and the threads beside those doing the
// work do not take processor time of their own (spinning OpenMP threads
// made a one-core run cost several times the processor time).
TEST_P(CoreLimitRuns, CostTheProcessorTimeOfTheSameRunGivenThatManyProcessors) {
  const CoreLimitRow& row = GetParam();
  const cpu_set_t allowed = OwnAffinity();
  if (static_cast<uint32_t>(CPU_COUNT(&allowed)) < row.Cores) GTEST_SKIP() << "fewer processors than " << row.Cores;
  testing::ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::MushroomStl(1.5, 80));

  // Both runs at the same time, in each of two rounds: whatever load the
  // machine carries (another suite beside this one) weighs on both alike,
  // as a load that changes between two runs one after the other does not;
  // spinning threads cost several times the processor time every time. The
  // cheaper round of each is kept.
  double givenSeconds = 0;
  double limitedSeconds = 0;
  for (int round = 0; round < 2; ++round) {
    pid_t given = -1;
    {
      const ScopedAffinity outside(KeepFirstCpus(allowed, row.Cores));
      ASSERT_TRUE(outside.Bound());
      given = sandbox.Start({"default.vorpex_par", "part.stl", "given.stl"});
    }
    const pid_t limited =
        sandbox.Start({"default.vorpex_par", "part.stl", "limited.stl", "-mc:" + std::to_string(row.Cores)});
    ThreadsSeen seen;
    while (!HasEnded(limited)) {
      LookAtThreads(limited, seen);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const testing::ProgramResult limitedResult = sandbox.Wait(limited);
    const testing::ProgramResult givenResult = sandbox.Wait(given);
    ASSERT_EQ(givenResult.ExitCode, 0) << givenResult.Stderr;
    ASSERT_EQ(limitedResult.ExitCode, 0) << limitedResult.Stderr;
    const double givenRound = std::chrono::duration<double>(givenResult.ProcessorTime).count();
    const double limitedRound = std::chrono::duration<double>(limitedResult.ProcessorTime).count();
    givenSeconds = round == 0 ? givenRound : std::min(givenSeconds, givenRound);
    limitedSeconds = round == 0 ? limitedRound : std::min(limitedSeconds, limitedRound);
    EXPECT_GT(seen.Threads, 0);
    ASSERT_EQ(seen.Allowed.size(), 1u) << "the threads may use different processors";
    EXPECT_EQ(seen.Allowed.begin()->size(), row.Cores);
    EXPECT_LE(seen.Processors.size(), row.Cores);
  }
  // Generous: the same work on the same number of processors.
  EXPECT_LE(limitedSeconds, 1.5 * givenSeconds + 0.1)
      << "processor seconds with -mc:" << row.Cores << " " << limitedSeconds << ", given " << row.Cores
      << " processors from outside " << givenSeconds;
  EXPECT_EQ(Platform::testing::ReadFileBytes(sandbox.Work() / "limited.stl"),
            Platform::testing::ReadFileBytes(sandbox.Work() / "given.stl"));
}

INSTANTIATE_TEST_SUITE_P(Rows, CoreLimitRuns,
                         ::testing::Values(CoreLimitRow{"OneCore", 1}, CoreLimitRow{"TwoCores", 2}),
                         [](const ::testing::TestParamInfo<CoreLimitRow>& info) { return info.param.Name; });

// The processors the program's first thread may use once it has bound
// itself to `count` or fewer; empty after 60 seconds or when it ended.
std::vector<int> AwaitBinding(pid_t pid, uint32_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end && !HasEnded(pid)) {
    const std::vector<int> cpus = AllowedCpus("/proc/" + std::to_string(pid));
    if (!cpus.empty() && cpus.size() <= count) return cpus;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

TEST(SideBySideRuns, TakeProcessorsOfTheirOwn) {
  const cpu_set_t allowed = OwnAffinity();
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor";
  testing::ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  // A program file of the test's own: only its runs count as other runs.
  const fs::path program = sandbox.Work() / "program" / "VorpexCMD";
  fs::create_directories(program.parent_path());
  fs::copy_file(testing::ProgramSandbox::BuiltProgram(), program);
  fs::permissions(program, fs::perms::owner_all);
  sandbox.ProgramFile = program;
  // Each run is held, bound, as soon as it is seen bound (stopped, it stays
  // bound) until the test ends it; a real part gives the time to see it.
  sandbox.CopySample("mushroom.stl");

  // Both started under an outside affinity of the last two processors
  // allowed: they choose among those two.
  const std::vector<int> all = Cpus(allowed);
  cpu_set_t lastTwo;
  CPU_ZERO(&lastTwo);
  CPU_SET(all[all.size() - 2], &lastTwo);
  CPU_SET(all.back(), &lastTwo);
  std::vector<int> first, second;
  pid_t a = -1, b = -1;
  {
    const ScopedAffinity outside(lastTwo);
    ASSERT_TRUE(outside.Bound());
    a = sandbox.Start({"default.vorpex_par", "mushroom.stl", "a_supports.stl", "-l:a_log.xml", "-mc:1"});
    first = AwaitBinding(a, 1);
    if (a > 0) kill(a, SIGSTOP);
    b = sandbox.Start({"default.vorpex_par", "mushroom.stl", "b_supports.stl", "-l:b_log.xml", "-mc:1"});
    second = AwaitBinding(b, 1);
    if (b > 0) kill(b, SIGSTOP);
  }
  for (const pid_t run : {a, b}) {
    if (run <= 0) continue;
    kill(run, SIGKILL);
    sandbox.Wait(run);
  }
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first, second) << "both runs on processor " << first[0];
  for (int cpu : {first[0], second[0]}) EXPECT_TRUE(CPU_ISSET(cpu, &lastTwo)) << "processor " << cpu;
}

}  // namespace
}  // namespace Vorpex
