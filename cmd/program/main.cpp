#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "cmd/program/AbortSignals.h"
#include "cmd/program/GeneratorMain.h"
#include "cmd/program/ImmediateEnd.h"
#include "platform/FileSizeLimit.h"

namespace {

// The run-time linker calls the program's pre-initialisation functions
// before any library's initialisation: from here on SIGINT, SIGTERM and
// SIGHUP wait for the handlers (cmd/program/AbortSignals.h) instead of
// ending the process, and memory that runs out ends it as "Out of memory"
// (cmd/program/ImmediateEnd.h), also inside a library's initialisation,
// and a write past a file-size limit fails as a full disk does
// (platform/FileSizeLimit.h). Only the loading of the libraries comes
// before.
void HoldAbortSignalsFirst(int, char**, char** envp) {
  Vorpex::HoldAbortSignals();
  Vorpex::Platform::IgnoreFileSizeSignal();
  Vorpex::EndTerminateForWantOfMemory();
  // The test hook's "preinit" point (cmd/program/AbortSignals.h), read from
  // the environment the loader hands in: the C library may not have set up
  // its own view of it yet.
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strcmp(*entry, "VORPEX_TEST_STOP_AT=preinit") == 0) kill(getpid(), SIGSTOP);
  }
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const kHoldAbortSignalsFirst)(int, char**, char**) =
    HoldAbortSignalsFirst;

}  // namespace

int main(int argc, char** argv) { return Vorpex::RunGenerator(argc, argv); }
