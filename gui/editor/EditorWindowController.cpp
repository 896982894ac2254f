#include "gui/editor/EditorWindowController.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/UserDialogs.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/editor/SaveLoadModels.h"

namespace VorpexGUI {

namespace {

constexpr char kWindowSource[] = "qrc:/QML/ParameterEditorWindow.qml";

// The context property prefix of each tab, in tab order.
constexpr const char* kTabPrefixes[] = {
    "machine", "material", "pointDistribution", "topConnection", "bottomConnection", "connection", "grid", "slicing",
};

// The combo lists: the name and the tab whose first combo-box row gives it.
struct ComboList {
  const char* Name;
  int Tab;
};
constexpr ComboList kComboLists[] = {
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

QStringList FirstComboItems(const CategoryViewModel& tab) {
  for (QObject* object : tab.GetRows()) {
    auto* row = qobject_cast<ParamRowViewModel*>(object);
    if (row != nullptr && row->IsComboBox()) return row->GetComboItems();
  }
  return {};
}

}  // namespace

void SetEditorContextProperties(QQmlContext& context, EditorWindowViewModel& model) {
  context.setContextProperty(QStringLiteral("rootModel"), &model);
  context.setContextProperty(QStringLiteral("saveLoadVM"), model.SaveLoad());
  context.setContextProperty(QStringLiteral("tabModel"), model.TabNames());
  context.setContextProperty(QStringLiteral("defaultComboList"), QStringList());
  const auto& tabs = model.Tabs();
  for (size_t i = 0; i < tabs.size() && i < std::size(kTabPrefixes); ++i) {
    const QString prefix = QString::fromLatin1(kTabPrefixes[i]);
    context.setContextProperty(prefix + QStringLiteral("ParamsVM"), tabs[i].get());
    context.setContextProperty(prefix + QStringLiteral("ParamsRowsVM"), QVariant::fromValue(tabs[i]->GetRows()));
  }
  for (const ComboList& list : kComboLists) {
    const QStringList items =
        static_cast<size_t>(list.Tab) < tabs.size() ? FirstComboItems(*tabs[list.Tab]) : QStringList();
    context.setContextProperty(QString::fromLatin1(list.Name), items);
  }
}

EditorWindowController::EditorWindowController(QQmlEngine& engine, const EditorLaunchOptions& options)
    : m_Engine(engine), m_Options(options), m_Source(QString::fromLatin1(kWindowSource)) {}

EditorWindowController::~EditorWindowController() { Release(); }

QQuickWindow* EditorWindowController::Window() const { return qobject_cast<QQuickWindow*>(m_Window.get()); }

void EditorWindowController::SetCloseNotifier(ICloseNotifier* notifier) {
  m_CloseNotifier = notifier;
  if (m_ViewModel) m_ViewModel->SetCloseNotifier(notifier);
}

void EditorWindowController::SetEditorLogSleep(ParameterEditorLoggerInfoFile::SleepFunction sleep) {
  m_LogSleep = std::move(sleep);
  if (m_ViewModel) m_ViewModel->SetEditorLogSleep(m_LogSleep);
}

void EditorWindowController::Show() {
  if (m_Options.StartedByAction == 0) {
    // The profile may have changed since the last Show.
    const bool metric = ProfileMetric(m_Options.Settings, m_Options.Metric != 0);
    m_Options.Metric = metric ? 1 : 0;
    if (m_ViewModel && m_ViewModel->Metric() != metric) Release();
  }
  if (m_ViewModel) return;

  m_ViewModel = std::make_unique<EditorWindowViewModel>(m_Options);
  m_ViewModel->SetCloseNotifier(m_CloseNotifier);
  if (m_LogSleep) m_ViewModel->SetEditorLogSleep(m_LogSleep);
  m_Context = std::make_unique<QQmlContext>(m_Engine.rootContext());
  SetEditorContextProperties(*m_Context, *m_ViewModel);
  if (!BuildWindow()) {
    Release();
    return;
  }
  m_Shown = true;
}

bool EditorWindowController::BuildWindow() {
  m_Component = std::make_unique<QQmlComponent>(&m_Engine, m_Source, QQmlComponent::PreferSynchronous);
  // Files of the resource tree load synchronously; others may take a while.
  while (m_Component->isLoading()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(10);
  }
  QObject* window = m_Component->isReady() ? m_Component->create(m_Context.get()) : nullptr;
  if (window == nullptr) {
    UserDialogs().Critical(QString::fromLatin1(kProductName), m_Component->errorString());
    return false;
  }
  QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
  m_Window.reset(window);
  return true;
}

// The window first: its bindings read the context and the view model.
void EditorWindowController::Release() {
  m_Window.reset();
  m_Component.reset();
  m_Context.reset();
  m_ViewModel.reset();
  m_Shown = false;
}

}  // namespace VorpexGUI
