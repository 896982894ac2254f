#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "job/RunProgress.h"

// How the generator shows a run's progress. The job reports through an
// IProgressBar (job/RunProgress.h): stage texts and percents, from its own
// threads. VorpexCMDProgress shows nothing; ProgressWindowState is what the
// progress window ("-p") and the one-line bar on a terminal show, kept apart
// from any widget, so that one thread refreshes a display from it about
// once a second while the job runs on others: the window's own thread (in
// the window's module, cmd/program/WindowModule.h) while the job runs on
// the program's main thread, or the main thread, rewriting the terminal's
// bar, while the job runs on a thread of its own
// (cmd/program/RunDisplay.h).
namespace Vorpex {

// The name of a stage of the pipeline (RunStage order): "Preparing input",
// "Generate reusable info", "Initiate grid", "Classify connections",
// "Generate reinforcements", "Generate Grid", "Convert output"; "" for an
// index beyond 6.
const wchar_t* StageName(uint8_t index);

// Three right-aligned digits and "%": "  0%", "  5%", " 42%", "100%". A value
// outside 0 to 100 gives "100%".
std::wstring FormatPercentText(int32_t percent);

// "Time elapsed: " and the whole seconds, taken modulo 3,600,000 (1000
// hours): the hours with "h " from 3600 s on, the minutes with "m " when the
// seconds left after the hours are 60 or more, then always the seconds with
// "s", none with leading zeros. 45 gives "Time elapsed: 45s", 3605
// "Time elapsed: 1h 5s", 3723 "Time elapsed: 1h 2m 3s".
std::wstring FormatElapsedTime(uint64_t seconds);

// The progress bar of a run that shows nothing: SetText and SetPercent do
// nothing; StageName gives the names above.
class VorpexCMDProgress : public IProgressBar {
 public:
  void SetText(const std::wstring& text) override;
  int32_t SetPercent(double percent) override;
  const wchar_t* StageName(uint8_t index) override;
};

inline constexpr const wchar_t* kProgressWindowTitle = L"Vorpex Progress";

// What a display shows after one refresh.
struct ProgressView {
  // True when the title, stage text, percent and percent text changed since
  // the refresh before (a display updates those only then).
  bool Changed = false;
  std::wstring Title;
  std::wstring StageText;
  // 0 to 100: the percent of the last refresh that was Changed, which a
  // display shows until the next one.
  int32_t Percent = 0;
  std::wstring PercentText;     // FormatPercentText(Percent)
  std::wstring ElapsedText;     // FormatElapsedTime of the stopwatch; new on every refresh
};

// What the progress window reads and does, through virtual calls only: the
// window is built apart from the program (cmd/program/WindowModule.h) and
// holds no copy of the program's state, such as the abort flag.
class ProgressSource {
 public:
  virtual ProgressView Refresh() = 0;
  virtual void OnCancel() = 0;

 protected:
  ~ProgressSource() = default;
};

// The state behind the progress window and the terminal bar.
//
// Threads: SetText and SetPercent may be called from any thread (the job's);
// the stage text is handed over under a mutex, the percent and the changed
// mark are atomics. ShowInCell may be called from any thread too (the run
// takes its cell back from a display that may still refresh), and so may
// OnCancel (the window's thread calls it; the title and stage text change
// under the mutex). Everything else (Refresh) belongs to the thread that
// refreshes the display.
class ProgressWindowState : public VorpexCMDProgress, public ProgressSource {
 public:
  // Stage text: the name of stage 0; percent 0; title empty; the stopwatch
  // starts now (clock: nanoseconds of a monotonic clock).
  explicit ProgressWindowState(RunClock clock = SteadyClockNanoseconds);

  void SetTitle(const std::wstring& title);
  // Makes the next refresh show title, stage text and percent.
  void MarkChanged();
  // Keeps the text as the stage text; the display shows it with the next
  // change of the percent (or a cancel): the changed mark is not set.
  void SetText(const std::wstring& text) override;
  // Percent := the value truncated to a whole number, or 100 when that lies
  // outside 0 to 100 (also for NaN and infinities); sets the changed mark.
  // Returns the percent kept.
  int32_t SetPercent(double percent) override;
  // Clears the changed mark and fills the view with what a display shows
  // now; the elapsed text always, the other fields whatever the mark. The
  // progress cell, when one is given, gets the view's percent.
  ProgressView Refresh() override;
  // The front end's two-byte progress cell (null: none; not owned), which
  // from now on holds the percent the display shows, as each refresh leaves
  // it: the front end's batch window then shows the figures this display
  // showed, never one ahead of it. Any thread may call it; once it returns,
  // no refresh writes the cell it replaced.
  void ShowInCell(uint16_t* cell);
  // The Cancel button and the window's close box: when the process-wide
  // abort flag (platform/Abort.h) is raised already, nothing. Otherwise the
  // title gets " - Abort initiated", the stage text " << Cancelling", the
  // changed mark is set and the abort flag raised. The job then ends with
  // result code 18.
  void OnCancel() override;

  std::wstring StageText() const;
  std::wstring Title() const;
  int32_t Percent() const { return percent_.load(); }
  bool Changed() const { return changed_.load(); }

 private:
  RunClock clock_;
  uint64_t startNs_;
  mutable std::mutex textLock_;  // guards stageText_ and title_
  std::wstring stageText_;
  std::wstring title_;
  std::atomic<int32_t> percent_{0};
  std::atomic<bool> changed_{false};
  // The display thread's.
  int32_t shownPercent_ = 0;
  std::mutex cellLock_;  // guards cell_
  uint16_t* cell_ = nullptr;
};

// The one-line bar the generator writes on a terminal: stage text, a bar of
// 20 cells ("#" done, "-" to do) between brackets, the percent text and the
// elapsed text, each separated by one blank, cut to `width` characters
// (the terminal's columns; no cut when 0). The line starts with "\r" and is
// padded with blanks to `previousLength` characters, so it covers the line
// written before it.
std::wstring FormatConsoleProgressLine(const ProgressView& view, size_t width, size_t previousLength);

}  // namespace Vorpex
