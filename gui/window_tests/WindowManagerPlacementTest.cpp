// The program's windows where a window manager frames them, on a real X
// server of 1280 x 800 (tools/run-on-xvfb.sh) that starts without one: each
// test starts its own window manager (openbox) when it needs one, before or
// after the window is shown. The editors' rows (EditorOnASmallScreen) run
// on a screen of 800 x 600 too.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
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
#include <cstdlib>
#include <cstring>
#include <vector>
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
#include "gui/common/QSettingsEx.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/settings/SettingsWindowController.h"
#include "gui/settings/SettingsWindowViewModel.h"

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

  // Starts openbox and waits until it has taken the screen, running no
  // events of the program's meanwhile.
  ::testing::AssertionResult Start() {
    Launch(false);
    if (!m_Process.waitForStarted(kLimitMs)) return ::testing::AssertionFailure() << "openbox did not start";
    while (!Taken()) {
      if (!m_Process.waitForReadyRead(kLimitMs))
        return ::testing::AssertionFailure() << "openbox did not take the screen: "
                                             << m_Process.readAllStandardError().toStdString();
    }
    return ::testing::AssertionSuccess();
  }

  // Starts openbox and returns at once: Taken() tells when it has taken the
  // screen, while the program runs its events as it always does. With
  // `replace` it takes the screen from the window manager that has it,
  // which then ends.
  void Launch(bool replace) {
    QStringList arguments{QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("echo taken")};
    if (replace) arguments << QStringLiteral("--replace");
    m_Process.start(QStringLiteral(VORPEX_OPENBOX), arguments);
  }
  bool Taken() {
    m_Said += m_Process.readAllStandardOutput();
    return m_Said.contains("taken");
  }

  // Asks the window manager to end and returns at once (Ended tells when).
  void Stop() { m_Process.terminate(); }
  bool Ended() const { return m_Process.state() == QProcess::NotRunning; }

 private:
  QProcess m_Process;
  QByteArray m_Said;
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
// answers it once a window manager has framed it clear of `clear()` and
// whole on the screen, or once the bound has passed: on a loaded machine
// the manager may frame the box where the program put it first, before the
// program's move onto the screen arrives. A timer watches the box and runs no events of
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
    const bool placed = seen.framed && !seen.frame.intersects(clear()) &&
                        QGuiApplication::primaryScreen()->availableGeometry().contains(seen.frame);
    if (placed || clock.elapsed() > kLimitMs) {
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

// A connection of the test's own to the X server: it asks the window
// manager what the user asks of it, and sees how the server has a window.
class XConnection {
 public:
  XConnection() : m_Connection(xcb_connect(nullptr, nullptr)) {}
  ~XConnection() { xcb_disconnect(m_Connection); }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool Ok() const { return xcb_connection_has_error(m_Connection) == 0; }
  xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_Connection)).data->root; }

  // From now on the reparenting of `window` comes in as events (Reparented).
  void Watch(xcb_window_t window) {
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_Connection, window, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(m_Connection, xcb_get_input_focus(m_Connection), nullptr));
  }

  // The parents `window` was given since the last call, in order: the root
  // window when a window manager let it go, a frame when one took it.
  std::vector<xcb_window_t> Reparented(xcb_window_t window) {
    std::vector<xcb_window_t> parents;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_Connection)) {
      if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (reparent->window == window) parents.push_back(reparent->parent);
      }
      free(event);
    }
    return parents;
  }

  // Moves the frame of `window` so that its top-left corner stands at
  // `place`, as the user's drag does: the request a pager or the user makes
  // of the window manager (_NET_MOVERESIZE_WINDOW, gravity NorthWest, from
  // the user).
  void MoveFrame(xcb_window_t window, QPoint place) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        m_Connection, xcb_intern_atom(m_Connection, 0, 22, "_NET_MOVERESIZE_WINDOW"), nullptr);
    if (atom == nullptr) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom->atom;
    free(atom);
    event.data.data32[0] = 1u | (1u << 8) | (1u << 9) | (2u << 12);  // NorthWest; x and y; the user
    event.data.data32[1] = static_cast<uint32_t>(place.x());
    event.data.data32[2] = static_cast<uint32_t>(place.y());
    xcb_send_event(m_Connection, 0, Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(m_Connection);
  }

  // The size the server gives `window`.
  QSize Size(xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(m_Connection, xcb_get_geometry(m_Connection, window), nullptr);
    if (geometry == nullptr) return {};
    const QSize size(geometry->width, geometry->height);
    free(geometry);
    return size;
  }

  // Changes a property of the test's own on `window`: the program gets the
  // change as an event after every event the server sent it before.
  void Touch(xcb_window_t window, xcb_atom_t property) {
    const uint32_t value = ++m_Touches;
    xcb_change_property(m_Connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(m_Connection);
  }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(m_Connection, xcb_intern_atom(m_Connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t value = atom != nullptr ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(atom);
    return value;
  }

  // Where the server has the top-left corner of `window`'s content.
  QPoint Position(xcb_window_t window) {
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        m_Connection, xcb_translate_coordinates(m_Connection, window, Root(), 0, 0), nullptr);
    if (place == nullptr) return {};
    const QPoint position(place->dst_x, place->dst_y);
    free(place);
    return position;
  }

 private:
  xcb_connection_t* m_Connection;
  uint32_t m_Touches = 0;
};

// Waits until the program has handled every event the X server sent
// `window` so far: the change of a property of the test's own comes to the
// program after them, and the program's events that they caused are sent
// before the next round of events ends.
class HandledSoFar : public QAbstractNativeEventFilter {
 public:
  HandledSoFar(XConnection& x, xcb_window_t window)
      : m_X(x), m_Window(window), m_Property(x.Atom("VORPEX_TEST_SYNC")) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~HandledSoFar() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  HandledSoFar(const HandledSoFar&) = delete;
  HandledSoFar& operator=(const HandledSoFar&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
    if (change->window == m_Window && change->atom == m_Property) m_Seen = true;
    return false;
  }

  ::testing::AssertionResult Wait() {
    m_Seen = false;
    m_X.Touch(m_Window, m_Property);
    if (!testing::ProcessEventsUntil([this] { return m_Seen; }, kLimit))
      return ::testing::AssertionFailure() << "the program did not get the property's change";
    QCoreApplication::processEvents();
    return ::testing::AssertionSuccess();
  }

 private:
  XConnection& m_X;
  const xcb_window_t m_Window;
  const xcb_atom_t m_Property;
  bool m_Seen = false;
};

// The box that ends a batch, once the user has moved it (through the
// window manager, as a drag does), is the user's: it stays where the user
// put it when the window manager restarts and frames it anew, and when the
// box changes its size, where it would otherwise go back to the place worked
// out for it. The program runs its events all the while, as it does, or is
// busy while the window manager restarts.
enum class AfterTheMove {
  WindowManagerEndsAndStartsAgain,
  WindowManagerRestartsWhileTheProgramIsBusy,  // it runs no events until the new one has the screen
  WindowManagerReplaced,  // a new one takes the screen from the first, which ends
  BoxResized,
};

struct MovedBoxRow {
  const char* name;
  AfterTheMove then;
};

void PrintTo(const MovedBoxRow& row, std::ostream* os) { *os << row.name; }

class BoxMovedByTheUser : public ::testing::TestWithParam<MovedBoxRow> {};

TEST_P(BoxMovedByTheUser, StaysWhereTheUserPutIt) {
  const MovedBoxRow& row = GetParam();
  XConnection x;
  ASSERT_TRUE(x.Ok());
  auto manager = std::make_unique<WindowManager>();
  ASSERT_TRUE(manager->Start());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  window.setFixedSize(360, 200);
  QRect middle(QPoint(0, 0), window.size());
  middle.moveCenter(area.center());
  window.move(middle.topLeft());
  window.show();
  ASSERT_NE(window.windowHandle(), nullptr);
  ASSERT_TRUE(FramedWithinTheScreen(*window.windowHandle()));
  const QRect clear = window.frameGeometry();

  std::unique_ptr<QDialog> box;
  {
    const ScopedBoxClearance clearance(clear);
    box = MakeOkBox(DialogKind::Information, QStringLiteral("VorpexGUI"),
                    QStringLiteral("Operation finished\n\tThe batch log is\n\t/tmp/Brackets/Vorpex_batch_info.txt"));
  }
  box->show();
  QWindow* handle = box->windowHandle();
  ASSERT_NE(handle, nullptr);
  const auto id = static_cast<xcb_window_t>(handle->winId());
  // Framed, and where the server has it.
  const auto settled = [&] {
    return handle->isExposed() && !handle->frameMargins().isNull() && x.Position(id) == handle->position();
  };
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return settled() && !box->frameGeometry().intersects(clear); }, kLimit))
      << "the box " << Describe(box->frameGeometry()) << " was not framed clear of " << Describe(clear);

  const QPoint users = area.topLeft() + QPoint(24, 24);
  x.MoveFrame(id, users);
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return settled() && box->frameGeometry().topLeft() == users; }, kLimit))
      << "the window manager did not move the box: its frame is at " << Describe(box->frameGeometry());

  HandledSoFar handled(x, id);
  if (row.then == AfterTheMove::BoxResized) {
    const QSize size = box->size() + QSize(60, 20);
    box->setFixedSize(size);
    ASSERT_TRUE(testing::ProcessEventsUntil([&] { return x.Size(id) == size; }, kLimit)) << "the box was not resized";
  } else {
    x.Watch(id);
    auto next = std::make_unique<WindowManager>();
    if (row.then == AfterTheMove::WindowManagerReplaced) {
      next->Launch(true);
    } else if (row.then == AfterTheMove::WindowManagerRestartsWhileTheProgramIsBusy) {
      manager.reset();
      ASSERT_TRUE(next->Start());
    } else {
      manager->Stop();
      ASSERT_TRUE(testing::ProcessEventsUntil([&] { return manager->Ended(); }, kLimit))
          << "the window manager did not end";
      next->Launch(false);
    }
    // Let go by the first window manager, then framed by the new one.
    std::vector<xcb_window_t> parents;
    ASSERT_TRUE(testing::ProcessEventsUntil(
        [&] {
          for (const xcb_window_t parent : x.Reparented(id)) parents.push_back(parent);
          return next->Taken() && std::find(parents.begin(), parents.end(), x.Root()) != parents.end() &&
                 parents.back() != x.Root();
        },
        kLimit))
        << "the box was not framed anew";
    manager = std::move(next);
  }
  // The box has taken in all that happened, and stands where it went then.
  ASSERT_TRUE(handled.Wait());
  ASSERT_TRUE(testing::ProcessEventsUntil(settled, kLimit)) << "the box did not settle";
  EXPECT_EQ(box->frameGeometry().topLeft(), users)
      << "the box's frame " << Describe(box->frameGeometry()) << " is not where the user put it, "
      << users.x() << "," << users.y();
  box->close();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BoxMovedByTheUser,
    ::testing::Values(MovedBoxRow{"WindowManagerEndsAndStartsAgain", AfterTheMove::WindowManagerEndsAndStartsAgain},
                      MovedBoxRow{"WindowManagerRestartsWhileTheProgramIsBusy",
                                  AfterTheMove::WindowManagerRestartsWhileTheProgramIsBusy},
                      MovedBoxRow{"WindowManagerReplaced", AfterTheMove::WindowManagerReplaced},
                      MovedBoxRow{"BoxResized", AfterTheMove::BoxResized}),
    [](const auto& info) { return std::string(info.param.name); });

// The editors on a screen smaller than their layouts (on the 800 x 600
// screen of gui.WindowManagerPlacementOnASmallScreen: the parameter
// editor's tab sheets take 784 x 696, the settings editor's single column
// 784 x 640 and its tab sheets 784 x 400 at 200,200): each opens whole on
// the screen, its frame included, under a window manager or without one,
// smaller than its layout where it must be (its rows scroll), and stays
// whole through each change of its layout.
struct EditorRow {
  const char* name;
  bool settingsEditor;  // else the parameter editor
  bool windowManager;
  const char* fullScreen;  // the remembered layout, "0" or "1"
};

void PrintTo(const EditorRow& row, std::ostream* os) { *os << row.name; }

class EditorOnASmallScreen : public ::testing::TestWithParam<EditorRow> {
 protected:
  // One engine for every row, as the program has: the window files are
  // compiled once.
  static void SetUpTestSuite() { s_Engine = new QQmlEngine; }
  static void TearDownTestSuite() {
    delete s_Engine;
    s_Engine = nullptr;
  }
  static QQmlEngine* s_Engine;
};

QQmlEngine* EditorOnASmallScreen::s_Engine = nullptr;

TEST_P(EditorOnASmallScreen, OpensWholeOnTheScreenAndStaysSo) {
  const EditorRow& row = GetParam();
  XConnection x;
  ASSERT_TRUE(x.Ok());
  std::unique_ptr<WindowManager> manager;
  if (row.windowManager) {
    manager = std::make_unique<WindowManager>();
    ASSERT_TRUE(manager->Start());
  }
  const testing::ScopedSettingsFolder folder;
  QSettingsEx settings{GuiSettingsPrefix()};
  settings.SetValue(row.settingsEditor ? kSettingsIsFullScreenKey : kEditorIsFullScreenKey, row.fullScreen);
  std::unique_ptr<SettingsWindowController> settingsEditor;
  std::unique_ptr<EditorWindowController> parameterEditor;
  QQuickWindow* window = nullptr;
  if (row.settingsEditor) {
    settingsEditor = std::make_unique<SettingsWindowController>(*s_Engine, &settings);
    settingsEditor->Show();
    ASSERT_NE(settingsEditor->ViewModel(), nullptr);
    ASSERT_TRUE(settingsEditor->ViewModel()->OpenFile(QString()));
    window = settingsEditor->Window();
  } else {
    EditorLaunchOptions options;
    options.Settings = &settings;
    options.StartedByAction = 1;
    parameterEditor = std::make_unique<EditorWindowController>(*s_Engine, options);
    parameterEditor->Show();
    ASSERT_NE(parameterEditor->ViewModel(), nullptr);
    ASSERT_TRUE(parameterEditor->ViewModel()->OpenFile(QString()));
    window = parameterEditor->Window();
  }
  ASSERT_NE(window, nullptr);
  const QRect area = window->screen()->availableGeometry();
  // Shown, framed where a window manager runs, where the server has it, and
  // whole within the free area.
  const auto whole = [&] {
    return window->isExposed() && (manager == nullptr || !window->frameMargins().isNull()) &&
           x.Position(static_cast<xcb_window_t>(window->winId())) == window->position() &&
           area.contains(window->frameGeometry());
  };
  const auto describe = [&] {
    std::ostringstream text;
    text << "the frame " << Describe(window->frameGeometry()) << " (top " << window->frameMargins().top()
         << ") is not whole within " << Describe(area);
    return text.str();
  };
  EXPECT_TRUE(testing::ProcessEventsUntil(whole, kLimit)) << "opened: " << describe();
  // A layout change gives the window its layout's fixed size at once (its
  // minimum and maximum), which the fit then makes smaller where the screen
  // is: the change is taken in once the window, as Qt and the server have
  // it, is of its fixed size again. Both layouts may end at one size on a
  // small screen, so the size need not differ from the one before.
  const auto settledAtItsFixedSize = [&] {
    return window->minimumSize() == window->maximumSize() && window->size() == window->minimumSize() &&
           x.Size(static_cast<xcb_window_t>(window->winId())) == window->size() && whole();
  };
  for (const char* step : {"first layout change", "second layout change"}) {
    const QSize before = window->size();
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "toggleLayout"));
    EXPECT_TRUE(testing::ProcessEventsUntil(settledAtItsFixedSize, kLimit))
        << step << ": " << describe() << "; its size before the change " << before.width() << "x" << before.height()
        << ", now " << window->size().width() << "x" << window->size().height() << ", fixed at "
        << window->minimumSize().width() << "x" << window->minimumSize().height() << " to "
        << window->maximumSize().width() << "x" << window->maximumSize().height();
  }
  EXPECT_EQ(window->minimumSize(), window->size()) << "the window keeps a fixed size";
  EXPECT_EQ(window->maximumSize(), window->size()) << "the window keeps a fixed size";
}

INSTANTIATE_TEST_SUITE_P(Rows, EditorOnASmallScreen,
                         ::testing::Values(EditorRow{"ParameterEditorUnderAWindowManager", false, true, "0"},
                                           EditorRow{"ParameterEditorWithoutAWindowManager", false, false, "0"},
                                           EditorRow{"SettingsEditorUnderAWindowManager", true, true, "1"},
                                           EditorRow{"SettingsEditorWithoutAWindowManager", true, false, "1"}),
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
  const int status = RUN_ALL_TESTS();
  // Whichever tests ran and drew through OpenGL: the application object
  // closes the display as it goes, and with it Mesa would unload its driver
  // before the leak check at exit.
  VorpexGUI::KeepGraphicsDriverLoaded();
  return status;
}
