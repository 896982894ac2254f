#include "job/RunProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <clocale>
#include <locale>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "job/OutputSet.h"
#include "job/OutputWriting.h"
#include "job/ProcessingInfo.h"
#include "job/RunLocks.h"
#include "job/tests/support/JobTestSupport.h"
#include "lattice/output/tests/support/LevelFixtures.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using testing::ManualClock;
using testing::RecordingBar;
using testing::RecordingLogger;

// ---- The root: periodic log writes -------------------------------------------------

struct Step {
  uint64_t Ms;     // clock when the leaf moves
  double Percent;  // the leaf's new value
};

struct Written {
  uint64_t Progress;
  uint64_t ElapsedTime;
  bool operator==(const Written&) const = default;
};

void PrintTo(const Written& w, std::ostream* out) { *out << "{" << w.Progress << "%, " << w.ElapsedTime << " ms}"; }

struct IntervalRow {
  const char* Name;
  bool Logging;
  std::vector<Step> Steps;
  std::vector<Written> Writes;
};

void PrintTo(const IntervalRow& row, std::ostream* out) { *out << row.Name; }

class RootLogWrites : public ::testing::TestWithParam<IntervalRow> {};

TEST_P(RootLogWrites, ComeMoreThanTenSecondsApart) {
  const IntervalRow& row = GetParam();
  RecordingLogger logger(row.Logging);
  ManualClock clock;
  LoggerProgress root(logger, 1, clock.Clock());
  MProgressNodeBase leaf;
  QztProgressNode::AttachChild(&root, &leaf, 1.0);
  for (const Step& step : row.Steps) {
    clock.SetMs(step.Ms);
    leaf.Slot->Value = step.Percent;
    root.Update();
  }
  std::vector<Written> writes;
  for (const RecordingLogger::Write& w : logger.Writes) {
    writes.push_back({w.Status.Progress, w.Status.ElapsedTime});
    EXPECT_EQ(w.Retries, 0u);
  }
  EXPECT_EQ(writes, row.Writes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RootLogWrites,
    ::testing::Values(IntervalRow{"ten_seconds_are_not_enough", true, {{10000, 50}}, {}},
                      IntervalRow{"just_after_ten_seconds", true, {{10001, 50.7}}, {{50, 10001}}},
                      IntervalRow{"counted_from_the_last_write",
                                  true,
                                  {{10001, 20}, {20001, 40}, {20002, 60}, {25000, 80}},
                                  {{20, 10001}, {60, 20002}}},
                      IntervalRow{"logger_that_does_not_log", false, {{20000, 50}, {40000, 100}}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RootProgress, DestructionRecordsTheFinalPercentAndTimeWithoutWriting) {
  for (const bool logging : {true, false}) {
    SCOPED_TRACE(logging ? "logging" : "not logging");
    RecordingLogger logger(logging);
    ManualClock clock;
    clock.SetMs(500);
    {
      LoggerProgress root(logger, 1, clock.Clock());
      MProgressNodeBase leaf;
      QztProgressNode::AttachChild(&root, &leaf, 1.0);
      leaf.Slot->Value = 66.6;
      root.Update();
      clock.SetMs(1734);
    }
    EXPECT_TRUE(logger.Writes.empty());
    EXPECT_EQ(logger.Status.Progress, logging ? 67u : 0u);
    EXPECT_EQ(logger.Status.ElapsedTime, logging ? 1234u : 0u);
  }
}

// The root of a run whose work began before its tree was made (the input
// read and sliced, the job set up by the program) counts its elapsed time
// from the run's start, in its periodic writes and in its final record; the
// writes keep their interval from the tree's making.
TEST(RootProgress, CountsTheElapsedTimeFromTheRunsStart) {
  RecordingLogger logger(true);
  ManualClock clock;
  clock.SetMs(3000);  // the tree is made 3 s into the run, which began at 1 s
  {
    LoggerProgress root(logger, 1, uint64_t{1000} * 1000000, clock.Clock());
    MProgressNodeBase leaf;
    QztProgressNode::AttachChild(&root, &leaf, 1.0);
    clock.SetMs(12000);
    leaf.Slot->Value = 30;
    root.Update();
    clock.SetMs(13001);
    leaf.Slot->Value = 60;
    root.Update();
    clock.SetMs(14500);
  }
  ASSERT_EQ(logger.Writes.size(), 1u) << "one write, more than 10 s after the tree was made";
  EXPECT_EQ(logger.Writes[0].Status.ElapsedTime, 12001u);
  EXPECT_EQ(logger.Status.ElapsedTime, 13500u);
}

// ---- The delegate: bar and progress cell -------------------------------------------

struct CellRow {
  double Percent;
  uint16_t Cell;
};

void PrintTo(const CellRow& row, std::ostream* out) { *out << row.Percent << "%"; }

class ProgressCell : public ::testing::TestWithParam<CellRow> {};

TEST_P(ProgressCell, GetsTheWholePercentAndTheBarTheExactOne) {
  RecordingLogger logger;
  RecordingBar bar;
  uint16_t cell = 12345;
  InternalProgress progress(logger, &bar, &cell);
  ProgressImpl(progress).OnProgress(GetParam().Percent);
  EXPECT_EQ(cell, GetParam().Cell);
  EXPECT_EQ(bar.Percents(), std::vector<double>{GetParam().Percent});
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressCell,
                         ::testing::Values(CellRow{0.0, 0}, CellRow{0.99, 0}, CellRow{66.9, 66}, CellRow{99.999, 99},
                                           CellRow{100.0, 100}, CellRow{kProgressComplete, 100}));

TEST(ProgressCell, FollowsTheRootThroughItsDelegate) {
  RecordingLogger logger;
  RecordingBar bar;
  uint16_t cell = 0;
  InternalProgress progress(logger, &bar, &cell);
  ProgressImpl delegate(progress);
  LoggerProgress root(logger, 1);
  root.SetDelegate(&delegate);
  MProgressNodeBase leaf;
  QztProgressNode::AttachChild(&root, &leaf, 1.0);
  leaf.Slot->Value = 66.9;
  root.Update();
  EXPECT_EQ(cell, 66);
  leaf.Slot->Value = 67.5;  // less than a point: no change reaches bar or cell
  root.Update();
  EXPECT_EQ(cell, 66);
  leaf.Complete();
  EXPECT_EQ(cell, 100);
  EXPECT_EQ(bar.Percents(), (std::vector<double>{66.9, kProgressComplete}));
}

// ---- Stages and the stage text -----------------------------------------------------

// A stage change: +i begins stage i, -i - 1 ends stage i; kShow calls UpdateText alone.
int Begin(int stage) { return stage; }
int End(int stage) { return -stage - 1; }
constexpr int kShow = 1000;

void Apply(InternalProgress& progress, const std::vector<int>& ops) {
  std::lock_guard<MRunMutex> lock(RunMutex());
  for (int op : ops) {
    if (op == kShow) {
      progress.UpdateText();
    } else if (op >= 0) {
      progress.BeginStage(static_cast<uint8_t>(op));
    } else {
      progress.EndStage(static_cast<uint8_t>(-op - 1));
    }
  }
}

struct TextRow {
  const char* Name;
  bool WithBar;
  std::vector<int> Ops;
  std::vector<std::wstring> Texts;  // written to the log and shown on the bar, in order
};

void PrintTo(const TextRow& row, std::ostream* out) { *out << row.Name; }

class StageText : public ::testing::TestWithParam<TextRow> {};

TEST_P(StageText, NamesTheActiveStages) {
  const TextRow& row = GetParam();
  RecordingLogger logger;
  RecordingBar bar;
  InternalProgress progress(logger, row.WithBar ? &bar : nullptr, nullptr);
  Apply(progress, row.Ops);
  std::vector<std::wstring> logged;
  for (const RecordingLogger::Write& w : logger.Writes) {
    logged.push_back(w.Status.OperationInfo);
    EXPECT_EQ(w.Retries, 5u);
    EXPECT_EQ(w.DelayMs, 1000u);
  }
  EXPECT_EQ(logged, row.Texts);
  EXPECT_EQ(bar.Texts(), row.WithBar ? row.Texts : std::vector<std::wstring>{});
  EXPECT_EQ(logger.Status.OperationInfo, row.Texts.empty() ? L"Operation Uninitialised" : row.Texts.back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StageText,
    ::testing::Values(
        TextRow{"no_stage_active", true, {kShow}, {}},
        TextRow{"one_stage", true, {Begin(0)}, {L"Preparing input"}},
        TextRow{"shown_again", true, {Begin(0), kShow}, {L"Preparing input", L"Preparing input"}},
        TextRow{"overlapping_stages_in_index_order",
                true,
                {Begin(3), Begin(1)},
                {L"Classify connections", L"Generate reusable info \u00A6 Classify connections"}},
        TextRow{"ending_a_stage_leaves_the_others",
                true,
                {Begin(1), Begin(2), Begin(4), End(2)},
                {L"Generate reusable info", L"Generate reusable info \u00A6 Initiate grid",
                 L"Generate reusable info \u00A6 Initiate grid \u00A6 Generate reinforcements",
                 L"Generate reusable info \u00A6 Generate reinforcements"}},
        // With no active stage the log keeps the last text.
        TextRow{"last_stage_ended", true, {Begin(6), End(6), kShow}, {L"Convert output"}},
        TextRow{"ending_an_inactive_stage", true, {End(4)}, {}},
        TextRow{"stage_beyond_the_seventh", true, {Begin(7)}, {}},
        TextRow{"stages_without_names", false, {Begin(0), Begin(5)}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(StageText, NamesComeFromTheBar) {
  RecordingLogger logger;
  RecordingBar bar;
  const InternalProgress named(logger, &bar, nullptr);
  const InternalProgress unnamed(logger, nullptr, nullptr);
  for (uint8_t i = 0; i < kRunStageCount; ++i) {
    EXPECT_EQ(named.StageRecord(i).Name, testing::kStageNames[i]);
    EXPECT_EQ(unnamed.StageRecord(i).Name, L"");
  }
}

// A stage's detail follows its name; it goes when the stage ends, and a
// stage that is not active takes none.
TEST(StageText, ADetailFollowsItsStageName) {
  RecordingLogger logger;
  RecordingBar bar;
  InternalProgress progress(logger, &bar, nullptr);
  {
    std::lock_guard<MRunMutex> lock(RunMutex());
    progress.SetStageDetail(StageConvertOutput, L"early.stl");
    progress.BeginStage(StageGenerateGrid);
    progress.BeginStage(StageConvertOutput);
    progress.SetStageDetail(StageConvertOutput, L"s.stl");
    progress.EndStage(StageGenerateGrid);
    progress.EndStage(StageConvertOutput);
    progress.BeginStage(StageConvertOutput);
  }
  EXPECT_EQ(bar.Texts(), (std::vector<std::wstring>{L"Generate Grid", L"Generate Grid \u00A6 Convert output",
                                                    L"Generate Grid \u00A6 Convert output: s.stl",
                                                    L"Convert output: s.stl", L"Convert output"}));
  EXPECT_EQ(logger.Status.OperationInfo, L"Convert output");
}

// ---- Output progress ---------------------------------------------------------------

// The root's children as a run has them: the output node's weight, 0.0005
// of the sum of the four weights, and everything else.
constexpr double kOutputShare = 0.0005 / (0.66 + 0.065 + 0.0005 + 0.26);

// An output node that records every move of its percent.
class RecordingOutputNode final : public OutputProgressNode {
 public:
  using OutputProgressNode::OutputProgressNode;
  void OnProgressChanged(int32_t percent) override { Moves.push_back(percent); }
  std::vector<int32_t> Moves;
};

// A run's root with its other children complete, and a recording output
// node of two outputs in it.
struct RunRoot {
  RunRoot() {
    QztProgressNode::AttachChild(&Root, &Others, 1.0 - kOutputShare);
    Output.AttachTo(Root, kOutputShare);
    Others.Complete();
  }
  QztProgressNode Root{2};
  MProgressNodeBase Others;
  RecordingOutputNode Output{2};
};

// The output node weighs far below one point in the root, yet moves in
// whole points of its own; the root reaches 100 when the last output does.
TEST(OutputProgress, MovesInPointsOfItsOwnAndCompletesTheRoot) {
  RunRoot tree;
  RecordingOutputNode& output = tree.Output;
  QztProgressSlot* first = output.ClaimSlot(0.5);
  QztProgressSlot* second = output.ClaimSlot(0.5);
  for (int step = 1; step <= 4; ++step) {
    first->Value.store(25.0 * step);
    output.Update();
  }
  EXPECT_EQ(output.Moves, (std::vector<int32_t>{12, 25, 37, 50}));
  EXPECT_TRUE(tree.Root.Percent.load() < 100.0);
  second->Value.store(kProgressComplete);
  output.Update();
  EXPECT_EQ(output.Moves.back(), 100);
  EXPECT_FALSE(tree.Root.Percent.load() < 100.0);
}

// Writing a lattice to an STL and an SLC file: the output node moves
// several times within each (the STL at its level flushes, the SLC at its
// layers), and the stage text names each output as it is written.
TEST(OutputProgress, AdvancesWithinEveryOutputAndTheStageTextNamesIt) {
  MDiamondGrid grid;
  testing::SizeEmptyLevels(grid);
  grid.NodeHalfHeight = 1500;
  grid.StrutHalfSpan = 2500;
  grid.StrutRise = 1000;
  grid.LevelCells[0][4].Bits = Cell::NodeVertical | Cell::EdgeMinusX;
  Platform::testing::TempFolder dir;
  RecordingLogger logger;
  RecordingBar bar;
  InternalProgress progress(logger, &bar, nullptr);
  MGenerationRun run;
  MProcessingInfo info(run, progress);
  run.AddOutput(dir.WideFile("s.stl"), 0);
  run.AddOutput(dir.WideFile("s.slc"), 0);
  RunRoot tree;
  RecordingOutputNode& output = tree.Output;

  info.BeginStage(StageConvertOutput);
  MOutputSet written;
  EXPECT_TRUE(WriteOutputs(run.Input, info, logger, grid, run.Outputs, 1000, output, written));
  EXPECT_TRUE(PlaceOutputs(info, written, false));
  info.EndStage(StageConvertOutput);

  EXPECT_TRUE(std::is_sorted(output.Moves.begin(), output.Moves.end()));
  EXPECT_EQ(std::adjacent_find(output.Moves.begin(), output.Moves.end()), output.Moves.end());
  const auto half = std::find(output.Moves.begin(), output.Moves.end(), 50);
  ASSERT_NE(half, output.Moves.end()) << "the STL's slot completes the first half";
  EXPECT_GE(half - output.Moves.begin(), 2) << "steps within the STL";
  EXPECT_GE(output.Moves.end() - half, 10) << "steps within the SLC, one per layer or two";
  EXPECT_EQ(output.Moves.back(), 100);
  EXPECT_FALSE(tree.Root.Percent.load() < 100.0);
  EXPECT_EQ(bar.Texts(), (std::vector<std::wstring>{L"Convert output", L"Convert output: s.stl",
                                                    L"Convert output: s.slc"}));
}

// ---- Stage timing ------------------------------------------------------------------

struct Timed {
  int Stage;
  uint64_t BeginMs;
  uint64_t EndMs;  // 0: never ended
};

struct TimingRow {
  const char* Name;
  std::vector<Timed> Stages;
  std::wstring Text;
};

void PrintTo(const TimingRow& row, std::ostream* out) { *out << row.Name; }

class StageTiming : public ::testing::TestWithParam<TimingRow> {};

// Switches the process to a locale with a decimal comma when one is installed.
class CommaLocale {
 public:
  CommaLocale() : oldC_(std::setlocale(LC_ALL, nullptr)), oldCpp_(std::locale()) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
      try {
        std::locale::global(std::locale(name));
        std::setlocale(LC_ALL, name);
        return;
      } catch (const std::runtime_error&) {
      }
    }
  }
  ~CommaLocale() {
    std::locale::global(oldCpp_);
    std::setlocale(LC_ALL, oldC_.c_str());
  }

 private:
  std::string oldC_;
  std::locale oldCpp_;
};

TEST_P(StageTiming, GivesEachStageItsDurationAndShare) {
  RecordingLogger logger;
  RecordingBar bar;
  ManualClock clock;
  InternalProgress progress(logger, &bar, nullptr, clock.Clock());
  std::vector<std::pair<uint64_t, int>> events;  // (ms, op)
  for (const Timed& t : GetParam().Stages) {
    events.push_back({t.BeginMs, Begin(t.Stage)});
    if (t.EndMs != 0) events.push_back({t.EndMs, End(t.Stage)});
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [ms, op] : events) {
    clock.SetMs(ms);
    Apply(progress, {op});
  }
  CommaLocale comma;
  EXPECT_EQ(progress.GetTimeInfo(), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StageTiming,
    ::testing::Values(
        TimingRow{"one_stage_of_250_ms",
                  {{0, 1000, 1250}},
                  L"Preparing input[250|1], Generate reusable info[0|0], Initiate grid[0|0], "
                  L"Classify connections[0|0], Generate reinforcements[0|0], Generate Grid[0|0], Convert output[0|0]"},
        TimingRow{"nothing_took_time",
                  {},
                  L"Preparing input[0|0], Generate reusable info[0|0], Initiate grid[0|0], "
                  L"Classify connections[0|0], Generate reinforcements[0|0], Generate Grid[0|0], Convert output[0|0]"},
        TimingRow{"overlapping_thirds",
                  {{1, 10, 110}, {2, 50, 250}},
                  L"Preparing input[0|0], Generate reusable info[100|0.333333], Initiate grid[200|0.666667], "
                  L"Classify connections[0|0], Generate reinforcements[0|0], Generate Grid[0|0], Convert output[0|0]"},
        TimingRow{"six_significant_digits",
                  {{0, 1, 2}, {5, 2, 3000002}},
                  L"Preparing input[1|3.33333e-07], Generate reusable info[0|0], Initiate grid[0|0], "
                  L"Classify connections[0|0], Generate reinforcements[0|0], Generate Grid[3000000|1], "
                  L"Convert output[0|0]"},
        TimingRow{"stage_never_ended_counts_0",
                  {{4, 0, 0}, {6, 5, 45}},
                  L"Preparing input[0|0], Generate reusable info[0|0], Initiate grid[0|0], "
                  L"Classify connections[0|0], Generate reinforcements[0|0], Generate Grid[0|0], Convert output[40|1]"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Lock order ---------------------------------------------------------------------

TEST(RunProgressDeathTest, NodeUpdatedUnderTheRunMutexStopsTheProcess) {
#ifndef VORPEX_CHECKS
  GTEST_SKIP() << "checked in builds with invariant checks only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QztProgressNode node(1);
  MProgressNodeBase leaf;
  QztProgressNode::AttachChild(&node, &leaf, 1.0);
  EXPECT_DEATH(
      {
        std::lock_guard<MRunMutex> lock(RunMutex());
        leaf.Complete();
      },
      "progress node was updated");
#endif
}

TEST(RunProgressDeathTest, StageChangeWithoutTheRunMutexStopsTheProcess) {
#ifndef VORPEX_CHECKS
  GTEST_SKIP() << "checked in builds with invariant checks only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordingLogger logger;
  InternalProgress progress(logger, nullptr, nullptr);
  EXPECT_DEATH(progress.BeginStage(0), "RunMutexHeldHere");
#endif
}

// ---- Threads ------------------------------------------------------------------------

// A delegate that takes RunMutex, as a bar that shares the run's lock would.
class LockingDelegate : public QztProgressDelegate {
 public:
  explicit LockingDelegate(InternalProgress& progress) : impl_(progress) {}
  void OnProgress(double percent) override {
    std::lock_guard<MRunMutex> lock(RunMutex());
    highest = std::max(highest, percent);
    impl_.OnProgress(percent);
  }
  double highest = 0.0;  // guarded by RunMutex

 private:
  ProgressImpl impl_;
};

// Eight threads raise their leaves 10^5 times each while they change stages
// under RunMutex and the root writes the log: no deadlock, the log's percents
// never go down, and the root ends complete.
TEST(RunProgressThreads, EightThreadsRaiseTheirLeavesToCompletion) {
  constexpr int kThreads = 8;
  constexpr int kUpdates = 100000;
  RecordingLogger logger;
  RecordingBar bar;
  uint16_t cell = 0;
  ManualClock clock;
  // Every reading of the clock moves it on by 4 s, so the root writes often.
  InternalProgress stages(logger, &bar, &cell, clock.Clock(4000000000));
  LockingDelegate delegate(stages);
  {
    LoggerProgress root(logger, 2, clock.Clock(4000000000));
    root.SetDelegate(&delegate);
    QztProgressNode points(kThreads);
    QztProgressNode grid(1);
    QztProgressNode::AttachChild(&root, &points, 0.75);
    QztProgressNode::AttachChild(&root, &grid, 0.25);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        MProgressNodeBase leaf;
        QztProgressNode::AttachChild(&points, &leaf, 1.0 / kThreads);
        for (int k = 1; k <= kUpdates; ++k) {
          leaf.Slot->Value = 100.0 * k / kUpdates;
          points.Update();
          if (k % 20000 == 0) Apply(stages, {k % 40000 == 0 ? End(t % kRunStageCount) : Begin(t % kRunStageCount)});
        }
        leaf.Complete();
      });
    }
    MProgressNodeBase gridItem;
    QztProgressNode::AttachChild(&grid, &gridItem, 1.0);
    gridItem.Complete();
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(points.Percent.load() < 100.0);
    EXPECT_FALSE(root.Percent.load() < 100.0);
  }
  EXPECT_EQ(logger.Status.Progress, 100u);
  EXPECT_FALSE(delegate.highest < 100.0);
  EXPECT_EQ(cell, 100);
  uint64_t previous = 0;
  size_t progressWrites = 0;
  for (const RecordingLogger::Write& w : logger.Writes) {
    EXPECT_GE(w.Status.Progress, previous);
    previous = w.Status.Progress;
    progressWrites += w.Retries == 0;
  }
  EXPECT_GT(progressWrites, 0u);
}

}  // namespace
}  // namespace Vorpex
