#pragma once

// The generator's entry: one job from the command line to the exit status
// (cmd/RunAftermath.h, ExitStatus). Everything happens in a fixed order:
// open-file limit, configuration file and replica replay, command line or
// command file, help and the telemetry switches, the run log, the build
// counter, system information, the replica record mode, command-line errors,
// the core limit, job set-up and destinations, the run with its progress
// display, and the aftermath (zip destinations and the outputs put in place,
// telemetry, run history).
//
// At the end every warning and error of the run goes to standard error, run
// log or not, as "VorpexCMD: warning: <description>" and "VorpexCMD: error:
// <description>" with one indented line per sub-line (cmd/ErrorReport.h).
// A run log whose final save failed is named there too, and the program
// then exits 1 instead of 0.
namespace Vorpex {

int RunGenerator(int argc, char** argv);

}  // namespace Vorpex
