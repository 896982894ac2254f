// The job's point stage on whole STL parts, through its own stage functions
// (PrepareInputs, CalculatePointsStage): the final points are the same for
// one, two and eight threads, on the torus every point lies in its island
// and every down-facing region holds one, and a lattice initiated under a
// plate's points serves each by one connection through both
// classification runs and the bottom pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "geometry/Offsetter.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "job/HardwareThreads.h"
#include "job/PointStage.h"
#include "job/tests/support/JobFixtures.h"
#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/GridFixtures.h"
#include "mesh/SharedData.h"
#include "mesh/tests/support/StlFixtures.h"
#include "mesh/tests/support/TorusStl.h"
#include "points/tests/support/FillerFixtures.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::FinalPoint;
using testing::TempFolder;

// The default set at 0.25 mm layers, sliced in the middle, without a
// foundation (the parts stand low).
VyrVorpexParameters QuarterLayers() {
  VyrVorpexParameters p = testing::QuickParameters();
  p.StlInput.LayerThickness.Value = 0.25;
  p.StlInput.SlicePosition.Value = 1;
  p.Grid.FoundationType.Value = static_cast<int32_t>(FoundationType::None);
  return p;
}

// One STL part through input preparation and the point stage on the given
// number of threads; its layers stay with the run.
struct PointStageRun {
  testing::PreparedRun Prepared;
  bool Ok = false;
  PointStageRun(const std::wstring& input, const VyrVorpexParameters& parameters, uint32_t threads)
      : Prepared(parameters) {
    ScopedHardwareThreads scoped(threads);
    Prepared.AddPart(input);
    if (!Prepared.Prepare(true)) return;
    QztProgressNode pointsNode(Prepared.Info.ComputingParts);
    Ok = CalculatePointsStage(Prepared.Run.Input, Prepared.Info, pointsNode);
  }
  MSharedData& Part() { return *Prepared.Run.Input.Parts.at(0).SharedData; }
};

struct PartRow {
  const char* Label;
  std::vector<test::Facet> Facets;
};
void PrintTo(const PartRow& row, std::ostream* out) { *out << row.Label; }

std::vector<PartRow> Parts() {
  return {
      // 1 mm thick, hovering 2 mm above the platform.
      {"hovering_plate", Box(100, 100, 2, 110, 110, 3)},
      // A wider plate on a smaller one: its rim overhangs by 5 mm.
      {"stacked_plates", testing::Joined({Box(100, 100, 0, 105, 105, 1), Box(95, 95, 1, 110, 110, 2)})},
      {"cube", test::Cube(5.0f, {100, 100, 3.5f})},
  };
}

class PartPointThreads : public ::testing::TestWithParam<PartRow> {};

TEST_P(PartPointThreads, FinalPointsAreTheSameForOneTwoAndEightThreads) {
  TempFolder dir;
  const std::wstring input = testing::WriteFile(dir, "part.stl", test::BinaryStl(GetParam().Facets));
  std::vector<FinalPoint> first;
  for (uint32_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    PointStageRun run(input, QuarterLayers(), threads);
    ASSERT_TRUE(run.Ok) << "code " << run.Prepared.Info.Code();
    EXPECT_TRUE(testing::AllLayersReady(run.Part(), ReadyIslands | ReadyPoints | ReadyFinal));
    const std::vector<FinalPoint> points = testing::FinalPointsOf(run.Part());
    ASSERT_FALSE(points.empty());
    if (threads == 1) {
      first = points;
    } else {
      EXPECT_TRUE(points == first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, PartPointThreads, ::testing::ValuesIn(Parts()),
                         [](const auto& info) { return std::string(info.param.Label); });

// Every point lies in the outer contour of its island and in none of the
// island's holes; every part of a layer that reaches beyond the layer below
// grown by the larger of the overhang distance and the no-support offset
// (so that nothing below can carry it) holds a point.
TEST(PartPoints, TorusPointsLieInTheirIslandsAndEveryDownFacingRegionHasOne) {
  TempFolder dir;
  const std::wstring input =
      testing::WriteFile(dir, "torus.stl", testing::MovedStl(testing::TorusStl(20000), 100, 100, 20));
  VyrVorpexParameters parameters = testing::QuickParameters();
  parameters.StlInput.LayerThickness.Value = 0.5;
  PointStageRun run(input, parameters, 2);
  ASSERT_TRUE(run.Ok) << "code " << run.Prepared.Info.Code();
  MSharedData& part = run.Part();
  ASSERT_GT(part.LayerCount(), 50u);  // 30 mm high, cut every 0.5 mm

  const double angle = parameters.PointDistribution.MinimumSelfSupportAngle.Value;
  const int32_t overhang = static_cast<int32_t>(5000 / std::tan(angle * M_PI / 180));
  const int32_t reach =
      std::max(overhang, static_cast<int32_t>(parameters.PointDistribution.NoSupportOffset.Value * 10000));
  Border below, layer, grown, downFacing;
  std::size_t total = 0;
  for (uint64_t k = 0; k < part.LayerCount(); ++k) {
    SCOPED_TRACE(k);
    part.GetLayerBorder(layer, k);
    const MSharedDataLayer& record = part.Layers()[k];
    for (std::size_t i = 0; i < record.Islands.size(); ++i) {
      for (const auto* e = record.Islands[i].Points.First; e; e = e->Next) {
        ++total;
        const MSupportPoint& p = e->Data;
        std::size_t c = 0;
        for (const BorderContour* contour = layer.FirstContour; contour; contour = contour->Next, ++c) {
          if (record.ContourMap[c] != static_cast<int32_t>(i)) continue;
          const int inside = contour->ClassifyPoint(p.X, p.Y);
          if (contour->Orientation) {
            EXPECT_NE(inside, 2) << "outside its island: " << p.X << ", " << p.Y;
          } else {
            EXPECT_NE(inside, 1) << "in a hole of its island: " << p.X << ", " << p.Y;
          }
        }
      }
    }
    if (k == 0) {
      downFacing.CopyFrom(layer);
    } else {
      OffsetBorder(below, grown, -reach);
      layer.Difference(grown, downFacing);
    }
    for (const BorderContour* c = downFacing.FirstContour; c; c = c->Next) {
      if (!c->Orientation || std::abs(testing::OrientationSum(*c)) < 2e8) continue;  // under 1 mm^2
      bool found = false;
      for (const testing::PlacedPoint& p : testing::PointsOf(record)) found = found || c->ClassifyPoint(p.X, p.Y) != 2;
      EXPECT_TRUE(found) << "a down-facing region without a point on layer " << k;
    }
    below.CopyFrom(layer);
  }
  EXPECT_GT(total, 0u);
}

// Every normal point of a hovering plate (20 x 20 x 3 mm, 10 mm above the
// platform) is served by exactly one finished connection after the first
// classification; the final run and the bottom pass then succeed.
TEST(PartPoints, EveryPointOfAHoveringPlateIsConnected) {
  testing::ScopedLatticeGlobals keep;
  TempFolder dir;
  const std::wstring input = testing::WriteFile(dir, "plate.stl", test::BinaryStl(Box(90, 90, 10, 110, 110, 13)));
  PointStageRun run(input, QuarterLayers(), 2);
  ASSERT_TRUE(run.Ok) << "code " << run.Prepared.Info.Code();
  MMultipleSharedDataWrapper parts;
  ASSERT_TRUE(parts.AddPart(&run.Part(), false));

  MDiamondGrid g;
  testing::SetBaseParameters(g);
  g.LayerStep = parts.LayerStep();
  ASSERT_TRUE(g.InitiateGrid(parts, nullptr)) << g.Result;
  g.ClassifyConnections(false);
  ASSERT_EQ(g.Result, LatticeResultOk);

  uint64_t points = 0;
  for (const MSharedDataLayer& layer : run.Part().Layers()) {
    for (const MIslandRecord& island : layer.Islands) {
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
        ++points;
        int served = 0;
        for (const MUpwardsConnection& c : g.RegularConnections) served += c.SupportPoint == &e->Data ? 1 : 0;
        for (const MUpwardsConnection& c : g.VerticalConnections) served += c.SupportPoint == &e->Data ? 1 : 0;
        EXPECT_EQ(served, 1) << e->Data.X << ", " << e->Data.Y << ", " << e->Data.Z;
      }
    }
  }
  ASSERT_GT(points, 4u);
  EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), points);
  for (const MUpwardsConnection& c : g.RegularConnections) {
    EXPECT_EQ(c.Flags2 & MUpwardsConnection::Pending, 0);
    EXPECT_EQ(c.Type, ConnectionRegular);
  }

  g.ClassifyConnections(true);
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), points);
  g.RunBottomConnections();
  EXPECT_EQ(g.Result, LatticeResultOk);
}

}  // namespace
}  // namespace Vorpex
