// Test helper: reads settings files through QSettings, as a Qt program
// does, so that tests can compare what Qt reads with the registry stand-in.
//
//   qt_settings_reader <settings file>
//   qt_settings_reader --each <settings file>...
//
// Prints "status=<QSettings::Status>", then one line per key in Qt's order:
// "<key>=" and what the key reads as, its texts as UTF-16 units in
// hexadecimal ("text:0061 0062", "list:|0061|0062") or else the value's type
// ("type:<name>", "type:none" for an invalid value). With --each, every
// file's lines follow a line "file=<its path>", and keys, which may hold
// any character, are shown as UTF-16 units as well ("006b 002f 0031=...").
// Exit status 0.
#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdio>
#include <cstring>

namespace {

QByteArray Units(const QString& text) {
  QByteArray out;
  for (const QChar c : text) {
    if (!out.isEmpty()) out += ' ';
    out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
  }
  return out;
}

void Print(const QString& file, bool keysAsUnits) {
  QSettings settings(file, QSettings::IniFormat);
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
    std::printf("%s=%s\n", keysAsUnits ? Units(key).constData() : key.toUtf8().constData(), shown.constData());
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc == 2) {
    Print(QString::fromLocal8Bit(argv[1]), false);
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "--each") != 0) return 2;
  for (int i = 2; i < argc; ++i) {
    std::printf("file=%s\n", argv[i]);
    Print(QString::fromLocal8Bit(argv[i]), true);
  }
  return 0;
}
