// Test helper: reads a settings file through QSettings, as a Qt program
// does, so that tests can compare what Qt reads with the registry stand-in.
//
//   qt_settings_reader <settings file>
//
// Prints "status=<QSettings::Status>", then one line per key in Qt's order:
// "<key>=" and what the key reads as, its texts as UTF-16 units in
// hexadecimal ("text:0061 0062", "list:|0061|0062") or else the value's type
// ("type:<name>", "type:none" for an invalid value). Exit status 0.
#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdio>

namespace {

QByteArray Units(const QString& text) {
  QByteArray out;
  for (const QChar c : text) {
    if (!out.isEmpty()) out += ' ';
    out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
  }
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc != 2) return 2;
  QSettings settings(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
  std::printf("status=%d\n", static_cast<int>(settings.status()));
  for (const QString& key : settings.allKeys()) {
    const QVariant value = settings.value(key);
    QByteArray shown;
    if (value.type() == QVariant::String) {
      shown = "text:" + Units(value.toString());
    } else if (value.type() == QVariant::StringList) {
      shown = "list:";
      for (const QString& item : value.toStringList()) shown += "|" + Units(item);
    } else {
      shown = QByteArray("type:") + (value.isValid() ? value.typeName() : "none");
    }
    std::printf("%s=%s\n", key.toUtf8().constData(), shown.constData());
  }
  return 0;
}
