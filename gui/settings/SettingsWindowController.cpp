#include "gui/settings/SettingsWindowController.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/UserDialogs.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/SaveLoadModels.h"
#include "gui/settings/SettingsWindowViewModel.h"

namespace VorpexGUI {

namespace {

constexpr char kWindowSource[] = "qrc:/QML/SettingsEditorWindow.qml";

// The context property prefix of each shown tab, in tab order.
constexpr const char* kTabPrefixes[] = {"input", "output", "processing"};

QStringList FirstComboItems(const CategoryViewModel& tab) {
  for (QObject* object : tab.GetRows()) {
    auto* row = qobject_cast<ParamRowViewModel*>(object);
    if (row != nullptr && row->IsComboBox()) return row->GetComboItems();
  }
  return {};
}

}  // namespace

void SetSettingsContextProperties(QQmlContext& context, SettingsWindowViewModel& model) {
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
  context.setContextProperty(QStringLiteral("inputUnitsTypes"),
                             tabs.size() > 0 ? FirstComboItems(*tabs[0]) : QStringList());
  context.setContextProperty(QStringLiteral("outputFormatTypes"),
                             tabs.size() > 1 ? FirstComboItems(*tabs[1]) : QStringList());
}

SettingsWindowController::SettingsWindowController(QQmlEngine& engine, QSettingsEx* settings)
    : m_Engine(engine), m_Settings(settings), m_Source(QString::fromLatin1(kWindowSource)) {}

SettingsWindowController::~SettingsWindowController() { Release(); }

QQuickWindow* SettingsWindowController::Window() const { return qobject_cast<QQuickWindow*>(m_Window.get()); }

void SettingsWindowController::SetCloseNotifier(ICloseNotifier* notifier) {
  m_CloseNotifier = notifier;
  if (m_ViewModel) m_ViewModel->SetCloseNotifier(notifier);
}

void SettingsWindowController::Show() {
  if (m_ViewModel) return;
  m_ViewModel = std::make_unique<SettingsWindowViewModel>(m_Settings);
  m_ViewModel->SetCloseNotifier(m_CloseNotifier);
  m_Context = std::make_unique<QQmlContext>(m_Engine.rootContext());
  SetSettingsContextProperties(*m_Context, *m_ViewModel);
  if (!BuildWindow()) {
    Release();
    return;
  }
  m_Shown = true;
}

bool SettingsWindowController::BuildWindow() {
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
void SettingsWindowController::Release() {
  m_Window.reset();
  m_Component.reset();
  m_Context.reset();
  m_ViewModel.reset();
  m_Shown = false;
}

}  // namespace VorpexGUI
