// Message boxes that keep clear of an area of the screen: the batch's
// progress window, whose final percentage and elapsed time the user reads
// while the batch's last box waits.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <ostream>
#include <string>

#include "gui/common/UserDialogs.h"
#include "gui/common/tests/support/GuiTestApplication.h"

namespace VorpexGUI {
namespace {

// On a free area of 1000 x 800 from (0, 0), whose middle is (500, 400), a
// box of 300 x 200 opens at (350, 300) unless the area to keep clear is in
// its way.
struct PlacementRow {
  const char* Name;
  QRect Screen;
  QRect Clear;
  QPoint Expected;
};
void PrintTo(const PlacementRow& row, std::ostream* os) { *os << row.Name; }

class BoxPosition : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(BoxPosition, InTheMiddleUnlessItCoversTheAreaToKeepClear) {
  const PlacementRow& row = GetParam();
  EXPECT_EQ(VorpexGUI::BoxPosition(QSize(300, 200), row.Screen, row.Clear), row.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoxPosition,
    ::testing::Values(PlacementRow{"nothing_to_keep_clear", QRect(0, 0, 1000, 800), QRect(), QPoint(350, 300)},
                      PlacementRow{"area_away_from_the_middle", QRect(0, 0, 1000, 800), QRect(0, 0, 100, 100),
                                   QPoint(350, 300)},
                      // A window of 360 x 140 in the middle: the box goes 8
                      // below its bottom edge (y 469).
                      PlacementRow{"window_in_the_middle", QRect(0, 0, 1000, 800), QRect(320, 330, 360, 140),
                                   QPoint(350, 478)},
                      PlacementRow{"no_room_below", QRect(0, 0, 1000, 800), QRect(320, 330, 360, 400),
                                   QPoint(350, 122)},
                      // No place clear of it: the one of those below, above,
                      // right and left of it, moved onto the screen, that
                      // covers the least of it (here below and above cover
                      // 50 rows each: below comes first).
                      PlacementRow{"no_room_below_nor_above", QRect(0, 0, 1000, 800), QRect(0, 150, 1000, 500),
                                   QPoint(350, 600)},
                      PlacementRow{"least_covered_above", QRect(0, 0, 1000, 800), QRect(0, 180, 1000, 550),
                                   QPoint(350, 0)},
                      // Clear of it below, though nearer than the gap.
                      PlacementRow{"room_below_without_the_gap", QRect(0, 0, 1000, 800), QRect(0, 100, 1000, 500),
                                   QPoint(350, 600)},
                      // A window as tall as the screen nearly: the box goes 8
                      // beside it, in the middle of the screen's height.
                      PlacementRow{"room_beside_only", QRect(0, 0, 1000, 800), QRect(350, 50, 300, 700),
                                   QPoint(658, 300)},
                      PlacementRow{"room_on_the_left_only", QRect(0, 0, 1000, 800), QRect(500, 50, 400, 700),
                                   QPoint(192, 300)},
                      // A free area that does not begin at the screen's corner.
                      PlacementRow{"area_below_a_panel", QRect(0, 40, 1000, 760), QRect(320, 350, 360, 140),
                                   QPoint(350, 498)}),
    [](const auto& info) { return std::string(info.param.Name); });

// A real box, once shown, stands clear of the area, and of no other place.
TEST(QtUserDialogs, BoxKeepsClearOfTheAreaGiven) {
  testing::TestApplication();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // A window as the batch's progress window is placed: in the middle.
  QRect window(0, 0, 360, 140);
  window.moveCenter(screen.center());
  for (const bool clearing : {false, true}) {
    SCOPED_TRACE(clearing ? "with an area to keep clear" : "without");
    QRect seen;
    QTimer::singleShot(0, [&seen] {
      // The box's own placement comes first: it was asked for before the
      // box's event loop ran this.
      QTimer::singleShot(0, [&seen] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) return;
        seen = box->frameGeometry();
        const QList<QAbstractButton*> buttons = box->findChildren<QAbstractButton*>();
        if (!buttons.isEmpty()) buttons.front()->click();
      });
    });
    {
      ScopedBoxClearance clearance(clearing ? window : QRect());
      QtUserDialogs().Information(QStringLiteral("VorpexGUI"),
                                  QStringLiteral("Operation finished\n\tThe batch log is\n\t/tmp/work/batch.txt"));
    }
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.intersects(window), !clearing)
        << "box at " << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height();
  }
  EXPECT_TRUE(BoxClearance().isEmpty());
}

}  // namespace
}  // namespace VorpexGUI
