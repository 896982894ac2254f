#include "cmd/program/ProgressWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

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

}  // namespace
}  // namespace Vorpex
