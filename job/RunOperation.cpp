/*
 * Frames one pipeline call: stamps the start time and writes the log, runs the pipeline, then
 * records failure or success. RunMutex is held before and after the pipeline but not during it,
 * because it is not recursive and the stages take it for their own changes.
 */
#include "job/RunOperation.h"

#include <mutex>
#include <string>
#include <vector>

#include "job/RunLocks.h"
#include "runlog/DateTime.h"

namespace Vorpex {

namespace {

void AppendFaultWarning(VyrVorpexLoggerInfo& log, const wchar_t* title, const std::vector<MFaultPoint>& faults) {
  if (faults.empty()) return;
  LogMessage warning;
  warning.Description = title + std::to_wstring(faults.size());
  warning.SubInfo.reserve(faults.size());
  for (const MFaultPoint& p : faults) {
    warning.SubInfo.push_back(L"(" + std::to_wstring(p.X) + L", " + std::to_wstring(p.Y) + L", " +
                              std::to_wstring(p.Z) + L")");
  }
  log.Warnings.push_back(std::move(warning));
}

}  // namespace

bool RunOperation(MGenerationRun& run, TechnologyMask mask, VorpexLogger& logger, InternalProgress& progress,
                  const PipelineRunner& pipeline) {
  {
    std::lock_guard<MRunMutex> lock(RunMutex());
    const SystemTime& start = progress.RunStartTime();
    // Year 0 marks a start time that was not set; the present moment then stands in for it.
    logger.General.StartTime = FormatIsoDateTime(start.Year != 0 ? start : LocalSystemTimeNow());
    logger.WriteLog(5, 1000);
  }

  const bool succeeded = pipeline(run, mask, logger, progress);

  std::lock_guard<MRunMutex> lock(RunMutex());
  if (!succeeded) {
    RecordRunFailure(logger, run.ResultCode.load(), run);
    return false;
  }
  // The fault warnings must be appended before the verdict below, which depends on whether the
  // warning list is empty.
  AppendFaultWarning(logger, L"Number of grid upwards to part faults: ", run.GridUpwardsToPartFaults);
  AppendFaultWarning(logger, L"Number of gusset upwards to part faults: ", run.GussetUpwardsToPartFaults);
  AppendFaultWarning(logger, L"Number of gusset downwards to part faults: ", run.GussetDownwardsToPartFaults);
  logger.Status.OperationInfo = logger.Warnings.empty() ? kOperationOk : kOperationFinishedWithWarnings;
  logger.Status.Finished = true;
  return true;
}

}  // namespace Vorpex
