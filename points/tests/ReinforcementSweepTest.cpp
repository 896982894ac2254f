// The reinforcement sweep: the row walk on a section made by hand, and whole
// sweeps over layer stacks written as slice files.

#include "points/ReinforcementSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Abort.h"
#include "points/detail/ReinforcementSweepRows.h"
#include "points/tests/support/PointStageFixtures.h"

namespace Vorpex {
namespace {

using testing::Hole;
using testing::Rect;
using testing::Ring;
using testing::StackLayer;
using testing::StackPart;
using testing::XY;

constexpr double kIdentity[12] = {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0};

void AddRing(Border& border, const Ring& ring) {
  BorderContour* c = border.AddContour();
  for (const XY& p : ring) c->AppendPoint(p.first, p.second, nullptr);
}

// ---- The row walk on one section ----

// A candidate and the island it must land in (-1: none).
struct OnSection {
  int32_t X, Y;
  int32_t Island;
};

TEST(ReinforcementSweep, CandidatesOnTheBoundaryCountAsInside) {
  // Island 0: a square with a square hole; island 1: a diamond (top and
  // bottom vertices of an outer contour); island 2: a square with a
  // diamond hole (top and bottom vertices of a hole).
  Border section;
  AddRing(section, Rect(0, 0, 100, 100));
  AddRing(section, Hole(40, 40, 60, 60));
  AddRing(section, {{250, 100}, {300, 50}, {250, 0}, {200, 50}});
  AddRing(section, Rect(400, 0, 600, 100));
  AddRing(section, {{500, 30}, {520, 50}, {500, 70}, {480, 50}});
  const std::vector<int32_t> contourMap = {0, 0, 1, 2, 2};

  std::vector<OnSection> rows = {
      // Square: corners, sides, inside; the hole's inside, sides and corners.
      {0, 0, 0}, {50, 0, 0}, {100, 0, 0}, {0, 100, 0}, {50, 100, 0}, {100, 100, 0},
      {0, 50, 0}, {100, 50, 0}, {20, 20, 0}, {50, 50, -1}, {40, 50, 0}, {60, 50, 0},
      {50, 40, 0}, {50, 60, 0}, {40, 40, 0}, {60, 60, 0}, {-1, 50, -1}, {101, 50, -1},
      // Diamond: its four vertices; beside and above the top one.
      {250, 100, 1}, {250, 0, 1}, {200, 50, 1}, {300, 50, 1}, {249, 100, -1}, {250, 101, -1},
      // The diamond hole: its top, bottom and left vertices, its inside,
      // just above its top.
      {500, 70, 2}, {500, 30, 2}, {480, 50, 2}, {500, 50, -1}, {500, 71, 2},
  };
  std::sort(rows.begin(), rows.end(), [](const OnSection& a, const OnSection& b) {
    return std::tie(a.Y, a.X) < std::tie(b.Y, b.X);
  });

  std::vector<MIslandRecord> islands(3);
  MMergedLayer layer;
  for (MIslandRecord& island : islands) layer.Islands.push_back({-1, -1, &island.Points, &island.ReinforcementCandidates});
  layer.ContourMap = contourMap;
  layer.Z = 7000;

  std::vector<detail::SweepEdge> sides;
  int index = 0;
  for (BorderContour* c = section.FirstContour; c != nullptr; c = c->Next) {
    detail::AddContourSweepEdges(*c, sides, contourMap[index++]);
  }
  detail::SortSweepEdges(sides);

  MSupportPointList active;
  for (const OnSection& row : rows) {
    MSupportPoint& p = active.AppendNew();
    p.X = row.X;
    p.Y = row.Y;
  }
  detail::CandidateRowSweep sweep;
  sweep.SweepCandidateRows(layer, active, sides, kIdentity);

  for (const OnSection& row : rows) {
    int32_t found = -1;
    for (int32_t i = 0; i < 3; ++i) {
      for (const auto* e = islands[i].ReinforcementCandidates.First; e != nullptr; e = e->Next) {
        if (e->Data.X == row.X && e->Data.Y == row.Y) {
          found = i;
          EXPECT_EQ(e->Data.Z, 7000);
        }
      }
    }
    bool stillActive = false;
    for (const auto* e = active.First; e != nullptr; e = e->Next) {
      stillActive = stillActive || (e->Data.X == row.X && e->Data.Y == row.Y);
    }
    EXPECT_EQ(found, row.Island) << "(" << row.X << ", " << row.Y << ")";
    EXPECT_EQ(stillActive, row.Island == -1) << "(" << row.X << ", " << row.Y << ")";
  }
}

// ---- Whole sweeps ----

// Candidates of one level: z and points (lattice frame, sorted by y, x).
struct LevelSpec {
  int32_t Z;
  std::vector<XY> Points;
};

MReinforcementData Levels(const std::vector<LevelSpec>& levels) {
  MReinforcementData data;
  data.Levels.resize(levels.size());
  for (size_t k = 0; k < levels.size(); ++k) {
    data.Levels[k].Z = levels[k].Z;
    for (const XY& p : levels[k].Points) {
      MSupportPoint& c = data.Levels[k].Candidates.AppendNew();
      c.X = p.first;
      c.Y = p.second;
      c.Z = levels[k].Z;
    }
  }
  return data;
}

// A landed candidate: the part's layer and island, and the record's x, y, z.
struct Landed {
  uint64_t Layer;
  size_t Island;
  int32_t X, Y, Z;
  bool operator==(const Landed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Landed& l) {
  return os << "{layer " << l.Layer << ", island " << l.Island << ", " << l.X << ", " << l.Y << ", " << l.Z << "}";
}

std::vector<Landed> LandedIn(const MSharedData& part) {
  std::vector<Landed> out;
  for (uint64_t k = 0; k < part.LayerCount(); ++k) {
    const MSharedDataLayer& layer = part.Layers()[k];
    for (size_t i = 0; i < layer.Islands.size(); ++i) {
      for (const auto* e = layer.Islands[i].ReinforcementCandidates.First; e != nullptr; e = e->Next) {
        out.push_back({k, i, e->Data.X, e->Data.Y, e->Data.Z});
      }
    }
  }
  return out;
}

bool AllSwept(const MSharedData& part) { return testing::AllLayersReady(part, ReadyReinforcementSwept); }

// Layer i of the stacks lies at z = 1000 (i + 1).
const Ring kA = Rect(0, 0, 100000, 100000);
const Ring kB = Rect(500000, 0, 600000, 100000);

struct SweepCase {
  const char* Name;
  std::vector<StackLayer> Layers;
  std::vector<LevelSpec> Levels;
  std::vector<Landed> Expected;
};

std::ostream& operator<<(std::ostream& os, const SweepCase& c) { return os << c.Name; }

class SweepTable : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepTable, CandidatesLandInTheFirstSectionAboveTheirLevel) {
  const SweepCase& c = GetParam();
  StackPart stack(c.Layers);
  ASSERT_NE(stack.Part, nullptr);
  MMultipleSharedDataWrapper parts;
  ASSERT_TRUE(parts.AddPart(stack.Part.get(), false));
  MReinforcementData data = Levels(c.Levels);
  EXPECT_TRUE(SweepReinforcementLayers(parts, data));
  EXPECT_EQ(LandedIn(*stack.Part), c.Expected);
  EXPECT_TRUE(AllSwept(*stack.Part));
}

INSTANTIATE_TEST_SUITE_P(
    ReinforcementSweep, SweepTable,
    ::testing::Values(
        // Level 0 (z 0): one candidate in A lands in the first layer; one
        // over B, which starts at layer 3, is still active when level 1
        // (z 2500) is reached at layer 2 and is dropped. Level 1's
        // candidate over B waits through layer 2 and lands at layer 3.
        SweepCase{"DropAtTheNextLevel",
                  {{kA}, {kA}, {kA}, {kA, kB}, {kA, kB}},
                  {{0, {{50000, 50000}, {550000, 50000}}}, {2500, {{550000, 60000}}}},
                  {{0, 0, 50000, 50000, 1000}, {3, 1, 550000, 60000, 4000}}},
        // Two levels reached by one layer (z 2000): both lists stay active
        // for that layer and land there.
        SweepCase{"TwoLevelsInOneLayer",
                  {{kB}, {kA}, {kA}},
                  {{1200, {{10000, 10000}}}, {1500, {{20000, 20000}}}},
                  {{1, 0, 10000, 10000, 2000}, {1, 0, 20000, 20000, 2000}}},
        // Three: the lowest is dropped, the two upper ones land.
        SweepCase{"ThreeLevelsInOneLayer",
                  {{kB}, {kA}, {kA}},
                  {{1200, {{10000, 10000}}}, {1500, {{20000, 20000}}}, {1800, {{30000, 30000}}}},
                  {{1, 0, 20000, 20000, 2000}, {1, 0, 30000, 30000, 2000}}},
        // Candidates of one row across two islands and a hole, in row order.
        SweepCase{"OneRowAcrossIslandsAndAHole",
                  {{kA, Hole(40000, 40000, 60000, 60000), kB}, {}},
                  {{0, {{0, 50000}, {50000, 50000}, {60000, 50000}, {550000, 50000}, {700000, 50000}}}},
                  {{0, 0, 0, 50000, 1000}, {0, 0, 60000, 50000, 1000}, {0, 1, 550000, 50000, 1000}}},
        // A layer without any section places nothing: its candidates wait.
        SweepCase{"EmptyLayerKeepsCandidatesActive",
                  {{kB}, {}, {kA}},
                  {{0, {{1000, 1000}}}},
                  {{2, 0, 1000, 1000, 3000}}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.Name); });

// A rotated lattice: the test is made in the lattice frame and the placed
// candidates carry part coordinates.
TEST(ReinforcementSweep, RotatedSceneTestsInTheLatticeFrame) {
  // A thin bar along y in the machine frame; the lattice frame is turned
  // by 30 degrees about the bar's centre (50000, 500000).
  StackPart stack({{Rect(40000, 0, 60000, 1000000)}, {}});
  ASSERT_NE(stack.Part, nullptr);
  MMultipleSharedDataWrapper parts;
  ASSERT_TRUE(parts.AddPart(stack.Part.get(), false));

  const double a = 30 * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a);
  const double sx = -50000, sy = -500000;
  MReinforcementData data;
  const double rotation[12] = {c,  s, sx * c + sy * s, -s, c, -sx * s + sy * c,
                               c, -s, -sx,             s,  c, -sy};
  std::copy(rotation, rotation + 12, data.Rotation);
  const auto toLattice = [&](double x, double y) {
    return XY{static_cast<int32_t>(std::trunc(c * x + s * y + rotation[2])),
              static_cast<int32_t>(std::trunc(-s * x + c * y + rotation[5]))};
  };
  // In the bar at 300 mm, beside it at 700 mm, and a point whose lattice
  // coordinates lie inside the bar's machine position but which is not in
  // the bar.
  const XY in = toLattice(50000, 300000);
  const XY out = toLattice(90000, 700000);
  const XY decoy = {50000, 300000};
  data.Levels.resize(1);
  std::vector<XY> points = {in, out, decoy};
  std::sort(points.begin(), points.end(), [](const XY& l, const XY& r) {
    return std::tie(l.second, l.first) < std::tie(r.second, r.first);
  });
  for (const XY& p : points) {
    MSupportPoint& candidate = data.Levels[0].Candidates.AppendNew();
    candidate.X = p.first;
    candidate.Y = p.second;
  }
  EXPECT_TRUE(SweepReinforcementLayers(parts, data));
  const std::vector<Landed> landed = LandedIn(*stack.Part);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_NEAR(landed[0].X, 50000, 1);
  EXPECT_NEAR(landed[0].Y, 300000, 1);
  EXPECT_EQ(landed[0].Z, 1000);
}

// Islands by hand: one island per rectangle layer, its marks set when told.
void SetOneIslandPerLayer(MSharedData& part) {
  for (MSharedDataLayer& layer : part.Layers()) {
    layer.Islands.clear();
    layer.Islands.emplace_back();
    layer.ContourMap = {0};
  }
}

// A second part starts at global layer 3: the sweep gathers layer 2 only
// after that part's layer 3 has its islands.
TEST(ReinforcementSweep, WaitsForTheIslandsOfTheLayerAbove) {
  StackPart lower({{kA}, {kA}, {kA}, {kA}, {kA}}, false);
  StackPart upper({{kB}, {kB}}, false, {4000, 5000});
  ASSERT_NE(lower.Part, nullptr);
  ASSERT_NE(upper.Part, nullptr);
  SetOneIslandPerLayer(*lower.Part);
  SetOneIslandPerLayer(*upper.Part);
  MMultipleSharedDataWrapper parts;
  ASSERT_TRUE(parts.AddPart(lower.Part.get(), false));
  ASSERT_TRUE(parts.AddPart(upper.Part.get(), false));
  ASSERT_EQ(parts.LayerCount(), 5u);
  lower.Part->MarkAllLayersReady(ReadyIslands);

  MReinforcementData data = Levels({{0, {{550000, 50000}}}});
  ScopedAbortRequest guard(false);
  auto sweep = std::async(std::launch::async, [&] { return SweepReinforcementLayers(parts, data); });
  // Layers 0 and 1 do not depend on the upper part.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!lower.Part->Layers()[1].IsReady(ReadyReinforcementSwept) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(lower.Part->Layers()[1].IsReady(ReadyReinforcementSwept));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(lower.Part->Layers()[2].IsReady(ReadyReinforcementSwept));
  upper.Part->MarkAllLayersReady(ReadyIslands);
  if (sweep.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    guard.Raise();
    FAIL() << "the sweep did not end";
  }
  EXPECT_TRUE(sweep.get());
  EXPECT_TRUE(AllSwept(*lower.Part));
  EXPECT_TRUE(AllSwept(*upper.Part));
  // The candidate waited for the upper part and landed in its first layer
  // (island 1 of the merged layer: the upper part's island 0).
  EXPECT_EQ(LandedIn(*upper.Part), (std::vector<Landed>{{0, 0, 550000, 50000, 4000}}));
}

// An abort while the sweep waits ends it with every layer marked.
TEST(ReinforcementSweep, AbortMarksEveryLayer) {
  StackPart stack({{kA}, {kA}, {kA}, {kA}}, false);
  ASSERT_NE(stack.Part, nullptr);
  SetOneIslandPerLayer(*stack.Part);
  stack.Part->Layers()[0].MarkReady(ReadyIslands);
  stack.Part->Layers()[1].MarkReady(ReadyIslands);
  MMultipleSharedDataWrapper parts;
  ASSERT_TRUE(parts.AddPart(stack.Part.get(), false));
  MReinforcementData data = Levels({{0, {{50000, 50000}}}});

  ScopedAbortRequest abort(false);
  auto sweep = std::async(std::launch::async, [&] { return SweepReinforcementLayers(parts, data); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stack.Part->Layers()[0].IsReady(ReadyReinforcementSwept) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  abort.Raise();
  ASSERT_EQ(sweep.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(sweep.get());
  EXPECT_TRUE(AllSwept(*stack.Part));
  // The candidate placed before the abort stays.
  EXPECT_EQ(LandedIn(*stack.Part), (std::vector<Landed>{{0, 0, 50000, 50000, 1000}}));
}

}  // namespace
}  // namespace Vorpex
