#pragma once

// A look into a run between its stages, for the tests and benchmarks that
// judge a stage's own results (the parts' points, the lattice before the
// reinforcement analysis, the finished lattice before it is converted) or
// time a stage alone on the job's own objects. The program sets none.
//
// Every call comes on the job's thread. The run goes on after each call, as
// it would without an observer; a call may read and time what it is given
// but must leave it as it found it.

#include "job/RunRecords.h"
#include "lattice/DiamondGrid.h"
#include "points/ReinforcementData.h"

namespace Vorpex {

class MRunObserver {
 public:
  virtual ~MRunObserver() = default;

  // The lattice initiated (with the reinforcement candidates in data when
  // the reinforcement stage runs), before its classification thread and
  // the sweep start. The point stage is running beside this call: the
  // parts' layers must not be read.
  virtual void LatticeInitiated(MInput& /*input*/, MDiamondGrid& /*grid*/, MReinforcementData& /*data*/) {}
  // The point stage, the first classification, the reinforcement sweep and
  // the reachable-border file have ended, without a failure; the
  // reinforcement analysis (when it runs) has not started.
  virtual void LatticeClassified(MInput& /*input*/, MDiamondGrid& /*grid*/, MReinforcementData& /*data*/) {}
  // Every part's point stage has ended, without a failure: the parts'
  // layers, points and PointFigures are final, the point files written.
  // Comes in every run, also one without outputs (which ends after it),
  // before LatticeClassified; no reinforcement point has been added yet.
  virtual void PointsComputed(MInput& /*input*/) {}
  // GenerateGrid has finished the lattice, trimmed against the no-support
  // zones; no output has been written.
  virtual void GridGenerated(MInput& /*input*/, MDiamondGrid& /*grid*/) {}
};

}  // namespace Vorpex
