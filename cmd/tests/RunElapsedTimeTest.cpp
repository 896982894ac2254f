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
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <optional>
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

// The run log's start time, "YYYY-MM-DDThh:mm:ss" in local time, as a
// moment of the system clock; nullopt when it is no such text.
std::optional<std::chrono::system_clock::time_point> LocalStartTime(const std::wstring& text) {
  const std::string narrow(text.begin(), text.end());
  std::tm fields{};
  char tail = 0;
  if (std::sscanf(narrow.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &tail) != 6) {
    return std::nullopt;
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

// The run log's start time is the moment its elapsed time counts from, the
// program's start, however long the program takes before its job runs
// (under "-p" the display is asked first, which may take seconds): the
// program is held at its stop before the job for a while longer than the
// start time's whole second, and start time plus elapsed time must still
// fall within the run, the start before the hold.
TEST(RunStartTime, IsTheStartTheElapsedTimeCountsFrom) {
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.CopySample("mushroom.stl");
  sandbox.ExtraEnvironment = {"VORPEX_TEST_STOP_AT=job"};
  constexpr std::chrono::milliseconds kHold{2500};

  using Clock = std::chrono::system_clock;
  Clock::time_point held;
  const pid_t pid = sandbox.Start({"default.vorpex_par", "mushroom.stl", "supports.stl", "-l:run.xml"});
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(120), [&](int) {
    held = Clock::now();
    std::this_thread::sleep_for(kHold);
  });
  const Clock::time_point ended = Clock::now();

  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  ASSERT_NE(held, Clock::time_point{}) << "the program did not stop before its job";
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  const auto start = LocalStartTime(log->General.StartTime);
  ASSERT_TRUE(start) << std::string(log->General.StartTime.begin(), log->General.StartTime.end());
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  // The text holds whole seconds, so it lies up to a second before the
  // start it shows; the figures are milliseconds from the stop before the job.
  EXPECT_LE(ms(*start - held), 0) << "the start time lies after the stop before the job";
  const Clock::time_point end = *start + std::chrono::milliseconds(log->Status.ElapsedTime);
  EXPECT_LE(ms(end - held), ms(ended - held)) << "start time plus elapsed time after the program ended, as seen "
                                                 "from outside";
  EXPECT_GE(ms(end - held), ms(kHold) - 1000) << "start time plus elapsed time before the job ran";
}

}  // namespace
}  // namespace Vorpex
