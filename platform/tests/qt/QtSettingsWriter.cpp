// Test helper: writes values into a settings file through QSettings, as a Qt
// program does, so that tests can run it against the registry stand-in.
//
//   qt_settings_writer <settings file> <group> <name prefix> <count> [<ready fd> <start fd>]
//
// Writes <group>/<prefix><i> = i for i = 0 .. count - 1, each followed by a
// sync (which takes the file's lock, rereads the file when its size or time
// changed and replaces it). Exit status 0 when every sync succeeded.
//
// With the two descriptors, it writes one byte to <ready fd> once QSettings
// has loaded the file and waits for the end of <start fd> before its first
// write. That load (at construction) reads the file without the lock and
// then takes its size and time: a replacement in between leaves QSettings
// with the old contents under the new file's size and time, which its next
// save writes back. Other writers start after it, so that only the locked
// writes of both sides meet.
#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <cerrno>

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc != 5 && argc != 7) return 2;
  QSettings settings(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
  if (argc == 7) {
    const int ready = QString::fromLocal8Bit(argv[5]).toInt();
    const int start = QString::fromLocal8Bit(argv[6]).toInt();
    const char byte = 'r';
    if (write(ready, &byte, 1) != 1) return 2;
    close(ready);
    char ignored;
    ssize_t n;
    while ((n = read(start, &ignored, 1)) != 0)
      if (n < 0 && errno != EINTR) return 2;
  }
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
