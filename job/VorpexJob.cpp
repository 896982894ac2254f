/*
 * Turns a filled job into one run record and drives that record through the engine. BuildRun does
 * the work before the engine: it sets the input unit, checks and converts the job's set, gives a
 * set to each part that has none and holds every part's set against the job's. Run either records
 * a refusal from BuildRun or hands the record to RunOperation, takes the written outputs back into
 * the job and, after a failure, lists the earlier files that still stand. Run itself takes the run
 * mutex just around its log records, so it does not hold it when RunOperation starts.
 */
#include "job/VorpexJob.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "job/EngineSettings.h"
#include "job/MemoryShortage.h"
#include "job/Pipeline.h"
#include "job/ResultCodes.h"
#include "job/RunInputUnit.h"
#include "job/RunLocks.h"
#include "job/RunOperation.h"
#include "job/detail/JobFiles.h"
#include "platform/Abort.h"

namespace Vorpex {

namespace {

template <class T>
bool Same(const MParameter<T>& a, const MParameter<T>& b) {
  return a.Value == b.Value;  // a NaN is never equal
}

// Both envelopes count whatever the platform shape is: two sets for a round platform that differ
// just in the rectangle's MinX are not the same.
bool SameMachine(const MMachineParameters& a, const MMachineParameters& b) {
  const MRectangularBuildEnvelope& ar = a.RectangularBuildEnvelope;
  const MRectangularBuildEnvelope& br = b.RectangularBuildEnvelope;
  const MCircularBuildEnvelope& ac = a.CircularBuildEnvelope;
  const MCircularBuildEnvelope& bc = b.CircularBuildEnvelope;
  return Same(a.LaserBeamDiameter, b.LaserBeamDiameter) &&
         Same(a.MaxRecoaterLoadDistribution, b.MaxRecoaterLoadDistribution) &&
         Same(a.PlatformShape, b.PlatformShape) && Same(ar.MinX, br.MinX) && Same(ar.MinY, br.MinY) &&
         Same(ar.MinZ, br.MinZ) && Same(ar.MaxX, br.MaxX) && Same(ar.MaxY, br.MaxY) && Same(ar.MaxZ, br.MaxZ) &&
         Same(ac.MinZ, bc.MinZ) && Same(ac.MaxZ, bc.MaxZ) && Same(ac.Radius, bc.Radius) &&
         Same(ac.CenterX, bc.CenterX) && Same(ac.CenterY, bc.CenterY);
}

bool SameMaterial(const MMaterialParameters& a, const MMaterialParameters& b) {
  return Same(a.Type, b.Type) && Same(a.Resin.DensityLiquidPhase, b.Resin.DensityLiquidPhase) &&
         Same(a.Resin.DensitySolidPhase, b.Resin.DensitySolidPhase) &&
         Same(a.Resin.YoungModulusSolidPhaseNonUVFinished, b.Resin.YoungModulusSolidPhaseNonUVFinished) &&
         Same(a.Resin.TensileStrain, b.Resin.TensileStrain);
}

bool SameConnections(const VyrVorpexParameters& a, const VyrVorpexParameters& b) {
  const MTopConnectionParameters& at = a.TopConnection;
  const MTopConnectionParameters& bt = b.TopConnection;
  const MBottomConnectionParameters& ab = a.BottomConnection;
  const MBottomConnectionParameters& bb = b.BottomConnection;
  const MConnectionTypeParameters& ag = a.ConnectionType;
  const MConnectionTypeParameters& bg = b.ConnectionType;
  return Same(at.Penetration, bt.Penetration) && Same(at.InteriorPointContactWidth, bt.InteriorPointContactWidth) &&
         Same(at.BorderPointContactWidth, bt.BorderPointContactWidth) &&
         Same(at.AnchorContactWidth, bt.AnchorContactWidth) &&
         Same(at.HorizontalConnectionHeight, bt.HorizontalConnectionHeight) &&
         Same(at.ContactMargin, bt.ContactMargin) && Same(at.CloseToPartWidth, bt.CloseToPartWidth) &&
         Same(at.Width, bt.Width) && Same(ab.Penetration, bb.Penetration) &&
         Same(ab.ContactWidth, bb.ContactWidth) && Same(ab.ContactMargin, bb.ContactMargin) &&
         Same(ab.Width, bb.Width) && Same(ag.GussetPreferenceFactor, bg.GussetPreferenceFactor) &&
         Same(ag.PreferenceHeightTreshold, bg.PreferenceHeightTreshold) &&
         Same(ag.MaxGussetOffsetMultipleOfDiamond, bg.MaxGussetOffsetMultipleOfDiamond);
}

// The foundation and baseplate values count under every foundation type, so a differing
// BaseplateHeight keeps a part out even when no baseplate is asked for.
bool SameGrid(const MGridParameters& a, const MGridParameters& b) {
  return Same(a.DiamondWidth, b.DiamondWidth) && Same(a.DiamondAngle, b.DiamondAngle) &&
         Same(a.EdgeWidth, b.EdgeWidth) && Same(a.EdgeThickness, b.EdgeThickness) &&
         Same(a.ColumnHeightToWidthRatio, b.ColumnHeightToWidthRatio) &&
         Same(a.InnerHullReductionPower2MultipleOfDiamond, b.InnerHullReductionPower2MultipleOfDiamond) &&
         Same(a.HullReductionPower2MultipleOfDiamond, b.HullReductionPower2MultipleOfDiamond) &&
         Same(a.MarginToPart, b.MarginToPart) &&
         Same(a.MaxOffsetAroundPartMultipleOfHalfDiamondWidth, b.MaxOffsetAroundPartMultipleOfHalfDiamondWidth) &&
         Same(a.RotationAroundZ, b.RotationAroundZ) && Same(a.MinimizePerforations, b.MinimizePerforations) &&
         Same(a.FoundationType, b.FoundationType) &&
         Same(a.Foundation.MaxFoundationHeight, b.Foundation.MaxFoundationHeight) &&
         Same(a.Foundation.MaxFoundationNotchHeight, b.Foundation.MaxFoundationNotchHeight) &&
         Same(a.Foundation.RigidFoundationStart, b.Foundation.RigidFoundationStart) &&
         Same(a.Baseplate.BaseplateHeight, b.Baseplate.BaseplateHeight) &&
         Same(a.Baseplate.BaseplateOffset, b.Baseplate.BaseplateOffset) &&
         Same(a.Baseplate.BaseplateMargin, b.Baseplate.BaseplateMargin);
}

bool SameSlicing(const VyrVorpexParameters& a, const VyrVorpexParameters& b) {
  return Same(a.StlInput.LayerThickness, b.StlInput.LayerThickness) &&
         Same(a.StlInput.SlicePosition, b.StlInput.SlicePosition) &&
         Same(a.SliceOutput.SliResolution, b.SliceOutput.SliResolution) &&
         Same(a.SliceOutput.CliUnitSize, b.SliceOutput.CliUnitSize) &&
         Same(a.SliceOutput.SlcForceSUPPORTType, b.SliceOutput.SlcForceSUPPORTType);
}

// The consistency check lets a set through when it found no error
// (warnings alone do not stop a job).
bool PassesCheck(const VyrVorpexParameters& parameters) {
  MessageList warnings;
  MessageList errors;
  return parameters.Validate(warnings, errors) || errors.empty();
}

// A parameter's millimetres as a parameter file holds them, never
// depending on the locale.
std::wstring MillimetreText(double value) {
  char text[64];
  // Writes the shortest text that reads back as the same number, so 0.5 gives "0.5 mm". A negative
  // zero equals 0.0 and is replaced by it, as it would otherwise show as "-0 mm".
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value == 0.0 ? 0.0 : value);
  return std::wstring(text, end.ptr) + L" mm";
}

constexpr wchar_t kNoBaseplate[] =
    L"A baseplate of no height is no foundation: the baseplate destinations (-ob:) would not be written";

// A baseplate destination that the set would leave unwritten: the
// foundation type asks for a baseplate, but one of no height is no
// foundation at all. The run is refused before anything is read, naming
// the height, rather than end well without the file the user named.
bool RefuseUnwrittenBaseplates(const VorpexJob& job, MGenerationRun& run) {
  // Sets the wish in the parameters against the outcome in the engine settings, so run.Settings
  // must be converted before the call.
  const bool asked = job.Parameters.Grid.FoundationType.Value == static_cast<int32_t>(FoundationType::Baseplate);
  if (job.BaseplateOutputs.empty() || !asked || run.Settings.Grid.Foundation == FoundationKindBaseplate) return false;
  run.FailurePlaceCode = ResultBadParameters;
  const double height = job.Parameters.Grid.Baseplate.BaseplateHeight.Value;
  // A height of 0 gives the first line "Grid/BaseplateHeight is 0 mm; it must be above 0 mm", and
  // the reason follows on a second line.
  run.FailurePlaceText = L"Grid/BaseplateHeight is " + MillimetreText(height) + L"; it must be above 0 mm\n" +
                         kNoBaseplate;
  return true;
}

}  // namespace

bool PartSetFitsJobSet(const VyrVorpexParameters& part, const VyrVorpexParameters& job) {
  // The comparison stops at the first group that differs and does not say which it was. A NaN in a
  // compared record of the job's set turns every part away, even one that holds a copy of that
  // set.
  return SameMachine(part.Machine, job.Machine) && SameMaterial(part.Material, job.Material) &&
         SameConnections(part, job) && SameGrid(part.Grid, job.Grid) && SameSlicing(part, job);
}

VorpexJob::VorpexJob(TechnologyMask mask) : Mask(mask) {
  Parameters.SetDefaults(mask);
  Reset();
}

void VorpexJob::Reset() {
  Parts.clear();
  Outputs.clear();
  BaseplateOutputs.clear();
  // The flag does not belong to the job, so making a new job or resetting this one drops an abort
  // requested before.
  AbortRequested().store(0);
}

void VorpexJob::AddPart(const wchar_t* inputPath, const VyrVorpexParameters* parameters,
                        const wchar_t* reusePointsPath, const wchar_t* writePointsPath,
                        const wchar_t* noSupportZonePath) {
  JobPart part;
  part.InputPath = inputPath;
  if (parameters != nullptr) {
    part.OwnParameters = std::make_shared<VyrVorpexParameters>();
    // Defaults go in first: the records that CopyUnlockedFrom passes over then keep the defaults
    // of Mask, while the reverse order would wipe out the copied values.
    part.OwnParameters->SetDefaults(Mask);
    part.OwnParameters->CopyUnlockedFrom(*parameters);
  }
  if (reusePointsPath != nullptr) {
    part.ReusePointsPath = reusePointsPath;
    part.HasReusePoints = true;
  }
  if (writePointsPath != nullptr) {
    part.WritePointsPath = writePointsPath;
    part.HasWritePoints = true;
  }
  if (noSupportZonePath != nullptr) {
    part.NoSupportZonePath = noSupportZonePath;
    part.HasNoSupportZone = true;
  }
  Parts.push_back(std::move(part));
}

void VorpexJob::AddOutput(const std::wstring& path, int32_t splitByComponent) {
  Outputs.push_back(JobOutput{path, splitByComponent});
}

void VorpexJob::AddBaseplateOutput(const std::wstring& path) { BaseplateOutputs.push_back(path); }

bool VorpexJob::BuildRun(MGenerationRun& run) {
  // Refused before the unit is set, so a value such as 2 leaves the process-wide unit as it was.
  if (InputUnits > 1) return false;
  SetRunInputUnit(InputUnits == 1);
  if (!PassesCheck(Parameters)) return false;
  // Conversion fills run.Settings, which the baseplate check below reads; with the two steps
  // swapped, the check would read settings not yet filled.
  if (!ConvertParametersToEngineSettings(run.Settings, Parameters)) return false;
  if (RefuseUnwrittenBaseplates(*this, run)) return false;
  run.ColoredStl = ColoredStl != 0;

  // A refusal at a later part leaves the earlier ones in run; Run then uses that record just for
  // the log.
  for (JobPart& jobPart : Parts) {
    // The copy is taken now and not in AddPart, so changes made to Parameters after the part was
    // added still reach it. Once taken it stays with the part, and later changes no longer do.
    if (!jobPart.OwnParameters) {
      jobPart.OwnParameters = std::make_shared<VyrVorpexParameters>();
      jobPart.OwnParameters->SetDefaults(Mask);
      jobPart.OwnParameters->CopyUnlockedFrom(Parameters);
    }
    const VyrVorpexParameters& own = *jobPart.OwnParameters;
    if (!PartSetFitsJobSet(own, Parameters) || !PassesCheck(own)) return false;
    MEngineSettings partSettings;
    if (!ConvertParametersToEngineSettings(partSettings, own)) return false;
    run.AddPart(MInputPart(jobPart.InputPath, detail::FileSizeAt(jobPart.InputPath), partSettings,
                           jobPart.HasReusePoints ? jobPart.ReusePointsPath : std::wstring(),
                           jobPart.HasWritePoints ? jobPart.WritePointsPath : std::wstring(),
                           jobPart.HasNoSupportZone ? jobPart.NoSupportZonePath : std::wstring()));
  }
  for (const JobOutput& output : Outputs) run.AddOutput(output.Path, output.SplitByComponent);
  run.BaseplateOutputs = BaseplateOutputs;
  run.HoldOutputs = HoldOutputs;
  run.Observer = Observer;
  return true;
}

namespace {

// The destinations whose previous files a failed run keeps: the single-file
// outputs, the baseplates (under a baseplate foundation) and the point
// files, in that order, each that holds a regular file now (links
// followed), but the failed output whose error says so already.
std::vector<std::wstring> KeptOutputs(const VorpexJob& job, const MGenerationRun& run) {
  std::vector<std::wstring> paths;
  for (const JobOutput& output : job.Outputs) {
    // Split outputs are folders with one file per component, so there is no single earlier file to
    // name for them.
    if (output.SplitByComponent == 0) paths.push_back(output.Path);
  }
  if (job.Parameters.Grid.FoundationType.Value == static_cast<int32_t>(FoundationType::Baseplate)) {
    paths.insert(paths.end(), job.BaseplateOutputs.begin(), job.BaseplateOutputs.end());
  }
  for (const JobPart& part : job.Parts) {
    if (part.HasWritePoints && !part.WritePointsPath.empty()) paths.push_back(part.WritePointsPath);
  }
  std::vector<std::wstring> kept;
  for (const std::wstring& path : paths) {
    // All three must hold: the run failed in writing, the earlier file was kept, and the path is
    // the very text of the failed output. If the first of two outputs failed this way, just the
    // second can be listed.
    const bool named =
        run.ResultCode.load() == ResultWriteFailed && run.PreviousOutputKept && path == run.OutputFileText;
    if (!named && detail::RegularFileAt(path)) kept.push_back(path);
  }
  return kept;
}

}  // namespace

bool VorpexJob::Run(VorpexLogger* logger) {
  // Stands in for a null logger, so that the code below can log without testing for one.
  VorpexLoggerStub stub;
  VorpexLogger& log = logger != nullptr ? *logger : stub;
  MGenerationRun run;
  // Cleared before the set-up, since a refusal returns early and must not leave an older true
  // standing.
  OutputsWritten = false;
  ForgetMemoryShortage();
  if (!BuildRun(run)) {
    // Set-up reported the messages of the parameter files already; the run
    // log says that the job did not run, and why in short.
    std::lock_guard<MRunMutex> lock(RunMutex());
    // One lock spans both records, so nothing else logged under this mutex falls between them. The
    // return comes before the progress object is made, so a refused job leaves the bar and the
    // cell untouched.
    RecordRunFailure(log, ResultBadParameters, run);
    RecordKeptOutputs(log, KeptOutputs(*this, run));
    return false;
  }
  InternalProgress progress(log, ProgressBar, ProgressCell);
  // Zero means that no start was given, and the call is left out; StartTime is passed on in either
  // case, as its year 0 says the same.
  if (StartNs != 0) progress.SetRunStart(StartNs);
  progress.SetRunStartTime(StartTime);
  const bool succeeded = RunOperation(run, Mask, log, progress, RunPipeline);
  // Moved out of the local record, so that held files outlive this call. This is done after a
  // failure too, because a run can fail once its outputs are written.
  HeldOutputs = std::move(run.WrittenOutputs);
  OutputsWritten = run.OutputsWritten;
  // A failed run replaced no output: each previous file that stays is said
  // to be one, so that none passes for this run's. A cancel changes no file
  // and says so itself.
  if (!succeeded && !OutputsWritten && run.ResultCode.load() != ResultAborted) {
    std::lock_guard<MRunMutex> lock(RunMutex());
    RecordKeptOutputs(log, KeptOutputs(*this, run));
  }
  return succeeded;
}

VorpexJob* CreateVorpexJob(TechnologyMask mask) { return new VorpexJob(mask); }

void DestroyVorpexJob(VorpexJob* job) { delete job; }

}  // namespace Vorpex
