#include "gui/common/QSettingsEx.h"

#include <QCoreApplication>
#include <utility>

#include "platform/Registry.h"

namespace VorpexGUI {

using Vorpex::Platform::RegistryHive;
using Vorpex::Platform::RegistryKey;
using Vorpex::Platform::RegistryResult;

QSettingsEx::QSettingsEx(QString groupPrefix) : m_GroupPrefix(std::move(groupPrefix)) {
  QString path = QStringLiteral("SOFTWARE\\") + QCoreApplication::organizationName() + QLatin1Char('\\') +
                 QCoreApplication::applicationName() + QLatin1Char('\\') + m_GroupPrefix;
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  m_RegistryKey = path.toStdWString();
}

QVariant QSettingsEx::Value(const QString& key, const QVariant& defaultValue) const {
  const auto registryKey = RegistryKey::Open(RegistryHive::CurrentUser, m_RegistryKey);
  std::wstring text;
  if (!registryKey || registryKey->ReadString(key.toStdWString(), text) != RegistryResult::Ok) return defaultValue;
  return QString::fromStdWString(text);
}

bool QSettingsEx::SetValue(const QString& key, const QString& text) {
  const auto registryKey = RegistryKey::Create(RegistryHive::CurrentUser, m_RegistryKey);
  return registryKey && registryKey->WriteString(key.toStdWString(), text.toStdWString()) == RegistryResult::Ok;
}

bool QSettingsEx::Remove(const QString& key) {
  if (key.isEmpty() || key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\'))) return false;
  const auto registryKey = RegistryKey::Create(RegistryHive::CurrentUser, m_RegistryKey + L'\\' + key.toStdWString());
  return registryKey && registryKey->DeleteTree() == RegistryResult::Ok;
}

}  // namespace VorpexGUI
