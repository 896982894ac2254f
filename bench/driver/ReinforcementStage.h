#pragma once

// The engine driver's reinforcement step, run as the job runs it once the
// lattice exists: the reinforcement sweep on a thread of its own, joined;
// then the reinforcement analysis of every part on min(parts, hardware
// threads) worker threads, each taking the next part from a shared counter.
//
// The stage runs when the material is not powder or the suction pressure is
// not zero, and no part's points came from a points-only cache file.
//
// Lengths are internal units (10000 per mm).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bench/driver/EngineDriver.h"
#include "mesh/SharedData.h"
#include "platform/Progress.h"
#include "points/ReinforcementAnalysis.h"
#include "points/ReinforcementData.h"

namespace Vorpex::Driver {

// A part's analysis record as the job's worker builds it: material values
// from the run's settings; the contact capacities, the border point
// influence region and the query radius from the part's.
MReinforcementAnalysisInput MakeReinforcementInput(const MDriverSettings& run, const MDriverSettings& part);

// The stage's decision: not powder, or a suction pressure.
bool ReinforcementStageRuns(const MDriverSettings& run);

// Where the stage's time went (seconds, wall time).
struct MReinforcementStageTimes {
  double SweepSeconds = 0;
  double AnalysisSeconds = 0;
};

class MReinforcementStage {
 public:
  explicit MReinforcementStage(const MDriverSettings& run);
  ~MReinforcementStage();
  MReinforcementStage(const MReinforcementStage&) = delete;
  MReinforcementStage& operator=(const MReinforcementStage&) = delete;

  // Adds a part (its layers classified, its points final) with its own
  // settings. inputSize: its share of the progress (its input file size).
  // A part whose points came from a points-only cache switches the stage
  // off for the run.
  void AddPart(MSharedData& part, const MDriverSettings& settings, bool restsOnPlatform, double inputSize = 1.0,
               bool pointsOnlyCache = false);
  // A part of a point stage run (its settings, its points-only flag).
  void AddPart(MPartRun& run, bool restsOnPlatform, double inputSize = 1.0);

  // Whether Run will analyse anything.
  bool Runs() const;

  // Runs the sweep (when given; false from it means it stopped on abort) on
  // a thread of its own and joins it; then empties the first layer's
  // candidates of every part that rests on the platform; then analyses the
  // parts on `workers` threads (0: min(parts, hardware threads)) with the
  // lattice's reachable-border query. Returns the run's result code: 0, or
  // 18 when the abort flag was raised. Exceptions of the threads are
  // rethrown after all of them have been joined.
  int Run(ReachableBorderQueryOperator& lattice, const std::function<bool()>& sweep = {}, uint32_t workers = 0);

  // The analysed parts' flags, ORed over the parts.
  bool InsufficientPoints() const { return insufficientPoints_; }
  bool InputNoise() const { return inputNoise_; }
  const MReinforcementAnalysisInput& Record(std::size_t part) const { return parts_[part]->Record; }
  // The stage node's percent (one child per part).
  double Progress() const { return node_ ? node_->Percent.load() : 0.0; }
  const MReinforcementStageTimes& Times() const { return times_; }

 private:
  struct Part {
    MSharedData* Data = nullptr;
    MDriverSettings Settings;
    bool RestsOnPlatform = false;
    double InputSize = 1.0;
    MReinforcementAnalysisInput Record;
    MProgressNodeBase Item;
  };

  void Worker(ReachableBorderQueryOperator& lattice);

  MDriverSettings run_;
  bool switchedOff_ = false;
  std::vector<std::unique_ptr<Part>> parts_;
  std::unique_ptr<QztProgressNode> node_;
  bool insufficientPoints_ = false;
  bool inputNoise_ = false;
  MReinforcementStageTimes times_;

  // Worker state.
  std::atomic<std::size_t> next_{0};
  std::atomic<int> resultCode_{0};
  std::atomic<bool> insufficient_{false};
  std::atomic<bool> noise_{false};
};

}  // namespace Vorpex::Driver
