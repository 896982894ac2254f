// Test helper: writes one value into the user's settings the way one of the
// two programs does, for the settings-writer rows.
//
//   gui_settings_writer front-end <name> <text>
//     through the front end's settings (QSettingsEx, group
//     "Vorpex 7.3.0.176/GUI"), after reading the value first, as a window
//     reads its settings when it is made;
//   gui_settings_writer registry <name> <number> [<key>]
//     through the registry writer under the generator's key (or the
//     registry key given), as VorpexCMD writes "EnableTelemetry".
//
// Exit status 0 when the value was reported written, 1 when not, 2 for a
// wrong command line.
#include <QCoreApplication>
#include <QString>
#include <string>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "platform/Registry.h"

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc != 4 && argc != 5) return 2;
  const std::string mode = argv[1];
  const QString name = QString::fromUtf8(argv[2]);
  const QString value = QString::fromUtf8(argv[3]);
  QCoreApplication::setOrganizationName(QString::fromLatin1(VorpexGUI::kOrganisationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(VorpexGUI::kApplicationName));
  if (mode == "front-end" && argc == 4) {
    VorpexGUI::QSettingsEx settings(VorpexGUI::GuiSettingsPrefix());
    (void)settings.Value(name);
    return settings.SetValue(name, value) ? 0 : 1;
  }
  if (mode == "registry") {
    bool isNumber = false;
    const uint number = value.toUInt(&isNumber);
    if (!isNumber) return 2;
    using Vorpex::Platform::RegistryKey;
    const std::wstring path = argc == 5 ? QString::fromUtf8(argv[4]).toStdWString() : VorpexGUI::VersionRegistryKey();
    const auto key = RegistryKey::Create(Vorpex::Platform::RegistryHive::CurrentUser, path);
    return key && key->WriteDword(name.toStdWString(), number) == Vorpex::Platform::RegistryResult::Ok ? 0 : 1;
  }
  return 2;
}
