// Results of the Boolean2D engine and the border booleans on small exact cases:
// contours, orientation attributes and the user values carried.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "geometry/Boolean2D.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::Ring;

const BorderBooleanOptions kNoSimplify{};

// The contour's points rotated to start at the smallest (y, x), so that
// results can be compared without caring where tracing started.
Ring Canonical(const BorderContour& c) {
  Ring r = testing::PointsOf(c);
  auto first = std::min_element(r.begin(), r.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::rotate(r.begin(), first, r.end());
  return r;
}

std::set<Ring> Contours(const Border& b) {
  std::set<Ring> out;
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) out.insert(Canonical(*c));
  return out;
}

void ExpectOrientationAttributes(const Border& b) {
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) {
    EXPECT_TRUE(c->Closed);
    EXPECT_EQ(c->Orientation, testing::OrientationSum(*c) > 0 ? 1 : 0) << testing::Describe(b);
  }
}

struct EngineRow {
  const char* name;
  std::vector<Ring> first, second;
  enum { Unify, Union, Intersection, Difference } op;
  std::set<Ring> expected;
};

class Boolean2DResult : public ::testing::TestWithParam<EngineRow> {};

TEST_P(Boolean2DResult, GivesExpectedContours) {
  const EngineRow& row = GetParam();
  Border a, b, r;
  testing::MakeBorder(a, row.first);
  testing::MakeBorder(b, row.second);
  switch (row.op) {
    case EngineRow::Unify:
      r.CopyFrom(a);
      r.Unify(&kNoSimplify);
      break;
    case EngineRow::Union: a.Union(b, r, &kNoSimplify); break;
    case EngineRow::Intersection: a.Intersection(b, r, &kNoSimplify); break;
    case EngineRow::Difference: a.Difference(b, r, &kNoSimplify); break;
  }
  EXPECT_EQ(Contours(r), row.expected) << testing::Describe(r);
  ExpectOrientationAttributes(r);
}

const EngineRow kEngineRows[] = {
    // Probe lines cut the vertical sides; the pieces collapse again, so each
    // square keeps exactly its four corners.
    {"UnionDisjoint", {Box(0, 0, 10, 10)}, {Box(20, 0, 30, 10)}, EngineRow::Union,
     {Box(0, 0, 10, 10), Box(20, 0, 30, 10)}},
    {"UnionSharedSide", {Box(0, 0, 10, 10)}, {Box(10, 0, 20, 10)}, EngineRow::Union,
     {{{0, 0}, {0, 10}, {10, 10}, {20, 10}, {20, 0}, {10, 0}}}},
    {"UnionSelf", {Box(0, 0, 10, 10)}, {Box(0, 0, 10, 10)}, EngineRow::Union, {Box(0, 0, 10, 10)}},
    {"IntersectionOverlap", {Box(0, 0, 10, 10)}, {Box(5, 5, 15, 15)}, EngineRow::Intersection,
     {{{5, 5}, {5, 10}, {10, 10}, {10, 5}}}},
    {"DifferenceHole", {Box(0, 0, 30, 30)}, {Box(10, 10, 20, 20)}, EngineRow::Difference,
     {Box(0, 0, 30, 30), {{10, 10}, {20, 10}, {20, 20}, {10, 20}}}},
    {"DifferenceCovered", {Box(5, 5, 10, 10)}, {Box(0, 0, 20, 20)}, EngineRow::Difference, {}},
    // Figure eight: the left lobe runs clockwise (+1), the right one
    // counter-clockwise (-1); only the positive lobe is covered.
    {"UnifyFigureEight", {{{0, 0}, {0, 10}, {20, 0}, {20, 10}}}, {}, EngineRow::Unify,
     {{{0, 0}, {0, 10}, {10, 5}}}},
    // A middle piece of a cut edge is kept with its true crossing points.
    {"IntersectionCrossShape", {Box(0, 10, 30, 20)}, {Box(10, 0, 20, 30)}, EngineRow::Intersection,
     {Box(10, 10, 20, 20)}},
};

INSTANTIATE_TEST_SUITE_P(Rows, Boolean2DResult, ::testing::ValuesIn(kEngineRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Boolean2DResult, HoleHasOrientationZeroAndOuterOne) {
  Border a, b, r;
  testing::MakeBorder(a, {Box(0, 0, 30, 30)});
  testing::MakeBorder(b, {Box(10, 10, 20, 20)});
  a.Difference(b, r, &kNoSimplify);
  ASSERT_EQ(r.ContourCount, 2);
  int outer = 0, holes = 0;
  for (const BorderContour* c = r.FirstContour; c; c = c->Next) (c->Orientation ? outer : holes) += 1;
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(holes, 1);
}

// Each result point carries the user value of the first point of the input
// side its outgoing side lies on; of coincident sides, the older one's.
TEST(Boolean2DResult, UserValuesFollowTheirSides) {
  Border a, b, r;
  testing::AddRing(a, Box(0, 0, 10, 10), true, 100);   // (0,0)=100 (0,10)=101 (10,10)=102 (10,0)=103
  testing::AddRing(b, Box(5, 5, 15, 15), true, 200);   // (5,5)=200 (5,15)=201 (15,15)=202 (15,5)=203
  a.Union(b, r, &kNoSimplify);
  ASSERT_EQ(r.ContourCount, 1);
  std::vector<std::pair<Ring::value_type, uintptr_t>> seen;
  const BorderPoint* p = r.FirstContour->FirstPoint;
  do {
    seen.push_back({{p->X, p->Y}, reinterpret_cast<uintptr_t>(p->User)});
    p = p->Next;
  } while (p != r.FirstContour->FirstPoint);
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<Ring::value_type, uintptr_t>> expected = {
      {{0, 0}, 100},  {{0, 10}, 101},  {{5, 10}, 200}, {{5, 15}, 201},
      {{10, 0}, 103}, {{10, 5}, 102},  {{15, 5}, 203}, {{15, 15}, 202}};
  EXPECT_EQ(seen, expected);

  Border twice, once;
  testing::AddRing(twice, Box(0, 0, 10, 10), true, 100);
  testing::AddRing(twice, Box(0, 0, 10, 10), true, 300);
  twice.Unify(&kNoSimplify);
  ASSERT_EQ(twice.ContourCount, 1);
  p = twice.FirstContour->FirstPoint;
  do {
    EXPECT_LT(reinterpret_cast<uintptr_t>(p->User), 200u);
    p = p->Next;
  } while (p != twice.FirstContour->FirstPoint);
}

TEST(Boolean2DEngine, WithoutEdgesRunsAsNoOp) {
  Boolean2D::MBooleanEngine engine;
  Border empty, r;
  empty.AddContour();
  engine.AddBorder(empty, false, true);
  engine.Run(0);
  testing::AddRing(r, Box(0, 0, 1, 1));
  engine.ExtractResult(r);
  EXPECT_EQ(r.ContourCount, 0);

  // An operand border without contours adds nothing: the first operand comes back.
  Border a;
  testing::MakeBorder(a, {Box(0, 0, 10, 10)});
  Boolean2D::MBooleanEngine difference;
  difference.AddBorder(a, false, true);
  difference.AddBorder(Border(), true, true);
  difference.Run(0);
  difference.ExtractResult(r);
  EXPECT_EQ(Contours(r), (std::set<Ring>{Box(0, 0, 10, 10)}));
}

TEST(Boolean2DEngine, MutualDifferenceGivesBothSidesInOneRun) {
  Border a, b, first, second;
  testing::MakeBorder(a, {Box(0, 0, 10, 10)});
  testing::MakeBorder(b, {Box(5, 0, 15, 10)});
  EXPECT_TRUE(a.MutualDifference(b, first, second, &kNoSimplify));
  EXPECT_EQ(Contours(first), (std::set<Ring>{Box(0, 0, 5, 10)}));
  ExpectOrientationAttributes(first);
  // Second runs the other way round: counter-clockwise, attribute 0.
  EXPECT_EQ(Contours(second), (std::set<Ring>{{{10, 0}, {15, 0}, {15, 10}, {10, 10}}}));
  ASSERT_EQ(second.ContourCount, 1);
  EXPECT_EQ(second.FirstContour->Orientation, 0);
}

// With double edges, transparent edges become slits inside the result; the
// reverse edges must keep their own direction so that every contour closes
// around the same area.
TEST(Boolean2DEngine, KeepDoubleEdgesKeepsSlitsAndArea) {
  struct Row {
    const char* name;
    std::vector<Ring> first, second;
    double area;
  };
  const Row rows[] = {
      {"SharedSide", {Box(0, 0, 10000, 10000)}, {Box(10000, 0, 20000, 10000)}, 2e8},
      {"Overlap", {Box(0, 0, 10000, 10000)}, {Box(5000, 3000, 15000, 13000)}, 1.65e8},
      {"Islands", {Box(0, 0, 10000, 10000), Box(20000, 3000, 30000, 8000)}, {Box(2000, 2000, 4000, 12000)}, 1.54e8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Border a, b, plain, slit;
    testing::MakeBorder(a, row.first);
    testing::MakeBorder(b, row.second);
    BorderBooleanOptions keep;
    keep.KeepDoubleEdges = 1;
    a.Union(b, plain, &kNoSimplify);
    a.Union(b, slit, &keep);
    EXPECT_DOUBLE_EQ(testing::SignedArea(plain), row.area);
    EXPECT_DOUBLE_EQ(testing::SignedArea(slit), row.area) << testing::Describe(slit);
    for (const BorderContour* c = slit.FirstContour; c; c = c->Next) EXPECT_TRUE(c->Closed);
    int plainPoints = 0, slitPoints = 0;
    for (const BorderContour* c = plain.FirstContour; c; c = c->Next) plainPoints += int(c->PointCount);
    for (const BorderContour* c = slit.FirstContour; c; c = c->Next) slitPoints += int(c->PointCount);
    EXPECT_GT(slitPoints, plainPoints);
  }
}

TEST(BorderBoolean, EmptyOperandShortcuts) {
  Border square, empty, r;
  testing::AddRing(square, {{0, 0}, {0, 10000}, {5000, 10002}, {10000, 10000}, {10000, 0}});
  BorderBooleanOptions simplify;
  simplify.SimplifyResult = 1;

  empty.Union(square, r, &simplify);  // a copy, not simplified
  EXPECT_EQ(r.FirstContour->PointCount, 5u);
  square.Union(empty, r, &simplify);
  EXPECT_EQ(r.FirstContour->PointCount, 5u);
  square.Intersection(empty, r);
  EXPECT_EQ(r.ContourCount, 0);
  testing::AddRing(r, Box(0, 0, 1, 1));
  empty.Intersection(square, r);
  EXPECT_EQ(r.ContourCount, 0);
  square.Difference(empty, r);
  EXPECT_EQ(r.FirstContour->PointCount, 5u);
  empty.Difference(square, r);
  EXPECT_EQ(r.ContourCount, 0);
}

TEST(BorderBoolean, NullOptionsSimplifyAndZeroOptionsKeepEveryPoint) {
  Border a, b, r;
  testing::AddRing(a, {{0, 0}, {0, 10000}, {5000, 10001}, {10000, 10000}, {10000, 0}});
  testing::MakeBorder(b, {Box(20000, 0, 30000, 10000)});
  a.Union(b, r, &kNoSimplify);
  EXPECT_EQ(r.FirstContour->PointCount + r.LastContour->PointCount, 9u);
  a.Union(b, r, nullptr);
  EXPECT_EQ(r.FirstContour->PointCount + r.LastContour->PointCount, 8u);
}

TEST(BorderBoolean, ResultMayBeAnOperand) {
  Border a, b;
  testing::MakeBorder(a, {Box(0, 0, 10000, 10000)});
  testing::MakeBorder(b, {Box(5000, 0, 15000, 10000)});
  a.Union(b, a);
  EXPECT_EQ(Contours(a), (std::set<Ring>{Box(0, 0, 15000, 10000)}));
  a.Difference(b, b);
  EXPECT_EQ(Contours(b), (std::set<Ring>{Box(0, 0, 5000, 10000)}));
  a.Intersection(b, a);
  EXPECT_EQ(Contours(a), (std::set<Ring>{Box(0, 0, 5000, 10000)}));
}

TEST(BorderBoolean, MutualDifferenceWithEmptyOperandCopiesBeforeClearing) {
  Border empty, b, other;
  testing::MakeBorder(b, {Box(0, 0, 10000, 10000)});
  // first is the operand that is to be copied into second.
  empty.MutualDifference(b, b, other);
  EXPECT_EQ(b.ContourCount, 0);
  EXPECT_EQ(Contours(other), (std::set<Ring>{Box(0, 0, 10000, 10000)}));

  Border a, first;
  testing::MakeBorder(a, {Box(0, 0, 10000, 10000)});
  // second is this, which is to be copied into first.
  a.MutualDifference(empty, first, a);
  EXPECT_EQ(a.ContourCount, 0);
  EXPECT_EQ(Contours(first), (std::set<Ring>{Box(0, 0, 10000, 10000)}));
}

TEST(BorderBoolean, UnifyJoinsOverlappingContours) {
  Border a;
  testing::MakeBorder(a, {Box(0, 0, 10000, 10000), Box(5000, 5000, 15000, 15000)});
  EXPECT_TRUE(a.Unify());
  ASSERT_EQ(a.ContourCount, 1);
  EXPECT_DOUBLE_EQ(testing::SignedArea(a), 1.75e8);
  EXPECT_EQ(a.FirstContour->Orientation, 1);
}

}  // namespace
}  // namespace Vorpex
