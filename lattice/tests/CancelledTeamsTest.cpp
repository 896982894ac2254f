// A lattice stage that meets the abort flag opens no parallel region with a
// team: woken for a stage that then stops, every member spins idle in the
// OpenMP runtime's wait, processor time spent after the signal. The
// regions are counted at the runtime's entries (ParallelRegions.h); each
// stage run uncancelled shows that it does open one, with the team of four
// its lattice asks for.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "geometry/tests/support/ParallelRegions.h"
#include "lattice/DiamondGrid.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"
#include "platform/Abort.h"
#include "platform/Progress.h"

namespace Vorpex {
namespace {

using testing::TeamRegionsOpened;

constexpr int kTeam = 4;

// Raises the flag with the stage's first progress report and notes the
// regions opened until then.
class RaiseAtFirstReport : public QztProgressDelegate {
 public:
  explicit RaiseAtFirstReport(ScopedAbortRequest& abort) : abort_(abort) {}
  void OnProgress(double) override {
    if (raised_) return;
    raised_ = true;
    regionsAtRaise_ = TeamRegionsOpened();
    abort_.Raise();
  }
  bool Raised() const { return raised_; }
  uint64_t RegionsAtRaise() const { return regionsAtRaise_; }

 private:
  ScopedAbortRequest& abort_;
  bool raised_ = false;
  uint64_t regionsAtRaise_ = 0;
};

// What a stage did: the regions it opened with a team after the flag rose
// (all of them when it never rose), whether the flag rose, its result.
struct StageRun {
  uint64_t RegionsAfterRaise = 0;
  bool Raised = false;
  int32_t Result = LatticeResultOk;
};

// The part marking of a 100 x 100 mm square three layers thick, the flag
// raised before it starts (the signal that lands at its entry).
StageRun MarkSquare(bool cancel) {
  StageRun run;
  std::vector<testing::Rings> rings(3, testing::Rings{testing::Rectangle(1000000, 1000000, 1100000, 1100000)});
  testing::SlicedParts parts(rings, 100000, 1000, 61);
  MDiamondGrid grid;
  testing::SetBaseParameters(grid);
  grid.Parts = &parts.Wrapper();
  grid.TeamSize = kTeam;
  if (!parts.Ok() || !grid.SetUpLattice(parts.Wrapper())) {
    ADD_FAILURE() << "the lattice was not set up";
    return run;
  }
  grid.AllocateCells();
  grid.ClipToPlatform();
  ScopedAbortRequest abort(cancel);
  const uint64_t before = TeamRegionsOpened();
  grid.MarkParts(2000, 1000);
  run.RegionsAfterRaise = TeamRegionsOpened() - before;
  run.Raised = AbortRequested().load() != 0;
  run.Result = grid.Result;
  return run;
}

// The connection classification's sweep over the hovering plate's sixteen
// points, the flag raised with its first report: the layer in hand has
// been stepped with a team and the connections still open are left to
// complete.
StageRun SweepPlate(bool cancel) {
  StageRun run;
  std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
  if (!plate->Ok()) {
    ADD_FAILURE() << "the plate was not built";
    return run;
  }
  MDiamondGrid& g = plate->Grid();
  g.TeamSize = kTeam;
  ScopedAbortRequest abort(false);
  RaiseAtFirstReport raise(abort);
  const uint64_t before = TeamRegionsOpened();
  if (cancel) g.Progress.SetDelegate(&raise);
  g.ClassifyConnections(false);
  g.Progress.SetDelegate(nullptr);
  run.Raised = raise.Raised();
  run.RegionsAfterRaise = TeamRegionsOpened() - (raise.Raised() ? raise.RegionsAtRaise() : before);
  run.Result = g.Result;
  return run;
}

struct CancelledTeamRow {
  const char* Name;
  StageRun (*Run)(bool cancel);
  bool Cancel;
};
void PrintTo(const CancelledTeamRow& row, std::ostream* out) { *out << row.Name; }

class CancelledStageTeams : public ::testing::TestWithParam<CancelledTeamRow> {};

TEST_P(CancelledStageTeams, AreNotWokenOnceTheFlagIsRaised) {
  const CancelledTeamRow& row = GetParam();
  const StageRun run = row.Run(row.Cancel);
  if (!row.Cancel) {
    EXPECT_FALSE(run.Raised);
    EXPECT_EQ(run.Result, LatticeResultOk);
    EXPECT_GE(run.RegionsAfterRaise, 1u) << "the stage opened no region with a team: the row shows nothing";
    return;
  }
  ASSERT_TRUE(run.Raised) << "the flag never rose";
  EXPECT_EQ(run.Result, LatticeResultAborted);
  EXPECT_EQ(run.RegionsAfterRaise, 0u) << "a team woken after the flag rose";
}

INSTANTIATE_TEST_SUITE_P(Stages, CancelledStageTeams,
                         ::testing::Values(CancelledTeamRow{"PartMarking", MarkSquare, false},
                                           CancelledTeamRow{"PartMarkingCancelledAtItsEntry", MarkSquare, true},
                                           CancelledTeamRow{"ConnectionSweep", SweepPlate, false},
                                           CancelledTeamRow{"ConnectionSweepCancelledAtItsFirstReport", SweepPlate,
                                                            true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
