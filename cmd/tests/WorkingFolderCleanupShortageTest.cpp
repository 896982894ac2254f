// Memory that runs out while a run lists its temporary root for the working
// folders of runs killed before it (a shortage that passes: one allocation
// fails, S allocations after the root was opened for the listing, for every
// S of a sweep over the listing and the judging of its entries). The run
// ends as a run out of memory ends: exit 4, "Out of memory" its one error,
// recorded as its verdict in the run log, the previous output kept and no
// working folder of its own left; never an end past the run's own handling
// (std::filesystem's directory iterators end the process when they cannot
// make an entry), which leaves the run log unfinished, nor a run that goes
// on as if nothing had failed. The folders of others in the root stay.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tests/support/OtherUsers.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "platform/tests/support/FileBytes.h"
#include "runlog/LoggerInfo.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;
using testing::UnderASanitizer;

constexpr char kPrevious[] = "the previous supports";
constexpr char kOutOfMemory[] =
    "VorpexCMD: error: Out of memory\n  the run needed more memory than it could get\n";

// Standard error from its first error on.
std::string ErrorsOf(const std::string& text) {
  const size_t first = text.find("VorpexCMD: error: ");
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Allocations let pass after the root is opened for the listing, one sweep
// value after the other: the listing of six entries and their judging.
constexpr int kLastPassing = 24;

TEST(WorkingFolderCleanup, MemoryRunningOutInItsListingEndsTheRunAsOutOfMemory) {
  if (UnderASanitizer()) GTEST_SKIP() << "the sanitizer's allocator stands where the preloaded library's would";
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  const std::string root = "VeltraneTempFiles-" + std::to_string(::geteuid());
  // Folders no run of this version removes: earlier versions' (no place in
  // the name), the front end's, and others'.
  const std::vector<std::string> others{"VorpexCMD_1_5080910", "VorpexCMD_2_start5080910", "VorpexCMD_3",
                                        "VorpexGUI_4_5080910", "notes", "other"};
  // Made before the run, so that only its listing opens it.
  ASSERT_TRUE(std::filesystem::create_directory(sandbox.Temporary() / root));
  ASSERT_EQ(::chmod((sandbox.Temporary() / root).c_str(), 0700), 0);
  std::vector<std::string> left;
  for (const std::string& name : others) {
    ASSERT_TRUE(std::filesystem::create_directory(sandbox.Temporary() / root / name));
    left.push_back(root + "/" + name + "/");
  }
  std::sort(left.begin(), left.end());

  for (int passing = 0; passing <= kLastPassing; ++passing) {
    SCOPED_TRACE("failing after " + std::to_string(passing));
    sandbox.Write("supports.stl", kPrevious);
    std::filesystem::remove(sandbox.Work() / "run.xml");
    sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_FAILING_ALLOCATIONS,
                                "VORPEX_TEST_FAILING_ALLOCATIONS=every-after:" + root + "+" +
                                    std::to_string(passing) + "#1"};
    const ProgramResult result = sandbox.Run({"default.vorpex_par", "mushroom.stl", "supports.stl", "-l:run.xml"});
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.Signal, 0) << result.Stderr;
    EXPECT_EQ(result.ExitCode, 4) << result.Stderr;
    EXPECT_EQ(ErrorsOf(result.Stderr), kOutOfMemory) << result.Stderr;
    const auto log = sandbox.ReadLog("run.xml");
    EXPECT_TRUE(log);
    if (log) {
      EXPECT_TRUE(log->Status.Finished) << "the run log was left as the run began";
      const std::vector<LogMessage> told{{L"Out of memory", {L"the run needed more memory than it could get"}}};
      EXPECT_EQ(log->Errors, told);
    }
    EXPECT_TRUE(Platform::testing::ReadFileBytes(sandbox.Work() / "supports.stl") == kPrevious)
        << "the previous output was replaced";
    EXPECT_EQ(sandbox.TemporaryEntriesLeft(), left);
  }
}

}  // namespace
}  // namespace Vorpex
