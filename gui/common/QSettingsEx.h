#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace VorpexGUI {

// The front end's persistent settings: the user-scope QSettings of the
// running application's organisation and application names, read under one
// group prefix ("Vorpex 7.3.0.176/GUI"). The names must be set on the
// application before the object is made. GUI thread only.
class QSettingsEx : public QSettings {
  Q_OBJECT

 public:
  explicit QSettingsEx(QString groupPrefix, QObject* parent = nullptr);

  // The value stored under prefix + "/" + key, else `defaultValue`.
  QVariant Value(const QString& key, const QVariant& defaultValue = QVariant()) const;
  // prefix + "/" + key: the full key under which writers store a value with
  // QSettings::setValue.
  QString Key(const QString& key) const;

  const QString& GroupPrefix() const { return m_GroupPrefix; }

 private:
  QString m_GroupPrefix;
};

}  // namespace VorpexGUI
