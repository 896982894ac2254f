/*
 * Checks, through one table of cases, how FittedGeometry moves or shrinks a window so that it fits
 * a screen's free area together with its frame. Each FitRow holds the inputs and the rectangle
 * expected, and a single parameterised test compares the two. The rectangles leave out the frame,
 * so an expected position makes room for its margins.
 */
#include "gui/common/WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace VorpexGUI {
namespace {

// A 1280 x 800 screen whose free area leaves a 30-pixel panel at the top,
// and a window manager's frame of 1 pixel with a 20-pixel title bar.
const QRect kArea(0, 30, 1280, 770);
const QMargins kFrame(1, 20, 1, 1);

struct FitRow {
  const char* name;
  QRect geometry;
  QMargins frame;
  FrameFit fit;
  QSize minimum;
  QRect fitted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FitRow's namespace.
void PrintTo(const FitRow& row, std::ostream* os) { *os << row.name; }

class FittedGeometryRows : public ::testing::TestWithParam<FitRow> {};

TEST_P(FittedGeometryRows, PutsTheFrameWithinTheArea) {
  const FitRow& row = GetParam();
  const QRect fitted = FittedGeometry(row.geometry, row.frame, kArea, row.fit, row.minimum);
  EXPECT_EQ(fitted, row.fitted) << fitted.x() << "," << fitted.y() << " " << fitted.width() << "x" << fitted.height();
}

// With kArea and kFrame the smallest x is 0 + 1 and the smallest y is 30 + 20 = 50; the tallest
// height that fits is 770 - 20 - 1 = 749. At the far edges x becomes 1280 - 1 - 640 = 639 and y
// 800 - 1 - 224 = 575.
INSTANTIATE_TEST_SUITE_P(
    Rows, FittedGeometryRows,
    ::testing::Values(
        FitRow{"Inside", QRect(100, 100, 640, 224), kFrame, FrameFit::Move, QSize(), QRect(100, 100, 640, 224)},
        FitRow{"TitleBarAboveTheArea", QRect(0, 0, 640, 224), kFrame, FrameFit::Move, QSize(),
               QRect(1, 50, 640, 224)},
        FitRow{"NoFrame", QRect(0, 0, 640, 224), QMargins(), FrameFit::Move, QSize(), QRect(0, 30, 640, 224)},
        FitRow{"PastTheRightAndBottom", QRect(1000, 700, 640, 224), kFrame, FrameFit::Move, QSize(),
               QRect(639, 575, 640, 224)},
        FitRow{"TooTallKeepsItsSize", QRect(165, 0, 950, 809), kFrame, FrameFit::Move, QSize(),
               QRect(165, 50, 950, 809)},
        FitRow{"TooTallShrinks", QRect(165, 0, 950, 809), kFrame, FrameFit::MoveAndShrink, QSize(),
               QRect(165, 50, 950, 749)},
        FitRow{"TooWideShrinks", QRect(-40, 100, 1400, 300), kFrame, FrameFit::MoveAndShrink, QSize(),
               QRect(1, 100, 1278, 300)},
        FitRow{"ShrinksNoSmallerThanItsMinimum", QRect(0, 0, 950, 809), kFrame, FrameFit::MoveAndShrink,
               QSize(300, 780), QRect(1, 50, 950, 780)},
        FitRow{"FitsExactly", QRect(1, 50, 1278, 749), kFrame, FrameFit::MoveAndShrink, QSize(),
               QRect(1, 50, 1278, 749)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VorpexGUI
