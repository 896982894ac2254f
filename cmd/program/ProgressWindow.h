#pragma once

#include <QWidget>

#include "cmd/ProgressDisplay.h"

#include <QPoint>
#include <QRect>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Vorpex {

// Where the window's top left corner goes on a screen whose free area is
// `available`.
QPoint ProgressWindowPlace(const QRect& available, bool startedByFrontEnd);

// The progress window of option "-p": the stage text, a bar with the
// percent beside it and what the percent counts ("of the run"), the elapsed
// time and Cancel, 430 x 135 pixels at (200, 100) on the screen; for a run
// that a front end started, near the bottom right corner of the screen's
// free area, clear of the front end's main window (top left) and batch
// window (centre). A stage text wider than its label (several stages at
// once) is elided in the middle, and the whole text is its tooltip, which
// follows the stage text also while it is on screen. It shows a
// ProgressSource (the program's ProgressWindowState, which the job fills
// from its threads). The window lives on a thread of its own, the run's
// window thread, where the module's entry (WindowEntries.cpp) makes Qt's
// application, builds the window and refreshes it about once a second
// until the run has ended; everything of the window, Refresh included, runs
// on that thread, while the job runs on the program's main thread. Cancel
// and the close box call the source's OnCancel; the window stays open until
// the run has ended, when the module's entry destroys it.
class ProgressWindow : public QWidget {
 public:
  // Builds and shows the window and refreshes it once; placed as a front
  // end's generator's when a front end started this process.
  explicit ProgressWindow(ProgressSource& state, bool startedByFrontEnd = false);

  // Title, stage text, bar and percent when the state changed; the elapsed
  // time always.
  void Refresh();

  QLabel* StageLabel() const { return stage_; }
  QLabel* PercentLabel() const { return percent_; }
  QLabel* PercentCaption() const { return caption_; }
  QLabel* ElapsedLabel() const { return elapsed_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Cancel();
  void ShowStageText();

  ProgressSource& state_;
  QString stageText_;
  QLabel* stage_;
  QLabel* percent_;
  QLabel* caption_;
  QLabel* elapsed_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

}  // namespace Vorpex
