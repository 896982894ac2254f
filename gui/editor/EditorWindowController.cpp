#include "gui/editor/EditorWindowController.h"

#include <QQmlContext>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/common/QSettingsEx.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/editor/TabbedWindowContext.h"

namespace VorpexGUI {

namespace {

constexpr char kWindowSource[] = "qrc:/QML/ParameterEditorWindow.qml";

// The context property prefix of each tab, in tab order.
constexpr const char* const kTabPrefixes[] = {
    "machine", "material", "pointDistribution", "topConnection", "bottomConnection", "connection", "grid", "slicing",
};

// The combo lists: the name and the tab whose first combo-box row gives it.
constexpr TabComboList kComboLists[] = {
    {"machineParamsPlatfromTypes", 0},
    {"materialParamsTypes", 1},
    {"gridParamsFoundationTypes", 6},
    {"slicePositionTypes", 7},
};

// The units of the GUI settings profile named by "SettingsFilePath": true for
// millimetres (Units 0); `current` when there is no profile or it cannot be read.
bool ProfileMetric(QSettingsEx* settings, bool current) {
  if (settings == nullptr) return current;
  const QString path = settings->Value(QStringLiteral("SettingsFilePath")).toString();
  if (path.isEmpty()) return current;
  GuiSettingsRecord record;
  if (!ParametersFile(record).Load(path.toStdWString())) return current;
  return record.Units == 0;
}

}  // namespace

void SetEditorContextProperties(QQmlContext& context, EditorWindowViewModel& model) {
  SetTabbedWindowContextProperties(context, model, model.SaveLoad(), model.TabNames(), model.Tabs(), kTabPrefixes,
                                   kComboLists);
}

EditorWindowController::EditorWindowController(QQmlEngine& engine, const EditorLaunchOptions& options)
    : QmlWindowController(engine, QUrl(QString::fromLatin1(kWindowSource))), m_Options(options) {}

EditorWindowController::~EditorWindowController() = default;

EditorWindowViewModel* EditorWindowController::ViewModel() const {
  return static_cast<EditorWindowViewModel*>(BaseViewModel());
}

void EditorWindowController::SetEditorLogSleep(ParameterEditorLoggerInfoFile::SleepFunction sleep) {
  m_LogSleep = std::move(sleep);
  if (ViewModel() != nullptr) ViewModel()->SetEditorLogSleep(m_LogSleep);
}

void EditorWindowController::Show() {
  if (m_Options.StartedByAction == 0) {
    // The profile may have changed since the last Show.
    const bool metric = ProfileMetric(m_Options.Settings, m_Options.Metric != 0);
    m_Options.Metric = metric ? 1 : 0;
    if (ViewModel() != nullptr && ViewModel()->Metric() != metric) Release();
  }
  if (ViewModel() != nullptr) return;

  auto model = std::make_unique<EditorWindowViewModel>(m_Options);
  if (m_LogSleep) model->SetEditorLogSleep(m_LogSleep);
  EditorWindowViewModel& built = *model;
  Build(std::move(model), [&built](QQmlContext& context) { SetEditorContextProperties(context, built); });
}

}  // namespace VorpexGUI
