// The thinning rules one by one: circle clipping, the diffusion distance,
// close pairs, re-spacing a stretch, merging interior bubbles and the
// redundancy of a border bubble.

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <tuple>
#include <vector>

#include "points/BubbleFiller.h"
#include "points/BubbleThinning.h"
#include "points/tests/support/FillerFixtures.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::Ring;
using Bubble = MBubblePackingPointFiller::MDiffusionBubble;
using Cell = MBubblePackingPointFiller::BubbleGridCell;

struct ClipCase {
  const char* Name;
  int32_t Px, Py, Qx, Qy;
  int32_t Rho;  // around (0, 0)
  int Code;
  int32_t EntryX = 0, EntryY = 0, ExitX = 0, ExitY = 0;  // checked when Code is not 0
};

class ClipSegment : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipSegment, GivesThePartInsideTheCircle) {
  const ClipCase& c = GetParam();
  MCircleCrossings at;
  EXPECT_EQ(ClipSegmentToCircle(c.Px, c.Py, c.Qx, c.Qy, 0, 0, c.Rho, at), c.Code);
  if (c.Code != ClipNone) {
    EXPECT_EQ(std::tie(at.EntryX, at.EntryY), std::tie(c.EntryX, c.EntryY));
    EXPECT_EQ(std::tie(at.ExitX, at.ExitY), std::tie(c.ExitX, c.ExitY));
  }
}

const ClipCase kClips[] = {
    {"Miss", -200, 150, 200, 150, 100, ClipNone},
    {"Tangent", -200, 100, 200, 100, 100, ClipNone},
    {"ZeroLength", 0, 0, 0, 0, 100, ClipNone},
    {"BeforeTheCircle", -300, 0, -150, 0, 100, ClipNone},
    {"Entry", -200, 0, 0, 0, 100, ClipEntryToEnd, -100, 0, 100, 0},
    {"Exit", 0, 0, 200, 0, 100, ClipStartToExit, -100, 0, 100, 0},
    {"Through", -200, 0, 200, 0, 100, ClipEntryToExit, -100, 0, 100, 0},
    {"ThroughBackwards", 200, 0, -200, 0, 100, ClipEntryToExit, 100, 0, -100, 0},
    {"Inside", -50, 0, 50, 0, 100, ClipWhole, -100, 0, 100, 0},
    {"StartOnTheCircle", -100, 0, 50, 0, 100, ClipWhole, -100, 0, 100, 0},
    {"EndOnTheCircle", -200, 0, -100, 0, 100, ClipEntryToEnd, -100, 0, 100, 0},
    // Crossings at (+-70.71, +-70.71): half up, so -70.71 gives -71.
    {"DiagonalRoundsHalfUp", -300, -300, 300, 300, 100, ClipEntryToExit, -71, -71, 71, 71},
    // Crossings at x = 0.25 and 0.75, rounded to 0 and 1: along x the start
    // would seem inside; along y, the dominant axis, it is not.
    {"SteepEdgeComparedAlongY", 0, -200, 1, 200, 100, ClipEntryToExit, 0, -100, 1, 100},
};

INSTANTIATE_TEST_SUITE_P(Thinning, ClipSegment, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.Name); });

// A 100000 square with a slot 2000 wide from the top down to y = 20000,
// at x 29000 - 31000. Interior radius 20000: cells of 60000, the column
// boundary at x = 50000, the row boundary at y = 50000.
struct SlotRegion {
  Border F;
  MBubblePackingPointFiller Filler{20000, 1000, 5000, 20000, 0, 100000, 0, 100000};

  SlotRegion() {
    testing::SetTags(*testing::AddRing(F, {{0, 0}, {0, 100000}, {29000, 100000}, {29000, 20000}, {31000, 20000},
                                           {31000, 100000}, {100000, 100000}, {100000, 0}}),
                     1);
    Filler.PrepareSectionsParallelRegion(F);
  }
};

struct DiffusionCase {
  const char* Name;
  int32_t Ax, Ay, Tx, Ty;
  double Budget;
  bool Within;
  double Ratio;  // expected when within
};

class Diffusion : public ::testing::TestWithParam<DiffusionCase> {};

TEST_P(Diffusion, GoesAroundGapsOfTheRegion) {
  const DiffusionCase& c = GetParam();
  SlotRegion region;
  Bubble* a = region.Filler.AddBubble(c.Ax, c.Ay, 1000, nullptr, nullptr);
  double ratio = -1;
  EXPECT_EQ(region.Filler.IsWithinDiffusionDistance(ratio, c.Budget, *a, c.Tx, c.Ty,
                                                    region.Filler.CellIndexOf(c.Ax, c.Ay)),
            c.Within);
  EXPECT_NEAR(ratio, c.Within ? c.Ratio : 0.0, 1e-4);
}

// Around the slot (its walls 10 units closer in the grown region): 4010 to
// the wall, 40010 down, 1980 across, 40010 up, 4010 to the target.
constexpr double kAroundTheSlot = 4010 + 40010 + 1980 + 40010 + 4010;

const DiffusionCase kDiffusion[] = {
    {"OpenRegion", 10000, 60000, 20000, 60000, 20000, true, 1.0},
    {"OpenRegionBeyondBudget", 10000, 60000, 20000, 60000, 10000, false, 0},
    {"NarrowSlotNotWithinBudget", 25000, 60000, 35000, 60000, 20000, false, 0},
    {"AroundTheSlot", 25000, 60000, 35000, 60000, 100000, true, 10000 / kAroundTheSlot},
    {"BelowTheSlot", 25000, 10000, 35000, 10000, 20000, true, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Thinning, Diffusion, ::testing::ValuesIn(kDiffusion),
                         [](const auto& info) { return std::string(info.param.Name); });

struct ClosePairCase {
  const char* Name;
  int32_t FirstX, FirstY, LaterX, LaterY;  // first and later in the cell's list
  bool FirstFixed, LaterFixed;
  bool FirstStays, LaterStays;
};

class ClosePairs : public ::testing::TestWithParam<ClosePairCase> {};

TEST_P(ClosePairs, KeepOneOfTwoBubblesOfACellWithinTheDistance) {
  const ClosePairCase& c = GetParam();
  SlotRegion region;
  MBubblePackingPointFiller& filler = region.Filler;
  // Cell lists take new bubbles at the front: the later one goes in first.
  Bubble* later = filler.AddBubble(c.LaterX, c.LaterY, 1000, nullptr, nullptr);
  Bubble* first = filler.AddBubble(c.FirstX, c.FirstY, 1000, nullptr, nullptr);
  first->Fixed = c.FirstFixed;
  later->Fixed = c.LaterFixed;
  filler.RemoveClosePairs(10000);
  std::vector<std::pair<int32_t, int32_t>> left;
  for (const Cell& cell : filler.Cells()) {
    for (const Bubble* b = cell.NewBubbles; b; b = b->NextInCell) left.emplace_back(b->X, b->Y);
  }
  auto stays = [&](int32_t x, int32_t y) { return std::find(left.begin(), left.end(), std::pair{x, y}) != left.end(); };
  EXPECT_EQ(stays(c.FirstX, c.FirstY), c.FirstStays);
  EXPECT_EQ(stays(c.LaterX, c.LaterY), c.LaterStays);
  EXPECT_EQ(filler.LiveBubbles(), left.size());
}

const ClosePairCase kClosePairs[] = {
    {"NeitherFixedLaterGoes", 10000, 60000, 14000, 60000, false, false, true, false},
    {"FirstFixedLaterGoes", 10000, 60000, 14000, 60000, true, false, true, false},
    {"LaterFixedFirstGoes", 10000, 60000, 14000, 60000, false, true, false, true},
    {"BothFixedLaterGoes", 10000, 60000, 14000, 60000, true, true, true, false},
    {"FartherApart", 10000, 60000, 21000, 60000, false, false, true, true},
    {"AcrossTheSlot", 27000, 60000, 33000, 60000, false, false, true, true},
    {"InDifferentCells", 49000, 10000, 51000, 10000, false, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Thinning, ClosePairs, ::testing::ValuesIn(kClosePairs),
                         [](const auto& info) { return std::string(info.param.Name); });

struct RespaceCase {
  const char* Name;
  Ring ChainPoints;
  // Bubbles: x, y, index of the chain point their edge starts at. The first
  // is the stretch's start, the last its fixed end.
  std::vector<std::tuple<int32_t, int32_t, int>> Bubbles;
  std::vector<std::pair<int32_t, int32_t>> Expected;  // every bubble afterwards
};

class Respace : public ::testing::TestWithParam<RespaceCase> {};

TEST_P(Respace, StretchEndingAtAFixedBubbleOpensItsLastGap) {
  const RespaceCase& c = GetParam();
  Border chains;
  BorderContour* chain = testing::AddRing(chains, c.ChainPoints, false);
  MBubblePackingPointFiller filler(2000, 1000, 300, 2000, -30000, 30000, -30000, 30000);
  filler.RegisterBorderEdges(chains, &Cell::ChainEdges);
  std::vector<Bubble*> bubbles;
  for (const auto& [x, y, index] : c.Bubbles) {
    BorderPoint* p = chain->FirstPoint;
    for (int i = 0; i < index; ++i) p = p->Next;
    bubbles.push_back(filler.AddBubble(x, y, 1000, p, nullptr));
  }
  bubbles.front()->Fixed = bubbles.back()->Fixed = 1;
  RespaceStretch(bubbles.front(), bubbles.back(), true);
  for (std::size_t i = 0; i < bubbles.size(); ++i) {
    EXPECT_EQ(std::pair(bubbles[i]->X, bubbles[i]->Y), c.Expected[i]) << "bubble " << i;
  }
}

// Radius 1000: the last gap c opens to 2R = 2000; the j-th of the k bubbles
// between moves back by j (2R - c) / (k + 1).
const RespaceCase kRespace[] = {
    {"GapOfOneRadius",
     {{0, 0}, {20000, 0}},
     {{0, 0, 0}, {3000, 0, 0}, {6000, 0, 0}, {7000, 0, 0}},
     {{0, 0}, {2667, 0}, {5333, 0}, {7000, 0}}},
    {"GapOfOneAndAHalfRadii",
     {{0, 0}, {20000, 0}},
     {{0, 0, 0}, {3000, 0, 0}, {6000, 0, 0}, {7500, 0, 0}},
     {{0, 0}, {2833, 0}, {5667, 0}, {7500, 0}}},
    {"GapOfTwoRadiiStays",
     {{0, 0}, {20000, 0}},
     {{0, 0, 0}, {3000, 0, 0}, {6000, 0, 0}, {8000, 0, 0}},
     {{0, 0}, {3000, 0}, {6000, 0}, {8000, 0}}},
    {"WiderGapStays",
     {{0, 0}, {20000, 0}},
     {{0, 0, 0}, {3000, 0, 0}, {6000, 0, 0}, {9000, 0, 0}},
     {{0, 0}, {3000, 0}, {6000, 0}, {9000, 0}}},
    // k = 1, c = 500: back by 750, past the corner at (4000, 0).
    {"BackAroundACorner",
     {{0, 0}, {4000, 0}, {4000, 10000}},
     {{0, 0, 0}, {4000, 500, 1}, {4000, 1000, 1}},
     {{0, 0}, {3750, 0}, {4000, 1000}}},
};

INSTANTIATE_TEST_SUITE_P(Thinning, Respace, ::testing::ValuesIn(kRespace),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BubbleThinning, ChainDistanceFollowsTheChain) {
  Border chains;
  BorderContour* chain = testing::AddRing(chains, {{0, 0}, {4000, 0}, {4000, 4000}}, false);
  MBubblePackingPointFiller filler(2000, 1000, 300, 2000, -30000, 30000, -30000, 30000);
  filler.RegisterBorderEdges(chains, &Cell::ChainEdges);
  BorderPoint* corner = chain->FirstPoint->Next;
  Bubble* a = filler.AddBubble(1000, 0, 1000, chain->FirstPoint, nullptr);
  Bubble* b = filler.AddBubble(3000, 0, 1000, chain->FirstPoint, nullptr);
  Bubble* c = filler.AddBubble(4000, 2500, 1000, corner, nullptr);
  EXPECT_EQ(ChainDistance(*a, *b), 2000);
  EXPECT_EQ(ChainDistance(*a, *c), 3000 + 2500);
  EXPECT_EQ(ChainDistance(*c, *a), DBL_MAX);  // behind it on an open chain
}

struct MergeCase {
  const char* Name;
  std::vector<std::pair<int32_t, int32_t>> Bubbles;  // in the order placed
  std::vector<std::pair<int32_t, int32_t>> Expected; // cell by cell, list order
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, InteriorBubblesCloserThanARadiusBecomeOne) {
  const MergeCase& c = GetParam();
  // Interior radius 1000: cells of 3000 from x = y = -1000.
  MBubblePackingPointFiller filler(1000, 500, 100, 1000, 0, 10000, 0, 10000);
  Border ring;
  BorderContour* contour = testing::AddRing(ring, Box(0, 0, 10000, 10000));
  for (const auto& [x, y] : c.Bubbles) filler.AddBubble(x, y, 1000, contour->FirstPoint, nullptr);
  filler.MergeInteriorBubbles();
  std::vector<std::pair<int32_t, int32_t>> left;
  for (const Cell& cell : filler.Cells()) {
    for (const Bubble* b = cell.NewBubbles; b; b = b->NextInCell) left.emplace_back(b->X, b->Y);
  }
  EXPECT_EQ(left, c.Expected);
  std::size_t inChain = 0;
  for (const Bubble* b = filler.ChainFirst(); b; b = b->NextInChain) ++inChain;
  EXPECT_EQ(inChain, c.Expected.size());
  EXPECT_EQ(filler.LiveBubbles(), c.Expected.size());
}

const MergeCase kMerge[] = {
    // The list holds c, b, a: c takes b's middle, then a's:
    // ((1300 + 1600) / 2, ...) = (1450, 1250), then (1225, 1125).
    {"ThreeInOneCellCollapse", {{1000, 1000}, {1600, 1000}, {1300, 1500}}, {{1225, 1125}}},
    // The bubble of the first cell takes the middle and stays in its cell.
    {"AcrossACellBorder", {{1900, 1000}, {2100, 1000}}, {{2000, 1000}}},
    {"ExactlyOneRadiusApart", {{1000, 1000}, {2000, 1000}}, {{1000, 1000}, {2000, 1000}}},
    // c takes b (600 apart) and moves to 1200, 900 from a; but a lies 1200
    // from c's own centre, so the pair stays apart: a chain of merges would
    // have left the bubble at 750, bare of the ground up to 2500.
    {"ChainOfMergesStopsWhereCentresSpreadBeyondARadius", {{300, 1000}, {900, 1000}, {1500, 1000}},
     {{1200, 1000}, {300, 1000}}},
};

INSTANTIATE_TEST_SUITE_P(Thinning, Merge, ::testing::ValuesIn(kMerge),
                         [](const auto& info) { return std::string(info.param.Name); });

struct RedundancyCase {
  const char* Name;
  std::vector<int32_t> Neighbours;  // x offsets of neighbours on the same side
  bool NeighboursKept;
  bool KeptOnly;
  bool Redundant;
};

class Redundancy : public ::testing::TestWithParam<RedundancyCase> {};

// A bubble of radius 1000 at (30000, 20000) on the top side of a 60000 x
// 20000 uncovered area whose whole boundary lies on the part's contour.
TEST_P(Redundancy, BorderBubbleCoveredByItsNeighboursIsRedundant) {
  const RedundancyCase& c = GetParam();
  Border F;
  testing::SetTags(*testing::AddRing(F, Box(0, 0, 60000, 20000)), 1);
  MBubblePackingPointFiller filler(2000, 1000, 300, 2000, 0, 60000, 0, 20000);
  filler.PrepareSectionsParallelRegion(F);
  filler.RegisterBorderEdges(filler.BorderChains(), &Cell::ChainEdges);
  BorderPoint* top = filler.BorderChains().FirstContour->FirstPoint->Next;
  Bubble* b = filler.AddBubble(30000, 20000, 1000, top, nullptr);
  for (int32_t dx : c.Neighbours) filler.AddBubble(30000 + dx, 20000, 1000, top, nullptr)->Kept = c.NeighboursKept;
  EXPECT_EQ(IsBorderBubbleRedundant(filler, *b, c.KeptOnly), c.Redundant);
  EXPECT_EQ(b->Y, 20000);  // moved or not, it stays on its side
}

const RedundancyCase kRedundancy[] = {
    {"CoveredOnBothSides", {-600, 600}, true, false, true},
    {"NeighboursNotYetKeptCount", {-600, 600}, false, false, true},
    {"OnlyKeptNeighboursCountAfterAFixedOne", {-600, 600}, false, true, false},
    {"KeptNeighboursCountAfterAFixedOne", {-600, 600}, true, true, true},
    {"CoveredOnOneSide", {600}, true, false, false},
    {"NeighboursTooFarApart", {-1500, 1500}, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Thinning, Redundancy, ::testing::ValuesIn(kRedundancy),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
