#include "cmd/program/ProgressWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <ostream>

#include "platform/Abort.h"

// fontconfig (under Qt's fonts) and D-Bus keep allocations of their own
// until the process ends; they are not this program's leaks (tools/lsan.supp).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace Vorpex {
namespace {

// The window on Qt's offscreen platform.
class ProgressWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "cmd_program_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QApplication::instance() == nullptr) application_ = new QApplication(argc, argv);
  }
  void TearDown() override { AbortRequested().store(0); }

  static QApplication* application_;
};

QApplication* ProgressWindowTest::application_ = nullptr;

TEST_F(ProgressWindowTest, CancelClickAbortsOnceAndShowsIt) {
  ProgressWindowState state;
  state.SetTitle(kProgressWindowTitle);
  state.MarkChanged();
  ProgressWindow window(state);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Vorpex Progress"));
  EXPECT_EQ(window.StageLabel()->text(), QStringLiteral("Preparing input"));
  EXPECT_EQ(window.size(), QSize(430, 135));

  state.SetText(L"Generate reusable info");
  state.SetPercent(37.9);
  window.Refresh();
  EXPECT_EQ(window.StageLabel()->text(), QStringLiteral("Generate reusable info"));
  EXPECT_EQ(window.Bar()->value(), 37);
  EXPECT_EQ(window.PercentLabel()->text(), QStringLiteral(" 37%"));
  EXPECT_TRUE(window.ElapsedLabel()->text().startsWith(QStringLiteral("Time elapsed: ")));

  QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
  EXPECT_NE(AbortRequested().load(), 0);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Vorpex Progress - Abort initiated"));
  EXPECT_EQ(window.StageLabel()->text(), QStringLiteral("Generate reusable info << Cancelling"));

  // A second Cancel, or the close box, changes nothing and keeps the window.
  QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
  window.close();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Vorpex Progress - Abort initiated"));
  EXPECT_EQ(window.StageLabel()->text(), QStringLiteral("Generate reusable info << Cancelling"));
}

TEST_F(ProgressWindowTest, CloseBoxCancels) {
  ProgressWindowState state;
  state.SetTitle(kProgressWindowTitle);
  ProgressWindow window(state);
  window.close();
  EXPECT_TRUE(window.isVisible());
  EXPECT_NE(AbortRequested().load(), 0);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Vorpex Progress - Abort initiated"));
}

// The figure says what it counts: this run (one part of a front end's
// batch, whose window counts the whole batch). The caption stands whole
// after the percent, inside the window.
TEST_F(ProgressWindowTest, PercentSaysWhatItCounts) {
  ProgressWindowState state;
  ProgressWindow window(state, true);
  state.SetPercent(100);
  window.Refresh();
  const QLabel& percent = *window.PercentLabel();
  const QLabel& caption = *window.PercentCaption();
  EXPECT_EQ(percent.text(), QStringLiteral("100%"));
  EXPECT_EQ(caption.text(), QStringLiteral("of the run"));
  EXPECT_TRUE(caption.isVisible());
  const QRect percentArea(percent.mapTo(&window, QPoint(0, 0)), percent.size());
  const QRect captionArea(caption.mapTo(&window, QPoint(0, 0)), caption.size());
  EXPECT_LE(percent.fontMetrics().horizontalAdvance(percent.text()), percent.contentsRect().width());
  EXPECT_LE(caption.fontMetrics().horizontalAdvance(caption.text()), caption.contentsRect().width());
  EXPECT_LE(percentArea.right(), captionArea.left());
  EXPECT_LE(captionArea.right(), window.width());
  EXPECT_GE(window.Bar()->width(), 200);
}

// A stage tooltip already on screen follows the stage text when the stage
// changes, as the label does.
TEST_F(ProgressWindowTest, TooltipOnScreenFollowsTheStageText) {
  ProgressWindowState state;
  ProgressWindow window(state, false);
  state.SetText(L"Generate reusable info \u00A6 Classify connections \u00A6 Generate reinforcements");
  state.SetPercent(26);
  window.Refresh();
  QLabel& label = *window.StageLabel();
  QToolTip::showText(label.mapToGlobal(label.rect().center()), label.toolTip(), &label);
  ASSERT_TRUE(QToolTip::isVisible());

  state.SetText(L"Generate Grid");
  state.SetPercent(65);
  window.Refresh();
  EXPECT_EQ(label.toolTip(), QStringLiteral("Generate Grid"));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Generate Grid"));
  QToolTip::hideText();
}

// The stage text at the label's width: several stages at once are elided in
// the middle, the first stage's start and the last one's end in sight, and
// the tooltip holds the whole text.
struct StageTextRow {
  const char* Name;
  const char* Text;
  bool Elided;
  const char* End = "";  // what an elided text ends with
};

void PrintTo(const StageTextRow& row, std::ostream* os) { *os << row.Name; }

class StageText : public ProgressWindowTest, public ::testing::WithParamInterface<StageTextRow> {};

TEST_P(StageText, FitsTheLabelWithTheWholeTextAsTooltip) {
  const StageTextRow& row = GetParam();
  const QString text = QString::fromUtf8(row.Text);
  ProgressWindowState state;
  ProgressWindow window(state, false);
  state.SetText(text.toStdWString());
  state.SetPercent(44);
  window.Refresh();
  const QLabel& label = *window.StageLabel();
  const QString shown = label.text();
  EXPECT_EQ(label.toolTip(), text);
  EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width()) << shown.toStdString();
  if (!row.Elided) {
    EXPECT_EQ(shown, text);
    return;
  }
  EXPECT_NE(shown, text);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Generate reusable"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8(row.End))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StageText,
    ::testing::Values(StageTextRow{"one_stage", "Generate reusable info", false},
                      StageTextRow{"three_stages_at_once",
                                   "Generate reusable info \xC2\xA6 Classify connections \xC2\xA6 Generate "
                                   "reinforcements",
                                   true,
                                   "reinforcements"},
                      StageTextRow{"three_stages_cancelling",
                                   "Generate reusable info \xC2\xA6 Classify connections \xC2\xA6 Generate "
                                   "reinforcements << Cancelling",
                                   true,
                                   "<< Cancelling"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Where the window goes: a run of its own at (200, 100); a front end's
// generator near the bottom right corner of the free area, clear of the
// front end's main window (640 x 224 and its frame at the top left) and of
// its batch window in the middle.
struct PlaceRow {
  const char* Name;
  QRect Available;
  bool StartedByFrontEnd;
  QPoint Expected;
};

void PrintTo(const PlaceRow& row, std::ostream* os) { *os << row.Name; }

class WindowPlace : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(WindowPlace, IsClearOfTheFrontEndsWindows) {
  const PlaceRow& row = GetParam();
  EXPECT_EQ(ProgressWindowPlace(row.Available, row.StartedByFrontEnd), row.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowPlace,
    ::testing::Values(PlaceRow{"own_run", QRect(0, 0, 1280, 800), false, QPoint(200, 100)},
                      PlaceRow{"front_end_on_a_laptop", QRect(0, 0, 1280, 800), true, QPoint(802, 617)},
                      PlaceRow{"front_end_under_a_top_panel", QRect(0, 30, 1600, 970), true, QPoint(1122, 817)},
                      PlaceRow{"front_end_on_a_small_screen", QRect(0, 0, 640, 480), true, QPoint(162, 297)},
                      PlaceRow{"front_end_without_a_screen", QRect(), true, QPoint(200, 100)}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
