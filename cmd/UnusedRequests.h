#pragma once

#include <vector>

#include "cmd/CommandLine.h"
#include "runlog/LoggerInfo.h"
#include "parameters/Parameters.h"

// What a command line asks for that the run will not do. None of it is
// refused (the front end passes a baseplate destination for every input,
// whatever the foundation type, and its batches must keep running), but
// each gets a warning that names it and says why.
namespace Vorpex {

struct UnusedRequests {
  // Warnings for the run log (and standard error): a Baseplate foundation
  // without any baseplate destination ("Baseplate not written: ..."); a
  // destination or baseplate destination of any input but the first that
  // is none of the first input's ("Destination not written: ...", sub-line
  // the path); a no-support zone that a later "ns:" of its input replaced
  // ("No-support zone not used: ...", sub-line the path).
  std::vector<LogMessage> Logged;
  // Warnings for standard error only: a baseplate destination of the first
  // input while the foundation type is not Baseplate ("Baseplate
  // destination not written: ...", sub-line the path). The front end passes
  // one for every input: in the run log it would mark every run of every
  // batch for checking.
  std::vector<LogMessage> ShownOnly;
};

// `parameters`: the job's set, after set-up.
UnusedRequests FindUnusedRequests(const CommandLineSettings& settings, const VyrVorpexParameters& parameters);

}  // namespace Vorpex
