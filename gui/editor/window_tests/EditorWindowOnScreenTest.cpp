// The parameter editor's window on a real X server (tools/run-on-xvfb.sh,
// one 1920 x 1080 screen): typing into a field and closing at once, the
// layout switch and its window positions, the remembered tab and layout, and
// the info tooltip. Scripted dialogs, private settings and files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "gui/common/GuiStartUp.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/GraphicsDriver.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "parameters/ParameterFile.h"
#include "parameters/tests/support/ParameterTestSupport.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using testing::FindItems;
using testing::ScriptedUserDialogs;
using testing::VisibleItem;
namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Every wait ends at its event; the bound only stops a test that would
// otherwise hang, and holds on a loaded machine.
constexpr int kLimitMs = 60000;

// Processes events until `done` holds, at most `milliseconds`.
bool WaitFor(const std::function<bool()>& done, int milliseconds = kLimitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QTest::qWait(10);
  }
  return true;
}

// The engine of every test's window (main's): one for all, as in the
// program, which compiles the window files once.
QQmlEngine* g_SharedEngine = nullptr;
QQmlEngine& SharedEngine() { return *g_SharedEngine; }

QPoint Centre(const QQuickItem& item) {
  return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
}

// One editor window on a parameter file, as the edit modes build it.
class EditorOnScreen : public ::testing::Test {
 protected:
  EditorOnScreen() {
    std::ofstream(File("set.vorpex_par"), std::ios::binary) << Vorpex::testing::Document(
        "<Version><ParameterFileVersion>16 </ParameterFileVersion></Version>"
        "<Grid><DiamondWidth>5 </DiamondWidth></Grid>");
    options.Settings = &settings;
    options.StartedByAction = 1;
  }

  fs::path File(const char* name) const { return m_Folder.Path() / name; }

  // Builds the window and opens the file; null when it was not shown.
  QQuickWindow* Open() {
    controller = std::make_unique<EditorWindowController>(engine, options);
    controller->Show();
    if (controller->ViewModel() == nullptr || !controller->ViewModel()->OpenFile(Q(File("set.vorpex_par"))))
      return nullptr;
    QQuickWindow* window = controller->Window();
    if (window == nullptr || !QTest::qWaitForWindowExposed(window, kLimitMs)) return nullptr;
    KeepGraphicsDriverLoaded();
    // Activation helps the keyboard focus; without a window manager it may
    // not be reported, so the result is not required.
    window->requestActivate();
    (void)QTest::qWaitForWindowActive(window, 2000);
    return window;
  }

  // Clicks the first visible item with this object name.
  ::testing::AssertionResult Click(QQuickWindow& window, const QString& objectName) {
    QQuickItem* item = VisibleItem(window.contentItem(), objectName);
    if (item == nullptr) return ::testing::AssertionFailure() << "no visible " << objectName.toStdString();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, Centre(*item));
    return ::testing::AssertionSuccess();
  }

  QVariant Property(QQuickWindow& window, const char* objectName, const char* property) {
    const QList<QQuickItem*> found = FindItems(window.contentItem(), objectName);
    return found.isEmpty() ? QVariant() : found.front()->property(property);
  }

  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings{GuiSettingsPrefix()};
  EditorLaunchOptions options;
  QQmlEngine& engine = SharedEngine();
  std::unique_ptr<EditorWindowController> controller;

 private:
  Vorpex::Platform::testing::TempFolder m_Folder;
};

// The field commits as the window closes; the save question comes at once.
TEST_F(EditorOnScreen, TypedValueIsSavedWhenTheWindowClosesAtOnce) {
  QQuickWindow* window = Open();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Click(*window, "tabSheet6"));  // Grid
  QQuickItem* row = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (row = VisibleItem(window->contentItem(), "row:Diamond Width")) != nullptr; }));
  QQuickItem* field = VisibleItem(row, "valueField");
  ASSERT_NE(field, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, Centre(*field));
  ASSERT_TRUE(WaitFor([&] { return field->hasActiveFocus(); }));
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  for (const char key : {'0', '.', '3'}) QTest::keyClick(window, key);
  EXPECT_EQ(field->property("text").toString(), "0.3");

  ScriptedUserDialogs dialogs;
  dialogs.AnswerQuestion(true);
  window->close();
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Text, "Want to save your changes to this Vorpex Parameter File?");
  EXPECT_FALSE(window->isVisible());

  Vorpex::VyrVorpexParameters saved;
  saved.SetDefaults(Vorpex::kSystemTechnologyMask);
  ASSERT_TRUE(Vorpex::LoadParameterFile(File("set.vorpex_par").wstring(), saved));
  EXPECT_DOUBLE_EQ(saved.Grid.DiamondWidth.Value, 0.3);
}

// The field shows 4 significant digits: 2100.4 shows as the default's
// "2100", yet it is stored and changes the run, so the reset button lights;
// the button puts the default back.
TEST_F(EditorOnScreen, ResetLightsAfterAnEntryThatRoundsToTheDefaultsText) {
  QQuickWindow* window = Open();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Click(*window, "tabSheet0"));  // Machine
  QQuickItem* row = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (row = VisibleItem(window->contentItem(), "row:Build Envelope Maximum X")) != nullptr; }));
  QQuickItem* field = VisibleItem(row, "valueField");
  QQuickItem* reset = VisibleItem(row, "resetValueButton");
  ASSERT_TRUE(field != nullptr && reset != nullptr);
  EXPECT_FALSE(reset->isEnabled()) << "the file holds the default";
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, Centre(*field));
  ASSERT_TRUE(WaitFor([&] { return field->hasActiveFocus(); }));
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  for (const char key : {'2', '1', '0', '0', '.', '4'}) QTest::keyClick(window, key);
  QTest::keyClick(window, Qt::Key_Return);
  const Vorpex::VyrVorpexParameters& set = controller->ViewModel()->Parameters();
  EXPECT_EQ(set.Machine.RectangularBuildEnvelope.MaxX.Value, 2100.4);
  EXPECT_EQ(field->property("text").toString(), "2100");
  EXPECT_TRUE(reset->isEnabled());

  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, Centre(*reset));
  EXPECT_EQ(set.Machine.RectangularBuildEnvelope.MaxX.Value, 2100);
  EXPECT_FALSE(reset->isEnabled());
  ScriptedUserDialogs dialogs;  // back to the file's values: nothing is asked
  window->close();
}

struct LayoutStep {
  QPoint position;
  QSize size;
};

struct LayoutCase {
  const char* name;
  const char* remembered;  // "EditorIsFullScreen"
  LayoutStep opened, firstSwitch, secondSwitch;
};

class EditorLayoutSwitch : public EditorOnScreen, public ::testing::WithParamInterface<LayoutCase> {};

// One screen: the window goes to (100, 100) after the full-screen layout,
// else to (30, 30); the full-screen layout is 1510 x 900 on 1920 x 1080.
TEST_P(EditorLayoutSwitch, MovesTheWindowByThePreviousLayout) {
  const LayoutCase& c = GetParam();
  settings.SetValue(kEditorIsFullScreenKey, c.remembered);
  settings.SetValue(kEditorDefaultXKey, "640");
  settings.SetValue(kEditorDefaultYKey, "480");
  QQuickWindow* window = Open();
  ASSERT_NE(window, nullptr);
  const auto expect = [&](const LayoutStep& step, const char* when) {
    EXPECT_TRUE(WaitFor([&] { return window->position() == step.position && window->size() == step.size; }))
        << when << ": at " << window->x() << "," << window->y() << " size " << window->width() << "x"
        << window->height();
    EXPECT_EQ(window->minimumSize(), step.size) << when;
    EXPECT_EQ(window->maximumSize(), step.size) << when;
  };
  expect(c.opened, "opened");
  ASSERT_TRUE(Click(*window, "layoutToggle"));
  expect(c.firstSwitch, "first switch");
  ASSERT_TRUE(Click(*window, "layoutToggle"));
  expect(c.secondSwitch, "second switch");
}

const QSize kTabbed(784, 696);
const QSize kFullScreen(1510, 900);
const LayoutCase kLayoutCases[] = {
    {"FromTabbed", "0", {{30, 30}, kTabbed}, {{30, 30}, kFullScreen}, {{100, 100}, kTabbed}},
    {"FromFullScreen", "1", {{100, 100}, kFullScreen}, {{100, 100}, kTabbed}, {{30, 30}, kFullScreen}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EditorLayoutSwitch, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorOnScreen, RemembersTheTabAndTheLayout) {
  {
    QQuickWindow* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Property(*window, "tabbedView", "selectedTab").toInt(), 0);
    ASSERT_TRUE(Click(*window, "tabSheet3"));  // Top Connection
    ASSERT_TRUE(WaitFor([&] { return Property(*window, "tabbedView", "selectedTab").toInt() == 3; }));
    ASSERT_TRUE(Click(*window, "layoutToggle"));
    ASSERT_TRUE(WaitFor([&] { return window->size() == kFullScreen; }));
    window->close();  // the file is unchanged: nothing is asked
    EXPECT_FALSE(window->isVisible());
  }
  controller.reset();
  QQuickWindow* window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(WaitFor([&] { return window->size() == kFullScreen && window->position() == QPoint(100, 100); }));
  EXPECT_TRUE(Property(*window, "fullScreenView", "visible").toBool());
  EXPECT_EQ(Property(*window, "tabbedView", "selectedTab").toInt(), 3);
  ASSERT_TRUE(Click(*window, "layoutToggle"));
  EXPECT_TRUE(WaitFor([&] { return window->size() == kTabbed; }));
  EXPECT_NE(VisibleItem(window->contentItem(), "row:Contact Margin"), nullptr) << "the Top Connection rows";
  window->close();
}

// On the X server's fonts too, every label and combo box item of every tab
// shows whole, with the foundation's rows shown.
TEST_F(EditorOnScreen, TextsShowWholeInEveryTab) {
  QQuickWindow* window = Open();
  ASSERT_NE(window, nullptr);
  for (QObject* row : controller->ViewModel()->Tabs()[6]->GetRows()) {
    auto* model = qobject_cast<ParamRowViewModel*>(row);
    if (model != nullptr && model->ParamLabel() == "Platform Connection") model->SetValue("2");
  }
  for (int tab = 0; tab < 8; ++tab) {
    ASSERT_TRUE(testing::SelectTab(*window, tab));
    const QStringList cut = testing::CutRowTexts(*window);
    EXPECT_TRUE(cut.isEmpty()) << "tab " << tab << ": " << cut.join(", ").toStdString();
  }
  ASSERT_TRUE(testing::SelectTab(*window, 6));
  EXPECT_NE(VisibleItem(window->contentItem(), "row:Maximum Foundation Notch Height"), nullptr);
  window->close();
}

// The tooltip is rich text holding the row's texts and its picture.
TEST_F(EditorOnScreen, InfoButtonShowsTheTooltipWithThePicture) {
  QQuickWindow* window = Open();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Click(*window, "tabSheet6"));  // Grid
  QQuickItem* row = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (row = VisibleItem(window->contentItem(), "row:Diamond Width")) != nullptr; }));
  QQuickItem* info = VisibleItem(row, "infoButton");
  ASSERT_NE(info, nullptr);
  QTest::mouseMove(window, Centre(*info) + QPoint(2, 0));
  QTest::mouseMove(window, Centre(*info));
  ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); })) << "no tooltip";
  const QString tip = QToolTip::text();
  EXPECT_TRUE(tip.contains("<b>Diamond Width</b>")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("TIP:")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("<img src=\":/Images/ToolTipImages/Diamond Width.png\"/>")) << tip.toStdString();
  QToolTip::hideText();
  window->close();
}

}  // namespace
}  // namespace VorpexGUI

// The platform comes from the environment (xcb on the X server of
// tools/run-on-xvfb.sh, drawn through Mesa's OpenGL), not the offscreen one
// of the other front-end tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QString::fromLatin1(VorpexGUI::kOrganisationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(VorpexGUI::kApplicationName));
  VorpexGUI::InstallFontSubstitutions();
  VorpexGUI::InitialiseGuiResources();
  VorpexGUI::testing::TestApplication();  // the private settings folder
  QQmlEngine engine;
  VorpexGUI::g_SharedEngine = &engine;
  return RUN_ALL_TESTS();
}
