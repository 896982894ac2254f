// The run log's elapsed time covers the whole run, the preparation of the
// input included: from the program's start to its outputs in place. The
// program stops itself through its test hook (VORPEX_TEST_STOP_AT) twice:
// once its job is set up and before it runs ("job"), and once the outputs
// are in place ("placed"). The time between the two stops, as the test sees
// it, lies within the run, so the log's figure is at least as long; a
// figure that started after the input was read and sliced is shorter.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

struct ElapsedRow {
  const char* Name;
  std::vector<std::string> Args;
  bool PreviousLog = false;  // a log of an earlier run is there: replaced at the end
  std::string Output;        // a file the run puts in place
};
void PrintTo(const ElapsedRow& row, std::ostream* os) { *os << row.Name; }

class RunElapsedTime : public ::testing::TestWithParam<ElapsedRow> {};

TEST_P(RunElapsedTime, CoversTheInputsPreparation) {
  const ElapsedRow& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  // Many facets: reading and slicing the part takes the run milliseconds.
  sandbox.Write("part.stl", testing::MushroomStl(0.5, 2048, 100, 100));
  if (row.PreviousLog) sandbox.Write("run.xml", "the log of an earlier run");
  sandbox.ExtraEnvironment = {"VORPEX_TEST_STOP_AT=job,placed"};

  using Clock = std::chrono::steady_clock;
  Clock::time_point jobStarts, outputsPlaced;
  int stops = 0;
  const Clock::time_point started = Clock::now();
  const pid_t pid = sandbox.Start(row.Args);
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(120), [&](int stop) {
    stops = stop;
    (stop == 1 ? jobStarts : outputsPlaced) = Clock::now();
  });
  const Clock::time_point ended = Clock::now();

  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  ASSERT_EQ(stops, 2) << "the program did not stop before its job and after its outputs";
  EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.Work() / row.Output));
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  const auto ms = [](Clock::duration d) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  EXPECT_GE(log->Status.ElapsedTime, ms(outputsPlaced - jobStarts))
      << "the time from the job's start to the outputs in place, as seen from outside";
  EXPECT_LE(log->Status.ElapsedTime, ms(ended - started)) << "the time the program ran, as seen from outside";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunElapsedTime,
    ::testing::Values(ElapsedRow{"LogWrittenAsTheRunGoes",
                                 {"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
                                 false,
                                 "supports.stl"},
                      ElapsedRow{"LogReplacedAtTheEnd",
                                 {"default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
                                 true,
                                 "supports.stl"},
                      ElapsedRow{"PointsOnly", {"default.vorpex_par", "part.stl", "-t", "-l:run.xml"}, false,
                                 "part.vorpex_pnts"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
