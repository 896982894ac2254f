// An abort stops each pass of the final sequence inside the pass, not only
// between passes: a pass given the abort reads no level beyond the first it
// starts on, where without the abort it reads them; and the
// bottom-connection pass, given the abort part-way through its walk down the
// parts' layers, steps no further layer.
//
// The levels a pass may not read sit behind tripwires: each one's cells are
// moved into a mapping of their own that allows no access, and the first
// read or write of it faults; the fault handler notes the level, opens the
// mapping and lets the access go on. So the test counts the levels a pass
// reads, whatever it would change in them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/FinalPassSequence.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/LevelTripwires.h"
#include "platform/Abort.h"
#include "platform/Progress.h"

namespace Vorpex {
namespace {

using testing::LevelTripwires;
using testing::PlateLattice;

// ---- The lattices ----

// The first place of the named pass in the final sequence (its size when
// there is none).
size_t PlaceOf(const char* name) {
  const std::span<const MFinalPass> passes = FinalPassSequence();
  size_t index = 0;
  while (index < passes.size() && std::strcmp(passes[index].Name, name) != 0) ++index;
  return index;
}

// The hovering plate of lattice/tests/support, classified, through the
// final classification run and the passes before `pass` of the final
// sequence; null when a step failed.
std::unique_ptr<PlateLattice> BeforePass(size_t pass, bool interiorColumns) {
  std::unique_ptr<PlateLattice> plate = testing::HoveringPlate();
  if (!plate->Ok()) return nullptr;
  MDiamondGrid& g = plate->Grid();
  g.MinimizePerforations = interiorColumns ? 1 : 0;
  g.ClassifyConnections(false);
  g.ClassifyConnections(true);
  const std::span<const MFinalPass> passes = FinalPassSequence();
  for (size_t i = 0; i < pass && g.Result == LatticeResultOk; ++i) passes[i].Run(g);
  if (g.Result != LatticeResultOk) return nullptr;
  return plate;
}

// ---- Every pass that walks the levels ----

struct PassRow {
  const char* Label;
  const char* Name;  // the pass's name in the sequence (its first place there)
  bool InteriorColumns = false;
};
void PrintTo(const PassRow& row, std::ostream* out) { *out << row.Name; }

class AbortedFinalPass : public ::testing::TestWithParam<PassRow> {};

// The lattice's lowest and highest levels stay open: a pass may start on
// either. Given the abort before it starts, the pass reads none of the
// levels between them; without it, it reads some (so the row can tell).
// One row per pass of the sequence, at its first place there, but for
// DropRedundantDownwards, which walks the downward connections, not the
// levels; "ReduceHull or BuildInteriorColumns" once for each of its ways.
TEST_P(AbortedFinalPass, ReadsNoLevelBeyondTheOneItStartsOn) {
  const PassRow& row = GetParam();
  const std::span<const MFinalPass> passes = FinalPassSequence();
  const size_t index = PlaceOf(row.Name);
  ASSERT_LT(index, passes.size()) << "no pass " << row.Name;
  // The levels between the lowest and the highest that the pass reads.
  const auto middleLevelsRead = [&](bool aborted) -> uint64_t {
    std::unique_ptr<PlateLattice> plate = BeforePass(index, row.InteriorColumns);
    if (plate == nullptr) {
      ADD_FAILURE() << "the lattice did not reach the pass";
      return 0;
    }
    MDiamondGrid& g = plate->Grid();
    if (g.LevelCount < 4) {
      ADD_FAILURE() << "a lattice of " << g.LevelCount << " levels";
      return 0;
    }
    LevelTripwires middle(g, 1, g.LevelCount - 2);
    EXPECT_EQ(middle.Count(), g.LevelCount - 2);
    {
      ScopedAbortRequest abort(aborted);
      passes[index].Run(g);
    }
    EXPECT_EQ(g.Result, aborted ? LatticeResultAborted : LatticeResultOk);
    return middle.Tripped();
  };
  EXPECT_EQ(middleLevelsRead(true), 0u) << "levels read after the abort";
  EXPECT_GT(middleLevelsRead(false), 0u) << "without the abort the pass reads none of these levels either";
}

INSTANTIATE_TEST_SUITE_P(
    Passes, AbortedFinalPass,
    ::testing::Values(PassRow{"RestoreSnapshot", "RestoreSnapshot"},
                      PassRow{"LiftColumnWidthLimit", "LiftColumnWidthLimit"},
                      PassRow{"GrowColumns1", "GrowColumns(1)"},
                      PassRow{"ChooseGridJoins", "ChooseGridJoins"},
                      PassRow{"RestoreWorkingEdges", "RestoreWorkingEdges"},
                      PassRow{"GrowColumns0", "GrowColumns(0)"},
                      PassRow{"FilterReachSeeds", "FilterReachSeeds"},
                      PassRow{"GroundEdges", "GroundEdges"},
                      PassRow{"PruneGroupB", "PruneGroupB"},
                      PassRow{"ChoosePaths", "ChoosePaths"},
                      PassRow{"GroundGroupBOnParts", "GroundGroupBOnParts"},
                      PassRow{"AttachConnections", "AttachConnections"},
                      PassRow{"RepairGussetJoins", "RepairGussetJoins"},
                      PassRow{"RestoreGroupB", "RestoreGroupB"},
                      PassRow{"SettleDownwardsStarts", "SettleDownwardsStarts"},
                      PassRow{"GroundGroupBOnDownwards", "GroundGroupBOnDownwards"},
                      PassRow{"FindBareJoins", "FindBareJoins, ResolveBareJoins"},
                      PassRow{"PruneUnreachedEdges", "PruneUnreachedEdges"},
                      PassRow{"FinishGroupB", "FinishGroupB"},
                      PassRow{"MergeGroupBIntoA", "MergeGroupBIntoA"},
                      PassRow{"ClassifyHull", "ClassifyHull"},
                      PassRow{"ReduceInnerHull", "ReduceInnerHull"},
                      PassRow{"ReduceHull", "ReduceHull or BuildInteriorColumns"},
                      PassRow{"BuildInteriorColumns", "ReduceHull or BuildInteriorColumns", true},
                      PassRow{"PruneUnjoinedEdges", "PruneUnjoinedEdges"},
                      PassRow{"GroundEdgesOnDownwards", "GroundEdgesOnDownwards"},
                      PassRow{"MarkReachedFromAbove", "MarkReachedFromAbove"},
                      PassRow{"RunBottomConnections", "RunBottomConnections"}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- The bottom-connection pass's walk down the parts' layers ----

// Raises the abort with the pass's report number `at` (the pass reports its
// progress every few layers it steps, and once more when it completes) and
// counts the reports after that one.
class AbortAtReport : public QztProgressDelegate {
 public:
  AbortAtReport(ScopedAbortRequest& abort, int at) : abort_(abort), at_(at) {}
  void OnProgress(double) override {
    ++reports_;
    if (reports_ == at_) abort_.Raise();
    if (reports_ > at_) ++after_;
  }
  int Reports() const { return reports_; }
  int After() const { return after_; }

 private:
  ScopedAbortRequest& abort_;
  int at_;
  int reports_ = 0;
  int after_ = 0;
};

struct ReportRow {
  const char* Label;
  int At;  // the report that raises the abort
};
void PrintTo(const ReportRow& row, std::ostream* out) { *out << "abort at report " << row.At; }

class AbortedBottomConnections : public ::testing::TestWithParam<ReportRow> {};

// The hovering plate's 30 layers give the pass about fifteen reports; the
// abort comes with the first or with a late one, and the pass steps no
// further layer.
TEST_P(AbortedBottomConnections, StepNoFurtherLayer) {
  const size_t index = PlaceOf("RunBottomConnections");
  ASSERT_LT(index, FinalPassSequence().size());
  std::unique_ptr<PlateLattice> plate = BeforePass(index, false);
  ASSERT_NE(plate, nullptr);
  MDiamondGrid& g = plate->Grid();
  ScopedAbortRequest abort(false);
  AbortAtReport cancel(abort, GetParam().At);
  g.Progress.SetDelegate(&cancel);
  g.RunBottomConnections();
  g.Progress.SetDelegate(nullptr);
  ASSERT_GE(cancel.Reports(), GetParam().At) << "the pass reported fewer times";
  EXPECT_EQ(g.Result, LatticeResultAborted);
  EXPECT_EQ(cancel.After(), 0) << "reports after the abort";
}

INSTANTIATE_TEST_SUITE_P(Moments, AbortedBottomConnections,
                         ::testing::Values(ReportRow{"FirstReport", 1}, ReportRow{"LateReport", 12}),
                         [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace Vorpex
