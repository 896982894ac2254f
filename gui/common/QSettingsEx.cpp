#include "gui/common/QSettingsEx.h"

#include <QCoreApplication>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "gui/common/ProgramIdentity.h"
#include "gui/common/ProgramLines.h"
#include "gui/common/UserDialogs.h"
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
// the window may store again at every move. A box waits for its Ok in an
// event loop of its own, in which a window may store again: the failure is
// marked told before the box shows.
void TellUnwritten(const RegistryFailure& failure, QSettingsEx::UnwrittenTold where) {
  static std::mutex mutex;
  static std::set<std::wstring> told;
  const std::wstring text = failure.Text();
  {
    std::lock_guard lock(mutex);
    if (!told.insert(text).second) return;
  }
  PrintSettingsUnwritten(failure);
  if (where != QSettingsEx::UnwrittenTold::AlsoInABox) return;
  UserDialogs().Warning(QString::fromLatin1(kProgramName),
                        QCoreApplication::translate("QSettingsEx", "Settings not stored: the next start will not "
                                                                   "remember them.") +
                            QStringLiteral("\n\t") + QString::fromStdWString(text));
}

}  // namespace

QSettingsEx::QSettingsEx(QString groupPrefix, UnwrittenTold told)
    : m_GroupPrefix(std::move(groupPrefix)), m_Told(told) {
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
  if (failure.Error != 0) TellUnwritten(failure, m_Told);
  return false;
}

bool QSettingsEx::Remove(const QString& key) {
  if (key.isEmpty() || key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\'))) return false;
  RegistryFailure failure;
  const auto registryKey =
      RegistryKey::Create(RegistryHive::CurrentUser, m_RegistryKey + L'\\' + key.toStdWString(), &failure);
  if (registryKey && registryKey->DeleteTree(&failure) == RegistryResult::Ok) return true;
  if (failure.Error != 0) TellUnwritten(failure, m_Told);
  return false;
}

}  // namespace VorpexGUI
