#pragma once

#include <QString>
#include <cstdint>

#include "gui/common/QmlWindowController.h"
#include "gui/editor/EditorLog.h"
#include "parameters/Parameters.h"

class QQmlContext;
class QQmlEngine;

namespace VorpexGUI {

class QSettingsEx;
class EditorWindowViewModel;

// How the application starts the parameter editor.
struct EditorLaunchOptions {
  QSettingsEx* Settings = nullptr;  // not owned
  Vorpex::TechnologyMask TechnologyMask = Vorpex::kSystemTechnologyMask;
  ParameterEditorLogInfo* LogInfo = nullptr;  // not owned
  QString ParameterFilePath;  // opened by the caller through the view model
  QString LogPath;            // "/l:" value; empty: no editor log
  uint8_t StartedByAction = 0;  // 1 for /a:edit and /a:editd
  uint8_t Metric = 1;           // 0 with /i
  uint8_t SaveAsDisabled = 0;   // /dsa
  uint8_t EditingDefaults = 0;  // /a:editd
};

// Sets the editor window's context properties on `context` for `model`
// (both not owned; the model must outlive the context's use): "rootModel",
// "saveLoadVM", "tabModel", "defaultComboList", "<prefix>ParamsVM" and
// "<prefix>ParamsRowsVM" for the prefixes "machine", "material",
// "pointDistribution", "topConnection", "bottomConnection", "connection",
// "grid" and "slicing", and the combo lists "machineParamsPlatfromTypes",
// "materialParamsTypes", "gridParamsFoundationTypes" and
// "slicePositionTypes" (the items of the first combo-box row of the
// Machine, Material, Grid and Slicing tab; empty when there is none).
void SetEditorContextProperties(QQmlContext& context, EditorWindowViewModel& model);

// Builds the parameter editor's window: its view model, a child context of
// the engine's root context with the window's context properties, and the
// window from "qrc:/QML/ParameterEditorWindow.qml". The window stays hidden
// until the view model opens a file (ViewModel()->OpenFile). GUI thread only.
class EditorWindowController : public QmlWindowController {
 public:
  // `engine` must outlive the object; its root context should hold
  // "aboutWindowVM" for the window's About button.
  EditorWindowController(QQmlEngine& engine, const EditorLaunchOptions& options);
  ~EditorWindowController();

  // Builds the view model and the window on the first call. Outside the edit
  // modes the units come from the GUI settings profile named by
  // "SettingsFilePath" (Units 0: millimetres) each time; when they differ
  // from those of the window built before, the view model and the window are
  // built again. A missing or unreadable profile keeps the units. When the
  // window cannot be made, a critical box titled "Vorpex" shows the QML
  // errors, and the view model and the window are released again.
  void Show();
  // Null until Show built it.
  EditorWindowViewModel* ViewModel() const;
  const EditorLaunchOptions& Options() const { return m_Options; }

  // Replaces the waits between attempts to write the editor log (tests).
  void SetEditorLogSleep(ParameterEditorLoggerInfoFile::SleepFunction sleep);

 private:
  EditorLaunchOptions m_Options;
  ParameterEditorLoggerInfoFile::SleepFunction m_LogSleep;
};

}  // namespace VorpexGUI
