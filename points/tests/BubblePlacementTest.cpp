// Where the filler puts bubbles before any thinning: seeds at sharp corners
// and chain ends, evenly spaced bubbles between them, the border chains cut
// from the uncovered area, and the bridges across short covered stretches.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "points/BubbleFiller.h"
#include "points/tests/support/FillerFixtures.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::Ring;
using Bubble = MBubblePackingPointFiller::MDiffusionBubble;
using Cell = MBubblePackingPointFiller::BubbleGridCell;

// Border radius 1000, interior radius 2000 (cells of 6000), border spacing
// (int)(1.5 x 1000) = 1500.
constexpr int32_t kBorder = 1000;

MBubblePackingPointFiller MakeFiller(int32_t extent) {
  return MBubblePackingPointFiller(2000, kBorder, 300, 2000, -extent, extent, -extent, extent);
}

std::vector<const Bubble*> Chain(const MBubblePackingPointFiller& filler) {
  std::vector<const Bubble*> out;
  for (const Bubble* b = filler.ChainFirst(); b; b = b->NextInChain) out.push_back(b);
  return out;
}

// Places the border bubbles of the uncovered area F the way a layer does,
// without thinning.
std::vector<const Bubble*> PlaceBorderBubbles(MBubblePackingPointFiller& filler, const Border& F) {
  filler.PrepareSectionsParallelRegion(F);
  filler.RegisterBorderEdges(filler.BorderChains(), &Cell::ChainEdges);
  filler.PlaceAlongContours(filler.BorderChains(), kBorder, filler.BorderStep());
  return Chain(filler);
}

TEST(BubblePlacement, SettingsAndGridFollowTheRadiiAndTheExtent) {
  struct Row {
    int32_t Interior, Border, MinX, MaxX, MinY, MaxY;
    int32_t RingStep, InteriorSpacing, BorderStep;
    int64_t Cell, Columns, Rows, OriginX, OriginY;
  };
  const Row rows[] = {
      // 1.5 x 30000, sqrt(3) x 30000 = 51961.5, 1.5 x 15000; 600020 / 90000
      // -> 7 cells, (600000 - 630000) / 2 = -15000.
      {30000, 15000, 0, 600000, 0, 600000, 45000, 51961, 22500, 90000, 7, 7, -15000, -15000},
      // Truncated: 1501.5, 1733.8, 499.5; 10020 / 3003 -> 4 columns,
      // 20020 / 3003 -> 7 rows; -5000 + (5000 - 12012 + 5000) / 2 = -6006,
      // 100 + (20100 - 21021 - 100) / 2 = 100 - 510 (toward zero).
      {1001, 333, -5000, 5000, 100, 20100, 1501, 1733, 499, 3003, 4, 7, -6006, -410},
  };
  for (const Row& r : rows) {
    MBubblePackingPointFiller filler(r.Interior, r.Border, 100, 1000, r.MinX, r.MaxX, r.MinY, r.MaxY);
    EXPECT_EQ(filler.RingStep(), r.RingStep);
    EXPECT_EQ(filler.InteriorSpacing(), r.InteriorSpacing);
    EXPECT_EQ(filler.BorderStep(), r.BorderStep);
    EXPECT_EQ(filler.CellSize(), r.Cell);
    EXPECT_EQ(filler.Columns(), r.Columns);
    EXPECT_EQ(filler.Rows(), r.Rows);
    EXPECT_EQ(filler.OriginX(), r.OriginX);
    EXPECT_EQ(filler.OriginY(), r.OriginY);
    EXPECT_EQ(filler.Cells().size(), std::size_t(r.Columns * r.Rows));
    // The cell of the extent's far corner: the last row and column.
    EXPECT_EQ(filler.CellIndexOf(r.MaxX, r.MaxY), std::size_t(r.Columns * r.Rows - 1));
  }
}

TEST(BubblePlacement, SquareOfTenBorderRadiiGetsFixedCornersAndSixBubblesPerSide) {
  Border F;
  testing::SetTags(*testing::AddRing(F, Box(0, 0, 10000, 10000)), 1);
  MBubblePackingPointFiller filler = MakeFiller(20000);
  const std::vector<const Bubble*> chain = PlaceBorderBubbles(filler, F);

  ASSERT_EQ(filler.BorderChains().ContourCount, 1);
  EXPECT_EQ(filler.BorderChains().FirstContour->Closed, 1);
  ASSERT_EQ(chain.size(), 4u + 4u * 6u);
  // Corners in ring order, each followed by six bubbles along its side at
  // multiples of s = (D + 0.01 D / k) / k, D = 10000, k = 7.
  const Ring corners = Box(0, 0, 10000, 10000);
  const double step = (10000 + 10000 * 0.01 / 7) / 7;
  for (std::size_t side = 0; side < 4; ++side) {
    const Bubble* corner = chain[side * 7];
    EXPECT_TRUE(corner->Fixed && corner->Kept) << "corner " << side;
    EXPECT_EQ(corner->X, corners[side].first);
    EXPECT_EQ(corner->Y, corners[side].second);
    const auto& [nx, ny] = corners[(side + 1) % 4];
    for (std::size_t j = 1; j <= 6; ++j) {
      const Bubble* b = chain[side * 7 + j];
      EXPECT_FALSE(b->Fixed) << side << "/" << j;
      const double along = std::hypot(double(b->X) - corner->X, double(b->Y) - corner->Y);
      const double off = std::fabs((double(nx) - corner->X) * (b->Y - corner->Y) - (double(ny) - corner->Y) * (b->X - corner->X)) / 10000;
      EXPECT_NEAR(along, j * step, 1.0) << side << "/" << j;
      EXPECT_EQ(off, 0) << side << "/" << j;
    }
  }
}

struct OpenChainCase {
  const char* Name;
  Ring Points;
  // Expected bubbles in chain order: x, y, fixed.
  std::vector<std::tuple<int32_t, int32_t, bool>> Bubbles;
};

class OpenChain : public ::testing::TestWithParam<OpenChainCase> {};

TEST_P(OpenChain, PlacesSeedsAndBubblesBetween) {
  const OpenChainCase& c = GetParam();
  Border chains;
  testing::AddRing(chains, c.Points, false);
  MBubblePackingPointFiller filler = MakeFiller(20000);
  filler.RegisterBorderEdges(chains, &Cell::ChainEdges);
  filler.PlaceAlongContours(chains, kBorder, filler.BorderStep());
  const std::vector<const Bubble*> chain = Chain(filler);
  ASSERT_EQ(chain.size(), c.Bubbles.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const auto& [x, y, fixed] = c.Bubbles[i];
    EXPECT_EQ(chain[i]->X, x) << i;
    EXPECT_EQ(chain[i]->Y, y) << i;
    EXPECT_EQ(chain[i]->Fixed != 0, fixed) << i;
  }
}

const OpenChainCase kOpenChains[] = {
    {"TwoRadiiStraight", {{0, 0}, {2000, 0}}, {{1000, 0, true}}},
    {"TwoRadiiBent", {{0, 0}, {1000, 0}, {1000, 1000}}, {{1000, 0, true}}},
    {"ThreeRadii", {{0, 0}, {3000, 0}}, {{1500, 0, true}}},
    // Ends fixed; k = ceil(4000 / 1500) = 3, s = (4000 + 40 / 3) / 3 = 1337.8.
    {"FourRadii", {{0, 0}, {4000, 0}}, {{0, 0, true}, {1337, 0, false}, {2675, 0, false}, {4000, 0, true}}},
    // A right-angle corner 3000 along: a seed there; k = 2 on either side.
    {"CornerSeed",
     {{0, 0}, {3000, 0}, {3000, -3000}},
     {{0, 0, true}, {1507, 0, false}, {3000, 0, true}, {3000, -1507, false}, {3000, -3000, true}}},
};

INSTANTIATE_TEST_SUITE_P(Placement, OpenChain, ::testing::ValuesIn(kOpenChains),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BubblePlacement, ChainOfTwoBorderRadiiFromTheUncoveredAreaGetsOneBubbleInItsMiddle) {
  // Only the stretch (4000, 5000) - (6000, 5000) of the top lies on the
  // part's contour.
  Border F;
  BorderContour* c = testing::AddRing(F, {{0, 0}, {0, 5000}, {4000, 5000}, {6000, 5000}, {10000, 5000}, {10000, 0}});
  testing::SetTags(*c, 0);
  c->FirstPoint->Next->Next->User = TagValue(1);
  MBubblePackingPointFiller filler = MakeFiller(20000);
  const std::vector<const Bubble*> chain = PlaceBorderBubbles(filler, F);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]->X, 5000);
  EXPECT_EQ(chain[0]->Y, 5000);
}

TEST(BubblePlacement, ClosedContourWithoutSeedsIsSpacedFromItsFirstPoint) {
  // A 64-gon of radius 5000: no corner is sharper than an arc of radius 1000.
  Border F;
  const Ring ring = testing::Circle(0, 0, 5000, 64, true);
  testing::SetTags(*testing::AddRing(F, ring), 1);
  double perimeter = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& [x0, y0] = ring[i];
    const auto& [x1, y1] = ring[(i + 1) % ring.size()];
    perimeter += std::hypot(double(x1) - x0, double(y1) - y0);
  }
  MBubblePackingPointFiller filler = MakeFiller(20000);
  const std::vector<const Bubble*> chain = PlaceBorderBubbles(filler, F);
  ASSERT_EQ(chain.size(), std::size_t(std::ceil(perimeter / 1500)));
  EXPECT_EQ(chain[0]->X, ring[0].first);
  EXPECT_EQ(chain[0]->Y, ring[0].second);
  for (const Bubble* b : chain) EXPECT_FALSE(b->Fixed);
}

struct ChainCase {
  const char* Name;
  std::vector<intptr_t> Tags;  // of the square's four points, in ring order
  // Expected chains: closed flag, value, point count.
  std::vector<std::tuple<bool, int64_t, uint32_t>> Chains;
};

class BorderChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(BorderChains, FollowTheTaggedStretches) {
  const ChainCase& c = GetParam();
  Border F, B;
  BorderContour* square = testing::AddRing(F, Box(0, 0, 10000, 10000));
  BorderPoint* p = square->FirstPoint;
  for (intptr_t tag : c.Tags) {
    p->User = TagValue(tag);
    p = p->Next;
  }
  ExtractBorderChains(F, B);
  ASSERT_EQ(std::size_t(B.ContourCount), c.Chains.size()) << testing::Describe(B);
  const BorderContour* chain = B.FirstContour;
  for (const auto& [closed, value, count] : c.Chains) {
    EXPECT_EQ(chain->Closed != 0, closed);
    EXPECT_EQ(ContourValue(chain), value);
    EXPECT_EQ(chain->PointCount, count);
    // The point that ends an open chain carries the tag of the one before it.
    EXPECT_NE(TagOf(chain->FirstPoint->Prev), 0);
    chain = chain->Next;
  }
}

const ChainCase kChains[] = {
    {"AllOnTheContour", {1, 1, 1, 1}, {{true, 1, 4}}},
    {"OneStretch", {1, 1, 0, 0}, {{false, 1, 3}}},
    {"TwoStretches", {1, 0, 1, 0}, {{false, 1, 2}, {false, 1, 2}}},
    {"HoleThenOuterTakeTheOuterTag", {2, 0, -2, 0}, {{false, 2, 2}, {false, 2, 2}}},
    {"OuterThenHoleTakeTheOuterTag", {-2, 0, 2, 0}, {{false, 2, 2}, {false, 2, 2}}},
    {"NothingOnTheContour", {0, 0, 0, 0}, {}},
};

INSTANTIATE_TEST_SUITE_P(Extraction, BorderChains, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.Name); });

// The covered area crosses the top of a 20000 x 10000 rectangle; the filled
// region keeps its notch only when the covered stretch of the contour is
// not shorter than the border radius.
TEST(BubblePlacement, ShortCoveredStretchOfTheContourIsBridged) {
  struct Row {
    int32_t Half;  // half the covered stretch
    bool Bridged;
  };
  for (const Row row : {Row{300, true}, Row{499, true}, Row{500, false}, Row{1500, false}}) {
    Border L, V, F, S, B;
    testing::SetTags(*testing::AddRing(L, Box(0, 0, 20000, 10000)), 1);
    testing::AddRing(V, Box(10000 - row.Half, 9000, 10000 + row.Half, 11000));
    L.MutualDifference(V, F, S);
    MBubblePackingPointFiller filler = MakeFiller(30000);
    filler.BridgeFillRegion(F, S);
    ASSERT_EQ(F.ContourCount, 1);
    bool notch = false;
    for (const auto& [x, y] : testing::PointsOf(*F.FirstContour)) notch = notch || y == 9000;
    EXPECT_EQ(notch, !row.Bridged) << row.Half;
    ExtractBorderChains(F, B);
    ASSERT_EQ(B.ContourCount, 1);
    EXPECT_EQ(B.FirstContour->Closed != 0, row.Bridged) << row.Half;
  }
}

TEST(BubblePlacement, BridgeJoinsTheRegionsOnBothSidesOfANarrowCoveredNeck) {
  // Two squares joined by a neck 600 wide; the covered area cuts the neck
  // across a stretch of 600 on both of its sides.
  Border L, V, F, S;
  testing::SetTags(*testing::AddRing(L, {{0, 0}, {0, 10000}, {10000, 10000}, {10000, 5300}, {12000, 5300},
                                         {12000, 10000}, {22000, 10000}, {22000, 0}, {12000, 0}, {12000, 4700},
                                         {10000, 4700}, {10000, 0}}),
                   1);
  testing::AddRing(V, Box(10700, -1000, 11300, 11000));
  L.MutualDifference(V, F, S);
  ASSERT_EQ(F.ContourCount, 2);
  ASSERT_EQ(S.ContourCount, 2);
  MBubblePackingPointFiller filler = MakeFiller(30000);
  filler.BridgeFillRegion(F, S);
  EXPECT_EQ(F.ContourCount, 1) << testing::Describe(F);
}

}  // namespace
}  // namespace Vorpex
