#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

#include "gui/GuiApplication.h"
#include "gui/StandaloneViewModel.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"

namespace VorpexGUI {
namespace {

TEST(MainWindow, LoadsWithoutWarnings) {
  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings(GuiSettingsPrefix());
  StandaloneViewModel model(MakeVersionString(), Vorpex::kSystemTechnologyMask, &settings);
  testing::QmlWindowTest qml;
  qml.SetContextProperty("rootModel", &model);
  ASSERT_TRUE(qml.Load(QUrl("qrc:/QML/StandaloneWindow.qml")));
  EXPECT_EQ(qml.Window()->title(), "Veltrane Vorpex 7.3.0.176");
  EXPECT_EQ(qml.Window()->size(), QSize(640, 224));
  EXPECT_EQ(qml.Window()->minimumSize(), qml.Window()->maximumSize());
}

// Main-window mode builds its window while the application is made.
TEST(MainWindow, MainWindowModeShowsTheWindowWithTheProgramIcon) {
  testing::ScopedSettingsFolder settingsFolder;
  int argc = 1;
  char name[] = "VorpexGUI";
  char* argv[] = {name, nullptr};
  GuiApplication application(argc, argv, CommandLine{});
  QQuickWindow* shown = nullptr;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->objectName() == "StandaloneWindow") shown = qobject_cast<QQuickWindow*>(window);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->title(), "Veltrane Vorpex 7.3.0.176");
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

}  // namespace
}  // namespace VorpexGUI
