// The coordinate limit at its edge: the boolean engine decides exactly with
// points at the largest accepted coordinate, and both engines stop (invariant
// checks) on a point one unit beyond it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Border.h"
#include "geometry/BorderBooleanGraph.h"
#include "geometry/CoordinateLimit.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex {
namespace {

using testing::Ring;

constexpr int32_t M = 1073741808;  // 2^30 - 16, the largest accepted magnitude
static_assert(M == kMaxCoordinate);

// The two halves of the square [-M, M]^2 above each of its diagonals. Their
// sides cross at the centre, where the cross product of the two diagonals
// (2M)^2 + (2M)^2 comes within 2^63 of overflowing.
const Ring kUpperLeft = {{-M, -M}, {-M, M}, {M, M}};
const Ring kUpperRight = {{-M, M}, {M, M}, {M, -M}};

// Contours as rings, each turned to start at its smallest point, sorted.
std::vector<Ring> Canonical(const Border& border) {
  std::vector<Ring> rings;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    Ring r = testing::PointsOf(*c);
    std::rotate(r.begin(), std::min_element(r.begin(), r.end()), r.end());
    rings.push_back(r);
  }
  std::sort(rings.begin(), rings.end());
  return rings;
}

enum class Op { Intersection, Difference, Union };

// Boolean2D only: the graph boolean (not run by jobs) lays a probe tooth every
// 50000 units across the width, some 43,000 here, which takes seconds; its
// check at the entry is tested below.
struct EdgeRow {
  const char* Name;
  Op Operation;
  uint8_t GraphBoolean;  // the border switch: 0 Boolean2D, 1 the graph boolean
  std::vector<Ring> Expected;  // clockwise rings starting at their smallest point
};

std::string RowName(const ::testing::TestParamInfo<EdgeRow>& info) { return info.param.Name; }

class CoordinateLimitEdge : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(CoordinateLimitEdge, LargestCoordinatesGiveTheExactResult) {
  const EdgeRow& row = GetParam();
  const ScopedGraphBooleanForBorders engine(row.GraphBoolean);
  Border a, b, result;
  testing::MakeBorder(a, {kUpperLeft});
  testing::MakeBorder(b, {kUpperRight});
  switch (row.Operation) {
    case Op::Intersection: a.Intersection(b, result); break;
    case Op::Difference: a.Difference(b, result); break;
    case Op::Union: a.Union(b, result); break;
  }
  EXPECT_EQ(Canonical(result), row.Expected) << testing::Describe(result);
  for (const BorderContour* c = result.FirstContour; c; c = c->Next) {
    EXPECT_EQ(c->Closed, 1);
    EXPECT_EQ(c->Orientation, 1);
  }
}

const Ring kCentreTop = {{-M, M}, {M, M}, {0, 0}};
const Ring kCentreLeft = {{-M, -M}, {-M, M}, {0, 0}};
const Ring kSquareNotched = {{-M, -M}, {-M, M}, {M, M}, {M, -M}, {0, 0}};

INSTANTIATE_TEST_SUITE_P(Engines, CoordinateLimitEdge,
                         ::testing::Values(EdgeRow{"Boolean2DIntersection", Op::Intersection, 0, {kCentreTop}},
                                           EdgeRow{"Boolean2DDifference", Op::Difference, 0, {kCentreLeft}},
                                           EdgeRow{"Boolean2DUnion", Op::Union, 0, {kSquareNotched}}),
                         RowName);

TEST(CoordinateLimitEdge, MutualDifferenceAtTheLargestCoordinates) {
  Border a, b, first, second;
  testing::MakeBorder(a, {kUpperLeft});
  testing::MakeBorder(b, {kUpperRight});
  a.MutualDifference(b, first, second);
  EXPECT_EQ(Canonical(first), std::vector<Ring>{kCentreLeft}) << testing::Describe(first);
  // The second result encloses its region on the left: counter-clockwise.
  EXPECT_EQ(Canonical(second), (std::vector<Ring>{{{0, 0}, {M, -M}, {M, M}}})) << testing::Describe(second);
}

#ifdef VORPEX_CHECKS
struct BeyondRow {
  const char* Name;
  int32_t X, Y;
  uint8_t GraphBoolean;
};

class CoordinateLimitBeyond : public ::testing::TestWithParam<BeyondRow> {};

TEST_P(CoordinateLimitBeyond, OneUnitBeyondStopsTheEngine) {
  const BeyondRow& row = GetParam();
  const ScopedGraphBooleanForBorders engine(row.GraphBoolean);
  Border a, b, result;
  testing::MakeBorder(a, {{{0, 0}, {0, 10}, {row.X, row.Y}}});
  testing::MakeBorder(b, {testing::Box(0, 0, 10, 10)});
  EXPECT_DEATH(a.Intersection(b, result), "WithinCoordinateLimit");
}

INSTANTIATE_TEST_SUITE_P(Engines, CoordinateLimitBeyond,
                         ::testing::Values(BeyondRow{"Boolean2DRight", M + 1, 0, 0},
                                           BeyondRow{"Boolean2DBelow", 5, -M - 1, 0},
                                           BeyondRow{"GraphLeft", -M - 1, 5, 1},
                                           BeyondRow{"GraphAbove", 5, M + 1, 1}),
                         [](const ::testing::TestParamInfo<BeyondRow>& info) { return info.param.Name; });
#endif

}  // namespace
}  // namespace Vorpex
