#pragma once

// The link between the front end and a generator its batch started: the
// generator lives no longer than that front end.
//
// The front end names itself to the generator it starts through the
// environment: kFrontEndVariable holds its process id and the id of the
// thread that starts the generator, in decimal, separated by ":". That
// thread waits for the generator's end, so it ends first only when the front
// end itself ends (a signal, a crash).
//
// The variable is a claim, not a proof: a user may set it by hand, a shell
// may hand it on, a script may stand between the front end and the
// generator. The link is taken only when it holds at the start: the process
// named is this process's parent and the thread named is one of its threads
// at that moment.
// A link that does not hold is ignored, never taken as the front end's end.
// The variable is read once and dropped from the environment, so nothing the
// process starts inherits it.
//
// The parent-death signal (prctl PR_SET_PDEATHSIG) comes when the thread
// that started the process ends. The process then belongs to another thread
// of the front end until the last one has ended, so the generator asks for
// that thread, not for its parent process, to tell whether the front end is
// gone.
//
// Which files of the front end a generator that outlived it removes is the
// generator's own decision; this layer only tells whether the front end is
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
// The variable's value naming `frontEnd`.
std::string FrontEndValue(const FrontEnd& frontEnd);

// Reads the variable, drops it from the environment and takes the link when
// it holds (see above); the front end linked, both ids 0 when there is none.
// `heldBefore`: this process is the same program started anew (exec) by a
// process that had taken the link and handed the variable on; the link is
// then taken without the parent check, as a front end that has ended since
// has left this process another parent. Later calls return the link the
// first one took.
FrontEnd TakeFrontEndLink(bool heldBefore = false);

// The link TakeFrontEndLink took; both ids 0 when none (or before it).
FrontEnd LinkedFrontEnd();

// For a linked process: SIGTERM comes when the front end's thread ends, and
// at once when it has ended before this call. Call it once SIGTERM is
// handled (or blocked). False, with nothing done, when there is no link.
bool TerminateWithFrontEnd();

// The process is linked and its front end is gone since, or going: its
// thread that started the process has ended, or the process has another
// parent.
bool FrontEndGone();

}  // namespace Vorpex::Platform
