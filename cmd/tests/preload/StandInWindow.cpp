// A stand-in for the progress window's module (cmd/program/WindowModule.h),
// copied beside a copy of the program under the module's name by the rows
// of cmd_tests whose module gives no window when the display is asked.
// VORPEX_TEST_WINDOW_OPENS says what its VorpexWindowOpens does:
// "false" returns false, "segv" raises SIGSEGV, "abort" aborts, "hang"
// never returns; anything else returns true. Its VorpexShowWindow shows
// nothing: the window goes at once.

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cmd/program/WindowModule.h"

extern "C" [[gnu::visibility("default")]] bool VorpexWindowOpens() {
  const char* does = ::getenv("VORPEX_TEST_WINDOW_OPENS");
  if (does == nullptr) return true;
  if (::strcmp(does, "false") == 0) return false;
  if (::strcmp(does, "segv") == 0) ::raise(SIGSEGV);
  if (::strcmp(does, "abort") == 0) ::abort();
  if (::strcmp(does, "hang") == 0) {
    for (;;) ::pause();
  }
  return true;
}

extern "C" [[gnu::visibility("default")]] void VorpexShowWindow(Vorpex::WindowRun& run) { run.WindowGoing(); }
