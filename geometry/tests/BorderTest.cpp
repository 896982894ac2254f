/*
 * Checks the linked contours that make up a border: dropping nearly straight points, telling where
 * a point lies, copying, editing the lists and sharing point pools. The tests build contours
 * through AddRing or point by point, apply the operation and compare points, counts and links.
 * Simplification is tested on two levels: a single contour only loses points, while the border
 * also deletes closed contours that enclose nothing. The table-driven suites take their cases from
 * the row arrays below their test bodies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Border.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex {
namespace {

using testing::Ring;

struct SimplifyRow {
  const char* name;
  Ring points;
  bool closed;
  // Longest chord that may replace dropped points. Rows with -1 accept a chord of 10000, so it
  // sets no such limit; with 1000 the same chord is too long and the point 3 units off it stays.
  int32_t maxChord;
  Ring expected;
};

class BorderSimplify : public ::testing::TestWithParam<SimplifyRow> {};

TEST_P(BorderSimplify, KeepsExpectedPoints) {
  const SimplifyRow& row = GetParam();
  Border border;
  testing::AddRing(border, row.points, row.closed);
  // True does not mean that points were dropped: rows where nothing changes expect it too.
  EXPECT_TRUE(border.FirstContour->Simplify(row.maxChord));
  EXPECT_EQ(testing::PointsOf(*border.FirstContour), row.expected) << testing::Describe(border);
  EXPECT_EQ(border.FirstContour->PointCount, row.expected.size());
}

// Distance counts from the chord that would replace the point: (5000, 10003) is 3 units off the
// line from (0, 10000) to (10000, 10000) and goes, (5000, 10010) is 10 off and stays. In the open
// three-point rows a middle point 1 unit off goes, but one 2 units off stays. Four equal points
// end as two, never as an empty contour.
const SimplifyRow kSimplifyRows[] = {
    {"PointThreeUnitsOffSideRemoved",
     {{0, 0}, {0, 10000}, {5000, 10003}, {10000, 10000}, {10000, 0}}, true, -1,
     {{0, 0}, {0, 10000}, {10000, 10000}, {10000, 0}}},
    {"PointTenUnitsOffSideKept",
     {{0, 0}, {0, 10000}, {5000, 10010}, {10000, 10000}, {10000, 0}}, true, -1,
     {{0, 0}, {0, 10000}, {5000, 10010}, {10000, 10000}, {10000, 0}}},
    {"LongChordKeepsPointUnderLimit",
     {{0, 0}, {0, 10000}, {5000, 10003}, {10000, 10000}, {10000, 0}}, true, 1000,
     {{0, 0}, {0, 10000}, {5000, 10003}, {10000, 10000}, {10000, 0}}},
    {"OpenPolylineKeepsEnds", {{0, 0}, {5000, 1}, {10000, 0}}, false, -1, {{0, 0}, {10000, 0}}},
    {"LoneNearPointWaitsForAPartner", {{0, 0}, {5000, 2}, {10000, 0}}, false, -1, {{0, 0}, {5000, 2}, {10000, 0}}},
    {"OpenPolylineRepeatedStartMerges", {{0, 0}, {0, 0}, {5000, 3000}, {10000, 0}}, false, -1,
     {{0, 0}, {5000, 3000}, {10000, 0}}},
    {"FourRepeatedPointsStopAtTwo", {{7, 7}, {7, 7}, {7, 7}, {7, 7}}, true, -1, {{7, 7}, {7, 7}}},
    {"OpenTwoPointsStay", {{0, 0}, {0, 0}}, false, -1, {{0, 0}, {0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, BorderSimplify, ::testing::ValuesIn(kSimplifyRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Border, SimplifyDeletesClosedContoursOfFewerThanThreePointsOrWithoutArea) {
  Border border;
  testing::AddRing(border, {{7, 7}, {7, 7}, {7, 7}, {7, 7}});
  testing::AddRing(border, {{0, 0}, {0, 0}}, false);
  // Folds back on itself along one line: every point is far from its chord.
  testing::AddRing(border, {{0, 0}, {10000, 0}, {5000, 0}, {20000, 0}});
  // Two lobes of equal area turning opposite ways.
  testing::AddRing(border, {{0, 0}, {0, 1000}, {2000, 0}, {2000, 1000}});
  // Joined back to its start this one would sum to zero as well (-2e8 + 2e8), so only being open
  // saves it.
  testing::AddRing(border, {{0, 0}, {0, 10000}, {20000, 0}, {20000, 10000}, {10000, 5000}}, false);
  testing::AddRing(border, testing::Box(0, 0, 1000, 1000));
  EXPECT_TRUE(border.Simplify(-1));
  // Open contours stay whatever their area.
  ASSERT_EQ(border.ContourCount, 3) << testing::Describe(border);
  // The second, fifth and sixth contours survive. Deleting the head and two neighbours in the
  // middle has to repair FirstContour and the links in both directions.
  const BorderContour* open = border.FirstContour->Next;
  EXPECT_FALSE(border.FirstContour->Closed);
  EXPECT_FALSE(open->Closed);
  EXPECT_EQ(open->PointCount, 5u);
  EXPECT_EQ(border.LastContour->PointCount, 4u);
  EXPECT_EQ(open->Next, border.LastContour);
  EXPECT_EQ(border.LastContour->Prev, open);
}

struct ClassifyRow {
  const char* name;
  double x, y;
  // 0 on the boundary, 1 inside, 2 outside.
  int expected;
};

class BorderClassify : public ::testing::TestWithParam<ClassifyRow> {};

TEST_P(BorderClassify, SameForBothOrientations) {
  const ClassifyRow& row = GetParam();
  Border border;
  Ring square = testing::Box(0, 0, 10, 10);
  testing::AddRing(border, square);
  // The same square run backwards, so a result that depended on the direction would differ between
  // the two contours.
  testing::AddRing(border, Ring(square.rbegin(), square.rend()));
  EXPECT_EQ(border.FirstContour->ClassifyPoint(row.x, row.y), row.expected);
  EXPECT_EQ(border.LastContour->ClassifyPoint(row.x, row.y), row.expected);
}

// (15, 10) lies on the line through the top side but past its end at x = 10, so it must not pass
// for a boundary point.
const ClassifyRow kClassifyRows[] = {
    {"Vertex", 10, 10, 0},       {"VerticalSide", 0, 4.5, 0}, {"HorizontalSide", 3, 10, 0},
    {"Centre", 5, 5, 1},         {"NearCorner", 9.9, 0.1, 1}, {"Outside", 11, 5, 2},
    {"OutsideOnSideLine", 15, 10, 2}, {"Below", 5, -1, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, BorderClassify, ::testing::ValuesIn(kClassifyRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Border, EmptyContourClassifiesOutside) {
  Border border;
  EXPECT_EQ(border.AddContour()->ClassifyPoint(0, 0), 2);
}

TEST(Border, CopyKeepsEmptyContoursFlagsAndPointValues) {
  Border a, b;
  // The points get user values counting up from 100, which lets the copy be checked point by
  // point.
  BorderContour* c = testing::AddRing(a, {{1, 2}, {3, 4}, {5, 6}}, false, 100);
  c->Orientation = 0;
  c->Flags1 = 7;
  c->Flags2 = 9;
  c->Attribute = 42;
  c->FirstPoint->Attribute = 77;
  a.AddContour();
  b.CopyFrom(a);
  ASSERT_EQ(b.ContourCount, 2);
  const BorderContour* d = b.FirstContour;
  EXPECT_EQ(testing::PointsOf(*d), testing::PointsOf(*c));
  EXPECT_EQ(d->Closed, 0);
  EXPECT_EQ(d->Orientation, 0);
  EXPECT_EQ(d->Flags1, 7);
  EXPECT_EQ(d->Flags2, 9);
  EXPECT_EQ(d->Attribute, 42u);
  EXPECT_EQ(d->FirstPoint->User, reinterpret_cast<void*>(100));
  EXPECT_EQ(d->FirstPoint->Next->User, reinterpret_cast<void*>(101));
  EXPECT_EQ(d->FirstPoint->Attribute, 77u);
  EXPECT_EQ(b.LastContour->PointCount, 0u);
  // The copy draws its points from a pool of its own and does not hold on to that of the source.
  EXPECT_NE(d->PointPoolShare, c->PointPoolShare);

  // Copying onto itself must change nothing; clearing the target before reading the source would
  // lose the points here.
  c->CopyFrom(*c);
  EXPECT_EQ(testing::PointsOf(*c), (Ring{{1, 2}, {3, 4}, {5, 6}}));
  b.CopyFrom(b);
  EXPECT_EQ(b.ContourCount, 2);
}

TEST(Border, ContourListAndPointEditing) {
  Border border;
  BorderContour* second = border.AddContour();
  // A null position means the head of the list, so the contour made second ends up first.
  BorderContour* first = border.InsertContourAfter(nullptr);
  BorderContour* third = border.InsertContourAfter(second);
  EXPECT_EQ(border.FirstContour, first);
  EXPECT_EQ(first->Next, second);
  EXPECT_EQ(second->Next, third);
  EXPECT_EQ(border.LastContour, third);
  EXPECT_EQ(border.ContourCount, 3);

  BorderPoint* a = first->AppendPoint(0, 0, nullptr);
  BorderPoint* c = first->AppendPoint(2, 0, nullptr);
  // The source comes first and the position second: a copy of (2, 0) goes between the two points,
  // where the swapped order would give a second (0, 0).
  first->InsertPointCopyAfter(c, a);
  EXPECT_EQ(testing::PointsOf(*first), (Ring{{0, 0}, {2, 0}, {2, 0}}));
  // Removing the first point has to move FirstPoint on to its successor.
  first->RemovePoint(a);
  EXPECT_EQ(first->PointCount, 2u);
  EXPECT_EQ(first->FirstPoint->X, 2);
  EXPECT_EQ(first->AppendPointCopy(nullptr), nullptr);
  border.Clear();
  EXPECT_EQ(border.ContourCount, 0);
  EXPECT_EQ(border.FirstContour, nullptr);
  EXPECT_EQ(border.LastContour, nullptr);
}

TEST(Border, ContoursCreatedWithOnePoolShareIt) {
  auto pool = std::make_shared<BorderContour::PointPool>(kBorderPointsPerBlock);
  BorderContour a(pool), b(pool);
  // Taking turns mixes the points of both contours within the pool, so clearing one must give back
  // its own points and leave the other's untouched.
  for (int i = 0; i < 100; ++i) {
    a.AppendPoint(i, 0, nullptr);
    b.AppendPoint(0, i, nullptr);
  }
  EXPECT_EQ(a.PointPoolShare, b.PointPoolShare);
  a.Clear();
  EXPECT_EQ(b.PointCount, 100u);
  EXPECT_EQ(testing::PointsOf(b).back(), (std::pair<int32_t, int32_t>{0, 99}));
}

}  // namespace
}  // namespace Vorpex
