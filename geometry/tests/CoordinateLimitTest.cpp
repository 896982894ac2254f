// The coordinate limit at its edge: the boolean engine decides exactly with
// points at the largest accepted coordinate; the booleans, their engines and
// the offsetters refuse a point one unit beyond it, and offsets that would
// carry a point beyond it.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Boolean2D.h"
#include "geometry/Border.h"
#include "geometry/BorderBooleanGraph.h"
#include "geometry/ContourNormalizer.h"
#include "geometry/CoordinateLimit.h"
#include "geometry/GraphBoolean.h"
#include "geometry/LineOffsetter.h"
#include "geometry/Offsetter.h"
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

// ---------------------------------------------------------------- beyond the limit

// Beyond the limit both engines would decide with overflowing products and
// the offsetter would hand them such points: in release builds a
// self-crossing ring near +-2^31 came out with the wrong area, a box offset
// past the int32 range came out empty, and an offset near the limit gave a
// coordinate 99,000 units beyond it; checked builds stopped the process.
// Every build now refuses at the entry, and writes nothing.
enum class Entry { Unify, Union, Intersection, Difference, MutualDifference, Offset, LineOffset, Normalize };

struct BeyondRow {
  const char* Name;
  Entry Operation;
  std::vector<Ring> First;
  std::vector<Ring> Second;
  int32_t Distance = 0;  // offsets: negative grows
  uint8_t GraphBoolean = 0;
};

const int32_t kMax32 = INT32_MAX;
const Ring kSentinel = {{1, 1}, {1, 2}, {2, 2}};
const Ring kSmall = testing::Box(0, 0, 10, 10);

// Runs the row's operation; whatever it writes goes to first and second,
// which start out holding kSentinel.
bool RunEntry(const BeyondRow& row, Border& first, Border& second) {
  Border a, b;
  testing::MakeBorder(a, row.First);
  testing::MakeBorder(b, row.Second);
  switch (row.Operation) {
    case Entry::Unify: {
      const bool ok = a.Unify();
      first.CopyFrom(a);
      return ok;
    }
    case Entry::Union: return a.Union(b, first);
    case Entry::Intersection: return a.Intersection(b, first);
    case Entry::Difference: return a.Difference(b, first);
    case Entry::MutualDifference: return a.MutualDifference(b, first, second);
    case Entry::Offset: return OffsetBorder(a, first, row.Distance);
    case Entry::LineOffset: return M2dLineOffsetter(100).Run(a, b, first, -row.Distance);
    case Entry::Normalize: {
      const bool ok = Boolean2D::MContourNormalizer().Normalize(a);
      first.CopyFrom(a);
      return ok;
    }
  }
  return true;
}

class CoordinateLimitBeyond : public ::testing::TestWithParam<BeyondRow> {};

TEST_P(CoordinateLimitBeyond, IsRefusedInEveryBuild) {
  const BeyondRow& row = GetParam();
  const ScopedGraphBooleanForBorders borders(row.GraphBoolean);
  const ScopedGraphBooleanForOffsets offsets(row.GraphBoolean);
  Border first, second;
  testing::MakeBorder(first, {kSentinel});
  testing::MakeBorder(second, {kSentinel});
  EXPECT_FALSE(RunEntry(row, first, second));
  if (row.Operation == Entry::Normalize || row.Operation == Entry::Unify) {
    // In place: the operand comes back as it was.
    Border operand;
    testing::MakeBorder(operand, row.First);
    EXPECT_EQ(Canonical(first), Canonical(operand));
  } else if (row.Operation == Entry::LineOffset) {
    EXPECT_EQ(first.ContourCount, 0);
  } else {
    EXPECT_EQ(Canonical(first), std::vector<Ring>{kSentinel}) << testing::Describe(first);
  }
  EXPECT_EQ(Canonical(second), std::vector<Ring>{kSentinel});
}

// A ring that crosses itself four times, spanning +-(2^31 - 1).
const Ring kStarAtInt32 = {{-kMax32, -kMax32}, {0, kMax32}, {kMax32, -kMax32}, {-kMax32, kMax32 / 3},
                           {kMax32, kMax32 / 3}};
const Ring kOneBeyondRight = {{0, 0}, {0, 10}, {M + 1, 5}};
const Ring kOneBeyondBelow = {{0, 0}, {0, 10}, {5, -M - 1}};
// A box whose offset by 10 would pass the int32 range, and one 1,000 units
// inside the limit whose offset by 100,000 would pass the limit.
const Ring kBoxAtInt32 = testing::Box(kMax32 - 105, 0, kMax32 - 5, 80);
const Ring kBoxNearLimit = testing::Box(M - 100000, 0, M - 1000, 100000);

INSTANTIATE_TEST_SUITE_P(
    Entries, CoordinateLimitBeyond,
    ::testing::Values(BeyondRow{"UnifySelfCrossingAtInt32", Entry::Unify, {kStarAtInt32}, {}},
                      BeyondRow{"UnionOneBeyondRight", Entry::Union, {kSmall}, {kOneBeyondRight}},
                      BeyondRow{"UnionWithEmptyOperand", Entry::Union, {kOneBeyondRight}, {}},
                      BeyondRow{"IntersectionOneBeyondBelow", Entry::Intersection, {kOneBeyondBelow}, {kSmall}},
                      BeyondRow{"DifferenceOneBeyondRight", Entry::Difference, {kSmall}, {kOneBeyondRight}},
                      BeyondRow{"MutualDifferenceOneBeyondBelow", Entry::MutualDifference, {kSmall}, {kOneBeyondBelow}},
                      BeyondRow{"GraphIntersectionOneBeyondRight", Entry::Intersection, {kOneBeyondRight}, {kSmall},
                                0, 1},
                      BeyondRow{"GraphUnifySelfCrossingAtInt32", Entry::Unify, {kStarAtInt32}, {}, 0, 1},
                      BeyondRow{"OffsetInputBeyond", Entry::Offset, {kOneBeyondRight}, {}, 5},
                      BeyondRow{"OffsetPastInt32", Entry::Offset, {kBoxAtInt32}, {}, -10},
                      BeyondRow{"OffsetPastTheLimit", Entry::Offset, {kBoxNearLimit}, {}, -100000},
                      BeyondRow{"GraphOffsetPastTheLimit", Entry::Offset, {kBoxNearLimit}, {}, -100000, 1},
                      BeyondRow{"LineOffsetPastTheLimit", Entry::LineOffset, {kBoxNearLimit}, {kBoxNearLimit}, -100000},
                      BeyondRow{"NormalizeOneBeyondBelow", Entry::Normalize, {kOneBeyondBelow, kSmall}, {}}),
    [](const ::testing::TestParamInfo<BeyondRow>& info) { return info.param.Name; });

// The offsetter refuses what would pass the limit and keeps what stays
// within it: grown right up to the limit, the box is exact.
TEST(CoordinateLimitBeyond, OffsetUpToTheLimitIsKept) {
  Border box, grown;
  testing::MakeBorder(box, {kBoxNearLimit});
  ASSERT_TRUE(OffsetBorder(box, grown, -1000));
  EXPECT_EQ(Canonical(grown), std::vector<Ring>{testing::Box(M - 101000, -1000, M, 101000)})
      << testing::Describe(grown);
  EXPECT_FALSE(OffsetBorder(box, grown, -1001));
}

// The engines themselves refuse at the entry: nothing more is taken, the run
// does nothing and nothing is extracted.
TEST(CoordinateLimitBeyond, EnginesRefuseAtTheirEntry) {
  Border small, beyond, result;
  testing::MakeBorder(small, {kSmall});
  testing::MakeBorder(beyond, {kOneBeyondRight});

  Boolean2D::MBooleanEngine engine;
  EXPECT_TRUE(engine.AddBorder(small, false, true));
  EXPECT_FALSE(engine.AddBorder(beyond, false, true));
  EXPECT_TRUE(engine.Refused());
  EXPECT_FALSE(engine.AddBorder(small, false, true));
  engine.Run(0);
  engine.ExtractResult(result);
  EXPECT_EQ(result.ContourCount, 0);
  engine.Reset();
  EXPECT_FALSE(engine.Refused());

  M2dBoolean graph;
  EXPECT_TRUE(graph.AddBorder(small, false));
  EXPECT_FALSE(graph.AddBorder(beyond, false));
  EXPECT_TRUE(graph.Refused);
  graph.Run(0);
  graph.ExtractResult(result, true);
  EXPECT_EQ(result.ContourCount, 0);

  Boolean2D::MWindowBoolean window;
  window.Reset();
  window.SetWindow(0, 0, 20);
  window.AddSegment(0, 0, M + 1, 5);
  EXPECT_FALSE(window.ExtractResult(result));
  EXPECT_EQ(result.ContourCount, 0);
  window.Reset();
  window.SetWindow(M - 5, 0, 20);
  EXPECT_FALSE(window.ExtractResult(result));
}

}  // namespace
}  // namespace Vorpex
