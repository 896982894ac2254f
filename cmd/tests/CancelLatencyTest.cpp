// How soon a cancelled run ends: the front end sends SIGTERM on the user's
// Cancel and kills the generator 10 s later, so a run must end well inside
// that whatever it is doing.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/SetUpTestSupport.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

// The bound a run keeps on a busy machine or a sanitizer build; a run
// that reads the abort only between its stages takes from 4 to over 15 s
// here.
constexpr std::chrono::milliseconds kBound{2000};
// How long a row waits for its stage: within the test's time limit.
constexpr std::chrono::milliseconds kStageWait{std::chrono::seconds(200)};

struct CancelMoment {
  const char* Name = "";
  const wchar_t* Stage = L"";             // SIGTERM once the run log shows it...
  std::chrono::milliseconds After{0};     // ...and this much later
};
void PrintTo(const CancelMoment& row, std::ostream* os) { *os << row.Name; }

class CancelLatency : public ::testing::TestWithParam<CancelMoment> {};

// A 20 mm cube 3 m above the platform in an envelope 4 m high: a lattice of
// 750 levels, whose set-up, classification and cells each take seconds.
TEST_P(CancelLatency, ATerminatedRunEndsWithinTheBound) {
  const CancelMoment& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.Write("tall.vorpex_par", testing::ParameterFile(testing::WideEnvelope("2100", "710", "4000")));
  sandbox.Write("tall.stl", testing::CubeStl(20, 50, 50, 3000));

  const pid_t pid = sandbox.Start({"tall.vorpex_par", "tall.stl", "supports.stl", "-l:run.xml"});
  // On a loaded machine the stages before the cells take minutes.
  ASSERT_TRUE(sandbox.AwaitStage("run.xml", row.Stage, kStageWait));
  std::this_thread::sleep_for(row.After);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const ProgramResult result = sandbox.Wait(pid);
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 5) << result.Stderr;
  EXPECT_EQ(result.Stderr, "VorpexCMD: error: Operation aborted by user\n");
  RecordProperty("LatencyMs", static_cast<int>(latency.count()));
  EXPECT_LT(latency, kBound) << "ended " << latency.count() << " ms after SIGTERM";
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Status.Finished);
  EXPECT_EQ(testing::Lines(log->Errors), std::vector<std::wstring>{L"Operation aborted by user"});
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "supports.stl"));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelLatency,
    ::testing::Values(CancelMoment{.Name = "ReadingThePart", .Stage = L"Preparing input"},
                      CancelMoment{.Name = "GridSetUpBegun", .Stage = L"Initiate grid",
                                   .After = std::chrono::milliseconds(500)},
                      CancelMoment{.Name = "GridSetUpUnderWay", .Stage = L"Initiate grid",
                                   .After = std::chrono::milliseconds(2000)},
                      CancelMoment{.Name = "ClassificationBegun", .Stage = L"Classify connections",
                                   .After = std::chrono::milliseconds(200)},
                      CancelMoment{.Name = "ClassificationUnderWay", .Stage = L"Classify connections",
                                   .After = std::chrono::milliseconds(3000)},
                      CancelMoment{.Name = "CellsBegun", .Stage = L"Generate Grid",
                                   .After = std::chrono::milliseconds(500)}),
    [](const ::testing::TestParamInfo<CancelMoment>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
