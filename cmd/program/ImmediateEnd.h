#pragma once

// The end of the program at once, from whichever thread and at whichever
// stage, where it cannot go on: the OpenMP runtime cannot start a member of
// its team (and would end the program itself), or the runtime ends the
// program (exit) for an allocation of its own that failed. A run whose
// progress window was left on a display that stopped answering, or lost
// with its display, ends this way too, once everything is written
// (cmd/program/RunDisplay.h).
// The other threads may still need what the destructors would free, so the
// program ends without them (_exit); what the run made goes first: the
// working file of each save (platform/FileReplacement.h) and the process's
// working folders (documents/TemporaryDirectory.h), with the slice files,
// zip folders and staged outputs in them. The previous outputs stay as they
// were.

#include <string>
#include <string_view>

namespace Vorpex {

// What standard error says when the run ends for want of memory.
inline constexpr std::string_view kOutOfMemoryReport =
    "VorpexCMD: error: Out of memory\n  the run needed more memory than it could get\n";

// Raises the abort flag, removes what the run made, writes `report` to
// standard error and ends the program with `status`. A second thread that
// calls it waits for the first to end the program; a failure inside the end
// itself (the same thread again) ends the program at once.
[[noreturn]] void EndAtOnce(std::string_view report, int status) noexcept;

// From the program's first code on (main.cpp, before any library's
// initialisation): memory that runs out where C++ ends the program
// (std::terminate: an exception that nothing catches, such as one thrown by
// a library's initialisation before the program's main, or one that cannot
// even be made for want of memory) ends it as EndAtOnce does, with "Out of
// memory" and exit status 4. The new-handler (job/MemoryShortage.h) is
// installed too, so that a failed allocation is known as one. A terminate
// for any other reason stays the C++ library's (its message and SIGABRT).
void EndTerminateForWantOfMemory() noexcept;

// The report of a thread that could not be started for a limit of tasks
// (platform/TaskLimits.h, its reason), as the end at once writes it.
std::string ThreadRefusedReport(const std::wstring& reason);

}  // namespace Vorpex
