#include "gui/common/WindowPlacement.h"

#include <QEvent>
#include <QObject>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace VorpexGUI {

namespace {

// The least move along one axis that brings [start, start + length) into
// [first, first + room); a run longer than the room starts at `first`.
int Fitted(int start, int length, int first, int room) {
  if (length >= room) return first;
  return std::clamp(start, first, first + room - length);
}

// No event tells that a window manager framed a window: its frame margins
// are compared whenever the window is exposed, moved, resized or changes
// state, which the framing brings about. A window of fixed size (its
// minimum its maximum) is fitted again whenever the program gives it a new
// size: the user cannot resize it.
class FrameWatcher : public QObject {
 public:
  FrameWatcher(QWindow& window, FrameFit fit) : QObject(&window), m_Window(window), m_Fit(fit) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &m_Window) return false;
    switch (event->type()) {
      case QEvent::Hide:
        m_Known = false;
        break;
      case QEvent::Expose:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        if (m_Window.isVisible()) Check();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool FixedSize() const { return m_Window.minimumSize() == m_Window.maximumSize(); }

  void Check() {
    const QMargins frame = m_Window.frameMargins();
    const bool fixed = FixedSize();
    if (m_Known && frame == m_Frame && !(fixed && m_Window.size() != m_Size)) return;
    // A maximised or full-screen window is the window manager's to place.
    if (m_Window.windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QScreen* screen = m_Window.screen();
    if (screen == nullptr) return;
    m_Known = true;
    m_Frame = frame;
    // A window of fixed size shrinks as a whole: its fixed size becomes the
    // size that fits, and its content scrolls.
    const bool shrinkFixed = fixed && m_Fit == FrameFit::MoveAndShrink;
    const QRect fitted = FittedGeometry(m_Window.geometry(), frame, screen->availableGeometry(), m_Fit,
                                        shrinkFixed ? QSize() : m_Window.minimumSize());
    m_Size = fitted.size();
    if (shrinkFixed && fitted.size() != m_Window.size()) {
      m_Window.setMinimumSize(fitted.size());
      m_Window.setMaximumSize(fitted.size());
    }
    if (fitted != m_Window.geometry()) m_Window.setGeometry(fitted);
  }

  QWindow& m_Window;
  const FrameFit m_Fit;
  bool m_Known = false;
  QMargins m_Frame;
  QSize m_Size;  // as last fitted
};

}  // namespace

QRect FittedGeometry(const QRect& geometry, const QMargins& frame, const QRect& area, FrameFit fit,
                     const QSize& minimum) {
  const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
  QSize size = geometry.size();
  if (fit == FrameFit::MoveAndShrink) size = size.boundedTo(area.size() - frameSize).expandedTo(minimum);
  const int x = Fitted(geometry.x() - frame.left(), size.width() + frameSize.width(), area.x(), area.width());
  const int y = Fitted(geometry.y() - frame.top(), size.height() + frameSize.height(), area.y(), area.height());
  return QRect(QPoint(x + frame.left(), y + frame.top()), size);
}

void KeepFrameWithinScreen(QWindow& window, FrameFit fit) { new FrameWatcher(window, fit); }

}  // namespace VorpexGUI
