// The one-argument difference replaces the border it is called on.

#include <gtest/gtest.h>

#include "geometry/Border.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex {
namespace {

using testing::Box;
using testing::Classify;
using testing::MakeBorder;
using testing::SignedArea;

TEST(BorderDifferenceInPlace, ReplacesTheBorderAndLeavesTheOtherAlone) {
  Border border;
  Border other;
  MakeBorder(border, {Box(0, 0, 100, 100)});
  MakeBorder(other, {Box(50, 50, 150, 150)});

  EXPECT_TRUE(border.Difference(other));

  // The squares share the corner from (50, 50) to (100, 100), so 50 * 50 = 2500 leaves the 10000
  // and an L of 7500 stays.
  EXPECT_DOUBLE_EQ(SignedArea(border), 10000.0 - 2500.0);
  EXPECT_EQ(Classify(border, 25, 25), 1);
  // This point was inside both squares and now counts as outside (2); (75, 25) has the same x but
  // lies below the cut.
  EXPECT_EQ(Classify(border, 75, 75), 2);
  EXPECT_EQ(Classify(border, 75, 25), 1);
  EXPECT_EQ(other.ContourCount, 1);
  EXPECT_DOUBLE_EQ(SignedArea(other), 10000.0);
}

TEST(BorderDifferenceInPlace, SubtractingACoveringBorderLeavesNothing) {
  Border border;
  Border other;
  MakeBorder(border, {Box(10, 10, 20, 20)});
  MakeBorder(other, {Box(0, 0, 100, 100)});

  EXPECT_TRUE(border.Difference(other));

  // The covered square has to go together with its contour, as a contour left without points would
  // still be counted.
  EXPECT_EQ(border.ContourCount, 0);
}

}  // namespace
}  // namespace Vorpex
