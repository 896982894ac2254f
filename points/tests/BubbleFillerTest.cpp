// Whole layers through MBubblePackingPointFiller::Fill: where the points go,
// how densely, what the filled region is, the layer's marks, the two
// sections on one thread, abort, and the pools between layers.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/Offsetter.h"
#include "geometry/tests/support/ParallelRegions.h"
#include "platform/Abort.h"
#include "points/BubbleFiller.h"
#include "points/tests/support/FillerFixtures.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::PlacedPoint;
using testing::Ring;

// The default radii: 3 mm interior, 1.5 mm border, 0.5 mm contact width,
// 2 mm no-support offset.
constexpr int32_t kInterior = 30000;
constexpr int32_t kBorder = 15000;
constexpr int32_t kContact = 5000;
constexpr int32_t kNoSupport = 20000;
constexpr int32_t kSide = 600000;  // 60 mm layers

enum class Shape { Square, LShape, Ring, SquareWithHole };

// A layer of one island, its carried area below and its covered area, as the
// generator hands them over: with a covered part, the carried area covers
// the left side (and beyond the part) and the covered area is the carried
// area grown by half a ring step.
struct LayerFixture {
  Border L, P, V, F, second;
  Border original;  // L before Fill tags it
  MSharedDataLayer layer;

  LayerFixture(Shape shape, bool covered) {
    std::vector<int32_t> map{0};
    switch (shape) {
      case Shape::Square: testing::AddRing(L, Box(0, 0, kSide, kSide)); break;
      case Shape::LShape:
        testing::AddRing(L, {{0, 0}, {0, kSide}, {kSide / 2, kSide}, {kSide / 2, kSide / 2}, {kSide, kSide / 2}, {kSide, 0}});
        break;
      case Shape::Ring:
        testing::AddRing(L, testing::Circle(kSide / 2, kSide / 2, kSide / 2, 96, true));
        testing::AddRing(L, testing::Circle(kSide / 2, kSide / 2, kSide / 4, 64, false));
        map = {0, 0};
        break;
      case Shape::SquareWithHole:
        testing::AddRing(L, Box(0, 0, kSide, kSide));
        testing::AddRing(L, testing::Reversed(Box(kSide / 3, kSide / 3, 2 * kSide / 3, 2 * kSide / 3)));
        map = {0, 0};
        break;
    }
    if (covered) {
      testing::AddRing(P, Box(-kSide / 6, -kSide / 6, 250000, kSide + kSide / 6));
      OffsetBorder(P, V, -22500);
    }
    original.CopyFrom(L);
    testing::MakeLayerRecord(layer, 1, map, 1234);
  }

  void Fill(MBubblePackingPointFiller& filler) { filler.Fill(layer, L, P, V, F, second); }
};

MBubblePackingPointFiller MakeFiller(int32_t noSupport = kNoSupport) {
  return MBubblePackingPointFiller(kInterior, kBorder, kContact, noSupport, 0, kSide, 0, kSide);
}

struct LayerCase {
  const char* Name;
  Shape LayerShape;
  bool Covered;
  // Largest distance, in interior radii, from a sample of the uncovered area
  // to its nearest point; 0: not checked. Rings 1.5 radii apart carry
  // bubbles sqrt(3) radii apart: where the bubbles of neighbouring rings line
  // up, a sample lies sqrt(0.75^2 + 0.87^2) = 1.15 radii from both, and the
  // short innermost rings add a little; hence 1.2.
  double CoverageLimit;
};

class WholeLayer : public ::testing::TestWithParam<LayerCase> {};

// Within 2 units of a side counts as on it: positions along slanted sides
// are truncated to whole units.
constexpr double kOnSide = 2.0;

TEST_P(WholeLayer, PointsLieInTheUncoveredLayerAndCoverIt) {
  const LayerCase& c = GetParam();
  LayerFixture fixture(c.LayerShape, c.Covered);
  MBubblePackingPointFiller filler = MakeFiller();
  fixture.Fill(filler);

  const std::vector<PlacedPoint> points = testing::PointsOf(fixture.layer);
  ASSERT_FALSE(points.empty());
  EXPECT_TRUE(fixture.layer.IsReady(ReadyPoints));
  EXPECT_EQ(filler.Statistics().UnassignedBubbles, 0u);
  std::size_t border = 0;
  for (const PlacedPoint& p : points) {
    const std::string at = '(' + std::to_string(p.X) + ", " + std::to_string(p.Y) + ")";
    const double toContour = testing::DistanceToBoundary(fixture.original, p.X, p.Y);
    EXPECT_TRUE(testing::Classify(fixture.original, p.X, p.Y) != 2 || toContour <= kOnSide) << at << " outside L";
    EXPECT_TRUE(testing::Classify(fixture.V, p.X, p.Y) != 1 ||
                testing::DistanceToBoundary(fixture.V, p.X, p.Y) <= kOnSide)
        << at << " inside the covered area";
    if (p.Border) {
      ++border;
      EXPECT_LE(toContour, kOnSide) << "border point " << at << " off the part's contour";
    }
  }
  EXPECT_GT(border, 0u);
  EXPECT_LT(border, points.size());
  const MSupportPoint& first = fixture.layer.Islands[0].Points.First->Data;
  EXPECT_EQ(first.Z, 1234);
  EXPECT_EQ(first.State, MSupportPoint::StatePlaced);
  EXPECT_EQ(first.StateByte, 1);
  EXPECT_EQ(first.ContactWidth, 0u);
  EXPECT_EQ(first.StateValues[0], -1);

  // Samples of the uncovered area: inside the filled region, and near a point.
  double worst = 0;
  for (int32_t x = 3000; x < kSide; x += 6000) {
    for (int32_t y = 3000; y < kSide; y += 6000) {
      if (testing::Classify(fixture.original, x, y) != 1 || testing::Classify(fixture.V, x, y) == 1) continue;
      EXPECT_NE(testing::Classify(fixture.F, x, y), 2) << "(" << x << ", " << y << ") uncovered but not filled";
      double nearest = 1e300;
      for (const PlacedPoint& p : points) nearest = std::min(nearest, std::hypot(double(p.X) - x, double(p.Y) - y));
      worst = std::max(worst, nearest);
    }
  }
  if (c.CoverageLimit > 0) {
    EXPECT_LE(worst, c.CoverageLimit * kInterior);
  }
  EXPECT_LE(testing::Area(fixture.F), testing::Area(fixture.original) + 1.0);
}

const LayerCase kLayers[] = {
    {"Square", Shape::Square, false, 1.2},
    {"SquarePartlyCovered", Shape::Square, true, 1.2},
    {"LShape", Shape::LShape, false, 1.2},
    {"LShapePartlyCovered", Shape::LShape, true, 1.2},
    {"Ring", Shape::Ring, false, 0},
    {"RingPartlyCovered", Shape::Ring, true, 0},
    {"SquareWithHole", Shape::SquareWithHole, false, 0},
    {"SquareWithHolePartlyCovered", Shape::SquareWithHole, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Fill, WholeLayer, ::testing::ValuesIn(kLayers),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BubbleFiller, FullyCoveredLayerGetsNoPointsAndItsMark) {
  LayerFixture fixture(Shape::SquareWithHole, false);
  testing::AddRing(fixture.P, Box(-1000, -1000, kSide + 1000, kSide + 1000));
  fixture.V.CopyFrom(fixture.P);
  MBubblePackingPointFiller filler = MakeFiller();
  fixture.Fill(filler);
  EXPECT_TRUE(testing::PointsOf(fixture.layer).empty());
  EXPECT_EQ(fixture.F.ContourCount, 0);
  EXPECT_TRUE(fixture.layer.IsReady(ReadyPoints));
}

TEST(BubbleFiller, EmptyLayerGetsNoPointsAndItsMark) {
  LayerFixture fixture(Shape::Square, false);
  fixture.L.Clear();
  testing::AddRing(fixture.F, Box(0, 0, 10, 10));
  MBubblePackingPointFiller filler = MakeFiller();
  fixture.Fill(filler);
  EXPECT_TRUE(testing::PointsOf(fixture.layer).empty());
  EXPECT_EQ(fixture.F.ContourCount, 0);
  EXPECT_TRUE(fixture.layer.IsReady(ReadyPoints));
}

// The band between h and 1.5 h beyond the carried area is covered, outside
// the first ring and inside the interior region: it is filled only when the
// ring step is below 1.05 x NoSupportOffset.
TEST(BubbleFiller, InteriorJoinsTheFilledRegionOnlyBelowTheNoSupportRule) {
  struct Row {
    int32_t NoSupport;
    bool Filled;
  };
  // RingStep 45000; 42858 x 21 / 20 = 45000 (not below it), 42859 x 21 / 20
  // = 45001.
  for (const Row row : {Row{kNoSupport, false}, Row{42858, false}, Row{42859, true}, Row{60000, true}}) {
    LayerFixture fixture(Shape::Square, true);
    fixture.V.Clear();
    OffsetBorder(fixture.P, fixture.V, -33750);
    MBubblePackingPointFiller filler = MakeFiller(row.NoSupport);
    fixture.Fill(filler);
    const int32_t x = 250000 + 28125, y = kSide / 2;
    ASSERT_EQ(testing::Classify(fixture.V, x, y), 1);
    EXPECT_EQ(testing::Classify(fixture.F, x, y) == 1, row.Filled) << "NoSupportOffset " << row.NoSupport;
  }
}

std::string PointsText(const MSharedDataLayer& layer) {
  std::string text;
  for (const PlacedPoint& p : testing::PointsOf(layer)) {
    text += std::to_string(p.Island) + ":" + std::to_string(p.X) + "," + std::to_string(p.Y) + (p.Border ? "b " : " ");
  }
  return text;
}

TEST(BubbleFiller, SectionsOnOneThreadGiveTheSameLayer) {
  LayerFixture parallel(Shape::LShape, true), serial(Shape::LShape, true);
  MBubblePackingPointFiller first = MakeFiller(), second = MakeFiller();
  parallel.Fill(first);
  EXPECT_EQ(first.Statistics().SectionThreads, 2);

  // Nested regions off, as when the owner of the threads allows one level
  // only: the filler's region inside another runs on one thread.
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    serial.Fill(second);
  }
  omp_set_max_active_levels(levels);
  EXPECT_EQ(second.Statistics().SectionThreads, 1);

  EXPECT_EQ(PointsText(parallel.layer), PointsText(serial.layer));
  EXPECT_EQ(testing::Describe(parallel.F), testing::Describe(serial.F));
}

// The grid's cells stay within kMaxCells whatever the extent and radius,
// and are never smaller than 3 radii; at ordinary radii they are exactly 3
// radii (the layers' points do not change).
TEST(BubbleFiller, GridCellsAreBoundedAndNeverBelowThreeRadii) {
  struct Row {
    const char* Name;
    int32_t Radius, MaxX, MaxY;
    bool Grown;
  } rows[] = {
      {"default_radius_60mm", kInterior, kSide, kSide, false},
      {"smallest_radius_1mm", 100, 10000, 10000, false},
      {"smallest_radius_300mm", 100, 3000000, 3000000, true},
      {"smallest_radius_envelope", 100, 21000000, 7100000, true},
      {"thin_strip_40m", 100, 400000000, 100, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const MBubblePackingPointFiller filler(row.Radius, row.Radius, kContact, kNoSupport, 0, row.MaxX, 0, row.MaxY);
    const int64_t cells = filler.Columns() * filler.Rows();
    EXPECT_LE(cells, MBubblePackingPointFiller::kMaxCells);
    EXPECT_EQ(filler.CellSize() > 3 * int64_t{row.Radius}, row.Grown);
    EXPECT_GE(filler.CellSize(), 3 * int64_t{row.Radius});
    // The grid spans the extent with 10 units to spare on every side.
    EXPECT_LE(filler.OriginX(), -10);
    EXPECT_LE(filler.OriginY(), -10);
    EXPECT_GE(filler.OriginX() + filler.Columns() * filler.CellSize(), int64_t{row.MaxX} + 10);
    EXPECT_GE(filler.OriginY() + filler.Rows() * filler.CellSize(), int64_t{row.MaxY} + 10);
    EXPECT_LE(filler.GridBytes(), static_cast<std::size_t>(MBubblePackingPointFiller::kMaxCells) *
                                      sizeof(MBubblePackingPointFiller::BubbleGridCell));
  }
}

// Cells larger than 3 radii see the same neighbours: a grid held to a few
// cells places the points of a grid of 3-radius cells.
TEST(BubbleFiller, GrownCellsPlaceTheSamePoints) {
  for (const Shape shape : {Shape::Square, Shape::LShape}) {
    LayerFixture unbounded(shape, true), bounded(shape, true);
    MBubblePackingPointFiller fine = MakeFiller();
    MBubblePackingPointFiller coarse(kInterior, kBorder, kContact, kNoSupport, 0, kSide, 0, kSide, 4);
    ASSERT_GT(coarse.CellSize(), 3 * fine.CellSize());
    unbounded.Fill(fine);
    bounded.Fill(coarse);
    std::vector<std::string> a, b;
    for (const PlacedPoint& p : testing::PointsOf(unbounded.layer)) a.push_back(std::to_string(p.X) + "," + std::to_string(p.Y));
    for (const PlacedPoint& p : testing::PointsOf(bounded.layer)) b.push_back(std::to_string(p.X) + "," + std::to_string(p.Y));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

TEST(BubbleFiller, AbortAfterTheIslandsMarkClearsBothOutputs) {
  LayerFixture fixture(Shape::Square, false);
  testing::AddRing(fixture.F, Box(0, 0, 10, 10));
  testing::AddRing(fixture.second, Box(0, 0, 10, 10));
  MBubblePackingPointFiller filler = MakeFiller();
  {
    ScopedAbortRequest abort;
    fixture.Fill(filler);
  }
  EXPECT_EQ(fixture.F.ContourCount, 0);
  EXPECT_EQ(fixture.second.ContourCount, 0);
  EXPECT_TRUE(testing::PointsOf(fixture.layer).empty());
  EXPECT_FALSE(fixture.layer.IsReady(ReadyPoints));
}

// The layer's two sections wake a second thread only for a run that goes
// on: one that finds the flag raised (a cancel while the fill region was
// made) prepares nothing, and its thread would only spin idle in the
// OpenMP runtime's wait after the signal.
struct SectionsRow {
  const char* Name;
  bool Cancel;
};
void PrintTo(const SectionsRow& row, std::ostream* os) { *os << row.Name; }

class FillerSections : public ::testing::TestWithParam<SectionsRow> {};

TEST_P(FillerSections, WakeASecondThreadOnlyForARunThatGoesOn) {
  const SectionsRow& row = GetParam();
  MBubblePackingPointFiller filler = MakeFiller();
  Border F;
  testing::AddRing(F, Box(0, 0, kSide, kSide));
  ScopedAbortRequest abort(row.Cancel);
  const uint64_t before = testing::TeamRegionsOpened();
  const bool prepared = filler.PrepareSectionsParallelRegion(F);
  const uint64_t opened = testing::TeamRegionsOpened() - before;
  EXPECT_EQ(prepared, !row.Cancel);
  EXPECT_EQ(opened, row.Cancel ? 0u : 1u);
  EXPECT_EQ(filler.LiveEdgeEntries() > 0, !row.Cancel) << "the grown region's edges";
}

INSTANTIATE_TEST_SUITE_P(Runs, FillerSections,
                         ::testing::Values(SectionsRow{"Uncancelled", false}, SectionsRow{"Cancelled", true}),
                         [](const ::testing::TestParamInfo<SectionsRow>& info) { return std::string(info.param.Name); });

TEST(BubbleFiller, RecordsReturnToTheirPoolsAtEveryLayerReset) {
  MBubblePackingPointFiller filler = MakeFiller();
  std::size_t points = 0;
  for (int layer = 0; layer < 3; ++layer) {
    LayerFixture fixture(Shape::SquareWithHole, layer == 1);
    fixture.Fill(filler);
    points = testing::PointsOf(fixture.layer).size();
    // Only this layer's bubbles are alive: each became one point.
    EXPECT_EQ(filler.LiveBubbles(), points) << "layer " << layer;
    EXPECT_GT(filler.LiveEdgeEntries(), 0u);
  }
  filler.ResetGrid();
  EXPECT_EQ(filler.LiveBubbles(), 0u);
  EXPECT_EQ(filler.LiveEdgeEntries(), 0u);
}

// Island 0: a square with a hole, uncovered on a strip from the hole to the
// outside, so that one contour of the uncovered area runs along the hole and
// the outer contour; island 1: a square beside it.
TEST(BubbleFiller, PointsGoToTheIslandWhoseContoursTheyFill) {
  Border L, P, V, F, second;
  testing::AddRing(L, Box(0, 0, 300000, 300000));
  testing::AddRing(L, testing::Reversed(Box(100000, 100000, 200000, 200000)));
  testing::AddRing(L, Box(400000, 0, 600000, 300000));
  testing::AddRing(V, Box(130000, -50000, 170000, 150000));
  Border original;
  original.CopyFrom(L);
  MSharedDataLayer layer;
  testing::MakeLayerRecord(layer, 2, {0, 0, 1});
  MBubblePackingPointFiller filler = MakeFiller();
  filler.Fill(layer, L, P, V, F, second);

  std::size_t onHole = 0, perIsland[2] = {0, 0};
  for (const PlacedPoint& p : testing::PointsOf(layer)) {
    ++perIsland[p.Island];
    const bool inIsland0 = p.X <= 300000 + kOnSide, inIsland1 = p.X >= 400000 - kOnSide;
    EXPECT_TRUE(p.Island == 0 ? inIsland0 : inIsland1) << p.X << ", " << p.Y << " in island " << p.Island;
    if (p.Island == 0 && p.Border && p.X >= 100000 && p.X <= 200000 && p.Y >= 100000 && p.Y <= 200000) ++onHole;
  }
  EXPECT_GT(perIsland[0], 0u);
  EXPECT_GT(perIsland[1], 0u);
  EXPECT_GT(onHole, 0u);
  EXPECT_EQ(filler.Statistics().UnassignedBubbles, 0u);
}

// The second square's contour map entry names no island record (an index
// beyond the list, or -1): its bubbles are counted, and none lands in an
// island, also not in the record that nothing names.
TEST(BubbleFiller, BubblesOfNoIslandAreCountedNotEmitted) {
  for (const int32_t entry : {5, -1}) {
    Border L, P, V, F, second;
    testing::AddRing(L, Box(0, 0, 300000, 300000));
    testing::AddRing(L, Box(400000, 0, 600000, 300000));
    MSharedDataLayer layer;
    testing::MakeLayerRecord(layer, 2, {0, entry});
    MBubblePackingPointFiller filler = MakeFiller();
    filler.Fill(layer, L, P, V, F, second);
    EXPECT_GT(layer.Islands[0].Points.Count, 0u) << entry;
    for (const PlacedPoint& p : testing::PointsOf(layer)) {
      EXPECT_EQ(p.Island, 0u) << entry;
      EXPECT_LE(p.X, 300000 + kOnSide) << entry;
    }
    EXPECT_GT(filler.Statistics().UnassignedBubbles, 0u) << entry;
    EXPECT_TRUE(layer.IsReady(ReadyPoints));
  }
}

}  // namespace
}  // namespace Vorpex
