#pragma once

#include <QObject>
#include <QString>

namespace VorpexGUI {

// The About window's view model ("aboutWindowVM" of AboutWindow.qml): the
// version and the notices, and the user guide. GUI thread only.
class AboutWindowViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool AboutWindowShown READ AboutWindowShown NOTIFY AboutWindowShownChangedEvent)
  Q_PROPERTY(QString Title READ Title CONSTANT)
  Q_PROPERTY(QString AboutHeader READ AboutHeader CONSTANT)
  Q_PROPERTY(QString AboutVersionText READ AboutVersionText CONSTANT)
  Q_PROPERTY(QString AboutCopyrightText READ AboutCopyrightText CONSTANT)
  Q_PROPERTY(QString AboutTrademarksText READ AboutTrademarksText CONSTANT)
  Q_PROPERTY(QString AboutPatentsText READ AboutPatentsText CONSTANT)
  Q_PROPERTY(QString ManualHeaderText READ ManualHeaderText CONSTANT)
  Q_PROPERTY(QString HelpButtonText READ HelpButtonText CONSTANT)
  Q_PROPERTY(QString CloseButtonText READ CloseButtonText CONSTANT)

 public:
  // `version`: "7.3.0.176".
  explicit AboutWindowViewModel(QString version);
  ~AboutWindowViewModel() override;

  bool AboutWindowShown() const { return m_Shown; }
  // "Veltrane Vorpex".
  QString Title() const;
  QString AboutHeader() const;
  // "Version: " followed by the version.
  QString AboutVersionText() const;
  QString AboutCopyrightText() const;
  QString AboutTrademarksText() const;
  QString AboutPatentsText() const;
  QString ManualHeaderText() const;
  QString HelpButtonText() const;
  QString CloseButtonText() const;

  // Shows the window: sets the flag and signals also when it was set, so a
  // window the user closed comes back.
  Q_INVOKABLE void Show();
  // Opens the user guide beside the program (ManualPath) with the desktop's
  // opener, without waiting for it. A missing guide, or one the desktop
  // cannot open (then when its opener has answered), shows a critical box
  // titled "Vorpex" saying which, and in the second case where the guide is.
  Q_INVOKABLE void ShowManual();

  // The program's folder + "/" + UserGuideFileName() ("User guide Veltrane
  // Vorpex 7.3.0.176.pdf").
  static QString ManualPath();

 signals:
  void AboutWindowShownChangedEvent();

 private:
  QString m_Version;
  bool m_Shown = false;
};

}  // namespace VorpexGUI
