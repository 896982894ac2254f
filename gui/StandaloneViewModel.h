#pragma once

#include <QObject>
#include <QString>

#include "parameters/Parameters.h"

namespace VorpexGUI {

class QSettingsEx;

// The main window's view model ("rootModel" of StandaloneWindow.qml). For
// now it gives the window its title; the file rows and Go come with the
// main window itself.
class StandaloneViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString WindowTitle READ WindowTitle CONSTANT)

 public:
  // `settings` is not owned and must outlive the object.
  StandaloneViewModel(QString version, Vorpex::TechnologyMask technologyMask, QSettingsEx* settings);
  ~StandaloneViewModel() override;

  // "Veltrane Vorpex " followed by the version text.
  QString WindowTitle() const;

 private:
  Vorpex::TechnologyMask m_TechnologyMask;
  QSettingsEx* m_Settings;
  QString m_Version;
};

}  // namespace VorpexGUI
