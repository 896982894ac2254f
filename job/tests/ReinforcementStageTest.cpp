// The job's reinforcement stages through its own stage functions: when a run
// analyses at all, what a part's analysis record holds, and the same points
// for one and eight analysis threads, with a lattice stand-in.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "job/EngineSettings.h"
#include "job/HardwareThreads.h"
#include "job/PointStage.h"
#include "job/RunProgress.h"
#include "job/detail/GridStages.h"
#include "job/detail/JobFiles.h"
#include "job/tests/support/JobFixtures.h"
#include "mesh/tests/support/StlFixtures.h"
#include "platform/Abort.h"
#include "platform/Progress.h"
#include "points/IslandClassifier.h"
#include "points/tests/support/IslandStacks.h"
#include "points/tests/support/PointStageFixtures.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace Vorpex {
namespace {

using testing::AnalysedPoint;
using testing::FakeReachableBorder;
using testing::PreparedRun;
using testing::Rect;
using testing::Ring;
using testing::StackLayer;
using testing::TempFolder;

// A 10 mm plate 3 mm above the platform, room enough for the foundation.
std::string PlateStl() { return test::BinaryStl(testing::Box(100, 100, 3, 110, 110, 4)); }

struct RunsRow {
  const char* Name;
  int32_t Material;  // 0 resin, 1 powder
  double Suction;    // kPa
  bool Runs;
};
void PrintTo(const RunsRow& row, std::ostream* out) { *out << row.Name; }

class ReinforcementRuns : public ::testing::TestWithParam<RunsRow> {};

// A plain point list switches the analysis off as well: PointStageTest's
// Inputs.APlainPointListTurnsTheReinforcementOffForTheRun.
TEST_P(ReinforcementRuns, ResinOrSuctionTurnTheAnalysisOn) {
  const RunsRow& row = GetParam();
  TempFolder dir;
  const std::wstring input = testing::WriteFile(dir, "plate.stl", PlateStl());
  VyrVorpexParameters parameters = testing::QuickParameters();
  parameters.Material.Type.Value = row.Material;
  parameters.Machine.MaxSuctionPressure.Value = row.Suction;
  PreparedRun run(parameters);
  run.AddPart(input);
  // The input stage decides, whatever the flag held before.
  run.Run.Input.ReinforcementOn.store(!row.Runs);
  ASSERT_TRUE(run.Prepare(true)) << "code " << run.Info.Code();
  EXPECT_EQ(run.Run.Input.ReinforcementOn.load(), row.Runs);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReinforcementRuns,
                         ::testing::Values(RunsRow{"resin", 0, 10, true},
                                           RunsRow{"resin_without_suction", 0, 0, true},
                                           RunsRow{"powder_with_suction", 1, 10, true},
                                           RunsRow{"powder_without_suction", 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ReinforcementStages, ThePartsRecordTakesMaterialFromTheRunAndContactsFromThePart) {
  TempFolder dir;
  const std::wstring input = testing::WriteFile(dir, "plate.stl", PlateStl());
  PreparedRun run;  // the run's set: the defaults
  VyrVorpexParameters own = testing::QuickParameters();
  own.TopConnection.AnchorContactWidth.Value = 1;
  own.PointDistribution.BorderPointInfluenceRegion.Value = 1.2345;
  own.TopConnection.Width.Value = 0.7;
  MEngineSettings partSettings;
  ASSERT_TRUE(ConvertParametersToEngineSettings(partSettings, own));
  run.Run.AddPart(MInputPart(input, detail::FileSizeAt(input), partSettings, {}, {}, {}));
  // The contact load limits are the input stage's.
  ASSERT_TRUE(run.Prepare(true)) << "code " << run.Info.Code();

  const MReinforcementAnalysisInput record =
      detail::MakeReinforcementRecord(run.Run.Input.Settings, run.Run.Input.Parts.at(0));
  EXPECT_DOUBLE_EQ(record.AllowableStress, 8.4);
  EXPECT_DOUBLE_EQ(record.RecoaterLoad, 5e-7);
  EXPECT_DOUBLE_EQ(record.SuctionLoad, 1e-10);
  EXPECT_EQ(record.Beam, 2000);
  EXPECT_EQ(record.QueryRadius, 9000);
  EXPECT_DOUBLE_EQ(record.BorderPointInfluenceRegion, 12345);
  // 1 mm contacts on 1 mm edges: bending 2.1, shear 2.8 / sqrt 2.
  EXPECT_NEAR(record.AnchorMomentCapacity, 19798.98987322333, 1e-6);
  EXPECT_DOUBLE_EQ(record.AnchorContactArea, 8e7);
  // 0.25 mm border contacts: x = m = 0.25.
  EXPECT_DOUBLE_EQ(record.BorderContactArea, 0.0625 * 0.8e8);
  EXPECT_EQ(record.ResultCode, 1);
}

// The lattice half of a run without a lattice: the parts gathered as the
// job gathers them, the sweep over its own copy (no candidate levels: the
// candidates are placed by hand), then the analysis on min(parts, hardware
// threads) workers, which runs here whatever the sweep gave, so that an
// abort is seen to stop it too. abortTheSweep raises the abort flag once the
// parts are gathered. Returns the run's code.
int32_t SweepAndAnalyse(PreparedRun& run, ReachableBorderQueryOperator& lattice, QztProgressNode& node,
                        bool abortTheSweep = false) {
  MInput& input = run.Run.Input;
  MMultipleSharedDataWrapper parts;
  if (!detail::CollectPartLayers(input, run.Info, parts)) return run.Info.Code();
  MMultipleSharedDataWrapper sweepCopy(parts);
  MReinforcementData data;
  ScopedAbortRequest abort(false);
  if (abortTheSweep) abort.Raise();
  run.Info.BeginStage(StageReinforcements);
  detail::ReinforcementPassWorker(input, run.Info, sweepCopy, data);
  detail::AnalyseReinforcement(input, run.Info, lattice, node);
  return run.Info.Code();
}

// Parts 100 mm into the platform; part 4 stands on it.
constexpr int32_t kOrigin = 1000000;
constexpr std::size_t kStackParts = 8;
constexpr std::size_t kPlatformPart = 4;

// The stack parts' set: without a foundation, so that a part whose first
// layer lies at the platform's height rests on it.
VyrVorpexParameters StackParameters() {
  VyrVorpexParameters parameters = testing::QuickParameters();
  parameters.Grid.FoundationType.Value = static_cast<int32_t>(FoundationType::None);
  return parameters;
}

// Eight parts of several kinds written as slice stacks and prepared by the
// job, each with its points and candidates placed: towers that tip (held by
// one point, a held-back or an unconnected one in reserve, some with a
// candidate half way up; one resting on the platform, with a candidate on
// its first layer that must go) and wide plates that the suction pulls off
// (with candidates on their last layer).
struct StackParts {
  TempFolder Dir;
  PreparedRun Run{StackParameters()};
  std::vector<MInputPart*> Parts;  // in the order made; the run holds them largest first

  StackParts() {
    std::vector<std::wstring> paths;
    for (std::size_t k = 0; k < kStackParts; ++k) {
      const bool tower = k % 2 == 0;
      const int layers = tower ? 70 + 10 * static_cast<int>(k) : 3;
      const int32_t width = (8000 + 1000 * static_cast<int32_t>(k)) * (tower ? 1 : 20);
      std::vector<int32_t> zs;
      for (int i = 0; k == kPlatformPart && i < layers; ++i) zs.push_back(testing::kStackStep * i);
      paths.push_back(Dir.WideFile("part" + std::to_string(k) + ".slc"));
      const StackLayer layer{Rect(kOrigin, kOrigin, kOrigin + width, kOrigin + width)};
      if (!testing::WriteStack(paths.back(), std::vector<StackLayer>(layers, layer), 4, zs)) return;
      Run.AddPart(paths.back());
    }
    if (!Run.Prepare(true)) return;
    for (std::size_t k = 0; k < kStackParts; ++k) {
      for (MInputPart& part : Run.Run.Input.Parts) {
        if (part.InputPath == paths[k]) Parts.push_back(&part);
      }
    }
    for (std::size_t k = 0; k < Parts.size(); ++k) PlacePoints(k);
  }

  void PlacePoints(std::size_t k) {
    MSharedData& part = *Parts[k]->SharedData;
    MIslandClassifier::Classify(part, 500, 2);
    const bool tower = k % 2 == 0;
    const int32_t width = (8000 + 1000 * static_cast<int32_t>(k)) * (tower ? 1 : 20);
    const int32_t o = kOrigin;
    testing::AddPoint(part, 0, 0, o, o, MSupportPoint::BorderPoint);
    if (tower) {
      const uint64_t layers = part.LayerCount();
      testing::AddPoint(part, 0, 0, o + width, o + width, MSupportPoint::BorderPoint,
                        k % 4 == 0 ? MSupportPoint::Connected | MSupportPoint::HeldBack : 0);
      if (k % 3 == 0) testing::AddCandidate(part, layers / 2, 0, o + width / 2, o + width / 3, 2);
      if (k == kPlatformPart) testing::AddCandidate(part, 0, 0, o + width / 2, o + width / 2);
    } else {
      testing::AddPoint(part, 0, 0, o + width, o + width, MSupportPoint::BorderPoint);
      testing::AddPoint(part, 0, 0, o + width / 2, o, 0, 0);
      for (int32_t x = width / 4; x < width; x += width / 4) testing::AddCandidate(part, 2, 0, o + x, o + width / 2);
    }
    testing::MarkPointsFinal(part);
  }
};

std::vector<Ring> Everywhere() { return {Rect(0, 0, 3 * kOrigin, 3 * kOrigin)}; }

TEST(ReinforcementStages, OneAndEightAnalysisThreadsAddTheSamePoints) {
  std::vector<std::vector<AnalysedPoint>> first;
  for (uint32_t threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    ScopedHardwareThreads scoped(threads);
    StackParts stacks;
    ASSERT_EQ(stacks.Parts.size(), kStackParts) << testing::ErrorText(stacks.Run.Logger);
    for (std::size_t k = 0; k < kStackParts; ++k) EXPECT_EQ(stacks.Parts[k]->OnPlatform, k == kPlatformPart) << k;
    FakeReachableBorder lattice(Everywhere());
    QztProgressNode node(kStackParts);
    EXPECT_EQ(SweepAndAnalyse(stacks.Run, lattice, node), 0);
    EXPECT_FALSE(lattice.Overlapped());
    EXPECT_GE(node.Percent.load(), 100.0);
    EXPECT_EQ(stacks.Parts[kPlatformPart]->SharedData->Layers()[0].Islands[0].ReinforcementCandidates.Count, 0u);

    std::vector<std::vector<AnalysedPoint>> points;
    std::size_t added = 0;
    for (const MInputPart* part : stacks.Parts) {
      points.push_back(testing::AnalysedPointsOf(*part->SharedData));
      added += points.back().size();
    }
    EXPECT_GT(added, kStackParts * 2 + 4);
    if (threads == 1) {
      first = points;
    } else {
      EXPECT_TRUE(points == first);
    }
  }
}

// Slender STL parts (about 2 mm wide, 30 mm tall) taken through the job's
// point stage, then through the reinforcement stages with the lattice
// stand-in. Without a lattice no point is connected: each body is held by
// its point nearest its centre (removable), and the recoater tips it some
// millimetres up.
TEST(ReinforcementStages, SlenderStlPartsGetTheSameBalancingPointsOnOneAndEightThreads) {
  TempFolder dir;
  const std::vector<std::vector<test::Facet>> shapes = {
      testing::Box(0, 0, 2, 2, 2, 30), testing::Box(0, 0, 2, 2.5, 1.5, 28), testing::Box(5, 5, 1, 7, 6.5, 32)};
  std::vector<std::wstring> stls;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    stls.push_back(testing::WriteFile(dir, "part" + std::to_string(k) + ".stl",
                                      testing::MovedStl(test::BinaryStl(shapes[k]), 100, 100, 0)));
  }
  // Half-millimetre layers cut in their middle; no foundation, whose room
  // below the parts is not what this test is about.
  VyrVorpexParameters parameters = testing::QuickParameters();
  parameters.StlInput.LayerThickness.Value = 0.5;
  parameters.StlInput.SlicePosition.Value = 1;
  parameters.Grid.FoundationType.Value = static_cast<int32_t>(FoundationType::None);
  std::vector<std::vector<AnalysedPoint>> first;
  for (uint32_t threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    ScopedHardwareThreads scoped(threads);
    PreparedRun run(parameters);
    for (const std::wstring& stl : stls) run.AddPart(stl);
    ASSERT_TRUE(run.Prepare(true)) << "code " << run.Info.Code();
    QztProgressNode pointsNode(run.Info.ComputingParts);
    ASSERT_TRUE(CalculatePointsStage(run.Run.Input, run.Info, pointsNode)) << "code " << run.Info.Code();
    FakeReachableBorder lattice(Everywhere());
    QztProgressNode node(shapes.size());
    ASSERT_EQ(SweepAndAnalyse(run, lattice, node), 0);
    std::vector<std::vector<AnalysedPoint>> points;
    for (const MInputPart& part : run.Run.Input.Parts) {
      points.push_back(testing::AnalysedPointsOf(*part.SharedData));
      EXPECT_FALSE(testing::OfCategory(points.back(), MSupportPoint::CategoryBalancing).empty());
    }
    if (threads == 1) {
      first = points;
    } else {
      EXPECT_TRUE(points == first);
    }
  }
}

TEST(ReinforcementStages, AnAbortedSweepEndsTheStageWithCode18) {
  ScopedHardwareThreads scoped(4);
  StackParts stacks;
  ASSERT_EQ(stacks.Parts.size(), kStackParts) << testing::ErrorText(stacks.Run.Logger);
  FakeReachableBorder lattice;
  QztProgressNode node(kStackParts);
  EXPECT_EQ(SweepAndAnalyse(stacks.Run, lattice, node, true), 18);
  for (const MInputPart* part : stacks.Parts) {
    for (const AnalysedPoint& p : testing::AnalysedPointsOf(*part->SharedData)) EXPECT_EQ(p.Category, 0);
  }
}

}  // namespace
}  // namespace Vorpex
