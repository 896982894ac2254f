#include "gui/common/UserDialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace VorpexGUI {

namespace {

IUserDialogs*& Current() {
  static QtUserDialogs qtDialogs;
  static IUserDialogs* current = &qtDialogs;
  return current;
}

QString ButtonText(const char* text) { return QCoreApplication::translate("UserDialogs", text); }

void ShowOkBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::NoButton, nullptr);
  QPushButton* ok = box.addButton(ButtonText("Ok"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

const char* DialogKindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::Critical: return "Critical";
    case DialogKind::Warning: return "Warning";
    case DialogKind::Information: return "Information";
    case DialogKind::Question: return "Question";
    case DialogKind::About: return "About";
    case DialogKind::OpenFile: return "OpenFile";
    case DialogKind::SaveFile: return "SaveFile";
    case DialogKind::ExistingDirectory: return "ExistingDirectory";
    case DialogKind::OpenUrl: return "OpenUrl";
  }
  return "?";
}

IUserDialogs& UserDialogs() { return *Current(); }

ScopedUserDialogs::ScopedUserDialogs(IUserDialogs& dialogs) : m_Previous(Current()) { Current() = &dialogs; }

ScopedUserDialogs::~ScopedUserDialogs() { Current() = m_Previous; }

void QtUserDialogs::Critical(const QString& title, const QString& text) {
  ShowOkBox(QMessageBox::Critical, title, text);
}

void QtUserDialogs::Warning(const QString& title, const QString& text) {
  ShowOkBox(QMessageBox::Warning, title, text);
}

void QtUserDialogs::Information(const QString& title, const QString& text) {
  ShowOkBox(QMessageBox::Information, title, text);
}

bool QtUserDialogs::Question(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, nullptr);
  QPushButton* yes = box.addButton(ButtonText("Yes"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(ButtonText("No"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void QtUserDialogs::About(const QString& title, const QString& text) { QMessageBox::about(nullptr, title, text); }

QString QtUserDialogs::OpenFileName(const QString& caption, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
}

QString QtUserDialogs::SaveFileName(const QString& caption, const QString& folder, const QString& filter) {
  return QFileDialog::getSaveFileName(nullptr, caption, folder, filter);
}

QString QtUserDialogs::ExistingDirectory(const QString& caption, const QString& folder) {
  return QFileDialog::getExistingDirectory(nullptr, caption, folder,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

bool QtUserDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace VorpexGUI
