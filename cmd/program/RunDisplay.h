#pragma once

#include "job/VorpexJob.h"
#include "runlog/Logger.h"

// Running the job with its progress display.
namespace Vorpex {

enum class ProgressDisplayKind {
  None,     // nothing shown; the job runs on the calling thread
  Console,  // a one-line bar on standard error, rewritten once a second
  Window,   // the progress window
};

// With the progress option: the window when a display is named (DISPLAY or
// WAYLAND_DISPLAY) and a window can be opened on it, else the one-line bar
// when standard error is a terminal, else nothing. Without it: nothing.
// Where no process can be started to ask the display (a user at their limit
// of processes), standard error says so, with the system's reason.
ProgressDisplayKind ChooseProgressDisplay(bool progressOption);

// Runs the job once with the logger; the result of VorpexJob::Run. With a
// display the job runs on a thread of its own while the calling thread
// refreshes the display about once a second; the display goes when the job
// has ended. The job's progress bar is set for the run and cleared after it.
// An exception of the job (resource exhaustion) reaches the caller on the
// calling thread in every mode.
bool RunJobWithDisplay(VorpexJob& job, VorpexLogger& logger, ProgressDisplayKind kind);

}  // namespace Vorpex
