#pragma once

#include <functional>

#include "job/ProcessingInfo.h"
#include "job/RunRecords.h"
#include "runlog/Logger.h"

namespace Vorpex {

// Stage 0: reads, slices and checks every part on min(parts, hardware
// threads) workers, decides for every part whether its points are computed
// or reused from its point cache file, and fills the parts' log records.
// hasOutputs false: every part must have a point cache destination (else
// code 7, before any file is read) and GridWanted is cleared.
// beforeReading, when given, is called once the parts' log records stand,
// before any file is read; false from it ends the stage (it has set the
// code). Codes: 2, 3, 5, 6, 7, 8 (no private temporary file for an STL
// input), 9, 11, 14, 16, 18. True when ResultCode is 0.
bool PrepareInputs(MInput& input, MProcessingInfo& info, VorpexLogger& logger, bool hasOutputs,
                   const std::function<bool()>& beforeReading = {});

}  // namespace Vorpex
