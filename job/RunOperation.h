#pragma once

// The frame of one run: start time, the pipeline, and the verdict in the run
// log.

#include <functional>

#include "job/ResultCodes.h"
#include "job/RunProgress.h"
#include "job/RunRecords.h"
#include "parameters/Parameters.h"
#include "runlog/Logger.h"

namespace Vorpex {

// Runs the engine stages of a run; true when the run's ResultCode is 0 at
// the end. Every thread it starts has ended when it returns.
using PipelineRunner = std::function<bool(MGenerationRun&, TechnologyMask, VorpexLogger&, InternalProgress&)>;

// Runs one run through `pipeline` and records the outcome in the logger's
// record (appended directly, whether or not the logger logs):
// - before: StartTime := the local time "YYYY-MM-DDThh:mm:ss" of the run's
//   start (InternalProgress::RunStartTime: the program's start when it set
//   one, the moment ElapsedTime counts from; else now), and the log is
//   written (5 retries, 1000 ms apart);
// - success: one warning per non-empty fault list (grid upwards, gusset
//   upwards, gusset downwards to part) with the count and one "(x, y, z)"
//   line per point; OperationInfo := "Operation OK" when the log holds no
//   warning at all (job set-up's included), else "Operation finished with
//   warnings"; Finished;
// - failure: exactly one error, the description and sub-line of the run's
//   ResultCode (job/ResultCodes.h); "Operation failed"; Finished.
// The log is not written at the end: the program writes it after the run.
// Returns the pipeline's result. Runs on the caller's thread; the record is
// changed under RunMutex.
bool RunOperation(MGenerationRun& run, TechnologyMask mask, VorpexLogger& logger, InternalProgress& progress,
                  const PipelineRunner& pipeline);

}  // namespace Vorpex
