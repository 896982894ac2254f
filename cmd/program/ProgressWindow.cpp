#include "cmd/program/ProgressWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <utility>

namespace Vorpex {
namespace {

constexpr int kWidth = 430;
constexpr int kHeight = 135;
constexpr int kMargin = 2;
// Room for a window manager's frame between the window and the corner.
constexpr int kCornerGap = 48;

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

// A row of cells whose widths share the row by the given stretches: an
// empty cell, then the widgets (a null widget: another empty cell).
QHBoxLayout* SharedRow(int left, std::initializer_list<std::pair<QWidget*, int>> cells) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kMargin * 2);
  row->addStretch(left);
  for (const auto& [widget, share] : cells) {
    if (widget != nullptr) {
      row->addWidget(widget, share);
    } else {
      row->addStretch(share);
    }
  }
  return row;
}

}  // namespace

QPoint ProgressWindowPlace(const QRect& available, bool startedByFrontEnd) {
  if (!startedByFrontEnd || available.isEmpty()) return QPoint(200, 100);
  return QPoint(std::max(available.left(), available.right() + 1 - kWidth - kCornerGap),
                std::max(available.top(), available.bottom() + 1 - kHeight - kCornerGap));
}

ProgressWindow::ProgressWindow(ProgressSource& state, bool startedByFrontEnd)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      state_(state),
      stage_(new QLabel(this)),
      percent_(new QLabel(this)),
      caption_(new QLabel(QStringLiteral("of the run"), this)),
      elapsed_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  percent_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  stage_->setFixedHeight(20);
  // The label's width is the window's; a longer text is elided.
  stage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  bar_->setFixedHeight(25 - 2 * kMargin);
  elapsed_->setFixedSize(215, 20);
  cancel_->setFixedHeight(30 - 2 * kMargin);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kMargin * 2);
  column->addWidget(stage_);
  // The percent as wide as its widest text, then what it counts: this run,
  // one part of a front end's batch, whose own window counts the whole
  // batch. The bar takes the rest.
  percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 2 * kMargin);
  caption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addLayout(SharedRow(5, {{bar_, 85}, {percent_, 0}, {caption_, 0}, {nullptr, 2}}));
  column->addStretch(1);
  column->addWidget(elapsed_);
  column->addLayout(SharedRow(36, {{cancel_, 28}, {nullptr, 36}}));

  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  setFixedSize(kWidth, kHeight);
  const QScreen* screen = QGuiApplication::primaryScreen();
  move(ProgressWindowPlace(screen != nullptr ? screen->availableGeometry() : QRect(), startedByFrontEnd));
  show();
  raise();
  activateWindow();
  Refresh();
}

void ProgressWindow::Refresh() {
  const ProgressView view = state_.Refresh();
  if (view.Changed) {
    setWindowTitle(ToQString(view.Title));
    stageText_ = ToQString(view.StageText);
    ShowStageText();
    bar_->setValue(view.Percent);
    percent_->setText(ToQString(view.PercentText));
  }
  elapsed_->setText(ToQString(view.ElapsedText));
}

void ProgressWindow::ShowStageText() {
  const QString shown = stage_->fontMetrics().elidedText(stageText_, Qt::ElideMiddle, stage_->contentsRect().width());
  stage_->setText(shown);
  const QString previous = stage_->toolTip();
  stage_->setToolTip(stageText_);
  // A tooltip on screen keeps the text it was shown with: the label's own
  // follows the stage text where it stands.
  if (previous != stageText_ && QToolTip::isVisible() && QToolTip::text() == previous)
    QToolTip::showText(QCursor::pos(), stageText_, stage_);
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
  // The window goes when the run has ended; closing it asks the run to stop.
  event->ignore();
  Cancel();
}

void ProgressWindow::Cancel() {
  state_.OnCancel();
  Refresh();
}

}  // namespace Vorpex
