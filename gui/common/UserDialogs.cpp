#include "gui/common/UserDialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "gui/common/DesktopOpener.h"
#include "gui/common/GuiStartUp.h"
#include "gui/common/WindowPlacement.h"

namespace VorpexGUI {

namespace {

IUserDialogs*& Current() {
  static QtUserDialogs qtDialogs;
  static IUserDialogs* current = &qtDialogs;
  return current;
}

QString ButtonText(const char* text) { return QCoreApplication::translate("UserDialogs", text); }

QRect& Clearance() {
  static QRect area;
  return area;
}

// Places a box clear of an area once it is shown (a message box takes its
// size then), and again whenever a window manager frames it anew: only the
// frame tells where the title bar stands, and a window manager frames the
// box after it was first placed, around the place its content was given.
// No event tells of the framing: the frame margins are compared whenever the
// box's window is exposed, moved or resized.
//
// Once the box stood where it was placed, a move or a new size with the
// same frame is the user's (a drag, a resize): from then on the box is the
// user's, and stays where the user put it, also when a window manager frames
// it anew (one that restarts lets the box go and takes it again). The box is
// placed by the corner of its frame, the reference point by which window
// managers keep a window's frame where it stood through their restarts (the
// corner of the content would come back a title bar's height away). The
// watcher is a child of the box's window.
class ClearanceWatcher : public QObject {
 public:
  ClearanceWatcher(QWindow& window, const QRect& clear) : QObject(&window), m_Window(window), m_Clear(clear) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &m_Window) return false;
    switch (event->type()) {
      case QEvent::Move:
        if (m_Window.isVisible()) Place(static_cast<QMoveEvent*>(event)->pos());
        break;
      case QEvent::Expose:
      case QEvent::Resize:
        if (m_Window.isVisible()) Place(std::nullopt);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // `movedTo`: where the window system says the box went (a Move event).
  void Place(std::optional<QPoint> movedTo) {
    if (m_UsersPlace) return;
    const QMargins frame = m_Window.frameMargins();
    if (m_Placed && frame == m_Frame) {
      // The window system tells that the box stands where it was placed:
      // what it told before (the framing's own moves) has all come in.
      if (movedTo == m_Place && m_Window.size() == m_Size) {
        m_Settled = true;
        return;
      }
      if (m_Window.position() == m_Place && m_Window.size() == m_Size) return;
      if (m_Settled) {
        m_UsersPlace = true;
        return;
      }
      // On its way to the place given.
      if (m_Window.size() == m_Size) return;
    }
    QScreen* screen = QGuiApplication::screenAt(m_Clear.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    m_Placed = true;
    m_Frame = frame;
    m_Size = m_Window.size();
    const QSize framed = m_Size + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    m_Place = BoxPosition(framed, screen->availableGeometry(), m_Clear) + QPoint(frame.left(), frame.top());
    m_Settled = m_Place == m_Window.position();
    if (!m_Settled) m_Window.setFramePosition(m_Place - QPoint(frame.left(), frame.top()));
  }

  QWindow& m_Window;
  const QRect m_Clear;
  bool m_Placed = false;
  bool m_Settled = false;     // the box stood where it was placed, with its frame
  bool m_UsersPlace = false;  // the user moved or resized it since
  QMargins m_Frame;
  QSize m_Size;
  QPoint m_Place;
};

// The box keeps clear of the area boxes keep clear of, when there is one.
void KeepClear(QWidget& box) {
  const QRect clear = BoxClearance();
  if (clear.isEmpty()) return;
  // A native window now, so that its showing and framing can be watched.
  box.winId();
  if (QWindow* window = box.windowHandle()) new ClearanceWatcher(*window, clear);
}

// A message box's text as the box shows it. Lines wrap at blanks to the
// box's width, except lines that start with tabs: those hold names and
// paths, which a blank must not break (a path breaks after a slash at
// most); each leading tab indents the whole line by one step.
QString MessageBoxText(const QString& text, int indentStep) {
  QString html;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    int tabs = 0;
    while (tabs < line.size() && line[tabs] == QLatin1Char('\t')) ++tabs;
    if (line.size() == tabs) {
      // How Qt itself writes an empty line: an empty paragraph would be dropped.
      html += QStringLiteral("<p style=\"-qt-paragraph-type:empty; margin:0px;\"><br /></p>");
      continue;
    }
    QString shown = line.mid(tabs).toHtmlEscaped();
    if (tabs > 0) shown.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
    html += QStringLiteral("<p style=\"margin:0px; margin-left:%1px; white-space:pre-wrap\">%2</p>")
                .arg(QString::number(tabs * indentStep), shown);
  }
  return html;
}

void SetMessageText(QMessageBox& box, const QString& text);

}  // namespace

std::unique_ptr<QDialog> MakeOkBox(DialogKind kind, const QString& title, const QString& text) {
  const QMessageBox::Icon icon = kind == DialogKind::Critical      ? QMessageBox::Critical
                                 : kind == DialogKind::Warning     ? QMessageBox::Warning
                                 : kind == DialogKind::Information ? QMessageBox::Information
                                                                   : QMessageBox::NoIcon;
  auto box = std::make_unique<QMessageBox>(icon, title, QString(), QMessageBox::NoButton, nullptr);
  SetMessageText(*box, text);
  QPushButton* ok = box->addButton(ButtonText("Ok"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  KeepClear(*box);
  return box;
}

namespace {

void SetMessageText(QMessageBox& box, const QString& text) {
  box.setTextFormat(Qt::RichText);
  box.setText(MessageBoxText(text, 4 * box.fontMetrics().horizontalAdvance(QLatin1Char(' '))));
}

void ShowOkBox(DialogKind kind, const QString& title, const QString& text) {
  const std::unique_ptr<QDialog> box = MakeOkBox(kind, title, text);
  box->exec();
}

// Tabs become blanks up to the next column that is a multiple of 8.
QString ExpandTabs(const QString& text) {
  QString expanded;
  int column = 0;
  for (const QChar c : text) {
    if (c == QLatin1Char('\t')) {
      do {
        expanded += QLatin1Char(' ');
      } while (++column % 8 != 0);
    } else {
      expanded += c;
      column = c == QLatin1Char('\n') ? 0 : column + 1;
    }
  }
  return expanded;
}

// A scroll area that asks for room for its whole widget (a plain scroll
// area asks for a fixed share of the font's height at most).
class WholeWidgetScrollArea : public QScrollArea {
 public:
  QSize sizeHint() const override {
    if (widget() == nullptr) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return widget()->sizeHint() + QSize(frame, frame);
  }
};

}  // namespace

std::unique_ptr<QDialog> MakeTextBox(const QString& title, const QString& text) {
  auto box = std::make_unique<QDialog>(nullptr);
  box->setWindowTitle(title);
  auto* columns = new QHBoxLayout;
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) {
    auto* picture = new QLabel;
    picture->setPixmap(icon.pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);
    columns->addWidget(picture, 0, Qt::AlignTop);
  }
  auto* label = new QLabel(ExpandTabs(text));
  label->setObjectName(QStringLiteral("text"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  label->setFont(FixedWidthFont());
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* area = new WholeWidgetScrollArea;
  area->setObjectName(QStringLiteral("textArea"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(label);
  columns->addWidget(area, 1);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(ButtonText("Ok"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);
  auto* layout = new QVBoxLayout(box.get());
  layout->addLayout(columns, 1);
  layout->addWidget(buttons);

  // As large as the whole text where the screen has room, else as large as
  // the screen's free area less the frame. A window manager frames the box
  // only once it is shown: the frame is taken off then.
  box->winId();
  QWindow* window = box->windowHandle();
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  QSize size = box->sizeHint();
  if (screen != nullptr) {
    const QMargins frame = window != nullptr ? window->frameMargins() : QMargins();
    const QSize room = screen->availableGeometry().size() -
                       QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    // A scroll bar takes room across the text it scrolls.
    const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    if (size.height() > room.height()) size.rwidth() += bar;
    if (size.width() > room.width()) size.rheight() += bar;
    size = size.boundedTo(room);
  }
  box->resize(size);
  if (window != nullptr) KeepFrameWithinScreen(*window, FrameFit::MoveAndShrink);
  return box;
}

const char* DialogKindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::Critical: return "Critical";
    case DialogKind::Warning: return "Warning";
    case DialogKind::Information: return "Information";
    case DialogKind::Question: return "Question";
    case DialogKind::About: return "About";
    case DialogKind::OpenFile: return "OpenFile";
    case DialogKind::SaveFile: return "SaveFile";
    case DialogKind::ExistingDirectory: return "ExistingDirectory";
    case DialogKind::OpenUrl: return "OpenUrl";
  }
  return "?";
}

IUserDialogs& UserDialogs() { return *Current(); }

ScopedUserDialogs::ScopedUserDialogs(IUserDialogs& dialogs) : m_Previous(Current()) { Current() = &dialogs; }

ScopedUserDialogs::~ScopedUserDialogs() { Current() = m_Previous; }

ScopedBoxClearance::ScopedBoxClearance(const QRect& area) : m_Previous(Clearance()) { Clearance() = area; }

ScopedBoxClearance::~ScopedBoxClearance() { Clearance() = m_Previous; }

QRect BoxClearance() { return Clearance(); }

QPoint BoxPosition(const QSize& size, const QRect& screen, const QRect& clear, int gap) {
  QRect middle(QPoint(0, 0), size);
  middle.moveCenter(screen.center());
  if (clear.isEmpty() || !middle.intersects(clear)) return middle.topLeft();
  const QPoint places[] = {
      {middle.left(), clear.bottom() + 1 + gap},
      {middle.left(), clear.top() - gap - size.height()},
      {clear.right() + 1 + gap, middle.top()},
      {clear.left() - gap - size.width(), middle.top()},
  };
  for (const QPoint& place : places)
    if (screen.contains(QRect(place, size))) return place;
  // No room clear of the area with the gap: the box stays whole on the
  // screen, and as much of the area as can be stays in sight.
  const auto onScreen = [](int start, int length, int first, int room) {
    return length >= room ? first : std::clamp(start, first, first + room - length);
  };
  QPoint best;
  int64_t leastCovered = -1;
  for (const QPoint& place : places) {
    const QRect box(QPoint(onScreen(place.x(), size.width(), screen.left(), screen.width()),
                           onScreen(place.y(), size.height(), screen.top(), screen.height())),
                    size);
    const QRect covered = box.intersected(clear);
    const int64_t area = covered.isEmpty() ? 0 : int64_t{covered.width()} * covered.height();
    if (leastCovered < 0 || area < leastCovered) {
      leastCovered = area;
      best = box.topLeft();
    }
  }
  return best;
}

void QtUserDialogs::Critical(const QString& title, const QString& text) {
  ShowOkBox(DialogKind::Critical, title, text);
}

void QtUserDialogs::Warning(const QString& title, const QString& text) {
  ShowOkBox(DialogKind::Warning, title, text);
}

void QtUserDialogs::Information(const QString& title, const QString& text) {
  ShowOkBox(DialogKind::Information, title, text);
}

bool QtUserDialogs::Question(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, QString(), QMessageBox::NoButton, nullptr);
  SetMessageText(box, text);
  QPushButton* yes = box.addButton(ButtonText("Yes"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(ButtonText("No"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  KeepClear(box);
  box.exec();
  return box.clickedButton() == yes;
}

// A message box wraps a long text and its tab stops do not keep columns:
// the usage would come out jumbled.
void QtUserDialogs::About(const QString& title, const QString& text) { MakeTextBox(title, text)->exec(); }

QString QtUserDialogs::OpenFileName(const QString& caption, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
}

QString QtUserDialogs::SaveFileName(const QString& caption, const QString& folder, const QString& filter) {
  return QFileDialog::getSaveFileName(nullptr, caption, folder, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

QString QtUserDialogs::ExistingDirectory(const QString& caption, const QString& folder) {
  return QFileDialog::getExistingDirectory(nullptr, caption, folder,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void QtUserDialogs::OpenUrl(const QUrl& url, std::function<void(const QString& failure)> done) {
  OpenWithDesktop(url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded), std::move(done));
}

}  // namespace VorpexGUI
