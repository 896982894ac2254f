#pragma once

#include "job/ProcessingInfo.h"
#include "job/RunRecords.h"
#include "platform/Progress.h"

namespace Vorpex {

// Stage 1: computes or loads every part's points on min(parts, hardware
// threads) workers; a part's progress item is attached to pointsNode (which
// has one child per computing part). Writes the point cache files of the
// parts that have a destination - the computed points, or a copy of the
// reused file when the destination is another file - into a temporary file
// beside the target and held in the part's PointCache; it goes in place
// with the run's outputs (RunPipeline), and a failure or a cancel before
// that keeps the previous file. A file that cannot be written sets its
// part's PointCacheFailed and fails nothing here: RunPipeline reports it
// (code 8 with the path) once the outputs are in place. Codes: 6, 14, 15,
// 16 (the part whose point regions would pass the coordinate limit, named),
// 18, 21. On abort every layer of every part gets its islands, points and
// final marks. True when ResultCode is 0.
bool CalculatePointsStage(MInput& input, MProcessingInfo& info, QztProgressNode& pointsNode);

}  // namespace Vorpex
