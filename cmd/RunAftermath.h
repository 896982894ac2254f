#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cmd/JobSetUp.h"
#include "job/OutputSet.h"
#include "runlog/LoggerInfo.h"

// After the run: how it ended, the zip destinations packed from their
// component files, and the exit status the generator gives its caller.
namespace Vorpex {

// The generator's exit status. Scripts rely on these values.
enum class ExitStatus : int {
  Success = 0,             // run "Operation OK" or with warnings; help; telemetry switch; replica recorded
  Refused = 1,             // set-up refused; run log not usable or its last write failed; telemetry
                           // switch or replica failed
  CommandLineError = 2,    // the command line cannot be run (usage or file-name error)
  DestinationRejected = 3,
  RunFailed = 4,           // any result code but 18, a refused run, a zip destination not packed
  RunCancelled = 5,        // result code 18
};

enum class RunOutcome { Succeeded, Failed, Cancelled };

// How a run ended. `succeeded` is the job's answer; the run records a
// failure as one error (job/ResultCodes.h), which the record holds after
// its first `errorsBefore` errors: a run cancelled by the user (code 18,
// "Operation aborted by user") is told from the others by that error.
RunOutcome ClassifyRun(bool succeeded, const VyrVorpexLoggerInfo& record, size_t errorsBefore);

ExitStatus ExitStatusOf(RunOutcome outcome);

// Packs the component files of one zip destination for the zip file at
// zipPath: every regular file directly in `folder` (in byte order of the
// names; subfolders are left out), under the entry name "<folder's
// name>/<file name>", deflated at the default level. The archive is written
// to a working file beside zipPath held by `outputs` (job/OutputSet.h),
// which puts it in place with the run's other outputs. False, with nothing
// held and the previous file as it was, when `folder` is no folder or
// anything fails; `error` (when given) then holds the errno why, 0 when
// unknown.
bool PackZipDestination(const std::wstring& folder, const std::wstring& zipPath, MOutputSet& outputs,
                        int* error = nullptr);

// Removes a zip destination's temporary folder together with the folder
// above it (the UUID folder that job set-up made for it).
void RemoveZipFolder(const std::wstring& folder);

// In the record's support output names, every name of `folder` or of a file
// in it becomes zipPath, kept once, at the place of the first; zipPath is
// appended when there was none.
void NameZipOutput(LogSupportInfo& support, const std::wstring& folder, const std::wstring& zipPath);
// Every name of `folder` or of a file in it is dropped.
void DropZipOutput(LogSupportInfo& support, const std::wstring& folder);

// One zip destination: the path the user gave and the job's folder for it.
struct ZipDestination {
  std::wstring ZipPath;
  std::wstring Folder;
};

// The end of a run's outputs: `outputs` holds what the job wrote (the job
// held them, job/VorpexJob.h), and the zip destinations are packed into it,
// so that all go in place together or none does. After a successful run,
// and after a run that failed once every output was written
// (`outputsWritten`: a point file that cannot be written fails the run
// after the supports), each zip destination is packed; then, unless a
// cancel came meanwhile (AbortRequested()), the whole set goes in place. A zip destination that
// cannot be packed, or a set that cannot go in place, adds the error
// "Failed to write file" with the path and why; a late cancel adds
// "Operation aborted by user"; both set "Operation failed" (in the record
// directly, logging or not), and no file changes. After any other failed
// or cancelled run nothing is packed or placed, and the record names no
// zip's files. Every previous output that a failed run keeps (the zip
// destinations' and, after a failure here, the held outputs'; the job
// names its own) gets a warning (RecordKeptOutputs). Every temporary
// folder is removed either way.
// A run log that is a pipe or a device (`runLog`, empty without one) has
// its reader awaited before any output goes in place, and is then held
// open for its last save (MOutputSet::AddLaterStream). Returns the run's
// outcome with these taken in; `placed` (when given) tells whether the set
// went in place.
RunOutcome FinishRunOutputs(const std::vector<ZipDestination>& destinations, RunOutcome outcome,
                            bool outputsWritten, MOutputSet& outputs, VyrVorpexLoggerInfo& record,
                            const std::wstring& runLog, bool* placed = nullptr);

}  // namespace Vorpex
