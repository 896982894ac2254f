#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "gui/common/UserDialogs.h"

namespace VorpexGUI::testing {

// The boxes of the test-only programs (gui/tests/driver): each as a line
// "Kind: title: text" on standard error, answered at once (Yes, Ok); a file
// or folder dialog is cancelled and no URL is opened.
class PrintedDialogs : public IUserDialogs {
 public:
  void Critical(const QString& title, const QString& text) override;
  void Warning(const QString& title, const QString& text) override;
  void Information(const QString& title, const QString& text) override;
  bool Question(const QString& title, const QString& text) override;
  void About(const QString& title, const QString& text) override;
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString ExistingDirectory(const QString&, const QString&) override { return {}; }
  void OpenUrl(const QUrl&, std::function<void(const QString&)> done) override;

  // The boxes shown so far: a save that failed says so in one.
  int Shown() const { return shown_; }

 private:
  void Print(const char* kind, const QString& title, const QString& text);

  int shown_ = 0;
};

}  // namespace VorpexGUI::testing
