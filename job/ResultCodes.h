#pragma once

// The result codes of a run, their messages, and the verdict a run leaves in
// its run log.
//
// Every stage of a run reports through one integer, MGenerationRun's
// ResultCode: 0 while all is well; the first failure sets it and later
// failures may replace it; it is never reset to 0 during a run. The numbers
// are shared with the lattice (lattice/LatticeRecords.h), whose codes the
// pipeline copies in unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "job/RunRecords.h"
#include "runlog/LoggerInfo.h"

namespace Vorpex {

enum RunResultCode : int32_t {
  ResultOk = 0,
  ResultUninitialized = 1,
  ResultEmptyInput = 2,                // an input or the lattice with fewer than 2 layers
  ResultInconsistentLayers = 3,        // a slice input or zone file with an irregular layer map
  ResultLayersDifferBetweenInputs = 4, // parts or zone files not on one layer grid
  ResultInvalidInput = 5,              // an input or zone file that cannot be read, sliced or recognised
  ResultNonManifold = 6,               // open cut contours of an STL input; a fatal lattice error
  ResultNoOutput = 7,                  // no outputs, and a part without a point cache destination
  ResultWriteFailed = 8,               // an output, baseplate output or point cache file not written; no private temporary file
  ResultNoSpaceBelowPart = 9,
  ResultNegativeCoordinates = 10,      // has its texts; no stage sets it
  ResultInvalidSliLayerThickness = 11, // an SLI input with a layer step of 0
  ResultFormatOverflow = 12,           // has its texts; no stage sets it
  ResultExcessiveMarginToPart = 13,    // has its texts; no stage sets it
  ResultBadParameters = 14,            // parameters the engine cannot use; unknown platform shape
  ResultInvalidPointFile = 15,         // a point cache file that cannot be read
  ResultOutsideEnvelope = 16,
  ResultNoRoomForSupport = 17,         // a support point outside the platform
  ResultAborted = 18,                  // AbortRequested seen by a stage
  ResultTrimmedAway = 20,              // has its texts; no stage sets it
  ResultUnknown = 21,                  // failed island classification or contact window, no support points, a stage thread ended by an exception
};

// Status texts of the run log's OperationInfo at the end of a run.
inline constexpr const wchar_t* kOperationOk = L"Operation OK";
inline constexpr const wchar_t* kOperationFinishedWithWarnings = L"Operation finished with warnings";
inline constexpr const wchar_t* kOperationFailed = L"Operation failed";

// The error description of a code; "Unknown error" for 21 and for every
// value that has no description of its own, negative ones included.
const wchar_t* ResultCodeDescription(int32_t code);

// The error entry of a failed run: the code's description and, for the codes
// that have one, its sub-line (a fixed hint, or the run's detail text of that
// code: the input file for 5 and 6, the output file for 8, the point file for
// 15, the part for 16 and 17, the trimmed part for 20; for 8 also why, the
// text of the run's OutputError, and whether the previous file was kept),
// then the place of the failure when the run has one for this code, one
// sub-line per line.
// The run's failure description, when it has one for this code, stands in
// for the code's description.
LogMessage ResultCodeError(int32_t code, const MGenerationRun& run);

// Records a failed run: appends ResultCodeError(code, run) to the log's
// Errors (whether or not the logger logs), sets OperationInfo to "Operation
// failed" and Finished. Does not write the log.
void RecordRunFailure(VyrVorpexLoggerInfo& log, int32_t code, const MGenerationRun& run);

// Records a warning of the run's stages with its sub-lines, whether or not
// the logger logs: the run's verdict, its telemetry and its history count
// it ("Operation finished with warnings") also without a run log. The
// caller holds RunMutex while the stages run.
void RecordRunWarning(VyrVorpexLoggerInfo& log, std::wstring text, std::vector<std::wstring> subLines = {});

// One warning per output whose previous file a failed run keeps, so that
// it does not pass for the run's own, its sub-line the path; recorded as
// RecordRunWarning does.
void RecordKeptOutputs(VyrVorpexLoggerInfo& log, const std::vector<std::wstring>& paths);

}  // namespace Vorpex
