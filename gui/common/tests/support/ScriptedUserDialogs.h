#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "gui/common/UserDialogs.h"

namespace VorpexGUI::testing {

// One call that reached the dialogs.
struct DialogCall {
  DialogKind Kind;
  QString Title;   // box title or dialog caption
  QString Text;    // box text; the filter of a file dialog; the URL
  QString Folder;  // start folder of a file or folder dialog
};

// Dialogs answered from a script, for tests. While it lives it is the
// process's dialogs (UserDialogs()). Every call is recorded; each must match
// the next scripted answer's kind, else the test fails (ADD_FAILURE) and the
// call gets a neutral answer (No, no path, URL not opened). Answers left
// over when the object goes fail the test too.
class ScriptedUserDialogs : public IUserDialogs {
 public:
  ScriptedUserDialogs();
  ~ScriptedUserDialogs() override;

  // A box that needs no answer (Critical, Warning, Information, About).
  ScriptedUserDialogs& Expect(DialogKind kind);
  ScriptedUserDialogs& AnswerQuestion(bool yes);
  // OpenFile, SaveFile or ExistingDirectory; an empty path cancels.
  ScriptedUserDialogs& AnswerPath(DialogKind kind, const QString& path);
  // The opener's answer: empty when the URL was opened, else the failure
  // text; the caller's `done` gets it at once.
  ScriptedUserDialogs& AnswerOpenUrl(const QString& failure);

  const std::vector<DialogCall>& Calls() const { return m_Calls; }
  size_t PendingAnswers() const { return m_Script.size(); }

  void Critical(const QString& title, const QString& text) override;
  void Warning(const QString& title, const QString& text) override;
  void Information(const QString& title, const QString& text) override;
  bool Question(const QString& title, const QString& text) override;
  void About(const QString& title, const QString& text) override;
  QString OpenFileName(const QString& caption, const QString& folder, const QString& filter) override;
  QString SaveFileName(const QString& caption, const QString& folder, const QString& filter) override;
  QString ExistingDirectory(const QString& caption, const QString& folder) override;
  void OpenUrl(const QUrl& url, std::function<void(const QString& failure)> done) override;

 private:
  struct Answer {
    DialogKind Kind;
    bool Yes = false;
    QString Path;
  };

  // Records the call; the scripted answer when the next one is of its kind.
  Answer Take(const DialogCall& call);

  std::deque<Answer> m_Script;
  std::vector<DialogCall> m_Calls;
  ScopedUserDialogs m_Installed;
};

}  // namespace VorpexGUI::testing
