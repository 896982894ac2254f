#include "gui/common/QSettingsEx.h"

#include <utility>

namespace VorpexGUI {

QSettingsEx::QSettingsEx(QString groupPrefix, QObject* parent)
    : QSettings(parent), m_GroupPrefix(std::move(groupPrefix)) {}

QVariant QSettingsEx::Value(const QString& key, const QVariant& defaultValue) const {
  return value(Key(key), defaultValue);
}

QString QSettingsEx::Key(const QString& key) const { return m_GroupPrefix + QLatin1Char('/') + key; }

}  // namespace VorpexGUI
