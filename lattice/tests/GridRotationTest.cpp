// The lattice frame's rotation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "lattice/GridRotation.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using testing::Degrees;

struct RoundTripRow {
  const char* Name;
  double Angle;
  int32_t ShiftX, ShiftY;
  int32_t X, Y;
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.Name; }

class GridRotationRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

// Forward then inverse truncates twice: a point comes back within 2 units.
TEST_P(GridRotationRoundTrip, MapsAPointBackWithinRounding) {
  const RoundTripRow& row = GetParam();
  const MGridRotation rotation = MGridRotation::FromAngleAndShift(row.Angle, row.ShiftX, row.ShiftY);
  int32_t x = 0, y = 0, bx = 0, by = 0;
  rotation.ToLattice(row.X, row.Y, x, y);
  rotation.ToMachine(x, y, bx, by);
  EXPECT_LE(std::abs(int64_t{bx} - row.X), 2) << x << ", " << y;
  EXPECT_LE(std::abs(int64_t{by} - row.Y), 2) << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GridRotationRoundTrip,
    ::testing::Values(RoundTripRow{"Quarter", Degrees(90), -1000000, -1000000, 1234567, 987654},
                      RoundTripRow{"Small", 1e-6, 0, 0, 1999999, 1},
                      RoundTripRow{"Negative", Degrees(-135), -50000, 70000, -31, 1500000},
                      RoundTripRow{"Odd", 2.5, -1999999, -3, 1999999, 3},
                      RoundTripRow{"Whole", Degrees(7), -1100000, -900000, 0, 0}),
    [](const ::testing::TestParamInfo<RoundTripRow>& info) { return std::string(info.param.Name); });

// Turning by 90 degrees about the centre (100000, 50000): the point 10000
// to the right of the centre lands 10000 below the lattice origin; the
// point 10000 above it lands 10000 to the right (cos 90deg = 6e-17 leaves
// the truncation at 0).
TEST(GridRotation, QuarterTurnAboutTheCentre) {
  const MGridRotation rotation = MGridRotation::FromAngleAndShift(Degrees(90), -100000, -50000);
  int32_t x = 0, y = 0;
  rotation.ToLattice(110000, 50000, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -10000);
  rotation.ToLattice(100000, 60000, x, y);
  EXPECT_EQ(x, 10000);
  EXPECT_EQ(y, 0);
  rotation.ToMachine(0, 0, x, y);
  EXPECT_EQ(x, 100000);
  EXPECT_EQ(y, 50000);
}

TEST(GridRotation, IsRotatedUnlessTheSineIsZero) {
  EXPECT_FALSE(MGridRotation().IsRotated());
  EXPECT_FALSE(MGridRotation::FromAngleAndShift(0.0, 5, 5).IsRotated());
  EXPECT_FALSE(MGridRotation::FromAngleAndShift(-0.0, 5, 5).IsRotated());
  EXPECT_TRUE(MGridRotation::FromAngleAndShift(1e-9, 0, 0).IsRotated());
  EXPECT_TRUE(MGridRotation::FromAngleAndShift(std::numeric_limits<double>::quiet_NaN(), 0, 0).IsRotated());
}

TEST(GridRotation, CopiesForwardThenInverse) {
  const MGridRotation rotation = MGridRotation::FromAngleAndShift(Degrees(90), -100000, -50000);
  double values[12];
  rotation.CopyTo(values);
  // Translations: forward tx = sx cos + sy sin, ty = -sx sin + sy cos; inverse the centre.
  EXPECT_NEAR(values[2], -50000.0, 1e-6);
  EXPECT_NEAR(values[5], 100000.0, 1e-6);
  EXPECT_EQ(values[8], 100000.0);
  EXPECT_EQ(values[11], 50000.0);
  EXPECT_EQ(values[1], 1.0);   // sin 90deg
  EXPECT_EQ(values[7], -1.0);  // sin -90deg
}

}  // namespace
}  // namespace Vorpex
