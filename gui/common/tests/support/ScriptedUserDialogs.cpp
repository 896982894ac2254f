/*
 * Stands in for the user in tests: dialogs are answered from a queue that the test fills
 * beforehand. Expect and the Answer methods append to the queue, so the order of those calls is
 * the order in which the dialogs must appear. Each dialog override packs its arguments into a
 * DialogCall and hands it to Take, which records it and compares its kind with the front of the
 * queue. A mismatch is a test failure but not an abort, so the code under test carries on with a
 * neutral answer.
 */
#include "gui/common/tests/support/ScriptedUserDialogs.h"

#include <gtest/gtest.h>

namespace VorpexGUI::testing {

namespace {

std::string Describe(const DialogCall& call) {
  std::string text = std::string(DialogKindName(call.Kind)) + " \"" + call.Title.toStdString() + "\" \"" +
                     call.Text.toStdString() + "\"";
  if (!call.Folder.isEmpty()) text += " in \"" + call.Folder.toStdString() + "\"";
  return text;
}

}  // namespace

// m_Installed is the last member, so m_Script and m_Calls exist before it is built and are
// destroyed after it.
ScriptedUserDialogs::ScriptedUserDialogs() : m_Installed(*this) {}

ScriptedUserDialogs::~ScriptedUserDialogs() {
  // One failure per answer left over, so the test output names each dialog that never came.
  for (const Answer& left : m_Script)
    ADD_FAILURE() << "scripted " << DialogKindName(left.Kind) << " was never asked for";
}

ScriptedUserDialogs& ScriptedUserDialogs::Expect(DialogKind kind) {
  m_Script.push_back({kind, false, QString()});
  return *this;
}

ScriptedUserDialogs& ScriptedUserDialogs::AnswerQuestion(bool yes) {
  m_Script.push_back({DialogKind::Question, yes, QString()});
  return *this;
}

ScriptedUserDialogs& ScriptedUserDialogs::AnswerPath(DialogKind kind, const QString& path) {
  m_Script.push_back({kind, false, path});
  return *this;
}

ScriptedUserDialogs& ScriptedUserDialogs::AnswerOpenUrl(const QString& failure) {
  // Path doubles as the failure text here. An empty one sets Yes, which OpenUrl reads as success.
  m_Script.push_back({DialogKind::OpenUrl, failure.isEmpty(), failure});
  return *this;
}

ScriptedUserDialogs::Answer ScriptedUserDialogs::Take(const DialogCall& call) {
  // Recorded before the checks, so Calls() also holds unscripted and mismatched calls.
  m_Calls.push_back(call);
  if (m_Script.empty()) {
    ADD_FAILURE() << "unscripted dialog: " << Describe(call);
    return {call.Kind, false, QString()};
  }
  if (m_Script.front().Kind != call.Kind) {
    ADD_FAILURE() << "dialog " << Describe(call) << " where the script expects "
                  << DialogKindName(m_Script.front().Kind);
    // The front answer stays queued for a later call of its kind. With Question then Warning
    // scripted, an early Warning fails, a following Question still gets its answer, and the
    // scripted Warning is left for the destructor to report.
    return {call.Kind, false, QString()};
  }
  Answer answer = m_Script.front();
  m_Script.pop_front();
  return answer;
}

void ScriptedUserDialogs::Critical(const QString& title, const QString& text) {
  Take({DialogKind::Critical, title, text, {}});
}

void ScriptedUserDialogs::Warning(const QString& title, const QString& text) {
  Take({DialogKind::Warning, title, text, {}});
}

void ScriptedUserDialogs::Information(const QString& title, const QString& text) {
  Take({DialogKind::Information, title, text, {}});
}

bool ScriptedUserDialogs::Question(const QString& title, const QString& text) {
  return Take({DialogKind::Question, title, text, {}}).Yes;
}

void ScriptedUserDialogs::About(const QString& title, const QString& text) {
  Take({DialogKind::About, title, text, {}});
}

QString ScriptedUserDialogs::OpenFileName(const QString& caption, const QString& folder, const QString& filter) {
  return Take({DialogKind::OpenFile, caption, filter, folder}).Path;
}

QString ScriptedUserDialogs::SaveFileName(const QString& caption, const QString& folder, const QString& filter) {
  return Take({DialogKind::SaveFile, caption, filter, folder}).Path;
}

QString ScriptedUserDialogs::ExistingDirectory(const QString& caption, const QString& folder) {
  return Take({DialogKind::ExistingDirectory, caption, {}, folder}).Path;
}

void ScriptedUserDialogs::OpenUrl(const QUrl& url, std::function<void(const QString& failure)> done) {
  const Answer answer = Take({DialogKind::OpenUrl, {}, url.toString(), {}});
  // Runs the callback before returning. The fixed text covers an answer with neither Yes nor a
  // failure text, such as the neutral one from Take, so that it can't pass for success.
  done(answer.Yes ? QString() : answer.Path.isEmpty() ? QStringLiteral("not opened") : answer.Path);
}

}  // namespace VorpexGUI::testing
