/*
 * Checks two users of the boolean engine: the normaliser, which turns arbitrary closed contours
 * into outer contours and holes within the same border, and the window boolean, which clips loose
 * segments to a square and writes the result to another border. Resulting contours may start at
 * any of their points, so they are rotated to a fixed start and collected in sets before they are
 * compared with the tables. For the window the user value of each point is compared too, as it
 * tells where an edge came from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "geometry/ContourNormalizer.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex::Boolean2D {
namespace {

using Vorpex::testing::Box;
using Vorpex::testing::Ring;

// Starts the ring at its lowest point, the leftmost one if several share that y. The direction is
// kept, so a ring running the wrong way still fails to match. Expected rings in the tables must be
// written from this same start.
Ring Canonical(const BorderContour& c) {
  Ring r = Vorpex::testing::PointsOf(c);
  auto first = std::min_element(r.begin(), r.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::rotate(r.begin(), first, r.end());
  return r;
}

std::set<std::pair<Ring, int>> ContoursWithOrientation(const Border& b) {
  std::set<std::pair<Ring, int>> out;
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) out.insert({Canonical(*c), c->Orientation});
  return out;
}

Ring Reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

struct NormalizeRow {
  const char* name;
  std::vector<Ring> input;
  std::set<std::pair<Ring, int>> expected;
};

class ContourNormalizer : public ::testing::TestWithParam<NormalizeRow> {};

TEST_P(ContourNormalizer, GivesCleanBorder) {
  const NormalizeRow& row = GetParam();
  Border border;
  // Points go in with non-null user values from 500 up; otherwise the null check on the result
  // would prove nothing.
  for (const Ring& r : row.input) Vorpex::testing::AddRing(border, r, true, 500);
  MContourNormalizer normalizer;
  normalizer.Normalize(border);
  EXPECT_EQ(ContoursWithOrientation(border), row.expected) << Vorpex::testing::Describe(border);
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    do {
      EXPECT_EQ(p->User, nullptr);
      p = p->Next;
    } while (p != c->FirstPoint);
  }
}

// Outer contours carry mark 1 and run like Box, holes carry 0 and run the other way. Points on
// straight sides stay: the touching squares lose their common side but keep (1000, 0) and (1000,
// 1000). In the figure of eight the long edges cross at x = 7500, y = 5000; the left lobe has an
// area of 37.5 million and is dropped, the right one has 337.5 million and is kept.
const NormalizeRow kNormalizeRows[] = {
    {"NegativeSquareTurns", {Reversed(Box(0, 0, 1000, 1000))}, {{Box(0, 0, 1000, 1000), 1}}},
    {"NestedSquareBecomesHole",
     {Box(0, 0, 3000, 3000), Box(1000, 1000, 2000, 2000)},
     {{Box(0, 0, 3000, 3000), 1}, {{{1000, 1000}, {2000, 1000}, {2000, 2000}, {1000, 2000}}, 0}}},
    {"NestedGivenEitherWay",
     {Reversed(Box(0, 0, 3000, 3000)), Reversed(Box(1000, 1000, 2000, 2000))},
     {{Box(0, 0, 3000, 3000), 1}, {{{1000, 1000}, {2000, 1000}, {2000, 2000}, {1000, 2000}}, 0}}},
    {"OverlappingSquaresUnite",
     {Box(0, 0, 2000, 2000), Box(1000, 1000, 3000, 3000)},
     {{{{0, 0}, {0, 2000}, {1000, 2000}, {1000, 3000}, {3000, 3000}, {3000, 1000}, {2000, 1000}, {2000, 0}}, 1}}},
    {"TouchingSquaresMerge",
     {Box(0, 0, 1000, 1000), Reversed(Box(1000, 0, 2000, 1000))},
     {{{{0, 0}, {0, 1000}, {1000, 1000}, {2000, 1000}, {2000, 0}, {1000, 0}}, 1}}},
    // Two holes share a side that lies on the probe line; the bundle cancels
    // before they turn round and again after. The probe line stays
    // transparent throughout.
    {"HolesSharingSideOnProbeLine",
     {Box(0, 0, 6000, 4000), Box(1000, 2000, 3000, 3000), Box(1000, 1000, 3000, 2000)},
     {{Box(0, 0, 6000, 4000), 1},
      {{{1000, 1000}, {3000, 1000}, {3000, 2000}, {3000, 3000}, {1000, 3000}, {1000, 2000}}, 0}}},
    // The larger lobe runs counter-clockwise: the ring is turned and that lobe
    // comes back.
    {"FigureEightKeepsLargerLobe",
     {{{0, 0}, {0, 10000}, {30000, -10000}, {30000, 20000}}},
     {{{{30000, -10000}, {7500, 5000}, {30000, 20000}}, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ContourNormalizer, ::testing::ValuesIn(kNormalizeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The border does hold one contour here, but without points, and normalising has to remove it.
TEST(ContourNormalizerEdge, EmptyBorderStaysEmpty) {
  Border border;
  border.AddContour();
  MContourNormalizer normalizer;
  normalizer.Normalize(border);
  EXPECT_EQ(border.ContourCount, 0);
}

// ---------------------------------------------------------------------------

void* const kWindowTag = reinterpret_cast<void*>(1);
// The tags are only compared, never dereferenced, so any two different non-null values would do.
void* const kSegmentTag = reinterpret_cast<void*>(2);

// The index wraps round to join the last point to the first. The ring's direction carries over to
// its segments, which is how a hole is told from an outer ring.
void AddRingAsSegments(MWindowBoolean& window, const Ring& ring) {
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    window.AddSegment(a.first, a.second, b.first, b.second);
  }
}

struct WindowRow {
  const char* name;
  std::vector<Ring> rings;
  // Expected contour and the user value of each of its points (canonical order).
  std::set<std::pair<Ring, std::vector<void*>>> expected;
};

class WindowBoolean : public ::testing::TestWithParam<WindowRow> {};

TEST_P(WindowBoolean, ClipsToTheWindow) {
  const WindowRow& row = GetParam();
  MWindowBoolean window;
  window.WindowUser = kWindowTag;
  window.SegmentUser = kSegmentTag;
  window.Reset();
  window.SetWindow(0, 0, 1001);  // h = 500
  for (const Ring& r : row.rings) AddRingAsSegments(window, r);
  Border result;
  window.ExtractResult(result);
  std::set<std::pair<Ring, std::vector<void*>>> got;
  for (const BorderContour* c = result.FirstContour; c; c = c->Next) {
    const Ring canonical = Canonical(*c);
    // Moves to the point where the canonical ring starts, so that the user values line up with its
    // points. The search ends because that point was taken from this contour.
    const BorderPoint* p = c->FirstPoint;
    while (p->X != canonical[0].first || p->Y != canonical[0].second) p = p->Next;
    std::vector<void*> users;
    for (size_t i = 0; i < canonical.size(); ++i, p = p->Next) users.push_back(p->User);
    got.insert({canonical, users});
    EXPECT_EQ(c->Orientation, 1);
  }
  EXPECT_EQ(got, row.expected) << Vorpex::testing::Describe(result);
}

// A point's tag describes the edge that leaves it. In the cut box (500, 100) has the window tag
// because the edge down to (500, -100) runs along the window, while (500, -100) starts a piece of
// the box's own bottom side. A ring that covers the window contributes no edge, so all four tags
// are the window's.
const WindowRow kWindowRows[] = {
    {"Nothing", {}, {}},
    {"InsideComesBackWhole",
     {Box(-100, -100, 100, 100)},
     {{Box(-100, -100, 100, 100), {kSegmentTag, kSegmentTag, kSegmentTag, kSegmentTag}}}},
    {"CrossingTheSideIsCut",
     {Box(300, -100, 700, 100)},
     {{Box(300, -100, 500, 100), {kSegmentTag, kSegmentTag, kWindowTag, kSegmentTag}}}},
    {"CoveringEverythingGivesTheWindow",
     {Box(-900, -900, 900, 900)},
     {{Box(-500, -500, 500, 500), {kWindowTag, kWindowTag, kWindowTag, kWindowTag}}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, WindowBoolean, ::testing::ValuesIn(kWindowRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowBooleanEdge, HoleInsideTheWindowIsKept) {
  MWindowBoolean window;
  window.SetWindow(0, 0, 1000);
  AddRingAsSegments(window, Box(-900, -900, 900, 900));
  // Running against the outer ring makes this a hole. The outer ring covers the window from -500
  // to 500, so 1000000 - 40000 = 960000 remains in two contours.
  AddRingAsSegments(window, Reversed(Box(-100, -100, 100, 100)));
  Border result;
  window.ExtractResult(result);
  EXPECT_DOUBLE_EQ(Vorpex::testing::SignedArea(result), 1000.0 * 1000 - 200.0 * 200);
  EXPECT_EQ(result.ContourCount, 2);
}

// An odd size loses its last unit: the window spans size / 2 to each side.
TEST(WindowBooleanEdge, OddSizeSpansHalfTheSizeEachWay) {
  MWindowBoolean window;
  // 5 / 2 gives 2, so the window runs from 98 to 102 and from 198 to 202, with an area of 16.
  window.SetWindow(100, 200, 5);
  AddRingAsSegments(window, Box(0, 0, 1000, 1000));
  window.AddSegment(150, 199, 160, 201);  // wholly right of the window, bounds nothing
  Border result;
  window.ExtractResult(result);
  ASSERT_EQ(result.ContourCount, 1) << Vorpex::testing::Describe(result);
  EXPECT_EQ(Vorpex::testing::SignedArea(result), 4.0 * 4.0) << Vorpex::testing::Describe(result);
  // The area alone would not show a shifted window; these points lie half a unit inside two
  // opposite corners.
  EXPECT_EQ(Vorpex::testing::Classify(result, 98.5, 198.5), 1);
  EXPECT_EQ(Vorpex::testing::Classify(result, 101.5, 201.5), 1);
}

// A zero-length segment becomes an edge from a point to itself once merged;
// it must not change the result.
TEST(WindowBooleanEdge, ZeroLengthSegmentIsDropped) {
  const Ring square = Box(-300, -300, 300, 300);
  Border plain, withDot;
  for (Border* out : {&plain, &withDot}) {
    // A new window for each pass, so that no segment of the first is carried into the second.
    MWindowBoolean window;
    window.SetWindow(0, 0, 1000);
    AddRingAsSegments(window, square);
    if (out == &withDot) {
      window.AddSegment(-300, 0, -300, 0);  // on a side
      window.AddSegment(10, 10, 10, 10);    // inside
      window.AddSegment(300, 300, 300, 300);  // on a corner
    }
    window.ExtractResult(*out);
  }
  // A spare point left on a side would not change the area, so the descriptions are compared as
  // well.
  EXPECT_EQ(Vorpex::testing::Describe(withDot), Vorpex::testing::Describe(plain));
  EXPECT_DOUBLE_EQ(Vorpex::testing::SignedArea(plain), 600.0 * 600);
}

}  // namespace
}  // namespace Vorpex::Boolean2D
