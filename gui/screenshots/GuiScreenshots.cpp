// Test-only program of tools/gui-screenshots.sh: builds each window of the
// front end (or the windows named after OUTDIR) through its real view models
// and controllers in a fixed state, saves a picture of it as
// OUTDIR/<window>.png and lists "<window> <width> <height>" (the size the
// window must have) in OUTDIR/windows.txt. Each window must also stand
// within its screen's free area, frame included.
//
// Run it through the script, which provides the X server (with or without a
// window manager), Mesa OpenGL, the C.UTF-8 locale, a fresh settings folder
// and scale factor 1.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlContext>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QScreen>
#include <QSGRendererInterface>
#include <QSize>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <omp.h>

#include "gui/AboutWindowViewModel.h"
#include "gui/GuiApplication.h"
#include "gui/FileRowViewModel.h"
#include "gui/StandaloneViewModel.h"
#include "gui/batch/BatchProcessor.h"
#include "gui/batch/GeneratorProcess.h"
#include "gui/batch/ProcessingOperator.h"
#include "gui/batch/UserActionRequester.h"
#include "gui/common/GuiSettingsProfile.h"
#include "gui/tests/support/MainWindowTestSupport.h"
#include "gui/tests/support/PartFiles.h"
#include "gui/batch/ProgressViewModel.h"
#include "gui/common/GuiStartUp.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/UserDialogs.h"
#include "gui/common/GraphicsDriver.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/editor/RowViewModels.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/settings/SettingsSaveLoadModel.h"
#include "gui/settings/SettingsWindowController.h"
#include "gui/settings/SettingsWindowViewModel.h"

// LeakSanitizer builds: fontconfig and D-Bus (the X11 platform's
// accessibility and theme queries) keep allocations until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

using VorpexGUI::CommandLine;
using VorpexGUI::GuiApplication;
using VorpexGUI::GuiMode;

bool WaitForFrame(QQuickWindow* window);

// Keeps what a window needs alive while it is grabbed: a Qt Quick window,
// or a widget box.
struct Scene {
  virtual ~Scene() = default;
  virtual QQuickWindow* Window() = 0;
  virtual QWidget* Widget() { return nullptr; }
  // Runs once the window has been drawn; true when it changed the window,
  // which is then awaited again.
  virtual bool Shown() { return false; }
  // What is wrong with where the shown window's parts stand; empty when
  // nothing.
  virtual QString PlaceFault() { return QString(); }
  // The whole screen is pictured, once Window() is drawn and Ready().
  virtual bool WholeScreen() { return false; }
  virtual bool Ready() { return true; }
  // A picture the scene took itself while it was ready (of a box that waits
  // in a loop of its own); null: the screen is pictured after Ready().
  virtual QPixmap Picture() { return QPixmap(); }
};

// The first item below `root` (in the visual tree) with this object name;
// null when none.
QQuickItem* ItemNamed(QQuickItem* root, const QString& objectName) {
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == objectName) return child;
    if (QQuickItem* found = ItemNamed(child, objectName)) return found;
  }
  return nullptr;
}

QQuickWindow* TopLevelWindow(const QString& objectName) {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == objectName) return qobject_cast<QQuickWindow*>(window);
  return nullptr;
}

// Every wait below ends at its event; the bound only stops a window that
// never comes, and holds on a loaded machine.
constexpr int kLimitMs = 60000;

// The engine of the editors' scenes (main's): one for all, as in the
// program, which compiles each window file once.
QQmlEngine* g_SharedEngine = nullptr;
QQmlEngine& SharedEngine() { return *g_SharedEngine; }

// The main window as the program shows it on a first start.
struct MainWindowScene : Scene {
  MainWindowScene(int& argc, char** argv) : application(argc, argv, CommandLine{}) {}
  QQuickWindow* Window() override { return TopLevelWindow(QStringLiteral("StandaloneWindow")); }
  GuiApplication application;
};

// The row of a tab with this label (indent blanks ignored); null when none.
VorpexGUI::ParamRowViewModel* FindRow(const VorpexGUI::CategoryViewModel& tab, const char* label) {
  for (QObject* object : tab.GetRows()) {
    auto* row = qobject_cast<VorpexGUI::ParamRowViewModel*>(object);
    if (row != nullptr && row->ParamLabel().trimmed() == QLatin1String(label)) return row;
  }
  return nullptr;
}

// Sets choice rows away from their first item: {tab, label, index}.
struct Choice {
  size_t tab;
  const char* label;
  const char* index;
};
template <class Model>
void SetChoices(Model& model, std::initializer_list<Choice> choices) {
  for (const Choice& c : choices) {
    if (c.tab >= model.Tabs().size()) continue;
    if (VorpexGUI::ParamRowViewModel* row = FindRow(*model.Tabs()[c.tab], c.label))
      row->SetValue(QString::fromLatin1(c.index));
  }
}

// Shows a tab as a click on its sheet does, after the window opened on the
// first one: the rows come from a tab switch.
void SwitchToTab(QQuickWindow* window, int tab) {
  if (window == nullptr || tab < 0) return;
  if (auto* view = window->findChild<QQuickItem*>(QStringLiteral("tabbedView"))) {
    view->setProperty("selectedTab", 0);
    QCoreApplication::processEvents();
    view->setProperty("selectedTab", tab);
    QCoreApplication::processEvents();
  }
}

// The parameter editor on a file of defaults in millimetres, in the layout
// remembered in the settings; with a tab, on that tab after a switch, every
// choice set away from its first item.
struct EditorScene : Scene {
  explicit EditorScene(bool fullScreen, int tab = -1, bool switchWhenShown = false)
      : about(VorpexGUI::MakeVersionString()), switchLayout(switchWhenShown) {
    settings.SetValue(VorpexGUI::kEditorIsFullScreenKey, fullScreen ? "1" : "0");
    settings.SetValue(VorpexGUI::kEditorSelectedTabKey, "0");
    engine.rootContext()->setContextProperty(QStringLiteral("aboutWindowVM"), &about);
    VorpexGUI::EditorLaunchOptions options;
    options.Settings = &settings;
    options.StartedByAction = 1;
    controller = std::make_unique<VorpexGUI::EditorWindowController>(engine, options);
    controller->Show();
    if (VorpexGUI::EditorWindowViewModel* model = controller->ViewModel()) {
      if (tab >= 0) {
        SetChoices(*model, {{0, "Platform Shape", "1"},
                            {1, "Material Type", "1"},
                            {6, "Platform Connection", "2"},
                            {7, "Slice Position", "2"}});
      }
      const QString path = folder.filePath(QStringLiteral("Resin machine.vorpex_par"));
      if (model->Model().Save(path)) model->OpenFile(path);
    }
    SwitchToTab(controller->Window(), tab);
  }
  QQuickWindow* Window() override { return controller->Window(); }
  // The layout button's action on the shown window: its size and size
  // hints change while a window manager manages it.
  bool Shown() override {
    return switchLayout && controller->Window() != nullptr &&
           QMetaObject::invokeMethod(controller->Window(), "toggleLayout");
  }
  QTemporaryDir folder;
  VorpexGUI::QSettingsEx settings{VorpexGUI::GuiSettingsPrefix()};
  QQmlEngine& engine = SharedEngine();
  VorpexGUI::AboutWindowViewModel about;
  bool switchLayout;
  std::unique_ptr<VorpexGUI::EditorWindowController> controller;
};

// The settings editor on a profile of defaults, in the layout remembered in
// the settings; with a tab, on that tab after a switch, inches and the
// output format "input format".
struct SettingsScene : Scene {
  explicit SettingsScene(bool fullScreen, int tab = -1) {
    settings.SetValue(VorpexGUI::kSettingsIsFullScreenKey, fullScreen ? "1" : "0");
    settings.SetValue(VorpexGUI::kSettingsSelectedTabKey, tab >= 0 ? "0" : "1");
    controller.Show();
    if (VorpexGUI::SettingsWindowViewModel* model = controller.ViewModel()) {
      if (tab >= 0) SetChoices(*model, {{0, "Units", "1"}, {1, "Output Format", "4"}});
      const QString path = folder.filePath(QStringLiteral("Resin batches.vorpex_gui_par"));
      if (model->Model().Save(path)) model->OpenFile(path);
    }
    SwitchToTab(controller.Window(), tab);
  }
  QQuickWindow* Window() override { return controller.Window(); }
  QTemporaryDir folder;
  VorpexGUI::QSettingsEx settings{VorpexGUI::GuiSettingsPrefix()};
  QQmlEngine& engine = SharedEngine();
  VorpexGUI::SettingsWindowController controller{engine, &settings};
};

// The About window as its button shows it.
struct AboutScene : Scene {
  AboutScene() : about(VorpexGUI::MakeVersionString()) {
    engine.rootContext()->setContextProperty(QStringLiteral("aboutWindowVM"), &about);
    engine.load(QUrl(QStringLiteral("qrc:/QML/AboutWindow.qml")));
    about.Show();
  }
  QQuickWindow* Window() override { return TopLevelWindow(QStringLiteral("AboutWindow")); }
  VorpexGUI::AboutWindowViewModel about;
  QQmlApplicationEngine engine;
};

// The usage box of "VorpexGUI /h" on a display.
struct UsageScene : Scene {
  UsageScene() : box(VorpexGUI::MakeTextBox(QString::fromLatin1(VorpexGUI::kProgramName), VorpexGUI::UsageText())) {
    box->show();
  }
  QQuickWindow* Window() override { return nullptr; }
  QWidget* Widget() override { return box.get(); }
  std::unique_ptr<QDialog> box;
};

// Where each generator of a batch shows its own progress window (VorpexCMD
// -p): 430 x 135 pixels at (200, 100), where without a window manager it
// lies over whatever stands there.
const QRect kGeneratorWindow(200, 100, 430, 135);

// The progress window in the middle of a batch: the second of three inputs,
// 800/9 % of the batch done, shown as 88 %, after two seconds. Its Cancel
// stays clear of the generator's window.
struct ProgressScene : Scene {
  ProgressScene() {
    processing.EnsureProgressWindow();
    processing.PlaceWindow();
    if (VorpexGUI::ProgressViewModel* model = processing.ViewModel()) {
      model->SetBatchTitle();
      model->SetProcessingText(L"Processing file: Bracket left.stl (2 / 3)");
      model->OnProgress(800.0 / 9);
      model->NotifyTextsChanged();
      model->OnTimerSignalled();
      model->OnTimerSignalled();
      model->SetWindowShown(true);
      QCoreApplication::processEvents();
    }
  }
  QQuickWindow* Window() override { return processing.Window(); }
  QString PlaceFault() override {
    QQuickWindow* window = processing.Window();
    QQuickItem* cancel = ItemNamed(window->contentItem(), QStringLiteral("cancelButton"));
    if (cancel == nullptr) return QStringLiteral("it has no Cancel button");
    const QRect onScreen(window->mapToGlobal(cancel->mapToScene(QPointF(0, 0)).toPoint()),
                         QSize(qRound(cancel->width()), qRound(cancel->height())));
    if (!onScreen.intersects(kGeneratorWindow)) return QString();
    return QStringLiteral("its Cancel at %1,%2 lies under the generator's window").arg(onScreen.x()).arg(onScreen.y());
  }
  QQmlApplicationEngine engine;
  VorpexGUI::ProcessingOperator processing{engine};
};

// The final box of a batch of three parts whose first part was cancelled
// in its generator's own window (the stand-in generator of the batch tests,
// ended by SIGTERM as the generator's Cancel ends it): the batch went on
// with the other two, and the box says one part was cancelled.
class CapturingRequester : public VorpexGUI::IUserActionRequester {
 public:
  bool Question(const QString&) override { return true; }
  void Warning(const QString& text) override { Keep(VorpexGUI::DialogKind::Warning, text); }
  void Error(const QString& text) override { Keep(VorpexGUI::DialogKind::Critical, text); }
  void Information(const QString& text) override { Keep(VorpexGUI::DialogKind::Information, text); }
  VorpexGUI::DialogKind kind = VorpexGUI::DialogKind::Question;
  QString text;

 private:
  void Keep(VorpexGUI::DialogKind shownKind, const QString& shown) {
    kind = shownKind;
    text = shown;
  }
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct PartCancelledScene : Scene {
  PartCancelledScene() {
    namespace fs = std::filesystem;
    const fs::path work = folder.filePath(QStringLiteral("Brackets")).toStdString();
    fs::create_directories(work);
    // Of one size, so that each part weighs a third of the batch.
    for (const auto& [name, behaviour] : {std::pair{"Bracket left.stl", "cancellable"},
                                          std::pair{"Bracket right.stl", "finish"},
                                          std::pair{"Hinge.stl", "finish"}}) {
      std::string content = behaviour;
      content.resize(16, ' ');
      std::ofstream(work / name, std::ios::binary) << content;
    }
    settings.VorpexParametersFilePath = folder.filePath(QStringLiteral("resin.vorpex_par")).toStdWString();
    VorpexGUI::GeneratorLaunchOptions options;
    options.ProgramPath = VORPEX_FAKE_GENERATOR;
    options.TempFolder = folder.path().toStdString();
    options.WaitStep = std::chrono::milliseconds(100);
    VorpexGUI::BatchProcessor batch(&settings, work.wstring(), nullptr, &requester, nullptr, options);
    std::thread worker([&batch] { batch.Run(); });
    // The first part's generator waits for its Cancel once it has written
    // its record.
    const fs::path record = work / "Support" / "s_Bracket left_log.xml.record";
    QElapsedTimer clock;
    clock.start();
    std::string lines;
    while (clock.elapsed() < kLimitMs) {
      lines = ReadAll(record);
      if (lines.find("raw.grandchild=") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t at = lines.find("raw.pid=");
    if (lines.find("raw.grandchild=") != std::string::npos && at != std::string::npos)
      kill(static_cast<pid_t>(std::stol(lines.substr(at + 8))), SIGTERM);
    else
      std::fprintf(stderr, "gui_screenshots: the first part's generator did not wait for its Cancel\n");
    worker.join();
    if (requester.kind != VorpexGUI::DialogKind::Information)
      std::fprintf(stderr, "gui_screenshots: the batch ended with another box: %s\n", qPrintable(requester.text));
    box = VorpexGUI::MakeOkBox(requester.kind, QString::fromLatin1(VorpexGUI::kProgramName), requester.text);
    box->show();
  }
  QQuickWindow* Window() override { return nullptr; }
  QWidget* Widget() override { return box.get(); }
  QTemporaryDir folder;
  VorpexGUI::GuiSettingsRecord settings;
  CapturingRequester requester;
  std::unique_ptr<QDialog> box;
};

// Boxes of a batch that the screenshot does not show: answered at once.
class SilentDialogs : public VorpexGUI::IUserDialogs {
 public:
  void Critical(const QString&, const QString&) override {}
  void Warning(const QString&, const QString&) override {}
  void Information(const QString&, const QString&) override {}
  bool Question(const QString&, const QString&) override { return true; }
  void About(const QString&, const QString&) override {}
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString ExistingDirectory(const QString&, const QString&) override { return {}; }
  void OpenUrl(const QUrl&, std::function<void(const QString&)> done) override { done(QString()); }
};

// A top-level window of another program on the X server: its place on the
// screen (without frame) and whether it is shown.
struct ForeignWindow {
  bool found = false;
  bool viewable = false;
  QRect geometry;
};

std::string PropertyText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
  std::string text;
  if (reply != nullptr) {
    text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
  }
  return text;
}

// The window titled `title` below `parent` (a window manager's frames hold
// the programs' windows), depth first.
ForeignWindow FindWindowTitled(xcb_connection_t* connection, xcb_window_t root, xcb_window_t parent,
                               const std::string& title) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
  if (tree == nullptr) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  ForeignWindow result;
  for (int i = 0; i < count && !result.found; ++i) {
    if (PropertyText(connection, children[i], XCB_ATOM_WM_NAME) != title) {
      result = FindWindowTitled(connection, root, children[i], title);
      continue;
    }
    result.found = true;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
    result.viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, children[i], root, 0, 0), nullptr);
    if (geometry != nullptr && place != nullptr)
      result.geometry = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    free(geometry);
    free(place);
  }
  free(tree);
  return result;
}

ForeignWindow FindWindowTitled(const std::string& title) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ForeignWindow result;
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    result = FindWindowTitled(connection, root, root, title);
  }
  xcb_disconnect(connection);
  return result;
}

// The main window with Go pressed on a part that keeps the real generator
// busy: its progress window ("Vorpex Progress") opens beside the main
// window and the batch window, clear of both. The whole screen is pictured.
struct GeneratorBesideMainScene : Scene {
  GeneratorBesideMainScene(int& argc, char** argv) : placed(dialogs), application(argc, argv, CommandLine{}) {
    namespace fs = std::filesystem;
    const fs::path root = folder.path().toStdString();
    fs::create_directories(root / "Brackets");
    VorpexGUI::testing::WriteBoxes(root / "Brackets" / "Tall bracket.stl", VorpexGUI::testing::TallPart());
    VorpexGUI::testing::WriteText(root / "tall.vorpex_par", VorpexGUI::testing::TallEnvelopeParameters());
    VorpexGUI::testing::WriteText(root / "default.vorpex_gui_par", VorpexGUI::testing::ProfileDocument(""));
    VorpexGUI::GeneratorLaunchOptions options;
    options.ProgramPath = VORPEX_GENERATOR_PROGRAM;
    options.TempFolder = folder.path().toStdString();
    application.Processing()->SetLaunchOptions(options);
    VorpexGUI::StandaloneViewModel& main = *application.MainViewModel();
    main.DirectoryRow()->SetPath(VorpexGUI::testing::Q(root / "Brackets"));
    main.ParamsFileRow()->SetPath(VorpexGUI::testing::Q(root / "tall.vorpex_par"));
    main.SettingsFileRow()->SetPath(VorpexGUI::testing::Q(root / "default.vorpex_gui_par"));
    if (!main.GoAction()) std::fprintf(stderr, "gui_screenshots: Go did not start the batch\n");
  }
  QQuickWindow* Window() override { return TopLevelWindow(QStringLiteral("StandaloneWindow")); }
  bool WholeScreen() override { return true; }
  // The generator's window, once it is shown and has been drawn.
  bool Ready() override {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2 * kLimitMs) {
      generator = FindWindowTitled("Vorpex Progress");
      if (generator.found && generator.viewable) break;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!generator.found || !generator.viewable) {
      std::fprintf(stderr, "gui_screenshots: the generator's progress window was not shown\n");
      return false;
    }
    // The generator draws its window on its next refresh, once a second.
    clock.restart();
    while (clock.elapsed() < 2500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return true;
  }
  QString PlaceFault() override {
    QQuickWindow* main = Window();
    QQuickWindow* batch = application.Processing()->Window();
    if (main == nullptr || batch == nullptr) return QStringLiteral("the main or the batch window is missing");
    if (generator.geometry.intersects(main->frameGeometry()))
      return QStringLiteral("the generator's window lies over the main window");
    if (generator.geometry.intersects(batch->frameGeometry()))
      return QStringLiteral("the generator's window lies over the batch window");
    return QString();
  }
  QTemporaryDir folder;
  SilentDialogs dialogs;
  VorpexGUI::ScopedUserDialogs placed;
  GuiApplication application;
  ForeignWindow generator;
};

// The whole screen once a batch of one part has ended (the stand-in
// generator of the batch tests, through Go): the main window, the batch's
// progress window at 100 % and the final box, which stands clear of the
// progress window, frames included. The box waits in a loop of its own, so
// it is pictured from there once it stands where it stays, and answered.
struct FinishedBatchScene : Scene {
  FinishedBatchScene(int& argc, char** argv) : application(argc, argv, CommandLine{}) {
    namespace fs = std::filesystem;
    const fs::path root = folder.path().toStdString();
    fs::create_directories(root / "Brackets");
    VorpexGUI::testing::WriteText(root / "Brackets" / "Bracket.stl", "finish");
    VorpexGUI::testing::WriteText(root / "tall.vorpex_par", VorpexGUI::testing::TallEnvelopeParameters());
    VorpexGUI::testing::WriteText(root / "default.vorpex_gui_par", VorpexGUI::testing::ProfileDocument(""));
    VorpexGUI::GeneratorLaunchOptions options;
    options.ProgramPath = VORPEX_FAKE_GENERATOR;
    options.TempFolder = folder.path().toStdString();
    application.Processing()->SetLaunchOptions(options);
    VorpexGUI::StandaloneViewModel& main = *application.MainViewModel();
    main.DirectoryRow()->SetPath(VorpexGUI::testing::Q(root / "Brackets"));
    main.ParamsFileRow()->SetPath(VorpexGUI::testing::Q(root / "tall.vorpex_par"));
    main.SettingsFileRow()->SetPath(VorpexGUI::testing::Q(root / "default.vorpex_gui_par"));
    // The box may come while the main window is awaited: it is watched
    // from the start.
    clock.start();
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [this] { Watch(); });
    watch.start();
    if (!main.GoAction()) std::fprintf(stderr, "gui_screenshots: Go did not start the batch\n");
  }
  QQuickWindow* Window() override { return TopLevelWindow(QStringLiteral("StandaloneWindow")); }
  bool WholeScreen() override { return true; }
  // Once the box has been pictured and answered, and the batch has ended.
  bool Ready() override {
    while ((picture.isNull() || application.Processing()->IsBusy()) && clock.elapsed() < 2 * kLimitMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (picture.isNull()) std::fprintf(stderr, "gui_screenshots: the batch's final box was not shown\n");
    return !picture.isNull();
  }
  QPixmap Picture() override { return picture; }
  QString PlaceFault() override {
    if (!boxFrame.intersects(batchFrame)) return QString();
    return QStringLiteral("the final box's frame (%1,%2 %3x%4) covers the batch window's (%5,%6 %7x%8)")
        .arg(boxFrame.x())
        .arg(boxFrame.y())
        .arg(boxFrame.width())
        .arg(boxFrame.height())
        .arg(batchFrame.x())
        .arg(batchFrame.y())
        .arg(batchFrame.width())
        .arg(batchFrame.height());
  }

  // Pictures the screen once a window manager (where one frames the
  // progress window) has framed the box clear of the progress window, or
  // once the bound has passed; then answers the box.
  void Watch() {
    QWidget* box = QApplication::activeModalWidget();
    QQuickWindow* batch = application.Processing()->Window();
    if (box == nullptr || batch == nullptr || box->windowHandle() == nullptr || !box->windowHandle()->isExposed())
      return;
    const bool framed = batch->frameMargins().isNull() || !box->windowHandle()->frameMargins().isNull();
    boxFrame = box->frameGeometry();
    batchFrame = batch->frameGeometry();
    if ((!framed || boxFrame.intersects(batchFrame)) && clock.elapsed() < kLimitMs) return;
    watch.stop();
    // Where the box stood before it was placed, and where its frame was
    // drawn, is drawn anew first: once the server has answered, it has told
    // of every place uncovered, and each window is then drawn whole.
    QGuiApplication::sync();
    box->repaint();
    if (!WaitForFrame(batch) || !WaitForFrame(Window()))
      std::fprintf(stderr, "gui_screenshots: the windows under the batch's final box were not drawn again\n");
    VorpexGUI::KeepGraphicsDriverLoaded();
    picture = batch->screen()->grabWindow(0);
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) button->click();
  }

  QTemporaryDir folder;
  GuiApplication application;
  QElapsedTimer clock;
  QTimer watch;
  QPixmap picture;
  QRect boxFrame;
  QRect batchFrame;
};

struct Shot {
  const char* name;
  QSize size;  // the size the window must have
  std::function<std::unique_ptr<Scene>(int&, char**)> build;
};

std::vector<Shot> Shots() {
  return {
      {"main", QSize(640, 224),
       [](int& argc, char** argv) { return std::make_unique<MainWindowScene>(argc, argv); }},
      {"editor-tabbed", QSize(784, 696), [](int&, char**) { return std::make_unique<EditorScene>(false); }},
      // The full-screen layout: 1510 x 900 on the script's 1920 x 1080 screen
      // and on 1600 x 1000 alike.
      {"editor-fullscreen", QSize(1510, 900), [](int&, char**) { return std::make_unique<EditorScene>(true); }},
      // Opened in the tabbed layout, then switched to the full-screen one.
      {"editor-switched", QSize(1510, 900),
       [](int&, char**) { return std::make_unique<EditorScene>(false, -1, true); }},
      {"settings-tabbed", QSize(784, 400), [](int&, char**) { return std::make_unique<SettingsScene>(false); }},
      {"settings-single-column", QSize(784, 640),
       [](int&, char**) { return std::make_unique<SettingsScene>(true); }},
      {"about", QSize(650, 450), [](int&, char**) { return std::make_unique<AboutScene>(); }},
      // Every tab of both editors with its choices away from the first
      // item, each shown after a tab switch.
      {"editor-machine", QSize(784, 696), [](int&, char**) { return std::make_unique<EditorScene>(false, 0); }},
      {"editor-material", QSize(784, 696), [](int&, char**) { return std::make_unique<EditorScene>(false, 1); }},
      {"editor-point-distribution", QSize(784, 696),
       [](int&, char**) { return std::make_unique<EditorScene>(false, 2); }},
      {"editor-top-connection", QSize(784, 696),
       [](int&, char**) { return std::make_unique<EditorScene>(false, 3); }},
      {"editor-bottom-connection", QSize(784, 696),
       [](int&, char**) { return std::make_unique<EditorScene>(false, 4); }},
      {"editor-gusset-preferences", QSize(784, 696),
       [](int&, char**) { return std::make_unique<EditorScene>(false, 5); }},
      {"editor-grid", QSize(784, 696), [](int&, char**) { return std::make_unique<EditorScene>(false, 6); }},
      {"editor-slicing", QSize(784, 696), [](int&, char**) { return std::make_unique<EditorScene>(false, 7); }},
      {"settings-input", QSize(784, 400), [](int&, char**) { return std::make_unique<SettingsScene>(false, 0); }},
      {"settings-output", QSize(784, 400), [](int&, char**) { return std::make_unique<SettingsScene>(false, 1); }},
      {"settings-processing", QSize(784, 400),
       [](int&, char**) { return std::make_unique<SettingsScene>(false, 2); }},
      {"progress", QSize(360, 145), [](int&, char**) { return std::make_unique<ProgressScene>(); }},
      // The final box after a part was cancelled in its generator's window.
      {"end-box-part-cancelled", QSize(), [](int&, char**) { return std::make_unique<PartCancelledScene>(); }},
      // The whole screen while a batch runs.
      {"generator-beside-main", QSize(),
       [](int& argc, char** argv) { return std::make_unique<GeneratorBesideMainScene>(argc, argv); }},
      // The whole screen once a batch has ended, its final box waiting.
      {"finished-batch", QSize(),
       [](int& argc, char** argv) { return std::make_unique<FinishedBatchScene>(argc, argv); }},
      // As large as its text needs: the size it takes is the size it must have.
      {"usage", QSize(), [](int&, char**) { return std::make_unique<UsageScene>(); }},
  };
}

// Waits for the window to be shown and for two frames drawn after that: a
// shader effect's source drawn in one frame shows in the next. The render
// thread signals a frame through a queued call, which may still come after
// the wait: the count is shared.
bool WaitForFrame(QQuickWindow* window) {
  if (!QTest::qWaitForWindowExposed(window, kLimitMs)) return false;
  const auto frames = std::make_shared<int>(0);
  const QMetaObject::Connection counting =
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [frames, window] {
        if (++*frames < 2) window->update();
      });
  window->update();
  QElapsedTimer clock;
  clock.start();
  while (*frames < 2 && clock.elapsed() < kLimitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QObject::disconnect(counting);
  return *frames >= 2;
}

// True when the window's frame (as the window manager draws it, when there
// is one) lies within its screen's free area; else says where it stands.
bool OnScreen(const char* name, const QRect& frame, const QScreen* screen) {
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
  if (area.contains(frame)) return true;
  std::fprintf(stderr, "gui_screenshots: the %s window's frame (%d,%d %dx%d) runs past the screen (%d,%d %dx%d)\n",
               name, frame.x(), frame.y(), frame.width(), frame.height(), area.x(), area.y(), area.width(),
               area.height());
  return false;
}

// Saves a shown widget's picture and lists it with the size it has.
bool SaveWidget(QWidget& widget, const char* name, const QString& outDir, QFile& list) {
  if (!QTest::qWaitForWindowExposed(&widget, kLimitMs)) {
    std::fprintf(stderr, "gui_screenshots: the %s box was not shown\n", name);
    return false;
  }
  // A window manager has framed the box once it is exposed; the box then
  // fits itself to the screen less the frame.
  QElapsedTimer clock;
  clock.start();
  while (!widget.screen()->availableGeometry().contains(widget.frameGeometry()) && clock.elapsed() < kLimitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!OnScreen(name, widget.frameGeometry(), widget.screen())) return false;
  const QString file = outDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (!widget.grab().save(file)) {
    std::fprintf(stderr, "gui_screenshots: cannot save %s\n", qPrintable(file));
    return false;
  }
  list.write(QStringLiteral("%1 %2 %3\n").arg(QLatin1String(name)).arg(widget.width()).arg(widget.height()).toUtf8());
  std::printf("%s\n", qPrintable(file));
  return true;
}

// Saves a picture of the whole screen once the scene's window is drawn and
// the scene is ready, and lists it with the screen's size.
bool SaveScreen(Scene& scene, const char* name, const QString& outDir, QFile& list) {
  QQuickWindow* window = scene.Window();
  if (window == nullptr || !WaitForFrame(window) || !scene.Ready()) {
    std::fprintf(stderr, "gui_screenshots: the %s scene was not shown\n", name);
    return false;
  }
  const QString fault = scene.PlaceFault();
  if (!fault.isEmpty()) std::fprintf(stderr, "gui_screenshots: the %s scene: %s\n", name, qPrintable(fault));
  VorpexGUI::KeepGraphicsDriverLoaded();
  const QPixmap taken = scene.Picture();
  const QPixmap picture = taken.isNull() ? window->screen()->grabWindow(0) : taken;
  const QString file = outDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (picture.isNull() || !picture.save(file)) {
    std::fprintf(stderr, "gui_screenshots: cannot save %s\n", qPrintable(file));
    return false;
  }
  list.write(QStringLiteral("%1 %2 %3\n").arg(QLatin1String(name)).arg(picture.width()).arg(picture.height()).toUtf8());
  std::printf("%s\n", qPrintable(file));
  return fault.isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_screenshots OUTDIR [WINDOW...]\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  std::vector<Shot> shots = Shots();
  if (argc > 2) {
    std::vector<Shot> named;
    for (int i = 2; i < argc; ++i) {
      const auto shot = std::find_if(shots.begin(), shots.end(),
                                     [&](const Shot& s) { return std::strcmp(s.name, argv[i]) == 0; });
      if (shot == shots.end()) {
        std::fprintf(stderr, "gui_screenshots: no window is named %s\n", argv[i]);
        return 2;
      }
      named.push_back(*shot);
    }
    shots = named;
  }
  // As the program does before a batch's worker starts
  // (ProcessingOperator::Start): the OpenMP runtime is started on the main
  // thread, which outlives the workers of the batch scenes.
  (void)omp_get_max_threads();
  QApplication application(argc, argv);
  QQmlEngine sharedEngine;
  g_SharedEngine = &sharedEngine;
  QCoreApplication::setOrganizationName(QString::fromLatin1(VorpexGUI::kOrganisationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(VorpexGUI::kApplicationName));
  VorpexGUI::InstallFontSubstitutions();
  VorpexGUI::InitialiseGuiResources();
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "gui_screenshots: cannot create %s\n", argv[1]);
    return 2;
  }

  QFile list(outDir + QStringLiteral("/windows.txt"));
  if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    std::fprintf(stderr, "gui_screenshots: cannot write %s/windows.txt\n", argv[1]);
    return 2;
  }
  int failures = 0;
  for (const Shot& shot : shots) {
    std::unique_ptr<Scene> scene = shot.build(argc, argv);
    if (QWidget* widget = scene->Widget()) {
      failures += SaveWidget(*widget, shot.name, outDir, list) ? 0 : 1;
      continue;
    }
    if (scene->WholeScreen()) {
      failures += SaveScreen(*scene, shot.name, outDir, list) ? 0 : 1;
      continue;
    }
    QQuickWindow* window = scene->Window();
    if (window == nullptr || !WaitForFrame(window) || (scene->Shown() && !WaitForFrame(window))) {
      std::fprintf(stderr, "gui_screenshots: the %s window was not shown\n", shot.name);
      ++failures;
      continue;
    }
    // Shader effects (ColorOverlay) draw only through OpenGL.
    if (window->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL) {
      std::fprintf(stderr, "gui_screenshots: the %s window is not drawn through OpenGL\n", shot.name);
      ++failures;
      continue;
    }
    // A grab draws the scene at the size the window asked for, so the
    // window's own size (as the X server reports it) and its size hints are
    // checked apart: every window is made for one size, which a window
    // manager must neither shrink nor let the user change.
    QElapsedTimer settling;
    settling.start();
    while (window->size() != shot.size && settling.elapsed() < kLimitMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (window->size() != shot.size || window->minimumSize() != shot.size || window->maximumSize() != shot.size) {
      std::fprintf(stderr, "gui_screenshots: the %s window is %dx%d (minimum %dx%d, maximum %dx%d), expected %dx%d\n",
                   shot.name, window->width(), window->height(), window->minimumWidth(), window->minimumHeight(),
                   window->maximumWidth(), window->maximumHeight(), shot.size.width(), shot.size.height());
      ++failures;
    }
    // Every window fits the screen where it opens, its frame included.
    if (!OnScreen(shot.name, window->frameGeometry(), window->screen())) ++failures;
    const QString placeFault = scene->PlaceFault();
    if (!placeFault.isEmpty()) {
      std::fprintf(stderr, "gui_screenshots: the %s window: %s\n", shot.name, qPrintable(placeFault));
      ++failures;
    }
    VorpexGUI::KeepGraphicsDriverLoaded();
    const QImage image = window->grabWindow();
    const QString file = outDir + QLatin1Char('/') + QLatin1String(shot.name) + QStringLiteral(".png");
    if (image.isNull() || !image.save(file)) {
      std::fprintf(stderr, "gui_screenshots: cannot save %s\n", qPrintable(file));
      ++failures;
      continue;
    }
    list.write(QStringLiteral("%1 %2 %3\n")
                   .arg(QLatin1String(shot.name))
                   .arg(shot.size.width())
                   .arg(shot.size.height())
                   .toUtf8());
    std::printf("%s\n", qPrintable(file));
  }
  list.close();
  return failures == 0 ? 0 : 1;
}
