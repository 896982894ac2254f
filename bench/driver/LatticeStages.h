#pragma once

// The lattice stages of the engine driver, run beside the point stage of
// one STL part the way the job runs them:
//
//   point stage (MPartRun, its own threads)
//   beside it, on a thread of its own (the job's main thread):
//     the part wrapped alone -> the job's grid set-up -> InitiateGrid, with
//     reinforcement data when the reinforcement stage runs -> a
//     classification thread; with reinforcement, the reinforcement sweep on
//     a thread of its own while the reachable-border file is written, both
//     joined, the classification joined, then the reinforcement analysis
//     (MReinforcementStage) with the lattice's reachable-border query.
//
// The classification thread runs the lattice's first connection
// classification (ClassifyConnections(false)), which waits for every
// layer's final mark and writes the cells meanwhile, so that the file and
// the sweep run beside a thread that writes the same cells. Afterwards it
// sets the lattice's State 5, as the job's thread body does.
//
// Lengths are internal units (10000 per mm), angles degrees, unless a field
// says otherwise.

#include <cstdint>
#include <memory>
#include <string>

#include "bench/driver/EngineDriver.h"
#include "bench/driver/ReinforcementStage.h"
#include "lattice/DiamondGrid.h"
#include "mesh/SharedData.h"
#include "points/ReinforcementData.h"

namespace Vorpex::Driver {

// The lattice's share of a run's settings (the job's grid set-up); the
// beam, the self-support angle, the top connection's penetration, contact
// widths and width, the edge thickness and the resin's values come from
// MDriverSettings. Defaults: the default (resin) parameter set.
struct MLatticeSettings {
  // Rectangular build envelope.
  int32_t MinX = 0;
  int32_t MaxX = 21000000;
  int32_t MinY = 0;
  int32_t MaxY = 7100000;
  int32_t MinZ = 0;
  int32_t MaxZ = 8000000;
  // Top connection, beyond the point settings.
  int32_t HorizontalConnectionHeight = 2000;
  int32_t TopContactMargin = 2000;
  int32_t CloseToPartWidth = 5000;
  // Bottom connection.
  int32_t BottomPenetration = 5000;
  int32_t BottomContactWidth = 3000;
  int32_t BottomContactMargin = 2000;
  int32_t BottomWidth = 10000;
  // Grid.
  int32_t DiamondWidth = 80000;
  double DiamondAngle = 45;
  int32_t EdgeWidth = 10000;
  int64_t ColumnHeightToWidthRatio = 7;
  int64_t InnerHullReduction = 2;
  int64_t HullReduction = 1;
  int32_t MarginToPart = 15000;
  int64_t MaxOffsetAroundPart = INT32_MAX;  // in half diamond widths; INT32_MAX: no limit
  double RotationAroundZ = 0;               // whole degrees
  uint8_t MinimizePerforations = 0;
  // Foundation: 0 none, 1 baseplate, 2 grid.
  int32_t FoundationType = 2;
  int32_t MaxFoundationHeight = 80000;
  int32_t MaxFoundationNotchHeight = 40000;
  uint8_t RigidFoundationStart = 0;
  // The lattice's OpenMP team; 0: the OpenMP default.
  int32_t TeamSize = 0;
  // Reinforcement analysis workers; 0: min(parts, hardware threads).
  uint32_t AnalysisWorkers = 0;
  // Off: the run stops after the sweep, leaving the landed candidates in
  // the islands (the analysis takes them out).
  bool AnalyseReinforcement = true;
};

// The lattice stages a run times, in run order.
enum class LatticeStage : uint8_t { Initiate, ReachableBorderFile, Sweep, Analysis, Count };
const char* LatticeStageName(LatticeStage stage);

// One part's run with the lattice's reinforcement stages. Call Run once.
class MLatticeRun {
 public:
  MLatticeRun(const MDriverSettings& points, const MLatticeSettings& lattice);
  ~MLatticeRun();
  MLatticeRun(const MLatticeRun&) = delete;
  MLatticeRun& operator=(const MLatticeRun&) = delete;

  // Slices the STL file and runs the point stage with the lattice stages
  // beside it. Returns the point stage's code when that is not 0, else the
  // lattice's: its Result after InitiateGrid, the reachable-border file or
  // the classification, 18 when the sweep ended on abort, else the
  // reinforcement stage's code.
  // The reachable-border file goes into the private temporary folder
  // (GetTemporaryRoot()). Exceptions of any stage thread are rethrown after
  // every thread has been joined.
  int Run(const std::wstring& stlPath);

  MPartRun& Points() { return points_; }
  // The reinforcement stage (null when it does not run for the settings).
  const MReinforcementStage* Reinforcement() const { return reinforcement_.get(); }
  MDiamondGrid& Grid() { return *grid_; }
  MReinforcementData& Data() { return data_; }
  // Node records the lattice listed, over all levels (before the sweep).
  uint64_t CandidateCount() const { return candidates_; }
  bool Swept() const { return swept_; }
  double StageSeconds(LatticeStage stage) const { return seconds_[static_cast<int>(stage)]; }

 private:
  void RunLatticeStages();
  void SetUpGrid();
  bool SweepBesideTheFile();

  MPartRun points_;
  MLatticeSettings settings_;
  MDriverSettings pointSettings_;
  MMultipleSharedDataWrapper parts_;
  MReinforcementData data_;
  std::unique_ptr<MDiamondGrid> grid_;
  std::unique_ptr<MReinforcementStage> reinforcement_;
  int latticeCode_ = DriverOk;
  uint64_t candidates_ = 0;
  bool swept_ = false;
  double seconds_[static_cast<int>(LatticeStage::Count)] = {};
};

}  // namespace Vorpex::Driver
