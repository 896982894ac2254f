#pragma once

// A file-size limit (RLIMIT_FSIZE, `ulimit -f`) ends a process that writes
// past it with SIGXFSZ, leaving its working files half-written, unless the
// signal is ignored: the write then fails with EFBIG ("File too large"),
// which every write of the programs treats as it treats a full disk. So
// each program ignores the signal from its start, whatever it was handed:
// the default action or the signal ignored already, blocked or not, with
// one pending or not (ignoring drops a pending one).
//
// The ignored disposition stays across exec: a generator that starts itself
// anew on its own processors keeps it, as it would set it again. The front
// end starts the programs it runs with every signal at its default
// (gui/common/SpawnSetUp.h): the generator ignores it itself, and another
// program it opens (xdg-open) gets what it would get from a shell.
namespace Vorpex::Platform {

// Ignores SIGXFSZ in the whole process; false when the system refused it
// (nothing else can make the signal end the process then but the limit).
// Allocates nothing: it runs before any library's initialisation.
bool IgnoreFileSizeSignal() noexcept;

}  // namespace Vorpex::Platform
