#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QDialog;

// The one way the front end talks to the user through standard dialogs:
// message boxes, the about box, file and folder dialogs and opening a URL
// with the desktop's handler. Every box and dialog has no parent window.
// Call on the GUI thread only.
namespace VorpexGUI {

enum class DialogKind {
  Critical,
  Warning,
  Information,
  Question,
  About,
  OpenFile,
  SaveFile,
  ExistingDirectory,
  OpenUrl,
};

// "Critical", "Warning", ...: for test traces.
const char* DialogKindName(DialogKind kind);

class IUserDialogs {
 public:
  virtual ~IUserDialogs() = default;

  // Message boxes with one button "Ok". A line of the text that starts
  // with tabs holds a name or a path: it is indented as a whole and never
  // broken at a blank; the other lines wrap to the box's width.
  virtual void Critical(const QString& title, const QString& text) = 0;
  virtual void Warning(const QString& title, const QString& text) = 0;
  virtual void Information(const QString& title, const QString& text) = 0;
  // Buttons "Yes" (first, the default) and "No"; true when Yes was chosen.
  virtual bool Question(const QString& title, const QString& text) = 0;
  // An about box for a text laid out in columns (the usage): the text as
  // it stands, in a fixed-width font, never wrapped, scrolled where the
  // screen is too small for it; button "Ok".
  virtual void About(const QString& title, const QString& text) = 0;

  // The chosen path, empty when the dialog was cancelled. `filter` is a
  // Qt name filter list ("Vorpex Parameter File (*.vorpex_par);;All Files (*)").
  // `folder` may name a file: the dialog opens in its folder with its name.
  virtual QString OpenFileName(const QString& caption, const QString& folder, const QString& filter) = 0;
  // The save dialog does not ask before replacing a file: the caller may
  // write another file than the one chosen (its extension added) and asks
  // about that one.
  virtual QString SaveFileName(const QString& caption, const QString& folder, const QString& filter) = 0;
  // Folders only, symbolic links not resolved.
  virtual QString ExistingDirectory(const QString& caption, const QString& folder) = 0;

  // Hands the URL (a local file as its path) to the desktop's opener and
  // returns at once; `done` runs once on the GUI thread when the opener's
  // answer is known: an empty text when the URL was opened, else what went
  // wrong (OpenWithDesktop).
  virtual void OpenUrl(const QUrl& url, std::function<void(const QString& failure)> done) = 0;
};

// The dialogs of the process: the Qt implementation unless a
// ScopedUserDialogs has put another in place.
IUserDialogs& UserDialogs();

// Puts `dialogs` in place for its lifetime (tests); the previous one comes
// back when it is destroyed. Guards nest. `dialogs` must outlive the guard.
class ScopedUserDialogs {
 public:
  explicit ScopedUserDialogs(IUserDialogs& dialogs);
  ~ScopedUserDialogs();
  ScopedUserDialogs(const ScopedUserDialogs&) = delete;
  ScopedUserDialogs& operator=(const ScopedUserDialogs&) = delete;

 private:
  IUserDialogs* m_Previous;
};

// An area of the screen, in screen coordinates, that message boxes keep
// clear of for the guard's lifetime (a window whose content the user reads
// while the box waits). Guards nest; an empty area changes nothing.
class ScopedBoxClearance {
 public:
  explicit ScopedBoxClearance(const QRect& area);
  ~ScopedBoxClearance();
  ScopedBoxClearance(const ScopedBoxClearance&) = delete;
  ScopedBoxClearance& operator=(const ScopedBoxClearance&) = delete;

 private:
  QRect m_Previous;
};

// The area boxes keep clear of now; empty when none.
QRect BoxClearance();

// Where a box of `size` (frame included) opens on a screen whose free area
// is `screen`: in its middle, unless it would cover `clear` there; then the
// first of these places where it fits whole: `gap` below `clear`, `gap`
// above it (both with the left edge of the middle), `gap` right of it, `gap`
// left of it (both with the top edge of the middle). Where none has room,
// the one of them, moved onto the screen, that covers the least of `clear`
// (the first of those that cover as little).
QPoint BoxPosition(const QSize& size, const QRect& screen, const QRect& clear, int gap = 8);

// The box QtUserDialogs::About shows, not yet shown: no parent, the
// application's icon, the text in a label named "text" with its tabs
// expanded to columns of 8 in the fixed-width font (FixedWidthFont), never
// wrapped, in a scroll area named "textArea"; one button "Ok". The box is as
// large as the text where the screen has room; else it takes the screen's
// free area less the window manager's frame (KeepFrameWithinScreen), and
// the text scrolls. The user may resize it.
std::unique_ptr<QDialog> MakeTextBox(const QString& title, const QString& text);

// The box of Critical, Warning and Information (`kind`; another kind gets
// no icon): the text, an Ok button, kept clear of the area
// ScopedBoxClearance names (BoxPosition, with the frame a window manager
// gives it, whenever it gives one); not yet shown.
std::unique_ptr<QDialog> MakeOkBox(DialogKind kind, const QString& title, const QString& text);

// Qt's message boxes, file dialogs and desktop services. Needs a QApplication.
class QtUserDialogs : public IUserDialogs {
 public:
  void Critical(const QString& title, const QString& text) override;
  void Warning(const QString& title, const QString& text) override;
  void Information(const QString& title, const QString& text) override;
  bool Question(const QString& title, const QString& text) override;
  void About(const QString& title, const QString& text) override;
  QString OpenFileName(const QString& caption, const QString& folder, const QString& filter) override;
  QString SaveFileName(const QString& caption, const QString& folder, const QString& filter) override;
  QString ExistingDirectory(const QString& caption, const QString& folder) override;
  void OpenUrl(const QUrl& url, std::function<void(const QString& failure)> done) override;
};

}  // namespace VorpexGUI
