// GenerateGrid and the final pass sequence on plate parts (lattice/tests/
// support/ClassificationFixtures.h): the finished lattice, the support
// point check and the failure path.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <functional>
#include <memory>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/FinalPassSequence.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::ConnectionOf;

using testing::PlateLattice;

uint64_t GroupAMembers(const MDiamondGrid& g) {
  uint64_t n = 0;
  for (uint64_t k = 0; k < g.LevelCount; ++k) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) n += std::popcount(g.LevelCells[k][i].Bits & Cell::GroupA);
  }
  return n;
}

uint64_t PointCount(PlateLattice& lattice) {
  uint64_t n = 0;
  for (const MSharedDataLayer& layer : lattice.Part().Layers()) {
    for (const MIslandRecord& island : layer.Islands) n += island.Points.Count;
  }
  return n;
}

// Every point is served by one classified connection with a path.
void ExpectEveryPointServed(PlateLattice& lattice) {
  MDiamondGrid& g = lattice.Grid();
  for (const MSharedDataLayer& layer : lattice.Part().Layers()) {
    for (const MIslandRecord& island : layer.Islands) {
      for (const auto* e = island.Points.First; e != nullptr; e = e->Next) {
        const MUpwardsConnection* c = ConnectionOf(g, &e->Data);
        ASSERT_NE(c, nullptr) << e->Data.X << ", " << e->Data.Y;
        EXPECT_NE(c->Kind, Unclassified);
        EXPECT_GE(c->Points.size(), 2u);
      }
    }
  }
  EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), PointCount(lattice));
}

// The failure path's clean-up: the three lists empty, bits 0-31 of every
// cell 0.
void ExpectEmptied(const MDiamondGrid& g) {
  EXPECT_TRUE(g.RegularConnections.empty());
  EXPECT_TRUE(g.VerticalConnections.empty());
  EXPECT_TRUE(g.DownwardsConnections.empty());
  for (const uint64_t bits : testing::CellBits(g)) ASSERT_EQ(bits & Cell::LowWord, 0u);
}

// The hovering plate (nothing below it) finishes with every connection
// in the lattice, also with its interior built as columns or not coarsened.
TEST(FinalPasses, HoveringPlateReachesTheFinishedLattice) {
  struct Row {
    const char* Label;
    std::function<void(MDiamondGrid&)> Change;
  } rows[] = {
      {"as set up", [](MDiamondGrid&) {}},
      {"interior columns", [](MDiamondGrid& g) { g.MinimizePerforations = 1; }},
      {"no inner reduction", [](MDiamondGrid& g) { g.InnerHullReduction = 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    std::unique_ptr<PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    MDiamondGrid& g = plate->Grid();
    row.Change(g);
    // The set-up's column width limit holds for the envelope's top (100 mm).
    ASSERT_EQ(g.ColumnWidthLimit, 2u);
    ASSERT_TRUE(g.GenerateGrid()) << g.Result;
    EXPECT_EQ(g.State, LatticeStateFinal);
    EXPECT_EQ(g.Result, LatticeResultOk);
    // Derived again from the plate's underside (10 mm), the limit goes.
    EXPECT_EQ(g.ColumnWidthLimit, UINT64_MAX);
    ExpectEveryPointServed(*plate);
    MConnectionCounts counts;
    g.CountConnections(counts);
    const MConnectionCountGroup& normal = counts.Groups[CategoryNormal];
    EXPECT_EQ(normal.NP2P, 0u) << "no part below";
    EXPECT_EQ(normal.NDGu2P, 0u);
    EXPECT_EQ(normal.NUGr2P + normal.NUGu2P + normal.NUF2P, 16u);
    EXPECT_GT(GroupAMembers(g), 16u);
    EXPECT_TRUE(g.DownwardsConnections.empty());
    EXPECT_TRUE(MembersStayOnGrid(g));
  }
}

// Stacked plates: the point over the lower plate goes down onto it, the
// one over the overhang joins the lattice, the lower plate's points too.
TEST(FinalPasses, StackedPlatesReachTheFinishedLattice) {
  std::unique_ptr<PlateLattice> plates = testing::StackedPlates();
  ASSERT_TRUE(plates->Ok());
  MSupportPoint* over = &plates->AddPoint(50, 1000000, 1000000);
  MSupportPoint* overhang = &plates->AddPoint(50, 1110000, 1000000);
  MSupportPoint* partToPart = &plates->AddPoint(50, 1000000, 950000);
  partToPart->State = MSupportPoint::StateLatticeCandidate;
  partToPart->StateByte = 1;
  plates->AddPoint(0, 950000, 950000);
  plates->AddPoint(0, 1050000, 1050000);
  plates->MarkAllReady();
  MDiamondGrid& g = plates->Grid();
  g.ClassifyConnections(false);
  g.State = LatticeStateClassified;
  ASSERT_TRUE(g.GenerateGrid()) << g.Result;
  EXPECT_EQ(g.State, LatticeStateFinal);
  EXPECT_TRUE(MembersStayOnGrid(g));
  ExpectEveryPointServed(*plates);
  // The lower plate's top layer is 129 (z 129000 up to 130000).
  for (const MSupportPoint* p : {over, partToPart}) {
    const MUpwardsConnection* c = ConnectionOf(g, p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Kind, UP2P);
    EXPECT_LE(c->Points.back().Z, 130000);
    EXPECT_GE(c->Points.back().Z, 125000);
  }
  const MUpwardsConnection* c = ConnectionOf(g, overhang);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Kind == UGr2P || c->Kind == UGu2P) << int(c->Kind);
  EXPECT_LT(c->Points.back().Z, 130000);
}

// The support point check of GenerateGrid on the hovering plate.
TEST(FinalPasses, GenerateGridChecksTheSupportPoints) {
  struct Row {
    const char* Label;
    bool Points;
    int32_t ExtraX;  // 0: no extra point
    int32_t Result;
  } rows[] = {
      {"no point", false, 0, LatticeResultNoSupportPoints},
      {"one point one unit outside the platform shrunk by the top half width", true, 2000000 - 2000 + 1,
       LatticeResultNoRoomForSupport},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    std::unique_ptr<PlateLattice> plate =
        row.Points ? testing::HoveringPlate()
                   : std::make_unique<PlateLattice>(std::vector<testing::MPlate>{{900000, 900000, 1100000, 1100000, 0, 29}},
                                                    30);
    ASSERT_TRUE(plate->Ok());
    if (row.ExtraX != 0) plate->AddPoint(0, row.ExtraX, 1000000);
    plate->MarkAllReady();
    MDiamondGrid& g = plate->Grid();
    EXPECT_FALSE(g.GenerateGrid());
    EXPECT_EQ(g.Result, row.Result);
    EXPECT_EQ(g.State, LatticeStateInitiated);
  }
}

// An abort requested before the call: Result 18, the lists empty and bits
// 0-31 of every cell 0, and false, whatever the State, a finished lattice
// included.
TEST(FinalPasses, AnAbortEmptiesTheLatticeInEveryState) {
  for (const uint8_t state : {LatticeStateSetUp, LatticeStateInitiated, LatticeStateClassified, LatticeStateFinal}) {
    SCOPED_TRACE(int(state));
    std::unique_ptr<PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    MDiamondGrid& g = plate->Grid();
    if (state == LatticeStateFinal) {
      ASSERT_TRUE(g.GenerateGrid());
    } else {
      g.ClassifyConnections(false);
      g.State = state;
    }
    ASSERT_FALSE(g.RegularConnections.empty() && g.VerticalConnections.empty());
    {
      ScopedAbortRequest abort;
      EXPECT_FALSE(g.RunFinalPasses());
    }
    EXPECT_EQ(g.Result, LatticeResultAborted);
    EXPECT_EQ(g.State, state);
    ExpectEmptied(g);
  }
}

// Without an abort: a finished lattice answers true and a lattice without
// cells false, and neither changes; a failure left from an earlier stage
// empties the lattice.
TEST(FinalPasses, StatesOutsideTheSequenceAndEarlierFailures) {
  struct Row {
    const char* Label;
    uint8_t State;
    int32_t Result;
    bool Returns;
    bool Emptied;
  } rows[] = {
      {"finished", LatticeStateFinal, LatticeResultOk, true, false},
      {"set up only", LatticeStateSetUp, LatticeResultOk, false, false},
      {"an earlier failure", LatticeStateClassified, LatticeResultNonManifold, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    std::unique_ptr<PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    MDiamondGrid& g = plate->Grid();
    g.ClassifyConnections(false);
    g.State = row.State;
    g.Result = row.Result;
    const std::vector<uint64_t> before = testing::CellBits(g);
    const size_t connections = g.RegularConnections.size();
    EXPECT_EQ(g.RunFinalPasses(), row.Returns);
    EXPECT_EQ(g.Result, row.Result);
    EXPECT_EQ(g.State, row.State);
    EXPECT_EQ(g.RegularConnections.size(), row.Emptied ? 0u : connections);
    if (!row.Emptied) {
      EXPECT_EQ(testing::CellBits(g), before);
    }
  }
}

// The invariant the converters rely on: a group-A strut from a border cell
// outward breaks it in any level array; struts along the border, columns
// there and group-B bits (every cell here has a -x one) keep it.
TEST(FinalPasses, MembersStayOnGridUnlessAStrutLeavesALevelArray) {
  struct Row {
    const char* Label;
    uint64_t Array;
    uint64_t Index;  // of the 4 x 3 array (4 columns)
    uint64_t Bits;
    bool OnGrid;
  } rows[] = {
      {"members along the border", 1, 0, Cell::EdgePlusX | Cell::EdgePlusY | Cell::NodeVertical, true},
      {"into the last corner", 0, 11, Cell::EdgeMinusX | Cell::EdgeMinusY, true},
      {"-x from column 0", 1, 4, Cell::EdgeMinusX, false},
      {"+x from the last column", 0, 7, Cell::EdgePlusX, false},
      {"-y from row 0", 1, 2, Cell::EdgeMinusY, false},
      {"+y from the last row", 0, 9, Cell::EdgePlusY, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    MDiamondGrid g;
    testing::SizeLattice(g, 3, 4, 2);
    for (uint64_t k = 0; k < g.LevelCount; ++k)
      for (uint64_t i = 0; i < g.CellsPerLevel; ++i) g.LevelCells[k][i].Bits = Cell::EdgeMinusX << Cell::GroupBShift;
    g.LevelCells[row.Array][row.Index].Bits |= row.Bits;
    EXPECT_EQ(MembersStayOnGrid(g), row.OnGrid);
  }
}

// A pass that fails (the bottom-connection pass meets an open contour, an
// octagon left open in the lower plate's top layer, which the final
// classification run never reads) fails the sequence with its code: false,
// the lists empty, every cell's low word 0, and the State left as it was.
TEST(FinalPasses, AFailureInsideThePassesFailsTheSequenceWithItsCode) {
  std::unique_ptr<PlateLattice> plates = testing::StackedPlates();
  ASSERT_TRUE(plates->Ok());
  plates->AddPoint(50, 1000000, 1000000);
  plates->MarkAllReady();
  MDiamondGrid& g = plates->Grid();
  g.ClassifyConnections(false);
  g.State = LatticeStateClassified;
  ASSERT_EQ(g.Result, LatticeResultOk);
  std::vector<testing::Rings> layers = testing::PlateLayers(
      {{900000, 900000, 1100000, 1100000, 0, 29}, {900000, 900000, 1120000, 1100000, 50, 79}}, 80);
  layers[29] = {{{900000, 910000}, {900000, 1090000}, {910000, 1100000}, {1090000, 1100000}, {1100000, 1090000},
                 {1100000, 910000}, {1090000, 900000}, {910000, 900000}}};
  testing::SlicedParts open(layers, testing::kPlateFirstZ, testing::kPlateLayerStep, 0, 29);
  ASSERT_TRUE(open.Ok());
  open.Part().MarkAllLayersReady(ReadyIslands | ReadyPoints | ReadyFinal);
  g.Parts = &open.Wrapper();
  EXPECT_FALSE(g.RunFinalPasses());
  EXPECT_EQ(g.Result, LatticeResultNonManifold);
  EXPECT_EQ(g.State, LatticeStateClassified);
  ExpectEmptied(g);
}

TEST(FinalPasses, TheSequenceHasItsThirtyThreePasses) {
  const std::span<const MFinalPass> passes = FinalPassSequence();
  ASSERT_EQ(passes.size(), 33u);
  EXPECT_STREQ(passes.front().Name, "RestoreSnapshot");
  EXPECT_STREQ(passes[12].Name, "AttachConnections");
  EXPECT_STREQ(passes[31].Name, "RunBottomConnections");
  EXPECT_STREQ(passes.back().Name, "DropRedundantDownwards");
}

}  // namespace
}  // namespace Vorpex
