// The look into a run between its stages that tests and benchmarks take:
// each call once, in run order, on the job's thread, with the lattice in the
// state it names; a run with an observer writes the same bytes as one
// without; a run that builds no lattice makes only the points call, with
// the point stage's figures of its part.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "job/RunObserver.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using testing::JobPtr;
using testing::NewJob;
using testing::RecordingLogger;
using testing::TempFolder;

struct Recorder : MRunObserver {
  std::vector<std::string> Calls;
  std::vector<int32_t> States;
  std::vector<std::thread::id> Threads;
  size_t Levels = 0;
  std::vector<MPointStageFigures> Figures;

  void Note(const char* call, const MDiamondGrid& grid) {
    Calls.push_back(call);
    States.push_back(grid.State);
    Threads.push_back(std::this_thread::get_id());
  }
  void LatticeInitiated(MInput&, MDiamondGrid& grid, MReinforcementData& data) override {
    Note("initiated", grid);
    Levels = data.Levels.size();
  }
  void PointsComputed(MInput& input) override {
    Calls.push_back("points");
    Threads.push_back(std::this_thread::get_id());
    for (const MInputPart& part : input.Parts) Figures.push_back(part.PointFigures);
  }
  void LatticeClassified(MInput&, MDiamondGrid& grid, MReinforcementData&) override { Note("classified", grid); }
  void GridGenerated(MInput&, MDiamondGrid& grid) override { Note("generated", grid); }
};

// A 10 mm cube hovering 10 mm over the platform, resin (the reinforcement
// stage runs).
std::wstring Cube(const TempFolder& dir) {
  return testing::WriteFile(dir, "cube.stl", test::BinaryStl(testing::Box(100, 100, 10, 110, 110, 20)));
}

bool RunCube(const TempFolder& dir, const std::wstring& cube, const char* output, MRunObserver* observer,
             RecordingLogger& logger) {
  JobPtr job = NewJob();
  job->AddPart(cube.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (output != nullptr) job->AddOutput(dir.WideFile(output), 0);
  job->Observer = observer;
  return job->Run(&logger);
}

TEST(RunObserver, CallsComeOnceInRunOrderOnTheJobsThreadAndChangeNoByte) {
  TempFolder dir;
  const std::wstring cube = Cube(dir);
  RecordingLogger plainLog, observedLog;
  ASSERT_TRUE(RunCube(dir, cube, "plain.stl", nullptr, plainLog)) << testing::ErrorText(plainLog);
  Recorder recorder;
  ASSERT_TRUE(RunCube(dir, cube, "observed.stl", &recorder, observedLog)) << testing::ErrorText(observedLog);

  EXPECT_EQ(recorder.Calls, (std::vector<std::string>{"initiated", "points", "classified", "generated"}));
  EXPECT_EQ(recorder.States,
            (std::vector<int32_t>{LatticeStateInitiated, LatticeStateClassified, LatticeStateFinal}));
  for (const std::thread::id id : recorder.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_GT(recorder.Levels, 0u) << "resin: the lattice lists reinforcement levels";
  const std::string plain = testing::ReadFile(dir.WideFile("plain.stl"));
  EXPECT_GT(plain.size(), 84u);
  EXPECT_TRUE(plain == testing::ReadFile(dir.WideFile("observed.stl"))) << "an observer changed the supports";
}

// The point stage's figures of a computed part: each of its three threads
// took time, and the contact window gave every point an entry.
TEST(RunObserver, ARunWithoutOutputsBuildsNoLatticeAndMakesOnlyThePointCall) {
  TempFolder dir;
  const std::wstring cube = Cube(dir);
  const std::wstring points = dir.WideFile("cube.vorpex_pnts");
  JobPtr job = NewJob();
  job->AddPart(cube.c_str(), nullptr, nullptr, points.c_str(), nullptr);
  Recorder recorder;
  job->Observer = &recorder;
  RecordingLogger logger;
  ASSERT_TRUE(job->Run(&logger)) << testing::ErrorText(logger);
  EXPECT_EQ(recorder.Calls, std::vector<std::string>{"points"});
  ASSERT_EQ(recorder.Figures.size(), 1u);
  const MPointStageFigures& f = recorder.Figures[0];
  EXPECT_GT(f.IslandsSeconds, 0.0);
  EXPECT_GT(f.PointsSeconds, 0.0);
  EXPECT_GT(f.ContactWindowSeconds, 0.0);
  EXPECT_GT(f.ContactWindow.Entries, 0u);
}

}  // namespace
}  // namespace Vorpex
