// The bottom-connection pass: part-to-part connections and downward starts
// followed down through plate parts to their lower ends, and the two path
// completions against worked values.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::ConnectionOf;
using testing::kPlateFirstZ;
using testing::kPlateLayerStep;
using testing::PlateLattice;
using testing::PlateLayers;
using testing::ScopedLatticeGlobals;
using testing::SlicedParts;
using testing::StackedPlates;

using Leg = MConnectionLeg;
using Points = std::vector<MConnectionPoint>;

[[maybe_unused]] void PrintTo(const MConnectionPoint& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ", " << p.Z << ")"; }

// The cell of the node at lattice-frame (x, y) in cell array k.
Cell& NodeAt(MDiamondGrid& g, uint64_t k, int32_t x, int32_t y) {
  const uint64_t column = static_cast<uint64_t>((x - g.ColumnOriginX) / g.HalfDiamondWidth);
  const uint64_t row = static_cast<uint64_t>((y - g.RowOriginY) / g.HalfDiamondWidth);
  return g.LevelCells[k][row * g.CellsPerRow + column];
}

// The stacked plates with a normal point over the lower plate, a
// part-to-part point over it and one over the overhang, classified.
struct ClassifiedStack {
  ClassifiedStack() : plates(StackedPlates()) {
    if (!plates->Ok()) return;
    over = &plates->AddPoint(50, 1000000, 1000000);
    partToPart = &plates->AddPoint(50, 1000000, 950000);
    partToPart->State = MSupportPoint::StateLatticeCandidate;
    partToPart->StateByte = 1;
    overhang = &plates->AddPoint(50, 1110000, 1000000);
    plates->MarkAllReady();
    plates->Grid().ClassifyConnections(false);
  }

  std::unique_ptr<PlateLattice> plates;
  MSupportPoint* over = nullptr;
  MSupportPoint* partToPart = nullptr;
  MSupportPoint* overhang = nullptr;
};

// Both kinds of part-to-part connection over the lower plate get a lower
// end there, at most the bottom penetration deep in its top layer (z
// 129000); the overhang's connection is left alone.
TEST(BottomConnections, PartToPartConnectionsLandOnTheLowerPlate) {
  ClassifiedStack stack;
  ASSERT_TRUE(stack.plates->Ok());
  MDiamondGrid& g = stack.plates->Grid();
  ASSERT_EQ(g.Result, LatticeResultOk);
  const MUpwardsConnection* regular = ConnectionOf(g, stack.over);
  const MUpwardsConnection* vertical = ConnectionOf(g, stack.partToPart);
  const MUpwardsConnection* free = ConnectionOf(g, stack.overhang);
  ASSERT_TRUE(regular != nullptr && vertical != nullptr && free != nullptr);
  ASSERT_EQ(regular->Kind, UP2P);
  ASSERT_EQ(vertical->Kind, UP2P);
  ASSERT_EQ(vertical->Type, ConnectionVertical);
  g.RunBottomConnections();
  EXPECT_EQ(g.Result, LatticeResultOk);
  EXPECT_EQ(LatticeGlobals().Penetration, g.BottomPenetration);
  for (const MUpwardsConnection* c : {regular, vertical}) {
    SCOPED_TRACE(c->Type);
    ASSERT_GT(c->Points.size(), 2u);
    const MConnectionPoint& end = c->Points.back();
    EXPECT_EQ(end.X, c->SupportPoint->X);
    EXPECT_EQ(end.Y, c->SupportPoint->Y);
    EXPECT_LE(c->Depth, g.BottomPenetration);
    EXPECT_EQ(end.Z, 129000 - c->Depth);
  }
  EXPECT_EQ(free->Points.size(), 1u);
  EXPECT_TRUE(g.DownwardsConnections.empty());
}

// Without a transition or a margin the stem's lower end starts one layer
// below the contact; otherwise below the margin, the transition, or the
// transition lowered to the close-to-part half width above the margin
// (1500). Under the hovering plate nothing is met, so the lower end stays
// where it starts.
TEST(BottomConnections, LowerEndStartsBelowTheStem) {
  const struct {
    const char* Name;
    int32_t ContactStart, MarginEnd, TransitionEnd;
    int32_t Below;
  } rows[] = {
      {"nothing_set", kUnsetDepth, kUnsetDepth, kUnsetDepth, 1000},
      {"contact_start", 500, kUnsetDepth, kUnsetDepth, 1500},
      {"margin", 500, 2000, kUnsetDepth, 2000},
      {"transition", 500, 2000, 3000, 3000},
      {"transition_lowered", 500, 2000, 5000, 3500},
  };
  PlateLattice plate({{900000, 900000, 1100000, 1100000, 0, 29}}, 30);
  ASSERT_TRUE(plate.Ok());
  MDiamondGrid& g = plate.Grid();
  std::vector<MUpwardsRegularConnection*> connections;
  int32_t x = 920000;
  for (const auto& row : rows) {
    MUpwardsRegularConnection& c = g.RegularConnections.emplace_back();
    c.AttachLegs(g.SweepScratch);
    c.Kind = UP2P;
    c.Points = {{x, 1000000, kPlateFirstZ}};
    c.JoinZ = 60000;
    c.Stem.ContactStart = row.ContactStart;
    c.Stem.MarginEnd = row.MarginEnd;
    c.Stem.TransitionEnd = row.TransitionEnd;
    connections.push_back(&c);
    x += 30000;
  }
  g.RunBottomConnections();
  for (size_t i = 0; i < connections.size(); ++i) {
    SCOPED_TRACE(rows[i].Name);
    const MUpwardsRegularConnection& c = *connections[i];
    EXPECT_EQ(c.Points.back(), (MConnectionPoint{c.Points[0].X, 1000000, kPlateFirstZ - rows[i].Below}));
    EXPECT_EQ(c.Depth, 0);
  }
}

// Downward starts beside the plates find no part: one in the top array
// (z = LatticeBottomZ + LevelCount x pitch) gives up at its depth limit,
// one 20 mm up is still looking below the lowest layer when the sweep
// ends. Either keeps its start as its lower end.
TEST(BottomConnections, DownwardStartThatNeverLandsKeepsItsStart) {
  for (const int32_t z : {160000, 120000}) {
    SCOPED_TRACE(z);
    auto plates = StackedPlates();
    ASSERT_TRUE(plates->Ok());
    MDiamondGrid& g = plates->Grid();
    ASSERT_EQ(g.LatticeBottomZ + static_cast<int64_t>(g.LevelCount) * g.VerticalPitch, 160000);
    const int32_t x = g.ColumnOriginX;
    const int32_t y = 1000000;
    NodeAt(g, static_cast<uint64_t>((z - g.LatticeBottomZ) / g.VerticalPitch - 1), x, y).Bits |= Cell::DownwardsStart;
    g.RunBottomConnections();
    ASSERT_EQ(g.DownwardsConnections.size(), 1u);
    const MDownwardsConnection& r = g.DownwardsConnections.front();
    EXPECT_EQ(r.Kind, DGu2P);
    EXPECT_EQ(r.PenetrationDepth, 0);
    // The completed path: the start, and one layer below it the lower end.
    EXPECT_EQ(r.Points, (Points{{x, y, z}, {x, y, z - 1000}}));
  }
}

// A downward start between the plates lands on the lower plate's top
// layer (129000), enters it by the bottom penetration (1000) and is
// completed with its narrowing points (rounded half width 2000, margin 0).
TEST(BottomConnections, DownwardStartLandsOnThePartBelow) {
  auto plates = StackedPlates();
  ASSERT_TRUE(plates->Ok());
  MDiamondGrid& g = plates->Grid();
  const uint64_t k = static_cast<uint64_t>((140000 - g.LatticeBottomZ) / g.VerticalPitch - 1);
  NodeAt(g, k, 1000000, 1000000).Bits |= Cell::DownwardsStart;
  g.RunBottomConnections();
  ASSERT_EQ(g.DownwardsConnections.size(), 1u);
  const MDownwardsConnection& r = g.DownwardsConnections.front();
  EXPECT_EQ(r.PenetrationDepth, 1000);
  EXPECT_EQ(r.Points, (Points{{1000000, 1000000, 140000},
                              {1000000, 1000000, 132000},
                              {1000000, 1000000, 130000},
                              {1000000, 1000000, 128000}}));
}

// Later passes find a downward connection's node from its first point: a
// completed connection is found again at the node it starts from.
TEST(BottomConnections, CompletedDownwardStartsAreFoundAgainAtTheirNodes) {
  auto plates = StackedPlates();
  ASSERT_TRUE(plates->Ok());
  MDiamondGrid& g = plates->Grid();
  const uint64_t k = static_cast<uint64_t>((140000 - g.LatticeBottomZ) / g.VerticalPitch - 1);
  Cell& node = NodeAt(g, k, 1000000, 1000000);
  node.Bits |= Cell::DownwardsStart;
  g.RunBottomConnections();
  ASSERT_EQ(g.DownwardsConnections.size(), 1u);
  ASSERT_GT(g.DownwardsConnections.front().Points.size(), 2u);
  g.RemarkDownwardsStarts();
  EXPECT_TRUE(node.Has(Cell::DownwardsStart));
  uint64_t marked = 0;
  for (uint64_t a = 0; a < g.LevelCount; ++a) {
    for (uint64_t i = 0; i < g.CellsPerLevel; ++i) marked += g.LevelCells[a][i].Has(Cell::DownwardsStart);
  }
  EXPECT_EQ(marked, 1u);
}

// A downward start on the first row beside a wall whose face runs along
// the rows (y = 99.5 mm, the wall 9.5 mm thick), with an arm of the part
// closing the wall's end 10 mm away toward -x: the nearest contact is the
// face straight across, so the lower end lands there and sinks at most the
// bottom penetration into the wall, along its slope; it does not run along
// the face to the arm and on into it.
TEST(BottomConnections, DownwardStartBesideAFaceAlongTheRowsLandsOnTheFace) {
  constexpr int32_t kFace = 995000;
  PlateLattice part({{900000, 900000, 1100000, kFace, 0, 79}, {900000, 900000, 950000, 1100000, 0, 79}}, 80);
  ASSERT_TRUE(part.Ok());
  MDiamondGrid& g = part.Grid();
  const int32_t w = g.HalfDiamondWidth;
  const int32_t x = g.ColumnOriginX + (1050000 - g.ColumnOriginX) / w * w;
  const int32_t y = g.RowOriginY + ((kFace - g.RowOriginY) / w + 1) * w;
  const uint64_t k = static_cast<uint64_t>((160000 - g.LatticeBottomZ) / g.VerticalPitch - 1);
  NodeAt(g, k, x, y).Bits |= Cell::DownwardsStart;
  g.RunBottomConnections();
  ASSERT_EQ(g.DownwardsConnections.size(), 1u);
  const MConnectionPoint& end = g.DownwardsConnections.front().Points.back();
  EXPECT_EQ(end.X, x);
  EXPECT_LE(end.Y, kFace);
  // At least one layer of height over the (y - kFace) it runs across.
  EXPECT_GE(end.Y, kFace - int64_t{g.BottomPenetration} * (y - kFace) / g.LayerStep);
}

TEST(BottomConnections, OpenContourEndsThePassWithCode6) {
  ClassifiedStack stack;
  ASSERT_TRUE(stack.plates->Ok());
  MDiamondGrid& g = stack.plates->Grid();
  std::vector<testing::Rings> layers = PlateLayers({{900000, 900000, 1100000, 1100000, 0, 29},
                                                    {900000, 900000, 1120000, 1100000, 50, 79}},
                                                   80);
  layers[29] = {{{900000, 910000}, {900000, 1090000}, {910000, 1100000}, {1090000, 1100000}, {1100000, 1090000},
                 {1100000, 910000}, {1090000, 900000}, {910000, 900000}}};
  SlicedParts open(layers, kPlateFirstZ, kPlateLayerStep, 0, 29);
  ASSERT_TRUE(open.Ok());
  g.Parts = &open.Wrapper();
  g.RunBottomConnections();
  EXPECT_EQ(g.Result, LatticeResultNonManifold);
  // The lower ends were never joined to their connections.
  EXPECT_EQ(g.DownwardsConnections.size(), 2u);
  EXPECT_EQ(ConnectionOf(g, stack.over)->Points.size(), 1u);
}

// ---- Path completions ----

struct DownwardRow {
  const char* Name;
  MConnectionPoint End;  // the start is (0, 0, 100000)
  Points Expected;
};

void PrintTo(const DownwardRow& row, std::ostream* os) { *os << row.Name; }

class CompleteDownward : public ::testing::TestWithParam<DownwardRow> {};

// Margin 500, rounded half width 2000, layer step 1000, penetration 500.
// The path runs down from the node, which stays first, to the lower end:
// the generators draw every segment from its upper end, so a segment that
// rose would come out inside out.
TEST_P(CompleteDownward, InsertsTheNarrowingAndSinksTheLowerEnd) {
  ScopedLatticeGlobals keep;
  LatticeGlobals().LayerStep = 1000;
  MDownwardsConnection r;
  r.Points = {{0, 0, 100000}, GetParam().End};
  r.ContactMargin = 500;
  r.RoundedHalfWidth = 2000;
  r.PenetrationDepth = 500;
  r.CompleteDownward();
  EXPECT_EQ(r.Points, GetParam().Expected);
  ASSERT_FALSE(r.Points.empty());
  EXPECT_EQ(r.Points.front(), (MConnectionPoint{0, 0, 100000}));
  for (size_t k = 1; k < r.Points.size(); ++k) EXPECT_LT(r.Points[k].Z, r.Points[k - 1].Z) << "point " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CompleteDownward,
    ::testing::Values(
        // l = 20000 > r + m + s: two points at 3500 and 1500 above the end.
        DownwardRow{"long",
                    {10000, 0, 80000},
                    {{0, 0, 100000}, {8250, 0, 83500}, {9250, 0, 81500}, {10250, 0, 79500}}},
        // m + s < l = 3000 <= r + m + s: one point m + s above the end.
        DownwardRow{"medium", {3000, 0, 97000}, {{0, 0, 100000}, {1500, 0, 98500}, {3500, 0, 96500}}},
        // l = 1000 <= m + s: one point a layer down along the path.
        DownwardRow{"short", {1000, 0, 99000}, {{0, 0, 100000}, {1000, 0, 99000}, {1500, 0, 98500}}},
        // l = 0 (landed at the node's own height, or never landed): the lower
        // end moves by the whole offset and one layer down, and sinks.
        DownwardRow{"flat", {2000, 0, 100000}, {{0, 0, 100000}, {2000, 0, 98500}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CompletePartToPart, StraightStemWithTransition) {
  ScopedLatticeGlobals keep;
  LatticeGlobals().LayerStep = 1000;
  MUpwardsRegularConnection c;
  c.Points = {{0, 0, 100000}, {0, 0, 50000}};
  c.MarginDepth = 1500;
  c.ContactHalfWidth = 1000;
  c.BottomContactHalfWidth = 1000;
  c.StrutHalfWidth = 2000;
  c.Depth = 500;
  c.Stem.MarginEnd = 1500;
  c.Stem.TransitionEnd = 4000;
  c.Stem.TipTop = -2000;
  CompletePartToPart(c);
  // Tip top, margin end, transition end; the narrowing 4500 and 2500 above
  // the lower end; the lower end 500 deep.
  EXPECT_EQ(c.Points, (Points{{0, 0, 102000}, {0, 0, 98500}, {0, 0, 96000}, {0, 0, 54500}, {0, 0, 52500}, {0, 0, 49500}}));
  EXPECT_EQ(c.StrutHalfWidth, 2000);
}

TEST(CompletePartToPart, SlantedOffsetCandidateWithoutTransition) {
  ScopedLatticeGlobals keep;
  LatticeGlobals().LayerStep = 1000;
  MUpwardsRegularConnection c;
  c.Points = {{0, 0, 100000}, {4000, 0, 96000}};
  c.Flags2 = MUpwardsConnection::Offset;
  c.OffsetX = -3000;
  c.MarginDepth = 1500;
  c.ContactHalfWidth = 1000;
  c.BottomContactHalfWidth = 1500;
  c.StrutHalfWidth = 2000;
  c.Depth = 800;
  c.Stem.MarginEnd = kUnsetDepth;
  c.Stem.TransitionEnd = kUnsetDepth;
  CompletePartToPart(c);
  // The support point in front; the contact twice more (no margin, no
  // transition); one narrowing point m + s above the end (h = 4000 is not
  // above m + s + 1500); the end continued 800 further along the slope.
  EXPECT_EQ(c.Points, (Points{{-3000, 0, 100000},
                              {0, 0, 100000},
                              {0, 0, 100000},
                              {0, 0, 100000},
                              {1500, 0, 98500},
                              {4800, 0, 95200}}));
  EXPECT_EQ(c.StrutHalfWidth, 1500);
}

}  // namespace
}  // namespace Vorpex
