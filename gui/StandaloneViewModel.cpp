/*
 * Turns three path rows into one batch request. Each row gets a FileTypeInfo with its settings
 * keys, and the two close notifiers hold references to the parameter and profile rows so that a
 * closing editor makes its row reread. GoAction goes through busy state, folder, parameter file
 * and profile in that order and leaves at the first failure, so the start callback is reached only
 * when these checks have passed. The request points into this object instead of carrying a copy of
 * the profile.
 */
#include "gui/StandaloneViewModel.h"

#include <QFileInfo>
#include <QUrl>
#include <utility>

#include "gui/FileRowViewModel.h"
#include "gui/batch/BatchRules.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/UserDialogs.h"
#include "parameters/ParameterFile.h"

namespace VorpexGUI {

namespace {

// The `const char*` texts are read as Latin-1, so a literal with other characters would come out
// garbled.
FileTypeInfo RowType(const char* label, const char* description, const QString& filter, QSettingsEx* settings,
                     const char* pathKey, const char* directoryKey) {
  FileTypeInfo type;
  type.Name = QString::fromLatin1(label);
  type.Description = QString::fromLatin1(description);
  type.Extension = filter;
  type.Settings = settings;
  type.PathKey = QString::fromLatin1(pathKey);
  type.DirectoryKey = QString::fromLatin1(directoryKey);
  return type;
}

}  // namespace

void EditorCloseNofier::OnClose() { m_Row.Reload(); }

void SettingsCloseNofier::OnClose() { m_Row.Reload(); }

StandaloneViewModel::StandaloneViewModel(QString version, Vorpex::TechnologyMask technologyMask,
                                         QSettingsEx* settings)
    : m_TechnologyMask(technologyMask), m_Settings(settings), m_Version(std::move(version)) {
  const QString product = QString::fromLatin1(kProductName);
  // Both keys are the same because the chosen path is itself the directory; the file rows keep the
  // two apart.
  m_DirectoryRow = std::make_unique<FileRowViewModel>(
      RowType("Directory", "Browse for folder", QString(), settings, "DefaultFilesDirectory", "DefaultFilesDirectory"),
      /*folderRow=*/true);
  m_ParamsFileRow = std::make_unique<FileRowViewModel>(
      RowType("Parameter File", "Parameter File", product + QStringLiteral(" Parameter File (*.vorpex_par)"),
              settings, "ParametersFilePath", "ParametersFileDirectory"),
      /*folderRow=*/false);
  m_SettingsFileRow = std::make_unique<FileRowViewModel>(
      RowType("Settings Profile", "Settings Profile", QStringLiteral("GUI Parameter File (*.vorpex_gui_par)"),
              settings, "SettingsFilePath", "SettingsFileDirectory"),
      /*folderRow=*/false);
  // The notifiers bind references to the rows, so the rows must exist first. Members are destroyed
  // in reverse order of declaration, which ends the notifiers before the rows.
  m_EditorCloseNotifier = std::make_unique<EditorCloseNofier>(*m_ParamsFileRow);
  m_SettingsCloseNotifier = std::make_unique<SettingsCloseNofier>(*m_SettingsFileRow);
}

// Defined here because the header only forward-declares FileRowViewModel, and unique_ptr needs the
// complete type to delete it.
StandaloneViewModel::~StandaloneViewModel() = default;

QString StandaloneViewModel::WindowTitle() const {
  return QStringLiteral("Veltrane Vorpex") + QLatin1Char(' ') + m_Version;
}

// The constant result lets a failed check warn and return false in one statement.
bool StandaloneViewModel::Refuse(const QString& text) const {
  UserDialogs().Warning(QString::fromLatin1(kProgramName), text);
  return false;
}

bool StandaloneViewModel::PassablePath(const QString& path, const QString& what) const {
  const std::wstring wide = path.toStdWString();
  if (!HoldsUnsafeCharacter(wide)) return true;
  return Refuse(what + tr(" cannot be passed to the generator: its path holds a double quote or a control "
                          "character.\n") +
                QString::fromStdWString(MaskUnsafeCharacters(wide)));
}

bool StandaloneViewModel::GoAction() {
  // Must stay ahead of the profile load: a running batch holds a pointer to m_BatchSettings, which
  // is overwritten below. Without a busy test the batch counts as idle.
  if (m_BusyTest && m_BusyTest()) return Refuse(tr("A batch is still running."));

  const QFileInfo folder(m_DirectoryRow->FullFilePath());
  if (m_DirectoryRow->FullFilePath().isEmpty() || !folder.isDir()) return Refuse(tr("Invalid directory specified."));
  const QString workingFolder = folder.absoluteFilePath();
  if (!PassablePath(workingFolder, tr("The working folder"))) return false;

  const QFileInfo parameters(m_ParamsFileRow->FullFilePath());
  if (m_ParamsFileRow->FullFilePath().isEmpty() || !parameters.isFile())
    return Refuse(tr("Invalid parameter file specified."));
  const QString parameterFile = parameters.absoluteFilePath();
  if (!PassablePath(parameterFile, tr("The parameter file"))) return false;
  {
    // Only whether it reads; the batch's generator reads it again.
    Vorpex::VyrVorpexParameters set;
    set.SetDefaults(m_TechnologyMask);
    Vorpex::ParameterFileReport report;
    if (!Vorpex::LoadParameterFile(parameterFile.toStdWString(), set, &report))
      return Refuse(tr("Failed to load parameters file.\n File does not exist or is not valid") + QLatin1Char('\n') +
                    QString::fromStdWString(report.Error));
  }

  const QFileInfo profile(m_SettingsFileRow->FullFilePath());
  if (m_SettingsFileRow->FullFilePath().isEmpty() || !profile.isFile())
    return Refuse(tr("Invalid GUI settings profile file specified."));
  // A fresh record: a profile that leaves a field out gets its default, not
  // the value of the profile read before.
  m_BatchSettings = GuiSettingsRecord();
  // The previous record is already gone here, so after a failed load BatchSettings() no longer
  // shows the last batch's values.
  ParametersFile profileFile(m_BatchSettings);
  if (!profileFile.Load(profile.absoluteFilePath().toStdWString())) {
    // The loader's reason names the file and why.
    return Refuse(tr("Failed to load GUI settings profile file.") + QLatin1Char('\n') +
                  QString::fromStdWString(profileFile.LoadError()));
  }

  // The main window's choice replaces the profile's.
  m_BatchSettings.VorpexParametersFilePath = parameterFile.toStdWString();
  // Without a callback Go ends silently, with the new profile already loaded.
  if (!m_StartCallback) return false;
  ProcessingParameters processing;
  processing.Settings = &m_BatchSettings;
  processing.WorkingFolder = workingFolder;
  m_StartCallback(processing);
  return true;
}

void StandaloneViewModel::OnDroppedItem(QVariant url) {
  const QUrl dropped(url.toString());
  if (!dropped.isLocalFile()) return;
  // The complete suffix starts at the first dot, so "part.v2.vorpex_par" gives "v2.vorpex_par" and
  // is ignored. Folders are tested first, whatever their suffix.
  const QFileInfo item(dropped.toLocalFile());
  if (item.isDir()) {
    m_DirectoryRow->SetPath(item.absoluteFilePath());
  } else if (item.isFile() && item.completeSuffix() == QLatin1String("vorpex_par")) {
    m_ParamsFileRow->SetPath(item.absoluteFilePath());
  } else if (item.isFile() && item.completeSuffix() == QLatin1String("vorpex_gui_par")) {
    m_SettingsFileRow->SetPath(item.absoluteFilePath());
  }
}

}  // namespace VorpexGUI
