#pragma once

// The job: the one object through which the command-line program hands a
// whole support generation job to the engine. It holds the job's parameter
// set, its parts (input files with an optional parameter set of their own,
// point cache files and a no-support zone), its destinations, the input unit
// and the progress sinks. Run turns it into one run record, checks that the
// parts may be processed together, and runs the pipeline of engine stages
// through RunOperation, which records the outcome in the run log.
//
// A process creates one job, fills it and runs it once, on one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/RunProgress.h"
#include "job/OutputSet.h"
#include "job/RunRecords.h"
#include "parameters/Parameters.h"
#include "runlog/DateTime.h"
#include "runlog/Logger.h"

namespace Vorpex {

// One input of a job. Each Has flag is set exactly when AddPart received a
// path for it, even an empty one.
struct JobPart {
  std::wstring InputPath;  // STL, CLI, SLC or SLI
  // The part's own set; empty when the part was added without one, until
  // Run gives it a copy of the job's set.
  std::shared_ptr<VyrVorpexParameters> OwnParameters;
  std::wstring ReusePointsPath;  // point cache to read instead of computing points
  bool HasReusePoints = false;
  std::wstring WritePointsPath;  // point cache to write after computing points
  bool HasWritePoints = false;
  std::wstring NoSupportZonePath;  // STL, CLI, SLC or SLI
  bool HasNoSupportZone = false;
};

class VorpexJob {
 public:
  // The defaults pass with mask on Parameters; lists empty; AbortRequested
  // cleared. Prefer CreateVorpexJob.
  explicit VorpexJob(TechnologyMask mask);
  VorpexJob(const VorpexJob&) = delete;
  VorpexJob& operator=(const VorpexJob&) = delete;

  // Empties Parts, Outputs and BaseplateOutputs and clears AbortRequested
  // (platform/Abort.h). Nothing else is touched.
  void Reset();
  // Appends a part. inputPath must not be null. With a set, the part gets a
  // shared set of its own: the defaults pass with Mask, then the set's
  // unlocked records (the caller keeps its set). Each optional path is
  // copied, and its flag set, when its pointer is not null.
  void AddPart(const wchar_t* inputPath, const VyrVorpexParameters* parameters, const wchar_t* reusePointsPath,
               const wchar_t* writePointsPath, const wchar_t* noSupportZonePath);
  // splitByComponent 1: path is a folder that receives one slice file per
  // support component.
  void AddOutput(const std::wstring& path, int32_t splitByComponent);
  // Written only under a baseplate foundation.
  void AddBaseplateOutput(const std::wstring& path);

  // Runs the job once; logger may be null (nothing is logged then). True
  // when the run succeeded. Every failure is recorded in the logger's record
  // as one error and "Operation failed": the refusals before the engine
  // starts (InputUnits neither 0 nor 1, a job or part set with errors, a
  // part set that differs from the job's in a value the parts must share,
  // a value that cannot be converted) with code 14, every engine failure
  // with its code (job/ResultCodes.h). Sets the process-wide input unit
  // (job/RunInputUnit.h). Parts without a set keep the copy Run gave them.
  bool Run(VorpexLogger* logger);

  const TechnologyMask Mask;
  uint16_t* ProgressCell = nullptr;  // the front end's two-byte progress cell; not owned
  IProgressBar* ProgressBar = nullptr;  // not owned
  std::vector<JobPart> Parts;  // in the order added
  std::vector<JobOutput> Outputs;  // in the order added
  std::vector<std::wstring> BaseplateOutputs;  // in the order added
  VyrVorpexParameters Parameters;
  uint32_t InputUnits = 0;  // 0 millimetres, 1 inches
  uint8_t ColoredStl = 0;   // 1: STL outputs with per-kind colours
  // When the run began (SteadyClockNanoseconds, job/RunProgress.h): the run
  // log's ElapsedTime counts from it, so that a program that reads its
  // command line and sets the job up first counts that part too. 0: when
  // Run is called.
  uint64_t StartNs = 0;
  // The local time of that moment, which the run log's StartTime shows, so
  // that StartTime and ElapsedTime count from one start. Year 0: the local
  // time when Run is called.
  SystemTime StartTime;
  // Set by a caller that puts the outputs in place itself, together with
  // files of its own: a successful Run then leaves its written outputs in
  // HeldOutputs (job/OutputSet.h) instead of putting them in place. The
  // job abandons what is still held when it goes.
  bool HoldOutputs = false;
  MOutputSet HeldOutputs;
  // After Run: every output was written. A run that fails after that (a
  // point file that cannot be written) still has its outputs, held or in
  // place.
  bool OutputsWritten = false;
  // Looks into the run between its stages (job/RunObserver.h): tests and
  // benchmarks only; not owned.
  MRunObserver* Observer = nullptr;

 private:
  // Steps before the engine; false (and the code-14 failure recorded) on
  // a refusal.
  bool BuildRun(MGenerationRun& run);
};

// A new job with its parameter set at the defaults of mask. Owned by the
// caller; destroyed with DestroyVorpexJob.
VorpexJob* CreateVorpexJob(TechnologyMask mask);
// Destroys the job with its parts and sets (not its progress bar or cell);
// null does nothing.
void DestroyVorpexJob(VorpexJob* job);

// Whether a part's own set may run in one job with the job's set: equal
// values (exactly, a NaN never equal) of every record except the set's
// version, the machine type, MaxSuctionPressure and the point distribution
// group, which may differ per part.
bool PartSetFitsJobSet(const VyrVorpexParameters& part, const VyrVorpexParameters& job);

}  // namespace Vorpex
