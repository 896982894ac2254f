#pragma once

#include <QString>
#include <string>

#include "gui/common/GuiSettingsProfile.h"
#include "gui/editor/SaveLoadModels.h"

namespace VorpexGUI {

class QSettingsEx;

// The settings editor's file type: Name "Settings Profile", Description
// "GUI Parameter File", Extension ".vorpex_gui_par", remembered under
// "SettingsFilePath" and "SettingsFileDirectory".
FileTypeInfo SettingsFileType(QSettingsEx* settings);

// The settings editor's model: the live profile the rows edit, a copy of it
// as last loaded or saved, and the current profile file. GUI thread only.
class SettingsSaveLoadModel : public SaveLoadModelBase {
 public:
  // `live` (not owned) must outlive the model; the saved copy starts equal
  // to it.
  SettingsSaveLoadModel(FileTypeInfo fileType, GuiSettingsRecord* live);
  virtual ~SettingsSaveLoadModel();

  // Writes the live profile to `path`, or to the current file when `path`
  // is empty (false when there is none). The path becomes current, the
  // settings remember it and the saved copy follows only after a successful
  // write. An error raised while writing shows a critical box titled
  // "VorpexGUI Settings" and gives false.
  bool Save(const QString& path) override;
  // Reads a profile into a record of defaults and, when it was read, makes
  // it the live profile and its path current. A file that cannot be read,
  // or is no profile, leaves the live profile and the current file as they
  // were, and LoadError names the file and why.
  bool Load(const QString& path) override;
  void New() override;
  void SetDefaults() override;
  // The live profile differs from the saved copy (the profile's equality:
  // the parameter file path and the version are not compared).
  bool IsModified() override;

  const std::wstring& CurrentPath() const { return m_CurrentPath; }
  const GuiSettingsRecord& SavedProfile() const { return m_Saved; }

 protected:
  // The write itself (ParametersFile::Save); may throw.
  virtual bool WriteFile(const std::wstring& path, GuiSettingsRecord& profile);

 private:
  GuiSettingsRecord m_Saved;
  GuiSettingsRecord* m_Live;
  std::wstring m_CurrentPath;
};

}  // namespace VorpexGUI
