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
// Whether a window opens is asked by a child process, for 5 s at most and
// no longer than the run goes uncancelled. Standard error says why no
// window is shown where the user could not tell: no process could be
// started to ask the display (a user at their limit of processes), the
// window's module cannot be loaded (missing, unreadable), each with the
// system's reason; or the module gave no window: its VorpexWindowOpens
// returned false, crashed (the signal's name) or did not return within
// the bound. Only a display that Qt could not reach (its fatal message
// ends the asking process) goes unsaid, as a display that is none.
ProgressDisplayKind ChooseProgressDisplay(bool progressOption);

// Runs the job once with the logger; the result of VorpexJob::Run. With the
// one-line bar the job runs on a thread of its own while the calling thread
// rewrites the bar about once a second. With the window the job runs on the
// calling thread once the display shows the window (it is exposed: mapped,
// by the window manager where one runs), and the window lives on a thread
// of its own, where the module shows it and refreshes it about once a
// second. A window that the display has not shown within 5 s of its
// thread's start (the thread starved on a busy machine, a display that
// stopped answering, a window manager that does not map it) is given up
// without waiting for its thread: the run says so on standard error
// ("Progress window not shown: the display did not show it within 5 s")
// and goes on as without a display, with the one-line bar where standard
// error is a terminal; a window lost with its display before it showed
// goes the same way, unsaid (Qt has said so), and a cancel meanwhile ends
// the wait at once. The display goes when the job has ended; the run waits
// at most 0.1 s for the window to go, so that a display that stopped
// answering never holds up a cancel or the run's end. A window whose display goes
// (killed, its connection cut) is lost: where Qt would end the process
// from the window's thread, that thread stays where it is instead, and the
// run goes on and ends as it does without a window. The job's progress bar
// is set for the run and cleared after it. An exception of the job
// (resource exhaustion) reaches the caller on the calling thread in every
// mode.
bool RunJobWithDisplay(VorpexJob& job, VorpexLogger& logger, ProgressDisplayKind kind);

// True once a run has started the window's thread: that thread is never
// joined (it may still be inside Qt, on a display that stopped answering or
// lost), and Qt's clean-up at exit waits on threads of its own that such a
// display may hold, so the program must end without destroying what they
// use (an end at once, cmd/program/ImmediateEnd.h), once everything is
// written. Every run that showed its window thus ends once its outputs are
// in place, whatever the window's thread is doing.
bool ProgressWindowLeftBehind();

// For the program's own exit (cmd/program/OpenMpThreads.cpp), before
// anything else: on the window's thread, where Qt ends the process (exit)
// when the connection to the display breaks, the window is lost as above
// and the call never returns; on every other thread it returns at once.
void KeepTheWindowFromEndingTheRun() noexcept;

}  // namespace Vorpex
