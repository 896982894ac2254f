#pragma once

// The progress window of "-p" lives in a module of its own,
// VorpexProgressWindow.so beside the program, which the program loads only
// when it shows the window. Qt and the libraries below it (GLib among them,
// whose start-up ends the process when one of its allocations fails) are
// the module's: a run without a window never loads them, starts sooner and
// can end as "Out of memory" at every stage once its own libraries are in.
//
// The module reaches the program only through the virtual calls of
// WindowRun and ProgressSource, so it holds no copy of the program's state
// (the abort flag, the front end's link); it links Qt alone.

#include <chrono>

#include "cmd/ProgressDisplay.h"

namespace Vorpex {

// How often a display (the window, the terminal's bar) is refreshed.
inline constexpr std::chrono::milliseconds kDisplayRefreshInterval{1000};

// A run as the window sees it.
class WindowRun {
 public:
  virtual ProgressSource& Progress() = 0;
  // Whether a front end started this process: the window goes near the
  // bottom right corner of the screen.
  virtual bool StartedByFrontEnd() = 0;
  // Starts the job on a thread of its own; `ended(context)` runs on that
  // thread once the job has ended. False when no thread could be started:
  // nothing ran.
  virtual bool StartJob(void (*ended)(void*), void* context) = 0;
  // Once the window's event loop has ended: waits for the job's thread;
  // the window then shows the run's last percent.
  virtual void JoinJob() = 0;

 protected:
  ~WindowRun() = default;
};

inline constexpr char kWindowModuleName[] = "VorpexProgressWindow.so";

// The module's entry points (C names, looked up with dlsym).
//
// "VorpexWindowOpens": makes Qt's application object, which connects to
// the display (and ends the process when it cannot); true once it has.
// Meant for a child process that asks for the program.
inline constexpr char kWindowOpensEntry[] = "VorpexWindowOpens";
using WindowOpensFunction = bool (*)();
// "VorpexShowWindow": shows the window over the run: starts the job through
// `run`, refreshes the window about once a second until the job has ended,
// joins it and shows the last percent. False when the job could not be
// started (the window is gone again and nothing ran).
inline constexpr char kShowWindowEntry[] = "VorpexShowWindow";
using ShowWindowFunction = bool (*)(WindowRun& run);

// The program's side: the module's entry points, the module loaded at the
// first call (dlopen, from the program's own folder); null when it cannot
// be loaded (missing, or no memory to load it).
WindowOpensFunction WindowOpensEntry();
ShowWindowFunction ShowWindowEntry();

}  // namespace Vorpex
