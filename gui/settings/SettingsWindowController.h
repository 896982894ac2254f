#pragma once

#include <QUrl>
#include <memory>

class QObject;
class QQmlComponent;
class QQmlContext;
class QQmlEngine;
class QQuickWindow;

namespace VorpexGUI {

class ICloseNotifier;
class QSettingsEx;
class SettingsWindowViewModel;

// Sets the settings editor's context properties on `context` for `model`
// (both not owned): "rootModel", "saveLoadVM", "tabModel" ("Input",
// "Output", "Processing"), "defaultComboList" (empty), "inputParamsVM",
// "inputParamsRowsVM", "inputUnitsTypes", "outputParamsVM",
// "outputParamsRowsVM", "outputFormatTypes", "processingParamsVM" and
// "processingParamsRowsVM". The combo lists are the items of the first
// combo-box row of the Input and the Output tab.
void SetSettingsContextProperties(QQmlContext& context, SettingsWindowViewModel& model);

// Builds the settings editor's window: its view model, a child context of
// the engine's root context with the window's context properties, and the
// window from "qrc:/QML/SettingsEditorWindow.qml". The window stays hidden
// until the view model opens a file (ViewModel()->OpenFile). GUI thread only.
class SettingsWindowController {
 public:
  // `engine` and `settings` (not owned) must outlive the object.
  SettingsWindowController(QQmlEngine& engine, QSettingsEx* settings);
  ~SettingsWindowController();
  SettingsWindowController(const SettingsWindowController&) = delete;
  SettingsWindowController& operator=(const SettingsWindowController&) = delete;

  // Builds the view model and the window unless they exist. When the window
  // cannot be made, a critical box titled "Vorpex" shows the QML errors, and
  // the view model is released again (the next call tries again).
  void Show();
  bool Shown() const { return m_Shown; }
  // Null until Show built it.
  SettingsWindowViewModel* ViewModel() const { return m_ViewModel.get(); }
  QQmlContext* Context() const { return m_Context.get(); }
  QQuickWindow* Window() const;
  // Not owned; handed to the view model.
  void SetCloseNotifier(ICloseNotifier* notifier);

  // Another window file (tests).
  void SetWindowSource(const QUrl& source) { m_Source = source; }

 private:
  bool BuildWindow();
  void Release();

  QQmlEngine& m_Engine;
  QSettingsEx* m_Settings;
  bool m_Shown = false;
  ICloseNotifier* m_CloseNotifier = nullptr;
  std::unique_ptr<SettingsWindowViewModel> m_ViewModel;
  std::unique_ptr<QQmlContext> m_Context;
  std::unique_ptr<QQmlComponent> m_Component;
  std::unique_ptr<QObject> m_Window;
  QUrl m_Source;
};

}  // namespace VorpexGUI
