#pragma once

#include "gui/common/QmlWindowController.h"

class QQmlContext;
class QQmlEngine;

namespace VorpexGUI {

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
class SettingsWindowController : public QmlWindowController {
 public:
  // `engine` and `settings` (not owned) must outlive the object.
  SettingsWindowController(QQmlEngine& engine, QSettingsEx* settings);
  ~SettingsWindowController();

  // Builds the view model and the window unless they exist. When the window
  // cannot be made, a critical box titled "Vorpex" shows the QML errors, and
  // the view model is released again (the next call tries again).
  void Show();
  // Null until Show built it.
  SettingsWindowViewModel* ViewModel() const;

 private:
  QSettingsEx* m_Settings;
};

}  // namespace VorpexGUI
