#pragma once

#include <QObject>
#include <QString>

namespace VorpexGUI {

class QSettingsEx;

// Told when an editor window closes; the main window rereads its file rows.
class ICloseNotifier {
 public:
  virtual ~ICloseNotifier() = default;
  virtual void OnClose() = 0;
};

// The settings keys (under the QSettingsEx prefix) of one window's
// remembered state.
struct WindowStateKeys {
  const char* X;
  const char* Y;
  const char* SelectedTab;
  const char* IsFullScreen;
};

// The remembered x and y when nothing is remembered, in desktop pixels.
inline constexpr int kDefaultWindowPosition = 200;

// What the view models of the editor windows (the QML "rootModel" of the
// parameter editor and of the settings editor) share: the title, the
// window-visible flag, the remembered window state and the close sequence.
// The editor's own model decides whether the window may close
// (ConfirmClose) and may act once it closed (OnWindowClosed). GUI thread
// only.
class WindowViewModelBase : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString WindowTitle READ WindowTitle CONSTANT)
  Q_PROPERTY(bool WindowVisible READ WindowVisible NOTIFY VisibleChangedEvent)
  Q_PROPERTY(bool CloseAccepted READ CloseAccepted CONSTANT)
  Q_PROPERTY(int WindowX READ WindowX CONSTANT)
  Q_PROPERTY(int WindowY READ WindowY CONSTANT)
  Q_PROPERTY(int SelectedTab READ SelectedTab CONSTANT)
  Q_PROPERTY(bool IsFullScreen READ IsFullScreen CONSTANT)

 public:
  ~WindowViewModelBase() override;

  // Not owned; may be null.
  void SetCloseNotifier(ICloseNotifier* notifier) { m_CloseNotifier = notifier; }

  QString WindowTitle() const { return m_WindowTitle; }
  bool WindowVisible() const { return m_WindowVisible; }
  // The remembered state as read when the view model was made.
  int WindowX() const { return m_WindowX; }
  int WindowY() const { return m_WindowY; }
  int SelectedTab() const { return m_SelectedTab; }
  // The window's second layout (full screen, single column) was the last one.
  bool IsFullScreen() const { return m_IsFullScreen; }

  // The close sequence, run when the window is asked to close:
  // ConfirmClose (save dialog or question); when that failed (a chosen save
  // did not succeed) false and nothing else happens, the window stays open.
  // Otherwise the window-visible flag is cleared, the close notifier told,
  // OnWindowClosed run, and true.
  bool CloseAccepted();

  // Remembers the window state under the window's keys as decimal texts
  // ("0"/"1" for the flag). Nothing without settings.
  Q_INVOKABLE void StoreWindowSettings(int x, int y, int tab, bool fullScreen);

 signals:
  void VisibleChangedEvent();

 protected:
  // Reads the remembered state under `keys` (their texts must outlive the
  // object); a missing or non-numeric value gives kDefaultWindowPosition for
  // x and y, 0 for the tab and false for the flag. `settings` (not owned)
  // may be null: nothing is remembered.
  WindowViewModelBase(QSettingsEx* settings, const WindowStateKeys& keys, const QString& title);

  // Sets the window-visible flag and tells the window.
  void ShowWindow();
  // Whether the window may close (the user saved, discarded or had nothing
  // to save).
  virtual bool ConfirmClose() = 0;
  // After the window closed and the close notifier was told.
  virtual void OnWindowClosed() {}

 private:
  QSettingsEx* m_Settings;
  WindowStateKeys m_Keys;
  QString m_WindowTitle;
  bool m_WindowVisible = false;
  ICloseNotifier* m_CloseNotifier = nullptr;
  int m_WindowX = kDefaultWindowPosition;
  int m_WindowY = kDefaultWindowPosition;
  int m_SelectedTab = 0;
  bool m_IsFullScreen = false;
};

}  // namespace VorpexGUI
