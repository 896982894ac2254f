#pragma once

#include <QString>
#include <cstdint>

#include "parameters/Parameters.h"

class QQmlEngine;

namespace VorpexGUI {

class QSettingsEx;
class EditorWindowViewModel;
struct ParameterEditorLogInfo;

// Told when the editor window closes; the main window rereads its file rows.
class ICloseNotifier {
 public:
  virtual ~ICloseNotifier() = default;
  virtual void OnClose() = 0;
};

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

// Builds the editor window on its first Show. The window and its view model
// are not part of the front end yet: Show builds nothing and ViewModel()
// stays null, so callers treat the editor as unavailable.
class EditorWindowController {
 public:
  EditorWindowController(QQmlEngine& engine, const EditorLaunchOptions& options);
  ~EditorWindowController();
  EditorWindowController(const EditorWindowController&) = delete;
  EditorWindowController& operator=(const EditorWindowController&) = delete;

  void Show();
  bool Shown() const { return m_Shown; }
  // Null until the window exists.
  EditorWindowViewModel* ViewModel() const { return nullptr; }
  void SetCloseNotifier(ICloseNotifier* notifier) { m_CloseNotifier = notifier; }
  const EditorLaunchOptions& Options() const { return m_Options; }

 private:
  QQmlEngine& m_Engine;
  EditorLaunchOptions m_Options;
  ICloseNotifier* m_CloseNotifier = nullptr;
  bool m_Shown = false;
};

}  // namespace VorpexGUI
