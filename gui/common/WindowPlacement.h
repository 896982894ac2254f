#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWindow;

// Where a top-level window stands once a window manager has framed it.
// GUI thread only.
namespace VorpexGUI {

enum class FrameFit {
  Move,           // the window keeps its size; only where it stands changes
  MoveAndShrink,  // the window may also be made smaller (its content scrolls)
};

// The window's geometry (without its frame) that puts the frame, `frame`
// thick on each side, within `area`: the window first made no larger than
// the area less the frame (with MoveAndShrink; never below `minimum`), then
// moved by the least amount that brings the frame inside. A frame larger
// than the area keeps its top-left corner at the area's.
QRect FittedGeometry(const QRect& geometry, const QMargins& frame, const QRect& area, FrameFit fit,
                     const QSize& minimum = QSize());

// Keeps the frame of `window` within its screen's free area
// (QScreen::availableGeometry) whenever a window manager frames it anew:
// when the window is first shown, and whenever its frame changes after
// that, as when a window manager starts after the window was shown and
// takes it where it stands (at 0,0 its title bar would lie above the
// screen). A window of fixed size (minimum equal to maximum, which the user
// cannot resize) is fitted again whenever the program fixes another size;
// with MoveAndShrink its fixed size becomes the size that fits. Where the
// user moves the window afterwards is left alone. The watcher is a child of
// `window`.
void KeepFrameWithinScreen(QWindow& window, FrameFit fit);

}  // namespace VorpexGUI
