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
#include "platform/Abort.h"
#include "platform/Progress.h"

namespace Vorpex {
namespace {

using testing::PlateLattice;

// ---- Tripwires on level arrays ----

struct Wire {
  std::atomic<char*> Start{nullptr};
  std::atomic<size_t> Size{0};
  std::atomic<bool> Tripped{false};
};

constexpr size_t kMostWires = 64;
Wire wires[kMostWires];
std::atomic<size_t> wireCount{0};
struct sigaction previousHandler {};

void OnFault(int, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  for (size_t i = 0; i < wireCount.load(); ++i) {
    Wire& w = wires[i];
    char* const start = w.Start.load();
    if (at >= start && at < start + w.Size.load()) {
      w.Tripped.store(true);
      ::mprotect(start, w.Size.load(), PROT_READ | PROT_WRITE);
      return;
    }
  }
  // Not a tripwire: the access faults again, for the handler that was there
  // before (a sanitizer's report, or the default end of the process).
  ::sigaction(SIGSEGV, &previousHandler, nullptr);
}

// Levels first to last of a grid behind tripwires, for the object's life;
// the grid gets its own arrays back at the end. One set at a time.
class LevelTripwires {
 public:
  LevelTripwires(MDiamondGrid& g, uint64_t first, uint64_t last) : g_(g), first_(first) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // A pass may read the row on either side of a level: the guard rows of
    // the level's block, or its neighbours' rows.
    const size_t cells = g.CellsPerLevel + 2 * g.CellsPerRow;
    size_ = (cells * sizeof(Cell) + page - 1) / page * page;
    for (uint64_t k = first; k <= last && k - first < kMostWires; ++k) {
      void* map = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map == MAP_FAILED) {
        ADD_FAILURE() << "no mapping for level " << k;
        break;
      }
      Cell* copy = static_cast<Cell*>(map);
      std::memcpy(static_cast<void*>(copy), g.LevelCells[k] - g.CellsPerRow, cells * sizeof(Cell));
      originals_.push_back(g.LevelCells[k]);
      g.LevelCells[k] = copy + g.CellsPerRow;
      Wire& w = wires[k - first];
      w.Start.store(static_cast<char*>(map));
      w.Size.store(size_);
    }
    wireCount.store(originals_.size());
    struct sigaction handler {};
    handler.sa_sigaction = OnFault;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGSEGV, &handler, &previousHandler);
    Arm();
  }
  ~LevelTripwires() {
    ::sigaction(SIGSEGV, &previousHandler, nullptr);
    for (size_t i = 0; i < originals_.size(); ++i) {
      g_.LevelCells[first_ + i] = originals_[i];
      ::munmap(wires[i].Start.load(), size_);
      wires[i].Start.store(nullptr);
      wires[i].Size.store(0);
    }
    wireCount.store(0);
  }
  LevelTripwires(const LevelTripwires&) = delete;
  LevelTripwires& operator=(const LevelTripwires&) = delete;

  // Every level behind a closed tripwire again.
  void Arm() {
    for (size_t i = 0; i < originals_.size(); ++i) {
      wires[i].Tripped.store(false);
      ::mprotect(wires[i].Start.load(), size_, PROT_NONE);
    }
  }
  // The levels read or written since the last Arm.
  uint64_t Tripped() const {
    uint64_t n = 0;
    for (size_t i = 0; i < originals_.size(); ++i) n += wires[i].Tripped.load() ? 1 : 0;
    return n;
  }
  uint64_t Count() const { return originals_.size(); }

 private:
  MDiamondGrid& g_;
  uint64_t first_;
  size_t size_ = 0;
  std::vector<Cell*> originals_;
};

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
