#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "gui/editor/SaveLoadModels.h"

namespace VorpexGUI {

// One row of the main window ("directoryRowVM", "paramsFileRowVM",
// "settingsFileRowVM" of StandaloneWindow.qml): a folder or a file chosen
// through a dialog, a drop or an editor, remembered in the settings under
// the file type's path key (file rows) and directory key. Paths are kept as
// the system gives them (native "/" separators). GUI thread only; every box
// and dialog goes through UserDialogs(), boxes titled "VorpexGUI".
class FileRowViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Label READ Label CONSTANT)
  Q_PROPERTY(QString FilePath READ FilePath NOTIFY FilePathChangedEvent)
  Q_PROPERTY(bool IsFile READ IsFile CONSTANT)

 public:
  // Opens an editor on a path; an empty path asks for a new file.
  using EditCallback = std::function<void(const QString& path)>;

  // `fileType`: Name is the row's label, Description the dialog caption and
  // the word of the messages, Extension the dialog's filter text (empty for
  // a folder row). The path and the folder start from the settings.
  FileRowViewModel(FileTypeInfo fileType, bool folderRow);
  ~FileRowViewModel() override;

  QString Label() const { return m_FileType.Name; }
  // The display form of the path (ShortenPath).
  QString FilePath() const { return ShortenPath(m_FilePath); }
  bool IsFile() const { return !m_FolderRow; }
  // The whole path as chosen; empty when there is none.
  const QString& FullFilePath() const { return m_FilePath; }
  // The folder the dialog starts in.
  const QString& Directory() const { return m_Directory; }
  const FileTypeInfo& FileType() const { return m_FileType; }

  void SetEditCallback(EditCallback callback) { m_EditCallback = std::move(callback); }

  // The folder dialog (folder row) or the file dialog with the row's filter
  // and "All Files (*)", starting in the remembered folder, else the home
  // folder; the choice goes to SetPath.
  Q_INVOKABLE void BrowseFile();
  // The editor on a new file.
  Q_INVOKABLE void AddFile();
  // The editor on the row's file; without one, the question whether to
  // create a new file.
  Q_INVOKABLE void EditFile();
  // Deletes the row's file after a question; the row is cleared even when
  // the file could not be deleted (a warning says so). The remembered
  // folder stays.
  Q_INVOKABLE void DeleteFile();

  // Takes `path` (nothing happens for an empty one): file rows remember it,
  // every row remembers its folder (a folder row the path itself).
  void SetPath(const QString& path);
  // Reads the path again from the settings (an editor may have saved
  // another file under the key).
  void Reload();

  // The display form of a path. A text of fewer than 45 characters, one
  // without "/", and one that begins with "//" stay whole. Otherwise the
  // head (up to the second "/", or the text before the first "/" when there
  // is no second) is kept with the file name, or with the last folder and
  // the file name when that stays within 45 characters, joined by "/ ... /";
  // when the head and the file name alone pass 45 characters, the text
  // before the first "/" is kept instead of the head.
  // "/home/someone/Documents/Projects/Supports/part.stl" shows as
  // "/home/ ... /Supports/part.stl".
  static QString ShortenPath(const QString& text);

 signals:
  void FilePathChangedEvent();

 private:
  QString StoredText(const QString& key) const;
  void Store(const QString& key, const QString& value);
  // False, after the internal-error box, when no edit callback is set.
  bool CallEditor(const QString& path);

  EditCallback m_EditCallback;
  FileTypeInfo m_FileType;
  QString m_FilePath;
  QString m_Directory;
  bool m_FolderRow;
};

}  // namespace VorpexGUI
