#pragma once

// The lattice stages of the engine driver that the reinforcement tests
// read: the lattice run (bench/driver/GridRun.h) of one STL part ended
// after the reinforcement analysis, or after the sweep, before
// GenerateGrid. The run's stages, their order, their threads and the job's
// grid set-up are MGridRun's; this class only chooses where it stops and
// gives the lattice by reference.
//
// Lengths are internal units (10000 per mm), angles degrees, unless a field
// says otherwise.

#include <cstdint>
#include <string>

#include "bench/driver/EngineDriver.h"
#include "bench/driver/GridRun.h"
#include "bench/driver/ReinforcementStage.h"
#include "lattice/DiamondGrid.h"
#include "points/ReinforcementData.h"

namespace Vorpex::Driver {

// The lattice's settings (MGridSettings; defaults: the default resin
// parameter set) and where the run stops.
struct MLatticeSettings : MGridSettings {
  // Off: the run stops after the sweep, leaving the landed candidates in
  // the islands (the analysis takes them out).
  bool AnalyseReinforcement = true;
};

// One part's run with the lattice's reinforcement stages. Call Run once.
class MLatticeRun {
 public:
  MLatticeRun(const MDriverSettings& points, const MLatticeSettings& lattice) : run_(points, lattice) {
    run_.StopAfter(lattice.AnalyseReinforcement ? GridStage::Analysis : GridStage::Sweep);
  }

  // Slices the STL file and runs the point stage with the lattice stages
  // beside it, then the reinforcement analysis when it runs and is asked
  // for. Returns the point stage's code when that is not 0, else the
  // lattice's (MGridRun::Run). Exceptions of any stage thread are rethrown
  // after every thread has been joined.
  int Run(const std::wstring& stlPath) { return run_.Run(stlPath); }

  MPartRun& Points() { return run_.Points(); }
  // The reinforcement stage (null when it does not run for the settings).
  const MReinforcementStage* Reinforcement() const { return run_.Reinforcement(); }
  // The lattice; only after Run has set it up.
  MDiamondGrid& Grid() { return *run_.Grid(); }
  MReinforcementData& Data() { return run_.Data(); }
  // Node records the lattice listed, over all levels (before the sweep).
  uint64_t CandidateCount() const { return run_.CandidateCount(); }
  bool Swept() const { return run_.Swept(); }
  double StageSeconds(GridStage stage) const { return run_.StageSeconds(stage); }

 private:
  MGridRun run_;
};

}  // namespace Vorpex::Driver
