#include "cmd/program/ProgressWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/FrontEndLink.h"

namespace Vorpex {
namespace {

constexpr int kWidth = 430;
constexpr int kHeight = 135;
constexpr int kMargin = 2;
// Room for a window manager's frame between the window and the corner.
constexpr int kCornerGap = 48;

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

// A row of three cells whose widths share the row by the given stretches;
// `middle` takes the second cell, `right` (when given) the third.
QHBoxLayout* SharedRow(int left, QWidget* middle, int middleShare, QWidget* right, int rightShare) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kMargin * 2);
  row->addStretch(left);
  row->addWidget(middle, middleShare);
  if (right != nullptr) {
    row->addWidget(right, rightShare);
  } else {
    row->addStretch(rightShare);
  }
  return row;
}

}  // namespace

QPoint ProgressWindowPlace(const QRect& available, bool startedByFrontEnd) {
  if (!startedByFrontEnd || available.isEmpty()) return QPoint(200, 100);
  return QPoint(std::max(available.left(), available.right() + 1 - kWidth - kCornerGap),
                std::max(available.top(), available.bottom() + 1 - kHeight - kCornerGap));
}

ProgressWindow::ProgressWindow(ProgressWindowState& state)
    : ProgressWindow(state, Platform::LinkedFrontEnd().Process != 0) {}

ProgressWindow::ProgressWindow(ProgressWindowState& state, bool startedByFrontEnd)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      state_(state),
      stage_(new QLabel(this)),
      percent_(new QLabel(this)),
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
  column->addLayout(SharedRow(5, bar_, 85, percent_, 10));
  column->addStretch(1);
  column->addWidget(elapsed_);
  column->addLayout(SharedRow(36, cancel_, 28, nullptr, 36));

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
  stage_->setToolTip(stageText_);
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
