// A stand-in for the progress window's module (cmd/program/WindowModule.h),
// copied beside a copy of the program under the module's name by the rows
// of cmd_tests (and bench/window-module-cases.py) whose module gives no
// window when the display is asked. VORPEX_TEST_WINDOW_OPENS says what its
// VorpexWindowOpens does: "false" returns false, "throw" raises a C++
// exception, "segv", "bus", "fpe", "ill" and "abort" end the process by
// that signal, "exit0" and "exit1" end it with that status without an
// answer (as Qt's end on a display with no server does), "hang" never
// returns; anything else returns true. Its VorpexShowWindow shows nothing:
// the window goes at once.

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

#include "cmd/program/WindowModule.h"

extern "C" [[gnu::visibility("default")]] bool VorpexWindowOpens() {
  const char* does = ::getenv("VORPEX_TEST_WINDOW_OPENS");
  if (does == nullptr) return true;
  if (::strcmp(does, "false") == 0) return false;
  if (::strcmp(does, "throw") == 0) throw std::runtime_error("no window");
  if (::strcmp(does, "segv") == 0) ::raise(SIGSEGV);
  if (::strcmp(does, "bus") == 0) ::raise(SIGBUS);
  if (::strcmp(does, "fpe") == 0) ::raise(SIGFPE);
  if (::strcmp(does, "ill") == 0) ::raise(SIGILL);
  if (::strcmp(does, "abort") == 0) ::abort();
  if (::strcmp(does, "exit0") == 0) ::_exit(0);
  if (::strcmp(does, "exit1") == 0) ::_exit(1);
  if (::strcmp(does, "hang") == 0) {
    for (;;) ::pause();
  }
  return true;
}

extern "C" [[gnu::visibility("default")]] void VorpexShowWindow(Vorpex::WindowRun& run) { run.WindowGoing(); }
