/*
 * Sends each message box through Print, which writes and counts it, so that a caller can tell from
 * Shown whether any box came up.
 */
#include "gui/tests/support/PrintedDialogs.h"

#include <cstdio>

namespace VorpexGUI::testing {

void PrintedDialogs::Critical(const QString& title, const QString& text) { Print("Critical", title, text); }

void PrintedDialogs::Warning(const QString& title, const QString& text) { Print("Warning", title, text); }

void PrintedDialogs::Information(const QString& title, const QString& text) { Print("Information", title, text); }

bool PrintedDialogs::Question(const QString& title, const QString& text) {
  Print("Question", title, text);
  return true;
}

void PrintedDialogs::About(const QString& title, const QString& text) { Print("About", title, text); }

void PrintedDialogs::OpenUrl(const QUrl&, std::function<void(const QString&)> done) {
  // Answers before returning, with a reason instead of a box, so the count stays as it was.
  done(QStringLiteral("no desktop"));
}

void PrintedDialogs::Print(const char* kind, const QString& title, const QString& text) {
  // Counts every kind, Information and Question included.
  ++shown_;
  std::fprintf(stderr, "%s: %s: %s\n", kind, title.toUtf8().constData(), text.toUtf8().constData());
}

}  // namespace VorpexGUI::testing
