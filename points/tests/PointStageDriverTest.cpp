// The point stage run as the job runs it, through the engine driver: STL
// part, slicing, islands beside points beside the contact window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/TorusStl.h"
#include "bench/driver/EngineDriver.h"
#include "geometry/Offsetter.h"
#include "mesh/SharedData.h"
#include "platform/Abort.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "points/tests/support/FillerFixtures.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using Driver::MDriverSettings;
using Driver::MPartRun;
using testing::Box;
using testing::FinalPoint;
using testing::TempFolder;

// 0.25 mm layers, middle slicing.
MDriverSettings QuickSettings() {
  MDriverSettings s;
  // Lengths are in units of 1/10000 mm, so 2500 is 0.25 mm. Fields not set here keep the driver's
  // defaults.
  s.LayerThickness = 2500;
  s.SlicePosition = 1;
  return s;
}

struct DriverPart {
  // Ends up in the test's name, so it has to be unique among the parts and hold only letters,
  // digits and underscores.
  const char* Label;
  std::vector<test::Facet> Facets;
};

// The point cache test picks the stacked plates by index 1, so inserting a part before them
// changes what that test runs on.
std::vector<DriverPart> Parts() {
  return {
      // 1 mm thick, hovering 2 mm above the platform.
      {"hovering_plate", Box(0, 0, 2, 10, 10, 3)},
      // A wider plate on a smaller one: its rim overhangs by 5 mm.
      {"stacked_plates", testing::Joined({Box(0, 0, 0, 5, 5, 1), Box(-5, -5, 1, 10, 10, 2)})},
      {"cube", test::Cube(5.0f, {0, 0, 1})},
  };
}

class DriverThreads : public ::testing::TestWithParam<DriverPart> {};

// The classification's thread count changes nothing the later stages see.
TEST_P(DriverThreads, FinalPointsAreTheSameForOneTwoAndEightClassifierThreads) {
  const DriverPart& part = GetParam();
  TempFolder dir;
  const std::wstring stl = testing::WriteStl(dir, "part.stl", test::BinaryStl(part.Facets));
  std::vector<FinalPoint> first;
  // The count of 1 has to come first: its run fills the reference that the runs with 2 and 8 are
  // compared to.
  for (uint32_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    MDriverSettings settings = QuickSettings();
    settings.ClassifierThreads = threads;
    MPartRun run(settings);
    ASSERT_EQ(run.RunPointStage(stl), 0);
    EXPECT_TRUE(testing::AllLayersReady(run.Part(), ReadyIslands | ReadyPoints | ReadyFinal));
    const std::vector<FinalPoint> points = testing::FinalPointsOf(run.Part());
    // Two empty lists would compare equal, so a run without points must fail here.
    ASSERT_FALSE(points.empty());
    if (threads == 1) {
      first = points;
    } else {
      EXPECT_TRUE(points == first);
    }
  }
}

// ValuesIn copies the parts, so the temporary vector from Parts() need not outlive this statement.
INSTANTIATE_TEST_SUITE_P(Parts, DriverThreads, ::testing::ValuesIn(Parts()),
                         [](const auto& info) { return std::string(info.param.Label); });

// What the point cache keeps of a point: position, layer z, island and the
// border and anchor flags.
struct CachedPoint {
  uint64_t Layer;
  std::size_t Island;
  int32_t X, Y, Z;
  uint8_t Flags;
  bool operator==(const CachedPoint&) const = default;
};

std::vector<CachedPoint> CachedView(const MSharedData& part) {
  std::vector<CachedPoint> out;
  for (const FinalPoint& p : testing::FinalPointsOf(part)) {
    // The mask keeps the two lowest flag bits, so 7 becomes 3. Points read back from the cache
    // lack the other bits, and comparing those would fail.
    out.push_back({p.Layer, p.Island, p.X, p.Y, p.Z, static_cast<uint8_t>(p.Flags & 3)});
  }
  return out;
}

TEST(PointStageDriver, RunFromThePointCacheOfAnEarlierRunGivesTheSameFinalPoints) {
  TempFolder dir;
  const std::wstring stl = testing::WriteStl(dir, "part.stl", test::BinaryStl(Parts()[1].Facets));
  // Lies in the fresh temporary folder, so the first run finds no cache there and has to compute
  // its points.
  const std::wstring cache = dir.WideFile("part.vorpex_pnts");
  std::vector<CachedPoint> computed;
  {
    // The block destroys this run before the cache is read; the later runs share only the files
    // and the copied view with it.
    MPartRun run(QuickSettings());
    ASSERT_EQ(run.RunPointStage(stl, cache), 0);
    EXPECT_FALSE(run.PointsReused());
    computed = CachedView(run.Part());
    ASSERT_FALSE(computed.empty());
    ASSERT_TRUE(std::filesystem::exists(dir.Path() / "part.vorpex_pnts"));
  }
  struct Row {
    const char* Label;
    int32_t XYOffset;
    bool Reused;
  } rows[] = {{"same settings", QuickSettings().XYOffset, true}, {"another XY offset", 2000, false}};
  // The row with the same settings goes first, so it reads the cache just as the first run left
  // it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    MDriverSettings settings = QuickSettings();
    settings.XYOffset = row.XYOffset;
    MPartRun run(settings);
    ASSERT_EQ(run.RunPointStage(stl, cache), 0);
    EXPECT_EQ(run.PointsReused(), row.Reused);
    EXPECT_TRUE(testing::AllLayersReady(run.Part(), ReadyIslands | ReadyPoints | ReadyFinal));
    // With another offset the points are computed anew and need not equal the earlier ones.
    if (row.Reused) {
      EXPECT_TRUE(CachedView(run.Part()) == computed);
    }
  }
}

// Every point lies in the outer contour of its island and in none of the
// island's holes; every part of a layer that reaches beyond the layer below
// grown by the larger of the overhang distance and the no-support offset
// (so that nothing below can carry it) holds a point.
TEST(PointStageDriver, TorusPointsLieInTheirIslandsAndEveryDownFacingRegionHasOne) {
  TempFolder dir;
  const std::wstring stl = testing::WriteStl(dir, "torus.stl", bench::TorusStl(20000));
  MDriverSettings settings;
  settings.LayerThickness = 5000;
  settings.ClassifierThreads = 2;
  MPartRun run(settings);
  ASSERT_EQ(run.RunPointStage(stl), 0);
  MSharedData& part = run.Part();
  ASSERT_GT(part.LayerCount(), 50u);  // 30 mm high, cut every 0.5 mm

  // At 30 degrees a surface moves out by 5000 / 0.57735 = 8660 units per layer, the fraction
  // dropped. The 5000 has to follow the layer thickness set above.
  const int32_t overhang = static_cast<int32_t>(5000 / std::tan(30 * M_PI / 180));
  const int32_t reach = std::max(overhang, settings.NoSupportOffset);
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
        // Counts contours in step with the list, because ContourMap gives a contour's island by
        // its position. The loop header advances it, so the continue below cannot put the two out
        // of step.
        std::size_t c = 0;
        for (const BorderContour* contour = layer.FirstContour; contour; contour = contour->Next, ++c) {
          if (record.ContourMap[c] != static_cast<int32_t>(i)) continue;
          // 1 means inside and 2 outside; any other result passes both checks below.
          const int inside = contour->ClassifyPoint(p.X, p.Y);
          if (contour->Orientation) {
            EXPECT_NE(inside, 2) << "outside its island: " << p.X << ", " << p.Y;
          } else {
            EXPECT_NE(inside, 1) << "in a hole of its island: " << p.X << ", " << p.Y;
          }
        }
      }
    }
    // Nothing lies below the first layer, so its whole section faces down.
    if (k == 0) {
      downFacing.CopyFrom(layer);
    } else {
      // A negative distance grows the border. With a reach of 8660, a rim 10000 units beyond the
      // layer below leaves a strip 1340 wide in the difference.
      OffsetBorder(below, grown, -reach);
      layer.Difference(grown, downFacing);
    }
    for (const BorderContour* c = downFacing.FirstContour; c; c = c->Next) {
      // The sum is twice the signed area: 1 mm^2 is 10000 x 10000 = 1e8 square units, hence the
      // 2e8. Holes bound no region of their own and are skipped.
      if (!c->Orientation || std::abs(testing::OrientationSum(*c)) < 2e8) continue;  // under 1 mm^2
      bool found = false;
      // A point of whichever island on this layer will do, and one on the contour itself counts
      // too.
      for (const testing::PlacedPoint& p : testing::PointsOf(record)) found = found || c->ClassifyPoint(p.X, p.Y) != 2;
      EXPECT_TRUE(found) << "a down-facing region without a point on layer " << k;
    }
    // Has to come last: the difference above needs the previous layer's border.
    below.CopyFrom(layer);
  }
  // Without a single point the checks inside the point loop would never have run.
  EXPECT_GT(total, 0u);
}

TEST(PointStageDriver, AbortMidRunEndsWithEighteenAndEveryMarkSet) {
  TempFolder dir;
  const std::wstring stl = testing::WriteStl(dir, "torus.stl", bench::TorusStl(20000));
  MDriverSettings settings;
  settings.LayerThickness = 2500;
  MPartRun run(settings);
  ScopedAbortRequest abort(false);
  // The explicit async policy starts a thread at once; a deferred run would not begin until get()
  // and wait_for would never report ready.
  std::future<int> result = std::async(std::launch::async, [&] { return run.RunPointStage(stl); });
  std::thread watcher([&] {
    // The deadline lets the watcher finish, and the join below return, even if progress never
    // reaches 20.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.PointsProgress() < 20.0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    abort.Raise();
  });
  // Longer than the watcher's 60 seconds, so even an abort raised at its deadline has about 30
  // seconds to take effect.
  const std::future_status status = result.wait_for(std::chrono::seconds(90));
  // Must precede the ASSERT, which returns on failure: destroying a thread that is still joinable
  // terminates the whole test program.
  watcher.join();
  ASSERT_EQ(status, std::future_status::ready) << "the run hangs after the abort";
  EXPECT_EQ(result.get(), 18);
  EXPECT_TRUE(testing::AllLayersReady(run.Part(), ReadyIslands | ReadyPoints | ReadyFinal));
}

TEST(PointStageDriver, InputFailuresGiveTheirCodes) {
  TempFolder dir;
  std::vector<test::Facet> open = test::Cube(2.0f);
  // Dropping two facets leaves edges with a facet on one side only, so the mesh is no longer
  // closed.
  open.erase(open.begin() + 4, open.begin() + 6);
  struct Row {
    const char* Label;
    std::string Bytes;
    int Code;
  } rows[] = {
      {"not an stl", "solid nothing", 5},
      {"open mesh", test::BinaryStl(open), 6},
      // One layer of 0.25 mm: the part needs two.
      {"one layer", test::BinaryStl(Box(0, 0, 0, 2, 2, 0.3f)), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    MPartRun run(QuickSettings());
    // Each row writes its own bytes to the same file name just before its run reads them.
    EXPECT_EQ(run.RunPointStage(testing::WriteStl(dir, "part.stl", row.Bytes)), row.Code);
  }
}

}  // namespace
}  // namespace Vorpex
