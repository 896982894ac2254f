// The generator when memory runs out at a stage no check foresaw: while its
// libraries start (an address-space limit lowered to what the process
// holds, while it is stopped before any library's initialisation: a library
// that ends the process itself, or throws where nothing can catch, must not
// have the last word), before the parameter file is read (a data-segment
// limit lowered to what the process holds, while it is stopped at its
// start), while it is read (a preloaded library that leaves only small
// blocks to be had once the file is opened, or none to zlib as it inflates
// the file, plain or encrypted, or to expat as it parses it: the reader
// takes the failure for a file it cannot read, and must tell otherwise),
// while the configuration beside the program is parsed (a run without it
// would be another run), while the process's working folder is made for a
// zip destination (no fault of the folder) or once it is there (the folder
// goes again),
// after the memory check refused the run (a history that cannot be
// written: the refusal has told the shortage), when the OpenMP runtime
// cannot start a member of a team (a preloaded library that refuses the
// runtime's stacks: those of more than 2 MiB, which a smaller stack gets
// past, or every stack, which ends the program at once), or when the
// runtime cannot allocate (which it ends the process for). The run ends as
// "Out of memory" with exit status 4, the previous output as it was and no
// working file or folder left; never a crash or the runtime's own exit
// status 1, and with no other error: a shortage is told once, as a shortage.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tests/support/OtherUsers.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "documents/SAXWriter.h"
#include "mesh/tests/support/StlFixtures.h"
#include "parameters/ParameterFile.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;
using testing::UnderASanitizer;

constexpr char kPrevious[] = "the previous supports";
constexpr char kOutOfMemory[] =
    "VorpexCMD: error: Out of memory\n  the run needed more memory than it could get\n";

// A figure of a process's status ("VmData:", "VmSize:"), bytes; 0 when it
// cannot be read.
uint64_t StatusFigureOf(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size())) * 1024;
  }
  return 0;
}

// The parameter file at `path` saved again at an encryption level.
void SaveAtLevel(const std::filesystem::path& path, uint32_t level) {
  VyrVorpexParameters set;
  set.SetDefaults(kSystemTechnologyMask);
  ASSERT_TRUE(LoadParameterFile(path.wstring(), set));
  VyrSAX::SAXWriter writer;
  ASSERT_TRUE(writer.OpenWithLevel(path.wstring(), level, -1, true));
  VyrVorpexParametersOutputFile output(set, writer, false);
  ASSERT_TRUE(output.WriteParameters());
  ASSERT_TRUE(writer.FinishSimpleSave());
}

// Standard error from its first error on.
std::string ErrorsOf(const std::string& text) {
  const size_t first = text.find("VorpexCMD: error: ");
  return first == std::string::npos ? std::string() : text.substr(first);
}

// What fails: a limit alone, or what a preloaded library fails besides.
enum class Shortage {
  Limit,        // the limit of the row
  Threads,      // cmd/tests/preload/FailingThreads.cpp fails what its mode names
  Allocations,  // cmd/tests/preload/FailingAllocations.cpp likewise
};

// A limit lowered while the program is stopped at a point of the test hook:
// to what the process holds then, plus some room.
enum class Limit { None, AddressSpace, DataSegment };

struct ShortageRow {
  const char* Name;
  Shortage Kind;
  const char* Failing = "";  // the preloaded library's mode
  bool RuntimeSaysSo = false;  // the OpenMP runtime's own message comes first
  Limit Lowered = Limit::None;
  const char* StopAt = "";  // the test hook's point (cmd/program/AbortSignals.h)
  uint64_t Room = 0;        // bytes beyond what the process holds there
  const char* Told = "Out of memory";  // the one error
  uint32_t Level = 0;  // other than 0: the sample's parameters saved again at this encryption level
  bool HistoryBefore = false;  // a run before has left a run history
  const char* Configuration = nullptr;  // a config.xml beside a copy of the program
  bool ZipDestination = false;  // a zip of slice files as a second destination
};
void PrintTo(const ShortageRow& row, std::ostream* os) { *os << row.Name; }

constexpr const char* kNotEnoughMemory = "Not enough memory for the run";
// In a row's mode: the user id (the temporary root's name holds it).
constexpr std::string_view kUid = "{uid}";

const ShortageRow kRows[] = {
    // No room for a single new mapping before any library's initialisation.
    {.Name = "WhileTheLibrariesStart", .Kind = Shortage::Limit, .Lowered = Limit::AddressSpace, .StopAt = "preinit"},
    {.Name = "BeforeTheParameterFileIsRead",
     .Kind = Shortage::Limit,
     .Lowered = Limit::DataSegment,
     .StopAt = "start",
     .Room = 64 << 10},
    {.Name = "WhileTheParameterFileIsRead", .Kind = Shortage::Allocations, .Failing = "big-blocks-after:default.vorpex_par"},
    {.Name = "WhileTheParameterFileIsInflated", .Kind = Shortage::Allocations, .Failing = "zlib-after:default.vorpex_par"},
    {.Name = "WhenTheParameterFileFindsNoInflateWindow",
     .Kind = Shortage::Allocations,
     .Failing = "zlib-window-after:default.vorpex_par"},
    // Level 7 deflates the document inside its encrypted record.
    {.Name = "WhileAnEncryptedParameterFileIsInflated",
     .Kind = Shortage::Allocations,
     .Failing = "zlib-after:default.vorpex_par",
     .Level = 7},
    {.Name = "WhileTheParameterFileIsParsed", .Kind = Shortage::Allocations, .Failing = "expat-after:default.vorpex_par"},
    // One allocation of expat's fails, so the parameter file reads well later.
    {.Name = "WhileTheConfigurationIsParsed",
     .Kind = Shortage::Allocations,
     .Failing = "expat-after:config.xml#1",
     .Configuration = "<?xml version=\"1.0\"?>\n<VorpexConfigurationfile></VorpexConfigurationfile>\n"},
    // The first allocation once the temporary root is made, which the zip's
    // folder asks for during the job's set-up.
    {.Name = "WhileTheWorkingFolderIsMadeForAZip",
     .Kind = Shortage::Allocations,
     .Failing = "every-after:VeltraneTempFiles-{uid}#1",
     .ZipDestination = true},
    {.Name = "OnceTheWorkingFolderIsMade", .Kind = Shortage::Allocations, .Failing = "every-after:VorpexCMD_*"},
    // The memory check refuses the run (the sample's estimate is well above
    // 64 MiB), which then runs out of memory as it records its history: a
    // new one, or one it reads first.
    {.Name = "AfterTheMemoryCheckRefusedTheRun",
     .Kind = Shortage::Allocations,
     .Failing = "big-blocks-after:log.vhl",
     .Lowered = Limit::AddressSpace,
     .StopAt = "start",
     .Room = 64 << 20,
     .Told = kNotEnoughMemory},
    {.Name = "AfterTheMemoryCheckRefusedTheRunWithAHistory",
     .Kind = Shortage::Allocations,
     .Failing = "big-blocks-after:log.vhl@2",  // once the history is read, not when its place is chosen
     .Lowered = Limit::AddressSpace,
     .StopAt = "start",
     .Room = 64 << 20,
     .Told = kNotEnoughMemory,
     .HistoryBefore = true},
    {.Name = "WhenTheOpenMpRuntimeCannotStartAThread", .Kind = Shortage::Threads, .Failing = "big-stacks"},
    {.Name = "WhenNoStackCanBeHad", .Kind = Shortage::Threads, .Failing = "no-stacks"},
    {.Name = "WhenTheOpenMpRuntimeCannotAllocate", .Kind = Shortage::Allocations, .Failing = "openmp", .RuntimeSaysSo = true},
};

class MemoryShortage : public ::testing::TestWithParam<ShortageRow> {};

TEST_P(MemoryShortage, EndsTheRunAsOutOfMemory) {
  const ShortageRow& row = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  if (row.Lowered == Limit::DataSegment) {
    GTEST_SKIP() << "a sanitizer's shadow memory is writable and passes any data-segment limit";
  }
  if (row.Lowered == Limit::AddressSpace) {
    GTEST_SKIP() << "a sanitizer's runtime ends the process itself when it cannot map its own memory";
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
  if (row.Level != 0) {
    ASSERT_NO_FATAL_FAILURE(SaveAtLevel(sandbox.Work() / "default.vorpex_par", row.Level));
  }
  if (row.HistoryBefore) {
    const ProgramResult first = sandbox.Run({"default.vorpex_par", "mushroom.stl", "first.stl"});
    ASSERT_EQ(first.ExitCode, 0) << first.Stderr;
  }
  if (row.Kind == Shortage::Threads) {
    // g++'s AddressSanitizer asks to come first; the preloaded library
    // holds nothing it watches.
    sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_THREADS, "ASAN_OPTIONS=verify_asan_link_order=0",
                                std::string("VORPEX_TEST_FAILING_THREADS=") + row.Failing};
  } else if (row.Kind == Shortage::Allocations) {
    std::string failing = row.Failing;
    if (const size_t uid = failing.find(kUid); uid != std::string::npos) {
      failing.replace(uid, kUid.size(), std::to_string(geteuid()));
    }
    sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_ALLOCATIONS, "VORPEX_TEST_FAILING_ALLOCATIONS=" + failing};
  }
  if (row.Configuration != nullptr) {
    // The configuration is read beside the program file.
    const std::filesystem::path folder = sandbox.Work() / "program";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(ProgramSandbox::BuiltProgram(), folder / "VorpexCMD");
    sandbox.Write("program/config.xml", row.Configuration);
    sandbox.ProgramFile = folder / "VorpexCMD";
  }
  if (row.Lowered != Limit::None) sandbox.ExtraEnvironment.push_back(std::string("VORPEX_TEST_STOP_AT=") + row.StopAt);
  const std::vector<std::string> before = sandbox.WorkFiles();
  bool limited = row.Lowered == Limit::None;
  std::vector<std::string> args{"default.vorpex_par", "mushroom.stl", "supports.stl"};
  if (row.ZipDestination) args.push_back("supports.cli.zip");
  const pid_t pid = sandbox.Start(args);
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60), [&](int stop) {
    if (stop != 1 || row.Lowered == Limit::None) return;
    const bool addressSpace = row.Lowered == Limit::AddressSpace;
    const uint64_t held = StatusFigureOf(pid, addressSpace ? "VmSize:" : "VmData:");
    ASSERT_GT(held, 0u) << "no figure in /proc/" << pid << "/status";
    const auto resource = addressSpace ? RLIMIT_AS : RLIMIT_DATA;
    rlimit limit{};
    ASSERT_EQ(prlimit(pid, resource, nullptr, &limit), 0);
    limit.rlim_cur = held + row.Room;
    ASSERT_EQ(prlimit(pid, resource, &limit, nullptr), 0);
    limited = true;
  });
  ASSERT_FALSE(result.TimedOut);
  ASSERT_TRUE(limited) << "the program never stopped at its start";
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
  // Told once, as the one error (the warnings of a failed run come first).
  const std::string errors = ErrorsOf(result.Stderr);
  if (std::string(row.Told) == kNotEnoughMemory) {
    EXPECT_TRUE(errors.starts_with(std::string("VorpexCMD: error: ") + kNotEnoughMemory + "\n")) << result.Stderr;
    EXPECT_EQ(errors.find("VorpexCMD: error: ", 1), std::string::npos) << result.Stderr;
  } else {
    EXPECT_EQ(errors, kOutOfMemory) << result.Stderr;
  }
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

// Allocations that fail anywhere in a run of a part that places
// reinforcement points and draws a lattice (a sphere off the platform) into
// an STL and a CLI output. Each run either is the run with nothing failed
// again, its outputs and warnings byte for byte, or ends as "Out of memory"
// (exit 4) told once, with the previous outputs as they were and no working
// file or folder left: never a smaller support, a warning that blames the
// parameters, another error or a crash.
// The parts of the sweeps.
enum class SweepPart {
  Sphere,  // reinforcement points and a lattice
  Column,  // 1 x 1 x 700 mm: few allocations per layer over many layers
};

class WholeOrOutOfMemory {
 public:
  explicit WholeOrOutOfMemory(const std::string& team, SweepPart part = SweepPart::Sphere) {
    sandbox_.CopySample("default.vorpex_par");
    sandbox_.Write("part.stl", part == SweepPart::Column ? test::BinaryStl(test::Box(20, 20, 5, 21, 21, 705))
                                                         : testing::SphereStl(10, 24, 12, 110, 110, 15));
    if (!team.empty()) args_.push_back(team);
  }

  // The run with nothing failed; the allocations it made.
  uint64_t RunWhole() {
    const ProgramResult whole = Run("count:" + counts_.File("count").string());
    EXPECT_EQ(whole.ExitCode, 0) << whole.Stderr;
    stl_ = Platform::testing::ReadFileBytes(sandbox_.Work() / "supports.stl");
    cli_ = Platform::testing::ReadFileBytes(sandbox_.Work() / "supports.cli");
    EXPECT_NE(stl_, kPrevious);
    EXPECT_NE(cli_, kPreviousSlices);
    warnings_ = whole.Stderr;
    before_ = sandbox_.WorkFiles();
    return std::strtoull(Platform::testing::ReadFileBytes(counts_.File("count")).c_str(), nullptr, 10);
  }

  // A run with the preloaded library's mode `failing`, judged.
  void Expect(const std::string& failing) {
    SCOPED_TRACE(failing);
    const ProgramResult result = Run(failing);
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.Signal, 0) << result.Stderr;
    const std::string stl = Platform::testing::ReadFileBytes(sandbox_.Work() / "supports.stl");
    const std::string cli = Platform::testing::ReadFileBytes(sandbox_.Work() / "supports.cli");
    if (result.ExitCode == 0) {
      ++finished_;
      EXPECT_EQ(result.Stderr, warnings_);
      EXPECT_TRUE(stl == stl_) << "another support STL: " << stl.size() << " bytes, not " << stl_.size();
      EXPECT_TRUE(cli == cli_) << "other slices: " << cli.size() << " bytes, not " << cli_.size();
    } else {
      ++outOfMemory_;
      EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
      const std::string errors = ErrorsOf(result.Stderr);
      EXPECT_EQ(errors, kOutOfMemory) << result.Stderr;
      // Before the error only the OpenMP runtime's own line, or warnings.
      const std::string said = result.Stderr.substr(0, result.Stderr.size() - errors.size());
      if (!said.starts_with("\nlibgomp: Out of memory allocating ")) {
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
          EXPECT_TRUE(line.starts_with("VorpexCMD: warning: ") || line.starts_with("  ")) << result.Stderr;
        }
      }
      EXPECT_TRUE(stl == kPrevious) << "the previous support STL was replaced";
      EXPECT_TRUE(cli == kPreviousSlices) << "the previous slices were replaced";
    }
    EXPECT_EQ(sandbox_.WorkFiles(), before_);
    EXPECT_EQ(sandbox_.TemporaryEntriesLeft(), std::vector<std::string>{});
  }

  int Finished() const { return finished_; }
  int OutOfMemory() const { return outOfMemory_; }

 private:
  static constexpr char kPreviousSlices[] = "the previous slices";

  ProgramResult Run(const std::string& failing) {
    sandbox_.Write("supports.stl", kPrevious);
    sandbox_.Write("supports.cli", kPreviousSlices);
    sandbox_.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_ALLOCATIONS, "VORPEX_TEST_FAILING_ALLOCATIONS=" + failing};
    return sandbox_.Run(args_);
  }

  Platform::testing::TempFolder counts_;
  ProgramSandbox sandbox_;
  std::vector<std::string> args_{"default.vorpex_par", "part.stl", "supports.stl", "supports.cli"};
  std::string stl_, cli_, warnings_;
  std::vector<std::string> before_;
  int finished_ = 0, outOfMemory_ = 0;
};

// The N-th allocation alone (a shortage that passes) or every one from the
// N-th on (a limit that stays), for values of N spread evenly over the
// allocations of the run with nothing failed, which the preloaded library
// counts. With the program's own team the threads' order, and so which
// allocation the N-th is, varies from run to run: each N runs more than
// once there. A sample of N; bench/allocation-failure-sweep.py runs the
// whole sweep.
struct SweepRow {
  const char* Name;
  const char* Failing;  // the preloaded library's mode, N appended
  const char* Team;     // the -mc option; empty: the program's own team
  int Tries = 1;        // runs of each N
  SweepPart Part = SweepPart::Sphere;
};
void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.Name; }

const SweepRow kSweepRows[] = {
    {"OneAllocationOneThread", "nth:", "-mc:1"},
    {"OneAllocationOwnTeam", "nth:", "", 2},
    {"EveryAllocationFromOneThread", "from:", "-mc:1"},
    {"EveryAllocationFromOwnTeam", "from:", "", 2},
    {"EveryAllocationFromOwnTeamOnAThinColumn", "from:", "", 2, SweepPart::Column},
};
constexpr uint64_t kSweepSample = 8;

class AllocationFailures : public ::testing::TestWithParam<SweepRow> {};

TEST_P(AllocationFailures, EndAsTheWholeRunOrOutOfMemory) {
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  const SweepRow& row = GetParam();
  WholeOrOutOfMemory runs(row.Team, row.Part);
  const uint64_t allocations = runs.RunWhole();
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Far more than the sample, so no two values meet.
  ASSERT_GT(allocations, 100 * kSweepSample);
  for (uint64_t i = 0; i < kSweepSample; ++i) {
    for (int t = 0; t < row.Tries; ++t) {
      runs.Expect(row.Failing + std::to_string(1 + (2 * i + 1) * (allocations - 1) / (2 * kSweepSample)));
    }
  }
  RecordProperty("finished", runs.Finished());
  RecordProperty("out_of_memory", runs.OutOfMemory());
}

INSTANTIATE_TEST_SUITE_P(Sweep, AllocationFailures, ::testing::ValuesIn(kSweepRows),
                         [](const ::testing::TestParamInfo<SweepRow>& info) { return std::string(info.param.Name); });

// Memory that runs out for good once the run history is opened, after
// the outputs were put in place: the entry is lost, as with any other
// failure to record it, and the run ends as it did; an "Out of memory"
// now would tell of outputs that were not written.
TEST(AllocationFailures, AfterTheOutputsAreInPlaceCostTheHistoryEntryOnly) {
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  WholeOrOutOfMemory runs("-mc:1");
  runs.RunWhole();  // the history it leaves is opened by the next run
  ASSERT_FALSE(::testing::Test::HasFailure());
  runs.Expect("every-after:log.vhl");
  EXPECT_EQ(runs.Finished(), 1);
}

// The same shortage in a run that fails once its outputs are in place (a
// point file whose folder became a plain file once the run was set up: it
// cannot be written, after the supports): the history entry is lost as a
// successful run's is, and the run ends as it did, with its own error and
// nothing more; its supports stay in place.
TEST(AllocationFailures, AfterTheOutputsOfAFailedRunAreInPlaceCostTheHistoryEntryOnly) {
  namespace fs = std::filesystem;
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::SphereStl(10, 24, 12, 110, 110, 15));
  const fs::path points = sandbox.Work() / "points";
  const auto run = [&](const std::string& failing) {
    fs::remove_all(points);
    fs::create_directory(points);
    sandbox.Write("supports.stl", kPrevious);
    sandbox.ExtraEnvironment = {"VORPEX_TEST_STOP_AT=job"};
    if (!failing.empty()) {
      sandbox.ExtraEnvironment.push_back("LD_PRELOAD=" VORPEX_FAILING_ALLOCATIONS);
      sandbox.ExtraEnvironment.push_back("VORPEX_TEST_FAILING_ALLOCATIONS=" + failing);
    }
    int stops = 0;
    const ProgramResult result = sandbox.Wait(
        sandbox.Start({"default.vorpex_par", "part.stl", "supports.stl", "-mc:1", "-t:points/part.vorpex_pnts"}),
        std::chrono::seconds(60), [&](int count) {
          stops = count;
          fs::remove(points);
          sandbox.Write("points", "a plain file");
        });
    EXPECT_EQ(stops, 1);
    return result;
  };
  // The history this run leaves is opened by the next.
  const ProgramResult failed = run("");
  ASSERT_FALSE(failed.TimedOut);
  ASSERT_EQ(failed.ExitCode, 4) << failed.Stderr;
  ASSERT_NE(failed.Stderr.find("points/part.vorpex_pnts"), std::string::npos) << failed.Stderr;
  const std::string stl = Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl");
  ASSERT_NE(stl, kPrevious);
  const std::string history = sandbox.HistoryText();
  ASSERT_FALSE(history.empty());
  const std::vector<std::string> before = sandbox.WorkFiles();

  const ProgramResult late = run("every-after:log.vhl+1#1");
  ASSERT_FALSE(late.TimedOut);
  EXPECT_EQ(late.Signal, 0) << late.Stderr;
  EXPECT_EQ(late.ExitCode, 4) << late.Stderr;
  EXPECT_EQ(late.Stderr, failed.Stderr);
  EXPECT_TRUE(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl") == stl)
      << "not the failed run's supports";
  EXPECT_EQ(sandbox.HistoryText(), history);
  EXPECT_EQ(sandbox.WorkFiles(), before);
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

// Memory that runs out for a moment while a zip destination is packed,
// some allocations after the archive is opened on its working file: the
// zip writer is left on its failure path as the shortage unwinds it, where
// the end records it cannot make are left out of a file the run abandons.
// The run then ends as it ends when a write fails, telling the zip as not
// written and every previous output as kept. Nothing on that path may
// throw: a second exception as the first unwinds would end the process at
// once, with none of that told.
TEST(AllocationFailures, AsAZipDestinationIsPackedTellTheZipNotWrittenAndThePreviousFilesKept) {
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::SphereStl(10, 24, 12, 110, 110, 15));
  const std::vector<std::string> args{"default.vorpex_par", "part.stl", "supports.cli.zip", "supports.stl", "-mc:1"};
  const ProgramResult whole = sandbox.Run(args);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Stderr;
  // The archive's writer is the first to open the working file by name.
  for (const int passing : {1, 2, 4, 8, 16, 32}) {
    const std::string failing = "every-after:.supports.cli.zip.*@1+" + std::to_string(passing) + "#4";
    SCOPED_TRACE(failing);
    sandbox.Write("supports.stl", kPrevious);
    sandbox.Write("supports.cli.zip", kPrevious);
    const std::vector<std::string> before = sandbox.WorkFiles();
    sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_ALLOCATIONS, "VORPEX_TEST_FAILING_ALLOCATIONS=" + failing};
    const ProgramResult result = sandbox.Run(args);
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.Signal, 0) << result.Stderr;
    EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
    EXPECT_NE(result.Stderr.find("VorpexCMD: warning: Previous output kept: the run failed before replacing it\n"
                                 "  supports.stl\n"),
              std::string::npos)
        << result.Stderr;
    EXPECT_NE(result.Stderr.find("VorpexCMD: error: Failed to write file\n  supports.cli.zip\n  Cannot allocate "
                                 "memory\n  The previous file was kept\n"),
              std::string::npos)
        << result.Stderr;
    EXPECT_EQ(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.cli.zip"), kPrevious);
    EXPECT_EQ(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl"), kPrevious);
    EXPECT_EQ(sandbox.WorkFiles(), before);
    EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
  }
}

// Memory that runs out once, a little after the run history's working
// file is ready to go in place: in its rename, the flush of its folder and
// the clean-up of stale working files beside it, whose listing must not
// end the process (std::filesystem's directory iterators do when they
// cannot make an entry) once the outputs are in place.
TEST(AllocationFailures, AsTheHistoryGoesInPlaceCostTheHistoryEntryOnly) {
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  WholeOrOutOfMemory runs("-mc:1");
  runs.RunWhole();
  ASSERT_FALSE(::testing::Test::HasFailure());
  // The second opening of the working file settles it before the rename.
  for (int passing = 0; passing <= 30; passing += 3) {
    runs.Expect("every-after:.log.vhl.*@2+" + std::to_string(passing) + "#1");
  }
  EXPECT_EQ(runs.OutOfMemory(), 0);
}

// Memory that runs out for good once the run history is opened, after the
// outputs (a zip among them) were put in place, in a run with a run log:
// the history entry and the run log's last save are lost, and the run ends
// as it did, with the whole run's outputs and a warning that says so. An
// "Out of memory" now would have a caller take the previous outputs for
// kept.
struct LateShortageRow {
  const char* Name;
  const char* RunLog;  // the -l: option
};
void PrintTo(const LateShortageRow& row, std::ostream* os) { *os << row.Name; }

constexpr char kOutOfMemoryAfterOutputs[] =
    "VorpexCMD: warning: Out of memory once the outputs were in place\n"
    "  the outputs are whole; what came after them (the run log's last save, the run history, telemetry) may be "
    "missing\n";

class LateShortages : public ::testing::TestWithParam<LateShortageRow> {};

TEST_P(LateShortages, EndTheRunAsItDidWithAWarning) {
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::SphereStl(10, 24, 12, 110, 110, 15));
  const std::vector<std::string> args{"default.vorpex_par", "part.stl", "supports.cli.zip", "supports.stl",
                                      "-mc:1", GetParam().RunLog};
  const ProgramResult whole = sandbox.Run(args);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Stderr;
  const std::string stl = Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl");
  sandbox.Write("supports.stl", kPrevious);
  sandbox.Write("supports.cli.zip", kPrevious);
  const std::vector<std::string> before = sandbox.WorkFiles();
  sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_ALLOCATIONS, "VORPEX_TEST_FAILING_ALLOCATIONS=every-after:log.vhl"};
  const ProgramResult late = sandbox.Run(args);
  ASSERT_FALSE(late.TimedOut);
  EXPECT_EQ(late.Signal, 0) << late.Stderr;
  EXPECT_EQ(late.ExitCode, 0) << late.Stderr;
  EXPECT_EQ(late.Stderr, whole.Stderr + kOutOfMemoryAfterOutputs);
  EXPECT_TRUE(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl") == stl)
      << "not the whole run's supports";
  EXPECT_NE(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.cli.zip"), kPrevious);
  EXPECT_EQ(sandbox.WorkFiles(), before);
  EXPECT_EQ(sandbox.TemporaryEntriesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(AllocationFailures, LateShortages,
                         ::testing::Values(LateShortageRow{"WithARunLogFile", "-l:run.log.xml"},
                                           LateShortageRow{"WithARunLogIntoADevice", "-l:/dev/null"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every opening of a file of the run whose window (the largest block a
// reader or writer of slices asks for) cannot be had, one opening per run:
// the part's slice files, read by the point stage, the lattice, the
// reinforcement analysis and the outputs, each through a reader of its
// own. A reader that took its window's failure for a file without layers
// left the analysis without a section to stand on ("Insufficient number of
// reinforcement points added") or the lattice without a layer.
struct OpeningRow {
  const char* Name;
  const char* Files;  // the preloaded library's NAME: the files whose openings count
  int Openings;       // at least as many as a run makes
};
void PrintTo(const OpeningRow& row, std::ostream* os) { *os << row.Name; }

const OpeningRow kOpeningRows[] = {
    {"ThePartsSlices", "tsg*", 20},
};

class WindowlessOpenings : public ::testing::TestWithParam<OpeningRow> {};

TEST_P(WindowlessOpenings, EndAsTheWholeRunOrOutOfMemory) {
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  const OpeningRow& row = GetParam();
  WholeOrOutOfMemory runs("-mc:1");
  runs.RunWhole();
  ASSERT_FALSE(::testing::Test::HasFailure());
  for (int opening = 1; opening <= row.Openings; ++opening) {
    runs.Expect("big-blocks-after:" + std::string(row.Files) + "@" + std::to_string(opening) + "#1");
  }
  // The row reached the openings where a reader fails.
  EXPECT_GT(runs.OutOfMemory(), 0);
  RecordProperty("finished", runs.Finished());
  RecordProperty("out_of_memory", runs.OutOfMemory());
}

INSTANTIATE_TEST_SUITE_P(Readers, WindowlessOpenings, ::testing::ValuesIn(kOpeningRows),
                         [](const ::testing::TestParamInfo<OpeningRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
