#pragma once

#include "cmd/CommandLine.h"
#include "cmd/runlog/Logger.h"
#include "parameters/Parameters.h"

// What a command line asks for that the run will not do. None of it is
// refused (the front end passes a baseplate destination for every input,
// whatever the foundation type, and its batches must keep running), but
// each gets a warning that names it and says why.
namespace Vorpex {

// One warning, through the logger, for each of: a baseplate destination
// while the job's foundation type is not Baseplate ("Baseplate destination
// not written: ...", sub-line the path); a destination or baseplate
// destination of any input but the first ("Destination not written: ...",
// sub-line the path); a Baseplate foundation without any baseplate
// destination ("Baseplate not written: ..."); a no-support zone that a later
// "ns:" of its input replaced ("No-support zone not used: ...", sub-line the
// path). `parameters`: the job's set, after set-up.
void WarnUnusedRequests(const CommandLineSettings& settings, const VyrVorpexParameters& parameters,
                        VorpexLogger& logger);

}  // namespace Vorpex
