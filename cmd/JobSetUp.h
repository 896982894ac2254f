#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/CommandLine.h"
#include "job/VorpexJob.h"
#include "parameters/Parameters.h"
#include "runlog/Logger.h"

// Turning the parsed command line into a job: the default parameter file and
// every input sequence are checked and each input becomes a part of the job;
// the destinations of the first sequence are checked one by one before they
// are handed to the job. Every problem is reported through the logger as an
// error or a warning, most with a sub-line naming the file concerned; the
// logger records them only while it logs.
namespace Vorpex {

class ApplicationInsightsTelemetry;  // usage telemetry; may be null

// One output destination of the first input sequence, as the job receives it.
struct OutputDestination {
  // 1 when the destination ends in ".zip": Path is then a private temporary
  // folder that receives one slice file per support component, which the
  // program packs into the zip file after the run.
  uint8_t Zip = 0;
  std::wstring Path;  // the destination itself, or the zip's temporary folder
};

// A file name derived from another: `path` up to its extension (from the
// last "." of its last path component), then `suffix`. A last component
// without "." keeps the whole path: "/jobs/part" gives "/jobs/part" + suffix.
std::wstring DerivedFileName(const std::wstring& path, std::wstring_view suffix);

// The point file named after an input: DerivedFileName with ".vorpex_pnts".
std::wstring PointFileName(const std::wstring& inputPath);

// Puts `set` through the defaults pass with `mask`, loads the parameter file
// into it and checks the file's version. True for the current version. False,
// with one error whose sub-line is the path, when the path names a pipe, a
// device or a socket (never opened), when the file cannot be loaded, holds
// a text that is not a value of its record's kind (one more sub-line
// per such text, naming the parameter and the text: "Invalid value in the
// parameter file"), is older, or is newer. Memory that runs out while the
// file is read is no fault of the file: std::bad_alloc, and no error.
//
// A value the file gives that the set does not hold as written (a number
// outside its range, limited to it; a choice name the parameter does not
// know, ignored) is no failure: with `adjustments`, each becomes a warning
// whose sub-lines are the path and a line naming the parameter, the text in
// the file and the value used, added to the log and appended to
// *adjustments (for the program to show); without, they are not reported (a
// file loaded again).
bool CheckParameterFileVersion(VyrVorpexParameters& set, const std::wstring& path,
                               TechnologyMask mask, VorpexLogger& logger,
                               std::vector<LogMessage>* adjustments = nullptr);

// Empties the job and registers every input sequence of `settings` as a part,
// after checking the default parameter file (loaded with `mask`), each
// input, its parameter file, point files and no-support zone. The job's own
// set becomes the default set; its progress sinks, input unit and coloured
// STL flag go back to none, millimetres and off. True when every sequence was
// registered; false at the first failure, whose error is in the log. Parts
// registered before a failure stay in the job. Destinations are not touched:
// see PrepareOutputDestination and PrepareBaseplateDestination.
//
// An input, parameter file, point file to reuse or no-support zone that is
// a pipe, a device or a socket is refused without being opened, and a point
// file to write whose folder cannot be locked as an output's. Nothing is
// created but the missing folders of point files to write. The
// warnings of values the parameter files did not give as they are used
// (see CheckParameterFileVersion) are also appended to *adjustments when given.
bool SetUpJobs(VorpexJob& job, TechnologyMask mask, const CommandLineSettings& settings,
               VorpexLogger& logger, ApplicationInsightsTelemetry* telemetry,
               std::vector<LogMessage>* adjustments = nullptr);

// Checks one output destination and fills `destination`. Accepted: ".cli",
// ".slc", ".sli", ".stl" and ".nes" (extension compared in lower case), and
// ".zip" (any case) around ".cli", ".slc" or ".sli" (exactly in that case).
// The destination's folder is created when missing; the file is not. A zip
// destination gets a new folder "<process's temporary folder>/<UUID>/<inner
// file name>". False, with one error, when the type is refused, the destination
// cannot be written, its folder cannot be locked against other runs (the
// outputs would never go in place there; a lock another run holds now is
// no refusal), or the temporary folder cannot be found or made.
bool PrepareOutputDestination(OutputDestination& destination, const std::wstring& path,
                              VorpexLogger& logger);

// Checks one baseplate destination: ".stl", ".slc", ".sli" or ".cli"
// (compared in lower case), writable, and its folder lockable as for an
// output destination. The folder is created when
// missing; the file is not. False, with one error, otherwise.
bool PrepareBaseplateDestination(const std::wstring& path, VorpexLogger& logger);

}  // namespace Vorpex
