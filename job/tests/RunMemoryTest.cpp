// Whole runs against their memory: a run whose estimate passes a limit is
// refused before it reads or computes what would pass it; a run under an
// address-space limit that its whole team of threads would pass runs with
// a smaller team; an allocation that fails part-way ends the run as "Out
// of memory", its working files removed.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "job/AvailableMemory.h"
#include "job/HardwareThreads.h"
#include "job/ProcessingInfo.h"
#include "job/RunObserver.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "job/tests/support/RefusedAllocations.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Abort.h"
#include "platform/tests/support/TakeAllMemory.h"


// Builds whose sanitizer keeps shadow memory (g++ names them, clang tells
// through __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORPEX_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORPEX_SHADOW_MEMORY 1
#endif
#endif

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using testing::JobPtr;
using testing::NewJob;
using testing::QuickParameters;
using testing::RecordingBar;
using testing::RecordingLogger;
using testing::TempFolder;

constexpr uint64_t kMB = 1000 * 1000;

// A 10 mm cube whose underside hovers at `z` mm, over (100, 100) mm.
struct Cube {
  TempFolder Dir;
  std::wstring Input;

  explicit Cube(float z = 10) {
    Input = testing::WriteFile(Dir, "cube.stl", test::BinaryStl(test::Box(100, 100, z, 110, 110, z + 10)));
  }
  std::wstring Path(const char* name) const { return Dir.WideFile(name); }
  // Files of the folder but the input: outputs and working files.
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir.Path())) {
      if (entry.path().filename() != "cube.stl") names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

// The default parameters with an envelope that reaches 21 m up, for parts
// that hover high (their 0.1 mm layers are regular that high up, in the
// floats of the slice file).
VyrVorpexParameters HighEnvelope() {
  VyrVorpexParameters p;
  p.SetDefaults(kSystemTechnologyMask);
  p.Machine.RectangularBuildEnvelope.MaxZ.Value = 21000;
  return p;
}

RunMemoryLimits ResidentLimit(uint64_t bytes) {
  RunMemoryLimits limits;
  limits.Resident.Bytes = bytes;
  limits.Resident.Kind = MemoryLimitKind::Given;
  return limits;
}

RunMemoryLimits AddressSpaceLimit(uint64_t bytes) {
  RunMemoryLimits limits;
  limits.AddressSpace.Bytes = bytes;
  limits.AddressSpace.Kind = MemoryLimitKind::AddressSpace;
  return limits;
}

bool Began(const RecordingBar& bar, const wchar_t* stage) {
  for (const std::wstring& text : bar.Texts()) {
    if (text.find(stage) != std::wstring::npos) return true;
  }
  return false;
}

struct RefusalRow {
  const char* Name;
  float CubeZ;              // mm
  bool High;                // the envelope reaches 21 m
  RunMemoryLimits Limits;
  bool Runs;
  // What the refusal's place holds; the estimate before it and the limit
  // at its end.
  std::vector<std::wstring> Holds;
  std::wstring Limit;
  bool InputRead;  // the input's facets were read before the refusal
};

const RefusalRow kRefusalRows[] = {
    {"TheInputsAloneDoNotFitAMegabyte", 10, false, ResidentLimit(kMB), false,
     {L" of memory (inputs of 684 bytes; ", L" threads with the smallest team)"},
     L"the 1.0 MB of memory available to the run", false},
    // A cube 20 m up (80 layers of 0.125 mm): the lattice spans the
    // envelope's depth and much of its width on 5000 levels, hundreds of
    // millions of cells.
    {"ALatticeTwentyMetresHighDoesNotFitAGigabyte", 20000, true, ResidentLimit(1000 * kMB), false,
     {L" of memory (inputs of 684 bytes, 80 layers, a lattice of 5000 levels of ",
      L" cells up to its top layer at z 20010 mm; "},
     L"the 1.0 GB of memory available to the run", true},
    {"OneThreadsStacksPassAHundredMegabytesOfAddressSpace", 10, false, AddressSpaceLimit(100 * kMB), false,
     {L" of address space (inputs of 684 bytes; "}, L"the 100.0 MB of the address-space limit (ulimit -v)", false},
    {"ARunWithinItsLimitsRuns", 10, false, ResidentLimit(64000 * kMB), true, {}, L"", true},
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.Name; }

class RunsAgainstTheirMemory : public ::testing::TestWithParam<RefusalRow> {};

// A refused run says "Not enough memory for the run", naming the part, the
// estimate with its figures and the limit, before its points are computed
// (the point stage never begins) and writes nothing.
TEST_P(RunsAgainstTheirMemory, AreRefusedBeforeTheyCompute) {
  const RefusalRow& row = GetParam();
  Cube cube(row.CubeZ);
  ScopedMemoryLimits limits(row.Limits);
  JobPtr job = NewJob(row.High ? HighEnvelope() : QuickParameters());
  job->AddPart(cube.Input.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(cube.Path("supports.stl"), 0);
  RecordingBar bar;
  job->ProgressBar = &bar;
  RecordingLogger logger;
  const bool ran = job->Run(&logger);
  ASSERT_EQ(ran, row.Runs);
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
  if (ran) {
    EXPECT_EQ(cube.Written(), std::vector<std::string>{"supports.stl"});
    return;
  }
  EXPECT_TRUE(cube.Written().empty());
  EXPECT_FALSE(Began(bar, L"Generate reusable info"));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Not enough memory for the run");
  ASSERT_EQ(logger.Errors[0].SubInfo.size(), 1u);
  const std::wstring& place = logger.Errors[0].SubInfo[0];
  const std::wstring start = cube.Input + L": the run would need about ";
  EXPECT_EQ(place.substr(0, start.size()), start) << place;
  for (const std::wstring& held : row.Holds) EXPECT_NE(place.find(held), std::wstring::npos) << place;
  const std::wstring end = L"), more than " + row.Limit;
  ASSERT_GE(place.size(), end.size());
  EXPECT_EQ(place.substr(place.size() - end.size()), end) << place;
  ASSERT_EQ(logger.Platform.Parts.size(), 1u);
  EXPECT_EQ(logger.Platform.Parts[0].Properties.NumberOfTriangles, row.InputRead ? 12u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, RunsAgainstTheirMemory, ::testing::ValuesIn(kRefusalRows),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.Name); });

// What the run's stages saw of their team.
class TeamWatch final : public MRunObserver {
 public:
  uint32_t Threads = 0;
  int32_t LatticeTeam = -1;
  void LatticeInitiated(MInput& /*input*/, MDiamondGrid& grid, MReinforcementData& /*data*/) override {
    Threads = HardwareThreads();
    LatticeTeam = grid.TeamSize;
  }
};

// 128 hardware threads would give a run over 260 threads, whose stacks
// alone pass 2 GB of address space: the run takes a smaller team for its
// workers and its lattice, and runs. Without the limit it takes them all.
TEST(RunsAgainstTheirMemory, AnAddressSpaceLimitMakesTheTeamSmaller) {
#if defined(VORPEX_SHADOW_MEMORY)
  // A sanitizer's shadow holds terabytes of address space: every address
  // space limit is passed before the run starts.
  GTEST_SKIP() << "a sanitizer's shadow memory passes any address space limit";
#endif
  Cube cube;
  for (const bool limited : {true, false}) {
    SCOPED_TRACE(limited);
    ScopedHardwareThreads machine(128);
    ScopedMemoryLimits limits(limited ? AddressSpaceLimit(2000 * kMB) : RunMemoryLimits{});
    JobPtr job = NewJob();
    job->AddPart(cube.Input.c_str(), nullptr, nullptr, nullptr, nullptr);
    job->AddOutput(cube.Path("supports.stl"), 0);
    TeamWatch watch;
    job->Observer = &watch;
    RecordingLogger logger;
    EXPECT_TRUE(job->Run(&logger));
    EXPECT_TRUE(fs::exists(fs::path(cube.Path("supports.stl"))));
    if (limited) {
      EXPECT_GE(watch.Threads, 1u);
      EXPECT_LT(watch.Threads, 128u);
      EXPECT_EQ(watch.LatticeTeam, static_cast<int32_t>(watch.Threads));
    } else {
      EXPECT_EQ(watch.Threads, 128u);
      EXPECT_EQ(watch.LatticeTeam, 0);
    }
    EXPECT_EQ(HardwareThreads(), 128u);
  }
}

#if !defined(VORPEX_SHADOW_MEMORY)
// Ends a thread by pthread_exit once no memory can be had: the address
// space limited to what is mapped, the heap taken up to its last bytes.
void EndAThreadWhenMemoryHasRunOut() {
  int wake[2];
  if (pipe(wake) != 0) _exit(2);
  pthread_t thread;
  const auto body = [](void* fd) -> void* {
    char byte = 0;
    if (read(*static_cast<int*>(fd), &byte, 1) != 1) _exit(3);
    pthread_exit(nullptr);
  };
  if (pthread_create(&thread, nullptr, body, &wake[0]) != 0) _exit(4);
  if (!Platform::testing::TakeAllMemory()) _exit(5);
  if (write(wake[1], "x", 1) != 1) _exit(6);
  pthread_join(thread, nullptr);
  _exit(0);
}

// glibc loads libgcc_s to unwind a thread that ends by pthread_exit (as the
// OpenMP runtime ends the members of a team it no longer needs) when the
// first one ends, and aborts the process when it cannot; a run loads it
// when it starts. After a run that started no thread (a job without
// outputs or point files, refused before it reads), a thread that ends
// when no memory can be had ends cleanly.
TEST(RunsThatFailPartWay, AThreadEndingOnceMemoryHasRunOutNeedsNothingLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Cube cube;
        JobPtr job = NewJob();
        job->AddPart(cube.Input.c_str(), nullptr, nullptr, nullptr, nullptr);
        RecordingLogger logger;
        if (job->Run(&logger)) _exit(1);
        EndAThreadWhenMemoryHasRunOut();
      },
      ::testing::ExitedWithCode(0), "");
}

// The temporary slice file of the run below, as the system names it.
char runSliceFile[4096] = {};

// Takes all memory in the job's own thread once the lattice is generated,
// and fails there: the run's failure path, its destructors among them,
// goes on without memory. Blocks the unwinding frees would be handed out
// again by the heap: operator new refuses every block from here on, so
// that nothing the failure path allocates passes unseen.
class MemoryGoneAfterTheLattice final : public MRunObserver {
 public:
  void GridGenerated(MInput& input, MDiamondGrid& /*grid*/) override {
    std::snprintf(runSliceFile, sizeof runSliceFile, "%s", input.Parts.front().SliceFileName.c_str());
    if (!Platform::testing::TakeAllMemory()) _exit(5);
    testing::RefuseEveryAllocation();
    throw std::bad_alloc();
  }
};

// Memory that runs out for good while a run's temporary files are removed
// (the pipeline's and the lattice's destructors, reached as the failure
// leaves the run): the files go, and nothing there throws, which would end
// the program from a destructor.
TEST(RunsThatFailPartWay, RemoveTheirTemporaryFilesWithoutMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Cube cube;
        JobPtr job = NewJob();
        job->AddPart(cube.Input.c_str(), nullptr, nullptr, nullptr, nullptr);
        job->AddOutput(cube.Path("supports.stl"), 0);
        MemoryGoneAfterTheLattice observer;
        job->Observer = &observer;
        RecordingLogger logger;
        try {
          if (job->Run(&logger)) _exit(1);
        } catch (const std::bad_alloc&) {
        }
        if (runSliceFile[0] == '\0') _exit(2);
        _exit(access(runSliceFile, F_OK) != 0 && errno == ENOENT ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

// Where a run fails part-way, and how: the stage whose beginning (or the
// output whose writing) the progress bar is shown in that thread, or the
// job's own thread between the finished lattice and the outputs.
enum class FailingThread { Bar, Job };

struct FailureRow {
  const char* Name;
  FailingThread Thread;
  const wchar_t* Text;  // the bar's text that fails (Bar)
  std::function<void()> Fail;
  const wchar_t* Description;
};

void OutOfMemory() { throw std::bad_alloc(); }
void NoThread() { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }
void SomethingElse() { throw std::runtime_error("else"); }

const FailureRow kFailureRows[] = {
    {"InThePointStagesThread", FailingThread::Bar, L"Generate reusable info", OutOfMemory, L"Out of memory"},
    {"InTheClassificationThread", FailingThread::Bar, L"Classify connections", OutOfMemory, L"Out of memory"},
    // The first output's working file is held then.
    {"WhileTheSecondOutputIsWritten", FailingThread::Bar, L"supports.slc", OutOfMemory, L"Out of memory"},
    {"InTheJobsThreadAfterTheLattice", FailingThread::Job, nullptr, OutOfMemory, L"Out of memory"},
    // Its stack can be had: a limit of tasks refused it, not memory.
    {"AThreadThatCannotStart", FailingThread::Bar, L"Classify connections", NoThread,
     L"A thread could not be started"},
    {"AnotherException", FailingThread::Bar, L"Classify connections", SomethingElse, L"Unknown error"},
};

// A bar whose first text that holds `text` fails as the row says.
class FailingBar final : public RecordingBar {
 public:
  FailingBar(const wchar_t* text, std::function<void()> fail) : text_(text), fail_(std::move(fail)) {}
  void SetText(const std::wstring& text) override {
    RecordingBar::SetText(text);
    if (text_ != nullptr && text.find(text_) != std::wstring::npos && !failed_.exchange(true)) fail_();
  }

 private:
  const wchar_t* text_;
  std::function<void()> fail_;
  std::atomic<bool> failed_{false};
};

class FailingObserver final : public MRunObserver {
 public:
  explicit FailingObserver(std::function<void()> fail) : fail_(std::move(fail)) {}
  void GridGenerated(MInput& /*input*/, MDiamondGrid& /*grid*/) override { fail_(); }

 private:
  std::function<void()> fail_;
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.Name; }

class RunsThatFailPartWay : public ::testing::TestWithParam<FailureRow> {};

// The run fails with the row's error, its threads stopped, no output in
// place, no working or temporary file left; the next run in the process
// runs.
TEST_P(RunsThatFailPartWay, EndAsOutOfMemoryAndLeaveNoFile) {
  const FailureRow& row = GetParam();
  Cube cube;
  JobPtr job = NewJob();
  job->AddPart(cube.Input.c_str(), nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(cube.Path("supports.stl"), 0);
  job->AddOutput(cube.Path("supports.slc"), 0);
  FailingBar bar(row.Thread == FailingThread::Bar ? row.Text : nullptr, row.Fail);
  job->ProgressBar = &bar;
  FailingObserver observer(row.Thread == FailingThread::Job ? row.Fail : [] {});
  job->Observer = &observer;
  RecordingLogger logger;
  EXPECT_FALSE(job->Run(&logger));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, row.Description);
  if (std::wstring(row.Description) == L"Out of memory") {
    EXPECT_EQ(logger.Errors[0].SubInfo, std::vector<std::wstring>{L"the run needed more memory than it could get"});
  }
  if (std::wstring(row.Description) == kThreadNotStarted) {
    // The limit that leaves the least room, or none named.
    ASSERT_EQ(logger.Errors[0].SubInfo.size(), 1u);
    EXPECT_NE(logger.Errors[0].SubInfo[0].find(L" is reached"), std::wstring::npos);
  }
  EXPECT_TRUE(cube.Written().empty());
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());

  JobPtr again = NewJob();
  again->AddPart(cube.Input.c_str(), nullptr, nullptr, nullptr, nullptr);
  again->AddOutput(cube.Path("supports.stl"), 0);
  RecordingLogger next;
  EXPECT_TRUE(again->Run(&next));
  EXPECT_EQ(cube.Written(), std::vector<std::string>{"supports.stl"});
}

INSTANTIATE_TEST_SUITE_P(Places, RunsThatFailPartWay, ::testing::ValuesIn(kFailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
