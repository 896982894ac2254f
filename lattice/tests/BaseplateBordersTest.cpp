// The baseplate's layer outlines: the traced column outline and the layers
// grown from it and cut back by the parts, on hand-built column records and
// part outlines.

#include <gtest/gtest.h>
#include <time.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/CoordinateLimit.h"
#include "lattice/DiamondGrid.h"
#include "lattice/GridRotation.h"
#include "lattice/detail/BaseplateLayers.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/SlicedParts.h"
#include "mesh/tests/support/LayerFileFixtures.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::Rectangle;
using testing::XY;

// Column records of a rows x perRow grid, open where the text has 'o'
// (row 0 first).
std::vector<ColumnRecord> Columns(const std::vector<const char*>& rows) {
  std::vector<ColumnRecord> out;
  for (const char* row : rows) {
    for (const char* c = row; *c != 0; ++c) {
      ColumnRecord r{};
      r.Marks = static_cast<uint8_t>(*c == 'o' ? uint8_t{ColumnRecord::OnPlatform} : ColumnRecord::InitialMarks);
      out.push_back(r);
    }
  }
  return out;
}

// Enclosed area: outer contours (clockwise) count positive, holes negative.
double Area(const Border& b) {
  double twice = 0;
  for (const BorderContour* c = b.FirstContour; c != nullptr; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) {
      twice += double(p->Next->X) * p->Y - double(p->X) * p->Next->Y;
    }
  }
  return twice / 2;
}

struct Box {
  int32_t MinX = INT32_MAX, MinY = INT32_MAX, MaxX = INT32_MIN, MaxY = INT32_MIN;
  bool operator==(const Box&) const = default;
};

Box BoxOf(const Border& b) {
  Box box;
  for (const BorderContour* c = b.FirstContour; c != nullptr; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t k = 0; k < c->PointCount; ++k, p = p->Next) {
      box.MinX = std::min(box.MinX, p->X);
      box.MinY = std::min(box.MinY, p->Y);
      box.MaxX = std::max(box.MaxX, p->X);
      box.MaxY = std::max(box.MaxY, p->Y);
    }
  }
  return box;
}

TEST(TraceColumnOutline, ClockwiseContoursAroundTheOpenSquares) {
  struct Row {
    const char* Label;
    std::vector<const char*> Grid;
    std::vector<std::vector<XY>> Rings;
    std::vector<uint8_t> Orientations;
  } rows[] = {
      {"a 2 x 2 open block", {"....", ".oo.", ".oo.", "...."}, {{{100, 100}, {100, 200}, {200, 200}, {200, 100}}}, {1}},
      {"a 3 x 2 block at the grid's edge",
       {"ooo", "ooo"},
       {{{0, 0}, {0, 100}, {100, 100}, {200, 100}, {200, 0}, {100, 0}}},
       {1}},
      {"all closed", {"...", "...", "..."}, {}, {}},
      {"a ring around a hole",
       {"oooooo", "oooooo", "oo..oo", "oo..oo", "oooooo", "oooooo"},
       {{{0, 0}, {0, 100}, {0, 200}, {0, 300}, {0, 400}, {0, 500}, {100, 500}, {200, 500}, {300, 500}, {400, 500},
         {500, 500}, {500, 400}, {500, 300}, {500, 200}, {500, 100}, {500, 0}, {400, 0}, {300, 0}, {200, 0}, {100, 0}},
        {{100, 100}, {200, 100}, {300, 100}, {400, 100}, {400, 200}, {400, 300}, {400, 400}, {300, 400}, {200, 400},
         {100, 400}, {100, 300}, {100, 200}}},
       {1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    const std::vector<ColumnRecord> columns = Columns(row.Grid);
    Border outline;
    detail::TraceColumnOutline(outline, columns.data(), row.Grid.size(), std::char_traits<char>::length(row.Grid[0]),
                               0, 0, 100, 100);
    EXPECT_EQ(testing::RingsOf(outline), row.Rings);
    std::vector<uint8_t> orientations;
    for (const BorderContour* c = outline.FirstContour; c != nullptr; c = c->Next) {
      orientations.push_back(c->Orientation);
      EXPECT_EQ(c->Closed, 1);
    }
    EXPECT_EQ(orientations, row.Orientations);
  }
}

std::unique_ptr<Border> Square(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto b = std::make_unique<Border>();
  testing::AddRing(*b, Rectangle(x0, y0, x1, y1));
  return b;
}

// Parts given as one outline per global layer.
detail::PartLayerReader PartsOf(const std::vector<std::vector<XY>>& layers) {
  return [layers](Border& out, uint64_t layer) {
    out.Clear();
    if (!layers[layer].empty()) testing::AddRing(out, layers[layer]);
  };
}

// Margin below one layer step (one window entry): only the part's own
// layer, grown by the margin, is cut out of the plate; the layer above,
// without a part, is the plate shrunk by 15.
TEST(BuildBaseplateLayers, MarginBelowOneLayerStep) {
  const std::unique_ptr<Border> outline = Square(0, 0, 10000, 10000);
  MBorderLayerStack stack;
  detail::BuildBaseplateLayers(stack, *outline, PartsOf({Rectangle(4000, 4000, 6000, 6000)}), 1000, 1, 2, 1000, 1000,
                               0, 500);
  ASSERT_EQ(stack.Layers.size(), 2u);
  EXPECT_EQ(stack.FirstZ, 1000);
  EXPECT_EQ(stack.LayerStep, 1000);
  EXPECT_DOUBLE_EQ(Area(stack.Layers[0]), 10000.0 * 10000 - 3000.0 * 3000);
  EXPECT_EQ(stack.Layers[0].ContourCount, 2);
  EXPECT_DOUBLE_EQ(Area(stack.Layers[1]), 9970.0 * 9970 - 3030.0 * 3030);
}

// The window: a part 2 layer steps above the platform with a margin of 2.5
// steps reaches layer 0 with the radius trunc(sqrt(2500^2 - 2000^2)) = 1500,
// layer 1 with trunc(sqrt(2500^2 - 1000^2)) = 2291.
TEST(BuildBaseplateLayers, TheMarginSphereNarrowsWithHeight) {
  const std::unique_ptr<Border> outline = Square(0, 0, 20000, 20000);
  MBorderLayerStack stack;
  detail::BuildBaseplateLayers(stack, *outline, PartsOf({Rectangle(9000, 9000, 11000, 11000)}), 2000, 1, 2, 0, 1000,
                               0, 2500);
  ASSERT_EQ(stack.Layers.size(), 2u);
  EXPECT_EQ(BoxOf(stack.Layers[0]), (Box{0, 0, 20000, 20000}));
  EXPECT_DOUBLE_EQ(Area(stack.Layers[0]), 20000.0 * 20000 - 5000.0 * 5000);
  // Layer 1: the larger hole of its own window, then shrunk by 15.
  EXPECT_DOUBLE_EQ(Area(stack.Layers[1]), 19970.0 * 19970 - (2000.0 + 2 * 2291 + 30) * (2000.0 + 2 * 2291 + 30));
}

// Parts far above the plate: layer 0 is the outline grown by the offset,
// every later layer a copy of the one below shrunk by 15. No open column:
// every layer empty.
TEST(BuildBaseplateLayers, PartsFarAboveGiveShrinkingCopies) {
  const std::unique_ptr<Border> outline = Square(0, 0, 10000, 10000);
  MBorderLayerStack stack;
  detail::BuildBaseplateLayers(stack, *outline, PartsOf({Rectangle(0, 0, 10000, 10000)}), 100000, 1, 4, 0, 1000, 300,
                               1500);
  ASSERT_EQ(stack.Layers.size(), 4u);
  for (int32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(BoxOf(stack.Layers[t]), (Box{-300 + 15 * t, -300 + 15 * t, 10300 - 15 * t, 10300 - 15 * t})) << t;
  }
  const Border none;
  detail::BuildBaseplateLayers(stack, none, PartsOf({Rectangle(0, 0, 10000, 10000)}), 0, 1, 3, 0, 1000, 300, 1500);
  ASSERT_EQ(stack.Layers.size(), 3u);
  for (const Border& layer : stack.Layers) EXPECT_EQ(layer.FirstContour, nullptr);
}

// No part; the flag raised as output layer 2 reads the parts' layer 3 (its
// window reaches a layer step above): layers 0 to 2 are built, and the
// layers above stay as the stack was made, empty; the caller discards them.
TEST(BuildBaseplateLayers, TheAbortFlagStopsBeforeTheNextLayer) {
  const std::unique_ptr<Border> outline = Square(0, 0, 10000, 10000);
  ScopedAbortRequest abort(false);
  uint64_t lastRead = 0;
  const detail::PartLayerReader raising = [&](Border& out, uint64_t layer) {
    out.Clear();
    lastRead = layer;
    if (layer == 3) abort.Raise();
  };
  MBorderLayerStack stack;
  EXPECT_TRUE(detail::BuildBaseplateLayers(stack, *outline, raising, 0, 20, 10, 0, 1000, 300, 1500));
  ASSERT_EQ(stack.Layers.size(), 10u);
  for (uint64_t t = 0; t < 10; ++t) EXPECT_EQ(stack.Layers[t].FirstContour == nullptr, t >= 3) << t;
  EXPECT_EQ(lastRead, 3u) << "no layer is read after the flag";
}

// The process's processor time so far, in seconds.
double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A gear of `teeth` spikes (clockwise) around (0, 0), from radius 15000 to
// 20000: grown by a wide margin, each of its notches folds over the next.
std::vector<XY> Gear(int teeth) {
  std::vector<XY> ring;
  for (int i = 2 * teeth - 1; i >= 0; --i) {
    const double a = M_PI * i / teeth;
    const double r = i % 2 == 0 ? 20000.0 : 15000.0;
    ring.push_back({int32_t(std::lround(r * std::cos(a))), int32_t(std::lround(r * std::sin(a)))});
  }
  return ring;
}

// A cancel while the first layer of a plate under a wide margin is built:
// its window holds 400 of the parts' layers, each a spiky gear that the
// margin sphere grows by up to 4 mm in a union of its own. The flag is
// raised as the window reads layer `RaiseAt`: no layer is read after it,
// the growths that would come (seconds of processor time together) are
// not made, and the call ends as stopped, not refused, also where a
// growth would have passed the coordinate limit (a cancel is no failure).
struct WindowAbortRow {
  const char* Name;
  uint64_t RaiseAt;
  int32_t GearX;  // the gear's centre
};
void PrintTo(const WindowAbortRow& row, std::ostream* os) { *os << row.Name; }

class BaseplateWindowAbort : public ::testing::TestWithParam<WindowAbortRow> {};

TEST_P(BaseplateWindowAbort, NothingIsReadOrGrownAfterTheFlag) {
  constexpr uint64_t kWindow = 400;
  const WindowAbortRow& row = GetParam();
  const std::unique_ptr<Border> outline = Square(-100000, -100000, 100000, 100000);
  Border gear;
  std::vector<XY> ring = Gear(300);
  for (XY& p : ring) p.first += row.GearX;
  testing::AddRing(gear, ring);
  ScopedAbortRequest abort(false);
  uint64_t lastRead = 0;
  double raisedAt = 0;
  const detail::PartLayerReader raising = [&](Border& out, uint64_t layer) {
    out.CopyFrom(gear);
    lastRead = layer;
    if (layer != row.RaiseAt) return;
    raisedAt = ProcessorSeconds();
    abort.Raise();
  };
  MBorderLayerStack stack;
  // Layer step 100, margin 39999: the window's 400 entries, parts' layers
  // 0 to 399 for the plate's first layer.
  EXPECT_TRUE(detail::BuildBaseplateLayers(stack, *outline, raising, 0, kWindow, 2, 0, 100, 0, 100 * kWindow - 1));
  const double after = ProcessorSeconds() - raisedAt;
  EXPECT_EQ(lastRead, row.RaiseAt) << "no layer is read after the flag";
  EXPECT_LT(after, 0.5) << "processor seconds after the flag";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, BaseplateWindowAbort,
    ::testing::Values(WindowAbortRow{"WhileTheWindowIsRead", 5, 0}, WindowAbortRow{"AtTheWindowsLastRead", 399, 0},
                      // 30000 inside the limit: a growth by up to 40000 would pass it.
                      WindowAbortRow{"BeforeGrowthsPastTheLimit", 399, kMaxCoordinate - 50000}),
    [](const auto& info) { return std::string(info.param.Name); });

// An outline 0.02 mm inside the coordinate limit: the plate grown by the
// offset, or a part grown by the margin, would pass the limit; then every
// layer is empty and the answer false.
TEST(BuildBaseplateLayers, GrowthsPastTheCoordinateLimitAreRefused) {
  const int32_t right = kMaxCoordinate - 200;
  const std::unique_ptr<Border> outline = Square(right - 10000, 0, right, 10000);
  const struct {
    const char* Label;
    int32_t Offset, Margin;
    bool Fits;
  } rows[] = {
      {"within", 200, 150, true},
      {"plate beyond", 201, 150, false},
      {"part beyond", 200, 1500, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Label);
    MBorderLayerStack stack;
    EXPECT_EQ(detail::BuildBaseplateLayers(stack, *outline, PartsOf({Rectangle(right - 1000, 4000, right - 10, 6000)}),
                                           1000, 1, 2, 1000, 1000, row.Offset, row.Margin),
              row.Fits);
    ASSERT_EQ(stack.Layers.size(), 2u);
    EXPECT_EQ(stack.Layers[0].ContourCount != 0, row.Fits);
  }
}

// The outline is traced in the lattice frame and mapped back to the
// machine frame before the offset: a quarter turn takes the lattice square
// 10..20 mm to x -20..-10 mm, y 10..20 mm (within the truncation of the
// mapping), with its area kept.
TEST(BuildBaseplateBorders, ARotatedLatticeMapsTheOutlineBack) {
  const std::vector<ColumnRecord> columns = Columns({"....", ".oo.", ".oo.", "...."});
  for (const bool rotated : {false, true}) {
    SCOPED_TRACE(rotated);
    MDiamondGrid g;
    g.Columns = const_cast<ColumnRecord*>(columns.data());
    g.RowCount = 4;
    g.CellsPerRow = 4;
    g.ColumnOriginX = 0;
    g.RowOriginY = 0;
    g.HalfDiamondWidth = 100000;
    g.LayerStep = 1000;
    g.BaseplateHeight = 0;
    g.EnvelopeMinZ = 0;
    g.BaseplateOffset = 1000;
    g.HalfEdgeWidth = 500;
    g.BaseplateMargin = 0;
    g.Rotated = rotated ? 1 : 0;
    g.Rotation = MGridRotation::FromAngleAndShift(rotated ? M_PI / 2 : 0.0, 0, 0);
    g.BuildBaseplateBorders();
    ASSERT_EQ(g.LevelBorders.Layers.size(), 1u);
    const Border& plate = g.LevelBorders.Layers[0];
    EXPECT_NEAR(Area(plate), 103000.0 * 103000, 103000.0 * 4 * 2);
    const Box box = BoxOf(plate);
    const Box expected = rotated ? Box{-201500, 98500, -98500, 201500} : Box{98500, 98500, 201500, 201500};
    EXPECT_NEAR(box.MinX, expected.MinX, 2);
    EXPECT_NEAR(box.MinY, expected.MinY, 2);
    EXPECT_NEAR(box.MaxX, expected.MaxX, 2);
    EXPECT_NEAR(box.MaxY, expected.MaxY, 2);
  }
}

// Through the final passes: the hovering plate on a baseplate gets
// BaseplateHeight / LayerStep + 1 layers from the platform up; without
// Baseplate LevelBorders stays untouched.
TEST(BuildBaseplateBorders, TheFinalPassesFillTheLevelBorders) {
  for (const uint8_t baseplate : {0, 1}) {
    SCOPED_TRACE(int(baseplate));
    std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
    ASSERT_TRUE(plate->Ok());
    MDiamondGrid& g = plate->Grid();
    g.Baseplate = baseplate;
    g.BaseplateHeight = 3 * g.LayerStep;
    g.BaseplateOffset = 1000;
    g.BaseplateMargin = 2000;
    ASSERT_TRUE(g.GenerateGrid()) << g.Result;
    if (baseplate == 0) {
      EXPECT_TRUE(g.LevelBorders.Layers.empty());
      continue;
    }
    ASSERT_EQ(g.LevelBorders.Layers.size(), 4u);
    EXPECT_EQ(g.LevelBorders.FirstZ, g.EnvelopeMinZ);
    EXPECT_EQ(g.LevelBorders.LayerStep, g.LayerStep);
    // The plate stands under the whole lattice (well beyond the 20 x 20 mm
    // part) and shrinks by 15 per layer.
    EXPECT_GT(Area(g.LevelBorders.Layers[0]), 400000000.0);
    EXPECT_GT(Area(g.LevelBorders.Layers[0]), Area(g.LevelBorders.Layers[3]));
  }
}

}  // namespace
}  // namespace Vorpex
