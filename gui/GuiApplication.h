#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "gui/editor/EditorLog.h"
#include "parameters/Parameters.h"

class QQmlApplicationEngine;

namespace VorpexGUI {

class AboutWindowViewModel;
class EditorWindowController;
class ProcessingOperator;
class QSettingsEx;
class QuitOnSignals;
class SettingsWindowController;
class StandaloneViewModel;

enum class GuiMode {
  MainWindow,
  InvalidArguments,
  Usage,
  Register,
  Unregister,
  Validate,
  Check,
  Edit,
  EditDefaults,
};

// "MainWindow", "InvalidArguments", ...: for test traces.
const char* GuiModeName(GuiMode mode);

// Why a command line is invalid.
enum class ArgumentFault {
  None,
  NoSuchSource,   // the first argument is no option and names no existing file or folder
  UnknownAction,  // "/a:" with another name than the four actions
  UnknownOption,  // a later argument carries none of the options
};

// What the command line asks for.
struct CommandLine {
  GuiMode Mode = GuiMode::MainWindow;
  ArgumentFault Fault = ArgumentFault::None;  // with GuiMode::InvalidArguments
  QString FaultyArgument;                     // the argument the fault names
  QString ParameterSource;  // the first argument when it names an existing file or folder
  QString LogPath;          // the text after "/l:"
  bool Metric = true;       // "/i" clears it
  bool SaveAsDisabled = false;  // "/dsa"
};

// True when the path names an existing file or folder.
using ExistsTest = std::function<bool(const QString& path)>;

// The usage text of "/h", "/?", "-h" and "--help".
QString UsageText();

// What "Invalid command line arguments!" says about the command line: the
// argument at fault and how to see the usage.
QString InvalidArgumentsText(const CommandLine& commandLine);

// The program: owns the Qt application (unless one existed before it), the
// QML engine, the settings, the editor log record and the windows, and runs
// the one mode its command line chose. GUI thread only.
//
// Exit codes of Run: 0 done; -1 (255 for the shell) invalid arguments, or
// the settings could not be written by "/reg" or "/unreg"; 2 the editor log
// of "/a:validate", "/a:check" or of an edit mode was not written, the edit
// mode's parameter source could not be opened, or no window could be shown;
// otherwise the event loop's result.
class GuiApplication {
 public:
  // Makes a QApplication when the mode shows windows, or boxes while a
  // display is available, and a QCoreApplication otherwise; an application
  // that exists already is used as it is. argc and argv must outlive the
  // object.
  GuiApplication(int& argc, char** argv, CommandLine commandLine);
  ~GuiApplication();
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;

  int Run();

  // A pure function of the arguments (element 0 is the program) and the
  // exists test; see the usage text for the options.
  static CommandLine ParseCommandLine(const QStringList& arguments, const ExistsTest& exists);

  // Windows and boxes can be shown to the user: the Qt platform that
  // QT_QPA_PLATFORM names (xcb, Qt's default, when it is not set) is neither
  // "offscreen" nor "minimal", and its display answers (an X server at
  // DISPLAY, within a few seconds: one that never answers counts as none,
  // and so does one that cannot be asked for want of a process to ask it; a
  // Wayland compositor at WAYLAND_DISPLAY).
  static bool DisplayAvailable();
  // The modes that run an event loop with windows.
  static bool ShowsWindows(GuiMode mode);

  const CommandLine& Options() const { return m_CommandLine; }
  const ParameterEditorLogInfo& EditorLogInfo() const { return m_LogInfo; }
  // Replaces the waits between attempts to write the editor log (tests).
  void SetEditorLogSleep(ParameterEditorLoggerInfoFile::SleepFunction sleep) { m_LogSleep = std::move(sleep); }

  // What main-window mode built; null in the other modes (the editor's
  // controller also in the edit modes). For tests and the screenshot tool.
  StandaloneViewModel* MainViewModel() const { return m_StandaloneViewModel.get(); }
  EditorWindowController* EditorController() const { return m_EditorWindowController.get(); }
  SettingsWindowController* SettingsController() const { return m_SettingsWindowController.get(); }
  ProcessingOperator* Processing() const { return m_ProcessingOperator.get(); }

 private:
  int ShowUsage();
  int ShowInvalidArguments();
  int RegisterInstallFolder();
  int UnregisterInstallFolder();
  int ValidateParameterFile();
  int CheckParameterFile();
  int EditParameterFile(bool editingDefaults);
  void StartStandaloneWindow();
  // Makes the About view model once, as "aboutWindowVM", with its hidden window.
  void LoadAboutWindow();
  // False at once for an empty log path.
  bool WriteEditorLog();
  bool HasWidgets() const;

  std::unique_ptr<QCoreApplication> m_OwnedApplication;
  // Main-window mode, from the start of its event loop: it stays while a
  // batch that a signal ended comes to its end.
  std::unique_ptr<QuitOnSignals> m_QuitOnSignals;
  std::unique_ptr<StandaloneViewModel> m_StandaloneViewModel;
  std::unique_ptr<EditorWindowController> m_EditorWindowController;
  std::unique_ptr<SettingsWindowController> m_SettingsWindowController;
  std::unique_ptr<AboutWindowViewModel> m_AboutWindowViewModel;
  std::unique_ptr<ProcessingOperator> m_ProcessingOperator;
  std::unique_ptr<QSettingsEx> m_Settings;
  Vorpex::TechnologyMask m_TechnologyMask = Vorpex::kSystemTechnologyMask;
  QString m_Version;
  CommandLine m_CommandLine;
  ParameterEditorLogInfo m_LogInfo;
  ParameterEditorLoggerInfoFile::SleepFunction m_LogSleep;
  bool m_MainWindowLoaded = false;
  std::unique_ptr<QQmlApplicationEngine> m_Engine;
};

// The program's entry: parses the command line (arguments are UTF-8) before
// any application object exists, then builds and runs GuiApplication.
// `prepare`, when given (a test's driver of the program), runs once the
// application is built and before its mode runs; a result other than 0 ends
// the program with that exit code instead.
int RunGuiProgram(int argc, char** argv, const std::function<int(GuiApplication&)>& prepare = {});

}  // namespace VorpexGUI
