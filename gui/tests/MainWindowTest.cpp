// The main window under the offscreen platform: its QML with the real view
// models, and main-window mode in process with scripted dialogs and private
// settings: the editors opened from the rows, their close notices, Go handed
// to the processing operator, and Cancel.

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QDropEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>

#include "gui/AboutWindowViewModel.h"
#include "gui/FileRowViewModel.h"
#include "gui/GuiApplication.h"
#include "gui/StandaloneViewModel.h"
#include "gui/batch/ProcessingOperator.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/settings/SettingsWindowController.h"
#include "gui/settings/SettingsWindowViewModel.h"
#include "gui/tests/support/MainWindowTestSupport.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

namespace fs = std::filesystem;
using testing::Centre;
using testing::FindItem;
using testing::Q;
using testing::ScriptedUserDialogs;

// Processes events until `done` holds; false when `milliseconds` passed.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(10);
  }
  return true;
}

QRectF SceneRect(const QQuickItem& item) { return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())); }

TEST(MainWindow, LoadsWithoutWarningsInItsSizes) {
  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings(GuiSettingsPrefix());
  StandaloneViewModel model(MakeVersionString(), Vorpex::kSystemTechnologyMask, &settings);
  model.ParamsFileRow()->SetPath("/home/someone/Documents/Projects/Supports/part.vorpex_par");
  AboutWindowViewModel about(MakeVersionString());
  testing::QmlWindowTest qml;
  qml.SetContextProperty("rootModel", &model);
  qml.SetContextProperty("directoryRowVM", model.DirectoryRow());
  qml.SetContextProperty("paramsFileRowVM", model.ParamsFileRow());
  qml.SetContextProperty("settingsFileRowVM", model.SettingsFileRow());
  qml.SetContextProperty("aboutWindowVM", &about);
  ASSERT_TRUE(qml.Load(QUrl("qrc:/QML/StandaloneWindow.qml")));
  QQuickWindow* window = qml.Window();
  EXPECT_EQ(window->title(), "Veltrane Vorpex 7.3.0.176");
  EXPECT_EQ(window->size(), QSize(640, 224));
  EXPECT_EQ(window->minimumSize(), QSize(640, 224));
  EXPECT_EQ(window->maximumSize(), QSize(640, 224));
  QQuickItem* content = window->contentItem();

  QQuickItem* aboutButton = FindItem(content, "aboutButton");
  ASSERT_NE(aboutButton, nullptr);
  EXPECT_EQ(SceneRect(*aboutButton), QRectF(640 - 16 - 32, 16, 32, 32));
  QQuickItem* logo = FindItem(content, "logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->x(), 24);
  EXPECT_EQ(logo->height(), 48);

  // Rows 24 high, 8 apart, centred in the area between the naming row (64)
  // and the button row (40).
  const char* rows[] = {"directoryRow", "paramsFileRow", "settingsFileRow"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i]);
    QQuickItem* row = FindItem(content, rows[i]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(SceneRect(*row), QRectF(0, 64 + 16 + 32 * i, 640, 24));
    QQuickItem* browse = FindItem(row, "browseButton");
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->width(), 80);
    QQuickItem* field = FindItem(row, "pathField");
    ASSERT_NE(field, nullptr);
    // 16 margin, label 84, the field, browse 80, icons 96, 16 margin, 8 apart.
    EXPECT_EQ(SceneRect(*field).left(), 16 + 84 + 8);
    EXPECT_EQ(SceneRect(*field).right(), 640 - 16 - 96 - 8 - 80 - 8);
    for (const char* icon : {"addButton", "editButton", "deleteButton"}) {
      QQuickItem* button = FindItem(row, icon);
      ASSERT_NE(button, nullptr) << icon;
      EXPECT_EQ(button->isVisible(), i > 0) << icon;
      EXPECT_EQ(button->size(), QSizeF(24, 24)) << icon;
      EXPECT_EQ(FindItem(button, "icon")->property("color").value<QColor>(), QColor("#59860f")) << icon;
    }
  }
  EXPECT_EQ(FindItem(FindItem(content, "paramsFileRow"), "pathField")->property("text").toString(),
            "/home/ ... /Supports/part.vorpex_par");
  EXPECT_EQ(SceneRect(*FindItem(FindItem(content, "settingsFileRow"), "deleteButton")).right(), 640 - 16);

  QQuickItem* go = FindItem(content, "goButton");
  QQuickItem* cancel = FindItem(content, "cancelButton");
  ASSERT_NE(go, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(SceneRect(*go), QRectF(640 - 16 - 80 - 8 - 80, 224 - 40 + 8, 80, 24));
  EXPECT_EQ(SceneRect(*cancel), QRectF(640 - 16 - 80, 224 - 40 + 8, 80, 24));
}

// Main-window mode built in process, as the program builds it.
class MainWindowMode : public ::testing::Test {
 protected:
  MainWindowMode() {
    testing::WriteText(File("set.vorpex_par"), testing::ParameterDocument());
    fs::create_directory(File("work"));
  }
  fs::path File(const char* name) const { return folder.Path() / name; }

  GuiApplication& Application() {
    if (!application) application = std::make_unique<GuiApplication>(argc, argv, CommandLine{});
    return *application;
  }
  // Shown and laid out, so clicks land on the items they aim at.
  QQuickWindow& MainWindow() {
    QQuickWindow* window = testing::TopLevelWindow("StandaloneWindow");
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    return *window;
  }
  void Click(QQuickWindow& window, const char* row, const char* button) {
    QQuickItem* within = row != nullptr ? FindItem(window.contentItem(), row) : window.contentItem();
    QQuickItem* item = FindItem(within, button);
    ASSERT_NE(item, nullptr) << button;
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, Centre(*item));
  }

  testing::ScopedSettingsFolder settingsFolder;
  Vorpex::Platform::testing::TempFolder folder;
  // No box or dialog may reach the screen: one not scripted fails the test.
  ScriptedUserDialogs noDialogs;
  int argc = 1;
  char name[10] = "VorpexGUI";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<GuiApplication> application;
};

TEST_F(MainWindowMode, SetsTheContextPropertiesOfTheWindows) {
  GuiApplication& app = Application();
  ASSERT_NE(app.MainViewModel(), nullptr);
  QQuickWindow& window = MainWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.title(), "Veltrane Vorpex 7.3.0.176");
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
  QQmlContext* root = QQmlEngine::contextForObject(&window);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->contextProperty("rootModel").value<QObject*>(), app.MainViewModel());
  EXPECT_EQ(root->contextProperty("directoryRowVM").value<QObject*>(), app.MainViewModel()->DirectoryRow());
  EXPECT_EQ(root->contextProperty("paramsFileRowVM").value<QObject*>(), app.MainViewModel()->ParamsFileRow());
  EXPECT_EQ(root->contextProperty("settingsFileRowVM").value<QObject*>(), app.MainViewModel()->SettingsFileRow());
  EXPECT_NE(root->contextProperty("aboutWindowVM").value<QObject*>(), nullptr);
  EXPECT_NE(app.Processing(), nullptr);
}

// Edit on the parameter file row opens the editor on the row's file; the
// editor saves under a new name and closes: the row shows the new file.
TEST_F(MainWindowMode, ParameterEditorFromTheRowAndItsCloseNotice) {
  GuiApplication& app = Application();
  app.MainViewModel()->ParamsFileRow()->SetPath(Q(File("set.vorpex_par")));
  Click(MainWindow(), "paramsFileRow", "editButton");
  ASSERT_NE(app.EditorController()->ViewModel(), nullptr);
  EditorWindowViewModel& editor = *app.EditorController()->ViewModel();
  EXPECT_TRUE(editor.WindowVisible());
  EXPECT_EQ(editor.SaveLoad()->FileName(), "set");

  ScriptedUserDialogs dialogs;
  dialogs.AnswerPath(DialogKind::SaveFile, Q(File("renamed.vorpex_par")));
  editor.SaveLoad()->SaveAs();
  ASSERT_TRUE(editor.CloseAccepted());
  EXPECT_EQ(app.MainViewModel()->ParamsFileRow()->FullFilePath(), Q(File("renamed.vorpex_par")));
}

// Add on the settings profile row opens the settings editor on a new
// profile; it is saved as it closes, and the row then shows it.
TEST_F(MainWindowMode, SettingsEditorFromTheRowAndItsCloseNotice) {
  GuiApplication& app = Application();
  Click(MainWindow(), "settingsFileRow", "addButton");
  ASSERT_NE(app.SettingsController()->ViewModel(), nullptr);
  SettingsWindowViewModel& editor = *app.SettingsController()->ViewModel();
  EXPECT_TRUE(editor.WindowVisible());
  EXPECT_TRUE(WaitFor([&] { return app.SettingsController()->Window()->isVisible(); }));

  ScriptedUserDialogs dialogs;
  dialogs.AnswerPath(DialogKind::SaveFile, Q(File("batch.vorpex_gui_par")));
  ASSERT_TRUE(editor.CloseAccepted());
  EXPECT_TRUE(testing::Exists(File("batch.vorpex_gui_par")));
  EXPECT_EQ(app.MainViewModel()->SettingsFileRow()->FullFilePath(), Q(File("batch.vorpex_gui_par")));
}

// Go hands its batch to the processing operator; a second Go while it runs
// is refused. The working folder is empty, so the batch ends at once.
TEST_F(MainWindowMode, GoStartsOneBatchAtATime) {
  GuiApplication& app = Application();
  GuiSettingsRecord profile;
  ASSERT_TRUE(ParametersFile(profile).Save(File("batch.vorpex_gui_par").wstring()));
  StandaloneViewModel& main = *app.MainViewModel();
  main.DirectoryRow()->SetPath(Q(File("work")));
  main.ParamsFileRow()->SetPath(Q(File("set.vorpex_par")));
  main.SettingsFileRow()->SetPath(Q(File("batch.vorpex_gui_par")));

  const QString finished =
      "Operation finished\n\tThe batch log is\n\t" + Q(File("work") / "Vorpex_batch_info.txt");
  {
    ScriptedUserDialogs dialogs;
    dialogs.Expect(DialogKind::Information);
    Click(MainWindow(), nullptr, "goButton");
    ASSERT_TRUE(WaitFor([&] { return dialogs.PendingAnswers() == 0 && !app.Processing()->IsBusy(); }));
    EXPECT_EQ(dialogs.Calls().back().Text, finished);
  }
  {
    ScriptedUserDialogs dialogs;
    dialogs.Expect(DialogKind::Warning).Expect(DialogKind::Information);
    EXPECT_TRUE(main.GoAction());
    EXPECT_FALSE(main.GoAction());
    ASSERT_TRUE(WaitFor([&] { return dialogs.PendingAnswers() == 0 && !app.Processing()->IsBusy(); }));
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    EXPECT_EQ(dialogs.Calls()[0].Text, "A batch is still running.");
    EXPECT_EQ(dialogs.Calls()[1].Text, finished);
  }
}

// A file row's choice that the settings file cannot take (a file stands
// where its folder should be) is told in one warning box, whose user never
// sees the standard error; the row keeps the choice.
TEST_F(MainWindowMode, ASettingNotStoredIsToldInOneBox) {
  testing::WriteText(settingsFolder.Root() / "Veltrane", "a file, not a folder");
  GuiApplication& app = Application();
  StandaloneViewModel& main = *app.MainViewModel();
  ScriptedUserDialogs dialogs;
  dialogs.Expect(DialogKind::Warning);
  main.DirectoryRow()->SetPath(Q(File("work")));
  main.ParamsFileRow()->SetPath(Q(File("set.vorpex_par")));
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI");
  EXPECT_EQ(dialogs.Calls()[0].Text, "Settings not stored: the next start will not remember them.\n\tCouldn't write " +
                                         Q(settingsFolder.SettingsFile()) + ": Not a directory");
  EXPECT_EQ(main.DirectoryRow()->FullFilePath(), Q(File("work")));
  EXPECT_EQ(main.ParamsFileRow()->FullFilePath(), Q(File("set.vorpex_par")));
}

// A drop as the window system delivers it: enter, move and drop events on
// the window, here over the "Settings Profile" row.
void Drop(QQuickWindow& window, QPoint at, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
}

TEST_F(MainWindowMode, DropsOnTheWindowFillTheirRowsOnlyWithOneUrl) {
  GuiApplication& app = Application();
  QQuickWindow& window = MainWindow();
  const QPoint overRow = Centre(*FindItem(window.contentItem(), "settingsFileRow"));
  const QUrl work = QUrl::fromLocalFile(Q(File("work")));
  const QUrl parameters = QUrl::fromLocalFile(Q(File("set.vorpex_par")));
  StandaloneViewModel& main = *app.MainViewModel();

  Drop(window, overRow, {work, parameters});
  EXPECT_EQ(main.DirectoryRow()->FullFilePath(), "");
  EXPECT_EQ(main.ParamsFileRow()->FullFilePath(), "");

  Drop(window, overRow, {work});
  EXPECT_EQ(main.DirectoryRow()->FullFilePath(), Q(File("work")));
  EXPECT_EQ(FindItem(FindItem(window.contentItem(), "directoryRow"), "pathField")->property("text").toString(),
            FileRowViewModel::ShortenPath(Q(File("work"))));
  Drop(window, overRow, {parameters});
  EXPECT_EQ(main.ParamsFileRow()->FullFilePath(), Q(File("set.vorpex_par")));
  EXPECT_EQ(main.SettingsFileRow()->FullFilePath(), "");
}

TEST_F(MainWindowMode, CancelQuits) {
  GuiApplication& app = Application();
  QTimer::singleShot(0, [this] { Click(MainWindow(), nullptr, "cancelButton"); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(10000);
  EXPECT_EQ(app.Run(), 0);
}

}  // namespace
}  // namespace VorpexGUI
