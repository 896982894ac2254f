// What the editor windows share: the remembered window state of a view model
// (with and without settings), the order of the close sequence, and the
// launcher that builds a QML window over the view model. A scripted view
// model stands for an editor's; private settings, offscreen platform.

#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/QmlWindowController.h"
#include "gui/common/WindowViewModelBase.h"
#include "gui/common/tests/support/GuiTestApplication.h"

namespace VorpexGUI {
namespace {

using Trace = std::vector<std::string>;

constexpr WindowStateKeys kKeys = {"TestDefaultX", "TestDefaultY", "TestSelectedTab", "TestIsFullScreen"};

// Answers the close question as told and traces the steps of the sequence.
class ScriptedViewModel : public WindowViewModelBase {
 public:
  ScriptedViewModel(QSettingsEx* settings, Trace& trace)
      : WindowViewModelBase(settings, kKeys, QStringLiteral("Test Window")), m_Trace(trace) {}

  void Show() { ShowWindow(); }
  bool allowClose = true;

 protected:
  bool ConfirmClose() override {
    m_Trace.push_back("confirm");
    return allowClose;
  }
  void OnWindowClosed() override { m_Trace.push_back("closed"); }

 private:
  Trace& m_Trace;
};

class TracingNotifier : public ICloseNotifier {
 public:
  explicit TracingNotifier(Trace& trace) : m_Trace(trace) {}
  void OnClose() override { m_Trace.push_back("notified"); }

 private:
  Trace& m_Trace;
};

class WindowBase : public ::testing::Test {
 protected:
  WindowBase() { testing::TestApplication(); }

  void Remember(const char* key, const QString& text) { settings.SetValue(key, text); }
  QString Remembered(const char* key) const { return settings.Value(key).toString(); }

  testing::ScopedSettingsFolder settingsFolder;
  QSettingsEx settings{GuiSettingsPrefix()};
  Trace trace;
};

TEST_F(WindowBase, WithoutSettingsTheDefaultsShowAndNothingIsStored) {
  Remember(kKeys.X, "640");
  ScriptedViewModel model(nullptr, trace);
  EXPECT_EQ(model.WindowX(), 200);
  EXPECT_EQ(model.WindowY(), 200);
  EXPECT_EQ(model.SelectedTab(), 0);
  EXPECT_FALSE(model.IsFullScreen());
  model.StoreWindowSettings(10, 20, 3, true);
  EXPECT_EQ(Remembered(kKeys.X), "640");
  EXPECT_EQ(Remembered(kKeys.Y), "");
}

// Each key alone: a value that is no number falls back to its default, the
// other keys are read as stored.
TEST_F(WindowBase, AValueThatIsNoNumberFallsBackToItsDefaultAlone) {
  const char* const keys[] = {kKeys.X, kKeys.Y, kKeys.SelectedTab, kKeys.IsFullScreen};
  for (const char* broken : keys) {
    SCOPED_TRACE(broken);
    ScriptedViewModel(&settings, trace).StoreWindowSettings(-40, 900, 5, true);
    Remember(broken, "wide");
    const ScriptedViewModel model(&settings, trace);
    EXPECT_EQ(model.WindowX(), broken == kKeys.X ? 200 : -40);
    EXPECT_EQ(model.WindowY(), broken == kKeys.Y ? 200 : 900);
    EXPECT_EQ(model.SelectedTab(), broken == kKeys.SelectedTab ? 0 : 5);
    EXPECT_EQ(model.IsFullScreen(), broken != kKeys.IsFullScreen);
  }
}

struct CloseCase {
  const char* name;
  bool allowClose;
  bool withNotifier;
  Trace expected;
};

class WindowBaseClose : public WindowBase, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WindowBaseClose, AskFirstThenHideTellAndFinish) {
  const CloseCase& c = GetParam();
  ScriptedViewModel model(&settings, trace);
  TracingNotifier notifier(trace);
  if (c.withNotifier) model.SetCloseNotifier(&notifier);
  model.allowClose = c.allowClose;
  model.Show();
  EXPECT_EQ(model.CloseAccepted(), c.allowClose);
  EXPECT_EQ(model.WindowVisible(), !c.allowClose);
  EXPECT_EQ(trace, c.expected);
}

const CloseCase kCloseCases[] = {
    {"Refused", false, true, {"confirm"}},
    {"Accepted", true, true, {"confirm", "notified", "closed"}},
    {"AcceptedWithoutNotifier", true, false, {"confirm", "closed"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowBaseClose, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A launcher of the scripted view model over a test window.
class ScriptedController : public QmlWindowController {
 public:
  ScriptedController(QQmlEngine& engine, QSettingsEx& settings, Trace& trace)
      : QmlWindowController(engine, QUrl("qrc:/QMLTest/ViewModelWindow.qml")), m_Settings(settings), m_Trace(trace) {}

  void Show() {
    if (ViewModel() != nullptr) return;
    auto model = std::make_unique<ScriptedViewModel>(&m_Settings, m_Trace);
    QObject* root = model.get();
    Build(std::move(model), [root](QQmlContext& context) { context.setContextProperty("rootModel", root); });
  }
  ScriptedViewModel* ViewModel() const { return static_cast<ScriptedViewModel*>(BaseViewModel()); }

 private:
  QSettingsEx& m_Settings;
  Trace& m_Trace;
};

// The window reads the view model's properties, shows when it does, and
// closes through the close sequence; a notifier set after the window was
// built reaches the view model.
TEST_F(WindowBase, ControllerWindowFollowsTheViewModel) {
  Remember(kKeys.X, "70");
  Remember(kKeys.Y, "90");
  QQmlEngine engine;
  ScriptedController controller(engine, settings, trace);
  controller.Show();
  ASSERT_TRUE(controller.Shown());
  QQuickWindow* window = controller.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Test Window");
  EXPECT_EQ(window->position(), QPoint(70, 90));
  EXPECT_FALSE(window->isVisible());
  TracingNotifier notifier(trace);
  controller.SetCloseNotifier(&notifier);

  controller.ViewModel()->Show();
  EXPECT_TRUE(window->isVisible());
  controller.ViewModel()->allowClose = false;
  window->close();
  EXPECT_TRUE(window->isVisible()) << "a refused close keeps the window open";
  controller.ViewModel()->allowClose = true;
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(trace, Trace({"confirm", "confirm", "notified", "closed"}));
  EXPECT_EQ(Remembered(kKeys.SelectedTab), "1");
  EXPECT_EQ(Remembered(kKeys.IsFullScreen), "1");
}

}  // namespace
}  // namespace VorpexGUI
