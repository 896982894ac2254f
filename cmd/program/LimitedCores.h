#pragma once

#include <cstdint>
#include <optional>

#include "cmd/CommandLine.h"

// A run limited to fewer processors than it may use moves to processors of
// its own and starts this program anew there, before any OpenMP thread
// exists. The OpenMP runtime reads the processors it may use when it is
// loaded, before main, and sizes from them the teams of every thread but
// one that called omp_set_num_threads, and how long an idle team member
// spins before it sleeps (long while its threads do not outnumber those
// processors). Narrowed only afterwards, a run keeps teams of the whole
// machine's size whose idle members spin for milliseconds on the few
// processors left to the work. Started anew on its own processors, the
// runtime sizes every team to the limit and lets idle members sleep at once
// when its threads outnumber them.
namespace Vorpex {

// Starts the program anew bound to `limit` processors chosen by
// BindToLeastUsedCpus (cmd/ProcessorCores.h), handing it the parsed
// settings through a private sealed memory file that only it inherits: the
// new program reads no command file again. Nothing is written or recorded
// before this step. The OpenMP binding variables (OMP_PROC_BIND, OMP_PLACES,
// GOMP_CPU_AFFINITY) are left out of the new program's environment: they
// would move its threads off its processors. The front end this process
// took as linked (platform/FrontEndLink.h) is named to the new program
// again, which takes the link without asking for its parent. SIGINT, SIGTERM and SIGHUP are
// held from the check for an earlier one to the start (cmd/program/
// AbortSignals.h), so one that comes meanwhile cancels the new run. Returns
// only when the program was not started anew: no limit below the processors
// allowed, a signal came before, or the program could not be started; the
// run then goes on here, bound to the chosen processors where that worked.
void StartOnLimitedCores(uint32_t limit, const CommandLineSettings& settings, char** argv);

// In the program started anew: the settings the first one read, taken once;
// nullopt in a program that was not started so (or got no readable
// settings: it then reads its command line as usual).
std::optional<CommandLineSettings> TakeHandedOverSettings();

}  // namespace Vorpex
