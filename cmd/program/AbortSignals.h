#pragma once

// SIGINT, SIGTERM and SIGHUP (a closed terminal, a dropped connection) stop
// a running job: they raise the process-wide abort flag (platform/Abort.h),
// and the run ends with result code 18 without a half-written file. A second
// SIGINT ends the process at once (the default action). A SIGINT or SIGHUP
// that the program inherits as ignored (a background job of a script, a
// run under nohup) stays ignored, as shells expect. The handlers only store
// into lock-free atomics. SIGPIPE is ignored: a reader of standard error (or
// of a pipe the run writes into) that went away fails that write, never the
// run nor its exit status.
//
// From the program's start on, these signals wait (blocked, pending) until
// the handlers are installed, so that one that comes early is a cancel too,
// never the default action that ends the process. Blocked signals stay
// blocked and pending across exec: the program started anew on its own
// processors (StartOnLimitedCores in GeneratorMain.cpp) handles a signal
// that came while it was being started, once its handlers are installed.
namespace Vorpex {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and in every
// thread it starts afterwards).
void HoldAbortSignals();
// Unblocks them: a signal that came while they were held is handled now.
void ReleaseAbortSignals();

// Installs the handlers (SIGINT and SIGHUP only when not inherited as
// ignored), ignores SIGPIPE, then releases the held signals.
void InstallAbortSignals();

// True once SIGINT, SIGTERM or SIGHUP has arrived. Job set-up clears the
// abort flag, so the program raises it again before the run when this is set.
bool AbortSignalReceived();

// A test hook: when the environment variable VORPEX_TEST_STOP_AT names
// `point` (one name, or several separated by commas), the process stops
// itself there (SIGSTOP) until it is continued (SIGCONT), so that a test can
// send a signal, or look, at that exact moment; without the variable it
// does nothing. The points are "preinit" (every start of the program,
// signals held, before any library's initialisation), "start" (every start
// of the program, signals held, before the handlers), "linked" (every
// start, the handlers in, once the link to a front end is taken or
// refused), "cores" (the handlers in, before a run limited to fewer
// processors holds the signals to start anew), "restart" (signals held,
// just before the program starts anew on its own processors), "connecting"
// (the thread of the progress window of "-p" started, before it connects
// to the display), "connected" (that thread connected, before it makes the
// window), "window" (that window shown by the display, before the job
// starts), "closing"
// (the window's event loop ended and the window gone, before Qt's
// application goes), "lost" (the window lost: its thread stays in Qt, the
// run goes on without it), "job" (the job set up and the warnings of its
// set-up told, just before it runs) and "placed" (the job run and its
// outputs in place, before the run's elapsed time is taken).
void StopForTest(const char* point);

}  // namespace Vorpex
