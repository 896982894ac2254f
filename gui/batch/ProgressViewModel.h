#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Progress.h"

namespace VorpexGUI {

// The progress window's view model ("rootModel" of ProgressWindow.qml) and
// the delegate of a batch's progress tree.
//
// Threads. The object lives on the GUI thread: only the GUI thread emits its
// signals, and QML reads its properties there. The batch worker changes the
// texts and the percentage through SetBatchTitle, SetProcessingText,
// OnProgress and NotifyTextsChanged, which write a copy kept under a lock;
// OnProgress and NotifyTextsChanged hand that copy to the GUI thread with a
// queued call, where NotifyTextsChanged's copy is shown and announced.
class ProgressViewModel : public QObject, public Vorpex::QztProgressDelegate {
  Q_OBJECT
  Q_PROPERTY(bool ProgressWindowShown READ ProgressWindowShown NOTIFY ProgressWindowShownChangedEvent)
  Q_PROPERTY(QString Title READ Title NOTIFY TitleChangedEvent)
  Q_PROPERTY(QString ProcessingText READ ProcessingText NOTIFY ProcessingTextChangedEvent)
  Q_PROPERTY(QString DisplayPercentage READ DisplayPercentage NOTIFY DisplayPercentageChangedEvent)
  Q_PROPERTY(float ProgressPercentage READ ProgressPercentage NOTIFY ProgressPercentageChangedEvent)
  Q_PROPERTY(QString TimeElapsedText READ TimeElapsedText NOTIFY TimeElapsedTextChangedEvent)

 public:
  // The reset values, the window hidden, the timer stopped (1000 ms,
  // repeating, calling OnTimerSignalled).
  ProgressViewModel();
  ~ProgressViewModel() override;

  // GUI thread: the values shown.
  bool ProgressWindowShown() const { return windowShown_; }
  QString Title() const { return shown_.Title; }
  QString ProcessingText() const { return shown_.ProcessingText; }
  QString DisplayPercentage() const { return shown_.PercentageText; }
  float ProgressPercentage() const { return shown_.Percentage; }
  QString TimeElapsedText() const { return elapsedText_; }

  // GUI thread. Title "Vorpex", "Starting processing...", 0 and "0%",
  // "Time elapsed: 0s"; the timer stops; the five value signals are emitted.
  // The worker's copy is reset too.
  void Reset();
  // GUI thread: shows or hides the window (emits even when unchanged, so a
  // window closed by other means follows the flag again).
  void SetWindowShown(bool shown);
  // GUI thread: the elapsed-time clock.
  QTimer& Timer() { return timer_; }
  // Any thread: the batch's work has ended; the elapsed time stands still
  // (the timer stops on the GUI thread, before anything the caller asks of
  // the GUI thread afterwards). The next Reset and start count again.
  void StopClock();
  // Any thread: the clock that StopClock stood still counts on (on the GUI
  // thread, in order with the caller's other requests), while the window is
  // shown; the seconds counted so far stay.
  void ResumeClock();

  // Any thread: "Vorpex Batch Progress" as the next title (no signal).
  void SetBatchTitle();
  // Any thread: the next processing text (no signal).
  void SetProcessingText(const std::wstring& text);
  // Any thread: shows the title, processing text, percentage text and
  // percentage set so far and emits their four signals, in that order, on
  // the GUI thread.
  void NotifyTextsChanged();
  // Any thread (the progress tree): the whole percent reached (the part
  // below a whole number dropped, as the generator's window does) becomes
  // the next percentage and its text ("37%"); nothing is announced.
  void OnProgress(double percent) override;

  Q_INVOKABLE void CancelCommand();

 public slots:
  // One more second: "Time elapsed: <n>s".
  void OnTimerSignalled();

 signals:
  void OnCancelProcess();
  void ProgressWindowShownChangedEvent();
  void TitleChangedEvent();
  void ProcessingTextChangedEvent();
  void DisplayPercentageChangedEvent();
  void ProgressPercentageChangedEvent();
  void TimeElapsedTextChangedEvent();

 private:
  struct Values {
    QString Title;
    QString ProcessingText;
    float Percentage = 0;
    QString PercentageText;
  };
  static Values ResetValues();

  bool windowShown_ = false;
  Values shown_;  // GUI thread only
  std::mutex pendingMutex_;
  Values pending_;  // under pendingMutex_
  int64_t elapsedSeconds_ = 0;
  QString elapsedText_;
  QTimer timer_;
};

}  // namespace VorpexGUI
