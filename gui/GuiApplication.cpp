#include "gui/GuiApplication.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "gui/AboutWindowViewModel.h"
#include "gui/FileRowViewModel.h"
#include "gui/QuitOnSignals.h"
#include "gui/StandaloneViewModel.h"
#include "gui/batch/ProcessingOperator.h"
#include "gui/common/GraphicsDriver.h"
#include "gui/common/GuiStartUp.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/ProgramLines.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/UserDialogs.h"
#include "gui/common/WindowPlacement.h"
#include "gui/editor/EditorWindowController.h"
#include "gui/editor/EditorWindowViewModel.h"
#include "gui/settings/SettingsWindowController.h"
#include "gui/settings/SettingsWindowViewModel.h"
#include "parameters/ParameterFile.h"
#include "platform/ChildAnswer.h"
#include "platform/FileReplacement.h"
#include "platform/FileSizeLimit.h"
#include "platform/Registry.h"
#include "platform/UserDataFolder.h"

// AddressSanitizer's leak check runs at exit (g++ names the build by a
// macro, clang by a feature).
#if defined(__SANITIZE_ADDRESS__)
#define VORPEX_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORPEX_LEAK_CHECK_AT_EXIT 1
#endif
#endif

namespace VorpexGUI {

namespace {

constexpr char kWindowIcon[] = ":/Icons/Vorpex.ico";
constexpr char kStandaloneWindow[] = "qrc:/QML/StandaloneWindow.qml";
constexpr char kAboutWindow[] = "qrc:/QML/AboutWindow.qml";

QString Translated(const char* text) { return QCoreApplication::translate("GuiApplication", text); }

QString ProgramName() { return QString::fromLatin1(kProgramName); }

// Says why the settings file could not be written: "Couldn't write <file>:
// <the system's reason>".
int CannotWriteSettings(const Vorpex::Platform::RegistryFailure& failure) {
  PrintSettingsUnwritten(failure);
  return -1;
}

// Qt's QML disk cache keeps a cache file that a file-size limit or a full
// disk cut short and reads it back as whole, which crashes the program as
// its windows load (a home folder with a few pages free is enough, and no
// look at the room left beforehand holds while others write): the windows
// are compiled as they load, from the program's own resources, and no
// cache file is written.
void KeepQmlCacheOff() {
  if (qEnvironmentVariableIsEmpty("QML_DISABLE_DISK_CACHE")) qputenv("QML_DISABLE_DISK_CACHE", "1");
}

// ": <the system's reason>" for an errno, in the same words in every
// locale; nothing for 0.
QString ReasonSuffix(int error) {
  if (error == 0) return {};
  return QStringLiteral(": ") + QString::fromStdWString(Vorpex::Platform::ErrorText(error));
}

// The text after the first occurrence of `option` in `argument`.
QString After(const QString& argument, const QString& option) {
  return argument.mid(argument.indexOf(option) + option.size());
}

bool WantsWidgets(GuiMode mode) {
  if (GuiApplication::ShowsWindows(mode)) return true;
  return (mode == GuiMode::Usage || mode == GuiMode::InvalidArguments) && GuiApplication::DisplayAvailable();
}

// The name of the Qt platform the application will take, and what follows
// its ":" (the platform's options).
struct Platform {
  QByteArray Name;
  QByteArray Options;
};

Platform PlatformNamed() {
  const QByteArray value = qgetenv("QT_QPA_PLATFORM");
  // Qt's own default on Linux, whatever else the environment names.
  if (value.isEmpty()) return {"xcb", {}};
  const int colon = value.indexOf(':');
  if (colon < 0) return {value, {}};
  return {value.left(colon), value.mid(colon + 1)};
}

// How long the display check waits for an X server's answer to its
// connection set-up.
constexpr std::chrono::seconds kXServerAnswerBound{5};

// libxcb waits for the server's answer to its connection set-up without a
// time limit, so a child process asks, as Qt will (libxcb, with the user's
// authority), and is killed once the bound has passed without its answer:
// a stopped server, a hung forwarded display. `startError` receives the
// system's error number when the child could not be started.
Vorpex::Platform::ChildAnswer AskXServer(const QByteArray& display, int& startError) {
  return Vorpex::Platform::AskInChild(
      [](const void* context) {
        xcb_connection_t* connection = xcb_connect(static_cast<const QByteArray*>(context)->constData(), nullptr);
        return xcb_connection_has_error(connection) == 0;
      },
      &display, kXServerAnswerBound, &startError);
}

// A Wayland compositor listens at its socket, as its clients find it.
bool WaylandCompositorAnswers() {
  QByteArray socketPath = qgetenv("WAYLAND_DISPLAY");
  if (socketPath.isEmpty()) socketPath = "wayland-0";
  if (!socketPath.startsWith('/')) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return false;
    socketPath = runtime + '/' + socketPath;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<size_t>(socketPath.size()) >= sizeof address.sun_path) return false;
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

QString NoDisplay(const QString& reason) {
  return QStringLiteral("no display to show a window on (") + reason + QLatin1Char(')');
}

// Why no window can be shown, as the program says it after its name: empty
// when one can (or when the platform shows none to anyone, as "offscreen",
// on which windows still work).
QString DisplayFault() {
  const Platform platform = PlatformNamed();
  if (platform.Name == "offscreen" || platform.Name == "minimal") return {};
  if (platform.Name == "xcb") {
    QByteArray display = qgetenv("DISPLAY");
    for (const QByteArray& option : platform.Options.split(','))
      if (option.startsWith("display=")) display = option.mid(8);
    if (display.isEmpty()) return NoDisplay(QStringLiteral("DISPLAY is not set"));
    int startError = 0;
    switch (AskXServer(display, startError)) {
      case Vorpex::Platform::ChildAnswer::Yes: return {};
      case Vorpex::Platform::ChildAnswer::No:
        return NoDisplay(QStringLiteral("no X server answers at DISPLAY=") + QString::fromLocal8Bit(display));
      case Vorpex::Platform::ChildAnswer::None:
        return NoDisplay(QStringLiteral("the X server at DISPLAY=%1 does not answer within %2 s")
                             .arg(QString::fromLocal8Bit(display))
                             .arg(kXServerAnswerBound.count()));
      case Vorpex::Platform::ChildAnswer::NotAsked:
        // The server may well answer: a user at their limit of processes
        // must not be told that it does not.
        return QStringLiteral("cannot tell whether the X server at DISPLAY=%1 answers: the process that asks it "
                              "could not be started (%2)")
            .arg(QString::fromLocal8Bit(display), QString::fromStdWString(Vorpex::Platform::ErrorText(startError)));
    }
    return {};
  }
  if (platform.Name.startsWith("wayland") && !WaylandCompositorAnswers())
    return NoDisplay(QStringLiteral("no Wayland compositor answers at WAYLAND_DISPLAY"));
  return {};
}

// 1 older than the version this program writes, 2 equal, 3 newer.
int32_t VersionComparison(uint32_t fileVersion) {
  if (fileVersion < Vorpex::CurrentParameterFileVersion) return 1;
  return fileVersion == Vorpex::CurrentParameterFileVersion ? 2 : 3;
}

}  // namespace

const char* GuiModeName(GuiMode mode) {
  switch (mode) {
    case GuiMode::MainWindow: return "MainWindow";
    case GuiMode::InvalidArguments: return "InvalidArguments";
    case GuiMode::Usage: return "Usage";
    case GuiMode::Register: return "Register";
    case GuiMode::Unregister: return "Unregister";
    case GuiMode::Validate: return "Validate";
    case GuiMode::Check: return "Check";
    case GuiMode::Edit: return "Edit";
    case GuiMode::EditDefaults: return "EditDefaults";
  }
  return "?";
}

QString UsageText() {
  const QString program = ProgramName();
  const QString product = QString::fromLatin1(kProductName);
  return program + QStringLiteral(", Advanced Support Generation.\n") + QStringLiteral("\n") +
         QStringLiteral("Usage:\n") + program +
         QStringLiteral(" parameter_source [[/l:logfile /a:validate] [/l:logfile /a:check] [[/l:logfile] "
                        "/a:edit|/a:editd [/dsa] [/i]]]\n") +
         program + QStringLiteral(" /reg | /unreg | /? | /h | -h | --help\n") + QStringLiteral("\n") +
         QStringLiteral("parameter_source\tSpecifies the full path of the CMD or GUI parameter file\n") +
         QStringLiteral("\t\t\tAll subsequent parameters are ignored \n") +
         QStringLiteral("\t\t\tif the source is a GUI parameter file\n") + QStringLiteral("\t\t\tor\n") +
         QStringLiteral("\t\t\tSpecifies the full path of the default \"save to\" directory\n") +
         QStringLiteral("\n/l:logfile\t\tSpecifies the full path of the output xml file\n") +
         QStringLiteral("\n/a:\t\t\tSpecify an action on a CMD parameter file\n") +
         QStringLiteral("\tvalidate:\n") +
         QStringLiteral("\t\t\tValidates the version of the parameter file \n") +
         QStringLiteral("\t\t\tparameter_source against the version of the current \n") +
         QStringLiteral("\t\t\t") + product + QStringLiteral(" parameters and writes it to the 'logfile' \n") +
         QStringLiteral("\tcheck:\n") + QStringLiteral("\t\t\tChecks the parameters of the parameter file\n") +
         QStringLiteral("\t\t\tparameter_source for errors and warnings\n") +
         QStringLiteral("\t\t\tand writes them to the 'logfile'\n") + QStringLiteral("\tedit:\n") +
         QStringLiteral("\t\t\tThe cmd parameter source is opened with its corresponding \n") +
         QStringLiteral("\t\t\teditor and writes the file path to where the parameters are\n") +
         QStringLiteral("\t\t\tsaved to the 'logfile' (if specified). It also validates \n") +
         QStringLiteral("\t\t\tand checks the parameters\n") + QStringLiteral("\teditd:\n") +
         QStringLiteral("\t\t\tAs edit, for a file of default parameters: the editor\n") +
         QStringLiteral("\t\t\talso shows and saves their force-conversion marks\n") +
         QStringLiteral("\n\tdefault action:\tedit\n\n") +
         QStringLiteral("/dsa\t\t\tSpecifies to disable the save as option\n") +
         QStringLiteral("/i\t\t\tSpecifies to use inches instead of millimeters\n") + QStringLiteral("\n") +
         QStringLiteral("/reg\t\t\tRecords this program's folder as the installation\n") +
         QStringLiteral("\t\t\tfolder, where Go also looks for VorpexCMD\n") +
         QStringLiteral("/unreg\t\t\tRemoves the recorded installation folder and every\n") +
         QStringLiteral("\t\t\tsetting recorded for this version\n") +
         QStringLiteral("/?, /h, -h, --help\tShows this help");
}

QString InvalidArgumentsText(const CommandLine& commandLine) {
  QString fault;
  switch (commandLine.Fault) {
    case ArgumentFault::None: break;
    case ArgumentFault::NoSuchSource: fault = Translated("Neither an option nor an existing file or folder:"); break;
    case ArgumentFault::UnknownAction:
      fault = Translated("No action (the actions are validate, check, edit and editd):");
      break;
    case ArgumentFault::UnknownOption: fault = Translated("No option of %1:").arg(ProgramName()); break;
  }
  QString text = Translated("Invalid command line arguments!");
  // The argument on a line of its own: a path in a box then keeps together.
  if (!fault.isEmpty()) text += QLatin1Char('\n') + fault + QStringLiteral("\n\t") + commandLine.FaultyArgument;
  return text + QLatin1Char('\n') + Translated("%1 /h or %1 --help shows the usage.").arg(ProgramName());
}

// ---------------------------------------------------------------- command line

CommandLine GuiApplication::ParseCommandLine(const QStringList& arguments, const ExistsTest& exists) {
  CommandLine result;
  if (arguments.size() < 2) return result;

  const QString& first = arguments[1];
  if (first == QLatin1String("/reg")) {
    result.Mode = GuiMode::Register;
    return result;
  }
  if (first == QLatin1String("/unreg")) {
    result.Mode = GuiMode::Unregister;
    return result;
  }
  if (first == QLatin1String("/h") || first == QLatin1String("/?") || first == QLatin1String("-h") ||
      first == QLatin1String("--help")) {
    result.Mode = GuiMode::Usage;
    return result;
  }
  const auto invalid = [&result](ArgumentFault fault, const QString& argument) {
    result.Mode = GuiMode::InvalidArguments;
    result.Fault = fault;
    result.FaultyArgument = argument;
  };
  if (!exists(first)) {
    invalid(ArgumentFault::NoSuchSource, first);
    return result;
  }
  result.ParameterSource = first;
  if (arguments.size() == 2) {
    result.Mode = GuiMode::Edit;
    return result;
  }

  const QString log = QStringLiteral("/l:");
  const QString action = QStringLiteral("/a:");
  for (int i = 2; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.contains(log)) {
      result.LogPath = After(argument, log);
    } else if (argument.contains(action)) {
      const QString name = After(argument, action);
      result.Fault = ArgumentFault::None;
      result.FaultyArgument.clear();
      if (name == QLatin1String("validate")) result.Mode = GuiMode::Validate;
      else if (name == QLatin1String("check")) result.Mode = GuiMode::Check;
      else if (name == QLatin1String("edit")) result.Mode = GuiMode::Edit;
      else if (name == QLatin1String("editd")) result.Mode = GuiMode::EditDefaults;
      else invalid(ArgumentFault::UnknownAction, argument);  // a later "/a:" may still replace it
    } else if (argument.contains(QLatin1String("/dsa"))) {
      result.SaveAsDisabled = true;
    } else if (argument.contains(QLatin1String("/i"))) {
      result.Metric = false;
    } else {
      invalid(ArgumentFault::UnknownOption, argument);
      break;
    }
  }
  return result;
}

bool GuiApplication::DisplayAvailable() {
  const QByteArray name = PlatformNamed().Name;
  return name != "offscreen" && name != "minimal" && DisplayFault().isEmpty();
}

bool GuiApplication::ShowsWindows(GuiMode mode) {
  return mode == GuiMode::MainWindow || mode == GuiMode::Edit || mode == GuiMode::EditDefaults;
}

// ---------------------------------------------------------------- construction

GuiApplication::GuiApplication(int& argc, char** argv, CommandLine commandLine)
    : m_CommandLine(std::move(commandLine)) {
  if (QCoreApplication::instance() == nullptr) {
    if (WantsWidgets(m_CommandLine.Mode)) m_OwnedApplication = std::make_unique<QApplication>(argc, argv);
    else m_OwnedApplication = std::make_unique<QCoreApplication>(argc, argv);
  }
  if (HasWidgets()) {
    InstallFontSubstitutions();
    InitialiseGuiResources();
    if (ShowsWindows(m_CommandLine.Mode)) m_Engine = std::make_unique<QQmlApplicationEngine>();
  }
  m_Version = MakeVersionString();
  m_LogInfo.ApplicationVersion = m_Version.toStdWString();
  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  // The user of a window never sees the standard error: a setting that
  // cannot be stored is told in a box there too, as the other files are.
  const bool windows = HasWidgets() && ShowsWindows(m_CommandLine.Mode);
  using Told = QSettingsEx::UnwrittenTold;
  m_Settings = std::make_unique<QSettingsEx>(GuiSettingsPrefix(), windows ? Told::AlsoInABox : Told::OnStandardError);
  if (m_CommandLine.Mode == GuiMode::MainWindow && m_Engine) StartStandaloneWindow();
}

// The windows and contexts of the processing operator and the editors belong
// to the engine: they go before it (a running batch is cancelled and its end
// awaited). The engine then goes first of the rest, as the members are
// declared.
GuiApplication::~GuiApplication() {
  m_ProcessingOperator.reset();
  m_SettingsWindowController.reset();
  m_EditorWindowController.reset();
  m_Engine.reset();
}

bool GuiApplication::HasWidgets() const {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// ---------------------------------------------------------------- modes

int GuiApplication::Run() {
  switch (m_CommandLine.Mode) {
    case GuiMode::MainWindow:
      if (!m_Engine || !m_MainWindowLoaded) {
        PrintLine(stderr, ProgramName() + QStringLiteral(": the main window could not be shown"));
        return 2;
      }
      // Kept until the application goes: a batch is ended while it does.
      m_QuitOnSignals = std::make_unique<QuitOnSignals>();
      return QCoreApplication::exec();
    case GuiMode::Usage: return ShowUsage();
    case GuiMode::Register: return RegisterInstallFolder();
    case GuiMode::Unregister: return UnregisterInstallFolder();
    case GuiMode::Validate: return ValidateParameterFile();
    case GuiMode::Check: return CheckParameterFile();
    case GuiMode::Edit: return EditParameterFile(false);
    case GuiMode::EditDefaults: return EditParameterFile(true);
    case GuiMode::InvalidArguments: return ShowInvalidArguments();
  }
  return -1;
}

int GuiApplication::ShowUsage() {
  if (HasWidgets()) UserDialogs().About(ProgramName(), UsageText());
  else PrintLine(stdout, UsageText());
  return 0;
}

int GuiApplication::ShowInvalidArguments() {
  const QString text = InvalidArgumentsText(m_CommandLine);
  if (HasWidgets()) UserDialogs().Critical(ProgramName(), text);
  else PrintLine(stderr, text);
  return -1;
}

// Both modes change the file as the generator does, through the registry
// writer: under the file's lock, keeping what anyone else wrote.
int GuiApplication::RegisterInstallFolder() {
  const QString folder = QCoreApplication::applicationDirPath();
  if (folder.isEmpty()) return -1;
  using Vorpex::Platform::RegistryKey;
  using Vorpex::Platform::RegistryResult;
  Vorpex::Platform::RegistryFailure failure;
  const auto key = RegistryKey::Create(Vorpex::Platform::RegistryHive::CurrentUser, VersionRegistryKey(), &failure);
  if (!key || key->WriteString(kInstallationFolderValue, folder.toStdWString(), &failure) != RegistryResult::Ok)
    return CannotWriteSettings(failure);
  return 0;
}

// Removes the whole group, the generator's values ("Build Info",
// "EnableTelemetry") and the front end's settings with it.
int GuiApplication::UnregisterInstallFolder() {
  if (QCoreApplication::applicationDirPath().isEmpty()) return -1;
  using Vorpex::Platform::RegistryKey;
  Vorpex::Platform::RegistryFailure failure;
  const auto key = RegistryKey::Create(Vorpex::Platform::RegistryHive::CurrentUser, VersionRegistryKey(), &failure);
  if (!key || key->DeleteTree(&failure) != Vorpex::Platform::RegistryResult::Ok) return CannotWriteSettings(failure);
  return 0;
}

int GuiApplication::ValidateParameterFile() {
  Vorpex::VyrVorpexParameters set;
  set.SetDefaults(m_TechnologyMask);
  m_LogInfo.ApplicationVersion = m_Version.toStdWString();
  m_LogInfo.ValidationInfo = 0;
  if (Vorpex::LoadParameterFile(m_CommandLine.ParameterSource.toStdWString(), set))
    m_LogInfo.ValidationInfo = VersionComparison(set.Version);
  return WriteEditorLog() ? 0 : 2;
}

int GuiApplication::CheckParameterFile() {
  Vorpex::VyrVorpexParameters set;
  set.SetDefaults(m_TechnologyMask);
  if (Vorpex::LoadParameterFile(m_CommandLine.ParameterSource.toStdWString(), set)) {
    set.Validate(m_LogInfo.Warnings, m_LogInfo.Errors);
    return ValidateParameterFile();
  }
  m_LogInfo.ValidationInfo = 0;
  return WriteEditorLog() ? 0 : 2;
}

bool GuiApplication::WriteEditorLog() {
  if (m_CommandLine.LogPath.isEmpty()) {
    PrintLine(stderr, ProgramName() + QStringLiteral(": no editor log path (/l:) was given"));
    return false;
  }
  ParameterEditorLoggerInfoFile log(m_LogInfo, m_LogSleep);
  if (log.Save(m_CommandLine.LogPath.toStdWString())) return true;
  PrintLine(stderr, ProgramName() + QStringLiteral(": cannot write the editor log ") + m_CommandLine.LogPath +
                        ReasonSuffix(log.LastError()));
  return false;
}

int GuiApplication::EditParameterFile(bool editingDefaults) {
  if (!m_Engine) {
    PrintLine(stderr, ProgramName() + QStringLiteral(": the parameter editor needs a window system"));
    return 2;
  }
  EditorLaunchOptions options;
  options.Settings = m_Settings.get();
  options.TechnologyMask = m_TechnologyMask;
  options.LogInfo = &m_LogInfo;
  options.ParameterFilePath = m_CommandLine.ParameterSource;
  options.LogPath = m_CommandLine.LogPath;
  options.StartedByAction = 1;
  options.Metric = m_CommandLine.Metric ? 1 : 0;
  options.SaveAsDisabled = m_CommandLine.SaveAsDisabled ? 1 : 0;
  options.EditingDefaults = editingDefaults ? 1 : 0;

  LoadAboutWindow();
  m_EditorWindowController.reset();
  m_EditorWindowController = std::make_unique<EditorWindowController>(*m_Engine, options);
  if (m_LogSleep) m_EditorWindowController->SetEditorLogSleep(m_LogSleep);
  if (!m_EditorWindowController->Shown()) m_EditorWindowController->Show();
  EditorWindowViewModel* editor = m_EditorWindowController->ViewModel();
  if (editor == nullptr) {
    // The box told why; the program must not keep running without a window.
    PrintLine(stderr, ProgramName() + QStringLiteral(": the parameter editor could not be shown"));
    return 2;
  }
  if (!editor->OpenFile(m_CommandLine.ParameterSource)) {
    // The box was shown and no window opened: end without a log.
    PrintLine(stderr, ProgramName() + QStringLiteral(": cannot open ") + m_CommandLine.ParameterSource);
    return 2;
  }
  QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(kWindowIcon)));
  const int result = QCoreApplication::exec();
  if (!editor->EditorLogWritten()) {
    PrintLine(stderr, ProgramName() + QStringLiteral(": cannot write the editor log ") + m_CommandLine.LogPath +
                          ReasonSuffix(editor->EditorLogError()));
    return 2;
  }
  return result;
}

void GuiApplication::LoadAboutWindow() {
  if (m_AboutWindowViewModel) return;
  m_AboutWindowViewModel = std::make_unique<AboutWindowViewModel>(m_Version);
  m_Engine->rootContext()->setContextProperty(QStringLiteral("aboutWindowVM"), m_AboutWindowViewModel.get());
  m_Engine->load(QUrl(QString::fromLatin1(kAboutWindow)));
}

void GuiApplication::StartStandaloneWindow() {
  if (m_StandaloneViewModel) return;
  LoadAboutWindow();
  m_StandaloneViewModel = std::make_unique<StandaloneViewModel>(m_Version, m_TechnologyMask, m_Settings.get());
  QQmlContext* root = m_Engine->rootContext();
  root->setContextProperty(QStringLiteral("rootModel"), m_StandaloneViewModel.get());
  root->setContextProperty(QStringLiteral("directoryRowVM"), m_StandaloneViewModel->DirectoryRow());
  root->setContextProperty(QStringLiteral("paramsFileRowVM"), m_StandaloneViewModel->ParamsFileRow());
  root->setContextProperty(QStringLiteral("settingsFileRowVM"), m_StandaloneViewModel->SettingsFileRow());
  const int loaded = m_Engine->rootObjects().size();
  m_Engine->load(QUrl(QString::fromLatin1(kStandaloneWindow)));
  m_MainWindowLoaded = m_Engine->rootObjects().size() > loaded;
  // The window opens where the window manager puts it, or at 0,0 without
  // one; a window manager that starts later takes it there, frame and all.
  if (m_MainWindowLoaded)
    if (auto* window = qobject_cast<QWindow*>(m_Engine->rootObjects().back()))
      KeepFrameWithinScreen(*window, FrameFit::Move);
  QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(kWindowIcon)));

  // The parameter editor, opened from the "Parameter File" row.
  EditorLaunchOptions options;
  options.Settings = m_Settings.get();
  options.TechnologyMask = m_TechnologyMask;
  options.LogInfo = &m_LogInfo;
  options.StartedByAction = 0;
  options.Metric = 1;
  options.SaveAsDisabled = 0;
  options.EditingDefaults = 0;
  m_EditorWindowController = std::make_unique<EditorWindowController>(*m_Engine, options);
  m_EditorWindowController->SetCloseNotifier(m_StandaloneViewModel->EditorCloseNotifier());
  // Show each time: it rebuilds the editor when the profile's units changed.
  m_StandaloneViewModel->ParamsFileRow()->SetEditCallback([this](const QString& path) {
    m_EditorWindowController->Show();
    if (EditorWindowViewModel* editor = m_EditorWindowController->ViewModel()) editor->OpenFile(path);
  });

  // The settings editor, opened from the "Settings Profile" row.
  m_SettingsWindowController = std::make_unique<SettingsWindowController>(*m_Engine, m_Settings.get());
  m_SettingsWindowController->SetCloseNotifier(m_StandaloneViewModel->SettingsCloseNotifier());
  m_StandaloneViewModel->SettingsFileRow()->SetEditCallback([this](const QString& path) {
    if (!m_SettingsWindowController->Shown()) m_SettingsWindowController->Show();
    if (SettingsWindowViewModel* settings = m_SettingsWindowController->ViewModel()) settings->OpenFile(path);
  });

  // Go hands its batch to the processing operator, one batch at a time.
  m_ProcessingOperator = std::make_unique<ProcessingOperator>(*m_Engine);
  m_StandaloneViewModel->SetStartCallback(
      [this](const ProcessingParameters& parameters) { m_ProcessingOperator->Start(parameters); });
  m_StandaloneViewModel->SetBusyTest([this] { return m_ProcessingOperator->IsBusy(); });
}

// ---------------------------------------------------------------- entry

int RunGuiProgram(int argc, char** argv, const std::function<int(GuiApplication&)>& prepare) {
  // A write past a file-size limit fails as a full disk does, instead of
  // ending the program (platform/FileSizeLimit.h).
  Vorpex::Platform::IgnoreFileSizeSignal();
  KeepQmlCacheOff();
  // One temporary folder for every library of this program and for the
  // generator, which looks for its command file there.
  Vorpex::Platform::IgnoreUnusableTemporaryFolders();
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
  const CommandLine commandLine = GuiApplication::ParseCommandLine(
      arguments, [](const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); });
  // Qt aborts the program when its platform cannot start: a display that
  // does not answer is found out first.
  if (GuiApplication::ShowsWindows(commandLine.Mode)) {
    const QString fault = DisplayFault();
    if (!fault.isEmpty()) {
      PrintLine(stderr, ProgramName() + QStringLiteral(": ") + fault);
      return 2;
    }
  }
  GuiApplication application(argc, argv, commandLine);
  const int refused = prepare ? prepare(application) : 0;
  const int status = refused != 0 ? refused : application.Run();
#if defined(VORPEX_LEAK_CHECK_AT_EXIT)
  // The application object closes the display as it goes, and with it
  // Mesa would unload its driver before the leak check at exit.
  KeepGraphicsDriverLoaded();
#endif
  return status;
}

}  // namespace VorpexGUI
