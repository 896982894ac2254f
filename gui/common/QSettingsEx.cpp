#include "gui/common/QSettingsEx.h"

#include <QCoreApplication>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "gui/common/ProgramLines.h"
#include "platform/Registry.h"

namespace VorpexGUI {

using Vorpex::Platform::RegistryFailure;
using Vorpex::Platform::RegistryHive;
using Vorpex::Platform::RegistryKey;
using Vorpex::Platform::RegistryResult;

namespace {

// A remembered value that cannot be stored is not lost to the window that
// holds it, but the next start will not see it: the user is told which
// file could not be written and why, once for each file and reason, as
// the window may store again at every move.
void TellUnwritten(const RegistryFailure& failure) {
  static std::mutex mutex;
  static std::set<std::wstring> told;
  const std::wstring text = failure.Text();
  {
    std::lock_guard lock(mutex);
    if (!told.insert(text).second) return;
  }
  PrintSettingsUnwritten(failure);
}

}  // namespace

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
  RegistryFailure failure;
  const auto registryKey = RegistryKey::Create(RegistryHive::CurrentUser, m_RegistryKey, &failure);
  if (registryKey && registryKey->WriteString(key.toStdWString(), text.toStdWString(), &failure) == RegistryResult::Ok)
    return true;
  if (failure.Error != 0) TellUnwritten(failure);
  return false;
}

bool QSettingsEx::Remove(const QString& key) {
  if (key.isEmpty() || key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\'))) return false;
  RegistryFailure failure;
  const auto registryKey =
      RegistryKey::Create(RegistryHive::CurrentUser, m_RegistryKey + L'\\' + key.toStdWString(), &failure);
  if (registryKey && registryKey->DeleteTree(&failure) == RegistryResult::Ok) return true;
  if (failure.Error != 0) TellUnwritten(failure);
  return false;
}

}  // namespace VorpexGUI
