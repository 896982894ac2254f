#pragma once

// The link between the front end and a generator its batch started: the
// generator lives no longer than that front end, and what the front end made
// for the run does not outlive them both.
//
// The front end names itself to the generator it starts through the
// environment: kFrontEndVariable holds its process id and the id of the
// thread that starts the generator, in decimal, separated by ":". That
// thread waits for the generator's end, so it ends first only when the front
// end itself ends (a signal, a crash). Its private files of the run are the
// generator's command file (the generator's program arguments are
// "-cmd_file" and that file) and the progress cell the command file names.
// While the front end lives, it removes them itself; one that was killed
// cannot, so the generator that outlived it does, at its end.
//
// The parent-death signal (prctl PR_SET_PDEATHSIG) comes when the thread
// that started the process ends. The process then belongs to another thread
// of the front end until the last one has ended, so the generator asks for
// that thread, not for its parent process, to tell whether the front end is
// gone.

#include <sys/types.h>

#include <string>

namespace Vorpex::Platform {

inline constexpr char kFrontEndVariable[] = "VORPEX_FRONT_END";

struct FrontEnd {
  pid_t Process = 0;
  pid_t Thread = 0;  // the thread that started this process
};

// The variable's value for the calling thread of this process.
std::string FrontEndValue();

// The front end that started this process, as the variable names it; both
// ids 0 when the variable is missing or does not hold two ids above 1.
FrontEnd FrontEndOfThisProcess();

// For a process that a front end started: SIGTERM comes when the front end's
// thread ends, and at once when it has ended before this call. Call it once
// SIGTERM is handled (or blocked). False, with nothing done, for a process
// that no front end started.
bool TerminateWithFrontEnd();

// A front end started this process and is gone since, or going: its thread
// that started the process has ended, or the process has another parent.
bool FrontEndGone();

// When FrontEndGone: removes the front end's private files of this run, the
// command file of the program arguments (`argv` is {program, "-cmd_file",
// file}; other arguments name no file of the front end's) and the progress
// cell `cellName` (none when empty). Nothing otherwise.
void RemoveFrontEndFiles(int argc, const char* const* argv, const std::wstring& cellName);

}  // namespace Vorpex::Platform
