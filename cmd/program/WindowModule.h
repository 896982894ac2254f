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
#include <string>

#include "cmd/ProgressDisplay.h"

namespace Vorpex {

// How often a display (the window, the terminal's bar) is refreshed.
inline constexpr std::chrono::milliseconds kDisplayRefreshInterval{1000};

// A run as the window sees it. The window lives on a thread of its own,
// where the module's entry runs, so that a display that stops answering
// holds up neither a cancel nor the run's end.
class WindowRun {
 public:
  virtual ProgressSource& Progress() = 0;
  // Whether a front end started this process: the window goes near the
  // bottom right corner of the screen.
  virtual bool StartedByFrontEnd() = 0;
  // The window is made and asked to show, and its event loop is about to
  // run. From now on until WindowGoing, the run may end that loop from any
  // thread with `close(context)`. False when the run has ended already, or
  // has given up on the window: the window goes at once.
  virtual bool WindowMade(void (*close)(void*), void* context) = 0;
  // The display shows the window: it is exposed (mapped, by the window
  // manager where one runs). Called once, from the window's event loop.
  virtual void WindowVisible() = 0;
  // The window's event loop has ended, or never ran (also when the module
  // raised): `close` is not to be called any more.
  virtual void WindowGoing() = 0;
  // The window cannot go on: Qt is about to end the process from the
  // calling thread (a fatal message, as when the display is gone before the
  // window connects to it). The run goes on without its window, as it does
  // when Qt ends the process from the window's thread in other ways (exit,
  // when the connection to the display breaks: RunDisplay.h), and the
  // calling thread stays where it is until the process ends. Never returns.
  [[noreturn]] virtual void WindowLost() = 0;

 protected:
  ~WindowRun() = default;
};

inline constexpr char kWindowModuleName[] = "VorpexProgressWindow.so";

// The module's entry points (C names, looked up with dlsym).
//
// "VorpexWindowOpens": makes Qt's application object, which connects to
// the display; true once it has. Where Qt cannot (its fatal message), the
// process ends with exit status 1 (_exit), never with an abort. Meant for a
// child process that asks for the program.
inline constexpr char kWindowOpensEntry[] = "VorpexWindowOpens";
using WindowOpensFunction = bool (*)();
// "VorpexShowWindow": on the window's thread, shows the window over the
// run, tells the run once the display shows it, and refreshes it about once
// a second until the run ends its event loop; the window then shows the
// run's last percent and goes. Resource exhaustion raises (the window has
// gone, or was never up).
inline constexpr char kShowWindowEntry[] = "VorpexShowWindow";
using ShowWindowFunction = void (*)(WindowRun& run);

// The program's side: the module's entry points, the module loaded at the
// first call (dlopen, from the program's own folder); null when it cannot
// be loaded (missing, unreadable, not a module, a library it needs missing,
// or no memory to load it), and when the library there is another one,
// without both entry points (it is not kept loaded).
WindowOpensFunction WindowOpensEntry();
ShowWindowFunction ShowWindowEntry();

// Why the module cannot be loaded (loading it when that was not tried
// yet): the module's file and the system's reason, as bytes of a file name
// ("/opt/vorpex/VorpexProgressWindow.so cannot be loaded (No such file or
// directory)"); the reason of a file that cannot be opened is its error's
// text in the same words in every locale, else the loader's ("undefined
// symbol: VorpexWindowOpens" for another library in the module's place). Empty when
// the module is loaded, and when not even the program's own file is known
// (no folder to look in) or memory ran short.
std::string WindowModuleFault();

// The module's file, beside the program, as bytes of a file name, without
// loading it; empty when the program's own file is not known.
std::string WindowModuleFile();

}  // namespace Vorpex
