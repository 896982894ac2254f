#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "parameters/Parameters.h"

// The save/load layer of the editor windows: each window edits one file at a
// time through a SaveLoadModelBase and shows the Load, Save as and Save
// buttons and the close question through a SaveLoadViewModel. Every box and
// dialog goes through UserDialogs(). GUI thread only.
namespace VorpexGUI {

class QSettingsEx;

// The kind of file a window edits and where its last path is remembered.
struct FileTypeInfo {
  QString Name;                       // as the main window names it: "Parameter File"
  QString Description;                // dialog filter text and close-question title: "Vorpex Parameter File"
  QString Extension;                  // with its dot: ".vorpex_par"
  QSettingsEx* Settings = nullptr;    // not owned; null: nothing is remembered
  QString PathKey;                    // settings key of the last file
  QString DirectoryKey;               // settings key of the last folder
  bool WriteForceConversion = false;  // saves write the force-conversion marks
};

// The parameter editor's file type ("ParametersFilePath",
// "ParametersFileDirectory"); the marks are written while editing defaults.
FileTypeInfo ParameterFileType(QSettingsEx* settings, bool editingDefaults);

// "<Description> (*<Extension>);;All Files (*)".
QString DialogFilter(const FileTypeInfo& type);

// The path a save writes for a name chosen in the save dialog: as chosen when
// it ends in `extension` (with its dot, compared exactly), else with
// `extension` appended ("p2" and "p2.v1" become "p2.vorpex_par" and
// "p2.v1.vorpex_par"), so the Load dialog's filter lists the file.
QString WithExtension(const QString& path, const QString& extension);

// One file being edited: what is current and where dialogs start.
class SaveLoadModelBase {
 public:
  explicit SaveLoadModelBase(FileTypeInfo fileType);
  SaveLoadModelBase(const SaveLoadModelBase&) = delete;
  SaveLoadModelBase& operator=(const SaveLoadModelBase&) = delete;

  // Writes the edited values to `path`, or to the current file when `path`
  // is empty. True when written; the path then becomes current.
  virtual bool Save(const QString& path) = 0;
  // Reads `path` into the edited values. True when read; the path then
  // becomes current. False leaves values and current file as they were.
  virtual bool Load(const QString& path) = 0;
  // The edited values back to their defaults; no current file.
  virtual void New() = 0;
  // The edited values back to their defaults.
  virtual void SetDefaults() = 0;
  // True when the edited values differ from those last loaded or saved.
  virtual bool IsModified() = 0;

  // "" or "Default": a new file in the remembered folder (else the user's
  // Documents folder, else the home folder); a folder: the dialogs start
  // there; a file: Load; nothing there: nothing changes. False only when a
  // Load failed.
  bool Open(const QString& path);
  // Makes `path` the current file: its folder (text before the later of the
  // last '/' and '\') becomes the current directory, its name without the
  // last extension the current file name. Whenever the path changes, the
  // settings remember it and its folder. An empty path changes nothing.
  void SetCurrentFile(const QString& path);

  const QString& CurrentDirectory() const { return m_CurrentDirectory; }
  const QString& CurrentFileName() const { return m_CurrentFileName; }
  const QString& Description() const { return m_FileType.Description; }
  const QString& Extension() const { return m_FileType.Extension; }
  const FileTypeInfo& FileType() const { return m_FileType; }
  // Why the last Load failed, when the model knows; else empty.
  const QString& LoadError() const { return m_LoadError; }

 protected:
  // The critical box of a write that raised an error: its title, its first
  // line, the words before the error's own text, and the words for an
  // error that has none.
  struct WriteErrorTexts {
    QString Title;
    QString Failed;
    QString Cause;
    QString Unknown;
  };

  // Destroyed as its concrete type only.
  ~SaveLoadModelBase();
  void SetLoadError(QString error) { m_LoadError = std::move(error); }
  // Runs `write` and gives its result. An error it raises shows the critical
  // box "<Failed>\n<Cause><error text>" ("<Failed>\n<Unknown>" for an
  // error without text) and gives false.
  static bool WriteShowingErrors(const std::function<bool()>& write, const WriteErrorTexts& texts);

 private:
  FileTypeInfo m_FileType;
  QString m_CurrentDirectory;
  QString m_CurrentFileName;
  QString m_CurrentFilePath;  // the path last made current; empty with a new file
  QString m_LoadError;
};

// The Load, Save as and Save buttons and the close request of one window.
class SaveLoadViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString fileName READ FileName NOTIFY FileNameChangedEvent)
  Q_PROPERTY(bool SaveAsEnabled READ SaveAsEnabled CONSTANT)
  Q_PROPERTY(bool ResetVisible READ ResetVisible CONSTANT)
  Q_PROPERTY(bool AboutVisible READ AboutVisible CONSTANT)

 public:
  // `model` (not owned) must outlive the object.
  SaveLoadViewModel(SaveLoadModelBase* model, bool saveAsEnabled, bool resetVisible, bool aboutVisible,
                    QObject* parent = nullptr);
  ~SaveLoadViewModel() override;

  QString FileName() const;
  bool SaveAsEnabled() const { return m_SaveAsEnabled; }
  bool ResetVisible() const { return m_ResetVisible; }
  bool AboutVisible() const { return m_AboutVisible; }

  // Asks for a file and loads it. A failed load shows "Failed to load file"
  // and changes nothing.
  Q_INVOKABLE void Load();
  // Saves to the current file, or asks for one when there is none.
  Q_INVOKABLE void Save();
  // Asks for a file and saves to it.
  Q_INVOKABLE void SaveAs();
  // Called when the window closes: offers to save a new or modified file.
  // False when a save was chosen and failed (the warning was shown): the
  // window should stay open.
  Q_INVOKABLE bool CloseClicked();

  // Open (SaveLoadModelBase) for the window; signals on success, no message.
  bool OpenPath(const QString& path);

  // The title of the box of a failed Load; "VorpexGUI Parameters Editor"
  // unless set.
  void SetLoadFailureTitle(QString title) { m_LoadFailureTitle = std::move(title); }
  const QString& LoadFailureTitle() const { return m_LoadFailureTitle; }

 signals:
  // The edited values changed as a whole (load, save).
  void OnParametersChangedEvent();
  void FileNameChangedEvent(const QString& fileName);

 private:
  QString Filter() const;
  // The save dialog, then the path WithExtension; when that file exists, the
  // question whether to replace it, and on No the dialog again on that
  // file. Empty when the dialog was cancelled.
  QString AskSavePath();
  // Save through the model: signals on success, the warning on failure.
  bool SaveTo(const QString& path);
  void WarnSaveFailed();

  SaveLoadModelBase* m_Model;
  QString m_LoadFailureTitle;
  bool m_SaveAsEnabled;
  bool m_ResetVisible;
  bool m_AboutVisible;
};

// The parameter editor's model: the live set the rows edit, a copy of it as
// last loaded or saved, and the current parameter file.
class EditorSaveLoadModel : public SaveLoadModelBase {
 public:
  // `live` (not owned) must outlive the model; `mask` is handed to the
  // defaults pass.
  EditorSaveLoadModel(FileTypeInfo fileType, Vorpex::VyrVorpexParameters* live, Vorpex::TechnologyMask mask);
  virtual ~EditorSaveLoadModel();

  // Writes the live set. The path, the current file and the saved copy
  // change only after a successful write. An error raised while writing
  // shows a critical box and gives false.
  bool Save(const QString& path) override;
  // Reads a parameter file into the live set; a file of another version
  // than this program's shows an information box. A failed load leaves
  // everything as it was and keeps the loader's reason (LoadError).
  bool Load(const QString& path) override;
  void New() override;
  void SetDefaults() override;
  // The live set differs from the saved copy in a value that the set's own
  // comparison sees, in a value that it skips but a row edits
  // (MaxSuctionPressure), or, while the force-conversion marks are written,
  // in a mark.
  bool IsModified() override;

  const std::wstring& CurrentPath() const { return m_CurrentPath; }
  const Vorpex::VyrVorpexParameters& SavedSet() const { return m_Saved; }

 protected:
  // The write itself (SaveParameterFile); may throw.
  virtual bool WriteFile(const std::wstring& path, const Vorpex::VyrVorpexParameters& set, bool forceConversion);

 private:
  void CheckVersion(const QString& path) const;

  Vorpex::VyrVorpexParameters m_Saved;
  Vorpex::VyrVorpexParameters* m_Live;
  Vorpex::TechnologyMask m_Mask;
  std::wstring m_CurrentPath;
};

}  // namespace VorpexGUI
