// ClassifyConnections on parts made of plates, with support points placed
// and marked by hand: the connections made per point, the gusset pairs,
// closed stems, the waits for layers, abort, open contours and the same
// lattice for any team size.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::ClassificationState;
using testing::HoveringPlate;
using testing::kPlateFirstZ;
using testing::kPlateLayerStep;
using testing::PlateLattice;
using testing::PlateLayers;
using testing::SetBaseParameters;
using testing::SlicedParts;
using testing::StackedPlates;

using Leg = MConnectionLeg;
using namespace std::chrono_literals;

// The upward connections that serve point p.
std::vector<const MUpwardsConnection*> ConnectionsOf(const MDiamondGrid& g, const MSupportPoint& p) {
  std::vector<const MUpwardsConnection*> out;
  for (const MUpwardsConnection& c : g.RegularConnections) {
    if (c.SupportPoint == &p) out.push_back(&c);
  }
  for (const MUpwardsConnection& c : g.VerticalConnections) {
    if (c.SupportPoint == &p) out.push_back(&c);
  }
  return out;
}

MSupportPoint* FindPoint(MSharedData& part, int32_t x, int32_t y) {
  for (MSharedDataLayer& layer : part.Layers()) {
    for (MIslandRecord& island : layer.Islands) {
      for (auto* e = island.Points.First; e != nullptr; e = e->Next) {
        if (e->Data.X == x && e->Data.Y == y) return &e->Data;
      }
    }
  }
  return nullptr;
}

// Runs the classification on a thread of its own and waits for it at most
// `limit`; false when it has not ended by then (it is then left running).
bool ClassifyWithin(MDiamondGrid& g, bool final, std::chrono::milliseconds limit,
                    std::future<void>* pending = nullptr) {
  std::future<void> done = std::async(std::launch::async, [&g, final] { g.ClassifyConnections(final); });
  const bool ended = done.wait_for(limit) == std::future_status::ready;
  if (pending != nullptr) *pending = std::move(done);
  return ended;
}

TEST(ClassifyConnections, EveryNormalPointOfTheHoveringPlateGetsOneConnection) {
  auto plate = HoveringPlate();
  ASSERT_TRUE(plate->Ok());
  MDiamondGrid& g = plate->Grid();
  g.ClassifyConnections(false);
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_EQ(g.State, LatticeStateInitiated);
  EXPECT_EQ(g.RegularConnections.size(), 15u);
  EXPECT_EQ(g.VerticalConnections.size(), 1u);
  for (const MUpwardsRegularConnection& c : g.RegularConnections) {
    EXPECT_EQ(c.Type, ConnectionRegular);
    EXPECT_EQ(c.Flags2 & MUpwardsConnection::Pending, 0);
    // Nothing stands below the plate but the lattice: every connection
    // lands on nodes of its join level and may join the grid.
    EXPECT_EQ(c.JoinZ, 60000);
    EXPECT_NE(c.SupportPoint->ConnectionBits & 0x02, 0);
  }
  const MUpwardsVerticalConnection& v = g.VerticalConnections.front();
  EXPECT_EQ(v.Type, ConnectionVertical);
  EXPECT_EQ(v.SupportPoint->X, 1025000);
}

// A gusset point makes its straight and its offset candidate (two leg
// blocks), and its batch keeps one of them as a regular connection: the
// straight one, as it reaches its full width on the free plate.
TEST(ClassifyConnections, GussetPointKeepsOneOfItsTwoCandidates) {
  auto plate = HoveringPlate();
  ASSERT_TRUE(plate->Ok());
  MDiamondGrid& g = plate->Grid();
  MSupportPoint* gusset = FindPoint(plate->Part(), 975000, 975000);
  ASSERT_NE(gusset, nullptr);
  g.ClassifyConnections(false);
  EXPECT_EQ(std::distance(g.SweepScratch.begin(), g.SweepScratch.end()), 16);
  const std::vector<const MUpwardsConnection*> kept = ConnectionsOf(g, *gusset);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->Type, ConnectionRegular);
  EXPECT_EQ(kept[0]->Flags2 & MUpwardsConnection::Offset, 0);
  EXPECT_EQ(kept[0]->Points[0].X, 975000);
  EXPECT_NE(gusset->ConnectionBits, 0);
}

// The first run connects normal points only; the final run then takes the
// reinforcement points as well.
TEST(ClassifyConnections, FirstRunSkipsReinforcementPoints) {
  for (const uint8_t category : {MSupportPoint::CategoryBalancing, MSupportPoint::CategorySuction}) {
    SCOPED_TRACE(int(category));
    auto plate = HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    MDiamondGrid& g = plate->Grid();
    MSupportPoint* p = FindPoint(plate->Part(), 1075000, 1075000);
    ASSERT_NE(p, nullptr);
    p->Category = category;
    g.ClassifyConnections(false);
    EXPECT_TRUE(ConnectionsOf(g, *p).empty());
    EXPECT_EQ(p->ConnectionBits, 0);
    EXPECT_EQ(g.RegularConnections.size(), 14u);
    g.ClassifyConnections(true);
    ASSERT_EQ(ConnectionsOf(g, *p).size(), 1u);
    EXPECT_EQ(ConnectionsOf(g, *p)[0]->Category, category);
    EXPECT_EQ(g.RegularConnections.size(), 15u);
    EXPECT_EQ(g.Result, LatticeResultOk);
  }
}

// Over the lower plate a stem runs into the part before its join: the
// connection becomes part to part with bit 3. Over the overhang it reaches
// the lattice.
TEST(ClassifyConnections, ClosedStemOverALowerPartIsPartToPart) {
  auto plates = StackedPlates();
  ASSERT_TRUE(plates->Ok());
  MSupportPoint& over = plates->AddPoint(50, 1000000, 1000000);
  MSupportPoint& overhang = plates->AddPoint(50, 1110000, 1000000);
  plates->MarkAllReady();
  MDiamondGrid& g = plates->Grid();
  g.ClassifyConnections(false);
  ASSERT_EQ(g.Result, LatticeResultOk);
  ASSERT_EQ(ConnectionsOf(g, over).size(), 1u);
  const MUpwardsConnection& closed = *ConnectionsOf(g, over)[0];
  EXPECT_NE(closed.Stem.LegFlags & Leg::LegClosed, 0);
  EXPECT_EQ(closed.Kind, UP2P);
  EXPECT_EQ(over.ConnectionBits, 0x08);
  ASSERT_EQ(ConnectionsOf(g, overhang).size(), 1u);
  const MUpwardsConnection& free = *ConnectionsOf(g, overhang)[0];
  EXPECT_EQ(free.Stem.LegFlags & Leg::LegClosed, 0);
  EXPECT_NE(free.Kind, UP2P);
  EXPECT_EQ(overhang.ConnectionBits & 0x01, 0);
}

// A part-to-part point's contact is snapped to the nearest node column in
// a rotated lattice, and used as stored in an unrotated one.
TEST(ClassifyConnections, PartToPartContactIsSnappedToANodeColumnWhenRotated) {
  for (const double rotation : {0.0, 30.0}) {
    SCOPED_TRACE(rotation);
    PlateLattice plate({{900000, 900000, 1100000, 1100000, 0, 29}}, 30, rotation);
    ASSERT_TRUE(plate.Ok());
    MSupportPoint& p = plate.AddPoint(0, 1003000, 1007000);
    p.State = MSupportPoint::StateLatticeCandidate;
    p.StateByte = 1;
    plate.MarkAllReady();
    MDiamondGrid& g = plate.Grid();
    g.ClassifyConnections(false);
    ASSERT_EQ(g.VerticalConnections.size(), 1u);
    const MConnectionPoint& contact = g.VerticalConnections.front().Points[0];
    if (rotation == 0.0) {
      EXPECT_EQ(contact.X, 1003000);
      EXPECT_EQ(contact.Y, 1007000);
      continue;
    }
    EXPECT_EQ((contact.X - g.ColumnOriginX) % g.HalfDiamondWidth, 0);
    EXPECT_EQ((contact.Y - g.RowOriginY) % g.HalfDiamondWidth, 0);
    // The nearest column: within half a node pitch of the rotated point.
    int32_t x = 0;
    int32_t y = 0;
    g.Rotation.ToLattice(p.X, p.Y, x, y);
    EXPECT_LE(std::abs(contact.X - x), g.HalfDiamondWidth / 2);
    EXPECT_LE(std::abs(contact.Y - y), g.HalfDiamondWidth / 2);
  }
}

TEST(ClassifyConnections, WithoutSupportPointsTheListsStayEmptyAndTheProgressCompletes) {
  PlateLattice plate({{900000, 900000, 1100000, 1100000, 0, 29}}, 30);
  ASSERT_TRUE(plate.Ok());
  plate.MarkAllReady();
  MDiamondGrid& g = plate.Grid();
  g.ClassifyConnections(false);
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_TRUE(g.RegularConnections.empty());
  EXPECT_TRUE(g.VerticalConnections.empty());
  // The part marking's slot and the classification's, 0.25 each.
  EXPECT_GE(g.Progress.Percent.load(), 50.0);
}

TEST(ClassifyConnections, OutsideStatesThreeToFiveItOnlySetsStateZero) {
  MDiamondGrid g;
  g.State = LatticeStateSetUp;
  g.ClassifyConnections(false);
  EXPECT_EQ(g.State, LatticeStateError);
  EXPECT_EQ(g.Result, LatticeResultUninitialized);
}

// A layer that never becomes final keeps the sweep waiting until an abort.
// The abort comes once the sweep sleeps on layer 12's marks. The point on
// layer 12 gets no connection: the sweep never goes past the wait.
TEST(ClassifyConnections, AbortWhileWaitingForALayerGivesCode18) {
  PlateLattice plate({{900000, 900000, 1100000, 1100000, 0, 29}}, 30);
  ASSERT_TRUE(plate.Ok());
  plate.AddPoint(0, 1000000, 1000000);
  plate.AddPoint(12, 1000000, 1000000);
  std::vector<MSharedDataLayer>& layers = plate.Part().Layers();
  for (size_t i = 0; i < layers.size(); ++i) {
    layers[i].MarkReady(i == 12 ? uint32_t{ReadyIslands | ReadyPoints} : uint32_t{ReadyIslands | ReadyPoints | ReadyFinal});
  }
  MDiamondGrid& g = plate.Grid();
  ScopedAbortRequest abort(false);
  std::future<void> running = std::async(std::launch::async, [&g] { g.ClassifyConnections(false); });
  // The bound only ends a test whose sweep never waits; it is no timing.
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  bool waiting = false;
  while (!(waiting = layers[12].HasSleepers()) && running.wait_for(0s) == std::future_status::timeout &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::yield();
  }
  abort.Raise();
  const bool ended = running.wait_for(60s) == std::future_status::ready;
  if (!ended) plate.MarkAllReady();  // lets a wait that ignores the abort end
  running.wait();
  ASSERT_TRUE(waiting) << "the sweep did not wait for layer 12";
  ASSERT_TRUE(ended) << "the abort did not end the wait";
  EXPECT_EQ(g.Result, LatticeResultAborted);
  // The point below the waiting layer got its connection, swept before the wait.
  ASSERT_EQ(g.RegularConnections.size(), 1u);
  EXPECT_EQ(g.RegularConnections.front().SupportPoint->Z, layers[0].Z);
  EXPECT_EQ(g.RegularConnections.front().Flags2 & MUpwardsConnection::Pending, 0);
}

// A second part that starts one layer above layer 0 of the first: layer 0
// is gathered only once the islands of layer 1 are marked in both parts.
TEST(ClassifyConnections, WaitsForTheIslandsOfAPartStartingOneLayerAbove) {
  testing::ScopedLatticeGlobals keep;
  SlicedParts lower(PlateLayers({{900000, 900000, 1100000, 1100000, 0, 29}}, 30), kPlateFirstZ, kPlateLayerStep);
  SlicedParts upper(PlateLayers({{1200000, 900000, 1300000, 1000000, 0, 19}}, 20), kPlateFirstZ + kPlateLayerStep,
                    kPlateLayerStep);
  ASSERT_TRUE(lower.Ok() && upper.Ok());
  MMultipleSharedDataWrapper both;
  ASSERT_TRUE(both.AddPart(&lower.Part(), false));
  ASSERT_TRUE(both.AddPart(&upper.Part(), false));
  MDiamondGrid g;
  SetBaseParameters(g);
  ASSERT_TRUE(g.InitiateGrid(both, nullptr)) << g.Result;
  MSharedDataLayer& first = lower.Part().Layers()[0];
  first.Islands.emplace_back();
  MSupportPoint& p = first.Islands.front().Points.AppendNew();
  p.X = p.Y = 1000000;
  p.Z = first.Z;
  lower.Part().MarkAllLayersReady(ReadyIslands | ReadyPoints | ReadyFinal);
  std::vector<MSharedDataLayer>& layers = upper.Part().Layers();
  for (size_t i = 0; i < layers.size(); ++i) {
    layers[i].MarkReady(i == 0 ? uint32_t{ReadyPoints | ReadyFinal} : uint32_t{ReadyIslands | ReadyPoints | ReadyFinal});
  }
  std::future<void> running;
  ASSERT_FALSE(ClassifyWithin(g, false, 100ms, &running));
  EXPECT_EQ(p.ConnectionBits, 0);
  layers[0].MarkReady(ReadyIslands);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_EQ(ConnectionsOf(g, p).size(), 1u);
}

// An open contour in a layer the batch sweeps: code 6, the batch ends with
// its connections unfinished, and the call returns.
TEST(ClassifyConnections, OpenContourInASweptLayerGivesCode6) {
  auto plate = HoveringPlate();
  ASSERT_TRUE(plate->Ok());
  // The plate's layers, layer 2 with its corners cut (a four-point open
  // polyline would be simplified away) and written open.
  std::vector<testing::Rings> layers = PlateLayers({{900000, 900000, 1100000, 1100000, 0, 29}}, 30);
  layers[2] = {{{900000, 910000}, {900000, 1090000}, {910000, 1100000}, {1090000, 1100000}, {1100000, 1090000},
                {1100000, 910000}, {1090000, 900000}, {910000, 900000}}};
  SlicedParts open(layers, kPlateFirstZ, kPlateLayerStep, 0, 2);
  ASSERT_TRUE(open.Ok());
  MSharedDataLayer& first = open.Part().Layers()[0];
  first.Islands.emplace_back();
  MSupportPoint& p = first.Islands.front().Points.AppendNew();
  p.X = p.Y = 1000000;
  p.Z = first.Z;
  open.Part().MarkAllLayersReady(ReadyIslands | ReadyPoints | ReadyFinal);
  MDiamondGrid& g = plate->Grid();
  g.Parts = &open.Wrapper();
  std::future<void> running;
  ASSERT_TRUE(ClassifyWithin(g, false, 10s, &running));
  EXPECT_EQ(g.Result, LatticeResultNonManifold);
  ASSERT_EQ(g.RegularConnections.size(), 1u);
  EXPECT_EQ(g.RegularConnections.front().Kind, Unclassified);
  EXPECT_NE(g.RegularConnections.front().Flags2 & MUpwardsConnection::Pending, 0);
  EXPECT_EQ(p.ConnectionBits, 0);
}

// The rows run on a team, the evaluations after each region in row order:
// cells, lists and result bits are the same for 1, 2 and 8 threads.
TEST(ClassifyConnections, SameLatticeForOneTwoAndEightThreads) {
  std::vector<int64_t> first;
  for (const int32_t team : {1, 2, 8}) {
    SCOPED_TRACE(team);
    auto plate = HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    plate->Grid().TeamSize = team;
    plate->Grid().ClassifyConnections(false);
    ASSERT_EQ(plate->Grid().Result, LatticeResultOk);
    const std::vector<int64_t> state = ClassificationState(*plate);
    if (team == 1) {
      first = state;
    } else {
      EXPECT_TRUE(state == first);
    }
  }
}

}  // namespace
}  // namespace Vorpex
