#pragma once

// The link between the front end and a generator its batch started: the
// generator lives no longer than that front end, and what the front end made
// for the run does not outlive them both.
//
// The front end names itself to the generator it starts through the
// environment: kFrontEndProcessVariable holds its process id in decimal. Its
// private files of the run are then the generator's command file (the
// generator's program arguments are "-cmd_file" and that file) and the
// progress cell the command file names. While the front end lives, it
// removes them itself; a front end that was killed cannot, so the generator
// that outlived it does, at its end.
//
// The parent-death signal (prctl PR_SET_PDEATHSIG) comes when the thread
// that started the process ends; the front end starts the generator from the
// batch's worker thread, which waits for the generator's end, so only the
// front end's own end ends that thread first.

#include <sys/types.h>

#include <string>

namespace Vorpex::Platform {

inline constexpr char kFrontEndProcessVariable[] = "VORPEX_FRONT_END_PID";

// The front end that started this process, as the variable names it; 0 when
// the variable is missing or holds no process id above 1.
pid_t FrontEndProcess();

// For a process that a front end started: SIGTERM comes when the front end
// ends, and at once when it has ended before this call (the process has
// another parent by then). Call it once SIGTERM is handled (or blocked).
// False, with nothing done, for a process that no front end started.
bool TerminateWithFrontEnd();

// A front end started this process and has ended since.
bool FrontEndGone();

// When FrontEndGone: removes the front end's private files of this run, the
// command file of the program arguments (`argv` is {program, "-cmd_file",
// file}; other arguments name no file of the front end's) and the progress
// cell `cellName` (none when empty). Nothing otherwise.
void RemoveFrontEndFiles(int argc, const char* const* argv, const std::wstring& cellName);

}  // namespace Vorpex::Platform
