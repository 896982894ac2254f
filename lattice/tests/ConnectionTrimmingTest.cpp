// No-support trimming: the exact segment-triangle test, the triangle and
// layer sweeps on hand-built connections, the selectors, and both stages
// inside the final passes on the hovering plate.

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/GridRotation.h"
#include "lattice/ConnectionTrimmer.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/NoSupportLayers.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::ConnectionOf;

using testing::NoSupportLayers;
using testing::Rectangle;
using testing::Rings;

TrimSegment Seg(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1) {
  return TrimSegment{{{x0, y0, z0}, {x1, y1, z1}}};
}

TEST(SegmentHitsTriangle, TouchingCountsAndThePlaneNever) {
  const int32_t flat[9] = {0, 0, 0, 100, 0, 0, 0, 100, 0};
  const int32_t huge[9] = {-2000000000, -2000000000, 0, 2000000000, -2000000000, 0, 0, 2000000000, 0};
  struct Row {
    const char* Label;
    const int32_t* Triangle;
    TrimSegment S;
    bool Hit;
  } rows[] = {
      {"through the face", flat, Seg(20, 20, -10, 20, 20, 10), true},
      {"through the face, downwards", flat, Seg(20, 20, 10, 20, 20, -10), true},
      {"slanted through the face", flat, Seg(0, 0, -10, 40, 40, 10), true},
      {"at a vertex", flat, Seg(0, 0, -10, 0, 0, 10), true},
      {"across an edge", flat, Seg(50, 0, -10, 50, 0, 10), true},
      {"across the long edge", flat, Seg(50, 50, -10, 50, 50, 10), true},
      {"an end on the face", flat, Seg(20, 20, 0, 20, 20, 10), true},
      {"the lower end on the face", flat, Seg(20, 20, -7, 20, 20, 0), true},
      {"just outside the long edge", flat, Seg(50, 51, -10, 50, 51, 10), false},
      {"short of the face", flat, Seg(20, 20, 1, 20, 20, 10), false},
      {"coplanar, across the face", flat, Seg(-10, 20, 0, 110, 20, 0), false},
      {"parallel, offset", flat, Seg(10, 10, 5, 30, 30, 5), false},
      {"huge triangle, long segment", huge, Seg(0, 0, -2000000000, 0, 0, 2000000000), true},
      {"huge triangle, beside it", huge, Seg(2000000000, 2000000000, -2000000000, 2000000000, 2000000000, 1), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SegmentHitsTriangle(row.S, row.Triangle), row.Hit) << row.Label;
  }
}

// Downward connections from upper to lower, as the lists hold them.
std::list<MDownwardsConnection> Downwards(const std::vector<TrimSegment>& segments) {
  std::list<MDownwardsConnection> list;
  for (const TrimSegment& s : segments) {
    MDownwardsConnection& c = list.emplace_back();
    c.Points.push_back({s.P[1][0], s.P[1][1], s.P[1][2]});
    c.Points.push_back({s.P[0][0], s.P[0][1], s.P[0][2]});
  }
  return list;
}

std::vector<int32_t> LowerEnds(const std::list<MDownwardsConnection>& list) {
  std::vector<int32_t> z;
  for (const MDownwardsConnection& c : list) z.push_back(c.Points.back().Z);
  return z;
}

// The zone 0..1000 in x and y, z 100..200, as triangles and as the layers
// at 100, 150 and 200: a connection removed by the triangles is not
// collected again; one strictly inside the zone is removed only by a layer
// it reaches (ending exactly at 150), not when it lies between two layers.
TEST(ConnectionTrimmer, BothSweepsRemoveEachHitOnce) {
  const std::vector<int32_t> box = testing::BoxTriangles(0, 0, 100, 1000, 1000, 200);
  const Rings square = {Rectangle(0, 0, 1000, 1000)};
  NoSupportLayers layers({square, square, square}, 100, 50);
  ASSERT_TRUE(layers.Ok());
  std::list<MDownwardsConnection> list = Downwards({
      Seg(500, 500, 150, 500, 500, 300),      // through the top face: triangles
      Seg(2000, 2000, 150, 2000, 2000, 300),  // beside the zone
      Seg(500, 500, 250, 500, 500, 300),      // above it
      Seg(500, 500, 160, 500, 500, 180),      // inside, between two layers
      Seg(500, 500, 140, 500, 500, 150),      // inside, ending at the layer 150
      Seg(500, 500, 200, 500, 500, 210),      // starts on the top face: triangles
  });
  ConnectionTrimmer trimmer(box.data(), box.size() / 9, &layers.Stack(), nullptr);
  EXPECT_EQ(trimmer.Trim(list, LastSegmentOfDownward), 3u);
  EXPECT_EQ(LowerEnds(list), (std::vector<int32_t>{150, 250, 160}));

  // The layers alone find the connections that reach a layer inside.
  std::list<MDownwardsConnection> again = Downwards({
      Seg(500, 500, 150, 500, 500, 300),
      Seg(500, 500, 160, 500, 500, 180),
      Seg(500, 500, 140, 500, 500, 150),
      Seg(1500, 500, 0, 1500, 500, 300),
  });
  ConnectionTrimmer layersOnly(nullptr, 0, &layers.Stack(), nullptr);
  EXPECT_EQ(layersOnly.Trim(again, LastSegmentOfDownward), 2u);
  EXPECT_EQ(LowerEnds(again), (std::vector<int32_t>{160, 0}));
}

// The layer test: winding exactly 1 is inside (two overlapping zones are
// not); a segment in the layer plane hits when its line meets the zone's
// contours and not when a ray of its own sets its level.
TEST(ConnectionTrimmer, LayerTestReadsTheWindingAndTheRayMark) {
  M2DSlice layer;
  testing::AddRing(layer.Contours, Rectangle(0, 0, 1000, 1000));
  testing::AddRing(layer.Contours, Rectangle(500, 0, 1500, 1000));
  const std::vector<TrimSegment> segments = {
      Seg(200, 500, 0, 200, 500, 200),     // 0: single zone
      Seg(700, 500, 0, 700, 500, 200),     // 1: both zones (winding 2)
      Seg(1200, 500, 0, 1400, 500, 200),   // 2: crossing point (1300, 500), single zone
      Seg(3000, 500, 0, 3000, 500, 200),   // 3: outside
      Seg(1400, 200, 100, 1800, 200, 100), // 4: in the plane, across the contour
      Seg(3000, 3000, 100, 3500, 3000, 100),  // 5: in the plane, apart
      Seg(100, 100, 100, 100, 100, 100),   // 6: a point, inside
  };
  ConnectionTrimmer trimmer(nullptr, 0, nullptr, nullptr);
  const std::vector<size_t> active = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(trimmer.TestLayer(layer.Contours, 100, segments.data(), active), (std::vector<size_t>{0, 2, 4, 6}));
}

// On a rotated lattice the segments are mapped into the machine frame
// before the tests: a quarter turn takes the lattice point (500, -500) to
// the machine point (500, 500), inside the zone.
TEST(ConnectionTrimmer, RotatedLatticeMapsBeforeTesting) {
  const std::vector<int32_t> box = testing::BoxTriangles(0, 0, 100, 1000, 1000, 200);
  const MGridRotation quarter = MGridRotation::FromAngleAndShift(M_PI / 2, 0, 0);
  for (const bool rotated : {false, true}) {
    SCOPED_TRACE(rotated);
    std::list<MDownwardsConnection> list = Downwards({Seg(500, -500, 150, 500, -500, 300)});
    ConnectionTrimmer trimmer(box.data(), box.size() / 9, nullptr, rotated ? &quarter : nullptr);
    EXPECT_EQ(trimmer.Trim(list, LastSegmentOfDownward), rotated ? 1u : 0u);
  }
}

// A cancel while a long no-support zone is swept: each sweep stops at the
// flag before its next event or layer. Three segments that each hit once,
// at their own event (through the wall x = 0 of the box, found as each
// segment comes in) or at their own layer (100, 150 and 200); the flag is
// raised as the first is removed, so no other is.
TEST(ConnectionTrimmer, SweepsStopAtTheAbortFlag) {
  const std::vector<int32_t> box = testing::BoxTriangles(0, 0, 100, 1000, 1000, 200);
  const Rings square = {Rectangle(0, 0, 1000, 1000)};
  NoSupportLayers layers({square, square, square}, 100, 50);
  ASSERT_TRUE(layers.Ok());
  const std::vector<TrimSegment> throughTheWall = {
      Seg(-100, 300, 150, 100, 300, 160), Seg(-100, 500, 160, 100, 500, 170), Seg(-100, 700, 170, 100, 700, 180)};
  const std::vector<TrimSegment> acrossLayers = {
      Seg(500, 500, 90, 500, 500, 110), Seg(500, 500, 140, 500, 500, 160), Seg(500, 500, 190, 500, 500, 210)};
  for (const bool byLayers : {false, true}) {
    SCOPED_TRACE(byLayers ? "layer sweep" : "triangle sweep");
    const std::vector<TrimSegment>& segments = byLayers ? acrossLayers : throughTheWall;
    for (const bool cancelled : {false, true}) {
      SCOPED_TRACE(cancelled ? "cancelled at the first hit" : "uncancelled");
      ScopedAbortRequest abort(false);
      std::vector<size_t> removed;
      const TrimRemover remove = [&](size_t index) {
        removed.push_back(index);
        if (cancelled) abort.Raise();
      };
      ConnectionTrimmer trimmer(box.data(), box.size() / 9, &layers.Stack(), nullptr);
      if (byLayers) {
        trimmer.SweepLayers(segments.data(), segments.size(), layers.Stack(), remove);
      } else {
        trimmer.SweepTriangles(segments.data(), segments.size(), remove);
      }
      EXPECT_EQ(removed, cancelled ? std::vector<size_t>{0} : (std::vector<size_t>{0, 1, 2}));
    }
  }

  // A whole pass under a raised flag removes nothing.
  ScopedAbortRequest raised;
  std::list<MDownwardsConnection> list = Downwards(acrossLayers);
  ConnectionTrimmer trimmer(box.data(), box.size() / 9, &layers.Stack(), nullptr);
  EXPECT_EQ(trimmer.Trim(list, LastSegmentOfDownward), 0u);
  EXPECT_EQ(list.size(), 3u);
}

// The selectors' segments, and the connections they leave out.
TEST(ConnectionTrimmer, SelectorsTakeTheirSegments) {
  int32_t out[2][3];
  MUpwardsVerticalConnection lone;
  lone.Kind = UP2P;
  lone.Points = {{10, 20, 300}};
  EXPECT_FALSE(FirstSegmentOfPartToPart(out, lone)) << "a vertical part-to-part with its contact alone";
  EXPECT_FALSE(LastSegmentOfPartToPart(out, lone));
  std::list<MUpwardsVerticalConnection> verticals(1);
  verticals.front().Kind = UP2P;
  verticals.front().Points = lone.Points;
  const std::vector<int32_t> box = testing::BoxTriangles(0, 0, 100, 1000, 1000, 400);
  ConnectionTrimmer trimmer(box.data(), box.size() / 9, nullptr, nullptr);
  EXPECT_EQ(trimmer.Trim(verticals, FirstSegmentOfPartToPart), 0u);

  MUpwardsRegularConnection p2p;
  p2p.Kind = UP2P;
  p2p.Points = {{1, 2, 300}, {3, 4, 250}, {5, 6, 100}, {7, 8, 90}};
  ASSERT_TRUE(FirstSegmentOfPartToPart(out, p2p));
  EXPECT_EQ(std::vector<int32_t>(&out[0][0], &out[0][0] + 6), (std::vector<int32_t>{3, 4, 250, 1, 2, 300}));
  ASSERT_TRUE(LastSegmentOfPartToPart(out, p2p));
  EXPECT_EQ(std::vector<int32_t>(&out[0][0], &out[0][0] + 6), (std::vector<int32_t>{7, 8, 90, 5, 6, 100}));
  EXPECT_FALSE(UpperTipOfRegular(out, p2p)) << "part-to-part has no upper-tip test";

  MUpwardsRegularConnection tip;
  tip.Kind = Unclassified;
  tip.Points = {{100, 200, 5000}};
  tip.Stem.TransitionStart = kUnsetDepth;
  tip.Stem.MarginEnd = 700;
  tip.Stem.TipTop = -300;
  ASSERT_TRUE(UpperTipOfRegular(out, tip));
  EXPECT_EQ(std::vector<int32_t>(&out[0][0], &out[0][0] + 6), (std::vector<int32_t>{100, 200, 4300, 100, 200, 5300}));
  tip.Flags2 = MUpwardsConnection::Offset;
  tip.OffsetX = 40;
  tip.OffsetY = -60;
  ASSERT_TRUE(UpperTipOfRegular(out, tip));
  EXPECT_EQ(std::vector<int32_t>(&out[0][0], &out[0][0] + 6), (std::vector<int32_t>{100, 200, 5000, 140, 140, 5000}));

  MUpwardsVerticalConnection vertical;
  vertical.Points = {{100, 200, 5000}};
  vertical.Stem.TransitionStart = 900;
  vertical.Stem.TipTop = -300;
  ASSERT_TRUE(UpperTipOfVertical(out, vertical));
  EXPECT_EQ(std::vector<int32_t>(&out[0][0], &out[0][0] + 6), (std::vector<int32_t>{100, 200, 4100, 100, 200, 5300}));
}

MSupportPoint* PointAt(testing::PlateLattice& plate, int32_t x, int32_t y) {
  for (MSharedDataLayer& layer : plate.Part().Layers()) {
    for (MIslandRecord& island : layer.Islands) {
      for (auto* e = island.Points.First; e != nullptr; e = e->Next) {
        if (e->Data.X == x && e->Data.Y == y) return &e->Data;
      }
    }
  }
  return nullptr;
}

// The hovering plate with a no-support zone under the point at (107.5,
// 107.5) mm, reaching up to the plate's underside, given as triangles and
// again as slice layers: that point's connection goes and is counted; the
// others stay. Without a zone the counter stays 0.
TEST(ConnectionTrimmer, FinalPassesRemoveTheConnectionsInAZone) {
  enum { None, Triangles, Layers } modes[] = {None, Triangles, Layers};
  for (const auto mode : modes) {
    SCOPED_TRACE(int(mode));
    std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    MDiamondGrid& g = plate->Grid();
    MSupportPoint* zoned = PointAt(*plate, 1075000, 1075000);
    ASSERT_NE(zoned, nullptr);
    const int32_t top = zoned->Z;
    const std::vector<int32_t> box = testing::BoxTriangles(1065000, 1065000, 0, 1085000, 1085000, top);
    std::vector<Rings> rings;
    for (int32_t z = 0; z <= top; z += 1000) rings.push_back({Rectangle(1065000, 1065000, 1085000, 1085000)});
    NoSupportLayers layers(rings, 0, 1000);
    ASSERT_TRUE(layers.Ok());
    if (mode == Triangles) {
      g.NoSupportTriangles = box.data();
      g.NoSupportTriangleCount = box.size() / 9;
    } else if (mode == Layers) {
      g.NoSupportSlices = &layers.Stack();
    }
    ASSERT_TRUE(g.GenerateGrid()) << g.Result;
    EXPECT_EQ(g.State, LatticeStateFinal);
    EXPECT_EQ(g.IgnoredConnectionCount, mode == None ? 0u : 1u);
    EXPECT_EQ(ConnectionOf(g, zoned) == nullptr, mode != None);
    EXPECT_EQ(g.RegularConnections.size() + g.VerticalConnections.size(), mode == None ? 16u : 15u);
  }
}

}  // namespace
}  // namespace Vorpex
