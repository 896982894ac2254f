#include "cmd/program/AbortSignals.h"
#include "cmd/program/GeneratorMain.h"

namespace {

// The run-time linker calls the program's pre-initialisation functions
// before any library's initialisation: from here on SIGINT, SIGTERM and
// SIGHUP wait for the handlers (cmd/program/AbortSignals.h) instead of
// ending the process. Only the loading of the libraries comes before.
void HoldAbortSignalsFirst(int, char**, char**) { Vorpex::HoldAbortSignals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kHoldAbortSignalsFirst)(int, char**, char**) =
    HoldAbortSignalsFirst;

}  // namespace

int main(int argc, char** argv) { return Vorpex::RunGenerator(argc, argv); }
