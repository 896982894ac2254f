#pragma once

// The pipeline of engine stages that carries one run through the engine.
//
// Input preparation reads every input (an STL input is sliced into a private
// temporary SLC file first), opens its layers and checks it; the point stage
// then computes every part's support points (island classification, point
// generation and contact window on three threads per part), or loads them
// from a point cache file, and writes the point cache files asked for. A job
// without outputs ends there: its product is the point cache files.
//
// Every stage reports through the run's ResultCode (job/ResultCodes.h) and
// stops at AbortRequested() (platform/Abort.h); a code that comes with a
// detail text is written together with the text under OutputMutex.

#include "job/RunProgress.h"
#include "job/RunRecords.h"
#include "parameters/Parameters.h"
#include "runlog/Logger.h"

namespace Vorpex {

// Runs the run through the engine stages (the pipeline runner of
// RunOperation, job/RunOperation.h). True when the run's ResultCode is 0 at
// the end. Every thread it starts has ended when it returns; the temporary
// slice files of STL inputs are removed whatever the outcome.
bool RunPipeline(MGenerationRun& run, TechnologyMask mask, VorpexLogger& logger, InternalProgress& progress);

}  // namespace Vorpex
