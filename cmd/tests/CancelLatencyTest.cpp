// How soon a cancelled run ends: the front end sends SIGTERM on the user's
// Cancel and kills the generator 10 s later, so a run must end well inside
// that whatever it is doing.

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tests/support/Fifo.h"
#include "cmd/tests/support/ProgramSandbox.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "mesh/tests/support/LayerFileFixtures.h"
#include "mesh/tests/support/StlFixtures.h"
#include "points/SupportPointGenerator.h"

namespace Vorpex {
namespace {

using testing::ProgramResult;
using testing::ProgramSandbox;

// A run that looks at the abort in every long loop stops computing at
// once: the processor time it uses after the signal (its clean-up, the run
// log) is what tells it, whatever the machine's load does to the time it
// takes. One that reads the abort only between its stages computes from 4
// to over 15 s more here.
constexpr std::chrono::milliseconds kProcessorBound{1000};
// And whatever the load, it ends before the front end would kill it, 10 s
// after its cancel.
constexpr std::chrono::milliseconds kBound{10000};
// How long a row waits for its stage: within the test's time limit.
constexpr std::chrono::milliseconds kStageWait{std::chrono::seconds(200)};

// A run sent SIGTERM and waited for: how long it took to end, and the
// processor time it used after the signal.
struct Terminated {
  ProgramResult Result;
  std::chrono::milliseconds Latency{0};
  std::chrono::milliseconds ProcessorAfter{0};
  bool ProcessorKnown = false;  // whether its time before the signal could be read
};

Terminated TerminateAndWait(ProgramSandbox& sandbox, pid_t pid) {
  Terminated ended;
  const auto processorBefore = testing::ProcessorTimeSoFar(pid);
  const auto signalled = std::chrono::steady_clock::now();
  if (::kill(pid, SIGTERM) != 0) ADD_FAILURE() << "SIGTERM could not be sent";
  ended.Result = sandbox.Wait(pid);
  ended.Latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  ended.ProcessorAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(ended.Result.ProcessorTime - processorBefore);
  ended.ProcessorKnown = processorBefore.count() >= 0;
  return ended;
}

void ExpectEndedWithinTheBounds(const Terminated& ended) {
  ::testing::Test::RecordProperty("LatencyMs", static_cast<int>(ended.Latency.count()));
  ::testing::Test::RecordProperty("ProcessorMsAfterTheSignal", static_cast<int>(ended.ProcessorAfter.count()));
  ASSERT_TRUE(ended.ProcessorKnown) << "the run's processor time before the signal could not be read";
  EXPECT_LT(ended.ProcessorAfter, kProcessorBound)
      << "computed " << ended.ProcessorAfter.count() << " ms after SIGTERM";
  EXPECT_LT(ended.Latency, kBound) << "ended " << ended.Latency.count() << " ms after SIGTERM";
}

struct CancelMoment {
  const char* Name = "";
  const wchar_t* Stage = L"";             // SIGTERM once the run log shows it...
  std::chrono::milliseconds After{0};     // ...and this much later
  // How high the part stands, mm: the lattice's work before and in each
  // stage grows faster than its height.
  int Height = 3000;
};
void PrintTo(const CancelMoment& row, std::ostream* os) { *os << row.Name; }

class CancelLatency : public ::testing::TestWithParam<CancelMoment> {};

// A 20 mm cube 3 m above the platform in an envelope 4 m high: a lattice of
// 750 levels, whose set-up, classification and cells each take seconds.
TEST_P(CancelLatency, ATerminatedRunEndsWithinTheBound) {
  const CancelMoment& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.Write("tall.vorpex_par", testing::ParameterFile(testing::WideEnvelope("2100", "710", "4000")));
  sandbox.Write("tall.stl", testing::CubeStl(20, 50, 50, static_cast<float>(row.Height)));

  const pid_t pid = sandbox.Start({"tall.vorpex_par", "tall.stl", "supports.stl", "-l:run.xml"});
  // On a loaded machine the stages before the cells take minutes.
  ASSERT_TRUE(sandbox.AwaitStage("run.xml", row.Stage, kStageWait));
  std::this_thread::sleep_for(row.After);
  const Terminated ended = TerminateAndWait(sandbox, pid);
  const ProgramResult& result = ended.Result;

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 5) << result.Stderr;
  EXPECT_EQ(result.Stderr, "VorpexCMD: error: Operation aborted by user\n");
  ExpectEndedWithinTheBounds(ended);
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
                      // 3 m up the run computes about 20 s before its cells,
                      // which a whole suite on a loaded machine stretched past
                      // the stage wait; 2 m up about 6 s, and its cells
                      // still take seconds.
                      CancelMoment{.Name = "CellsBegun", .Stage = L"Generate Grid",
                                   .After = std::chrono::milliseconds(500), .Height = 2000}),
    [](const ::testing::TestParamInfo<CancelMoment>& info) { return std::string(info.param.Name); });

// Whether a thread of process `pid` has the name `name`.
bool HasThreadNamed(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) return true;
  }
  return false;
}

// A block whose square section [x0, x1] x [y0, y1] at z0 widens by `widen`
// on each side up to z1: every layer overhangs the one below.
std::vector<test::Facet> WideningBlock(float x0, float y0, float x1, float y1, float z0, float z1, float widen) {
  const float u0 = x0 - widen, v0 = y0 - widen, u1 = x1 + widen, v1 = y1 + widen;
  std::vector<test::Facet> f;
  const auto quad = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                        std::array<float, 3> d) {
    f.push_back(test::Facet{{a, b, c}});
    f.push_back(test::Facet{{a, c, d}});
  };
  quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0});  // bottom, -z
  quad({u0, v0, z1}, {u1, v0, z1}, {u1, v1, z1}, {u0, v1, z1});  // top, +z
  quad({x0, y0, z0}, {x1, y0, z0}, {u1, v0, z1}, {u0, v0, z1});  // front
  quad({x0, y1, z0}, {u0, v1, z1}, {u1, v1, z1}, {x1, y1, z0});  // back
  quad({x0, y0, z0}, {u0, v0, z1}, {u0, v1, z1}, {x0, y1, z0});  // left
  quad({x1, y0, z0}, {x1, y1, z0}, {u1, v1, z1}, {u1, v0, z1});  // right
  return f;
}

// A laser beam of -1e30 mm in the parameter file, limited to 0.0001 mm
// with a warning: the point generator grows each layer's carried area by
// the no-support offset (0.4 mm) in steps of one beam, 4000 steps, each over
// the 200000 rows of a 20 mm block whose layers overhang by as much: seconds
// for one layer where the generator looks at the abort only between layers.
// The offsets of the second layer begin as soon as the generator's offset
// thread is there.
TEST(CancelLatencyThinBeam, TerminatedWhileALayerIsOffsetEndsWithinASecond) {
  ProgramSandbox sandbox;
  sandbox.Write("beam.vorpex_par",
                testing::ParameterFile("<Machine><LaserBeamDiameter>-1e30</LaserBeamDiameter></Machine>"
                                       "<PointDistribution><NoSupportOffset>0.4</NoSupportOffset>"
                                       "<XYOffset>0</XYOffset></PointDistribution>"));
  sandbox.Write("block.stl", test::BinaryStl(WideningBlock(20, 20, 40, 40, 5, 6, 3.2f)));

  const pid_t pid = sandbox.Start({"beam.vorpex_par", "block.stl", "supports.stl", "-l:run.xml"});
  const auto waitEnd = std::chrono::steady_clock::now() + kStageWait;
  while (!HasThreadNamed(pid, kOffsetThreadName) && std::chrono::steady_clock::now() < waitEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(HasThreadNamed(pid, kOffsetThreadName)) << "the layers' offsets did not begin";
  const Terminated ended = TerminateAndWait(sandbox, pid);
  const ProgramResult& result = ended.Result;

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 5) << result.Stderr;
  const std::string aborted = "VorpexCMD: error: Operation aborted by user\n";
  EXPECT_TRUE(result.Stderr.ends_with(aborted)) << result.Stderr;
  ExpectEndedWithinTheBounds(ended);
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  EXPECT_EQ(testing::Lines(log->Errors), std::vector<std::wstring>{L"Operation aborted by user"});
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "supports.stl"));
}

// SIGTERM inside the read of an optional input of a run with every
// optional stage on: a Baseplate foundation with a baseplate destination of
// two kinds, a no-support zone, a point file written and the reinforcement.
// The preload raises the signal in the reading thread as the file's first
// bytes are read, so it lands inside that read every time. A slice zone
// cut at a fine step (8192 layers, the scan looking at the abort every
// 4096) is scanned as the grid stage begins, an STL zone read and cut into
// layers. The run ends as cancelled, never as a damaged zone, and every
// earlier destination stays as it was. A short form of
// bench/cancel-combined-sweep.py.
struct OptionalRead {
  const char* Name = "";
  const char* File = "";  // the file in whose read the signal lands
  std::vector<std::string> Options = {};
};
void PrintTo(const OptionalRead& row, std::ostream* os) { *os << row.Name; }

class CancelledOptionalRead : public ::testing::TestWithParam<OptionalRead> {};

TEST_P(CancelledOptionalRead, EndsAsACancelWithEveryDestinationKept) {
  const OptionalRead& row = GetParam();
  ProgramSandbox sandbox;
  sandbox.Write("part.vorpex_par", testing::ParameterFile("<Grid><FoundationType>Baseplate</FoundationType></Grid>"));
  sandbox.Write("part.stl", test::BinaryStl(test::Cube(10, {50, 50, 10})));
  sandbox.Write("zone.stl", test::BinaryStl(test::Cube(20, {45, 45, 0})));
  std::vector<int32_t> zs(8192);
  std::iota(zs.begin(), zs.end(), 1);
  ASSERT_TRUE(testing::WriteSliceFile((sandbox.Work() / "zone.cli").wstring(), testing::SquaresAt(zs), 36, 10000));
  ASSERT_TRUE(testing::WriteSlcFile((sandbox.Work() / "zone.slc").wstring(), testing::SquaresAt(zs)));
  const std::vector<std::string> destinations{"supports.stl", "supports.cli", "plate.stl", "plate.cli",
                                              "points.vorpex_pnts"};
  for (const std::string& name : destinations) sandbox.Write(name, "an earlier run's file");
  const auto before = sandbox.WorkSnapshot();
  const testing::Fifo notice(sandbox.Work() / "notice");
  ASSERT_TRUE(notice.Ok());
  sandbox.ExtraEnvironment = {"LD_PRELOAD=" VORPEX_SIGNALLED_READS, "ASAN_OPTIONS=verify_asan_link_order=0",
                              std::string("VORPEX_TEST_TERM_AT_READ=") + row.File,
                              "VORPEX_TEST_NOTICE=" + notice.Path()};
  std::vector<std::string> args{"part.vorpex_par", "part.stl",       "supports.stl", "supports.cli",
                                "-ob:plate.stl",   "-ob:plate.cli", "-t:points.vorpex_pnts"};
  args.insert(args.end(), row.Options.begin(), row.Options.end());
  args.push_back("-l:run.xml");

  const ProgramResult result = sandbox.Run(args, kStageWait);

  ASSERT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(notice.Next(std::chrono::milliseconds(0)), 'T') << "the signal came inside the read";
  EXPECT_EQ(result.ExitCode, 5) << result.Stderr;
  EXPECT_TRUE(result.Stderr.ends_with("VorpexCMD: error: Operation aborted by user\n")) << result.Stderr;
  const auto log = sandbox.ReadLog("run.xml");
  ASSERT_TRUE(log);
  EXPECT_EQ(testing::Lines(log->Errors), std::vector<std::wstring>{L"Operation aborted by user"});
  auto after = sandbox.WorkSnapshot();
  after.erase("run.xml");
  for (const std::string& name : destinations) EXPECT_EQ(after[name], before.at(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStageOn, CancelledOptionalRead,
    ::testing::Values(OptionalRead{.Name = "LongCliZone", .File = "zone.cli", .Options = {"-ns:zone.cli"}},
                      OptionalRead{.Name = "LongSlcZone", .File = "zone.slc", .Options = {"-ns:zone.slc"}},
                      OptionalRead{.Name = "StlZone", .File = "zone.stl", .Options = {"-ns:zone.stl"}},
                      OptionalRead{.Name = "Part", .File = "part.stl", .Options = {"-ns:zone.stl"}}),
    [](const ::testing::TestParamInfo<OptionalRead>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
