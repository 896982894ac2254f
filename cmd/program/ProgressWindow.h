#pragma once

#include <QWidget>

#include "cmd/ProgressDisplay.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Vorpex {

// The progress window of option "-p": the stage text, a bar with the
// percent beside it, the elapsed time and Cancel, 430 x 135 pixels at
// (200, 100) on the screen. It shows a ProgressWindowState, which the job
// fills from its threads; Refresh (GUI thread) brings the widgets up to
// date. Cancel and the close box call the state's OnCancel; the window
// stays open until the program destroys it after the run.
class ProgressWindow : public QWidget {
 public:
  // Builds and shows the window and refreshes it once.
  explicit ProgressWindow(ProgressWindowState& state);

  // Title, stage text, bar and percent when the state changed; the elapsed
  // time always.
  void Refresh();

  QLabel* StageLabel() const { return stage_; }
  QLabel* PercentLabel() const { return percent_; }
  QLabel* ElapsedLabel() const { return elapsed_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Cancel();

  ProgressWindowState& state_;
  QLabel* stage_;
  QLabel* percent_;
  QLabel* elapsed_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

}  // namespace Vorpex
