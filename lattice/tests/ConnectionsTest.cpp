// Upward connections driven by hand through synthetic border segments:
// join levels, set-up, the legs' contact, margin and widening, the tip, the
// wall test, the vertical restart, and the sweep's row sets.
//
// Lattice values of every test: layer step 1000, pitch 4000 (8000 where a
// test says), node pitch 10000, beam 1000, penetration 2000. Connections
// have contact half width 1000, strut half width 2000 (transition height
// 2000) and margin depth 1500 unless a row says otherwise.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lattice/Connections.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::ScopedLatticeGlobals;

using Leg = MConnectionLeg;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MLatticeGlobals& g = LatticeGlobals();
    g.LayerStep = 1000;
    g.VerticalPitch = 4000;
    g.HalfWidth = 10000;
    g.BeamDiameter = 1000;
    g.Penetration = 2000;
    g.LevelCount = 1;
  }
  void TearDown() override {
    crossings_.reset();
    segments_.reset();
    DestroyDualPoolChain(chain_);
  }

  // A border segment between two points (either order).
  void AddSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (y1 < y0 || (y1 == y0 && x1 < x0)) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    MLineSweepLine line{x0, y0, x1, y1, y0 == y1 ? 0.0 : static_cast<double>(x1 - x0) / (y1 - y0)};
    segments_->insert(line);
  }
  // The four sides of an axis-parallel rectangle.
  void AddRectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    AddSegment(x0, y0, x0, y1);
    AddSegment(x1, y0, x1, y1);
    AddSegment(x0, y0, x1, y0);
    AddSegment(x0, y1, x1, y1);
  }
  void ClearSegments() { segments_->clear(); }

  void Set(MUpwardsConnection& c, int32_t contact = 1000, int32_t strut = 2000) {
    c.ContactHalfWidth = contact;
    c.StrutHalfWidth = strut;
    c.TransitionHeight = 2000;
    c.MarginDepth = 1500;
  }

  void Advance(MUpwardsConnection& c, int32_t z) {
    c.AdvanceToLayer(segments_->cbegin(), segments_->cend(), *crossings_, z);
  }
  void WallTest(MUpwardsRegularConnection& c) {
    c.CheckWallDistance(segments_->cbegin(), segments_->cend(), *crossings_);
  }

  ScopedLatticeGlobals keep_;
  DualPoolChain chain_;
  std::unique_ptr<PooledSweepLineSet> segments_ =
      std::make_unique<PooledSweepLineSet>(ByLowerY{}, CyclicPoolAllocator<MLineSweepLine>(&chain_));
  std::unique_ptr<PooledDoubleSet> crossings_ =
      std::make_unique<PooledDoubleSet>(std::less<double>{}, CyclicPoolAllocator<double>(&chain_));
  ConnectionLegStore store_;
  MSupportPoint point_;
};

// ---- Join level ----

struct JoinRow {
  const char* Name;
  int32_t Z, TransitionHeight, Allowance, Bottom;
  int32_t JoinZ;
};

void PrintTo(const JoinRow& row, std::ostream* os) { *os << row.Name; }

class JoinLevel : public ConnectionTest, public ::testing::WithParamInterface<JoinRow> {};

// Pitch 8000. H = z - transition height - allowance; the join is the highest
// level at or below H when it lies at least 7/8 pitch (7000) below H, else
// one pitch lower.
TEST_P(JoinLevel, IsTheLevelSevenEighthsOfAPitchBelow) {
  LatticeGlobals().VerticalPitch = 8000;
  const JoinRow& row = GetParam();
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c);
  c.TransitionHeight = row.TransitionHeight;
  c.Initialise({0, 0, row.Z}, 0, 0, row.Bottom, row.Allowance, 0, false, &point_, 0, 0, 0);
  EXPECT_EQ(c.JoinZ, row.JoinZ);
}

INSTANTIATE_TEST_SUITE_P(
    Heights, JoinLevel,
    ::testing::Values(JoinRow{"ExactlySevenEighthsJoinsThatLevel", 23000, 0, 0, 0, 16000},
                      JoinRow{"OneUnitCloserDropsAPitch", 22999, 0, 0, 0, 8000},
                      JoinRow{"TransitionAndAllowanceCount", 26000, 2000, 1000, 0, 16000},
                      JoinRow{"TransitionAndAllowanceOneUnitCloser", 25999, 2000, 1000, 0, 8000},
                      JoinRow{"FromARaisedBottom", 23500, 0, 0, 500, 16500},
                      JoinRow{"WellAboveALevel", 20000, 0, 0, 0, 8000},
                      JoinRow{"BelowTheBottom", -1000, 0, 0, 0, -8000}),
    [](const auto& info) { return std::string(info.param.Name); });

struct SpanRow {
  const char* Name;
  int32_t Z;
  uint8_t Count;
  int32_t Allowance;
  uint8_t CountAfter;
  int32_t JoinZ;
};

void PrintTo(const SpanRow& row, std::ostream* os) { *os << row.Name; }

class VerticalSpan : public ConnectionTest, public ::testing::WithParamInterface<SpanRow> {};

// Pitch 8000. A part-to-part point whose layer lies less than the allowance
// plus the transition height above a level spans one level less; the join
// moves down by a pitch per further level.
TEST_P(VerticalSpan, LowersTheLevelCountCloseAboveALevel) {
  LatticeGlobals().VerticalPitch = 8000;
  const SpanRow& row = GetParam();
  point_.StateByte = row.Count;
  MUpwardsVerticalConnection c;
  Set(c);
  c.Initialise({0, 0, row.Z}, 0, 0, 0, row.Allowance, 0, false, &point_, 0, 0, 0);
  EXPECT_EQ(point_.StateByte, row.CountAfter);
  EXPECT_EQ(c.LevelSpan, row.CountAfter);
  EXPECT_EQ(c.LevelSpanLeft, -128);
  EXPECT_EQ(c.Type, ConnectionVertical);
  EXPECT_EQ(c.JoinZ, row.JoinZ);
}

INSTANTIATE_TEST_SUITE_P(Points, VerticalSpan,
                         ::testing::Values(SpanRow{"CloseAboveALevel", 41000, 3, 500, 2, 16000},
                                           SpanRow{"HighAboveALevel", 45000, 3, 500, 3, 16000},
                                           SpanRow{"OneLevelStaysOne", 41000, 1, 500, 1, 24000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Set-up ----

struct SetUpRow {
  const char* Name;
  int32_t X, Y, OriginX, OriginY;
  bool Offset;
  int32_t OffsetX, OffsetY;
  int32_t ContactX, ContactY, CellX, CellY, Depth;
};

void PrintTo(const SetUpRow& row, std::ostream* os) { *os << row.Name; }

class ConnectionSetUp : public ConnectionTest, public ::testing::WithParamInterface<SetUpRow> {};

TEST_P(ConnectionSetUp, PlacesTheContactAndItsLegs) {
  const SetUpRow& row = GetParam();
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c);
  c.Flags = 0xFF;
  c.Initialise({row.X, row.Y, 100000}, row.OriginX, row.OriginY, 0, 0, 2, row.Offset, &point_, row.OffsetX,
               row.OffsetY, 700);
  ASSERT_EQ(c.Points.size(), 1u);
  EXPECT_EQ(c.Points[0].X, row.ContactX);
  EXPECT_EQ(c.Points[0].Y, row.ContactY);
  EXPECT_EQ(c.CellOffsetX, row.CellX);
  EXPECT_EQ(c.CellOffsetY, row.CellY);
  EXPECT_EQ(c.Depth, row.Depth);
  EXPECT_EQ(c.Flags, 0xE2);  // Active and the bits the set-up keeps
  EXPECT_EQ(c.Flags2, MUpwardsConnection::Pending | (row.Offset ? MUpwardsConnection::Offset : 0));
  EXPECT_EQ(c.Kind, Unclassified);
  EXPECT_EQ(c.Category, 2);
  EXPECT_EQ(c.HorizontalHalfHeight, 700u);
  EXPECT_EQ(c.WallRadius, 1000 - 2000 - 1500);
  EXPECT_EQ(c.LevelSpanLeft, 1);
  for (const Leg* leg : {&c.Stem, &c.Legs[0], &c.Legs[3]}) {
    EXPECT_EQ(leg->HalfWidth, 1000);
    EXPECT_EQ(leg->TipTop, row.Depth);
    EXPECT_FALSE(IsSet(leg->ContactStart));
    EXPECT_FALSE(IsSet(leg->TransitionEnd));
    EXPECT_EQ(leg->LegFlags, 0x1E);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, ConnectionSetUp,
    ::testing::Values(SetUpRow{"WithoutOffsetStartsAtThePenetration", 25000, 37000, 0, 0, false, 0, 0, 25000,
                               37000, 5000, 7000, -2000},
                      SetUpRow{"OffsetCandidateStartsAtZero", 25000, 37000, 0, 0, true, 3000, -4000, 22000, 41000,
                               2000, 1000, 0},
                      SetUpRow{"NegativeCellOffsetsStayNegative", -2500, -12500, 0, 0, false, 0, 0, -2500, -12500,
                               -2500, -2500, -2000},
                      SetUpRow{"FromTheLatticeOrigin", 25000, 37000, 1000, -3000, false, 0, 0, 25000, 37000, 4000,
                               0, -2000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConnectionTest, EveryRegularConnectionTakesItsOwnZeroedLegBlock) {
  MUpwardsRegularConnection a, b;
  a.AttachLegs(store_);
  b.AttachLegs(store_);
  EXPECT_EQ(std::distance(store_.begin(), store_.end()), 2);
  EXPECT_EQ(b.Legs, store_.front().data());
  EXPECT_NE(a.Legs, b.Legs);
  EXPECT_EQ(b.Legs[3].LegFlags, 0);
  MUpwardsVerticalConnection v;
  v.AttachLegs(store_);
  EXPECT_EQ(std::distance(store_.begin(), store_.end()), 2);
  EXPECT_EQ(v.Legs, nullptr);
}

// ---- Legs without a part ----

struct ProfileRow {
  const char* Name;
  int32_t ContactHalfWidth;
  int32_t MarginEnd;
  int32_t TransitionEnd;      // after the step at depth 3000
  int32_t WidthAtDepth2000;
};

void PrintTo(const ProfileRow& row, std::ostream* os) { *os << row.Name; }

class FreeLeg : public ConnectionTest, public ::testing::WithParamInterface<ProfileRow> {};

// Contact at z 200000, join at 192000. The free stem's contact ends one
// layer above depth 0, its margin ends at 1000 (1500 deep), and it widens
// over 2000 from there; with equal widths there is nothing to widen.
TEST_P(FreeLeg, WidensAfterItsMargin) {
  const ProfileRow& row = GetParam();
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c, row.ContactHalfWidth);
  c.Initialise({5000, 5000, 200000}, 0, 0, 0, 0, 0, false, &point_, 0, 0, 0);
  ASSERT_EQ(c.JoinZ, 192000);
  int32_t width2000 = 0;
  for (int32_t f = -1000; f <= 3000; f += 1000) {
    Advance(c, 200000 - f);
    EXPECT_TRUE(c.UpdateActive(200000 - f)) << f;
    if (f == 2000) width2000 = c.Stem.HalfWidth;
  }
  EXPECT_EQ(c.Stem.ContactStart, -1000);
  EXPECT_EQ(c.Stem.MarginEnd, row.MarginEnd);
  EXPECT_EQ(c.Stem.TransitionEnd, row.TransitionEnd);
  EXPECT_EQ(width2000, row.WidthAtDepth2000);
  EXPECT_EQ(c.Stem.HalfWidth, 2000);
  EXPECT_EQ(c.Legs[2].TransitionEnd, row.TransitionEnd);  // the legs follow the stem
}

INSTANTIATE_TEST_SUITE_P(Widths, FreeLeg,
                         ::testing::Values(ProfileRow{"NarrowContact", 1000, 1000, 3000, 1500},
                                           ProfileRow{"ContactAsWideAsTheStrut", 2000, 1000, 1000, 2000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Contact at z 103000, join at 96000 (depth 7000). Skipped layers leave the
// contact to start at depth 4000; the margin ends at 6000 and the widening
// cannot finish by the join, so the free legs close there with their
// contact start clamped to the margin depth, and Complete reports it.
TEST_F(ConnectionTest, AFreeLegThatCannotWidenByTheJoinClosesWithItsContactClamped) {
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c);
  c.Initialise({5000, 5000, 103000}, 0, 0, 0, 0, 0, false, &point_, 0, 0, 0);
  ASSERT_EQ(c.JoinZ, 96000);
  Advance(c, 104000);
  for (int32_t f = 0; f <= 4000; f += 1000) c.SkipLayer();
  for (int32_t f = 5000; f <= 6000; f += 1000) {
    Advance(c, 103000 - f);
    ASSERT_TRUE(c.UpdateActive(103000 - f));
  }
  EXPECT_EQ(c.Stem.ContactStart, 4000);
  EXPECT_EQ(c.Stem.MarginEnd, 6000);
  Advance(c, 96000);
  EXPECT_FALSE(c.UpdateActive(96000));
  for (const Leg* leg : {&c.Stem, &c.Legs[0], &c.Legs[1]}) {
    EXPECT_TRUE(leg->LegFlags & Leg::LegClosed);
    EXPECT_FALSE(IsSet(leg->MarginEnd));
    EXPECT_EQ(leg->ContactStart, 1500);
  }
  EXPECT_FALSE(c.Flags2 & MUpwardsConnection::NearWall);
  c.Complete();
  EXPECT_TRUE(c.Flags2 & MUpwardsConnection::NearWall);
  EXPECT_EQ(c.Depth, 7000 + 4000);
}

// ---- Legs and the part ----

// Contact at (-2500, -2500): negative cell offsets, so leg 0 runs to the
// node (0, 0) while leg 3 runs on through it to (10000, 10000). At depth
// 7000 (4/5 of the way from the full width at 3000 to the join at 8000)
// leg 0 stands at (-500, -500) and the others 8000 further on; a short
// wall at y = 1000 from x 1000 to 1500, out of the stem's reach, touches
// leg 0 only, which closes.
TEST_F(ConnectionTest, LegsRunToTheirNodesFromNegativeCellOffsets) {
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c);
  c.Initialise({-2500, -2500, 200000}, 0, 0, 0, 0, 0, false, &point_, 0, 0, 0);
  ASSERT_EQ(c.CellOffsetX, -2500);
  ASSERT_EQ(c.JoinZ, 192000);
  for (int32_t f = -1000; f <= 6000; f += 1000) Advance(c, 200000 - f);
  EXPECT_EQ(c.Stem.TransitionEnd, 3000);
  AddSegment(1000, 1000, 1500, 1000);
  Advance(c, 193000);
  EXPECT_FALSE(c.Stem.LegFlags & Leg::LegClosed);
  EXPECT_TRUE(c.Legs[0].LegFlags & Leg::LegClosed);
  for (int j = 1; j < 4; ++j) {
    EXPECT_FALSE(c.Legs[j].LegFlags & Leg::LegClosed) << j;
    EXPECT_EQ(c.Legs[j].TransitionEnd, 3000) << j;
  }
}

struct TipRow {
  const char* Name;
  enum Shape { None, WallAt700, Solid, HoleOf700 } Border;
  uint8_t TipScore;
  int32_t TipTop;
  bool TipOpen, Touching, Enclosed;
};

void PrintTo(const TipRow& row, std::ostream* os) { *os << row.Name; }

class TipZone : public ConnectionTest, public ::testing::WithParamInterface<TipRow> {};

// Penetration 3000: the first step is at depth -2000 (test radius 0, the
// stem's half width 1000: squares of half size 125, 250, ..., 1000 around
// the contact at the origin). Inside the part the free squares (those
// inside a wall at 700: 1 to 5) make the tip's score; wholly inside, 255.
TEST_P(TipZone, ScoresTheFreeSquares) {
  LatticeGlobals().Penetration = 3000;
  const TipRow& row = GetParam();
  switch (row.Border) {
    case TipRow::None:
      break;
    case TipRow::WallAt700:
      AddRectangle(-50000, -50000, 700, 50000);
      break;
    case TipRow::Solid:
      AddRectangle(-50000, -50000, 50000, 50000);
      break;
    case TipRow::HoleOf700:
      AddRectangle(-50000, -50000, 50000, 50000);
      AddRectangle(-700, -700, 700, 700);
      break;
  }
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c);
  c.Initialise({0, 0, 200000}, 0, 0, 0, 0, 0, false, &point_, 0, 0, 0);
  Advance(c, 202000);
  EXPECT_EQ(c.Stem.TipScore, row.TipScore);
  EXPECT_EQ(c.Stem.TipTop, row.TipTop);
  EXPECT_EQ((c.Stem.LegFlags & Leg::LegTipOpen) != 0, row.TipOpen);
  EXPECT_EQ((c.Stem.LegFlags & Leg::LegTouching) != 0, row.Touching);
  EXPECT_EQ((c.Stem.LegFlags & Leg::LegEnclosed) != 0, row.Enclosed);
  EXPECT_TRUE(c.Flags & MUpwardsConnection::Active);
}

INSTANTIATE_TEST_SUITE_P(
    Borders, TipZone,
    ::testing::Values(TipRow{"FreeTipFollowsTheStep", TipRow::None, 0, -1000, true, false, false},
                      TipRow{"InsideNearAWallScoresFiveFreeSquares", TipRow::WallAt700, 31, -1000, true, true, false},
                      TipRow{"WhollyInsideIsSettled", TipRow::Solid, 255, -1000, false, true, true},
                      TipRow{"InAHoleIsNotInside", TipRow::HoleOf700, 0, -3000, true, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A part-to-part stem that meets a wall after reaching its full width
// closes, and starts again below it from the contact width: TransitionStart
// at that depth, full width again one transition height further down.
TEST_F(ConnectionTest, AVerticalStemRestartsBelowAnObstacle) {
  MUpwardsVerticalConnection c;
  Set(c);
  c.Initialise({0, 0, 200000}, 0, 0, 0, 0, 0, false, &point_, 0, 0, 0);
  ASSERT_EQ(c.JoinZ, 192000);
  for (int32_t f = -1000; f <= 4000; f += 1000) Advance(c, 200000 - f);
  ASSERT_EQ(c.Stem.TransitionEnd, 3000);

  AddSegment(2000, -50000, 2000, 50000);
  Advance(c, 195000);
  EXPECT_FALSE(c.Stem.LegFlags & Leg::LegClosed);
  EXPECT_EQ(c.Stem.LegFlags & 0x0F, 0);
  EXPECT_EQ(c.Stem.TransitionStart, 5000);
  EXPECT_EQ(c.Stem.HalfWidth, 1000);
  EXPECT_FALSE(IsSet(c.Stem.TransitionEnd));
  EXPECT_TRUE(c.UpdateActive(195000));

  ClearSegments();
  Advance(c, 194000);
  EXPECT_EQ(c.Stem.HalfWidth, 1500);
  Advance(c, 193000);
  EXPECT_EQ(c.Stem.TransitionEnd, 7000);
  EXPECT_EQ(c.Stem.HalfWidth, 2000);

  Advance(c, 192000);
  EXPECT_FALSE(c.UpdateActive(192000));
  c.Complete();
  EXPECT_EQ(c.LevelSpanLeft, 1);
  EXPECT_EQ(c.Depth, 8000 + 4000);
}

// ---- Wall test ----

struct WallRow {
  const char* Name;
  int32_t Radius;
  enum Shape { WallAt, Block, CornerAt } Border;
  int32_t At;  // wall x, or the corner's x and y
  bool Near;
};

void PrintTo(const WallRow& row, std::ostream* os) { *os << row.Name; }

class WallDistance : public ConnectionTest, public ::testing::WithParamInterface<WallRow> {};

// Contact at the origin, contact half width 1000, node pitch 10000: the
// test runs while 1000 < WallRadius <= 5000 and asks for a wall point
// within WallRadius.
TEST_P(WallDistance, FindsWallsWithinTheRadius) {
  const WallRow& row = GetParam();
  switch (row.Border) {
    case WallRow::WallAt:
      AddSegment(row.At, -50000, row.At, 50000);
      break;
    case WallRow::Block:
      AddRectangle(-20000, -20000, 20000, 20000);
      break;
    case WallRow::CornerAt:
      AddRectangle(row.At, row.At, 50000, 50000);
      break;
  }
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c);
  c.Initialise({0, 0, 200000}, 0, 0, 0, 0, 0, false, &point_, 0, 0, 0);
  c.WallRadius = row.Radius;
  WallTest(c);
  EXPECT_EQ((c.Flags2 & MUpwardsConnection::NearWall) != 0, row.Near);
}

INSTANTIATE_TEST_SUITE_P(
    Walls, WallDistance,
    ::testing::Values(WallRow{"WallAtTheRadius", 5000, WallRow::WallAt, 5000, true},
                      WallRow{"WallOneUnitBeyond", 5000, WallRow::WallAt, 5001, false},
                      WallRow{"IdleBeyondAQuarterDiamond", 5001, WallRow::WallAt, 100, false},
                      WallRow{"IdleAtTheContactWidth", 1000, WallRow::WallAt, 500, false},
                      WallRow{"InsideAPartFarFromItsWalls", 3000, WallRow::Block, 0, false},
                      WallRow{"CornerOutsideTheCircle", 3000, WallRow::CornerAt, 2200, false},
                      WallRow{"CornerInsideTheCircle", 3200, WallRow::CornerAt, 2200, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConnectionTest, AConnectionNearAWallStaysNear) {
  MUpwardsRegularConnection c;
  c.AttachLegs(store_);
  Set(c);
  c.Initialise({0, 0, 200000}, 0, 0, 0, 0, 0, false, &point_, 0, 0, 0);
  c.Flags2 |= MUpwardsConnection::NearWall;
  c.WallRadius = 3000;
  WallTest(c);  // no wall at all
  EXPECT_TRUE(c.Flags2 & MUpwardsConnection::NearWall);
}

// ---- Row sets ----

TEST(ConnectionRowSet, OrdersByContactYWithEqualKeysInArrivalOrder) {
  std::vector<MUpwardsRegularConnection> connections(6);
  const int32_t ys[6] = {5, 3, 5, 1, 3, 5};
  const uint64_t before = UpwardsConnectionSetPool().HeadHalf().LiveCount();
  std::vector<const MUpwardsConnection*> order;
  {
    UpwardsConnectionRowSet row = MakeUpwardsRowSet();
    // Inserted from the last to the first, so an address order would differ.
    for (int i = 5; i >= 0; --i) {
      connections[i].Points = {{0, ys[i], 0}};
      row.insert(&connections[i]);
    }
    EXPECT_EQ(UpwardsConnectionSetPool().HeadHalf().LiveCount(), before + 1);
    for (const MUpwardsConnection* c : row) order.push_back(c);
  }
  EXPECT_EQ(UpwardsConnectionSetPool().HeadHalf().LiveCount(), before);
  const std::vector<const MUpwardsConnection*> expected = {&connections[3], &connections[4], &connections[1],
                                                           &connections[5], &connections[2], &connections[0]};
  EXPECT_EQ(order, expected);
}

TEST(ConnectionRowSet, DownwardSetsUseTheirOwnPool) {
  MDownwardsConnection a, b;
  a.Points = {{0, 7, 0}};
  b.Points = {{0, 2, 0}};
  const uint64_t before = DownwardsConnectionSetPool().MainHalf().LiveCount();
  DownwardsConnectionRowSet row = MakeDownwardsRowSet();
  row.insert(&a);
  row.insert(&b);
  EXPECT_EQ(DownwardsConnectionSetPool().MainHalf().LiveCount(), before + 2);
  EXPECT_EQ(*row.begin(), &b);
}

}  // namespace
}  // namespace Vorpex
