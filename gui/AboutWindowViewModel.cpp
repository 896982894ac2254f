#include "gui/AboutWindowViewModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <utility>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/UserDialogs.h"

namespace VorpexGUI {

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
  return QCoreApplication::applicationDirPath() + QLatin1Char('/') + UserGuideFileName();
}

// A missing guide is told before the desktop is asked. The desktop's answer
// comes later (the opener may run as long as the viewer it starts), and a
// failure then names what is missing and where the guide lies, so the user
// can open it by hand.
void AboutWindowViewModel::ShowManual() {
  const QString path = ManualPath();
  const QString title = QString::fromLatin1(kProductName);
  if (!QFileInfo(path).isFile()) {
    UserDialogs().Critical(title, tr("Failed to open the help file. \n") + tr("File doesn't exist."));
    return;
  }
  UserDialogs().OpenUrl(QUrl::fromLocalFile(path), [path, title](const QString& failure) {
    if (failure.isEmpty()) return;
    UserDialogs().Critical(title, tr("Failed to open the help file. \n") + failure + QStringLiteral(".\n\n") +
                                      tr("Open the user guide with a PDF viewer:\n\t") + path);
  });
}

}  // namespace VorpexGUI
