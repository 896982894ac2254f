// What set-up finds in the parameter files (a value outside its range,
// limited to it; an unknown choice, ignored) is told before the run's work:
// on standard error and in a run log written as the run goes, by the time
// the job starts, and never again at the run's end. The program stops
// itself just before its job (the test hook VORPEX_TEST_STOP_AT=job), where
// the test reads what it has told so far. A value that makes the run last
// minutes (a layer thickness of -1, limited to 0.0001 mm) is told there too;
// that run is cancelled at the stop.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/SetUpTestSupport.h"

namespace Vorpex {
namespace {

using testing::Lines;
using testing::ParameterFile;
using testing::ProgramResult;
using testing::ProgramSandbox;

struct EarlyWarningRow {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Files;  // name, bytes; beside part.stl and the defaults
  std::vector<std::string> Args;
  std::string Warning;          // as standard error tells it
  std::wstring LogWarning = {};  // the run log's description and sub-lines joined by " | "; empty: no log
  bool CancelAtTheStop = false;  // the value would make the run last minutes
  int Exit = 0;
};
void PrintTo(const EarlyWarningRow& row, std::ostream* os) { *os << row.Name; }

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class EarlyWarnings : public ::testing::TestWithParam<EarlyWarningRow> {};

TEST_P(EarlyWarnings, AreToldBeforeTheJobAndOnlyThen) {
  const EarlyWarningRow& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.CopySample("default.vorpex_par");
  sandbox.Write("part.stl", testing::MushroomStl(0.5, 24, 100, 100));
  for (const auto& [name, bytes] : row.Files) sandbox.Write(name, bytes);
  sandbox.ExtraEnvironment = {"VORPEX_TEST_STOP_AT=job"};
  const bool logged = !row.LogWarning.empty();

  int stops = 0;
  std::string toldBeforeTheJob;
  std::optional<VyrVorpexLoggerInfo> logBeforeTheJob;
  const pid_t pid = sandbox.Start(row.Args);
  const ProgramResult result = sandbox.Wait(pid, std::chrono::seconds(60), [&](int stop) {
    stops = stop;
    toldBeforeTheJob = sandbox.StderrSoFar();
    if (logged) logBeforeTheJob = sandbox.ReadLog("run.xml");
    if (row.CancelAtTheStop) kill(pid, SIGTERM);
  });

  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(stops, 1) << "the program did not stop before its job";
  EXPECT_EQ(result.ExitCode, row.Exit) << result.Stderr;
  EXPECT_EQ(toldBeforeTheJob, row.Warning) << "standard error when the job starts";
  EXPECT_EQ(Count(result.Stderr, row.Warning), 1u) << result.Stderr;
  if (!logged) return;
  ASSERT_TRUE(logBeforeTheJob) << "no run log when the job starts";
  EXPECT_EQ(Lines(logBeforeTheJob->Warnings), std::vector<std::wstring>{row.LogWarning});
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  const std::vector<std::wstring> lines = Lines(log->Warnings);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), row.LogWarning), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EarlyWarnings,
    ::testing::Values(
        EarlyWarningRow{
            .Name = "ValueOfTheDefaultFileLimited",
            .Files = {{"limits.vorpex_par",
                       ParameterFile("<PointDistribution><XYOffset>-1</XYOffset></PointDistribution>")}},
            .Args = {"limits.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
            .Warning = "VorpexCMD: warning: Parameter value outside its range, limited to it\n"
                       "  limits.vorpex_par\n"
                       "  PointDistribution/XYOffset: \"-1\" in the file, 0 used\n",
            .LogWarning = L"Parameter value outside its range, limited to it | limits.vorpex_par | "
                          L"PointDistribution/XYOffset: \"-1\" in the file, 0 used"},
        EarlyWarningRow{
            .Name = "ChoiceOfAnInputsOwnFileIgnoredWithoutARunLog",
            .Files = {{"own.vorpex_par", ParameterFile("<StlInput><SlicePosition>middle</SlicePosition></StlInput>")}},
            .Args = {"default.vorpex_par", "part.stl", "supports.stl", "-ps:own.vorpex_par"},
            .Warning = "VorpexCMD: warning: Unknown parameter choice, ignored\n"
                       "  own.vorpex_par\n"
                       "  StlInput/SlicePosition: \"middle\" in the file, \"Top\" used\n"},
        EarlyWarningRow{.Name = "LayerThicknessThatWouldTakeMinutes",
                        .Files = {{"thin.vorpex_par",
                                   ParameterFile("<StlInput><LayerThickness>-1</LayerThickness></StlInput>")}},
                        .Args = {"thin.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"},
                        .Warning = "VorpexCMD: warning: Parameter value outside its range, limited to it\n"
                                   "  thin.vorpex_par\n"
                                   "  StlInput/LayerThickness: \"-1\" in the file, 0.0001 used\n",
                        .LogWarning = L"Parameter value outside its range, limited to it | thin.vorpex_par | "
                                      L"StlInput/LayerThickness: \"-1\" in the file, 0.0001 used",
                        .CancelAtTheStop = true,
                        .Exit = 5}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
