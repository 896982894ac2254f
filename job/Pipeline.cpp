#include "job/Pipeline.h"

#include <execinfo.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "documents/TemporaryDirectory.h"
#include "geometry/EngineSwitches.h"
#include "geometry/MemoryPool.h"
#include "job/ResultCodes.h"
#include "job/InputPreparation.h"
#include "job/MemoryShortage.h"
#include "job/OutputWriting.h"
#include "job/RunInputUnit.h"
#include "job/RunLocks.h"
#include "job/PointStage.h"
#include "job/ProcessingInfo.h"
#include "job/RunObserver.h"
#include "job/detail/FailurePlaces.h"
#include "job/detail/GridStages.h"
#include "job/detail/JobFiles.h"
#include "job/detail/MemoryCheck.h"
#include "mesh/SliceIO.h"
#include "platform/Abort.h"

namespace Vorpex {

// ---------------------------------------------------------------------------
// RunPipeline

namespace {

// Weights of the root's children, before they are scaled to a sum of 1.
constexpr double kPointsWeight = 0.66;
constexpr double kGridWeight = 0.065;
constexpr double kOutputWeight = 0.0005;
constexpr double kReinforcementWeight = 0.26;

// The run's progress tree: the root and its four nodes. Children are
// destroyed before the root, whose destructor records the final progress.
struct ProgressTree {
  std::unique_ptr<QztProgressNode> Points;
  std::unique_ptr<QztProgressNode> Grid;
  std::unique_ptr<OutputProgressNode> Output;
  std::unique_ptr<QztProgressNode> Reinforcement;
  std::unique_ptr<LoggerProgress> Root;

  ~ProgressTree() { Destroy(); }
  // A run that succeeded is complete, also where a stage had nothing to
  // do (a job without outputs builds no grid).
  void Complete() {
    for (QztProgressNode* node : {Points.get(), Grid.get(), Reinforcement.get()}) {
      if (node != nullptr) node->Complete();
    }
    if (Output != nullptr) Output->CompleteWithLeaf();
  }
  void Destroy() {
    Points.reset();
    Grid.reset();
    Output.reset();
    Reinforcement.reset();
    Root.reset();
  }
};

// One run through the stages. Its members are the objects of the run that
// the stages share. It owns every thread it starts: the destructor is the
// last line of defence and joins them (point stage, classification,
// reinforcement sweep), then releases the lattice objects before the
// progress tree and removes the temporary slice files, also when a stage
// throws.
class PipelineRun {
 public:
  PipelineRun(MGenerationRun& run, VorpexLogger& logger, InternalProgress& progress)
      : run_(run), input_(run.Input), logger_(logger), impl_(progress), info_(run, progress) {}
  ~PipelineRun() {
    JoinThread(sweep_);
    JoinThread(classify_);
    JoinPointStage();
    ReleaseLattice();
    RemoveTemporarySliceFiles();
  }
  PipelineRun(const PipelineRun&) = delete;
  PipelineRun& operator=(const PipelineRun&) = delete;

  // The stages; a stage that throws (memory that runs out) fails the run,
  // which stops every thread and removes what it wrote.
  bool Run();

 private:
  bool RunStages();
  static void JoinThread(std::thread& thread) {
    if (thread.joinable()) thread.join();
  }
  void Start();
  void BuildProgressTree();
  void StartPointStage();
  void JoinPointStage();
  // The lattice laid out from the parts' layers, and the run's memory
  // checked against it, before the points or cells are computed. False
  // when the run has failed (a refusal for memory among others).
  bool LayOutLattice();
  // Steps 5 to 11: the lattice initiated and classified beside the point
  // stage; the reinforcement sweep and file (the analysis follows the
  // point stage).
  void RunLatticeStages();
  void RunReinforcementBesideTheFile();
  void AnalyseReinforcementAfterThePoints();
  // Step 13: false when a part without points does not stand on the
  // platform (code 21). anyPoints tells whether some part has points.
  bool CountSupportPoints(bool& anyPoints);
  // The grid stages and the outputs. A failure ends the run without the
  // closing warnings and timing text.
  bool RunGridStages();
  void WriteAllOutputs();
  bool FailGridStage();
  bool Finish();
  // The reinforcement data, the lattice, the wrapper and the zones; every
  // thread that reads them has ended.
  void ReleaseLattice();
  // Through the names made with the files: the destructor removes them
  // also when memory is gone.
  void RemoveTemporarySliceFiles() noexcept;
  // The parts' point files join the run's outputs, to go in place with them.
  void AddPointFilesToOutputs();
  // Code 8 with the first point cache file that could not be written, when
  // the run has not failed otherwise: everything else was written.
  void ReportPointCacheFailure();

  MGenerationRun& run_;
  MInput& input_;
  VorpexLogger& logger_;
  ProgressImpl impl_;
  MProcessingInfo info_;
  ProgressTree tree_;
  std::unique_ptr<detail::RunMemoryCheck> memory_;
  std::unique_ptr<MDiamondGrid> grid_;
  std::unique_ptr<MMultipleSharedDataWrapper> wrapper_;
  std::unique_ptr<MMultipleSharedDataWrapper> sweepCopy_;
  std::unique_ptr<MReinforcementData> data_;
  std::unique_ptr<detail::NoSupportZoneSet> zones_;
  std::thread pointStage_;
  std::thread classify_;
  std::thread sweep_;
  bool outputsPlaced_ = false;  // the output step has put the set in place (or held it)
  bool finishing_ = false;      // Finish has begun
};

bool PipelineRun::Run() {
  bool succeeded = false;
  try {
    succeeded = RunStages();
  } catch (...) {
    info_.SetCodeOfException();
    if (MemoryRanOut()) info_.SetOutOfMemory();
    // The threads stop at the abort flag before what they read is released.
    AbortRequested().store(1);
    JoinThread(sweep_);
    JoinThread(classify_);
    JoinPointStage();
    succeeded = finishing_ ? false : Finish();
  }
  // A file of the working folder that could not be read or written any
  // more is no fault of the input: the folder went.
  if (!succeeded) info_.TellVanishedWorkingFolder();
  return succeeded;
}

bool PipelineRun::RunStages() {
  Start();
  const auto inputsFit = [this] { return memory_->InputsFit(input_, info_); };
  if (!PrepareInputs(input_, info_, logger_, !run_.Outputs.empty(), inputsFit)) return Finish();
  BuildProgressTree();
  if (info_.GridWanted && !LayOutLattice()) return Finish();
  StartPointStage();
  // A job without outputs builds no lattice.
  if (info_.GridWanted) RunLatticeStages();
  JoinPointStage();
  if (info_.Ok() && run_.Observer != nullptr) run_.Observer->PointsComputed(input_);
  if (info_.GridWanted && info_.Ok() && grid_ != nullptr && run_.Observer != nullptr) {
    run_.Observer->LatticeClassified(input_, *grid_, *data_);
  }
  if (info_.GridWanted) AnalyseReinforcementAfterThePoints();
  if (info_.Ok() && info_.GridWanted) {
    bool anyPoints = false;
    if (CountSupportPoints(anyPoints) && anyPoints) return RunGridStages();
  }
  return Finish();
}

void PipelineRun::Start() {
  static std::once_flag nesting;
  std::call_once(nesting, [] {
    EnableNestedParallelism();
    // glibc loads libgcc_s to unwind a thread that ends by pthread_exit (as
    // the OpenMP runtime ends the idle members of a team) at the first such
    // end, and aborts the process when the load fails, as it can once a
    // memory limit is met. backtrace() loads it the same way: loaded before
    // the run, it is never loaded late.
    void* frame[1];
    ::backtrace(frame, 1);
  });
  memory_ = std::make_unique<detail::RunMemoryCheck>();
  std::lock_guard<MRunMutex> lock(RunMutex());
  logger_.InternalInfo.Multithreading = true;
}

void PipelineRun::BuildProgressTree() {
  const uint64_t parts = input_.Parts.size();
  tree_.Points = std::make_unique<QztProgressNode>(info_.ComputingParts);
  tree_.Grid = std::make_unique<QztProgressNode>(1);
  tree_.Output = std::make_unique<OutputProgressNode>(run_.Outputs.size());
  tree_.Reinforcement = std::make_unique<QztProgressNode>(input_.ReinforcementOn.load() ? parts : 0);

  const std::array<std::pair<QztProgressNode*, double>, 4> children{{{tree_.Points.get(), kPointsWeight},
                                                                      {tree_.Grid.get(), kGridWeight},
                                                                      {tree_.Output.get(), kOutputWeight},
                                                                      {tree_.Reinforcement.get(), kReinforcementWeight}}};
  uint64_t present = 0;
  double sum = 0.0;
  for (const auto& [node, weight] : children) {
    if (node->ChildCount() == 0) continue;
    ++present;
    sum += weight;
  }
  // The elapsed time counts from the run's start, input preparation included.
  tree_.Root = std::make_unique<LoggerProgress>(logger_, present, info_.Progress.RunStartNs());
  for (const auto& [node, weight] : children) {
    if (node->ChildCount() == 0) continue;
    if (node == tree_.Output.get()) {
      tree_.Output->AttachTo(*tree_.Root, weight / sum);
    } else {
      QztProgressNode::AttachChild(tree_.Root.get(), node, weight / sum);
    }
  }
  tree_.Root->SetDelegate(&impl_);
}

void PipelineRun::StartPointStage() {
  pointStage_ = std::thread([this] {
    try {
      CalculatePointsStage(input_, info_, *tree_.Points);
    } catch (...) {
      // Only resource exhaustion gets here; nothing may wait for the marks.
      info_.SetCodeOfException();
      for (MInputPart& part : input_.Parts) part.SharedData->MarkAllLayersReady(ReadyIslands | ReadyPoints | ReadyFinal);
    }
  });
}

void PipelineRun::JoinPointStage() {
  if (pointStage_.joinable()) pointStage_.join();
}

bool PipelineRun::CountSupportPoints(bool& anyPoints) {
  anyPoints = false;
  for (const MInputPart& part : input_.Parts) {
    uint64_t points = 0;
    for (const MSharedDataLayer& layer : part.SharedData->Layers()) {
      for (const MIslandRecord& island : layer.Islands) points += island.Points.Count;
    }
    if (points == 0 && !part.OnPlatform) {
      info_.SetCode(ResultUnknown);
      return false;
    }
    anyPoints = anyPoints || points != 0;
  }
  return true;
}

bool PipelineRun::LayOutLattice() {
  grid_ = std::make_unique<MDiamondGrid>();
  wrapper_ = std::make_unique<MMultipleSharedDataWrapper>();
  data_ = std::make_unique<MReinforcementData>();
  if (!detail::CollectPartLayers(input_, info_, *wrapper_)) return false;
  if (!detail::SetUpGrid(input_, info_, *grid_, *wrapper_, *tree_.Grid)) return false;
  // A lattice that cannot be laid out fails in its stage, as it did.
  if (!grid_->SetUpLattice(*wrapper_)) return true;
  if (!memory_->LatticeFits(input_, info_, *grid_)) return false;
  if (memory_->SmallerTeam() != 0) grid_->TeamSize = static_cast<int32_t>(memory_->SmallerTeam());
  return true;
}

void PipelineRun::RunLatticeStages() {
  if (grid_ == nullptr || !info_.Ok()) return;
  const bool reinforcement = input_.ReinforcementOn.load();
  info_.BeginStage(StageInitiateGrid);
  if (grid_->State == LatticeStateSetUp) grid_->InitiateGrid(*wrapper_, reinforcement ? data_.get() : nullptr);
  if (grid_->Result == LatticeResultNoSpaceBelowPart) {
    // The lattice's own check: its edges, as it draws them, and the contact
    // margin in whole layers must fit below the first layer.
    const MDiamondGrid& g = *grid_;
    info_.SetCode(ResultNoSpaceBelowPart, nullptr, {},
                  detail::FoundationRoomPlace({}, 2 * int64_t{g.EdgeWidth} + g.TopContactMargin, true,
                                              int64_t{g.FirstLayerZ} - g.EnvelopeMinZ));
  } else if (grid_->Result != LatticeResultOk) {
    info_.SetCode(grid_->Result);
  }
  info_.EndStage(StageInitiateGrid);
  if (!info_.Ok()) return;
  if (run_.Observer != nullptr) run_.Observer->LatticeInitiated(input_, *grid_, *data_);
  classify_ = std::thread([this] {
    try {
      detail::ClassifyConnectionsWorker(info_, *grid_, *wrapper_);
    } catch (...) {
      info_.SetCodeOfException();
      grid_->State = LatticeStateClassified;
    }
  });
  if (reinforcement) RunReinforcementBesideTheFile();
  JoinThread(classify_);
  // A reachable-border file that could not be written was told with its
  // folder and why, which its code alone would hide again.
  const bool toldWithItsFolder = grid_->Result == LatticeResultFileError && info_.Code() == ResultWriteFailed;
  if (grid_->Result != LatticeResultOk && !toldWithItsFolder) info_.SetCode(grid_->Result);
}

// The analysis adds points to the parts' islands, so it waits for the
// point stage: a part's point cache is written after its contact window,
// and must hold the computed points only (a run reusing it adds the
// reinforcement points again). Stage 4 ends in the analysis; when it is
// skipped it stays begun.
void PipelineRun::AnalyseReinforcementAfterThePoints() {
  if (grid_ == nullptr || !input_.ReinforcementOn.load() || !info_.Ok()) return;
  detail::AnalyseReinforcement(input_, info_, *grid_, *tree_.Reinforcement);
}

void PipelineRun::RunReinforcementBesideTheFile() {
  // Each consumer thread reads through a wrapper copy of its own.
  sweepCopy_ = std::make_unique<MMultipleSharedDataWrapper>(*wrapper_);
  sweep_ = std::thread([this] {
    try {
      detail::ReinforcementPassWorker(input_, info_, *sweepCopy_, *data_);
    } catch (...) {
      info_.SetCodeOfException();
    }
  });
  {
    MMultipleSharedDataWrapper copy(*wrapper_);
    info_.BeginStage(StageReinforcements);
    std::wstring folder;
    try {
      folder = VyrSDK::FileIO::FileSystem::GetProcessTemporaryFolder();
    } catch (const std::exception&) {
      folder.clear();  // the file then fails with 21
    }
    if (!grid_->WriteReachableBorderFile(copy, folder) && grid_->Result != LatticeResultOk) {
      // A file the temporary folder takes no more of (full, a file-size
      // limit) is told with the folder and why, as the other private
      // files are; a shortage of memory is told as one.
      const int error = grid_->ReachableBorderError;
      if (grid_->Result == LatticeResultFileError && error != 0 && error != ENOMEM) {
        info_.SetFolderRefused(folder, error);
      } else {
        info_.SetCode(grid_->Result);
      }
    }
  }
  JoinThread(sweep_);
  sweepCopy_.reset();
}

bool PipelineRun::RunGridStages() {
  info_.BeginStage(StageGenerateGrid);
  zones_ = std::make_unique<detail::NoSupportZoneSet>();
  // A zone that cannot be loaded fails the grid stage: the lattice would
  // otherwise be built without it.
  if (!detail::LoadNoSupportZones(*zones_, input_, info_, logger_)) return FailGridStage();
  zones_->HandTo(*grid_);
  if (grid_->Parts == nullptr) {
    grid_->Result = LatticeResultBadParameters;
    return FailGridStage();
  }
  if (!grid_->GenerateGrid()) return FailGridStage();
  info_.EndStage(StageGenerateGrid);
  if (run_.Observer != nullptr) run_.Observer->GridGenerated(input_, *grid_);
  run_.GridUpwardsToPartFaults = grid_->GetGridUpwardsToPartFaults();
  run_.GussetUpwardsToPartFaults = grid_->GetGussetUpwardsToPartFaults();
  run_.GussetDownwardsToPartFaults = grid_->GetGussetDownwardsToPartFaults();
  WriteAllOutputs();
  {
    std::lock_guard<MRunMutex> lock(RunMutex());
    ReportGridWarnings(logger_, *grid_);
  }
  wrapper_.reset();
  RemoveTemporarySliceFiles();
  zones_.reset();
  return Finish();
}

void PipelineRun::WriteAllOutputs() {
  info_.BeginStage(StageConvertOutput);
  {
    // Slice outputs take the unit of the inputs.
    InchOutputFlagGuard inch(InchInput());
    const int32_t layerStep = wrapper_->LayerStep();
    WriteOutputs(input_, info_, logger_, *grid_, run_.Outputs, layerStep, *tree_.Output, run_.WrittenOutputs);
    if (input_.Settings.Grid.Foundation == FoundationKindBaseplate) {
      WriteBaseplateOutputs(input_, info_, *grid_, run_.BaseplateOutputs, layerStep, run_.WrittenOutputs);
    }
  }
  AddPointFilesToOutputs();
  info_.FailOnVanishedWorkingFolder();
  run_.OutputsWritten = PlaceOutputs(info_, run_.WrittenOutputs, run_.HoldOutputs);
  outputsPlaced_ = true;
  info_.EndStage(StageConvertOutput);
}

// The part whose layers reach farthest from the origin: the one nearest to
// the coordinate limit.
const MInputPart& PartNearestTheLimit(const MInput& input) {
  const MInputPart* nearest = &input.Parts.front();
  int64_t farthest = -1;
  for (const MInputPart& part : input.Parts) {
    const MSliceFile* file = part.SharedData->File();
    if (file == nullptr) continue;
    const int64_t reach = std::max({-int64_t{file->MinX()}, int64_t{file->MaxX()}, -int64_t{file->MinY()},
                                    int64_t{file->MaxY()}});
    if (reach > farthest) {
      farthest = reach;
      nearest = &part;
    }
  }
  return *nearest;
}

// The run's blocks go back to the heap: for the next run of this process,
// and for the run log and history of this one. A process that ends with its
// run leaves them to its end where the run failed or was cancelled, so that
// it ends promptly; not where memory ran out (what comes after the run needs
// them) and not after a run that succeeded (unchanged from a run that must
// fit its limits to its end).
void ReleaseRunBlocks(bool runOk) {
  if (runOk || MemoryRanOut() || !SharedBlocksLeftToTheProcessEnd()) FreeBlockList(SharedBlockList());
}

bool PipelineRun::FailGridStage() {
  if (grid_->Result == LatticeResultOutsideEnvelope) {
    // The final passes leave the envelope only where the baseplate's border
    // grows past the coordinate limit.
    info_.SetCode(ResultOutsideEnvelope, info_.PartText, PartNearestTheLimit(input_).InputPath,
                  L"the baseplate's border, " + detail::RunLength(grid_->BaseplateOffset) + L" " + detail::RunUnit() +
                      L" around the lattice, would pass the coordinate limit of " + detail::CoordinateLimitText());
  } else if (grid_->Result != LatticeResultOk) {
    info_.SetCode(grid_->Result);
  }
  // GenerateGrid failed without a code of its own.
  if (info_.Ok()) info_.SetCode(ResultUnknown);
  wrapper_.reset();
  RemoveTemporarySliceFiles();
  for (MInputPart& part : input_.Parts) part.PointCache.Abandon();
  ReleaseRunBlocks(false);
  zones_.reset();
  ReleaseLattice();
  tree_.Destroy();
  return false;
}

void PipelineRun::ReleaseLattice() {
  data_.reset();
  // The lattice first (its progress item hangs under the grid node, and it
  // deletes its reachable-border file), then what it reads.
  grid_.reset();
  sweepCopy_.reset();
  wrapper_.reset();
  zones_.reset();
}

bool PipelineRun::Finish() {
  finishing_ = true;
  // A failure that memory running out caused, however it was caught.
  if (!info_.Ok() && MemoryRanOut()) info_.SetOutOfMemory();
  // A run that built no lattice (no outputs, or no part needing support)
  // still puts its point files in place.
  if (!outputsPlaced_) {
    AddPointFilesToOutputs();
    info_.FailOnVanishedWorkingFolder();
    run_.OutputsWritten = PlaceOutputs(info_, run_.WrittenOutputs, run_.HoldOutputs);
  }
  ReportPointCacheFailure();
  if (info_.Ok()) tree_.Complete();
  ReleaseLattice();
  tree_.Destroy();
  {
    std::lock_guard<MRunMutex> lock(RunMutex());
    if (info_.InputNoise.load()) RecordRunWarning(logger_, L"Input noise detected");
    if (info_.InsufficientPoints.load()) {
      RecordRunWarning(logger_, L"Insufficient number of reinforcement points added",
                       {L"Decrease 'Diamond width' and/or increase contact widths and/or decrease point influence "
                        L"regions"});
    }
    logger_.InternalInfo.TimeInfo = info_.GetTimeInfo();
  }
  RemoveTemporarySliceFiles();
  ReleaseRunBlocks(info_.Ok());
  return info_.Ok();
}

void PipelineRun::RemoveTemporarySliceFiles() noexcept {
  for (MInputPart& part : input_.Parts) {
    if (!part.IsStl || part.SliceFileName.empty()) continue;
    part.SharedData->ReleaseFiles();
    detail::RemoveTemporaryFile(part.SliceFileName);
    part.SliceFileName.clear();
    part.SlicePath.clear();
  }
}

void PipelineRun::ReportPointCacheFailure() {
  if (!info_.Ok()) return;
  for (const MInputPart& part : input_.Parts) {
    if (!part.PointCacheFailed) continue;
    {
      std::lock_guard<std::mutex> lock(OutputMutex());
      *info_.OutputError = part.PointCacheError;
    }
    info_.SetCode(ResultWriteFailed, info_.OutputFileText, part.WritePointsPath);
    return;
  }
}

void PipelineRun::AddPointFilesToOutputs() {
  for (MInputPart& part : input_.Parts) run_.WrittenOutputs.Append(std::move(part.PointCache));
}

}  // namespace

bool RunPipeline(MGenerationRun& run, TechnologyMask /*mask*/, VorpexLogger& logger, InternalProgress& progress) {
  PipelineRun pipeline(run, logger, progress);
  return pipeline.Run();
}

}  // namespace Vorpex
