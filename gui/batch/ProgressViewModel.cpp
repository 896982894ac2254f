/*
 * Keeps the window's values twice: the worker writes a pending set under a lock, and a queued call
 * carries a copy into the shown set that QML reads on the GUI thread. A new percentage moves over
 * silently; the next NotifyTextsChanged announces it together with the texts. The elapsed seconds
 * belong to neither set: the timer and Reset change them, while StopClock and ResumeClock only
 * halt the timer or start it again.
 */
#include "gui/batch/ProgressViewModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cmath>

namespace VorpexGUI {
namespace {

// The whole percent a batch has reached, as the generator's window counts
// its run: the part below a whole number is dropped, so 100 shows only at
// the end. A sum of parts' shares a hair below a whole number (thirds that
// add up to 70) counts as that number.
int WholePercent(double percent) {
  // The negated comparison also catches NaN, which fails every comparison and must not reach the
  // cast to int below.
  if (!(percent > 0.0)) return 0;
  if (percent >= 100.0) return 100;
  // With this margin 69.99999999 gives 70, while 69.99 still gives 69.
  return static_cast<int>(std::floor(percent + 1e-6));
}

QString PercentageText(int percent) { return QString::number(percent) + QStringLiteral("%"); }

QString ElapsedText(int64_t seconds) {
  return QCoreApplication::translate("ProgressViewModel", "Time elapsed: ") + QString::number(seconds) +
         QStringLiteral("s");
}

}  // namespace

ProgressViewModel::ProgressViewModel() {
  timer_.setInterval(1000);
  timer_.setSingleShot(false);
  connect(&timer_, &QTimer::timeout, this, &ProgressViewModel::OnTimerSignalled);
  Reset();
  windowShown_ = false;
}

ProgressViewModel::~ProgressViewModel() = default;

ProgressViewModel::Values ProgressViewModel::ResetValues() {
  Values values;
  values.Title = QCoreApplication::translate("ProgressViewModel", "Vorpex");
  values.ProcessingText = QCoreApplication::translate("ProgressViewModel", "Starting processing...");
  values.Percentage = 0;
  values.PercentageText = QStringLiteral("0%");
  return values;
}

void ProgressViewModel::Reset() {
  shown_ = ResetValues();
  {
    // Only the worker's copy needs the lock. It is released before the signals go out, so a slot
    // that calls back into this object cannot block on it.
    std::lock_guard lock(pendingMutex_);
    pending_ = shown_;
  }
  elapsedSeconds_ = 0;
  elapsedText_ = ElapsedText(0);
  timer_.stop();
  emit TitleChangedEvent();
  emit ProcessingTextChangedEvent();
  emit DisplayPercentageChangedEvent();
  emit ProgressPercentageChangedEvent();
  emit TimeElapsedTextChangedEvent();
}

void ProgressViewModel::SetWindowShown(bool shown) {
  windowShown_ = shown;
  emit ProgressWindowShownChangedEvent();
}

void ProgressViewModel::SetBatchTitle() {
  const QString title = QCoreApplication::translate("ProgressViewModel", "Vorpex Batch Progress");
  std::lock_guard lock(pendingMutex_);
  pending_.Title = title;
}

void ProgressViewModel::SetProcessingText(const std::wstring& text) {
  const QString value = QString::fromStdWString(text);
  std::lock_guard lock(pendingMutex_);
  pending_.ProcessingText = value;
}

void ProgressViewModel::NotifyTextsChanged() {
  Values copy;
  {
    std::lock_guard lock(pendingMutex_);
    copy = pending_;
  }
  // The call holds its own copy, because the worker may change the pending values before the GUI
  // thread gets to it. With this object as context, Qt drops the call if the object is destroyed
  // first.
  QMetaObject::invokeMethod(
      this,
      [this, copy] {
        shown_ = copy;
        emit TitleChangedEvent();
        emit ProcessingTextChangedEvent();
        emit DisplayPercentageChangedEvent();
        emit ProgressPercentageChangedEvent();
      },
      Qt::QueuedConnection);
}

void ProgressViewModel::OnProgress(double percent) {
  const int whole = WholePercent(percent);
  const float percentage = static_cast<float>(whole);
  const QString text = PercentageText(whole);
  {
    std::lock_guard lock(pendingMutex_);
    pending_.Percentage = percentage;
    pending_.PercentageText = text;
  }
  QMetaObject::invokeMethod(
      this,
      [this, percentage, text] {
        shown_.Percentage = percentage;
        shown_.PercentageText = text;
      },
      Qt::QueuedConnection);
}

void ProgressViewModel::StopClock() {
  QMetaObject::invokeMethod(this, [this] { timer_.stop(); }, Qt::QueuedConnection);
}

void ProgressViewModel::ResumeClock() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag is read here, on the GUI thread, so a window hidden after the request was
        // posted keeps its clock stopped. A start begins a full 1000 ms interval; the part of a
        // second before the stop is not counted.
        if (windowShown_) timer_.start();
      },
      Qt::QueuedConnection);
}

void ProgressViewModel::CancelCommand() { emit OnCancelProcess(); }

void ProgressViewModel::OnTimerSignalled() {
  ++elapsedSeconds_;
  elapsedText_ = ElapsedText(elapsedSeconds_);
  emit TimeElapsedTextChangedEvent();
}

}  // namespace VorpexGUI
