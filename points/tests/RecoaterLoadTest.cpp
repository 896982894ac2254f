// The recoater's load on a layer: the longest chord of a line through the
// pivot (L) and the largest moment of the load along one ray (R), worked by
// hand for squares and rectangles about a vertical axis through them and
// about a horizontal axis below them.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/tests/support/BorderBuilders.h"
#include "points/RecoaterLoad.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::Ring;

ClusterOutline OutlineOf(const std::vector<Ring>& rings) {
  ClusterOutline outline;
  for (const Ring& ring : rings) {
    const uint32_t first = static_cast<uint32_t>(outline.Vertices.size());
    for (const auto& [x, y] : ring) outline.Vertices.push_back({x, y});
    const uint32_t last = static_cast<uint32_t>(outline.Vertices.size()) - 1;
    for (uint32_t i = first; i < last; ++i) outline.Edges.push_back({i, i + 1});
    outline.Edges.push_back({last, first});
  }
  return outline;
}

struct LoadRow {
  const char* Name;
  std::vector<Ring> Rings;
  Vector3 Origin, Axis;
  double Z;
  double Force, Moment;  // L and R for a load of 1 per unit length, worked by hand
  double Tolerance;      // relative
};

class RecoaterLoadTable : public ::testing::TestWithParam<LoadRow> {};

TEST_P(RecoaterLoadTable, LongestChordAndLargestRayMoment) {
  const LoadRow& row = GetParam();
  RecoaterLoadSweep sweep;
  const ClusterOutline outline = OutlineOf(row.Rings);
  const double load = 3e-7;
  const RecoaterLoadResult r = sweep.Compute(outline, row.Z, row.Origin, row.Axis, load);
  EXPECT_NEAR(r.Force, load * row.Force, load * row.Force * row.Tolerance + 1e-18);
  EXPECT_NEAR(r.Moment, load * row.Moment, load * row.Moment * row.Tolerance + 1e-18);
  // The engine keeps nothing from one outline to the next.
  const RecoaterLoadResult again = sweep.Compute(outline, row.Z, row.Origin, row.Axis, load);
  EXPECT_EQ(again.Force, r.Force);
  EXPECT_EQ(again.Moment, r.Moment);
}

const double kSqrt2 = std::sqrt(2.0);

// About a vertical axis through the centre of a 2A x 2B rectangle the lines
// run through the pivot; the longest chord is a diagonal, 2 sqrt(A^2 + B^2).
// Each ray to a corner lies inside from 0 to D = sqrt(A^2 + B^2), at
// distance s from the axis: the sum is D^2 / 2, and g = (A^2 - B^2) / D^2,
// so R = |A^2 - B^2| / 2 (0 for a square). About the horizontal x axis at
// height H below a W wide rectangle the lines all but run along x: L = W and
// R = H x W (g x d is the height for every crossing), to within the slope
// of lines from a pivot 2^31 away.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecoaterLoadTable,
    ::testing::Values(
        LoadRow{"square_about_its_vertical", {Box(-5000, -5000, 5000, 5000)}, {0, 0, 0}, {0, 0, 1}, 0,
                2 * kSqrt2 * 5000, 0.0, 1e-12},
        LoadRow{"rectangle_about_its_vertical", {Box(-30000, -10000, 30000, 10000)}, {0, 0, 0}, {0, 0, 1}, 0,
                2 * std::sqrt(30000.0 * 30000 + 10000.0 * 10000), (30000.0 * 30000 - 10000.0 * 10000) / 2, 1e-12},
        // The vertical axis from below meets the layer at the same pivot.
        LoadRow{"rectangle_off_the_origin_from_below",
                {Box(70000, 90000, 130000, 110000)},
                {100000, 100000, -50000},
                {0, 0, 1},
                25000,
                2 * std::sqrt(30000.0 * 30000 + 10000.0 * 10000),
                (30000.0 * 30000 - 10000.0 * 10000) / 2,
                1e-12},
        // Two rectangles on one line through the pivot: one chord of two
        // diagonals, 4 D; the ray starts outside, inside from D to 3 D:
        // (D + 3 D) / 2 x 2 D x (A^2 - B^2) / D^2 = 4 (A^2 - B^2).
        LoadRow{"two_rectangles_on_a_line",
                {Box(30000, 10000, 90000, 30000), Box(-90000, -30000, -30000, -10000)},
                {0, 0, 0},
                {0, 0, 1},
                0,
                4 * std::sqrt(30000.0 * 30000 + 10000.0 * 10000),
                4 * (30000.0 * 30000 - 10000.0 * 10000),
                1e-12},
        LoadRow{"rectangle_about_a_flat_axis_below",
                {Box(10000, 20000, 50000, 60000)},
                {0, 0, 0},
                {1, 0, 0},
                80000,
                40000,
                80000.0 * 40000,
                1e-5},
        LoadRow{"square_about_a_flat_axis_across_it",
                {Box(-20000, -20000, 20000, 20000)},
                {5000, 0, 0},
                {1, 0, 0},
                30000,
                40000,
                30000.0 * 40000,
                1e-5}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RecoaterLoad, AnEmptyOutlineCarriesNoLoad) {
  RecoaterLoadSweep sweep;
  const RecoaterLoadResult r = sweep.Compute(ClusterOutline{}, 0, {0, 0, 0}, {0, 0, 1}, 1.0);
  EXPECT_EQ(r.Force, 0.0);
  EXPECT_EQ(r.Moment, 0.0);
}

struct PivotRow {
  const char* Name;
  Vector3 Origin, Axis;
  double Z;
  double X, Y;
};

class RecoaterPivotTable : public ::testing::TestWithParam<PivotRow> {};

TEST_P(RecoaterPivotTable, WhereTheLinesTurn) {
  const PivotRow& row = GetParam();
  double x = 0, y = 0;
  RecoaterPivot(row.Z, row.Origin, row.Axis, x, y);
  EXPECT_DOUBLE_EQ(x, row.X);
  EXPECT_DOUBLE_EQ(y, row.Y);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecoaterPivotTable,
    ::testing::Values(
        // The axis (3, 4, 12) / 13 from (10, 20, 0) meets z = 120 at + 10 (3, 4).
        PivotRow{"slanted_axis_meets_the_layer", {10, 20, 0}, {3.0 / 13, 4.0 / 13, 12.0 / 13}, 120, 40, 60},
        // Flat axis along (1, 1): the far point x = -2^31 of y = x + 10.
        PivotRow{"flat_axis", {0, 10, 0}, {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0}, 50, -2147483648.0,
                 -2147483638.0},
        // Flat axis along y: x gives no y, so y = -2^31 and x stays.
        PivotRow{"flat_axis_along_y", {7, 3, 0}, {0, 1, 0}, 50, 7, -2147483648.0},
        // Nearly flat: the meeting point lies beyond the coordinate range.
        PivotRow{"nearly_flat_axis", {0, 0, 0}, {1, 0, 1e-12}, 1000, -2147483648.0, 0},
        // Steep along y after x = -2^31: y beyond 1.1 x 2^31, so y = -2^31.
        PivotRow{"flat_axis_steep_in_y", {0, 0, 0}, {0.3, 0.9539392014169456, 0}, 10,
                 -2147483648.0 * 0.3 / 0.9539392014169456, -2147483648.0}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
