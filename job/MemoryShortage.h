#pragma once

// Whether memory ran out in this process: an allocation through operator
// new that found no memory, or a thread the OpenMP runtime could not start.
// Some of these failures are caught far from the run's stages (a reader
// that answers "not valid", a mesh loader that answers false, the runtime
// that ends the process); the run, or the program before it, reads the
// flag to say "Out of memory" instead of whatever the failure looked like.

namespace Vorpex {

// Installs the new handler that raises the flag before operator new
// throws std::bad_alloc. Once per process, before anything allocates much.
void WatchForMemoryShortage();

// Raises the flag: memory ran out. Safe in any thread and in a signal handler.
void NoteMemoryShortage();
bool MemoryRanOut();
// Lowers it, at the start of a run.
void ForgetMemoryShortage();

// The description of the memory check's refusal of a run that would not
// fit its limits (job/detail/MemoryCheck.h): a shortage told before it
// comes.
inline constexpr wchar_t kNotEnoughMemoryForTheRun[] = L"Not enough memory for the run";

}  // namespace Vorpex
