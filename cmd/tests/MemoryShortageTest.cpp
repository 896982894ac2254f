// The generator when memory runs out at a stage no check foresaw: before
// the parameter file is read (a data-segment limit lowered to what the
// process holds, while it is stopped at its start), while it is read (a
// preloaded library that leaves only small blocks to be had once the file is
// opened: the reader takes the failure for a file it cannot read, and the
// program's new-handler tells otherwise), when the OpenMP runtime cannot
// start a member of a team (a preloaded library that refuses the runtime's
// stacks: those of more than 2 MiB, which a smaller stack gets past, or
// every stack, which ends the program at once), or when the runtime cannot
// allocate (which it ends the process for). The run ends as "Out of
// memory" with exit status 4, the previous output as it was and no working
// file or folder left; never a crash or the runtime's own exit status 1.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

constexpr char kPrevious[] = "the previous supports";
constexpr char kOutOfMemory[] =
    "VorpexCMD: error: Out of memory\n  the run needed more memory than it could get\n";

// VmData of a process's status, bytes; 0 when it cannot be read.
uint64_t DataSegmentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

enum class Shortage {
  DataSegmentAtTheStart,  // the data segment limited to what the process holds at its start, plus 64 KiB
  Threads,                // cmd/tests/preload/FailingThreads.cpp fails what its mode names
  Allocations,            // cmd/tests/preload/FailingAllocations.cpp likewise
};

struct ShortageRow {
  const char* Name;
  Shortage Kind;
  const char* Failing = "";  // the preloaded library's mode
  bool RuntimeSaysSo = false;  // the OpenMP runtime's own message comes first
};
void PrintTo(const ShortageRow& row, std::ostream* os) { *os << row.Name; }

const ShortageRow kRows[] = {
    {"BeforeTheParameterFileIsRead", Shortage::DataSegmentAtTheStart},
    {"WhileTheParameterFileIsRead", Shortage::Allocations, "big-blocks-after:default.vorpex_par"},
    {"WhenTheOpenMpRuntimeCannotStartAThread", Shortage::Threads, "big-stacks"},
    {"WhenNoStackCanBeHad", Shortage::Threads, "no-stacks"},
    {"WhenTheOpenMpRuntimeCannotAllocate", Shortage::Allocations, "openmp", true},
};

class MemoryShortage : public ::testing::TestWithParam<ShortageRow> {};

TEST_P(MemoryShortage, EndsTheRunAsOutOfMemory) {
  const ShortageRow& row = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  if (row.Kind == Shortage::DataSegmentAtTheStart) {
    GTEST_SKIP() << "a sanitizer's shadow memory is writable and passes any data-segment limit";
  }
  if (row.Kind == Shortage::Allocations) {
    GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  }
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer's runtime, linked into the program, owns pthread_create";
#endif
#endif
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const bool openMp = row.Kind == Shortage::Threads || std::string(row.Failing) == "openmp";
  if (openMp && CPU_COUNT(&allowed) < 2) {
    GTEST_SKIP() << "one processor: the OpenMP runtime starts no thread";
  }
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.Write("supports.stl", kPrevious);
  if (row.Kind == Shortage::Threads) {
    // g++'s AddressSanitizer asks to come first; the preloaded library
    // holds nothing it watches.
    sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_THREADS, "ASAN_OPTIONS=verify_asan_link_order=0",
                                std::string("VORPEX_TEST_FAILING_THREADS=") + row.Failing};
  } else if (row.Kind == Shortage::Allocations) {
    sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_ALLOCATIONS,
                                std::string("VORPEX_TEST_FAILING_ALLOCATIONS=") + row.Failing};
  } else {
    sandbox.ExtraEnvironment = {"VORPEX_TEST_STOP_AT=start"};
  }
  const std::vector<std::string> before = sandbox.WorkFiles();
  bool limited = row.Kind != Shortage::DataSegmentAtTheStart;
  const pid_t pid = sandbox.Start({"default.vorpex_par", "mushroom.stl", "supports.stl"});
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60), [&](int stop) {
    if (stop != 1) return;
    const uint64_t held = DataSegmentOf(pid);
    ASSERT_GT(held, 0u) << "no VmData in /proc/" << pid << "/status";
    rlimit limit{};
    ASSERT_EQ(prlimit(pid, RLIMIT_DATA, nullptr, &limit), 0);
    limit.rlim_cur = held + (64 << 10);
    ASSERT_EQ(prlimit(pid, RLIMIT_DATA, &limit, nullptr), 0);
    limited = true;
  });
  ASSERT_FALSE(result.TimedOut);
  ASSERT_TRUE(limited) << "the program never stopped at its start";
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
  EXPECT_NE(result.Stderr.find(kOutOfMemory), std::string::npos) << result.Stderr;
  if (row.RuntimeSaysSo) {
    EXPECT_TRUE(result.Stderr.starts_with("\nlibgomp: Out of memory allocating ")) << result.Stderr;
  } else {
    EXPECT_EQ(result.Stderr.find("libgomp"), std::string::npos) << result.Stderr;
  }
  EXPECT_TRUE(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl") == kPrevious)
      << "the previous output was replaced";
  EXPECT_EQ(sandbox.WorkFiles(), before);
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stages, MemoryShortage, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ShortageRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
