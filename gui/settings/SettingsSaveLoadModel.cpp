/*
 * Saves and loads the settings profile and tells whether it has unsaved edits. The rows change the
 * live record, while a second copy marks the state last loaded or saved; IsModified compares the
 * two. Save and Load update that copy and the current path only after the file operation has
 * succeeded.
 */
#include "gui/settings/SettingsSaveLoadModel.h"

#include <QCoreApplication>
#include <utility>

#include "gui/common/ProgramIdentity.h"

namespace VorpexGUI {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("SettingsSaveLoadModel", text); }

QString SaveBoxTitle() { return QString::fromLatin1(kProgramName) + QStringLiteral(" Settings"); }

}  // namespace

FileTypeInfo SettingsFileType(QSettingsEx* settings) {
  FileTypeInfo type;
  type.Name = QStringLiteral("Settings Profile");
  type.Description = QStringLiteral("GUI Parameter File");
  type.Extension = QStringLiteral(".vorpex_gui_par");
  type.Settings = settings;
  type.PathKey = QStringLiteral("SettingsFilePath");
  type.DirectoryKey = QStringLiteral("SettingsFileDirectory");
  type.WriteForceConversion = false;
  return type;
}

// Copies the live record at once, so `live` must not be null, and later changes to it count as
// edits.
SettingsSaveLoadModel::SettingsSaveLoadModel(FileTypeInfo fileType, GuiSettingsRecord* live)
    : SaveLoadModelBase(std::move(fileType)), m_Saved(*live), m_Live(live) {}

SettingsSaveLoadModel::~SettingsSaveLoadModel() = default;

bool SettingsSaveLoadModel::WriteFile(const std::wstring& path, GuiSettingsRecord& profile) {
  return ParametersFile(profile).Save(path);
}

bool SettingsSaveLoadModel::Save(const QString& path) {
  const std::wstring target = path.isEmpty() ? m_CurrentPath : path.toStdWString();
  // Reached when no path was given and no file is current; nothing is written and no box is shown.
  if (target.empty()) return false;
  const WriteErrorTexts texts = {SaveBoxTitle(), Tr("Failed to save settings file."), Tr(" The exception was "),
                                 Tr(" Unknown issue.")};
  if (!WriteShowingErrors([&] { return WriteFile(target, *m_Live); }, texts)) return false;
  // Only a written file becomes current and is remembered.
  m_CurrentPath = target;
  SetCurrentFile(QString::fromStdWString(target));
  // Taken after the write, so the copy matches the record as the write left it.
  m_Saved = *m_Live;
  return true;
}

bool SettingsSaveLoadModel::Load(const QString& path) {
  // A failed read resets its record: the user's edits stay in the live one.
  GuiSettingsRecord read;
  // The file object works on the local record, which Load fills.
  ParametersFile file(read);
  if (!file.Load(path.toStdWString())) {
    SetLoadError(QString::fromStdWString(file.LoadError()));
    return false;
  }
  // Clears the message of an earlier failed load.
  SetLoadError(QString());
  *m_Live = read;
  m_CurrentPath = path.toStdWString();
  m_Saved = *m_Live;
  SetCurrentFile(path);
  return true;
}

// With the path cleared, Save with an empty path returns false until a path is given.
void SettingsSaveLoadModel::New() {
  SetDefaults();
  m_CurrentPath.clear();
}

void SettingsSaveLoadModel::SetDefaults() { m_Live->SetDefaults(); }

bool SettingsSaveLoadModel::IsModified() { return !(m_Saved == *m_Live); }

}  // namespace VorpexGUI
