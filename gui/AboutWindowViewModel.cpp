#include "gui/AboutWindowViewModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <utility>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/UserDialogs.h"

namespace VorpexGUI {

namespace {

constexpr char kManualName[] = "User guide Veltrane Vorpex 7.2.pdf";

}  // namespace

AboutWindowViewModel::AboutWindowViewModel(QString version) : m_Version(std::move(version)) {}

AboutWindowViewModel::~AboutWindowViewModel() = default;

QString AboutWindowViewModel::Title() const {
  return QString::fromLatin1(kOrganisationName) + QLatin1Char(' ') + QString::fromLatin1(kProductName);
}

QString AboutWindowViewModel::AboutHeader() const { return tr("About"); }

QString AboutWindowViewModel::AboutVersionText() const { return tr("Version: ") + m_Version; }

QString AboutWindowViewModel::AboutCopyrightText() const {
  return tr("Copyright \u00A9 Veltrane. All rights reserved.");
}

QString AboutWindowViewModel::AboutTrademarksText() const {
  return tr("Veltrane and Vorpex are trademarks of Veltrane.");
}

QString AboutWindowViewModel::AboutPatentsText() const {
  return tr("The support generation of Vorpex may be protected by patents or pending patent applications.");
}

QString AboutWindowViewModel::ManualHeaderText() const { return tr("Help"); }

QString AboutWindowViewModel::HelpButtonText() const { return tr("PDF Manual"); }

QString AboutWindowViewModel::CloseButtonText() const { return tr("Close"); }

void AboutWindowViewModel::Show() {
  m_Shown = true;
  emit AboutWindowShownChangedEvent();
}

QString AboutWindowViewModel::ManualPath() {
  return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(kManualName);
}

// The desktop's handler is started detached and may report success for a
// file that is not there, so a missing guide is told before it is asked.
void AboutWindowViewModel::ShowManual() {
  const QString path = ManualPath();
  const bool exists = QFileInfo(path).isFile();
  if (exists && UserDialogs().OpenUrl(QUrl::fromLocalFile(path))) return;
  UserDialogs().Critical(QString::fromLatin1(kProductName),
                         tr("Failed to open the help file. \n") +
                             (exists ? tr("Unknown issue") : tr("File doesn't exist.")));
}

}  // namespace VorpexGUI
