#include "gui/common/ProgramIdentity.h"

namespace VorpexGUI {

QString MakeVersionString() {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(kVersionMajor)
      .arg(kVersionMinor)
      .arg(kVersionRevision)
      .arg(kVersionBuild);
}

QString VersionGroup() { return QString::fromLatin1(kProductName) + QLatin1Char(' ') + MakeVersionString(); }

QString GuiSettingsPrefix() { return VersionGroup() + QStringLiteral("/GUI"); }

QString InstallationFolderKey() { return VersionGroup() + QStringLiteral("/Installation Folder"); }

}  // namespace VorpexGUI
