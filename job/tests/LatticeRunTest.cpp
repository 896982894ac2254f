// Whole jobs judged on the lattice they build, looked at between the
// stages (job/RunObserver.h): the torus to a finished lattice; a resin
// plate's reinforcement candidates, reachable-border file and analysis; a
// slender blade's balancing points for any thread count; the torus's
// connections inside a no-support zone given as STL and as SLC.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "job/HardwareThreads.h"
#include "job/RunObserver.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/SlicedParts.h"
#include "mesh/SliceIO.h"
#include "mesh/tests/support/SliceFileWriting.h"
#include "mesh/tests/support/StlFixtures.h"
#include "mesh/tests/support/TorusStl.h"
#include "parameters/ParameterOverride.h"
#include "platform/TextConversion.h"
#include "points/ReinforcementAnalysis.h"
#include "points/tests/support/PointStageFixtures.h"
#include "points/tests/support/ReinforcementFixtures.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::JobPtr;
using testing::NewJob;
using testing::RecordingLogger;
using testing::TempFolder;

// The quick parameter set with the changes ("Name=value").
VyrVorpexParameters Changed(const std::vector<std::string>& changes) {
  VyrVorpexParameters set = testing::QuickParameters();
  for (const std::string& change : changes) {
    std::string error;
    EXPECT_TRUE(ApplyParameterOverride(set, change, error)) << error;
  }
  return set;
}

// The torus (major radius 40 mm, minor 15 mm) centred at (100, 100) mm
// with its lowest point 5 mm above a 200 mm platform, cut every 0.5 mm,
// under 3 mm diamonds without a foundation: the lattice stands on the
// platform, its levels 1.5 mm apart reaching under the down-facing rim,
// which lies within 2 mm of the torus's lowest point.
const std::vector<std::string> kTorusRun = {"Machine/BuildEnvelope/RectangularBuildEnvelope/MaxX=200",
                                            "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxY=200",
                                            "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxZ=100",
                                            "DiamondWidth=3", "LayerThickness=0.5", "FoundationType=None"};
std::string Torus() { return testing::MovedStl(testing::TorusStl(20000), 100, 100, 20); }

// Hands every look of the run to the test's functions (those set).
struct Looks : MRunObserver {
  std::function<void(MInput&, MDiamondGrid&, MReinforcementData&)> Initiated;
  std::function<void(MInput&, MDiamondGrid&, MReinforcementData&)> Classified;
  std::function<void(MInput&, MDiamondGrid&)> Generated;
  int Calls[3] = {0, 0, 0};

  void LatticeInitiated(MInput& input, MDiamondGrid& grid, MReinforcementData& data) override {
    ++Calls[0];
    if (Initiated) Initiated(input, grid, data);
  }
  void LatticeClassified(MInput& input, MDiamondGrid& grid, MReinforcementData& data) override {
    ++Calls[1];
    if (Classified) Classified(input, grid, data);
  }
  void GridGenerated(MInput& input, MDiamondGrid& grid) override {
    ++Calls[2];
    if (Generated) Generated(input, grid);
  }
};

// One job of the part (and its zone) with the set on the given number of
// threads, writing its supports into the folder, looked at by looks. True
// when the run succeeded; a run that hangs fails the test.
bool RunJob(const TempFolder& dir, const std::wstring& part, const VyrVorpexParameters& set, uint32_t threads,
            Looks& looks, const std::wstring& zone = {}) {
  std::future<bool> result = std::async(std::launch::async, [&] {
    ScopedHardwareThreads scoped(threads);
    JobPtr job = NewJob(set);
    job->AddPart(part.c_str(), nullptr, nullptr, nullptr, zone.empty() ? nullptr : zone.c_str());
    job->AddOutput(dir.WideFile("supports.stl"), 0);
    job->Observer = &looks;
    RecordingLogger logger;
    const bool ok = job->Run(&logger);
    EXPECT_TRUE(ok) << testing::ErrorText(logger);
    return ok;
  });
  if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the run hangs";
    return false;
  }
  return result.get();
}

uint64_t PointsOf(const MSharedData& part) {
  const std::vector<std::size_t> counts = testing::PointCounts(part);
  return std::accumulate(counts.begin(), counts.end(), uint64_t{0});
}

uint64_t CandidatesLeftIn(const MSharedData& part) {
  uint64_t left = 0;
  for (const MSharedDataLayer& layer : part.Layers()) {
    for (const MIslandRecord& island : layer.Islands) left += island.ReinforcementCandidates.Count;
  }
  return left;
}

// A grid connection ends on a joined lattice node that keeps members.
void ExpectGridJoinOnJoinedNode(const MDiamondGrid& g, const MUpwardsConnection& c) {
  const MConnectionPoint& end = c.Points.back();
  const int64_t k = (int64_t{end.Z} - g.LatticeBottomZ) / g.VerticalPitch - 1;
  const int64_t column = (int64_t{end.X} - g.ColumnOriginX) / g.HalfDiamondWidth;
  const int64_t row = (int64_t{end.Y} - g.RowOriginY) / g.HalfDiamondWidth;
  ASSERT_TRUE(k >= 0 && k < int64_t(g.LevelCount) && column >= 0 && column < int64_t(g.CellsPerRow) && row >= 0 &&
              row < int64_t(g.RowCount));
  const Cell& node = g.LevelCells[k][uint64_t(row) * g.CellsPerRow + uint64_t(column)];
  EXPECT_TRUE(node.Has(Cell::GridJoin));
  EXPECT_TRUE(node.Has(Cell::GroupA));
}

TEST(LatticeRun, TorusReachesTheFinishedLattice) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "torus.stl", Torus());
  Looks looks;
  looks.Generated = [](MInput& input, MDiamondGrid& g) {
    EXPECT_EQ(g.State, LatticeStateFinal);
    EXPECT_EQ(g.Result, LatticeResultOk);
    const MSharedData& torus = *input.Parts.at(0).SharedData;
    EXPECT_TRUE(testing::AllLayersReady(torus, ReadyIslands | ReadyPoints | ReadyFinal));
    // Every support point is served by one classified upward connection.
    const uint64_t points = PointsOf(torus);
    EXPECT_GT(points, 10u);
    EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), points);
    uint64_t gridJoins = 0;
    const auto check = [&](const MUpwardsConnection& c) {
      EXPECT_NE(c.Kind, Unclassified);
      EXPECT_GE(c.Points.size(), 2u);
      if (c.Kind != UGr2P) return;
      ++gridJoins;
      ExpectGridJoinOnJoinedNode(g, c);
    };
    for (const MUpwardsConnection& c : g.RegularConnections) check(c);
    for (const MUpwardsConnection& c : g.VerticalConnections) check(c);
    // The torus hovers over the platform with the lattice under it: most
    // points join the lattice.
    EXPECT_GT(2 * gridJoins, points);
    // The foundation stands under the lattice.
    uint64_t foundation = 0;
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) foundation += (g.Columns[i].Marks & ColumnRecord::FoundationNode) != 0;
    EXPECT_GT(foundation, 0u);
  };
  ASSERT_TRUE(RunJob(dir, part, Changed(kTorusRun), 2, looks));
  EXPECT_EQ(looks.Calls[2], 1);
}

// A 20 x 20 mm plate, 2 mm thick, 30 mm above the platform, sliced in the
// middle of 0.25 mm layers, under the default (resin) lattice with its grid
// foundation.
const std::vector<std::string> kPlateRun = {"LayerThickness=0.25", "SlicePosition=Middle"};
std::string Plate() { return test::BinaryStl(Box(100, 100, 30, 120, 120, 32)); }

// Every landed candidate lies in its island's section (boundary included)
// and carries its layer's z; the count of them.
uint64_t ExpectCandidatesInTheirIslands(MSharedData& part) {
  uint64_t landed = 0;
  Border section;
  for (uint64_t k = 0; k < part.LayerCount(); ++k) {
    const MSharedDataLayer& layer = part.Layers()[k];
    part.GetLayerBorder(section, k);
    for (size_t i = 0; i < layer.Islands.size(); ++i) {
      for (const auto* e = layer.Islands[i].ReinforcementCandidates.First; e != nullptr; e = e->Next, ++landed) {
        const MSupportPoint& p = e->Data;
        EXPECT_EQ(p.Z, layer.Z);
        bool inOuter = false, inHole = false;
        size_t contour = 0;
        for (const BorderContour* c = section.FirstContour; c != nullptr; c = c->Next, ++contour) {
          if (contour >= layer.ContourMap.size() || layer.ContourMap[contour] != static_cast<int32_t>(i)) continue;
          const int at = c->ClassifyPoint(p.X, p.Y);
          if (c->Orientation == 1) inOuter = inOuter || at != 2;
          else inHole = inHole || at == 1;
        }
        EXPECT_TRUE(inOuter && !inHole) << "layer " << k << " island " << i << ": (" << p.X << ", " << p.Y << ")";
      }
    }
  }
  return landed;
}

// Before the analysis, which takes the candidates out of the islands: the
// classification beside the sweep and the reachable-border file connected
// the plate, the candidates the lattice listed landed in their islands,
// and the file answers for the plate's layers. After it no candidate is
// left and the run succeeds (a failed analysis fails it with its code).
TEST(LatticeRun, ResinPlateCandidatesLandInsideTheirIslandsBeforeTheAnalysis) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "plate.stl", Plate());
  Looks looks;
  uint64_t listed = 0, landed = 0;
  looks.Initiated = [&](MInput&, MDiamondGrid&, MReinforcementData& data) {
    for (const ReinforcementLevel& level : data.Levels) listed += level.Candidates.Count;
  };
  looks.Classified = [&](MInput& input, MDiamondGrid& grid, MReinforcementData& data) {
    EXPECT_EQ(grid.State, LatticeStateClassified);
    EXPECT_FALSE(grid.RegularConnections.empty() && grid.VerticalConnections.empty());
    MSharedData& plate = *input.Parts.at(0).SharedData;
    EXPECT_TRUE(testing::AllLayersReady(plate, ReadyReinforcementSwept));
    landed = ExpectCandidatesInTheirIslands(plate);
    // Nothing is left in a level list that the layers reached.
    for (const ReinforcementLevel& level : data.Levels) {
      if (level.Z <= plate.Layers().back().Z) {
        EXPECT_EQ(level.Candidates.Count, 0u) << "level at " << level.Z;
      }
    }
    EXPECT_FALSE(grid.ReachableBorderPath.empty());
    Border reach;
    {
      std::lock_guard<std::mutex> lock(ReachableBorderQueryMutex());
      ASSERT_TRUE(grid.QueryReachableBorder(reach, plate.Layers()[1].Z));
    }
    EXPECT_GT(reach.ContourCount, 0);
  };
  uint64_t left = 1;
  looks.Generated = [&](MInput& input, MDiamondGrid&) { left = CandidatesLeftIn(*input.Parts.at(0).SharedData); };
  ASSERT_TRUE(RunJob(dir, part, Changed(kPlateRun), 2, looks));
  EXPECT_EQ(looks.Calls[0], 1);
  EXPECT_EQ(looks.Calls[1], 1);
  EXPECT_GT(listed, 0u);
  EXPECT_GT(landed, 0u);
  EXPECT_LE(landed, listed);
  EXPECT_EQ(left, 0u) << "the analysis takes every landed candidate";
}

// A tall slender resin blade (1 x 4 mm, 50 mm tall, 10 mm above the
// platform) with the lattice's reachable-border query: its contacts alone
// do not hold it against the recoater, so the analysis adds balancing
// points on the reachable rim, the same ones on one and on eight threads.
TEST(LatticeRun, SlenderPartGetsTheSameBalancingPointsOnOneAndEightThreads) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "blade.stl", test::BinaryStl(Box(100, 100, 10, 101, 104, 60)));
  const VyrVorpexParameters set = Changed({"LayerThickness=0.5", "SlicePosition=Middle"});
  std::vector<testing::AnalysedPoint> first;
  for (uint32_t threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    Looks looks;
    uint64_t listed = 1;
    std::vector<testing::AnalysedPoint> analysed;
    looks.Initiated = [&](MInput&, MDiamondGrid&, MReinforcementData& data) {
      listed = 0;
      for (const ReinforcementLevel& level : data.Levels) listed += level.Candidates.Count;
    };
    looks.Generated = [&](MInput& input, MDiamondGrid&) {
      analysed = testing::AnalysedPointsOf(*input.Parts.at(0).SharedData);
    };
    ASSERT_TRUE(RunJob(dir, part, set, threads, looks));
    const std::vector<testing::AnalysedPoint> balancing = testing::OfCategory(analysed, MSupportPoint::CategoryBalancing);
    EXPECT_FALSE(balancing.empty());
    // No lattice node stands under the blade: every point added comes from
    // the reachable-border file.
    EXPECT_EQ(listed, 0u);
    for (const testing::AnalysedPoint& p : balancing) EXPECT_EQ(p.State, MSupportPoint::StateReachableBorder);
    if (threads == 1) first = analysed;
    else EXPECT_TRUE(analysed == first);
  }
}

// An SLC zone: the ring on every layer at the given z values (internal units).
std::wstring WriteZone(const TempFolder& dir, const std::string& name, const std::vector<int32_t>& zs,
                       const std::vector<testing::XY>& ring) {
  const std::wstring path = dir.WideFile(name);
  std::vector<std::unique_ptr<M2DSlice>> slices;
  std::vector<std::vector<M2DSlice*>> written;
  for (const int32_t z : zs) {
    auto& slice = slices.emplace_back(std::make_unique<M2DSlice>());
    testing::SetSliceZ(*slice, z);
    testing::AddRing(slice->Contours, ring);
    written.push_back({slice.get()});
  }
  std::unique_ptr<I2DSliceIO> io = CreateSliceIO(4);
  MSliceLayerKind kind;
  kind.HatchSpacingX = kind.HatchSpacingY = 3000;
  EXPECT_TRUE(io && testing::WriteSliceFile(*io, path, written, {&kind}, 1));
  return path;
}

// The zone covers the torus's half with x below 100 mm, as an STL box and
// as SLC layers on the part's layer grid: the connections of the points
// well inside it go and are counted, those well outside stay, the same
// for both forms.
TEST(LatticeRun, TorusConnectionsInAZoneAreRemoved) {
  TempFolder dir;
  const std::wstring part = testing::WriteFile(dir, "torus.stl", Torus());
  const std::wstring zoneStl = testing::WriteFile(dir, "zone.stl", test::BinaryStl(Box(40, 40, 0, 100, 160, 60)));
  std::vector<int32_t> zs;
  for (int k = 1; k <= 120; ++k) zs.push_back(5000 * k);
  const std::wstring zoneSlc = WriteZone(dir, "zone.slc", zs, testing::Rectangle(400000, 400000, 1000000, 1600000));
  // Powder without suction: no reinforcement points, so that every
  // connection is one of the counted points. The STL zone is sliced like a
  // part, with the beam compensation: its layers are the box narrowed by
  // half the beam diameter (0.1 mm) on every side, while the SLC layers are
  // the box itself. With the resin's suction reinforcement two vertical
  // connections stand at x = 99.9999 mm, in that band, which the SLC zone
  // removes and the sliced STL zone keeps.
  std::vector<std::string> changes = kTorusRun;
  changes.insert(changes.end(), {"Material/Type=Powder", "MaxSuctionPressure=0"});
  const VyrVorpexParameters set = Changed(changes);
  std::vector<uint64_t> removed;
  for (const std::wstring& zone : {zoneStl, zoneSlc}) {
    SCOPED_TRACE(Platform::WStringToUtf8(zone));
    Looks looks;
    looks.Generated = [&](MInput& input, MDiamondGrid& g) {
      uint64_t points = 0, inside = 0, nearInside = 0;
      for (const MSharedDataLayer& layer : input.Parts.at(0).SharedData->Layers()) {
        for (const MIslandRecord& island : layer.Islands) {
          for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
            ++points;
            inside += e->Data.X < 970000 ? 1 : 0;
            nearInside += e->Data.X < 1030000 ? 1 : 0;
          }
        }
      }
      const uint64_t connections = g.RegularConnections.size() + g.VerticalConnections.size();
      EXPECT_GT(inside, 5u);
      EXPECT_LT(nearInside, points);
      EXPECT_EQ(g.IgnoredConnectionCount, points - connections);
      EXPECT_GE(g.IgnoredConnectionCount, inside);
      EXPECT_LE(g.IgnoredConnectionCount, nearInside);
      removed.push_back(g.IgnoredConnectionCount);
    };
    ASSERT_TRUE(RunJob(dir, part, set, 2, looks, zone));
  }
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed.front(), removed.back()) << "the STL zone sliced on the part's grid trims as the SLC zone";
}

}  // namespace
}  // namespace Vorpex
