// The parameter editor's window view model and controller without looking
// into the QML: context properties, remembered window state, window
// positions, units, opening, closing with the editor log. Scripted dialogs,
// private settings, offscreen platform.

#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <filesystem>
#include <functional>
#include <string>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/editor/tests/support/EditorTestSupport.h"
#include "parameters/ParameterFile.h"
#include "parameters/tests/support/ParameterTestSupport.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::WriteFileBytes;

using testing::ScriptedUserDialogs;
namespace fs = std::filesystem;

// The path goes through its narrow string, which fromStdString reads as UTF-8. An empty path gives
// an empty QString that is not null, so tests that open a new set pass QString() themselves.
QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A parameter file of this program's version with one grid value.
std::string ParameterDocument(double diamondWidth = 5) {
  // std::to_string writes six decimals, so 5 goes into the file as "5.000000 "; the row still
  // shows it as "5", as the reset test checks.
  return Vorpex::testing::Document(
      "<Version><ParameterFileVersion>16 </ParameterFileVersion></Version><Grid><DiamondWidth>" +
      std::to_string(diamondWidth) + " </DiamondWidth></Grid>");
}

// Tabs are searched in order and the first match wins. "Penetration Length" stands in both
// connection tabs, for example, so this returns the row of Top Connection. Labels are compared
// trimmed, so `label` must come without outer spaces.
ParamRowViewModel* FindRow(const EditorWindowViewModel& model, const QString& label) {
  for (const auto& tab : model.Tabs())
    for (ParamRowViewModel* row : testing::RowsOf(tab->GetRows()))
      if (row->ParamLabel().trimmed() == label) return row;
  // ADD_FAILURE marks the test as failed but does not stop it. The caller gets null and must check
  // it before using the row.
  ADD_FAILURE() << "no row " << label.toStdString();
  return nullptr;
}

// Private settings and files, a log record, and the options of an edit mode.
class EditorWindowTest : public ::testing::Test {
 protected:
  // The options hold plain pointers to the fixture's members. Models and controllers made from
  // them are locals of the test body, so they are gone before the settings and the log record are.
  EditorWindowTest() {
    options.Settings = &settings;
    options.LogInfo = &logInfo;
    options.StartedByAction = 1;
  }

  // File("") is the folder itself with a separator at the end; the open and close tests use it
  // that way.
  fs::path File(const char* name) const { return m_Folder.Path() / name; }
  void Remember(const char* key, const QString& value) { settings.SetValue(key, value); }

  // Members are built in the order they are declared: the private folder has to be in place before
  // `settings` is built, and it is taken down after it.
  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings{GuiSettingsPrefix()};
  ParameterEditorLogInfo logInfo;
  EditorLaunchOptions options;

 private:
  Vorpex::Platform::testing::TempFolder m_Folder;
};

// ---------------------------------------------------------------- context

TEST_F(EditorWindowTest, ShowSetsTheContextPropertiesOfTheWindow) {
  // The controller keeps to this engine, so the engine is declared first and destroyed last.
  QQmlEngine engine;
  EditorWindowController controller(engine, options);
  controller.Show();
  ASSERT_TRUE(controller.Shown());
  EditorWindowViewModel* model = controller.ViewModel();
  ASSERT_NE(model, nullptr);
  ASSERT_NE(controller.Window(), nullptr);
  EXPECT_FALSE(controller.Window()->isVisible()) << "hidden until a file is opened";
  const QQmlContext& context = *controller.Context();
  // Pointers are compared here, not contents: QML must work on the very objects that the
  // controller hands out.
  EXPECT_EQ(context.contextProperty("rootModel").value<QObject*>(), model);
  EXPECT_EQ(context.contextProperty("saveLoadVM").value<QObject*>(), model->SaveLoad());
  // List equality includes the order, so this also pins which tab stands at which index. The table
  // below follows the same order.
  EXPECT_EQ(context.contextProperty("tabModel").toStringList(),
            QStringList({"Machine", "Material", "Point Distribution", "Top Connection", "Bottom Connection",
                         "Gusset Preferences", "Grid", "Slicing"}));
  EXPECT_EQ(context.contextProperty("defaultComboList").toStringList(), QStringList());

  struct TabRow {
    const char* prefix;
    const char* label;
    const char* firstRow;
  };
  // The prefix is the stem of the property names and need not resemble the label: "connection"
  // belongs to Gusset Preferences, while the two connection tabs have stems of their own.
  const TabRow tabs[] = {
      {"machine", "Machine", "Accuracy"},
      {"material", "Material", "Material Type"},
      {"pointDistribution", "Point Distribution", "Interior Point Influence Region"},
      {"topConnection", "Top Connection", "Penetration Length"},
      {"bottomConnection", "Bottom Connection", "Penetration Length"},
      {"connection", "Gusset Preferences", "Gusset Preference Factor"},
      {"grid", "Grid", "Diamond Width"},
      {"slicing", "Slicing", "Layer Thickness"},
  };
  for (const TabRow& tab : tabs) {
    SCOPED_TRACE(tab.prefix);
    const QString prefix = QString::fromLatin1(tab.prefix);
    // Two properties are built from each stem: "machine" gives machineParamsVM for the category
    // and machineParamsRowsVM for its rows. qobject_cast gives null for a missing property or
    // another type, which the next check catches.
    auto* category = qobject_cast<CategoryViewModel*>(context.contextProperty(prefix + "ParamsVM").value<QObject*>());
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->Label(), tab.label);
    const auto rows = context.contextProperty(prefix + "ParamsRowsVM").value<QList<QObject*>>();
    // Equal lists of QObject pointers mean the same row objects in the same order, so an edit made
    // through either one is seen through the other.
    EXPECT_EQ(rows, category->GetRows());
    // Calling front() on an empty list is undefined, so an empty tab has to end the test here.
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(qobject_cast<ParamRowViewModel*>(rows.front())->ParamLabel(), tab.firstRow);
  }

  struct ComboRow {
    const char* name;
    QStringList items;
  };
  // Property names are matched letter for letter, so the spelling here has to be the one under
  // which the property is set. The order of the items matters too: a row stores the index of its
  // choice, so "Foundation" is stored as 2.
  const ComboRow combos[] = {
      {"machineParamsPlatfromTypes", {"Rectangular", "Circular"}},
      {"materialParamsTypes", {"Resin", "Powder"}},
      {"gridParamsFoundationTypes", {"None", "Baseplate", "Foundation"}},
      {"slicePositionTypes", {"Top", "Middle", "Bottom"}},
  };
  for (const ComboRow& combo : combos)
    EXPECT_EQ(context.contextProperty(combo.name).toStringList(), combo.items) << combo.name;
}

// Closing hides the window; the next file shows the same window again.
TEST_F(EditorWindowTest, TheSameWindowShowsTheNextFileAfterAClose) {
  WriteFileBytes(File("first.vorpex_par"), ParameterDocument(5));
  WriteFileBytes(File("second.vorpex_par"), ParameterDocument(6));
  QQmlEngine engine;
  EditorWindowController controller(engine, options);
  controller.Show();
  ASSERT_NE(controller.ViewModel(), nullptr);
  // The pointer is kept to show further down that the second file appears in this window and not
  // in a newly built one.
  QQuickWindow* window = controller.Window();
  ASSERT_TRUE(controller.ViewModel()->OpenFile(Q(File("first.vorpex_par"))));
  EXPECT_TRUE(window->isVisible());
  // The set was loaded and not edited, so closing asks nothing and no dialog has to be scripted.
  // The model must learn of the close as well, which the two checks after it show.
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(controller.ViewModel()->WindowVisible());
  controller.Show();
  ASSERT_TRUE(controller.ViewModel()->OpenFile(Q(File("second.vorpex_par"))));
  EXPECT_EQ(controller.Window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller.ViewModel()->SaveLoad()->FileName(), "second");
  window->close();
}

TEST_F(EditorWindowTest, AWindowThatCannotBeMadeShowsTheErrorAndLeavesNoViewModel) {
  QQmlEngine engine;
  EditorWindowController controller(engine, options);
  // The source has to be set before Show, which is where the window gets built.
  controller.SetWindowSource(QUrl("qrc:/QML/NoSuchWindow.qml"));
  ScriptedUserDialogs dialogs;
  // One error is expected for each of the two Show calls. A controller that remembered the first
  // failure and gave up quietly would leave the second one unused.
  dialogs.Expect(DialogKind::Critical).Expect(DialogKind::Critical);
  controller.Show();
  EXPECT_FALSE(controller.Shown());
  EXPECT_EQ(controller.ViewModel(), nullptr);
  controller.Show();  // tries again
  EXPECT_EQ(controller.ViewModel(), nullptr);
  ASSERT_EQ(dialogs.Calls().size(), 2u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "Vorpex");
  EXPECT_TRUE(dialogs.Calls()[0].Text.contains("NoSuchWindow.qml")) << dialogs.Calls()[0].Text.toStdString();
}

// ---------------------------------------------------------------- window state

TEST(EditorWindowPosition, Table) {
  const QRect primary(0, 0, 1920, 1080);
  const QRect right(1920, 0, 1280, 1024);
  // Negative coordinates are normal for a screen left of or above the primary one, so the position
  // must be worked out from the screen's own corner and not from zero.
  const QRect aboveLeft(-1280, -200, 1280, 1024);
  struct Row {
    const char* name;
    QList<QRect> screens;
    QPoint current;
    bool fullScreen;
    QPoint expected;
  };
  // The offset is 30 in both directions, or 100 with the full-screen flag. With several screens it
  // is added to the corner of the one that holds the current point: (2500, 300) lies on the
  // second, so 1920 + 30 = 1950. The point (1920, 0) already belongs to the second screen, as the
  // primary ends at 1919. With a single screen the offset alone is the position, even if that
  // screen does not start at the origin.
  const Row rows[] = {
      {"no desktop information", {}, {500, 500}, false, {30, 30}},
      {"one screen, tabbed before", {primary}, {700, 400}, false, {30, 30}},
      {"one screen, full screen before", {primary}, {700, 400}, true, {100, 100}},
      {"one screen away from the origin", {right}, {2500, 300}, true, {100, 100}},
      {"two screens, on the primary", {primary, right}, {10, 10}, false, {30, 30}},
      {"two screens, on the second", {primary, right}, {2500, 300}, false, {1950, 30}},
      {"two screens, on the second, full screen before", {primary, right}, {1920, 0}, true, {2020, 100}},
      {"screen above and left", {primary, aboveLeft}, {-100, -100}, true, {-1180, -100}},
      {"on no screen: the primary", {primary, right}, {5000, 5000}, true, {100, 100}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(EditorWindowPosition(row.current, row.fullScreen, row.screens), row.expected) << row.name;
}

// A window placed by its layout keeps inside the screen's free area, with
// 30 pixels beside its right and bottom edges for the window manager's
// frame: the full-screen layout (1510 x 900) at (100, 100) runs past a 1600 x
// 1000 screen and moves up and left. What fits stays where it is; a window
// larger than the area stands at the area's top left corner.
TEST(KeepWithin, Table) {
  const QSize fullScreen(1510, 900);
  const QSize tabbed(784, 696);
  struct Row {
    const char* name;
    QPoint position;
    QSize size;
    QRect area;
    QPoint expected;
  };
  // The largest allowed x is area left + area width - window width - 30, and y works alike. With a
  // panel at the bottom, y is 952 - 900 - 30 = 22; on the second screen, x is 1920 + 1600 - 1510 -
  // 30 = 1980. The top left corner wins over the margin: the tabbed window in an 800 pixel wide
  // area would get 800 - 784 - 30 = -14 and is put at 0.
  const Row rows[] = {
      {"full screen on 1600 x 1000", {100, 100}, fullScreen, {0, 0, 1600, 1000}, {60, 70}},
      {"full screen on 1920 x 1080", {100, 100}, fullScreen, {0, 0, 1920, 1080}, {100, 100}},
      {"full screen after the tabbed layout on 1600 x 1000", {30, 30}, fullScreen, {0, 0, 1600, 1000}, {30, 30}},
      {"a panel at the bottom", {100, 100}, fullScreen, {0, 0, 1600, 952}, {60, 22}},
      {"a panel at the top", {100, 100}, fullScreen, {0, 40, 1600, 960}, {60, 70}},
      {"a panel at the top, the window at its edge", {30, 30}, tabbed, {0, 40, 1600, 960}, {30, 40}},
      {"larger than the area", {30, 30}, tabbed, {0, 0, 800, 600}, {0, 0}},
      {"on a second screen", {2020, 100}, fullScreen, {1920, 0, 1600, 1000}, {1980, 70}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(KeepWithin(row.position, row.size, row.area), row.expected) << row.name;
}

TEST_F(EditorWindowTest, OffscreenHasOneScreenSoTheOffsetIsThePosition) {
  const EditorWindowViewModel model(options);
  // The first two arguments are the current position. With one screen they have no influence on
  // the result, as in the single-screen rows of the position table.
  EXPECT_EQ(model.GetWindowX(500, 400, true), 100);
  EXPECT_EQ(model.GetWindowY(500, 400, true), 100);
  EXPECT_EQ(model.GetWindowX(500, 400, false), 30);
  EXPECT_EQ(model.GetWindowY(500, 400, false), 30);
}

TEST_F(EditorWindowTest, RemembersTheWindowStateForTheNextViewModel) {
  {
    // Nothing is stored yet, so these are the built-in defaults. The scope ends this model before
    // the first state is stored.
    const EditorWindowViewModel fresh(options);
    EXPECT_EQ(fresh.WindowTitle(), "Edit Parameter File");
    EXPECT_EQ(fresh.WindowX(), 200);
    EXPECT_EQ(fresh.WindowY(), 200);
    EXPECT_EQ(fresh.SelectedTab(), 0);
    EXPECT_FALSE(fresh.IsFullScreen());
  }
  struct Row {
    int x, y, tab;
    bool fullScreen;
    const char* flagText;
  };
  // The second row is partly off the screen on purpose: the view model stores and returns
  // positions as they are, and fitting them to a screen is not its task.
  for (const Row& row : {Row{35, 47, 3, true, "1"}, Row{-20, 1200, 7, false, "0"}}) {
    // The storing model is a temporary that is gone after this statement, so `next` can get the
    // values only from the settings.
    EditorWindowViewModel(options).StoreWindowSettings(row.x, row.y, row.tab, row.fullScreen);
    EXPECT_EQ(settings.Value("EditorDefaultX"), QString::number(row.x));
    EXPECT_EQ(settings.Value("EditorIsFullScreen"), row.flagText);
    const EditorWindowViewModel next(options);
    EXPECT_EQ(next.WindowX(), row.x);
    EXPECT_EQ(next.WindowY(), row.y);
    EXPECT_EQ(next.SelectedTab(), row.tab);
    EXPECT_EQ(next.IsFullScreen(), row.fullScreen);
  }
  // This replaces the valid -20 left by the loop, so the 200 expected next can only be the
  // default.
  Remember("EditorDefaultX", "left");
  EXPECT_EQ(EditorWindowViewModel(options).WindowX(), 200) << "a text that is no number";
}

// ---------------------------------------------------------------- units

class EditorUnits : public EditorWindowTest {
 protected:
  // Writes a profile with these units and names it in the settings.
  void Profile(int units) {
    // Units 1 stand for inch and 0 for millimetres, as the table below shows. The file name is
    // fixed, so a second call overwrites the first profile while the path in the settings stays
    // the same. A failed ASSERT leaves only this helper, not the test that calls it.
    GuiSettingsRecord record;
    record.Units = units;
    ASSERT_TRUE(ParametersFile(record).Save(File("profile.vorpex_gui_par").wstring()));
    Remember("SettingsFilePath", Q(File("profile.vorpex_gui_par")));
  }
  // The view model without the cost of the real window.
  static void UseEmptyWindow(EditorWindowController& controller) {
    // Call this before Show, which builds the window from the source set at that time.
    controller.SetWindowSource(QUrl::fromLocalFile(VORPEX_TEST_DATA_DIR "/EmptyWindow.qml"));
  }
  static QString AccuracyUnits(const EditorWindowController& controller) {
    // The units are read from what a row displays. A missing row gives an empty text, which
    // matches neither "mm" nor "inch", so the comparison fails too.
    ParamRowViewModel* row = FindRow(*controller.ViewModel(), "Accuracy");
    return row != nullptr ? row->ParamUnits() : QString();
  }
};

TEST_F(EditorUnits, MainWindowTakesTheProfileEditModesTheCommandLine) {
  struct Row {
    const char* name;
    bool editMode;
    bool metricOption;  // false: /i
    int profileUnits;   // -1: no profile, -2: a file that is no profile
    const char* units;
  };
  // In the main-window rows the metric option is on, yet an inch profile wins; without a readable
  // profile the result is "mm". In the edit-mode rows the profile contradicts the option each
  // time, and the option wins.
  const Row rows[] = {
      {"main window, inch profile", false, true, 1, "inch"},
      {"main window, millimetre profile", false, true, 0, "mm"},
      {"main window, no profile", false, true, -1, "mm"},
      {"main window, unreadable profile", false, true, -2, "mm"},
      {"edit mode without /i, inch profile", true, true, 1, "mm"},
      {"edit mode with /i, millimetre profile", true, false, 0, "inch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share the fixture's settings. Without this, the "no profile" row would still find
    // the inch or millimetre profile of a row before it.
    settings.Remove("SettingsFilePath");
    if (row.profileUnits >= 0) Profile(row.profileUnits);
    if (row.profileUnits == -2) {
      WriteFileBytes(File("notes.txt"), "Not a profile.\n");
      Remember("SettingsFilePath", Q(File("notes.txt")));
    }
    options.StartedByAction = row.editMode ? 1 : 0;
    options.Metric = row.metricOption ? 1 : 0;
    // Each row gets its own engine and controller, so no window built with the units of the row
    // before can be reused.
    QQmlEngine engine;
    EditorWindowController controller(engine, options);
    UseEmptyWindow(controller);
    controller.Show();
    ASSERT_NE(controller.ViewModel(), nullptr);
    EXPECT_EQ(AccuracyUnits(controller), row.units);
  }
}

// Each open from the main window reads the profile again; the window is
// built again only when the units changed.
TEST_F(EditorUnits, MainWindowRebuildsTheWindowWhenTheProfileUnitsChange) {
  // Only a start from the main window looks at the profile; the fixture's default is an edit mode,
  // which would keep the units of the options.
  options.StartedByAction = 0;
  QQmlEngine engine;
  EditorWindowController controller(engine, options);
  UseEmptyWindow(controller);
  Profile(0);
  controller.Show();
  ASSERT_NE(controller.ViewModel(), nullptr);
  // The object name serves as a mark: a rebuilt view model does not carry it. Comparing pointers
  // would be weaker, as a new object may get the address of the deleted one.
  controller.ViewModel()->setObjectName("first");
  controller.Show();
  EXPECT_EQ(controller.ViewModel()->objectName(), "first") << "same units: same window";

  // The same file now says inch. The path in the settings has not changed, so the controller has
  // to read the content again to notice.
  Profile(1);
  controller.Show();
  ASSERT_NE(controller.ViewModel(), nullptr);
  EXPECT_NE(controller.ViewModel()->objectName(), "first");
  EXPECT_EQ(AccuracyUnits(controller), "inch");
  EXPECT_NE(controller.Window(), nullptr);

  controller.ViewModel()->setObjectName("second");
  // The settings still name the deleted file. The units must stay at inch and not fall back to the
  // "mm" that a first start without a profile gives.
  fs::remove(File("profile.vorpex_gui_par"));
  controller.Show();
  EXPECT_EQ(controller.ViewModel()->objectName(), "second") << "a missing profile keeps the units";
  EXPECT_EQ(AccuracyUnits(controller), "inch");
}

// ---------------------------------------------------------------- open, reset

TEST_F(EditorWindowTest, OpenFileShowsTheWindowOrTellsTheFailure) {
  WriteFileBytes(File("set.vorpex_par"), ParameterDocument());
  WriteFileBytes(File("notes.txt"), "Not a parameter file.\n");
  struct Row {
    const char* name;
    fs::path path;
    bool opened;
    const char* fileName;
  };
  // A folder opens like a new file: the window shows, but there is no file name. Only the text
  // file is refused.
  const Row rows[] = {
      {"parameter file", File("set.vorpex_par"), true, "set"},
      {"folder", File(""), true, ""},
      {"new file", fs::path(), true, ""},
      {"text file", File("notes.txt"), false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EditorWindowViewModel model(options);
    // The spy has to be connected before OpenFile, as it counts only signals sent after it was
    // made.
    QSignalSpy shown(&model, &EditorWindowViewModel::VisibleChangedEvent);
    ScriptedUserDialogs dialogs;
    if (!row.opened) dialogs.Expect(DialogKind::Critical);
    EXPECT_EQ(model.OpenFile(row.path.empty() ? QString() : Q(row.path)), row.opened);
    EXPECT_EQ(model.WindowVisible(), row.opened);
    EXPECT_EQ(shown.count(), row.opened ? 1 : 0);
    EXPECT_EQ(model.SaveLoad()->FileName(), row.fileName);
    // The count is asserted first, because the lines after it index into the calls.
    if (!row.opened) {
      ASSERT_EQ(dialogs.Calls().size(), 1u);
      EXPECT_EQ(dialogs.Calls()[0].Title, "VorpexGUI Parameters Editor");
      EXPECT_TRUE(dialogs.Calls()[0].Text.startsWith("Failed to load file")) << dialogs.Calls()[0].Text.toStdString();
    }
  }
}

TEST_F(EditorWindowTest, ResetAllPutsBackTheDefaultsAndTheRowsFollow) {
  WriteFileBytes(File("set.vorpex_par"), ParameterDocument(5));
  EditorWindowViewModel model(options);
  ASSERT_TRUE(model.OpenFile(Q(File("set.vorpex_par"))));
  ParamRowViewModel* row = FindRow(model, "Diamond Width");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ParamValue(), "5") << "the loaded value";
  EXPECT_TRUE(row->IsResetEnabled());
  // Made after loading, so it counts only what ResetAll causes. The check below asks for at least
  // one signal, as the exact number is not part of the promise.
  QSignalSpy changed(row, &ParamRowViewModel::valueChangedEvent);
  model.ResetAll();
  // The parameter set and the row are checked apart: the set must hold the default 8 in place of
  // the loaded 5, and the row must show it without being loaded again.
  EXPECT_EQ(model.Parameters().Grid.DiamondWidth.Value, 8.0);
  EXPECT_EQ(row->ParamValue(), "8");
  EXPECT_FALSE(row->IsResetEnabled());
  EXPECT_GE(changed.count(), 1);
  EXPECT_TRUE(model.Model().IsModified()) << "the file still holds 5";
}

// ---------------------------------------------------------------- closing

struct CloseCase {
  // Also the source of the test's name, so names must still differ once spaces and punctuation are
  // dropped.
  const char* name;
  // Opens a file and makes edits; `folder` holds the files.
  std::function<void(EditorWindowViewModel&, const fs::path& folder)> prepare;
  // Runs after `prepare`, right before the close, and lists the dialogs that closing is to bring
  // up, in their order.
  std::function<void(ScriptedUserDialogs&, const fs::path& folder)> script;
  // Whether the window may close. If not, it stays visible and the notifier is not called.
  bool accepted;
  const char* loggedFile;  // under the folder; "" the empty path; null: no log written
  // The default lets the cases leave this out; only the last one sets it.
  bool withLogPath = true;
};

const CloseCase kCloseCases[] = {
    {"loaded and unchanged: no question",
     [](EditorWindowViewModel& m, const fs::path& f) { m.OpenFile(Q(f / "set.vorpex_par")); },
     [](ScriptedUserDialogs&, const fs::path&) {}, true, "set.vorpex_par"},
    {"changed and saved on Yes",
     [](EditorWindowViewModel& m, const fs::path& f) {
       m.OpenFile(Q(f / "set.vorpex_par"));
       // The file holds 5, so 6 makes the set differ from it and closing has to ask. The row is
       // used without a null check, so the label must exist.
       FindRow(m, "Diamond Width")->SetValue("6");
     },
     [](ScriptedUserDialogs& d, const fs::path&) { d.AnswerQuestion(true); }, true, "set.vorpex_par"},
    {"changed and not saved on No",
     [](EditorWindowViewModel& m, const fs::path& f) {
       m.OpenFile(Q(f / "set.vorpex_par"));
       FindRow(m, "Diamond Width")->SetValue("6");
     },
     [](ScriptedUserDialogs& d, const fs::path&) { d.AnswerQuestion(false); }, true, "set.vorpex_par"},
    {"new file saved at close",
     [](EditorWindowViewModel& m, const fs::path&) { m.OpenFile(QString()); },
     [](ScriptedUserDialogs& d, const fs::path& f) { d.AnswerPath(DialogKind::SaveFile, Q(f / "new.vorpex_par")); },
     true, "new.vorpex_par"},
    // The settings name a file of another session: the log does not.
    {"new file, save dialog cancelled",
     [](EditorWindowViewModel& m, const fs::path&) { m.OpenFile(QString()); },
     [](ScriptedUserDialogs& d, const fs::path&) { d.AnswerPath(DialogKind::SaveFile, QString()); }, true, ""},
    {"failed save keeps the window open",
     [](EditorWindowViewModel& m, const fs::path&) { m.OpenFile(QString()); },
     [](ScriptedUserDialogs& d, const fs::path& f) {
       // The parent folder does not exist, so writing fails. The warning follows, the close is
       // refused, and no log is written, as the set still awaits a decision.
       d.AnswerPath(DialogKind::SaveFile, Q(f / "no-folder" / "new.vorpex_par")).Expect(DialogKind::Warning);
     },
     false, nullptr},
    {"no log path",
     [](EditorWindowViewModel& m, const fs::path& f) { m.OpenFile(Q(f / "set.vorpex_par")); },
     [](ScriptedUserDialogs&, const fs::path&) {}, true, nullptr, false},
};

// EditorWindowTest is already a gtest Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EditorClose : public EditorWindowTest, public ::testing::WithParamInterface<CloseCase> {};

class CountingNotifier : public ICloseNotifier {
 public:
  void OnClose() override { ++calls; }
  int calls = 0;
};

TEST_P(EditorClose, RunsTheCloseSequence) {
  const CloseCase& c = GetParam();
  const fs::path folder = File("");
  WriteFileBytes(File("set.vorpex_par"), ParameterDocument(5));
  // A decoy: a log that took its path from the settings would name this file, which the cancelled
  // new file would reveal by a path that is not empty.
  Remember("ParametersFilePath", "/elsewhere/other.vorpex_par");
  const fs::path log = File("log.xml");
  if (c.withLogPath) options.LogPath = Q(log);
  EditorWindowViewModel model(options);
  CountingNotifier notifier;
  model.SetCloseNotifier(&notifier);
  ScriptedUserDialogs dialogs;
  c.prepare(model, folder);
  // The prepare functions ignore the result of OpenFile, so a set that failed to open is caught
  // here.
  ASSERT_TRUE(model.WindowVisible());
  c.script(dialogs, folder);

  // This is no plain query: it runs the whole sequence with the question, the saving, the notifier
  // and the log. It is called once, since a second call could need further scripted answers.
  EXPECT_EQ(model.CloseAccepted(), c.accepted);
  EXPECT_EQ(model.WindowVisible(), !c.accepted);
  EXPECT_EQ(notifier.calls, c.accepted ? 1 : 0);
  // Null covers two cases, a refused close and a close without a log path. Neither leaves a file,
  // so there is nothing to read back.
  if (c.loggedFile == nullptr) {
    EXPECT_FALSE(fs::exists(log));
    return;
  }
  const testing::EditorLogContent written = testing::ReadEditorLog(log);
  ASSERT_TRUE(written.read);
  // The empty text needs its own branch: joining it to the folder would give the folder's path
  // instead of an empty one.
  const QString expected = *c.loggedFile == '\0' ? QString() : Q(folder / c.loggedFile);
  EXPECT_EQ(written.parameterFilePath, expected);
  EXPECT_EQ(written.validationInfo, "-1 ");
  EXPECT_TRUE(model.EditorLogWritten());
}

INSTANTIATE_TEST_SUITE_P(Cases, EditorClose, ::testing::ValuesIn(kCloseCases), [](const auto& info) {
  std::string name;
  // gtest takes only letters, digits and underscores in a test name, so "no log path" becomes
  // "nologpath". The cast is needed because isalnum is undefined for negative char values.
  for (const char* p = info.param.name; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});

TEST_F(EditorWindowTest, ClosingAgainAfterAFailedSaveCanSucceed) {
  options.LogPath = Q(File("log.xml"));
  EditorWindowViewModel model(options);
  ASSERT_TRUE(model.OpenFile(QString()));
  ScriptedUserDialogs dialogs;
  // The first answer leads into a folder that does not exist, so the save fails with a warning and
  // the set stays open and unsaved.
  dialogs.AnswerPath(DialogKind::SaveFile, Q(File("no-folder") / "a.vorpex_par")).Expect(DialogKind::Warning);
  EXPECT_FALSE(model.CloseAccepted());
  // The refused close must leave no trace: the second attempt asks for a path again, and this
  // answer can be written.
  dialogs.AnswerPath(DialogKind::SaveFile, Q(File("a.vorpex_par")));
  EXPECT_TRUE(model.CloseAccepted());
  EXPECT_TRUE(fs::exists(File("a.vorpex_par")));
  EXPECT_EQ(testing::ReadEditorLog(File("log.xml")).parameterFilePath, Q(File("a.vorpex_par")));
}

TEST_F(EditorWindowTest, AnUnwritableLogIsReported) {
  WriteFileBytes(File("set.vorpex_par"), ParameterDocument());
  options.LogPath = Q(File("no-folder") / "log.xml");
  EditorWindowViewModel model(options);
  int waits = 0;
  // Replaces the real pause between attempts, so the test counts the waits without spending the
  // time. The counter is captured by reference and therefore declared before the model.
  model.SetEditorLogSleep([&](int) { ++waits; });
  ASSERT_TRUE(model.OpenFile(Q(File("set.vorpex_par"))));
  EXPECT_TRUE(model.CloseAccepted()) << "the window closes all the same";
  EXPECT_FALSE(model.EditorLogWritten());
  // The number of waits is bounded: after five the model gives up, and the failure shows only in
  // EditorLogWritten, not in the answer to the close.
  EXPECT_EQ(waits, 5);
}

}  // namespace
}  // namespace VorpexGUI
