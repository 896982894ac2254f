/*
 * Builds the names that carry the version from one build-time text, so settings group, registry
 * key and user guide name change together.
 */
#include "gui/common/ProgramIdentity.h"

namespace VorpexGUI {

// The macro must be a string literal, as QStringLiteral works at compile time.
QString MakeVersionString() { return QStringLiteral(VORPEX_VERSION_TEXT); }

QString UserGuideFileName() {
  return QStringLiteral("User guide ") + QString::fromLatin1(kOrganisationName) + QLatin1Char(' ') +
         QString::fromLatin1(kProductName) + QLatin1Char(' ') + MakeVersionString() + QStringLiteral(".pdf");
}

QString VersionGroup() { return QString::fromLatin1(kProductName) + QLatin1Char(' ') + MakeVersionString(); }

QString GuiSettingsPrefix() { return VersionGroup() + QStringLiteral("/GUI"); }

std::wstring VersionRegistryKey() {
  return (QStringLiteral("SOFTWARE\\") + QString::fromLatin1(kOrganisationName) + QLatin1Char('\\') +
          QString::fromLatin1(kApplicationName) + QLatin1Char('\\') + VersionGroup())
      .toStdWString();
}

}  // namespace VorpexGUI
