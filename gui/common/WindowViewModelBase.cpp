/*
 * Carries one window's remembered state from the settings to the view model and back, and runs the
 * window's close sequence. The constructor reads the four values once into members;
 * StoreWindowSettings writes new ones to the settings but leaves those members alone, so the
 * getters go on giving the state read at the start. Visibility is separate from this and is not
 * stored.
 */
#include "gui/common/WindowViewModelBase.h"

#include "gui/common/QSettingsEx.h"

namespace VorpexGUI {

namespace {

int IntSetting(QSettingsEx* settings, const char* key, int missing) {
  if (settings == nullptr) return missing;
  bool ok = false;
  // A failed conversion also gives 0, so only `ok` tells it from a stored "0".
  const int value = settings->Value(QString::fromLatin1(key)).toInt(&ok);
  return ok ? value : missing;
}

}  // namespace

WindowViewModelBase::WindowViewModelBase(QSettingsEx* settings, const WindowStateKeys& keys, const QString& title)
    : m_Settings(settings), m_Keys(keys), m_WindowTitle(title) {
  m_WindowX = IntSetting(m_Settings, m_Keys.X, kDefaultWindowPosition);
  m_WindowY = IntSetting(m_Settings, m_Keys.Y, kDefaultWindowPosition);
  m_SelectedTab = IntSetting(m_Settings, m_Keys.SelectedTab, 0);
  // Any number but 0 counts as set: a stored "2" gives true.
  m_IsFullScreen = IntSetting(m_Settings, m_Keys.IsFullScreen, 0) != 0;
}

WindowViewModelBase::~WindowViewModelBase() = default;

void WindowViewModelBase::StoreWindowSettings(int x, int y, int tab, bool fullScreen) {
  if (m_Settings == nullptr) return;
  const auto store = [this](const char* key, const QString& text) {
    m_Settings->SetValue(QString::fromLatin1(key), text);
  };
  store(m_Keys.X, QString::number(x));
  store(m_Keys.Y, QString::number(y));
  store(m_Keys.SelectedTab, QString::number(tab));
  store(m_Keys.IsFullScreen, fullScreen ? QStringLiteral("1") : QStringLiteral("0"));
}

void WindowViewModelBase::ShowWindow() {
  m_WindowVisible = true;
  emit VisibleChangedEvent();
}

bool WindowViewModelBase::CloseAccepted() {
  if (!ConfirmClose()) return false;
  // No signal: the window hides itself as it closes.
  m_WindowVisible = false;
  // The flag is already false here, so a notifier that asks for WindowVisible sees the window as
  // closed.
  if (m_CloseNotifier != nullptr) m_CloseNotifier->OnClose();
  OnWindowClosed();
  return true;
}

}  // namespace VorpexGUI
