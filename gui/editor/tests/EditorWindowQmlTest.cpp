// The editor window's QML with the real view model, under the offscreen
// platform: it loads without a QML warning in both layouts.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/tests/support/GuiTestApplication.h"
#include "gui/common/tests/support/QmlWindowTest.h"
#include "gui/common/tests/support/ScriptedUserDialogs.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"

namespace VorpexGUI {
namespace {

struct LayoutCase {
  const char* name;
  const char* remembered;  // "EditorIsFullScreen"; null: not set
  bool editingDefaults;
  bool fullScreen;
};

class EditorWindowQml : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EditorWindowQml, LoadsWithoutWarnings) {
  const LayoutCase& c = GetParam();
  testing::ScopedSettingsFolder folder;
  QSettingsEx settings(GuiSettingsPrefix());
  if (c.remembered != nullptr) settings.setValue(settings.Key("EditorIsFullScreen"), c.remembered);
  EditorLaunchOptions options;
  options.Settings = &settings;
  options.StartedByAction = 1;
  options.EditingDefaults = c.editingDefaults ? 1 : 0;
  EditorWindowViewModel model(options);
  ASSERT_TRUE(model.OpenFile(""));

  testing::QmlWindowTest qml;
  SetEditorContextProperties(qml.Context(), model);
  ASSERT_TRUE(qml.Load(QUrl("qrc:/QML/ParameterEditorWindow.qml")));
  QQuickWindow* window = qml.Window();
  EXPECT_EQ(window->title(), "Edit Parameter File");
  EXPECT_EQ(window->modality(), Qt::ApplicationModal);
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(window->size(), window->minimumSize());
  if (!c.fullScreen) {
    EXPECT_EQ(window->size(), QSize(784, 696));
  }
  auto* tabbed = window->findChild<QQuickItem*>("tabbedView");
  auto* full = window->findChild<QQuickItem*>("fullScreenView");
  ASSERT_NE(tabbed, nullptr);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(tabbed->isVisible(), !c.fullScreen);
  EXPECT_EQ(full->isVisible(), c.fullScreen);
}

const LayoutCase kLayouts[] = {
    {"FirstStart", nullptr, false, false},
    {"FullScreen", "1", false, true},
    {"EditingDefaultsFullScreen", "1", true, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, EditorWindowQml, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VorpexGUI
