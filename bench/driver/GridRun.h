#pragma once

// The engine driver's lattice run: one STL part taken through the point
// stage with the lattice beside it and then finished, the way the job runs
// it:
//
//   point stage (MPartRun, its own threads)
//   beside it, on a thread of its own (the job's thread): the part wrapped
//   alone -> the job's grid set-up -> InitiateGrid, with reinforcement data
//   when the reinforcement stage runs (not powder, or a suction pressure;
//   bench/driver/ReinforcementStage.h) -> the job's classification thread
//   (SetUpLattice, BuildCells, the first classification
//   ClassifyConnections(false), then State 5), which waits for every
//   layer's final mark and writes the cells meanwhile; with reinforcement,
//   beside it the reinforcement sweep on a thread of its own while the
//   reachable-border file is written, each reading through a layer-map
//   copy of its own; all joined;
//   then, on the calling thread, once the point stage has ended (and its
//   point cache is written): the reinforcement analysis, when it runs,
//   with the lattice's reachable-border query; GenerateGrid (the final
//   classification, the final passes; State 6); the baseplate file.
//
// StopAfter ends the run earlier (the reinforcement tests stop after the
// sweep or the analysis; bench/driver/LatticeStages.h).
// With no-support zones (SetNoSupportZones) they are loaded before the
// point stage as the job loads them (bench/driver/NoSupportZones.h) and the
// lattice trims its connections against them; with a baseplate path
// (SetBaseplateOutput) the finished lattice's baseplate is written there as
// a binary STL solid.
// Lengths are internal units (10000 per mm), angles degrees, unless a
// field says otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/driver/EngineDriver.h"
#include "bench/driver/NoSupportZones.h"
#include "bench/driver/ReinforcementStage.h"
#include "lattice/DiamondGrid.h"
#include "mesh/SharedData.h"
#include "points/ReinforcementData.h"

namespace Vorpex::Driver {

// The lattice's share of a run's settings (the job's grid set-up); the
// beam, the self-support angle, the top connection's penetration, contact
// widths and width, the edge thickness and the resin's values come from
// MDriverSettings. Defaults: the default parameter set.
struct MGridSettings {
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
  // Gusset preference.
  double GussetPreferenceFactor = 0;
  int32_t PreferenceHeightThreshold = 0;
  int32_t MaxGussetOffset = 0;
  // Foundation: 0 none, 1 baseplate, 2 grid.
  int32_t FoundationType = 2;
  int32_t MaxFoundationHeight = 80000;
  int32_t MaxFoundationNotchHeight = 40000;
  uint8_t RigidFoundationStart = 0;
  int32_t BaseplateHeight = 0;
  int32_t BaseplateOffset = 0;
  int32_t BaseplateMargin = 0;
  // The lattice's OpenMP team; 0: the OpenMP default.
  int32_t TeamSize = 0;
  // Reinforcement analysis workers; 0: min(parts, hardware threads).
  uint32_t AnalysisWorkers = 0;
};

// The job's grid set-up (Interfaces of the lattice record): copies the
// settings into a lattice in State 1. LayerStep and Parts come from parts.
void SetUpGridAsJob(MDiamondGrid& grid, const MMultipleSharedDataWrapper& parts, const MDriverSettings& points,
                    const MGridSettings& settings);

// The lattice stages a run times, in run order. Later stages (the
// outputs) append here, before Count.
enum class GridStage : uint8_t {
  Initiate,
  Classify,
  ReachableBorderFile,
  Sweep,
  Analysis,
  GenerateGrid,
  Count
};
const char* GridStageName(GridStage stage);

// One part's run to a finished lattice. Call Run once.
class MGridRun {
 public:
  MGridRun(const MDriverSettings& points, const MGridSettings& grid);
  ~MGridRun();
  MGridRun(const MGridRun&) = delete;
  MGridRun& operator=(const MGridRun&) = delete;

  // Zone files for the run (".stl", ".slc", ".sli", ".cli"); call before Run.
  void SetNoSupportZones(std::vector<std::wstring> paths) { zonePaths_ = std::move(paths); }
  // Where the baseplate STL goes (replaced whole or not at all); empty:
  // nothing is written. A lattice without a baseplate writes an empty file.
  void SetBaseplateOutput(std::wstring path) { baseplatePath_ = std::move(path); }
  const std::wstring& BaseplateOutput() const { return baseplatePath_; }
  // Whether Run's 8 came from the baseplate file.
  bool BaseplateFailed() const { return baseplateFailed_; }
  // The last stage Run runs (call before Run): Sweep (or an earlier stage)
  // ends it once the lattice's first stages beside the point stage are
  // done, leaving the landed reinforcement candidates in the islands;
  // Analysis after the reinforcement analysis; GenerateGrid (the default)
  // runs the whole run, the baseplate file included.
  void StopAfter(GridStage last) { last_ = last; }

  // Loads the no-support zones, slices the STL file, runs the point stage
  // with the lattice's first stages beside it, then the reinforcement
  // analysis when it runs, then GenerateGrid, then writes the baseplate
  // (each as far as StopAfter lets it). The reachable-border file goes into
  // the private temporary folder (GetTemporaryRoot()); the lattice deletes
  // it. Returns the zones' code when that is not 0 (3, 4, 5 or 6;
  // Zones().FailedPath() names the file), else the point stage's code when
  // that is not 0, else the lattice's first stages' code when one failed
  // (the lattice's Result after InitiateGrid, 21 when it failed with Result
  // 0; its Result after the reachable-border file or the classification;
  // 18 when the sweep ended on abort), else the reinforcement analysis's
  // code when it ran and failed, else GenerateGrid's Result when it failed
  // (21 when it failed with Result 0), else 8 when the baseplate could not
  // be written, else 0. Exceptions of any stage thread are rethrown after
  // every thread has been joined.
  // cachePath: the point cache, as MPartRun::RunPointStage takes it.
  int Run(const std::wstring& stlPath, const std::wstring& cachePath = {});

  MPartRun& Points() { return points_; }
  // The lattice (null before Run).
  MDiamondGrid* Grid() { return grid_.get(); }
  MNoSupportZones& Zones() { return zones_; }
  // The reinforcement stage (null when it does not run for the settings).
  const MReinforcementStage* Reinforcement() const { return reinforcement_.get(); }
  MReinforcementData& Data() { return data_; }
  // Node records the lattice listed for reinforcement, over all levels
  // (before the sweep).
  uint64_t CandidateCount() const { return candidates_; }
  // Whether the reinforcement sweep ran to its end.
  bool Swept() const { return swept_; }
  double StageSeconds(GridStage stage) const { return seconds_[static_cast<int>(stage)]; }

 private:
  void RunBesideThePoints();
  void SweepBesideTheFile();

  MPartRun points_;
  MDriverSettings pointSettings_;
  MGridSettings settings_;
  MMultipleSharedDataWrapper parts_;
  MNoSupportZones zones_;
  std::vector<std::wstring> zonePaths_;
  std::wstring baseplatePath_;
  bool baseplateFailed_ = false;
  std::unique_ptr<MDiamondGrid> grid_;
  MReinforcementData data_;
  std::unique_ptr<MReinforcementStage> reinforcement_;
  GridStage last_ = GridStage::GenerateGrid;
  int latticeCode_ = DriverOk;
  uint64_t candidates_ = 0;
  bool swept_ = false;
  double seconds_[static_cast<int>(GridStage::Count)] = {};
};

}  // namespace Vorpex::Driver
