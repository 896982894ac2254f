/*
 * Prepares the load and strength figures of each part, then runs the sweep and the parallel
 * analysis on them. AddPart collects the parts and Run does the rest in a fixed order: sweep,
 * clearing of first-layer candidates, records, worker threads. The workers share only the part
 * counter, the result code and two flags, all atomic; each record is touched by the one worker
 * that drew its part. All parts must be added before Run, and their shared data must outlive it.
 */
#include "bench/driver/ReinforcementStage.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/Abort.h"

namespace Vorpex::Driver {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

enum : int { StageOk = 0, StageAborted = 18 };

bool Aborted() { return AbortRequested().load() != 0; }

}  // namespace

MReinforcementAnalysisInput MakeReinforcementInput(const MDriverSettings& run, const MDriverSettings& part) {
  MReinforcementAnalysisInput input;
  input.DensityLiquidPhase = run.DensityLiquidPhase;
  input.DensitySolidPhase = run.DensitySolidPhase;
  // All three contact capacities below are computed from this one stress, 0.7 times modulus times
  // strain, so a change here moves the anchor, border and interior limits together.
  input.AllowableStress = run.YoungModulusSolidPhaseNonUVFinished * 0.7 * run.TensileStrain;
  const MContactCapacity anchor = ComputeContactCapacity(part.AnchorContactWidth, input.AllowableStress,
                                                         run.EdgeThickness, run.LaserBeamDiameter);
  const MContactCapacity border = ComputeContactCapacity(part.BorderPointContactWidth, input.AllowableStress,
                                                         run.EdgeThickness, run.LaserBeamDiameter);
  const MContactCapacity interior = ComputeContactCapacity(part.InteriorPointContactWidth, input.AllowableStress,
                                                           run.EdgeThickness, run.LaserBeamDiameter);
  input.AnchorMomentCapacity = anchor.MomentCapacity;
  input.BorderMomentCapacity = border.MomentCapacity;
  input.InteriorMomentCapacity = interior.MomentCapacity;
  input.AnchorContactArea = anchor.Area;
  input.BorderContactArea = border.Area;
  input.InteriorContactArea = interior.Area;
  input.BorderPointInfluenceRegion = part.BorderPointInfluenceRegion;
  input.RecoaterLoad = run.MaxRecoaterLoadDistribution / 1000 / 10000;
  // The net factor is 1e-11. The steps are kept apart because floating-point results can differ in
  // the last bits when factors are merged.
  input.SuctionLoad = (run.MaxSuctionPressure * 1000) / 1000 / 1000 / 10000 / 10000;
  input.Beam = run.LaserBeamDiameter;
  input.QueryRadius = run.LaserBeamDiameter + part.TopConnectionWidth;
  return input;
}

bool ReinforcementStageRuns(const MDriverSettings& run) {
  // Only material type 1 with a pressure of exactly zero skips the stage.
  return run.MaterialType != 1 || run.MaxSuctionPressure != 0;
}

MReinforcementStage::MReinforcementStage(const MDriverSettings& run) : run_(run) {}

MReinforcementStage::~MReinforcementStage() = default;

void MReinforcementStage::AddPart(MSharedData& part, const MDriverSettings& settings, bool restsOnPlatform,
                                  double inputSize, bool pointsOnlyCache) {
  // Held by pointer so that the entry keeps its address while parts_ grows: Run stores the
  // addresses of the progress items in the records. The settings are copied, the shared data is
  // only referenced.
  auto entry = std::make_unique<Part>();
  entry->Data = &part;
  entry->Settings = settings;
  entry->RestsOnPlatform = restsOnPlatform;
  entry->InputSize = inputSize;
  parts_.push_back(std::move(entry));
  switchedOff_ = switchedOff_ || pointsOnlyCache;
}

void MReinforcementStage::AddPart(MPartRun& run, bool restsOnPlatform, double inputSize) {
  AddPart(run.Part(), run.Settings(), restsOnPlatform, inputSize, run.PointsOnlyCache());
}

bool MReinforcementStage::Runs() const { return !switchedOff_ && ReinforcementStageRuns(run_); }

// One analysis thread: parts from the shared counter until none is left,
// the abort flag is raised or an analysis stopped on it.
void MReinforcementStage::Worker(ReachableBorderQueryOperator& lattice) {
  for (;;) {
    // Each index goes to exactly one thread. With 3 parts and 2 workers, indices 0 to 2 are
    // analysed, then each worker draws one more (3 and 4) and leaves.
    const std::size_t i = next_.fetch_add(1);
    if (i >= parts_.size()) return;
    if (Aborted()) {
      int ok = StageOk;
      resultCode_.compare_exchange_strong(ok, StageAborted);
      return;
    }
    Part& part = *parts_[i];
    const bool analysed = AnalysePartReinforcement(part.Record, *part.Data, lattice, part.RestsOnPlatform);
    // A part's code never overwrites another's: the first one that is not 0
    // stays.
    int ok = StageOk;
    if (part.Record.ResultCode != StageOk) resultCode_.compare_exchange_strong(ok, part.Record.ResultCode);
    // A part whose analysis stopped has its code recorded, but its flags are not merged.
    if (!analysed) return;
    // ORed, not copied: a later part without the flag must not clear an
    // earlier part's, whichever thread finishes last.
    if (part.Record.InsufficientPoints != 0) insufficient_.store(true);
    if (part.Record.InputNoise != 0) noise_.store(true);
  }
}

int MReinforcementStage::Run(ReachableBorderQueryOperator& lattice, const std::function<bool()>& sweep,
                             uint32_t workers) {
  if (!Runs()) return StageOk;
  resultCode_.store(StageOk);

  Clock::time_point start = Clock::now();
  std::exception_ptr sweepFailure;
  if (sweep) {
    // The return value of sweep is not read; an abort is taken from the flag after the join. An
    // exception must be caught here, since one leaving a thread function ends the program.
    std::thread thread([&] {
      try {
        sweep();
      } catch (...) {
        sweepFailure = std::current_exception();
      }
    });
    thread.join();
  }
  times_.SweepSeconds = SecondsSince(start);
  if (sweepFailure) std::rethrow_exception(sweepFailure);
  // Run does not return yet. The workers see the flag at their first part and leave, and the check
  // at the end returns the abort code.
  if (Aborted()) resultCode_.store(StageAborted);
  for (const std::unique_ptr<Part>& part : parts_) {
    // Layers()[0] needs at least one layer. The clearing has to follow the sweep and precede the
    // workers, which read the same parts.
    if (!part->RestsOnPlatform || part->Data->LayerCount() == 0) continue;
    for (MIslandRecord& island : part->Data->Layers()[0].Islands) island.ReinforcementCandidates.Clear();
  }

  // The stage's progress node: one item per part, weighted by input size.
  double total = 0.0;
  for (const std::unique_ptr<Part>& part : parts_) total += part->InputSize;
  node_ = std::make_unique<QztProgressNode>(parts_.size());
  for (const std::unique_ptr<Part>& part : parts_) {
    part->Record = MakeReinforcementInput(run_, part->Settings);
    part->Record.ProgressNode = node_.get();
    part->Record.Progress = &part->Item;
    // Input sizes of 30 and 10 give weights 0.75 and 0.25. A total of zero gives every part weight
    // 0 instead of dividing by zero.
    part->Record.ProgressWeight = total > 0 ? part->InputSize / total : 0.0;
  }

  start = Clock::now();
  if (workers == 0) {
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    workers = static_cast<uint32_t>(std::max<unsigned>(1, std::thread::hardware_concurrency()));
  }
  const std::size_t threadCount = std::min<std::size_t>(workers, parts_.size());
  next_.store(0);
  // One slot per thread, sized before any thread starts, so the writes need no lock and no slot
  // moves.
  std::vector<std::exception_ptr> failures(threadCount);
  {
    // The jthreads join at the end of this block, so the failures and flags below are read after
    // the last write. If starting a thread throws, those already running are joined as well.
    std::vector<std::jthread> threads;
    threads.reserve(threadCount);
    for (std::size_t t = 0; t < threadCount; ++t) {
      threads.emplace_back([this, &lattice, &failures, t] {
        try {
          Worker(lattice);
        } catch (...) {
          failures[t] = std::current_exception();
        }
      });
    }
  }
  times_.AnalysisSeconds = SecondsSince(start);
  insufficientPoints_ = insufficient_.load();
  inputNoise_ = noise_.load();
  // With several failures only the one in the lowest slot is rethrown. The flags and the time have
  // been stored by then.
  for (const std::exception_ptr& e : failures) {
    if (e) std::rethrow_exception(e);
  }
  // An abort takes precedence over a code that a part reported earlier.
  if (Aborted()) return StageAborted;
  return resultCode_.load();
}

}  // namespace Vorpex::Driver
