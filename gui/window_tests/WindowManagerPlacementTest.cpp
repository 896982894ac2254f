// The program's windows where a window manager frames them, on a real X
// server of 1280 x 800 (tools/run-on-xvfb.sh) that starts without one: each
// test starts its own window manager (openbox) when it needs one, before or
// after the window is shown.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "gui/GuiApplication.h"
#include "gui/batch/ProcessingOperator.h"
#include "gui/batch/ProgressViewModel.h"
#include "gui/common/GuiStartUp.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/UserDialogs.h"
#include "gui/common/GraphicsDriver.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/TextColumns.h"

namespace VorpexGUI {
namespace {

// Every wait ends at its event; the bound only stops a test that would
// otherwise hang, and holds on a loaded machine.
constexpr std::chrono::seconds kLimit(60);
constexpr int kLimitMs = 60000;

// openbox on the test's X server, for the object's lifetime. Ready once
// openbox has taken the screen and every window already on it: then it runs
// its start-up command, which writes a line to its standard output.
class WindowManager {
 public:
  ~WindowManager() {
    if (m_Process.state() == QProcess::NotRunning) return;
    m_Process.terminate();
    if (!m_Process.waitForFinished(kLimitMs)) m_Process.kill();
    m_Process.waitForFinished(kLimitMs);
  }

  ::testing::AssertionResult Start() {
    m_Process.start(QStringLiteral(VORPEX_OPENBOX),
                    {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("echo taken")});
    if (!m_Process.waitForStarted(kLimitMs)) return ::testing::AssertionFailure() << "openbox did not start";
    QByteArray said;
    while (!said.contains("taken")) {
      if (!m_Process.waitForReadyRead(kLimitMs))
        return ::testing::AssertionFailure() << "openbox did not take the screen: "
                                             << m_Process.readAllStandardError().toStdString();
      said += m_Process.readAllStandardOutput();
    }
    return ::testing::AssertionSuccess();
  }

 private:
  QProcess m_Process;
};

std::string Describe(const QRect& r) {
  std::ostringstream text;
  text << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return text.str();
}

// Waits until a window manager has framed `window` and the frame stands
// within the screen's free area.
::testing::AssertionResult FramedWithinTheScreen(const QWindow& window) {
  const auto framedInside = [&window] {
    return window.isExposed() && !window.frameMargins().isNull() && window.screen() != nullptr &&
           window.screen()->availableGeometry().contains(window.frameGeometry());
  };
  if (testing::ProcessEventsUntil(framedInside, kLimit)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the frame " << Describe(window.frameGeometry()) << " (top "
                                       << window.frameMargins().top() << ") is not within the free area "
                                       << Describe(window.screen()->availableGeometry());
}

// The usage box of "VorpexGUI /h" on a 1280 x 800 screen under a window
// manager: the box stands within the free area with its frame, shows its Ok
// button and its text's columns, and scrolls whatever of the text it cannot
// show. Whether the usage itself is taller than the box depends on the
// font; the usage twice over is taller with any font.
struct UsageRow {
  const char* name;
  int copies;  // of the usage text, one after the other
  bool taller;  // than the screen, whatever the font
};

void PrintTo(const UsageRow& row, std::ostream* os) { *os << row.name; }

class UsageBox : public ::testing::TestWithParam<UsageRow> {};

TEST_P(UsageBox, FitsASmallScreenUnderAWindowManager) {
  const UsageRow& row = GetParam();
  QStringList copies;
  for (int i = 0; i < row.copies; ++i) copies << UsageText();
  WindowManager manager;
  ASSERT_TRUE(manager.Start());
  std::unique_ptr<QDialog> box = MakeTextBox(QString::fromLatin1(kProgramName), copies.join("\n\n"));
  box->show();
  QWindow* window = box->windowHandle();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(FramedWithinTheScreen(*window));

  QPushButton* ok = nullptr;
  for (QPushButton* button : box->findChildren<QPushButton*>())
    if (button->text() == QLatin1String("Ok")) ok = button;
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isVisible());
  EXPECT_TRUE(box->rect().contains(QRect(ok->mapTo(box.get(), QPoint(0, 0)), ok->size())))
      << "Ok at " << Describe(QRect(ok->mapTo(box.get(), QPoint(0, 0)), ok->size())) << " in a box of "
      << Describe(box->rect());
  auto* area = box->findChild<QScrollArea*>(QStringLiteral("textArea"));
  auto* label = box->findChild<QLabel*>(QStringLiteral("text"));
  ASSERT_TRUE(area != nullptr && label != nullptr);
  // Every line can be brought into view, and no more.
  const int hidden = label->height() - area->viewport()->height();
  if (row.taller) {
    EXPECT_GT(hidden, 0) << "the text is taller than the screen";
  }
  EXPECT_EQ(area->verticalScrollBar()->isVisible(), hidden > 0);
  EXPECT_EQ(area->verticalScrollBar()->maximum(), std::max(hidden, 0));
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "the box is as wide as the text";
  EXPECT_TRUE(testing::ColumnsLineUp(*label, 24));
}

INSTANTIATE_TEST_SUITE_P(Rows, UsageBox,
                         ::testing::Values(UsageRow{"Usage", 1, false}, UsageRow{"UsageTwice", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a window manager the main window opens at 0,0. A window manager
// that starts later takes it where it stands, with its title bar above the
// screen; the window then moves so that its frame stands on the screen.
TEST(MainWindow, ComesOnScreenWhenAWindowManagerStartsLate) {
  int argc = 1;
  char name[] = "VorpexGUI";
  char* argv[] = {name, nullptr};
  GuiApplication application(argc, argv, CommandLine{});
  QWindow* window = nullptr;
  for (QWindow* candidate : QGuiApplication::topLevelWindows())
    if (candidate->objectName() == QLatin1String("StandaloneWindow")) window = candidate;
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kLimitMs));
  KeepGraphicsDriverLoaded();
  ASSERT_EQ(window->frameGeometry().topLeft(), QPoint(0, 0)) << "no window manager yet";

  WindowManager manager;
  ASSERT_TRUE(manager.Start());
  EXPECT_TRUE(FramedWithinTheScreen(*window));
  window->close();
}

// The box that ends a batch, on the 1280 x 800 screen under a window
// manager: its frame, title bar included, stands clear of the batch's
// progress window and that window's frame, so that the final percentage,
// the time and Cancel stay in sight; and within the screen. The batch's own
// window in the middle of the screen leaves room below it; a tall window
// there leaves room beside it only.
struct EndBoxRow {
  const char* name;
  QSize window;  // of a plain window in the middle; empty: the batch's progress window
};

void PrintTo(const EndBoxRow& row, std::ostream* os) { *os << row.name; }

// The box as it was seen last: its frame, and whether a window manager had
// framed it.
struct SeenBox {
  QRect frame;
  bool framed = false;
};

// Shows a box through `show` (which returns once the box is answered) and
// answers it once a window manager has framed it clear of `clear()`, or
// once the bound has passed. A timer watches the box and runs no events of
// its own, so that the box places itself as it does in the program.
SeenBox AnswerTheBoxOnceFramedClear(const std::function<QRect()>& clear, const std::function<void()>& show) {
  SeenBox seen;
  QElapsedTimer clock;
  clock.start();
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) return;
    seen.frame = box->frameGeometry();
    seen.framed = !box->windowHandle()->frameMargins().isNull();
    if ((seen.framed && !seen.frame.intersects(clear())) || clock.elapsed() > kLimitMs) {
      watch.stop();
      for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) button->click();
    }
  });
  watch.start();
  show();
  return seen;
}

class EndOfBatchBox : public ::testing::TestWithParam<EndBoxRow> {};

TEST_P(EndOfBatchBox, StandsClearOfTheWindowWithItsFrame) {
  const EndBoxRow& row = GetParam();
  WindowManager manager;
  ASSERT_TRUE(manager.Start());
  QQmlApplicationEngine engine;
  ProcessingOperator processing(engine);
  processing.EnsureProgressWindow();
  QWidget tall;
  QWindow* window = nullptr;
  if (row.window.isEmpty()) {
    processing.PlaceWindow();
    processing.ViewModel()->SetWindowShown(true);
    window = processing.Window();
  } else {
    tall.setFixedSize(row.window);
    QRect place(QPoint(0, 0), row.window);
    place.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    tall.move(place.topLeft());
    tall.show();
    window = tall.windowHandle();
  }
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(FramedWithinTheScreen(*window));
  const auto clear = [window] { return window->frameGeometry(); };
  const SeenBox box = AnswerTheBoxOnceFramedClear(clear, [&] {
    const QString text = QStringLiteral("Operation finished\n\tThe batch log is\n\t/tmp/Brackets/Vorpex_batch_info.txt");
    if (row.window.isEmpty()) {
      processing.OnShowInformation(text);
    } else {
      const ScopedBoxClearance clearance(clear());
      UserDialogs().Information(QStringLiteral("VorpexGUI"), text);
    }
  });
  ASSERT_TRUE(box.framed) << "the box was not framed";
  EXPECT_FALSE(box.frame.intersects(clear()))
      << "the box's frame " << Describe(box.frame) << " covers the window's " << Describe(clear());
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(box.frame))
      << "the box's frame " << Describe(box.frame) << " runs past the screen";
}

INSTANTIATE_TEST_SUITE_P(Rows, EndOfBatchBox,
                         ::testing::Values(EndBoxRow{"TheBatchWindow", QSize()},
                                           EndBoxRow{"ATallWindowWithNoRoomAboveNorBelow", QSize(360, 640)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VorpexGUI

// The platform comes from the environment (xcb on the X server of
// tools/run-on-xvfb.sh), not the offscreen one of the other front-end tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QString::fromLatin1(VorpexGUI::kOrganisationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(VorpexGUI::kApplicationName));
  VorpexGUI::InstallFontSubstitutions();
  VorpexGUI::InitialiseGuiResources();
  VorpexGUI::testing::TestApplication();  // the private settings folder
  return RUN_ALL_TESTS();
}
