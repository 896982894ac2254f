/*
 * Carries a parameter file through opening, saving, loading and closing in the editor.
 * SaveLoadViewModel asks the user for paths and reports failures; the model behind it reads and
 * writes the live parameter set. EditorSaveLoadModel keeps m_Saved, a second set refreshed after
 * each successful save or load, and IsModified compares the live set with it. An empty path given
 * to its Save means the current file. SetCurrentFile then records the file's name and folder, also
 * in the settings if there are any.
 */
#include "gui/editor/SaveLoadModels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <exception>
#include <utility>

#include "documents/SAXErrors.h"
#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/UserDialogs.h"
#include "gui/editor/EditorParamsCreators.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"

namespace VorpexGUI {

namespace {

QString Tr(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

QString EditorBoxTitle() { return QString::fromLatin1(kProgramName) + QStringLiteral(" Parameters Editor"); }

// The folder of a new file: the remembered one, else ~/Documents, else ~.
QString NewFileFolder(const FileTypeInfo& type) {
  QString folder;
  if (type.Settings != nullptr) folder = type.Settings->Value(type.DirectoryKey).toString();
  if (!folder.isEmpty()) return folder;
  const QString documents = QDir::homePath() + QStringLiteral("/Documents");
  return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

}  // namespace

// `settings` may be null: NewFileFolder and SetCurrentFile test for it. `editingDefaults` decides
// whether the force-conversion marks are written, and with that whether IsModified looks at them.
FileTypeInfo ParameterFileType(QSettingsEx* settings, bool editingDefaults) {
  FileTypeInfo type;
  type.Name = QStringLiteral("Parameter File");
  type.Description = QString::fromLatin1(kProductName) + QStringLiteral(" Parameter File");
  type.Extension = QStringLiteral(".vorpex_par");
  type.Settings = settings;
  type.PathKey = QStringLiteral("ParametersFilePath");
  type.DirectoryKey = QStringLiteral("ParametersFileDirectory");
  type.WriteForceConversion = editingDefaults;
  return type;
}

QString DialogFilter(const FileTypeInfo& type) {
  // Two semicolons separate the filters in a Qt file dialog, so the user can switch from the one
  // extension to all files.
  return type.Description + QStringLiteral(" (*") + type.Extension + QStringLiteral(");;All Files (*)");
}

QString WithExtension(const QString& path, const QString& extension) {
  // "run.txt" becomes "run.txt.vorpex_par", and because case counts, "run.VORPEX_PAR" gets the
  // extension appended as well.
  return path.endsWith(extension, Qt::CaseSensitive) ? path : path + extension;
}

SaveLoadModelBase::SaveLoadModelBase(FileTypeInfo fileType) : m_FileType(std::move(fileType)) {}

SaveLoadModelBase::~SaveLoadModelBase() = default;

// Turns an exception from `write` into a message box and false. When `write` itself returns false
// no box appears here, so the caller has to report that.
bool SaveLoadModelBase::WriteShowingErrors(const std::function<bool()>& write, const WriteErrorTexts& texts) {
  const QString failed = texts.Failed + QLatin1Char('\n');
  try {
    return write();
  } catch (const std::exception& error) {
    UserDialogs().Critical(texts.Title, failed + texts.Cause + QString::fromLocal8Bit(error.what()));
  } catch (const VyrSDK::FileIO::MSAXError::MGeneric& error) {
    UserDialogs().Critical(texts.Title, failed + texts.Cause + QString::fromStdWString(error.Message));
  } catch (...) {
    UserDialogs().Critical(texts.Title, failed + texts.Unknown);
  }
  return false;
}

// True does not mean that a file was loaded: a folder only becomes the current directory, and a
// path that does not exist changes nothing.
bool SaveLoadModelBase::Open(const QString& path) {
  if (path.isEmpty() || path == QLatin1String("Default")) {
    // The settings are left alone, so the last used file stays remembered while a new set is
    // begun.
    m_CurrentFileName.clear();
    m_CurrentFilePath.clear();
    m_CurrentDirectory = NewFileFolder(m_FileType);
    New();
    return true;
  }
  const QFileInfo info(path);
  if (info.isDir()) {
    m_CurrentDirectory = path;
    return true;
  }
  if (info.exists()) return Load(path);
  return true;
}

void SaveLoadModelBase::SetCurrentFile(const QString& path) {
  if (path.isEmpty()) return;
  // Both separators count, whichever comes last. "/a/b.c/run.1.vorpex_par" gives the directory
  // "/a/b.c" and the name "run.1", as only the last dot of the file name is cut at.
  const int separator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  const QString directory = separator < 0 ? path : path.left(separator);
  if (directory != m_CurrentDirectory) m_CurrentDirectory = directory;
  const QString name = path.mid(separator + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A name whose only dot is its first character is kept whole, since cutting there would leave
  // nothing.
  const QString base = dot <= 0 ? name : name.left(dot);
  if (base == m_CurrentFileName && path == m_CurrentFilePath) return;
  m_CurrentFileName = base;
  m_CurrentFilePath = path;
  if (QSettingsEx* settings = m_FileType.Settings) {
    settings->SetValue(m_FileType.PathKey, path);
    settings->SetValue(m_FileType.DirectoryKey, m_CurrentDirectory);
  }
}

// `model` must not be null: FileName, Filter and the actions use it without a test.
SaveLoadViewModel::SaveLoadViewModel(SaveLoadModelBase* model, bool saveAsEnabled, bool resetVisible, bool aboutVisible,
                                     QObject* parent)
    : QObject(parent),
      m_Model(model),
      m_LoadFailureTitle(EditorBoxTitle()),
      m_SaveAsEnabled(saveAsEnabled),
      m_ResetVisible(resetVisible),
      m_AboutVisible(aboutVisible) {}

SaveLoadViewModel::~SaveLoadViewModel() = default;

QString SaveLoadViewModel::FileName() const { return m_Model->CurrentFileName(); }

QString SaveLoadViewModel::Filter() const { return DialogFilter(m_Model->FileType()); }

QString SaveLoadViewModel::AskSavePath() {
  // The dialog does not ask before replacing a file: the file written may
  // be another one than the name typed.
  QString start = m_Model->CurrentDirectory();
  for (;;) {
    const QString chosen = UserDialogs().SaveFileName(Tr("SaveLoadViewModel", "Save File"), start, Filter());
    if (chosen.isEmpty()) return chosen;
    const QString path = WithExtension(chosen, m_Model->Extension());
    // Tested with the extension added: for a typed "run" the question concerns "run.vorpex_par",
    // the file that would be replaced. A refusal opens the dialog again at that path, and only
    // cancelling it returns an empty one.
    if (!QFileInfo::exists(path)) return path;
    const QString question = Tr("SaveLoadViewModel", "%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName());
    if (UserDialogs().Question(m_Model->Description(), question)) return path;
    start = path;
  }
}

void SaveLoadViewModel::WarnSaveFailed() {
  UserDialogs().Warning(m_Model->Description(),
                        Tr("SaveLoadViewModel", "Failed to save parameters to the specified file"));
}

// Listeners are told only after a successful save, when the model already has its new file name.
bool SaveLoadViewModel::SaveTo(const QString& path) {
  if (!m_Model->Save(path)) {
    WarnSaveFailed();
    return false;
  }
  emit FileNameChangedEvent(m_Model->CurrentFileName());
  emit OnParametersChangedEvent();
  return true;
}

void SaveLoadViewModel::Save() {
  // Without a current file a cancelled dialog passes the empty path, which
  // the model refuses.
  const QString path = m_Model->CurrentFileName().isEmpty() ? AskSavePath() : QString();
  SaveTo(path);
}

void SaveLoadViewModel::SaveAs() {
  const QString path = AskSavePath();
  if (!path.isEmpty()) SaveTo(path);
}

void SaveLoadViewModel::Load() {
  const QString path =
      UserDialogs().OpenFileName(Tr("SaveLoadViewModel", "Open File..."), m_Model->CurrentDirectory(), Filter());
  if (path.isEmpty()) return;
  if (!m_Model->Load(path)) {
    QString text = Tr("SaveLoadViewModel", "Failed to load file");
    if (!m_Model->LoadError().isEmpty()) text += QLatin1Char('\n') + m_Model->LoadError();
    UserDialogs().Critical(m_LoadFailureTitle, text);
  }
  // Both signals go out after a failed load too; EditorSaveLoadModel then still has the file name
  // from before.
  emit FileNameChangedEvent(m_Model->CurrentFileName());
  emit OnParametersChangedEvent();
}

// False comes back only when a wanted save failed. A cancelled dialog, a declined question and an
// unmodified set all give true. Without a current file the user is offered a save whether or not
// anything was changed.
bool SaveLoadViewModel::CloseClicked() {
  if (m_Model->CurrentFileName().isEmpty()) {
    const QString path = AskSavePath();
    if (path.isEmpty() || m_Model->Save(path)) return true;
    WarnSaveFailed();
    return false;
  }
  if (!m_Model->IsModified()) return true;
  const QString& description = m_Model->Description();
  const QString question =
      Tr("SaveLoadViewModel", "Want to save your changes to this ") + description + QLatin1Char('?');
  if (!UserDialogs().Question(description, question)) return true;
  if (m_Model->Save(QString())) return true;
  WarnSaveFailed();
  return false;
}

// The signals also follow when Open merely took a folder or found no file, because it returns true
// for these.
bool SaveLoadViewModel::OpenPath(const QString& path) {
  if (!m_Model->Open(path)) return false;
  emit FileNameChangedEvent(m_Model->CurrentFileName());
  emit OnParametersChangedEvent();
  return true;
}

// `live` must not be null and is shared, not copied: later edits to it are what Save writes. The
// values it holds now become the first state IsModified compares with, before any file is
// involved.
EditorSaveLoadModel::EditorSaveLoadModel(FileTypeInfo fileType, Vorpex::VyrVorpexParameters* live,
                                         Vorpex::TechnologyMask mask)
    : SaveLoadModelBase(std::move(fileType)), m_Live(live), m_Mask(mask) {
  m_Saved.SetDefaults(m_Mask);
  m_Saved.CopyUnlockedFrom(*m_Live);
}

EditorSaveLoadModel::~EditorSaveLoadModel() = default;

bool EditorSaveLoadModel::WriteFile(const std::wstring& path, const Vorpex::VyrVorpexParameters& set,
                                    bool forceConversion) {
  return Vorpex::SaveParameterFile(path, set, forceConversion);
}

bool EditorSaveLoadModel::Save(const QString& path) {
  const std::wstring target = path.isEmpty() ? m_CurrentPath : path.toStdWString();
  // Neither a given nor a current path: refused without a message box, which is left to the
  // caller.
  if (target.empty()) return false;
  const char* context = "EditorSaveLoadModel";
  const WriteErrorTexts texts = {EditorBoxTitle(), Tr(context, "Failed to save parameters file."),
                                 Tr(context, " The exception was "), Tr(context, " Unknown issue.")};
  if (!WriteShowingErrors([&] { return WriteFile(target, *m_Live, FileType().WriteForceConversion); }, texts))
    return false;
  // Only a written file becomes current.
  m_CurrentPath = target;
  // The compared state moves only after the write, so following a failed one IsModified still sees
  // the edits.
  m_Saved.CopyUnlockedFrom(*m_Live);
  SetCurrentFile(QString::fromStdWString(target));
  return true;
}

bool EditorSaveLoadModel::Load(const QString& path) {
  Vorpex::ParameterFileReport report;
  // Loads straight into the live set. On failure the current path and m_Saved stay as they were,
  // and the reader's error text is kept for the view model to show.
  if (!Vorpex::LoadParameterFile(path.toStdWString(), *m_Live, &report)) {
    SetLoadError(QString::fromStdWString(report.Error));
    return false;
  }
  SetLoadError(QString());
  m_CurrentPath = path.toStdWString();
  CheckVersion(path);
  // The loaded values become the unmodified state, whatever version message was shown.
  m_Saved.CopyUnlockedFrom(*m_Live);
  SetCurrentFile(path);
  return true;
}

// Only informs; the load goes on in either case. It reads the version from the live set, so it has
// to run after the file was read. An equal version shows nothing.
void EditorSaveLoadModel::CheckVersion(const QString& path) const {
  const char* context = "EditorSaveLoadModel";
  const QString program = QString::fromLatin1(kProgramName);
  const QString check = Tr(context, "\n\tCheck the parameters before continuing");
  const QString save = Tr(context, "\n\tSave them to update the parameters and to discard this message in the future");
  if (m_Live->Version < Vorpex::CurrentParameterFileVersion) {
    UserDialogs().Information(program, path + Tr(context, "\n\nThe parameter file is out of date") + check + save);
  } else if (m_Live->Version > Vorpex::CurrentParameterFileVersion) {
    UserDialogs().Information(
        program, path + Tr(context, "\n\nThe parameter file is more recent than the one used in this application") +
                     Tr(context, "\n\tUse a more recent version of ") + program + Tr(context, "\n\tOr") + check + save);
  }
}

void EditorSaveLoadModel::New() {
  SetDefaults();
  // Without this, a Save with an empty path would write the defaults over the file used before.
  m_CurrentPath.clear();
}

void EditorSaveLoadModel::SetDefaults() { m_Live->SetDefaults(m_Mask); }

// Starts with the comparison of the whole sets, then goes through the table for what is tested
// singly, and stops at the first difference.
bool EditorSaveLoadModel::IsModified() {
  if (!m_Saved.Equals(*m_Live)) return true;
  for (const Vorpex::ParameterDescriptor& d : Vorpex::ParameterTable()) {
    // Parameters not flagged as Compared are tested here, provided the editor has a row in which
    // the user can change them.
    if (!d.Compared && HasEditorRow(d) && !Vorpex::ValueEqual(d, m_Saved, *m_Live)) return true;
    // The marks are tested only when the file type writes them.
    if (FileType().WriteForceConversion) {
      const bool sameMark = Vorpex::VisitRecord(
          d, [](const auto& a, const auto& b) { return a.ForceConversion == b.ForceConversion; }, m_Saved, *m_Live);
      if (!sameMark) return true;
    }
  }
  return false;
}

}  // namespace VorpexGUI
