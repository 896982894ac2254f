// The driver's reinforcement step, as the job runs it: when it runs, what
// each part's record holds, and the same points for one and eight analysis
// threads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/driver/ReinforcementStage.h"
#include "platform/Abort.h"
#include "points/tests/support/PointStageFixtures.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace Vorpex {
namespace {

using Driver::MDriverSettings;
using Driver::MReinforcementStage;
using testing::AnalysedPoint;
using testing::FakeReachableBorder;
using testing::Rect;
using testing::StackLayer;
using testing::StackPart;

struct RunsRow {
  const char* Name;
  int32_t Material;
  double Suction;
  bool PointsOnly;
  bool Runs;
};

class StageRuns : public ::testing::TestWithParam<RunsRow> {};

TEST_P(StageRuns, ResinOrSuctionRunTheStageUnlessACacheHeldPointsOnly) {
  const RunsRow& row = GetParam();
  MDriverSettings run;
  run.MaterialType = row.Material;
  run.MaxSuctionPressure = row.Suction;
  MReinforcementStage stage(run);
  StackPart stack({{Rect(0, 0, 10000, 10000)}, {Rect(0, 0, 10000, 10000)}});
  ASSERT_TRUE(stack.Part);
  stage.AddPart(*stack.Part, run, false, 1.0, row.PointsOnly);
  EXPECT_EQ(stage.Runs(), row.Runs);
  // A stage that does not run leaves the part alone (no mark is awaited).
  FakeReachableBorder lattice;
  if (!row.Runs) {
    EXPECT_EQ(stage.Run(lattice), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StageRuns,
                         ::testing::Values(RunsRow{"resin", 0, 10, false, true},
                                           RunsRow{"resin_without_suction", 0, 0, false, true},
                                           RunsRow{"powder_with_suction", 1, 10, false, true},
                                           RunsRow{"powder_without_suction", 1, 0, false, false},
                                           RunsRow{"points_only_cache", 0, 10, true, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ReinforcementStage, ThePartsRecordTakesMaterialFromTheRunAndContactsFromThePart) {
  MDriverSettings run;  // the default parameter set
  MDriverSettings part;
  part.AnchorContactWidth = 10000;
  part.BorderPointInfluenceRegion = 12345;
  part.TopConnectionWidth = 7000;
  const MReinforcementAnalysisInput input = Driver::MakeReinforcementInput(run, part);
  EXPECT_DOUBLE_EQ(input.AllowableStress, 8.4);
  EXPECT_DOUBLE_EQ(input.RecoaterLoad, 5e-7);
  EXPECT_DOUBLE_EQ(input.SuctionLoad, 1e-10);
  EXPECT_EQ(input.Beam, 2000);
  EXPECT_EQ(input.QueryRadius, 9000);
  EXPECT_DOUBLE_EQ(input.BorderPointInfluenceRegion, 12345);
  // 1 mm contacts on 1 mm edges: bending 2.1, shear 2.8 / sqrt 2.
  EXPECT_NEAR(input.AnchorMomentCapacity, 19798.98987322333, 1e-6);
  EXPECT_DOUBLE_EQ(input.AnchorContactArea, 8e7);
  // 0.25 mm border contacts: x = m = 0.25.
  EXPECT_DOUBLE_EQ(input.BorderContactArea, 0.0625 * 0.8e8);
  EXPECT_EQ(input.ResultCode, 1);
}

// Eight parts of several kinds, each with its points and candidates placed:
// towers that tip (held by one point, a held-back or an unconnected one in
// reserve, some with a candidate half way up; one resting on the platform,
// with a candidate on its first layer that must go) and wide plates that
// the suction pulls off (with candidates on their last layer).
std::vector<std::unique_ptr<StackPart>> MakeParts() {
  std::vector<std::unique_ptr<StackPart>> parts;
  for (int k = 0; k < 8; ++k) {
    const bool tower = k % 2 == 0;
    const int layers = tower ? 70 + 10 * k : 3;
    const int32_t width = (8000 + 1000 * k) * (tower ? 1 : 20);
    auto stack = std::make_unique<StackPart>(std::vector<StackLayer>(layers, StackLayer{Rect(0, 0, width, width)}));
    if (!stack->Part) return {};
    MSharedData& part = *stack->Part;
    testing::AddPoint(part, 0, 0, 0, 0, MSupportPoint::BorderPoint);
    if (tower) {
      testing::AddPoint(part, 0, 0, width, width, MSupportPoint::BorderPoint,
                        k % 4 == 0 ? MSupportPoint::Connected | MSupportPoint::HeldBack : 0);
      if (k % 3 == 0) testing::AddCandidate(part, static_cast<uint64_t>(layers / 2), 0, width / 2, width / 3, 2);
      if (k == 4) testing::AddCandidate(part, 0, 0, width / 2, width / 2);
    } else {
      testing::AddPoint(part, 0, 0, width, width, MSupportPoint::BorderPoint);
      testing::AddPoint(part, 0, 0, width / 2, 0, 0, 0);
      for (int32_t x = width / 4; x < width; x += width / 4) testing::AddCandidate(part, 2, 0, x, width / 2);
    }
    testing::MarkPointsFinal(part);
    parts.push_back(std::move(stack));
  }
  return parts;
}

TEST(ReinforcementStage, OneAndEightAnalysisThreadsAddTheSamePoints) {
  std::vector<std::vector<AnalysedPoint>> first;
  for (uint32_t workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    std::vector<std::unique_ptr<StackPart>> parts = MakeParts();
    ASSERT_EQ(parts.size(), 8u);
    MDriverSettings run;
    MReinforcementStage stage(run);
    for (std::size_t k = 0; k < parts.size(); ++k) stage.AddPart(*parts[k]->Part, run, k == 4, 1.0 + k);
    FakeReachableBorder lattice({Rect(-1000000, -1000000, 1000000, 1000000)});
    bool swept = false;
    EXPECT_EQ(stage.Run(lattice, [&] { return swept = true; }, workers), 0);
    EXPECT_TRUE(swept);
    EXPECT_FALSE(lattice.Overlapped());
    EXPECT_GE(stage.Progress(), 100.0);
    EXPECT_EQ(parts[4]->Part->Layers()[0].Islands[0].ReinforcementCandidates.Count, 0u);

    std::vector<std::vector<AnalysedPoint>> points;
    std::size_t added = 0;
    for (const auto& part : parts) {
      points.push_back(testing::AnalysedPointsOf(*part->Part));
      added += points.back().size();
    }
    EXPECT_GT(added, 8u * 2 + 4);
    if (workers == 1) first = points;
    else EXPECT_TRUE(points == first);
  }
}

// Slender STL parts (about 2 mm wide, 30 mm tall) taken through the point
// stage by the driver, then through the reinforcement step with the
// lattice stand-in. Without a lattice no point is connected: each body is
// held by its point nearest its centre (removable), and the recoater tips
// it some millimetres up.
TEST(ReinforcementStage, SlenderPartsThroughTheDriverGetTheSameBalancingPointsOnOneAndEightThreads) {
  // The fixtures' own scratch folder type.
  decltype(StackPart::Dir) dir;
  const std::vector<std::vector<test::Facet>> shapes = {
      testing::Box(0, 0, 2, 2, 2, 30), testing::Box(0, 0, 2, 2.5, 1.5, 28), testing::Box(5, 5, 1, 7, 6.5, 32)};
  std::vector<std::wstring> stls;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    stls.push_back(testing::WriteStl(dir, "part" + std::to_string(k) + ".stl", test::BinaryStl(shapes[k])));
  }
  MDriverSettings settings;
  settings.LayerThickness = 5000;
  settings.SlicePosition = 1;
  std::vector<std::vector<AnalysedPoint>> first;
  for (uint32_t workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    std::vector<std::unique_ptr<Driver::MPartRun>> runs;
    MReinforcementStage stage(settings);
    for (const std::wstring& stl : stls) {
      runs.push_back(std::make_unique<Driver::MPartRun>(settings));
      ASSERT_EQ(runs.back()->RunPointStage(stl), 0);
      stage.AddPart(*runs.back(), false);
    }
    FakeReachableBorder lattice({Rect(-1000000, -1000000, 1000000, 1000000)});
    ASSERT_EQ(stage.Run(lattice, {}, workers), 0);
    std::vector<std::vector<AnalysedPoint>> points;
    for (const auto& run : runs) {
      points.push_back(testing::AnalysedPointsOf(run->Part()));
      EXPECT_FALSE(testing::OfCategory(points.back(), MSupportPoint::CategoryBalancing).empty());
    }
    if (workers == 1) first = points;
    else EXPECT_TRUE(points == first);
  }
}

TEST(ReinforcementStage, AnAbortedSweepEndsTheStageWithCode18) {
  std::vector<std::unique_ptr<StackPart>> parts = MakeParts();
  ASSERT_EQ(parts.size(), 8u);
  MDriverSettings run;
  MReinforcementStage stage(run);
  for (const auto& part : parts) stage.AddPart(*part->Part, run, false);
  FakeReachableBorder lattice;
  ScopedAbortRequest abort(false);
  EXPECT_EQ(stage.Run(lattice, [&] {
    abort.Raise();
    return false;
  }, 4), 18);
  for (const auto& part : parts) {
    for (const AnalysedPoint& p : testing::AnalysedPointsOf(*part->Part)) EXPECT_EQ(p.Category, 0);
  }
}

}  // namespace
}  // namespace Vorpex
