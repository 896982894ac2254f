// A QML scene on Qt's offscreen platform, for the asan-ubsan preset's proof
// that its leak suppressions hide what Qt keeps at exit and nothing of ours
// (tools/tests/lsan_sees_own_leaks.sh judges the reports):
//
//   lsan_sees_own_leaks none|slot|main
//
// - none: the scene loads, calls into C++ and ends; Qt's QML engine and
//   platform plugin leave objects behind, which must not be reported.
// - slot: the C++ method that the scene calls drops a QObject of its own. Its
//   stack runs through Qt's QML and Core libraries below our frames, so a
//   suppression that matched the Qt libraries anywhere in a stack would hide
//   it, and so would one that hid the private data Qt Core allocates for
//   it. It must be reported.
// - main: main drops a block of its own outside every Qt call. It must be
//   reported.
//
// Prints "scene ran" once the scene has called in, before the leak check.
#include <QGuiApplication>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

// Where a dropped block is held for a moment; volatile so that the
// allocation is kept and its last copy is overwritten.
char* volatile heldBlock = nullptr;
QObject* volatile heldObject = nullptr;

// Drops a block outside every Qt call. Not inlined, so that its frame, where
// the pointer may linger, lies below the stack that the leak check scans.
[[gnu::noinline]] void DroppedByMain() {
  heldBlock = new char[64];
  heldBlock[0] = 'm';
  heldBlock = nullptr;
}

}  // namespace

class SceneProbe : public QObject {
  Q_OBJECT

 public:
  explicit SceneProbe(bool leak) : leak_(leak) {}

  // Drops an object of its own when asked to: the allocating frame is ours,
  // and Qt's lie right below it. Its private data, which Qt Core allocates,
  // points back at it, so a rule that hid Qt Core's blocks would hide it too.
  Q_INVOKABLE void CalledFromScene() {
    if (leak_) {
      heldObject = new QObject;
      heldObject->setObjectName(QStringLiteral("dropped"));
      heldObject = nullptr;
    }
    called = true;
  }

  bool called = false;

 private:
  bool leak_;
};

int main(int argc, char** argv) {
  const char* mode = argc == 2 ? argv[1] : "";
  if (std::strcmp(mode, "none") != 0 && std::strcmp(mode, "slot") != 0 && std::strcmp(mode, "main") != 0) {
    std::fprintf(stderr, "usage: %s none|slot|main\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    SceneProbe probe(std::strcmp(mode, "slot") == 0);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("probe", &probe);
    engine.loadData(
        "import QtQuick 2.15\n"
        "import QtQuick.Window 2.15\n"
        "Window { width: 64; height: 48; visible: false\n"
        "  Text { text: \"probe\" }\n"
        "  Component.onCompleted: probe.CalledFromScene() }\n");
    QTimer::singleShot(0, &app, &QGuiApplication::quit);
    status = app.exec();
    if (!probe.called) {
      std::fprintf(stderr, "the scene never called in\n");
      return 3;
    }
  }
  if (std::strcmp(mode, "main") == 0) DroppedByMain();
  std::printf("scene ran\n");
  std::fflush(stdout);
  return status;
}

#include "LeakSanitizerSeesOwnLeaks.moc"
