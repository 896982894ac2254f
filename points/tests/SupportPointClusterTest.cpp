// The supports of a part cluster: principal axes of two points, of points in
// one layer and of points spread in three dimensions; what they hold about
// each axis.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "points/detail/SupportPointCluster.h"

namespace Vorpex {
namespace {

using detail::SupportPointCluster;

struct P3 {
  int32_t X, Y, Z;
};

// Points kept alive for the cluster, which only refers to them.
struct Cluster {
  std::deque<MSupportPoint> Points;
  SupportPointCluster Supports;

  void Add(const P3& p, uint8_t flags = MSupportPoint::BorderPoint, double weight = 1.0) {
    MSupportPoint& point = Points.emplace_back();
    point.X = p.X;
    point.Y = p.Y;
    point.Z = p.Z;
    point.Flags = flags;
    point.ContactType = detail::ContactTypeOf(point);
    Supports.Add(&point, weight);
  }
};

// Unit length, along the expected line; in the expected sense when signed.
void ExpectAxis(const Vector3& actual, const Vector3& expected, bool signed_) {
  if (expected[0] == 0 && expected[1] == 0 && expected[2] == 0) {
    EXPECT_EQ(actual, expected);
    return;
  }
  EXPECT_NEAR(SafeNorm3(actual), 1.0, 1e-12);
  const double dot = actual[0] * expected[0] + actual[1] * expected[1] + actual[2] * expected[2];
  EXPECT_NEAR(signed_ ? dot : std::fabs(dot), 1.0, 1e-9) << actual[0] << " " << actual[1] << " " << actual[2];
}

struct AxesRow {
  const char* Name;
  std::vector<P3> Points;
  Vector3 Expected[3];  // worked by hand
  bool Signed = true;   // false: the sense of a planar or 3-D axis is the solver's
};

class AxesTable : public ::testing::TestWithParam<AxesRow> {};

TEST_P(AxesTable, AxesOfTheSupports) {
  Cluster c;
  for (const P3& p : GetParam().Points) c.Add(p);
  c.Supports.ComputeCentroid();
  c.Supports.ComputeAxes();
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("axis " + std::to_string(k + 1));
    ExpectAxis(c.Supports.Axes[k], GetParam().Expected[k], GetParam().Signed);
  }
}

const double kR = 1 / std::sqrt(2.0);

INSTANTIATE_TEST_SUITE_P(
    Rows, AxesTable,
    ::testing::Values(
        // Two points: from the second towards the first, its horizontal
        // normal (y, -x, 0), and their cross product.
        AxesRow{"two_along_x", {{10, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
        AxesRow{"two_slanted", {{0, 0, 0}, {3, 0, 4}}, {{-0.6, 0, -0.8}, {0, 1, 0}, {-0.8, 0, 0.6}}},
        // A vertical pair has no horizontal normal: axes 2 and 3 stay zero.
        AxesRow{"two_stacked", {{5, 5, 10}, {5, 5, 0}}, {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}}},
        // Two points on one spot give no direction at all.
        AxesRow{"two_coincident", {{5, 5, 0}, {5, 5, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // One layer: the planar principal axes, then the vertical.
        AxesRow{"rectangle_in_one_layer",
                {{-20, -10, 7}, {20, -10, 7}, {20, 10, 7}, {-20, 10, 7}},
                {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                false},
        // Covariance (1700, 1500; 1500, 1700): eigenvalues 3200 along the
        // diagonal, 200 across it.
        AxesRow{"diagonal_in_one_layer",
                {{25, 15, 0}, {15, 25, 0}, {-15, -25, 0}, {-25, -15, 0}},
                {{kR, kR, 0}, {kR, -kR, 0}, {0, 0, 1}},
                false},
        // The corners of a box spanned by 50 (3, 0, 4) / 5, 20 (0, 1, 0) and
        // 5 (-4, 0, 3) / 5 about (100, 100, 1000): those three directions,
        // longest first.
        AxesRow{"box_in_space",
                {{100 + 30 + 0 - 4, 100 + 20, 1000 + 40 + 3}, {100 + 30 + 0 + 4, 100 + 20, 1000 + 40 - 3},
                 {100 + 30 - 4, 100 - 20, 1000 + 40 + 3}, {100 + 30 + 4, 100 - 20, 1000 + 40 - 3},
                 {100 - 30 - 4, 100 + 20, 1000 - 40 + 3}, {100 - 30 + 4, 100 + 20, 1000 - 40 - 3},
                 {100 - 30 - 4, 100 - 20, 1000 - 40 + 3}, {100 - 30 + 4, 100 - 20, 1000 - 40 - 3}},
                {{0.6, 0, 0.8}, {0, 1, 0}, {-0.8, 0, 0.6}},
                false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SupportPointCluster, FewerThanTwoPointsLeaveTheAxesAsTheyWere) {
  Cluster c;
  c.Supports.Axes[0] = {0, 1, 0};
  c.Add({3, 4, 5});
  c.Supports.ComputeCentroid();
  c.Supports.ComputeAxes();
  EXPECT_EQ(c.Supports.Axes[0], (Vector3{0, 1, 0}));
  EXPECT_FALSE(c.Supports.LacksAxis());
  EXPECT_EQ(c.Supports.Centroid, (Vector3{3, 4, 5}));
}

ReinforcementConstants Capacities() {
  ReinforcementConstants c;
  c.Values[ReinforcementConstants::AnchorForce] = 3.0;
  c.Values[ReinforcementConstants::BorderForce] = 2.0;
  c.Values[ReinforcementConstants::InteriorForce] = 1.0;
  c.Values[ReinforcementConstants::AnchorMoment] = 30.0;
  c.Values[ReinforcementConstants::BorderMoment] = 20.0;
  c.Values[ReinforcementConstants::InteriorMoment] = 10.0;
  return c;
}

TEST(SupportPointCluster, TwoPointsHoldTheSumOfTheirOwnCapacities) {
  Cluster c;
  c.Add({0, 0, 0}, MSupportPoint::Anchor);
  c.Add({100, 0, 0}, 0);
  c.Supports.MakeCurrent(Capacities());
  EXPECT_DOUBLE_EQ(c.Supports.ForceCapacity, 3.0 + 1.0);
  EXPECT_DOUBLE_EQ(c.Supports.MomentCapacity[0], 30.0 + 10.0);
  EXPECT_DOUBLE_EQ(c.Supports.MomentCapacity[1], 30.0 + 10.0);
  EXPECT_DOUBLE_EQ(c.Supports.MomentCapacity[2], 0.0);
  EXPECT_DOUBLE_EQ(c.Supports.DistanceSums[1], 0.0);
}

TEST(SupportPointCluster, ThreeOrMorePointsHoldTheirForcesAtTheirDistancesFromEachAxis) {
  // Four border points at (+-20, +-10): 10 from the x axis, 20 from the y
  // axis, sqrt(500) from the vertical through the centre.
  Cluster c;
  for (P3 p : {P3{-20, -10, 0}, P3{20, -10, 0}, P3{20, 10, 0}, P3{-20, 10, 0}}) c.Add(p);
  c.Supports.MakeCurrent(Capacities());
  EXPECT_DOUBLE_EQ(c.Supports.ForceCapacity, 4 * 2.0);
  EXPECT_NEAR(c.Supports.DistanceSums[0], 40.0, 1e-9);
  EXPECT_NEAR(c.Supports.MomentCapacity[0], 40.0 * 2.0, 1e-9);
  EXPECT_NEAR(c.Supports.MomentCapacity[1], 80.0 * 2.0, 1e-9);
  EXPECT_NEAR(c.Supports.MomentCapacity[2], 4 * std::sqrt(500.0) * 2.0, 1e-9);

  // Strong single contacts raise the first two axes to their sum, not the
  // third.
  ReinforcementConstants strong = Capacities();
  strong.Values[ReinforcementConstants::BorderMoment] = 100.0;
  c.Supports.Valid = false;
  c.Supports.MakeCurrent(strong);
  EXPECT_DOUBLE_EQ(c.Supports.MomentCapacity[0], 400.0);
  EXPECT_DOUBLE_EQ(c.Supports.MomentCapacity[1], 400.0);
  EXPECT_NEAR(c.Supports.MomentCapacity[2], 4 * std::sqrt(500.0) * 2.0, 1e-9);
}

TEST(SupportPointCluster, RemovingAPointTakesBackItsSumsAndNearestDistancesFollow) {
  Cluster c;
  EXPECT_EQ(c.Supports.DistanceToNearest(0, 0, 0), std::numeric_limits<double>::max());
  c.Add({0, 0, 0});
  c.Add({30, 40, 0}, 0, 2.0);
  EXPECT_DOUBLE_EQ(c.Supports.W, 3.0);
  EXPECT_DOUBLE_EQ(c.Supports.DistanceToNearest(30, 40, 120), 120.0);
  c.Supports.Remove(&c.Points[1], 2.0);
  EXPECT_EQ(c.Supports.Count(), 1u);
  EXPECT_DOUBLE_EQ(c.Supports.W, 1.0);
  EXPECT_DOUBLE_EQ(c.Supports.Sxx, 0.0);
  EXPECT_DOUBLE_EQ(c.Supports.DistanceToNearest(30, 40, 0), 50.0);
}

TEST(SupportPointCluster, TheWeakestRemovablePointIsTheOneOfLeastLeverage) {
  // Failing axis: the x axis through the origin. Leverage of (x, y, z):
  // |(0, -z, y)| / 2 + |y| / 2.
  Cluster c;
  c.Add({0, 50, 0}, MSupportPoint::Removable);
  c.Add({0, 5, 0});  // not removable, though weakest
  c.Add({0, 20, 0}, MSupportPoint::Removable);
  c.Add({9, -20, 0}, MSupportPoint::Removable);  // as weak as the one before: the first stays first
  detail::FailureAxes axes;
  axes.Axis = {1, 0, 0};
  double weight = 0;
  EXPECT_EQ(c.Supports.RemoveWeakestAddedPoint(axes, weight), &c.Points[2]);
  EXPECT_EQ(c.Supports.RemoveWeakestAddedPoint(axes, weight), &c.Points[3]);
  EXPECT_EQ(c.Supports.RemoveWeakestAddedPoint(axes, weight), &c.Points[0]);
  EXPECT_EQ(c.Supports.RemoveWeakestAddedPoint(axes, weight), nullptr);
  EXPECT_EQ(c.Supports.Count(), 1u);
}

}  // namespace
}  // namespace Vorpex
