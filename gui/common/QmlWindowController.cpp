#include "gui/common/QmlWindowController.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThread>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/UserDialogs.h"
#include "gui/common/WindowPlacement.h"
#include "gui/common/WindowViewModelBase.h"

namespace VorpexGUI {

QmlWindowController::QmlWindowController(QQmlEngine& engine, const QUrl& source)
    : m_Engine(engine), m_Source(source) {}

QmlWindowController::~QmlWindowController() { Release(); }

QQuickWindow* QmlWindowController::Window() const { return qobject_cast<QQuickWindow*>(m_Window.get()); }

void QmlWindowController::SetCloseNotifier(ICloseNotifier* notifier) {
  m_CloseNotifier = notifier;
  if (m_ViewModel) m_ViewModel->SetCloseNotifier(notifier);
}

bool QmlWindowController::Build(std::unique_ptr<WindowViewModelBase> model,
                                const std::function<void(QQmlContext&)>& setProperties) {
  m_ViewModel = std::move(model);
  m_ViewModel->SetCloseNotifier(m_CloseNotifier);
  m_Context = std::make_unique<QQmlContext>(m_Engine.rootContext());
  setProperties(*m_Context);
  if (!BuildWindow()) {
    Release();
    return false;
  }
  m_Shown = true;
  return true;
}

bool QmlWindowController::BuildWindow() {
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
  // The window opens whole on its screen, frame included, smaller than its
  // layout's size where the screen is smaller (its rows scroll).
  if (QQuickWindow* quick = Window()) KeepFrameWithinScreen(*quick, FrameFit::MoveAndShrink);
  return true;
}

// The window first: its bindings read the context and the view model.
void QmlWindowController::Release() {
  m_Window.reset();
  m_Component.reset();
  m_Context.reset();
  m_ViewModel.reset();
  m_Shown = false;
}

}  // namespace VorpexGUI
