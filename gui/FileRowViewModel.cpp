/*
 * Keeps one chosen path and its folder in step with the settings store and the view. The
 * constructor loads both from the store; a browsed path goes through SetPath, which updates the
 * members, stores them and signals the view. Editing is handed to a callback that must be set
 * first, and Reload picks up a path written to the store by others.
 */
#include "gui/FileRowViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/QSettingsEx.h"
#include "gui/common/UserDialogs.h"

namespace VorpexGUI {

namespace {

// Texts of fewer characters are shown whole.
constexpr int kShortPathLength = 45;

QString BoxTitle() { return QString::fromLatin1(kProgramName); }

}  // namespace

FileRowViewModel::FileRowViewModel(FileTypeInfo fileType, bool folderRow)
    : m_FileType(std::move(fileType)), m_FolderRow(folderRow) {
  // The parameter has been moved from by now, so the keys are read from the member.
  m_FilePath = StoredText(m_FileType.PathKey);
  m_Directory = StoredText(m_FileType.DirectoryKey);
}

FileRowViewModel::~FileRowViewModel() = default;

QString FileRowViewModel::StoredText(const QString& key) const {
  // Without a settings object the row still works but starts empty, and Store drops what it is
  // given.
  if (m_FileType.Settings == nullptr) return QString();
  return m_FileType.Settings->Value(key).toString();
}

void FileRowViewModel::Store(const QString& key, const QString& value) {
  if (QSettingsEx* settings = m_FileType.Settings) settings->SetValue(key, value);
}

void FileRowViewModel::BrowseFile() {
  const QString folder = m_Directory.isEmpty() ? QDir::homePath() : m_Directory;
  QString path;
  if (m_FolderRow) {
    path = UserDialogs().ExistingDirectory(m_FileType.Description, folder);
  } else {
    path = UserDialogs().OpenFileName(m_FileType.Description, folder,
                                      m_FileType.Extension + QStringLiteral(";;All Files (*)"));
  }
  // An empty answer from the dialog changes nothing, as SetPath ignores it.
  SetPath(path);
}

void FileRowViewModel::SetPath(const QString& path) {
  if (path.isEmpty()) return;
  m_FilePath = path;
  // A folder row skips this because the directory store below writes the same key.
  if (!m_FolderRow) Store(m_FileType.PathKey, m_FilePath);
  emit FilePathChangedEvent();
  // For the folder row both keys are the same.
  m_Directory = m_FolderRow ? m_FilePath : QFileInfo(m_FilePath).path();
  Store(m_FileType.DirectoryKey, m_Directory);
}

// Only the path is read again; the remembered folder stays, and the signal is sent even when the
// path is unchanged.
void FileRowViewModel::Reload() {
  m_FilePath = StoredText(m_FileType.PathKey);
  emit FilePathChangedEvent();
}

bool FileRowViewModel::CallEditor(const QString& path) {
  if (!m_EditCallback) {
    UserDialogs().Critical(BoxTitle(), tr("An internal error occurred. Failed to launch an editor."));
    return false;
  }
  m_EditCallback(path);
  return true;
}

void FileRowViewModel::AddFile() { CallEditor(QString()); }

void FileRowViewModel::EditFile() {
  if (!m_FilePath.isEmpty()) {
    CallEditor(m_FilePath);
    return;
  }
  const QString product = QString::fromLatin1(kProductName);
  const QString question = tr("File does not exist or is not a valid ") + product + QLatin1Char(' ') +
                           m_FileType.Description + tr(". \n Create new ") + product + QLatin1Char(' ') +
                           m_FileType.Description + QLatin1Char('?');
  // Agreeing opens the editor with an empty path, just as AddFile does; declining leaves the row
  // as it was.
  if (UserDialogs().Question(BoxTitle(), question)) CallEditor(QString());
}

void FileRowViewModel::DeleteFile() {
  if (m_FilePath.isEmpty()) {
    UserDialogs().Information(BoxTitle(), tr("There is no file selected for deletion"));
    return;
  }
  if (!UserDialogs().Question(BoxTitle(), tr("Are you sure you want to delete this ") + m_FileType.Description +
                                              QLatin1Char('?')))
    return;
  // Removal also fails when the file is already gone, so that case shows the warning too.
  if (!QFile::remove(m_FilePath)) {
    UserDialogs().Warning(BoxTitle(), tr("Failed to delete the file from the disk.\n Please remove it manually."));
  }
  // The row forgets the file either way; the folder stays remembered.
  m_FilePath.clear();
  // Cleared here directly, since SetPath ignores an empty path. Without the empty stored value,
  // the next Reload would bring the deleted file back.
  Store(m_FileType.PathKey, QString());
  emit FilePathChangedEvent();
}

QString FileRowViewModel::ShortenPath(const QString& text) {
  const QString gap = QStringLiteral("/ ... /");
  if (text.size() < kShortPathLength || text.startsWith(QLatin1String("//"))) return text;
  const int last = text.lastIndexOf(QLatin1Char('/'));
  if (last < 0) return text;
  const QString fileName = text.mid(last + 1);
  const int first = text.indexOf(QLatin1Char('/'));
  const int second = text.indexOf(QLatin1Char('/'), first + 1);
  // For "/home/someone/Documents/Projects/Supports/part.stl" the first two slashes are at 0 and 5,
  // so the head is "/home".
  const QString head = text.left(second >= 0 ? second : first);
  // An absolute path has its first slash at 0, so nothing is kept before the gap and the result
  // starts with "/ ... /".
  if (head.size() + fileName.size() + 5 > kShortPathLength) return text.left(first) + gap + fileName;
  // The last folder with the file name, when the text has one.
  const int folderStart = text.left(last).lastIndexOf(QLatin1Char('/'));
  // With a folder directly under the root, as in "/data/name", folderStart is 0 and the head is
  // already "/data"; taking only the file name avoids showing that folder twice.
  const QString lastFolder = folderStart > 0 ? text.mid(folderStart + 1) : fileName;
  if (head.size() + lastFolder.size() + 5 > kShortPathLength) return head + gap + fileName;
  return head + gap + lastFolder;
}

}  // namespace VorpexGUI
