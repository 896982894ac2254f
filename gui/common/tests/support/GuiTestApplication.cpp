#include "gui/common/tests/support/GuiTestApplication.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <fstream>
#include <iterator>
#include <thread>

#include "gui/common/GuiStartUp.h"
#include "gui/common/ProgramIdentity.h"

// LeakSanitizer builds: fontconfig keeps its configuration until exit and
// hands it to no one, which the checker reports as a leak; so does D-Bus for
// the X11 platform's accessibility and theme queries (tests on an X server).
// Suppressed for every program with front-end tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace VorpexGUI::testing {

namespace {

void PointSettingsAt(const QString& userRoot, const QString& systemRoot) {
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, userRoot);
    QSettings::setPath(format, QSettings::SystemScope, systemRoot);
  }
}

// The process-wide settings folder of the tests; removed at exit.
const std::filesystem::path& DefaultSettingsRoot() {
  static const Vorpex::Platform::testing::TempFolder folder;
  return folder.Path();
}

void PointSettingsAtDefault() {
  const std::filesystem::path& root = DefaultSettingsRoot();
  PointSettingsAt(QString::fromStdString((root / "user").string()),
                  QString::fromStdString((root / "system").string()));
}

}  // namespace

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QCoreApplication::processEvents();
  return true;
}

ScopedFakeOpener::ScopedFakeOpener(int exitStatus) : m_Path(qgetenv("PATH")) {
  if (exitStatus >= 0) {
    const std::filesystem::path script = m_Folder.Path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '"
                          << (m_Folder.Path() / "arguments").string() << "'\nexit " << exitStatus << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  qputenv("PATH", QByteArray::fromStdString(m_Folder.Path().string()));
}

ScopedFakeOpener::~ScopedFakeOpener() { qputenv("PATH", m_Path); }

std::string ScopedFakeOpener::Arguments() const {
  std::ifstream file(m_Folder.Path() / "arguments");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

QApplication& TestApplication() {
  static QApplication* application = [] {
    // The front end's settings go through the registry stand-in, whose user
    // hive is $XDG_CONFIG_HOME unless a guard points it elsewhere: the same
    // folder as Qt's user scope below. Set before Qt starts any thread.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((DefaultSettingsRoot() / "user").string()));
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "vorpex_gui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt objects of static lifetime may still refer to it at exit.
    auto* made = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    InstallFontSubstitutions();
    InitialiseGuiResources();
    return made;
  }();
  static const bool settingsPlaced = [] {
    PointSettingsAtDefault();
    return true;
  }();
  (void)settingsPlaced;
  return *application;
}

ScopedSettingsFolder::ScopedSettingsFolder() : m_Root(m_Folder.Path() / "user") {
  TestApplication();
  std::filesystem::create_directories(m_Root);
  m_Roots = std::make_unique<Vorpex::Platform::ScopedRegistryRoots>(m_Folder.Path() / "machine", m_Root);
  PointSettingsAt(QString::fromStdString(m_Root.string()),
                  QString::fromStdString((m_Folder.Path() / "machine").string()));
}

ScopedSettingsFolder::~ScopedSettingsFolder() { PointSettingsAtDefault(); }

}  // namespace VorpexGUI::testing
