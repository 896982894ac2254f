#pragma once

#include <QString>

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

inline constexpr int kVersionMajor = 7;
inline constexpr int kVersionMinor = 3;
inline constexpr int kVersionRevision = 0;
inline constexpr int kVersionBuild = 176;

// "7.3.0.176": the four numbers in decimal, joined by ".".
QString MakeVersionString();
// "Vorpex 7.3.0.176": the settings group shared with the generator.
QString VersionGroup();
// "Vorpex 7.3.0.176/GUI": the group prefix of the front end's own settings.
QString GuiSettingsPrefix();
// "Vorpex 7.3.0.176/Installation Folder": the program's folder as /reg
// stores it, where Go also looks for the generator.
QString InstallationFolderKey();

}  // namespace VorpexGUI
