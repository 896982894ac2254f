// The edit modes (/a:edit, /a:editd) in process, under the offscreen
// platform, with scripted dialogs and private settings: the window appears,
// is worked and closed while the event loop runs.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "gui/AboutWindowViewModel.h"
#include "gui/GuiApplication.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/tests/support/EditorTestSupport.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"
#include "parameters/tests/support/ParameterTestSupport.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::WriteFileBytes;

using testing::ScriptedUserDialogs;
namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Null is an ordinary answer, both when no window has the name and when the one found is no
// QQuickWindow; Run polls with it until the editor appears.
QQuickWindow* TopLevelWindow(const QString& objectName) {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == objectName) return qobject_cast<QQuickWindow*>(window);
  return nullptr;
}

// The items below `root` in the scene with this object name, depth first.
void FindItems(QQuickItem* root, const QString& objectName, QList<QQuickItem*>& found) {
  // The root itself is not tested, a match is still searched for further matches below it, and
  // hidden items are found too.
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == objectName) found << child;
    FindItems(child, objectName, found);
  }
}

QQuickItem* FindItem(QQuickItem* root, const QString& objectName) {
  QList<QQuickItem*> found;
  FindItems(root, objectName, found);
  return found.isEmpty() ? nullptr : found.front();
}

// Clicks the centre of the item with this object name in the window.
void Click(QQuickWindow& window, const char* objectName, QQuickItem* within = nullptr) {
  // Pass `within` where a name may occur more than once, as for the box of a single row. A failed
  // ASSERT leaves only this function; the caller carries on.
  QQuickItem* item = FindItem(within != nullptr ? within : window.contentItem(), objectName);
  ASSERT_NE(item, nullptr) << objectName;
  ASSERT_TRUE(item->isVisible()) << objectName;
  // The click is given in window coordinates, which the scene's match: an item of 40 x 20 whose
  // corner lies at (100, 50) is clicked at (120, 60).
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Passes over hidden items of the same name. Without a visible one it records a failure and
// returns null, so callers must test the result before using it.
QQuickItem* VisibleRow(QQuickWindow& window, const QString& label) {
  QList<QQuickItem*> rows;
  FindItems(window.contentItem(), "row:" + label, rows);
  for (QQuickItem* item : rows)
    if (item->isVisible()) return item;
  ADD_FAILURE() << "no row " << label.toStdString();
  return nullptr;
}

// Runs the application of one edit mode; `work` gets the editor window once
// it is shown and must close it. The loop is ended after 30 s at the latest
// (a window on a loaded machine may take a while).
class EditModes : public ::testing::Test {
 protected:
  fs::path File(const char* name) const { return m_Folder.Path() / name; }

  // Returns the application's exit code. Since application.Run() blocks, `work` is called from a
  // timer inside the event loop; without `work`, the run has to end by itself or through the
  // watchdog.
  int Run(GuiMode mode, const QString& source, const QString& log,
          const std::function<void(QQuickWindow&)>& work = {}) {
    CommandLine commandLine;
    commandLine.Mode = mode;
    commandLine.ParameterSource = source;
    commandLine.LogPath = log;
    int argc = 1;
    // Declared before the application, so that the argument array outlives it.
    char name[] = "VorpexGUI";
    char* argv[] = {name, nullptr};
    GuiApplication application(argc, argv, commandLine);
    // Counts the waits between attempts at the log instead of sleeping, which keeps the failing
    // case fast.
    application.SetEditorLogSleep([this](int) { ++logWaits; });

    QTimer poll;
    bool done = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QQuickWindow* window = TopLevelWindow("ParameterEditorWindow");
      // The timer goes on firing every 20 ms after the window is found. `done` is set before
      // `work` starts, so a tick that arrives while `work` handles events cannot start it a second
      // time.
      if (done || window == nullptr || !window->isExposed()) return;
      done = true;
      windowTitle = window->title();
      if (work) work(*window);
    });
    poll.start(20);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // 99 is none of the exit codes the tests expect (0 and 2), so a run that hangs fails its check
    // on the result.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(30000);
    const int result = application.Run();
    editorShown = done;
    return result;
  }

  testing::ScopedSettingsFolder settingsFolder;
  // Copied while the window is open, as the application is local to Run and gone when a test looks
  // at it.
  QString windowTitle;
  bool editorShown = false;
  // Adds up over all runs of one test; a test with several runs sets it back to 0 before each.
  int logWaits = 0;

 private:
  Vorpex::Platform::testing::TempFolder m_Folder;
};

const char kParameterFile[] =
    "<Version><ParameterFileVersion>16 </ParameterFileVersion></Version>"
    "<Grid><DiamondWidth>5 </DiamondWidth></Grid>";

TEST_F(EditModes, EditShowsTheFileAndWritesTheLogWhenClosed) {
  WriteFileBytes(File("set.vorpex_par"), Vorpex::testing::Document(kParameterFile));
  struct Row {
    const char* name;
    fs::path log;
    int exitCode;
    int waits;
  };
  // Nothing creates "no-folder", so the second log cannot be written: the application waits five
  // times between its attempts, then ends with 2.
  const Row rows[] = {
      {"log written", File("log.xml"), 0, 0},
      {"log folder missing", File("no-folder") / "log.xml", 2, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logWaits = 0;
    ScriptedUserDialogs dialogs;  // nothing is asked: the file is unchanged
    const int result = Run(GuiMode::Edit, Q(File("set.vorpex_par")), Q(row.log), [](QQuickWindow& window) {
      EXPECT_TRUE(window.isVisible());
      window.close();
    });
    EXPECT_TRUE(editorShown);
    EXPECT_EQ(windowTitle, "Edit Parameter File");
    EXPECT_EQ(result, row.exitCode);
    EXPECT_EQ(logWaits, row.waits);
    if (row.exitCode != 0) continue;
    const testing::EditorLogContent log = testing::ReadEditorLog(row.log);
    ASSERT_TRUE(log.read);
    EXPECT_EQ(log.parameterFilePath, Q(File("set.vorpex_par")));
    EXPECT_EQ(log.validationInfo, "-1 ");
    EXPECT_EQ(log.applicationVersion, "7.3.0.176");
  }
}

TEST_F(EditModes, ASourceThatIsNoParameterFileEndsWithExit2AndNoLog) {
  WriteFileBytes(File("notes.txt"), "Not a parameter file.\n");
  ScriptedUserDialogs dialogs;
  dialogs.Expect(DialogKind::Critical);
  // No `work` is passed, because the editor window must not appear: the load fails, the scripted
  // critical box is answered, and the run ends by itself.
  EXPECT_EQ(Run(GuiMode::Edit, Q(File("notes.txt")), Q(File("log.xml"))), 2);
  EXPECT_FALSE(editorShown);
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI Parameters Editor");
  EXPECT_TRUE(dialogs.Calls()[0].Text.startsWith("Failed to load file"));
  EXPECT_FALSE(fs::exists(File("log.xml")));
}

// Editing defaults: the force-conversion box of one row, then Save.
TEST_F(EditModes, EditDefaultsWritesTheTickedForceConversionOnly) {
  const fs::path file = File("defaults.vorpex_par");
  WriteFileBytes(file, Vorpex::testing::Document(kParameterFile));
  ScriptedUserDialogs dialogs;
  const int result = Run(GuiMode::EditDefaults, Q(file), QString(), [](QQuickWindow& window) {
    QQuickItem* row = VisibleRow(window, "Accuracy");
    // A failed ASSERT returns from this lambda before window.close(), so the loop would run on
    // until the watchdog ends it with 99, and the check of the result fails as well.
    ASSERT_NE(row, nullptr);
    QQuickItem* box = FindItem(row, "forceConversionBox");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->property("checked").toBool());
    Click(window, "forceConversionBox", row);
    EXPECT_TRUE(box->property("checked").toBool());
    // Saving before the close leaves nothing unsaved to ask about; no answer to such a question is
    // scripted.
    Click(window, "saveButton");
    window.close();
  });
  EXPECT_EQ(result, 0);
  Vorpex::VyrVorpexParameters saved;
  saved.SetDefaults(Vorpex::kSystemTechnologyMask);
  ASSERT_TRUE(Vorpex::LoadParameterFile(file.wstring(), saved));
  QStringList marked;
  // Goes through the whole table rather than reading one record, so that a mark on any other
  // parameter is caught too.
  for (const Vorpex::ParameterDescriptor& d : Vorpex::ParameterTable()) {
    if (Vorpex::VisitRecord(d, [](const auto& r) { return r.ForceConversion; }, saved))
      marked << QString::fromStdWString(std::wstring(d.Name));
  }
  // The row labelled "Accuracy" in the window belongs to the parameter the table names
  // LaserBeamDiameter.
  EXPECT_EQ(marked, QStringList({"LaserBeamDiameter"}));
}

TEST_F(EditModes, AboutButtonShowsTheAboutWindow) {
  WriteFileBytes(File("set.vorpex_par"), Vorpex::testing::Document(kParameterFile));
  ScriptedUserDialogs dialogs;
  // Taken inside the lambda, while the window exists. It starts as false, so a lambda that gave up
  // early fails the last check.
  bool aboutShown = false;
  const int result = Run(GuiMode::Edit, Q(File("set.vorpex_par")), QString(), [&](QQuickWindow& window) {
    Click(window, "aboutButton");
    QQuickWindow* about = TopLevelWindow("AboutWindow");
    ASSERT_NE(about, nullptr);
    aboutShown = about->isVisible();
    EXPECT_EQ(about->title(), "Veltrane Vorpex");
    // The About window is application-modal, so it goes first; closing the editor window then ends
    // the run.
    about->close();
    window.close();
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(aboutShown);
}

}  // namespace
}  // namespace VorpexGUI
