#include "points/ContactWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "geometry/tests/support/BorderBuilders.h"
#include "mesh/SharedData.h"
#include "platform/Abort.h"
#include "points/detail/ContactWindowSteps.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using testing::Rect;
using testing::Ring;
using testing::StackLayer;
using testing::StackPart;

// Contact widths: border 0.25 mm, interior 0.15 mm, anchor 0.5 mm; beam 0.2 mm.
constexpr int32_t kBorder = 2500, kInterior = 1500, kAnchor = 5000, kBeam = 2000;

MSupportPoint& AddPoint(MSharedData& part, uint64_t layer, int32_t x, int32_t y, uint8_t flags) {
  const int32_t island = testing::IslandAt(part, layer, x, y);
  EXPECT_GE(island, 0) << "no island at " << x << ", " << y;
  MSupportPoint& p = part.Layers()[layer].Islands[island < 0 ? 0 : island].Points.AppendNew();
  p.X = x;
  p.Y = y;
  p.Z = part.Layers()[layer].Z;
  p.Flags = flags;
  return p;
}

void MarkAllPoints(MSharedData& part) { part.MarkAllLayersReady(ReadyPoints); }

std::vector<StackLayer> Repeated(const StackLayer& layer, int count) { return std::vector<StackLayer>(count, layer); }

// ---- anchors ----

struct AnchorRow {
  const char* Label;
  Ring Shape;
  int32_t X, Y;  // where the filler put the island's one point
  int32_t ExpectedX, ExpectedY;
};

class LoneIslandAnchor : public ::testing::TestWithParam<AnchorRow> {};

// Without an XY offset the settling leaves the anchor where its centroid
// move put it, so the move itself shows.
TEST_P(LoneIslandAnchor, MovesToTheIslandsCentroidOrTheBorderNearest) {
  const AnchorRow& row = GetParam();
  StackPart stack(Repeated({row.Shape}, 3));
  ASSERT_NE(stack.Part, nullptr);
  MSupportPoint& p = AddPoint(*stack.Part, 0, row.X, row.Y, MSupportPoint::BorderPoint);
  MarkAllPoints(*stack.Part);
  ASSERT_TRUE(ComputeContactWindow(*stack.Part, 0, kBeam, 2, kBorder, kInterior, kAnchor));
  EXPECT_EQ(p.X, row.ExpectedX);
  EXPECT_EQ(p.Y, row.ExpectedY);
  EXPECT_EQ(p.Flags, MSupportPoint::BorderPoint | MSupportPoint::Anchor | MSupportPoint::LoneIsland);
  EXPECT_EQ(p.ContactWidth, uint32_t{kAnchor});
}

// The C opens to the right between y 10000 and 20000; its centroid
// (13571, 15000) lies in the opening, 3571 from the C's inner side x 10000.
const Ring kCShape{{0, 0},         {0, 30000},     {30000, 30000}, {30000, 20000},
                   {10000, 20000}, {10000, 10000}, {30000, 10000}, {30000, 0}};

INSTANTIATE_TEST_SUITE_P(Table, LoneIslandAnchor,
                         ::testing::Values(AnchorRow{"square_centroid", Rect(0, 0, 10000, 10000), 1000, 1000, 5000, 5000},
                                           AnchorRow{"c_shape_snapped_to_border", kCShape, 1000, 1000, 10000, 15000}),
                         [](const auto& info) { return std::string(info.param.Label); });

// Island A stands alone on layer 0; island B appears beside it on layer 1;
// both join one bar on layer 2. Each brings one point.
TEST(ContactWindow, AnchorLosesItsWidthWhenAnIslandAboveHoldsAnotherPoint) {
  const Ring a = Rect(0, 0, 10000, 10000), b = Rect(30000, 0, 40000, 10000), bar = Rect(0, 0, 40000, 10000);
  struct Row {
    uint64_t Window;
    bool AKeepsAnchor;  // A's entry is finished before layer 1's counts reach it
  } rows[] = {{1, true}, {2, false}, {3, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Window);
    StackPart stack({{a}, {a, b}, {bar}, {bar}});
    ASSERT_NE(stack.Part, nullptr);
    MSupportPoint& pa = AddPoint(*stack.Part, 0, 5000, 5000, MSupportPoint::BorderPoint);
    MSupportPoint& pb = AddPoint(*stack.Part, 1, 35000, 5000, MSupportPoint::BorderPoint);
    MarkAllPoints(*stack.Part);
    ASSERT_TRUE(ComputeContactWindow(*stack.Part, 3000, kBeam, row.Window, kBorder, kInterior, kAnchor));
    EXPECT_EQ((pa.Flags & MSupportPoint::Anchor) != 0, row.AKeepsAnchor);
    EXPECT_EQ(pa.ContactWidth, uint32_t(row.AKeepsAnchor ? kAnchor : kBorder));
    EXPECT_EQ(pb.Flags & MSupportPoint::Anchor, 0);
    EXPECT_EQ(pb.ContactWidth, uint32_t{kBorder});
    for (const MSupportPoint* p : {&pa, &pb}) EXPECT_NE(p->Flags & MSupportPoint::LoneIsland, 0);
  }
}

// ---- border and interior points ----

// One island of 4 x 4 mm, three layers, window 2, XY offset 0.3 mm. A border point's contact disc has radius (2500 + 2000) / 2.
TEST(ContactWindow, InteriorPointsStayAndBorderPointsMoveOnlyWhereTheirDiscDoesNotFit) {
  StackPart stack(Repeated({Rect(0, 0, 40000, 40000)}, 3));
  ASSERT_NE(stack.Part, nullptr);
  MSharedData& part = *stack.Part;
  MSupportPoint& inner1 = AddPoint(part, 0, 10000, 10000, 0);
  MSupportPoint& inner2 = AddPoint(part, 0, 30000, 31000, 0);
  MSupportPoint& fits = AddPoint(part, 0, 5000, 20000, MSupportPoint::BorderPoint);
  MSupportPoint& edge = AddPoint(part, 0, 100, 25000, MSupportPoint::BorderPoint);
  MarkAllPoints(part);
  ASSERT_TRUE(ComputeContactWindow(part, 3000, kBeam, 2, kBorder, kInterior, kAnchor));

  EXPECT_EQ(std::make_pair(inner1.X, inner1.Y), std::make_pair(10000, 10000));
  EXPECT_EQ(std::make_pair(inner2.X, inner2.Y), std::make_pair(30000, 31000));
  EXPECT_EQ(inner1.ContactWidth, uint32_t{kInterior});
  EXPECT_EQ(inner2.ContactWidth, uint32_t{kInterior});
  EXPECT_EQ(std::make_pair(fits.X, fits.Y), std::make_pair(5000, 20000));
  // The window's section [0, 6150] x [18950, 31050] shrunk by the XY offset
  // starts at x 3000: 2900 away, nearer than 3000 + 5, so onto it.
  EXPECT_EQ(std::make_pair(edge.X, edge.Y), std::make_pair(3000, 25000));
  for (const MSupportPoint* p : {&fits, &edge}) {
    EXPECT_EQ(p->ContactWidth, uint32_t{kBorder});
    EXPECT_EQ(p->Flags, MSupportPoint::BorderPoint);
  }
}

// A border point's settling in its window, XY offset a: border width 500
// and beam 500 give a contact disc of radius r = 500; the window square's
// half side is 2a + 50.
struct SettleRow {
  const char* Label;
  std::vector<StackLayer> Layers;
  int32_t XYOffset;
  uint64_t Window;
  int32_t X, Y;  // where the filler put the point
  int32_t ExpectedX, ExpectedY;
};

class BorderPointSettling : public ::testing::TestWithParam<SettleRow> {};

TEST_P(BorderPointSettling, MovesWhereItsContactDoesNotStayInside) {
  const SettleRow& row = GetParam();
  StackPart stack(row.Layers);
  ASSERT_NE(stack.Part, nullptr);
  MSupportPoint& p = AddPoint(*stack.Part, 0, row.X, row.Y, MSupportPoint::BorderPoint);
  // A second point, so that the island is no lone island with an anchor.
  AddPoint(*stack.Part, 0, 8000, 100, 0);
  MarkAllPoints(*stack.Part);
  ASSERT_TRUE(ComputeContactWindow(*stack.Part, row.XYOffset, 500, row.Window, 500, kInterior, kAnchor));
  EXPECT_EQ(std::make_pair(p.X, p.Y), std::make_pair(row.ExpectedX, row.ExpectedY));
  EXPECT_TRUE(testing::AllLayersReady(*stack.Part, ReadyFinal));
}

const StackLayer kSquare10{Rect(0, 0, 10000, 10000)};

INSTANTIATE_TEST_SUITE_P(
    Table, BorderPointSettling,
    ::testing::Values(
        // 600 from the edge the disc stays inside the layer above; with a
        // window of one layer there is no layer above to test, and the
        // point is pulled onto its own section shrunk by a (x 1000).
        SettleRow{"window_0_pulls", Repeated(kSquare10, 3), 1000, 0, 600, 5000, 1000, 5000},
        SettleRow{"window_1_pulls", Repeated(kSquare10, 3), 1000, 1, 600, 5000, 1000, 5000},
        SettleRow{"window_2_disc_fits_above", Repeated(kSquare10, 3), 1000, 2, 600, 5000, 600, 5000},
        // A strip 1200 wide, narrower than 2a = 2000 but not than 2r: its
        // section shrunk by a vanishes, so it is shrunk by r instead (y 500
        // to 700), and the point is pulled onto that, 400 away.
        SettleRow{"narrower_than_2a_shrunk_by_r", Repeated({Rect(0, 0, 10000, 1200)}, 3), 1000, 2, 1000, 100, 1000,
                  500},
        // A strip 600 wide, narrower than 2r as well: every shrunk section
        // vanishes and the point moves to the centroid of its window's
        // sections, the strip clipped to x 0 .. 3050 (1525, 300).
        SettleRow{"narrower_than_2r_to_the_centroid", Repeated({Rect(0, 0, 10000, 600)}, 3), 1000, 2, 1000, 100, 1525,
                  300},
        // The same strip under a block 3000 deep: the block's section shrunk
        // by r (x 500 .. 2550, y 500 .. 1650) draws the centroid to y 736,
        // beyond the strip; the point stops where the line towards it
        // leaves its own section, on the strip's side y 600.
        SettleRow{"narrower_than_2r_stops_at_its_own_section",
                  {{Rect(0, 0, 10000, 600)}, {Rect(0, 0, 10000, 3000)}, {Rect(0, 0, 10000, 3000)}}, 1000, 2, 1000, 100,
                  1412, 600}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- the geometric steps ----

struct PullRow {
  const char* Label;
  int32_t X, Y, A;
  int32_t ExpectedX, ExpectedY;
};

class PullIntoArea : public ::testing::TestWithParam<PullRow> {};

// The area is the square 0..1000. A point nearer to it than sqrt(a (a + 10))
// goes onto its nearest point; a farther one moves by a towards it.
TEST_P(PullIntoArea, MovesOntoTheTargetOrByTheLimitTowardsIt) {
  const PullRow& row = GetParam();
  Border area;
  testing::MakeBorder(area, {testing::Box(0, 0, 1000, 1000)});
  MSupportPoint p;
  p.X = row.X;
  p.Y = row.Y;
  detail::ContactWindowEntry entry(&p, 1, 0);
  entry.PullIntoArea(area, row.A);
  EXPECT_EQ(std::make_pair(p.X, p.Y), std::make_pair(row.ExpectedX, row.ExpectedY));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PullIntoArea,
    ::testing::Values(
        // a = 100: the limit is 100 x 110 = 11000; 104^2 = 10816, 105^2 = 11025.
        PullRow{"just_inside_limit_onto_target", 1104, 500, 100, 1000, 500},
        PullRow{"at_limit_by_a", 1105, 500, 100, 1005, 500},
        PullRow{"corner_by_a_along_the_diagonal", 1300, 1400, 100, 1240, 1320},
        PullRow{"limit_zero_stays", 1001, 500, 0, 1001, 500},
        // On the boundary: along the line to the centroid, to the far side.
        PullRow{"on_boundary_by_a_towards_centroid", 0, 500, 100, 100, 500},
        PullRow{"on_boundary_onto_far_crossing", 0, 500, 1000, 1000, 500}),
    [](const auto& info) { return std::string(info.param.Label); });

struct ContainsRow {
  const char* Label;
  Ring Shape;
  int32_t X, Y;
  bool Border, Contour;
};

class PointInContour : public ::testing::TestWithParam<ContainsRow> {};

TEST_P(PointInContour, CrossingTestWithItsOnBorderRules) {
  const ContainsRow& row = GetParam();
  Border border;
  testing::MakeBorder(border, {row.Shape});
  EXPECT_EQ(detail::BorderContainsPoint(border, row.X, row.Y), row.Border);
  EXPECT_EQ(detail::ContourContainsPoint(*border.FirstContour, row.X, row.Y), row.Contour);
}

const Ring kSquare = testing::Box(0, 0, 1000, 1000);
// The slanted side runs along x + y = 1000.
const Ring kTriangle{{0, 0}, {0, 1000}, {1000, 0}};

INSTANTIATE_TEST_SUITE_P(
    Table, PointInContour,
    ::testing::Values(ContainsRow{"inside", kSquare, 500, 500, true, true},
                      ContainsRow{"outside", kSquare, 1500, 500, false, false},
                      ContainsRow{"on_vertical_side", kSquare, 0, 500, true, true},
                      ContainsRow{"on_horizontal_side", kSquare, 500, 1000, true, true},
                      ContainsRow{"on_vertex", kSquare, 1000, 1000, true, true},
                      // 0.71 units outside the slanted side: on it for the
                      // one-contour test only.
                      ContainsRow{"within_a_unit_of_slanted_side", kTriangle, 500, 501, false, true},
                      ContainsRow{"two_units_beyond_slanted_side", kTriangle, 501, 501, false, false}),
    [](const auto& info) { return std::string(info.param.Label); });

struct KeepRow {
  const char* Label;
  std::vector<Ring> Contours;  // clockwise: outer; counter-clockwise: hole
  std::vector<std::size_t> Kept;  // indices of the contours left, in order
};

class KeepContainingContour : public ::testing::TestWithParam<KeepRow> {};

TEST_P(KeepContainingContour, KeepsTheInnermostOuterContourAroundThePointAndItsHoles) {
  const KeepRow& row = GetParam();
  MSupportPoint p;
  p.X = 500;
  p.Y = 500;
  detail::ContactWindowEntry entry(&p, 1, 0);
  testing::MakeBorder(entry.Borders[0], row.Contours);
  for (BorderContour* c = entry.Borders[0].FirstContour; c; c = c->Next) {
    c->Orientation = testing::OrientationSum(*c) > 0 ? 1 : 0;
  }
  entry.KeepContainingContour();
  std::vector<std::size_t> kept;
  for (const BorderContour* c = entry.Borders[0].FirstContour; c; c = c->Next) {
    for (std::size_t i = 0; i < row.Contours.size(); ++i) {
      if (testing::PointsOf(*c) == row.Contours[i]) kept.push_back(i);
    }
  }
  EXPECT_EQ(kept, row.Kept);
}

Ring HoleBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return testing::Hole(x0, y0, x1, y1); }

INSTANTIATE_TEST_SUITE_P(
    Table, KeepContainingContour,
    ::testing::Values(
        // One outer contour: nothing changes, even when it misses the point.
        KeepRow{"single_outer_untouched", {testing::Box(2000, 0, 3000, 1000), HoleBox(2200, 200, 2400, 400)}, {0, 1}},
        KeepRow{"other_island_and_its_hole_go",
                {testing::Box(2000, 0, 3000, 1000), HoleBox(2200, 200, 2400, 400), testing::Box(0, 0, 1000, 1000),
                 HoleBox(100, 100, 200, 200)},
                {2, 3}},
        KeepRow{"innermost_containing_outer_wins",
                {testing::Box(-5000, -5000, 5000, 5000), HoleBox(-4000, -4000, 4000, 4000), testing::Box(0, 0, 1000, 1000)},
                {2}},
        KeepRow{"no_outer_contains_the_point_all_go",
                {testing::Box(2000, 0, 3000, 1000), testing::Box(4000, 0, 5000, 1000), HoleBox(4200, 200, 4400, 400)},
                {}}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- marks ----

// Points marks are handed out layer by layer: with no points, layer k - w
// turns final once layer k is done, and nothing is read.
TEST(ContactWindow, PartWithoutPointsMarksLayersOneWindowBehindAndTheLastAtTheEnd) {
  constexpr uint64_t kLayers = 6, kWindow = 2;
  StackPart stack(Repeated({Rect(0, 0, 10000, 10000)}, kLayers));
  ASSERT_NE(stack.Part, nullptr);
  MSharedData& part = *stack.Part;
  MContactWindow pass;
  std::future<bool> result = std::async(std::launch::async, [&] {
    return pass.Run(part, 3000, kBeam, kWindow, kBorder, kInterior, kAnchor);
  });
  const auto final = [&](uint64_t k) { return part.Layers()[k].IsReady(ReadyFinal); };
  for (uint64_t k = 0; k < kLayers; ++k) {
    part.Layers()[k].MarkReady(ReadyPoints);
    if (k < kWindow) continue;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!final(k - kWindow) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(final(k - kWindow)) << "layer " << k - kWindow;
    // The pass now waits for layer k + 1's points: nothing above is final.
    if (k + 1 == kLayers) break;
    for (uint64_t i = k - kWindow + 1; i < kLayers; ++i) EXPECT_FALSE(final(i)) << "layer " << i << " at " << k;
  }
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(testing::AllLayersReady(part, ReadyFinal));
  EXPECT_EQ(pass.Statistics().BordersRead, 0u);
  EXPECT_EQ(pass.Statistics().Entries, 0u);
}

TEST(ContactWindow, AbortMarksTheCurrentLayerAndEveryLayerAbove) {
  constexpr uint64_t kLayers = 6;
  StackPart stack(Repeated({Rect(0, 0, 10000, 10000)}, kLayers));
  ASSERT_NE(stack.Part, nullptr);
  MSharedData& part = *stack.Part;
  for (uint64_t k = 0; k < 3; ++k) part.Layers()[k].MarkReady(ReadyPoints);
  ScopedAbortRequest abort(false);
  std::future<bool> result = std::async(std::launch::async, [&] {
    return ComputeContactWindow(part, 3000, kBeam, 2, kBorder, kInterior, kAnchor);
  });
  // Layer 0 turns final once layer 2 is done; the pass then waits for layer 3.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!part.Layers()[0].IsReady(ReadyFinal) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  abort.Raise();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  for (uint64_t k = 0; k < kLayers; ++k) EXPECT_EQ(part.Layers()[k].IsReady(ReadyFinal), k == 0 || k >= 3) << k;
}

// ---- a cancel among a layer's entries ----

struct EntryAbortRow {
  const char* Label;
  std::size_t RaisedBy;  // the entry whose step raises the flag (1 = the first); 0: raised beforehand
};
void PrintTo(const EntryAbortRow& row, std::ostream* os) { *os << row.Label; }

class EntriesUntilAbort : public ::testing::TestWithParam<EntryAbortRow> {};

// A dense layer's border points give thousands of entries, each clipped and
// settled by booleans: a cancel stops the run of them before the next
// entry. The entries stepped are the first ones, in order, up to the one
// that raised the flag; the others keep their state. Without the flag
// every entry is stepped.
TEST_P(EntriesUntilAbort, StopBeforeTheNextEntry) {
  const EntryAbortRow& row = GetParam();
  constexpr std::size_t kEntries = 4;
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "uncancelled");
    std::vector<MSupportPoint> points(kEntries);
    std::deque<detail::ContactWindowEntry> queue;
    for (MSupportPoint& p : points) queue.emplace_back(&p, 2, 0);
    ScopedAbortRequest abort(cancelled && row.RaisedBy == 0);
    std::vector<const MSupportPoint*> stepped;
    const bool whole = detail::StepEntriesUntilAbort(queue.begin(), queue.end(), [&](detail::ContactWindowEntry& e) {
      stepped.push_back(e.Point);
      ++e.Collected;
      if (cancelled && stepped.size() == row.RaisedBy) abort.Raise();
    });
    const std::size_t expected = cancelled ? row.RaisedBy : kEntries;
    EXPECT_EQ(whole, !cancelled);
    ASSERT_EQ(stepped.size(), expected);
    for (std::size_t i = 0; i < kEntries; ++i) {
      if (i < expected) {
        EXPECT_EQ(stepped[i], &points[i]) << i;
      }
      EXPECT_EQ(queue[i].Collected, i < expected ? 0u : UINT64_MAX) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EntriesUntilAbort,
                         ::testing::Values(EntryAbortRow{"raised_beforehand", 0}, EntryAbortRow{"raised_by_the_first", 1},
                                           EntryAbortRow{"raised_by_the_third", 3}),
                         [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace Vorpex
