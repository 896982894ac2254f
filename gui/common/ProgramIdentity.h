#pragma once

#include <QString>
#include <string>

// Names and version of the front end. The organisation and application
// names select the settings file ($XDG_CONFIG_HOME/Veltrane/Vorpex.conf), in
// which the group "Vorpex 7.3.0.176" is also the generator's registry key.
namespace VorpexGUI {

inline constexpr char kOrganisationName[] = "Veltrane";
inline constexpr char kApplicationName[] = "Vorpex";
// The product's name in texts ("Vorpex Parameter File").
inline constexpr char kProductName[] = "Vorpex";
// The program's name: message box titles and texts.
inline constexpr char kProgramName[] = "VorpexGUI";

// "7.3.0.176": the four numbers in decimal, joined by ".". It is the build's
// project version (CMakeLists.txt), which also names the user guide's file.
QString MakeVersionString();
// "User guide Veltrane Vorpex 7.3.0.176.pdf": the user guide that the build
// renders beside the programs, named with the version.
QString UserGuideFileName();
// "Vorpex 7.3.0.176": the settings group shared with the generator.
QString VersionGroup();
// "Vorpex 7.3.0.176/GUI": the group prefix of the front end's own settings.
QString GuiSettingsPrefix();
// "SOFTWARE\Veltrane\Vorpex\Vorpex 7.3.0.176": the settings group shared
// with the generator as its registry key (platform/Registry.h).
std::wstring VersionRegistryKey();
// The value under that key where /reg stores the program's folder, and
// where Go also looks for the generator.
inline constexpr wchar_t kInstallationFolderValue[] = L"Installation Folder";

}  // namespace VorpexGUI
