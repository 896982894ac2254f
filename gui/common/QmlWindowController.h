#pragma once

#include <QUrl>
#include <functional>
#include <memory>

class QObject;
class QQmlComponent;
class QQmlContext;
class QQmlEngine;
class QQuickWindow;

namespace VorpexGUI {

class ICloseNotifier;
class WindowViewModelBase;

// What the launchers of the editor windows share: a window view model
// (owned), a child context of the engine's root context holding the
// window's context properties, and the window made from a QML file in that
// context. The window stays hidden until the view model shows it, and its
// frame stays within its screen's free area, the window made smaller where
// its size does not fit (KeepFrameWithinScreen, MoveAndShrink). GUI thread
// only.
class QmlWindowController {
 public:
  QmlWindowController(const QmlWindowController&) = delete;
  QmlWindowController& operator=(const QmlWindowController&) = delete;

  bool Shown() const { return m_Shown; }
  // The child context and the window; null until built.
  QQmlContext* Context() const { return m_Context.get(); }
  QQuickWindow* Window() const;
  // Not owned; handed to the view model, now and whenever one is built.
  void SetCloseNotifier(ICloseNotifier* notifier);

  // Another window file (tests).
  void SetWindowSource(const QUrl& source) { m_Source = source; }

 protected:
  // `engine` must outlive the object; `source` is the window's QML file.
  QmlWindowController(QQmlEngine& engine, const QUrl& source);
  ~QmlWindowController();

  // Takes `model` as the view model, gives it the close notifier, makes the
  // child context, lets `setProperties` fill it and makes the window from the
  // window file, waiting while the file loads. When the window cannot be
  // made, a critical box titled "Vorpex" shows the QML errors, everything is
  // released again and the result is false; else the shown flag is set.
  bool Build(std::unique_ptr<WindowViewModelBase> model, const std::function<void(QQmlContext&)>& setProperties);
  // Null until Build made it.
  WindowViewModelBase* BaseViewModel() const { return m_ViewModel.get(); }
  // Drops the window, the context and the view model; clears the shown flag.
  void Release();

 private:
  bool BuildWindow();

  QQmlEngine& m_Engine;
  bool m_Shown = false;
  ICloseNotifier* m_CloseNotifier = nullptr;
  std::unique_ptr<WindowViewModelBase> m_ViewModel;
  std::unique_ptr<QQmlContext> m_Context;
  std::unique_ptr<QQmlComponent> m_Component;
  std::unique_ptr<QObject> m_Window;
  QUrl m_Source;
};

}  // namespace VorpexGUI
