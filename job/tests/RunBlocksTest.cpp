// What a run does with the pool blocks it gathered, at its end: hand them
// back to the heap, or leave them to the end of a process that ends with
// the run (the generator's program), so that a cancelled or failed run does
// not spend its last seconds freeing hundreds of thousands of blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "geometry/MemoryPool.h"
#include "job/MemoryShortage.h"
#include "job/RunObserver.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::JobPtr;
using testing::NewJob;
using testing::RecordingLogger;
using testing::TempFolder;

enum class RunEnd { Succeeds, Cancelled, FailsOtherwise, RunsOutOfMemory };

struct BlocksRow {
  const char* Name;
  bool LeftToTheProcessEnd;  // the process ends with the run
  RunEnd End;
  bool BlocksKept;  // the run's blocks are still in the shared list after it
};

// The run ends as the row says once the lattice is finished, before any
// output is written; the end goes through the run's last step (the failure
// handling of a stage that throws, or the write that finds the cancel).
class EndingObserver final : public MRunObserver {
 public:
  explicit EndingObserver(RunEnd end) : end_(end) {}
  void GridGenerated(MInput& /*input*/, MDiamondGrid& /*grid*/) override {
    switch (end_) {
      case RunEnd::Succeeds:
        return;
      case RunEnd::Cancelled:
        AbortRequested().store(1);
        return;
      case RunEnd::FailsOtherwise:
        throw std::runtime_error("failed");
      case RunEnd::RunsOutOfMemory:
        NoteMemoryShortage();
        throw std::bad_alloc();
    }
  }

 private:
  RunEnd end_;
};

const BlocksRow kBlocksRows[] = {
    {"CancelledInAProcessThatEnds", true, RunEnd::Cancelled, true},
    {"FailedInAProcessThatEnds", true, RunEnd::FailsOtherwise, true},
    // What comes after the run needs the memory back.
    {"OutOfMemoryInAProcessThatEnds", true, RunEnd::RunsOutOfMemory, false},
    // As a run that must fit its limits to its end always did.
    {"SucceededInAProcessThatEnds", true, RunEnd::Succeeds, false},
    // A process of several runs gives every run's blocks back.
    {"CancelledInAProcessOfSeveralRuns", false, RunEnd::Cancelled, false},
    {"FailedInAProcessOfSeveralRuns", false, RunEnd::FailsOtherwise, false},
};

void PrintTo(const BlocksRow& row, std::ostream* os) { *os << row.Name; }

class RunBlocks : public ::testing::TestWithParam<BlocksRow> {};

// In a child: the switch holds for the rest of a process.
TEST_P(RunBlocks, AreLeftToTheProcessEndOnlyAfterACancelOrFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BlocksRow& row = GetParam();
  EXPECT_EXIT(
      {
        TempFolder dir;
        const std::wstring input =
            testing::WriteFile(dir, "cube.stl", test::BinaryStl(test::Box(100, 100, 10, 110, 110, 20)));
        FreeBlockList(SharedBlockList());
        if (row.LeftToTheProcessEnd) LeaveSharedBlocksToTheProcessEnd();
        JobPtr job = NewJob();
        job->AddPart(input.c_str(), nullptr, nullptr, nullptr, nullptr);
        job->AddOutput(dir.WideFile("supports.stl"), 0);
        EndingObserver observer(row.End);
        job->Observer = &observer;
        RecordingLogger logger;
        const bool succeeded = job->Run(&logger);
        AbortRequested().store(0);
        if (succeeded != (row.End == RunEnd::Succeeds)) _exit(2);
        // The lattice's pools hand many blocks in as it goes.
        const std::size_t left = detail::SharedBlocks().size();
        if (row.BlocksKept) _exit(left >= 8 ? 0 : 3);
        _exit(left == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, RunBlocks, ::testing::ValuesIn(kBlocksRows),
                         [](const ::testing::TestParamInfo<BlocksRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
