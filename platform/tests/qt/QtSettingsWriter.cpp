// Test helper: writes values into a settings file through QSettings, as the
// front end does, so that tests can run it against the registry stand-in.
//
//   qt_settings_writer <settings file> <group> <name prefix> <count>
//
// Writes <group>/<prefix><i> = i for i = 0 .. count - 1, each followed by a
// sync (which takes the file's lock, rereads and replaces the file). Exit
// status 0 when every sync succeeded.
#include <QCoreApplication>
#include <QSettings>
#include <QString>

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc != 5) return 2;
  QSettings settings(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
  const QString group = QString::fromLocal8Bit(argv[2]);
  const QString prefix = QString::fromLocal8Bit(argv[3]);
  const int count = QString::fromLocal8Bit(argv[4]).toInt();
  for (int i = 0; i < count; ++i) {
    settings.setValue(group + QLatin1Char('/') + prefix + QString::number(i), i);
    settings.sync();
    if (settings.status() != QSettings::NoError) return 1;
  }
  return 0;
}
