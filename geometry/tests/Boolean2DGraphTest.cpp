// The Boolean2D graph and sweep, step by step: filling, merging, angular
// order, probe lines, cutting and the exact rounding of crossings.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "geometry/Boolean2D.h"
#include "geometry/detail/Boolean2DEngine.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "platform/Abort.h"

namespace Vorpex::Boolean2D {
namespace {

using Vorpex::testing::Ring;

void* Tag(uintptr_t v) { return reinterpret_cast<void*>(v); }

std::vector<M2dGraphLine*> AllLines(MBooleanGraph& engine) {
  std::vector<M2dGraphLine*> out;
  engine.Lines.ForEach([&](M2dGraphLine* e) { out.push_back(e); });
  return out;
}

std::vector<M2dGraphLine*> LinesAt(const M2dGraphPoint* p) {
  std::vector<M2dGraphLine*> out;
  pairs::Collect(p->Lines, out);
  return out;
}

// Valid points that the sweep created (crossings), after ChainSplitLines.
std::vector<M2dGraphPoint*> ValidCrossings(MBooleanGraph& engine) {
  std::vector<M2dGraphPoint*> out;
  engine.Points.ForEach([&](M2dGraphPoint* p) {
    if (p->CrossA && (p->Flags & PointValid)) out.push_back(p);
  });
  return out;
}

void Cut(MBooleanGraph& engine) {
  engine.MergeCoincidentPoints();
  engine.SplitAtIntersections();
  engine.ChainSplitLines();
}

TEST(Boolean2DGraph, ContourOfEqualPointsLeavesOnePointAndNoRange) {
  Border border;
  testing::AddRing(border, {{5, 7}, {5, 7}, {5, 7}});
  MBooleanGraph engine;
  engine.AddBorder(border, false, true);
  EXPECT_EQ(engine.Points.Count(), 1u);
  EXPECT_FALSE(engine.HasLines());
  EXPECT_TRUE(engine.Ranges.empty());
  EXPECT_EQ(engine.MinX, 5);
  EXPECT_EQ(engine.MaxX, 5);
  EXPECT_EQ(engine.MinY, INT_MAX);
  EXPECT_EQ(engine.MaxY, INT_MIN);
}

TEST(Boolean2DGraph, RepeatedClosingPointAddsNoClosingEdge) {
  Border border;
  testing::AddRing(border, {{0, 0}, {0, 10}, {10, 0}, {0, 0}});
  MBooleanGraph engine;
  engine.AddBorder(border, false, true);
  ASSERT_EQ(AllLines(engine).size(), 3u);
  engine.MergeCoincidentPoints();
  const M2dGraphLine* last = AllLines(engine)[2];
  EXPECT_EQ(last->End, AllLines(engine)[0]->Start);
  EXPECT_EQ(LinesAt(last->End).size(), 2u);
}

TEST(Boolean2DGraph, SidesCarryTheUserValueOfTheirFirstPoint) {
  Border border;
  testing::AddRing(border, {{0, 0}, {5, 0}, {5, 0}, {9, 3}}, false, 10);
  MBooleanGraph engine;
  engine.AddBorder(border, false, true);
  std::vector<M2dGraphLine*> lines = AllLines(engine);
  ASSERT_EQ(lines.size(), 2u);  // open: no closing edge
  EXPECT_EQ(lines[0]->User, Tag(10));
  EXPECT_EQ(lines[1]->User, Tag(12));  // the second of the repeated points
  EXPECT_EQ(lines[1]->End->X, 9);

  MBooleanGraph reversed;
  reversed.AddBorder(border, true, true);
  lines = AllLines(reversed);
  EXPECT_EQ(lines[0]->Start->X, 5);
  EXPECT_EQ(lines[0]->End->X, 0);
  EXPECT_EQ(lines[0]->User, Tag(10));
}

TEST(Boolean2DGraph, SharedVertexMergesIntoOnePointWithFourEdges) {
  Border border;
  testing::MakeBorder(border, {testing::Box(0, 0, 10, 10), testing::Box(10, 10, 20, 20)});
  MBooleanGraph engine;
  engine.AddBorder(border, false, true);
  engine.MergeCoincidentPoints();
  int withFour = 0, chainLength = 0;
  for (M2dGraphPoint* p = engine.SortedHead; p; p = p->Next) {
    ++chainLength;
    if (p->X == 10 && p->Y == 10) withFour = int(LinesAt(p).size());
  }
  EXPECT_EQ(chainLength, 7);
  EXPECT_EQ(withFour, 4);
}

TEST(Boolean2DGraph, AxisDirectionsSortDownRightUpLeft) {
  Border border;
  testing::AddRing(border, {{0, 0}, {0, 10}}, false, 1);    // up
  testing::AddRing(border, {{-10, 0}, {0, 0}}, false, 2);   // arrives from the left
  testing::AddRing(border, {{0, -10}, {0, 0}}, false, 3);   // arrives from below
  testing::AddRing(border, {{0, 0}, {10, 0}}, false, 4);    // right
  MBooleanGraph engine;
  engine.AddBorder(border, false, false);
  engine.MergeCoincidentPoints();
  engine.Points.SortLinesByAngle();
  for (M2dGraphPoint* p = engine.SortedHead; p; p = p->Next) {
    if (p->X != 0 || p->Y != 0) continue;
    std::vector<uintptr_t> users;
    for (M2dGraphLine* e : LinesAt(p)) users.push_back(reinterpret_cast<uintptr_t>(e->User));
    EXPECT_EQ(users, (std::vector<uintptr_t>{3, 4, 1, 2}));
  }
}

TEST(Boolean2DGraph, CoincidentEdgesOrderByRootAgeAndTakeTheOlderUser) {
  struct Row {
    Ring segment;
    bool olderFirstAtStart;
  };
  const Row rows[] = {{{{0, 0}, {10, 5}}, true}, {{{0, 0}, {-10, 5}}, false}};
  for (const Row& row : rows) {
    Border border;
    testing::AddRing(border, row.segment, false, 100);
    testing::AddRing(border, row.segment, false, 200);
    MBooleanGraph engine;
    engine.AddBorder(border, false, false);
    engine.MergeCoincidentPoints();
    engine.Points.SortLinesByAngle();
    const std::vector<M2dGraphLine*> lines = AllLines(engine);
    const std::vector<M2dGraphLine*> atStart = LinesAt(lines[0]->Start);
    const std::vector<M2dGraphLine*> atEnd = LinesAt(lines[0]->End);
    EXPECT_EQ(atStart[0] == lines[0], row.olderFirstAtStart);
    EXPECT_EQ(atEnd[0] == lines[0], !row.olderFirstAtStart);  // opposite order seen from the other end
    EXPECT_EQ(lines[0]->User, Tag(100));
    EXPECT_EQ(lines[1]->User, Tag(100));
  }
}

TEST(Boolean2DSweep, ProbeHeights) {
  struct Row {
    const char* name;
    std::vector<Ring> rings;
    std::vector<int32_t> heights;
  };
  const Row rows[] = {
      {"SingleContour", {testing::Box(0, 0, 10, 10)}, {}},
      {"SideBySide", {testing::Box(0, 0, 10, 10), testing::Box(20, 2, 30, 12)}, {5}},
      {"NestedAtMiddle", {testing::Box(0, 0, 100, 100), testing::Box(10, 40, 90, 60), testing::Box(20, 45, 80, 55)},
       {50}},
      {"NestedBelowMiddle", {testing::Box(0, 0, 100, 100), testing::Box(10, 10, 90, 30)}, {20, 50}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Border border;
    testing::MakeBorder(border, row.rings);
    MBooleanGraph engine;
    engine.AddBorder(border, false, true);
    const size_t before = AllLines(engine).size();
    engine.AddProbeLines();
    std::vector<int32_t> heights;
    const std::vector<M2dGraphLine*> lines = AllLines(engine);
    for (size_t i = before; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i]->Flags & LineProbe);
      EXPECT_TRUE(lines[i]->Transparent());
      if (lines[i]->Start->Y == lines[i]->End->Y) {
        heights.push_back(lines[i]->Start->Y);
        EXPECT_EQ(lines[i]->Start->X, engine.MinX - 10);
        EXPECT_EQ(lines[i]->End->X, engine.MaxX + 10);
      }
    }
    EXPECT_EQ(heights, row.heights);
    if (!row.heights.empty()) {
      EXPECT_EQ(lines[before + 1]->Start->Y, engine.MinY - 10);  // the spine's foot
    }
  }
}

// The crossing of (0,0)-(1,1) and (1,0)-(0,1) lies at (0.5, 0.5): rounded
// away from the start of the swept edge, which is the first one.
TEST(Boolean2DSweep, CrossingRoundsHalvesAwayFromTheSweptEdgesStart) {
  struct Row {
    Ring swept;
    int32_t x, y;
  };
  const Row rows[] = {{{{0, 0}, {1, 1}}, 1, 1}, {{{1, 1}, {0, 0}}, 0, 0}};
  for (const Row& row : rows) {
    Border border;
    testing::AddRing(border, row.swept, false);
    testing::AddRing(border, {{1, 0}, {0, 1}}, false);
    MBooleanGraph engine;
    engine.AddBorder(border, false, false);
    Cut(engine);
    std::vector<M2dGraphPoint*> crossings = ValidCrossings(engine);
    ASSERT_EQ(crossings.size(), 1u);
    EXPECT_EQ(LinesAt(crossings[0]).size(), 4u);
    engine.Points.ResolveCrossingPoints();
    EXPECT_FALSE(crossings[0]->Flags & PointPending);
    EXPECT_EQ(crossings[0]->X, row.x);
    EXPECT_EQ(crossings[0]->Y, row.y);
  }
}

TEST(Boolean2DSweep, CrossingAtLargeCoordinatesIsExact) {
  // (-2^29, -2^29 + 1) - (2^29, 2^29) against (-2^29, 2^29) - (2^29, -2^29 + 3).
  const int32_t b = 1 << 29;
  Border border;
  testing::AddRing(border, {{-b, -b + 1}, {b, b}}, false);
  testing::AddRing(border, {{-b, b}, {b, -b + 3}}, false);
  MBooleanGraph engine;
  engine.AddBorder(border, false, false);
  Cut(engine);
  std::vector<M2dGraphPoint*> crossings = ValidCrossings(engine);
  ASSERT_EQ(crossings.size(), 1u);
  engine.Points.ResolveCrossingPoints();
  // The products of the parameter need more than 64 bits; compare with the
  // crossing computed in long double.
  const M2dGraphLine* e = crossings[0]->CrossA;
  const long double dx = (long double)e->End->X - e->Start->X, dy = (long double)e->End->Y - e->Start->Y;
  const M2dGraphLine* f = crossings[0]->CrossB;
  const long double fx = (long double)f->End->X - f->Start->X, fy = (long double)f->End->Y - f->Start->Y;
  const long double t = ((f->Start->X - (long double)e->Start->X) * fy - (f->Start->Y - (long double)e->Start->Y) * fx) /
                        (dx * fy - dy * fx);
  EXPECT_NEAR(crossings[0]->X, e->Start->X + t * dx, 0.5);
  EXPECT_NEAR(crossings[0]->Y, e->Start->Y + t * dy, 0.5);
}

TEST(Boolean2DSweep, VertexOnAnEdgeReplacesTheCrossing) {
  // The triangle's apex (5, 0) lies on the horizontal edge (0,0)-(10,0).
  Border border;
  testing::AddRing(border, {{0, 0}, {10, 0}}, false);
  testing::AddRing(border, {{0, -5}, {5, 0}, {10, -5}}, false);
  MBooleanGraph engine;
  engine.AddBorder(border, false, false);
  Cut(engine);
  EXPECT_TRUE(ValidCrossings(engine).empty());
  for (M2dGraphPoint* p = engine.SortedHead; p; p = p->Next) {
    if (p->X == 5 && p->Y == 0) {
      EXPECT_EQ(LinesAt(p).size(), 4u);
    }
  }
}

TEST(Boolean2DSweep, ThreeEdgesThroughOnePointShareOneCrossing) {
  Border border;
  testing::AddRing(border, {{0, 0}, {10, 10}}, false);
  testing::AddRing(border, {{0, 10}, {10, 0}}, false);
  testing::AddRing(border, {{0, 5}, {10, 5}}, false);
  MBooleanGraph engine;
  engine.AddBorder(border, false, false);
  Cut(engine);
  std::vector<M2dGraphPoint*> crossings = ValidCrossings(engine);
  ASSERT_EQ(crossings.size(), 1u);
  EXPECT_EQ(LinesAt(crossings[0]).size(), 6u);
  engine.Points.ResolveCrossingPoints();
  EXPECT_EQ(crossings[0]->X, 5);
  EXPECT_EQ(crossings[0]->Y, 5);
}

TEST(Boolean2DSweep, CollinearOverlapsCutAtEachOthersEnds) {
  struct Row {
    const char* name;
    Ring first, second;
  };
  const Row rows[] = {
      {"Horizontal", {{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}},
      {"Sloped", {{0, 0}, {10, 20}}, {{5, 10}, {15, 30}}},
      {"Vertical", {{0, 0}, {0, 10}}, {{0, 15}, {0, 5}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Border border;
    testing::AddRing(border, row.first, false);
    testing::AddRing(border, row.second, false);
    MBooleanGraph engine;
    engine.AddBorder(border, false, false);
    Cut(engine);
    // Live edges: first -> 2 pieces, second -> 2 pieces; the middle pieces
    // join the same two points.
    std::vector<M2dGraphLine*> live;
    for (M2dGraphLine* e : AllLines(engine)) {
      if (e->Flags2 & LineLive) live.push_back(e);
    }
    ASSERT_EQ(live.size(), 4u);
    int shared = 0;
    for (size_t i = 0; i < live.size(); ++i) {
      for (size_t j = i + 1; j < live.size(); ++j) {
        if (live[i]->OtherEnd(live[i]->Start) == live[j]->OtherEnd(live[i]->Start) &&
            (live[j]->Start == live[i]->Start || live[j]->End == live[i]->Start)) {
          ++shared;
        }
      }
    }
    EXPECT_EQ(shared, 1);
    EXPECT_TRUE(ValidCrossings(engine).empty());
  }
}

// A dense layer's graph takes seconds a step, where a cancel must not wait:
// 3000 plus signs one above the other, each an upright bar across a lying
// one (4 crossings), some 24000 points in all, far more than the steps'
// polling interval, with the crossings spread over the sweep.
constexpr int kPlusSigns = 3000;
void AddGrate(Border& border) {
  for (int k = 0; k < kPlusSigns; ++k) {
    testing::AddRing(border, testing::Box(20, k * 100, 40, k * 100 + 60));
    testing::AddRing(border, testing::Box(0, k * 100 + 20, 60, k * 100 + 40));
  }
}

size_t CrossingCount(MBooleanGraph& graph) {
  size_t n = 0;
  graph.Points.ForEach([&](M2dGraphPoint* p) { n += p->CrossA ? 1 : 0; });
  return n;
}

size_t LevelledLines(MBooleanGraph& graph) {
  size_t n = 0;
  graph.Lines.ForEach([&](M2dGraphLine* e) { n += (e->Flags & LineLevelSet) ? 1 : 0; });
  return n;
}

// Only a caller whose result an abort discards (an output being written)
// watches the flag; the stages read their booleans' results as they are.
TEST(Boolean2DAbort, AWatchingRunUnderTheFlagStopsAndExtractsNothingUntilReset) {
  Border grate, result;
  AddGrate(grate);
  MBooleanEngine engine;
  engine.AddBorder(grate, false, true);
  engine.WatchAbort = 1;
  {
    const ScopedAbortRequest abort;
    engine.Run(0);
  }
  EXPECT_TRUE(engine.Stopped());
  engine.ExtractResult(result);
  EXPECT_EQ(result.ContourCount, 0u);

  engine.Reset();
  EXPECT_FALSE(engine.Stopped());
  EXPECT_EQ(engine.WatchAbort, 0);
  engine.AddBorder(grate, false, true);
  {
    const ScopedAbortRequest abort;
    engine.Run(0);
  }
  EXPECT_FALSE(engine.Stopped()) << "a run that does not watch the flag";
  engine.ExtractResult(result);
  EXPECT_EQ(result.ContourCount, uint32_t{kPlusSigns}) << "every plus sign is one region";

  const BorderBooleanOptions watching{.SimplifyResult = 1, .WatchAbort = 1};
  Border unified;
  unified.CopyFrom(grate);
  ASSERT_TRUE(unified.Unify(&watching));
  EXPECT_EQ(unified.ContourCount, uint32_t{kPlusSigns});
  const ScopedAbortRequest abort;
  ASSERT_TRUE(unified.Unify(&watching));
  EXPECT_EQ(unified.ContourCount, 0u) << "the border boolean passes the option on";
}

// The steps that walk every point stop within one polling interval of the
// flag when a run watches it, and run to the end otherwise (the
// normaliser's and the window boolean's sequences).
struct AbortedStepRow {
  const char* Name;
  bool Watch;
};
void PrintTo(const AbortedStepRow& row, std::ostream* out) { *out << row.Name; }
class Boolean2DAbortedSteps : public ::testing::TestWithParam<AbortedStepRow> {};

TEST_P(Boolean2DAbortedSteps, StopWithinAPollingIntervalWhenWatched) {
  const AbortedStepRow& row = GetParam();
  Border grate;
  AddGrate(grate);
  MBooleanGraph clear;
  clear.AddBorder(grate, false, true);
  clear.AddProbeLines();
  clear.MergeCoincidentPoints();
  clear.SplitAtIntersections();
  const size_t allCrossings = CrossingCount(clear);
  ASSERT_GT(allCrossings, 10000u);

  MBooleanGraph graph;
  graph.AddBorder(grate, false, true);
  graph.AddProbeLines();
  graph.MergeCoincidentPoints();
  graph.Abort.Watching = row.Watch;
  {
    const ScopedAbortRequest abort;
    graph.SplitAtIntersections();
  }
  EXPECT_EQ(graph.Abort.Stopped, row.Watch);
  if (row.Watch) {
    EXPECT_LT(CrossingCount(graph), allCrossings / 2) << "the sweep went on";
  } else {
    EXPECT_EQ(CrossingCount(graph), allCrossings);
  }

  MBooleanGraph cut;
  cut.AddBorder(grate, false, true);
  cut.AddProbeLines();
  cut.MergeCoincidentPoints();
  cut.SplitAtIntersections();
  cut.Abort.Watching = row.Watch;
  {
    const ScopedAbortRequest abort;
    cut.ChainSplitLines();
  }
  EXPECT_EQ(cut.Abort.Stopped, row.Watch);
  clear.ChainSplitLines();
  const size_t pieces = clear.Lines.Count() - graph.Lines.Count();
  ASSERT_GT(pieces, 10000u);
  if (row.Watch) {
    EXPECT_LT(cut.Lines.Count() - graph.Lines.Count(), pieces / 2) << "the cutting went on";
  } else {
    EXPECT_EQ(cut.Lines.Count(), clear.Lines.Count());
  }

  clear.Points.MarkOverlappingLines(kOverlapMaskRemove);
  clear.Points.SortLinesByAngle();
  clear.Abort.Watching = row.Watch;
  {
    const ScopedAbortRequest abort;
    clear.PropagateWinding();
  }
  EXPECT_EQ(clear.Abort.Stopped, row.Watch);
  size_t lines = 0;
  clear.Lines.ForEach([&](M2dGraphLine*) { ++lines; });
  if (row.Watch) {
    EXPECT_LT(LevelledLines(clear), lines / 2) << "the winding walk went on";
  } else {
    EXPECT_GT(LevelledLines(clear), lines / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Boolean2D, Boolean2DAbortedSteps,
                         ::testing::Values(AbortedStepRow{"Watched", true}, AbortedStepRow{"Unwatched", false}),
                         [](const ::testing::TestParamInfo<AbortedStepRow>& info) { return std::string(info.param.Name); });

// Every pass of a run that does not watch the flag is the loop it was
// without watching: no look at all (the looks are counted in Abort.Looks),
// where a look per point or edge cost a pass over millions of edges with
// little work each a good part of its time. A watching run looks, every
// few thousand items, and unaborted gives the same regions. The fixture
// holds what each pass works on, several times the items between two
// looks: plus signs (crossings), boxes whose corner touches another's side
// (splits at an edge's end, reconciled) and boxes sharing a side
// (overlapping edges), each group one region of 2000, 200 and 200 square
// units.
struct LookRow {
  const char* Name;
  bool Watch;
  bool MutualDifference;  // else a union
};
void PrintTo(const LookRow& row, std::ostream* out) { *out << row.Name; }
class Boolean2DLooks : public ::testing::TestWithParam<LookRow> {};

constexpr int kLookGroups = 1000;
void AddLookFixture(Border& border, int32_t dx) {
  for (int k = 0; k < kLookGroups; ++k) {
    const int32_t y = k * 100;
    testing::AddRing(border, testing::Box(dx + 20, y, dx + 40, y + 60));
    testing::AddRing(border, testing::Box(dx, y + 20, dx + 60, y + 40));
    testing::AddRing(border, testing::Box(dx + 100, y, dx + 110, y + 10));
    testing::AddRing(border, testing::Box(dx + 110, y + 5, dx + 120, y + 15));
    testing::AddRing(border, testing::Box(dx + 200, y, dx + 210, y + 10));
    testing::AddRing(border, testing::Box(dx + 210, y, dx + 220, y + 10));
  }
}

TEST_P(Boolean2DLooks, AreTakenOnlyByAWatchingRun) {
  const LookRow& row = GetParam();
  Border first, second, result;
  AddLookFixture(first, 0);
  // Beside the first, apart: each operand's regions are its own in a
  // mutual difference.
  AddLookFixture(second, 1000);
  MBooleanGraph graph;
  graph.AddBorder(first, false, true);
  if (row.MutualDifference) graph.AddBorder(second, true, true);
  graph.Abort.Watching = row.Watch;
  if (row.MutualDifference) {
    graph.RunMutualDifference();
    graph.ExtractLevel(result, 0);
  } else {
    graph.Run(0);
    graph.ExtractResult(result);
  }
  EXPECT_FALSE(graph.Abort.Stopped);
  ASSERT_GT(graph.Points.Count(), 4 * AbortWatch::kItemsPerPoll);
  if (row.Watch) {
    EXPECT_GT(graph.Abort.Looks, 0u) << "a watching run's passes look at the flag";
  } else {
    EXPECT_EQ(graph.Abort.Looks, 0u) << "looks taken by a run that does not watch";
  }
  EXPECT_EQ(result.ContourCount, uint32_t{3 * kLookGroups});
  EXPECT_DOUBLE_EQ(std::abs(testing::SignedArea(result)), 2400.0 * kLookGroups);
}

INSTANTIATE_TEST_SUITE_P(Boolean2D, Boolean2DLooks,
                         ::testing::Values(LookRow{"UnwatchedUnion", false, false},
                                           LookRow{"WatchedUnion", true, false},
                                           LookRow{"UnwatchedMutualDifference", false, true},
                                           LookRow{"WatchedMutualDifference", true, true}),
                         [](const ::testing::TestParamInfo<LookRow>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex::Boolean2D
