#pragma once

#include <QString>
#include <QVariant>
#include <string>

namespace VorpexGUI {

// The front end's persistent settings: the values of one settings group
// ("Vorpex 7.3.0.176/GUI") in the user's settings file of the running
// application's organisation and application names
// ($XDG_CONFIG_HOME/Veltrane/Vorpex.conf), which the generator writes too.
// The names must be set on the application before the object is made.
//
// Values are read and written through the registry stand-in
// (platform/Registry.h), the generator's own writer: a write reads the file
// under its lock and changes only its value, so no value that the generator
// or another front end wrote meanwhile is undone. (QSettings cannot share
// the file so: its load reads the file without the lock, and a later save
// can write that copy back over newer values.) The file's format and keys
// are QSettings' own, so settings stored by earlier versions read as before.
class QSettingsEx {
 public:
  // Where a value that cannot be stored is told: always on the standard
  // error; in a box too where the program shows windows, whose user never
  // sees that stream (the object is then used on the GUI thread).
  enum class UnwrittenTold { OnStandardError, AlsoInABox };

  explicit QSettingsEx(QString groupPrefix, UnwrittenTold told = UnwrittenTold::OnStandardError);

  // The text stored under prefix + "/" + key, else `defaultValue` (also for
  // a value that is no single text).
  QVariant Value(const QString& key, const QVariant& defaultValue = QVariant()) const;
  // Stores `text` under prefix + "/" + key at once; false when it could not
  // be written, which the standard error then tells ("VorpexGUI: Couldn't
  // write <file>: <reason>", once for each file and reason), and with
  // AlsoInABox a warning box ("Settings not stored: ..." and that line's
  // text), once with it.
  bool SetValue(const QString& key, const QString& text);
  // Removes the value stored under prefix + "/" + key (and anything below
  // that key); false when the file could not be written, told as for
  // SetValue.
  bool Remove(const QString& key);

  const QString& GroupPrefix() const { return m_GroupPrefix; }

 private:
  QString m_GroupPrefix;
  UnwrittenTold m_Told;
  std::wstring m_RegistryKey;  // "SOFTWARE\<organisation>\<application>\<prefix with '\'>"
};

}  // namespace VorpexGUI
