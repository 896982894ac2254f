// The entry points of the progress window's module (WindowModule.h).

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QtGlobal>
#include <atomic>
#include <type_traits>

#include "cmd/program/ProgressWindow.h"
#include "cmd/program/WindowModule.h"

namespace Vorpex {
namespace {

// Qt's arguments: the program name only, so no option of ours reaches Qt.
struct QtArguments {
  char name[10] = "VorpexCMD";
  char* argv[2] = {name, nullptr};
  int argc = 1;
};

void Quit(void* application) {
  QMetaObject::invokeMethod(static_cast<QApplication*>(application), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

// Qt aborts the process after a fatal message (its platform cannot reach
// the display: "could not connect to display", and no platform plugin
// could be initialised). The module's handlers end where the program
// wants instead, and leave Qt's other messages to Qt's own handler.
// Set on the thread that starts Qt, read on any of Qt's threads.
std::atomic<QtMessageHandler> qtHandler{nullptr};

// The child that asks the display: a fatal message is its answer, "no";
// the child ends at once, without a core.
void EndTheAskOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) _exit(1);
  if (const QtMessageHandler handler = qtHandler.load()) handler(type, context, message);
}

// The run whose window this process shows.
std::atomic<WindowRun*> shownFor{nullptr};

// Tells the run once the display shows the window: its first exposure.
// Qt has the window exposed once the display has mapped it (the window
// manager, where one runs, maps it on the window's request, at its own
// pace), which no call of the window's own can tell before.
class VisibleWatch : public QObject {
 public:
  VisibleWatch(QWindow* window, WindowRun& run) : window_(window), run_(run) {
    if (window_ == nullptr) return;
    window_->installEventFilter(this);
    Look();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Expose) Look();
    return false;
  }

 private:
  void Look() {
    if (told_ || !window_->isExposed()) return;
    told_ = true;
    run_.WindowVisible();
  }

  QWindow* window_;
  WindowRun& run_;
  bool told_ = false;
};

// The window's thread: a fatal message loses the window, and the run goes
// on. Its text (that the application failed to start) would tell the user
// the wrong thing: the warnings before it name the display.
void LoseTheWindowOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    if (WindowRun* run = shownFor.load()) run->WindowLost();
    _exit(1);  // no window shown: Qt's end, without a core
  }
  if (const QtMessageHandler handler = qtHandler.load()) handler(type, context, message);
}

}  // namespace

extern "C" [[gnu::visibility("default")]] bool VorpexWindowOpens() {
  qtHandler.store(qInstallMessageHandler(EndTheAskOnFatal));
  // Kept to the child's _exit: its answer does not wait on Qt's clean-up.
  static QtArguments arguments;
  new QApplication(arguments.argc, arguments.argv);
  return true;
}

extern "C" [[gnu::visibility("default")]] void VorpexShowWindow(WindowRun& run) {
  // From before Qt starts until its application has gone, also when
  // something below raised.
  struct Handled {
    explicit Handled(WindowRun& run) {
      shownFor.store(&run);
      qtHandler.store(qInstallMessageHandler(LoseTheWindowOnFatal));
    }
    ~Handled() {
      qInstallMessageHandler(qtHandler.load());
      shownFor.store(nullptr);
    }
  } const handled{run};
  // The window needs no OpenGL: with raster surfaces only, the display's GL
  // driver is never loaded, which crashes (SIGSEGV) where the window is
  // made on a display that went.
  QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  QtArguments arguments;
  QApplication application(arguments.argc, arguments.argv);
  // The run never ends the event loop once the application has gone, also
  // when something below raised.
  struct Going {
    WindowRun& Run;
    ~Going() { Run.WindowGoing(); }
  } const going{run};
  application.setQuitOnLastWindowClosed(false);
  ProgressWindow window(run.Progress(), run.StartedByFrontEnd());
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &window, [&window] { window.Refresh(); });
  timer.start(static_cast<int>(kDisplayRefreshInterval.count()));
  if (run.WindowMade(&Quit, &application)) {
    // The exposure comes from the event loop; the filter goes before the window.
    const VisibleWatch visible(window.windowHandle(), run);
    application.exec();
  }
  // The run's last percent, shown and in the cell, before the window goes.
  window.Refresh();
}

// The entry points' types are the ones the program looks them up as.
static_assert(std::is_same_v<decltype(&VorpexWindowOpens), WindowOpensFunction>);
static_assert(std::is_same_v<decltype(&VorpexShowWindow), ShowWindowFunction>);

}  // namespace Vorpex
