// The reachable-border file: the contour steps with corner marks (growth,
// simplification, corner thinning) on contours made by hand, and the file
// written for sliced plates and read back by height.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/ReachableGrowth.h"
#include "lattice/tests/support/ClassificationFixtures.h"
#include "lattice/tests/support/GridFixtures.h"
#include "lattice/tests/support/SlicedParts.h"
#include "platform/Abort.h"
#include "points/ReinforcementAnalysis.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using detail::CornerMark;
using detail::SetCornerMark;
using testing::Rectangle;
using testing::Rings;
using testing::ScopedLatticeGlobals;
using testing::SetBaseParameters;
using testing::SlicedParts;
using testing::XY;

using MarkedPoints = std::vector<std::tuple<int32_t, int32_t, int>>;

void Load(BorderContour& c, const MarkedPoints& points) {
  for (auto [x, y, mark] : points) SetCornerMark(*c.AppendPoint(x, y, nullptr), static_cast<uint8_t>(mark));
}

MarkedPoints Read(const BorderContour& c) {
  MarkedPoints out;
  const BorderPoint* p = c.FirstPoint;
  for (uint32_t i = 0; i < c.PointCount; ++i, p = p->Next) out.emplace_back(p->X, p->Y, CornerMark(*p));
  return out;
}

// ---- Growth ----

struct GrowthCase {
  const char* Name;
  MarkedPoints Input;
  int32_t E;
  int Steps;
  MarkedPoints Expected;
};

std::ostream& operator<<(std::ostream& os, const GrowthCase& c) { return os << c.Name; }

class GrowthTable : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(GrowthTable, GrowsWhereTheCornersAreMarked) {
  const GrowthCase& c = GetParam();
  BorderContour contour;
  Load(contour, c.Input);
  for (int i = 0; i < c.Steps; ++i) detail::GrowContour(contour, c.E);
  EXPECT_EQ(Read(contour), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    ReachableBorder, GrowthTable,
    ::testing::Values(
        // A node square of half side e grows by e per step on every side.
        GrowthCase{"NodeSquareOnce",
                   {{100, -100, 1}, {-100, -100, 2}, {-100, 100, 3}, {100, 100, 4}},
                   100,
                   1,
                   {{200, -200, 1}, {-200, -200, 2}, {-200, 200, 3}, {200, 200, 4}}},
        GrowthCase{"NodeSquareThreeTimes",
                   {{100, -100, 1}, {-100, -100, 2}, {-100, 100, 3}, {100, 100, 4}},
                   100,
                   3,
                   {{400, -400, 1}, {-400, -400, 2}, {-400, 400, 3}, {400, 400, 4}}},
        // Unmarked points never move.
        GrowthCase{"UnmarkedRectangleStays",
                   {{50, 0, 0}, {0, 0, 0}, {0, 50, 0}, {50, 50, 0}},
                   7,
                   2,
                   {{50, 0, 0}, {0, 0, 0}, {0, 50, 0}, {50, 50, 0}}},
        // A square whose top right corner a part has cut: the marked sides
        // move out, the cut stays and gets a step back to its old place.
        GrowthCase{"CornerCutByAPart",
                   {{10, -10, 1}, {-10, -10, 2}, {-10, 10, 3}, {5, 10, 0}, {10, 5, 0}},
                   2,
                   1,
                   {{10, -12, 1}, {-12, -12, 2}, {-12, 12, 3}, {5, 12, 0}, {5, 10, 0}, {10, 5, 0}}},
        // A corner marked 1 whose side runs toward +x is turned into 3 and
        // moves up; its unmarked successor follows and leaves a step.
        GrowthCase{"MarkTurnedByItsSide",
                   {{0, 0, 1}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                   2,
                   1,
                   {{0, 2, 3}, {10, 2, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}},
        // A corner on the line of its unmarked predecessor moves along that
        // line; the side it starts moves out and steps back at its end.
        GrowthCase{"CornerOnItsPredecessorsLineMoves",
                   {{0, 0, 0}, {0, 10, 0}, {10, 10, 4}, {10, 0, 0}},
                   3,
                   1,
                   {{0, 0, 0}, {0, 10, 0}, {13, 10, 4}, {13, 0, 0}, {10, 0, 0}}},
        // A corner off that line stays, unmarked, and a moving copy of it
        // takes the mark.
        GrowthCase{"CornerOffItsPredecessorsLineSplits",
                   {{0, 0, 0}, {10, 10, 4}, {10, 0, 0}},
                   3,
                   1,
                   {{0, 0, 0}, {10, 10, 0}, {13, 10, 4}, {13, 0, 0}, {10, 0, 0}}}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.Name); });

// ---- Simplification ----

struct SimplifyCase {
  const char* Name;
  MarkedPoints Input;
  int32_t E;
  MarkedPoints Expected;
};

std::ostream& operator<<(std::ostream& os, const SimplifyCase& c) { return os << c.Name; }

class SimplifyTable : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(SimplifyTable, DropsPointsOnTheChordAndPassesTheirMarksOn) {
  const SimplifyCase& c = GetParam();
  BorderContour contour;
  Load(contour, c.Input);
  detail::SimplifyMarkedContour(contour, c.E);
  EXPECT_EQ(Read(contour), c.Expected);
}

const MarkedPoints kSquareAfterSimplify = {{0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}};

INSTANTIATE_TEST_SUITE_P(
    ReachableBorder, SimplifyTable,
    ::testing::Values(
        SimplifyCase{"CollinearMiddleGoes",
                     {{0, 0, 0}, {500, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}},
                     100,
                     kSquareAfterSimplify},
        // The tolerance is 5 units (0.0005 mm): exactly 5 off the chord stays.
        SimplifyCase{"FiveUnitsOffStays",
                     {{0, 0, 0}, {500, 5, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}},
                     100,
                     {{0, 0, 0}, {500, 5, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}}},
        // More than a unit off: held back, removed after the walk.
        SimplifyCase{"FourUnitsOffGoesAtTheEnd",
                     {{0, 0, 0}, {500, 4, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}},
                     100,
                     kSquareAfterSimplify},
        // A corner between unmarked points stays unless it lies within e of
        // its predecessor; then the predecessor takes its mark.
        SimplifyCase{"MarkedPointFarFromItsPredecessorStays",
                     {{0, 0, 0}, {500, 0, 4}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}},
                     100,
                     {{0, 0, 0}, {500, 0, 4}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}}},
        SimplifyCase{"MarkedPointNearItsPredecessorPassesItsMark",
                     {{0, 0, 0}, {50, 0, 4}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}},
                     100,
                     {{0, 0, 4}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}}},
        // A repeated point merges into one, unmarked when either was.
        SimplifyCase{"CoincidentPointsMerge",
                     {{0, 0, 0}, {0, 0, 2}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}},
                     100,
                     kSquareAfterSimplify}),
    [](const ::testing::TestParamInfo<SimplifyCase>& info) { return std::string(info.param.Name); });

TEST(ReachableBorder, ThinningCutsTheCornerWhereDiagonalMarksMeet) {
  BorderContour contour;
  Load(contour, {{0, 0, 1}, {10, 0, 3}, {10, 10, 4}, {0, 10, 4}});
  detail::ThinCornersContour(contour);
  EXPECT_EQ(Read(contour), (MarkedPoints{{0, 0, 1}, {10, 10, 4}, {0, 10, 4}}));
}

// ---- The file ----

// Contours as point lists, each started at its smallest (x, y), sorted, so
// that borders compare whatever point a reader starts from.
std::vector<std::vector<XY>> Canonical(const Border& border) {
  std::vector<std::vector<XY>> out;
  for (const BorderContour* c = border.FirstContour; c != nullptr; c = c->Next) {
    std::vector<XY> ring;
    const BorderPoint* p = c->FirstPoint;
    for (uint32_t i = 0; i < c->PointCount; ++i, p = p->Next) ring.emplace_back(p->X, p->Y);
    std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
    out.push_back(ring);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A 20 x 20 mm plate, 20 layers of 0.1 mm from bottom on.
Rings Plate() { return {Rectangle(900000, 900000, 1100000, 1100000)}; }

// A lattice initiated with reinforcement data over a sliced plate.
struct PlateLattice {
  explicit PlateLattice(int32_t bottom, double rotation = 0.0)
      : parts(std::vector<Rings>(20, Plate()), bottom, 1000) {
    SetBaseParameters(grid);
    if (rotation != 0.0) {
      grid.SetGridParameters(40000, testing::Degrees(45), 4000, 3000, 5, 2, 1, 2000, 3, rotation, 0,
                             testing::Degrees(60));
    }
    ok = parts.Ok() && grid.InitiateGrid(parts.Wrapper(), &data);
  }

  ScopedLatticeGlobals globals;
  SlicedParts parts;
  MDiamondGrid grid;
  MReinforcementData data;
  bool ok = false;
};

// The grid rectangle of the plate lattices (17 x 17 nodes of 2 mm from
// 84 mm), clockwise, and the plate shrunk by half the beam, a hole.
const std::vector<XY> kGridRectangle = {{840000, 840000}, {840000, 1180000}, {1180000, 1180000}, {1180000, 840000}};
const std::vector<XY> kPlateHole = {{900500, 900500}, {1099500, 900500}, {1099500, 1099500}, {900500, 1099500}};

std::vector<std::vector<XY>> Query(MDiamondGrid& grid, int32_t z) {
  Border out;
  EXPECT_TRUE(grid.QueryReachableBorder(out, z));
  return Canonical(out);
}

// One level: the area is the grid rectangle, its corners unmarked, minus
// every plate layer read so far (the plate starts at layer 11).
TEST(ReachableBorder, OneLevelWritesTheGridRectangleMinusThePartsSoFar) {
  PlateLattice plate(11000);
  ASSERT_TRUE(plate.ok);
  ASSERT_EQ(plate.grid.LevelCount, 1u);
  ASSERT_EQ(plate.grid.LayersPerPitch, 20u);
  Platform::testing::TempFolder dir;
  ASSERT_TRUE(plate.grid.WriteReachableBorderFile(plate.parts.Wrapper(), dir.Path().wstring()));
  EXPECT_EQ(plate.grid.Result, LatticeResultOk);

  // A private file "grb..." in the folder handed in.
  const std::filesystem::path file(plate.grid.ReachableBorderPath);
  EXPECT_EQ(file.parent_path(), dir.Path());
  EXPECT_EQ(file.filename().string().rfind("grb", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  for (int32_t j = 0; j < 20; ++j) {
    std::vector<std::vector<XY>> expected = {kGridRectangle};
    if (j >= 11) expected.push_back(kPlateHole);
    EXPECT_EQ(Query(plate.grid, 1000 * j), expected) << "layer " << j;
  }
}

TEST(ReachableBorder, QueriesByHeight) {
  PlateLattice plate(11000);
  ASSERT_TRUE(plate.ok);
  MDiamondGrid& grid = plate.grid;
  Border out;
  // No file yet: false and empty.
  out.AddContour()->AppendPoint(1, 2, nullptr);
  EXPECT_FALSE(grid.QueryReachableBorder(out, 0));
  EXPECT_EQ(out.ContourCount, 0);

  Platform::testing::TempFolder dir;
  ASSERT_TRUE(grid.WriteReachableBorderFile(plate.parts.Wrapper(), dir.Path().wstring()));
  const std::vector<std::vector<XY>> withHole = {kGridRectangle, kPlateHole};
  // The last layer, twice (the second from the cached layer), then a z
  // between layers (the lower one) and the layers on both ends of the range.
  EXPECT_EQ(Query(grid, 19000), withHole);
  EXPECT_EQ(Query(grid, 19000), withHole);
  EXPECT_EQ(Query(grid, 11500), withHole);
  EXPECT_EQ(Query(grid, 10999), (std::vector<std::vector<XY>>{kGridRectangle}));
  EXPECT_EQ(Query(grid, 0), (std::vector<std::vector<XY>>{kGridRectangle}));
  // Out of range: true and empty.
  EXPECT_TRUE(Query(grid, -1000).empty());
  EXPECT_TRUE(Query(grid, 20000).empty());
  EXPECT_EQ(Query(grid, 19000), withHole);
}

TEST(ReachableBorder, TheLatticeRemovesItsFile) {
  Platform::testing::TempFolder dir;
  std::filesystem::path file;
  {
    PlateLattice plate(11000);
    ASSERT_TRUE(plate.ok);
    ASSERT_TRUE(plate.grid.WriteReachableBorderFile(plate.parts.Wrapper(), dir.Path().wstring()));
    Border out;
    ASSERT_TRUE(plate.grid.QueryReachableBorder(out, 0));  // the reader holds it open
    file = plate.grid.ReachableBorderPath;
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// From the third array on, the area is what grew from the previous array's
// contact nodes: nothing far below the plate, a ring around its rim just
// below it, and from the plate's first layer on, no point inside the plate
// shrunk by half the beam.
TEST(ReachableBorder, HigherArraysGrowFromTheContactNodes) {
  PlateLattice plate(121000);
  ASSERT_TRUE(plate.ok);
  ASSERT_EQ(plate.grid.LevelCount, 7u);
  Platform::testing::TempFolder dir;
  ASSERT_TRUE(plate.grid.WriteReachableBorderFile(plate.parts.Wrapper(), dir.Path().wstring()));
  EXPECT_EQ(Query(plate.grid, 39000), (std::vector<std::vector<XY>>{kGridRectangle}));
  for (int32_t z : {40000, 80000, 119000}) EXPECT_TRUE(Query(plate.grid, z).empty()) << z;
  for (int32_t z : {121000, 130000, 139000}) {
    Border out;
    ASSERT_TRUE(plate.grid.QueryReachableBorder(out, z));
    ASSERT_EQ(out.ContourCount, 2) << z;
    // The rim of the plate is reachable, its inside is not.
    int inside = 0, rim = 0;
    for (const BorderContour* c = out.FirstContour; c != nullptr; c = c->Next) {
      const int at = c->ClassifyPoint(1000000, 1000000);
      const int near = c->ClassifyPoint(900200, 1000000);
      inside += at == 1 ? (c->Orientation ? 1 : -1) : 0;
      rim += near == 1 ? (c->Orientation ? 1 : -1) : 0;
    }
    EXPECT_EQ(inside, 0) << z;
    EXPECT_EQ(rim, 1) << z;
  }
  // The ring widens by e (w / N = 1000) per layer.
  const auto outer = [&](int32_t z) { return Query(plate.grid, z).front().front(); };
  EXPECT_EQ(outer(131000).first, outer(130000).first - 1000);
}

// The file reads the contact nodes as the initiation left them: changing
// the cells afterwards (as the classification thread does) changes nothing.
TEST(ReachableBorder, ReadsTheContactNodesFromItsCopy) {
  PlateLattice first(121000);
  ASSERT_TRUE(first.ok);
  Platform::testing::TempFolder dir;
  ASSERT_TRUE(first.grid.WriteReachableBorderFile(first.parts.Wrapper(), dir.Path().wstring()));
  std::vector<std::vector<std::vector<XY>>> expected;
  for (int32_t z = 100000; z < 140000; z += 1000) expected.push_back(Query(first.grid, z));

  PlateLattice second(121000);
  ASSERT_TRUE(second.ok);
  for (Cell* level : second.grid.LevelCells) {
    for (uint64_t i = 0; i < second.grid.CellsPerLevel; ++i) level[i].Bits ^= Cell::InteriorNode;
  }
  ASSERT_TRUE(second.grid.WriteReachableBorderFile(second.parts.Wrapper(), dir.Path().wstring()));
  for (int32_t z = 100000, i = 0; z < 140000; z += 1000, ++i) EXPECT_EQ(Query(second.grid, z), expected[i]) << z;
}

// A rotated lattice computes in its own frame and writes the machine frame:
// the hole is the plate where the plate is.
TEST(ReachableBorder, RotatedLatticeWritesTheMachineFrame) {
  PlateLattice plate(11000, testing::Degrees(30));
  ASSERT_TRUE(plate.ok);
  ASSERT_TRUE(plate.grid.Rotated);
  Platform::testing::TempFolder dir;
  ASSERT_TRUE(plate.grid.WriteReachableBorderFile(plate.parts.Wrapper(), dir.Path().wstring()));
  const std::vector<std::vector<XY>> layer = Query(plate.grid, 15000);
  ASSERT_EQ(layer.size(), 2u);
  // The hole: the plate shrunk by half the beam, give or take the
  // truncations of two rotations.
  // The hole is the contour that lies furthest in.
  int32_t minX = INT32_MIN, maxX = 0, minY = 0, maxY = 0;
  for (const std::vector<XY>& ring : layer) {
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (const XY& p : ring) {
      x0 = std::min(x0, p.first);
      x1 = std::max(x1, p.first);
      y0 = std::min(y0, p.second);
      y1 = std::max(y1, p.second);
    }
    if (x0 > minX) std::tie(minX, maxX, minY, maxY) = std::tie(x0, x1, y0, y1);
  }
  EXPECT_NEAR(minX, 900500, 3);
  EXPECT_NEAR(maxX, 1099500, 3);
  EXPECT_NEAR(minY, 900500, 3);
  EXPECT_NEAR(maxY, 1099500, 3);
}

// Two threads that query every layer under the process-wide lock get what
// one thread gets.
TEST(ReachableBorder, ThreadsQueryingUnderTheLockGetTheSameBorders) {
  PlateLattice plate(121000);
  ASSERT_TRUE(plate.ok);
  Platform::testing::TempFolder dir;
  ASSERT_TRUE(plate.grid.WriteReachableBorderFile(plate.parts.Wrapper(), dir.Path().wstring()));
  std::vector<std::vector<std::vector<XY>>> alone;
  for (int32_t z = 0; z < 140000; z += 1000) alone.push_back(Query(plate.grid, z));

  std::vector<std::vector<std::vector<XY>>> seen[2];
  {
    const auto run = [&](int t) {
      // One thread walks up, the other down, so the cached layer changes
      // between their calls.
      for (int32_t n = 0; n < 140; ++n) {
        const int32_t z = 1000 * (t == 0 ? n : 139 - n);
        Border out;
        {
          std::lock_guard<std::mutex> lock(ReachableBorderQueryMutex());
          plate.grid.QueryReachableBorder(out, z);
        }
        seen[t].push_back(Canonical(out));
      }
    };
    std::jthread a(run, 0), b(run, 1);
  }
  std::reverse(seen[1].begin(), seen[1].end());
  EXPECT_EQ(seen[0], alone);
  EXPECT_EQ(seen[1], alone);
}

// ---- Failures ----

class UnwritableFolder : public ::testing::TestWithParam<const char*> {};

TEST_P(UnwritableFolder, FailsWithResult21AndNoFile) {
  PlateLattice plate(11000);
  ASSERT_TRUE(plate.ok);
  Platform::testing::TempFolder dir;
  std::string folder = GetParam();
  if (folder == "<file>") {
    folder = (dir.Path() / "plain").string();
    std::ofstream(folder) << "x";
  } else if (folder == "<missing>") {
    folder = (dir.Path() / "missing").string();
  }
  EXPECT_FALSE(plate.grid.WriteReachableBorderFile(plate.parts.Wrapper(), std::wstring(folder.begin(), folder.end())));
  EXPECT_EQ(plate.grid.Result, 21);
  EXPECT_TRUE(plate.grid.ReachableBorderPath.empty());
  Border out;
  EXPECT_FALSE(plate.grid.QueryReachableBorder(out, 15000));
}

INSTANTIATE_TEST_SUITE_P(ReachableBorder, UnwritableFolder, ::testing::Values("", "<missing>", "<file>"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           return name.empty() ? std::string("Empty") : name.substr(1, name.size() - 2);
                         });

// A file that cannot take the layers (the file size limit is reached while
// the layers are written) fails as well, and leaves nothing behind.
TEST(ReachableBorder, FailedWriteLeavesNoFile) {
  PlateLattice plate(11000);
  ASSERT_TRUE(plate.ok);
  Platform::testing::TempFolder dir;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1024;
  const sighandler_t previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = plate.grid.WriteReachableBorderFile(plate.parts.Wrapper(), dir.Path().wstring());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(plate.grid.Result, 21);
  EXPECT_TRUE(plate.grid.ReachableBorderPath.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// ---- Beside the classification ----

// The job writes the file while the classification thread runs. On an
// abort both threads set Result; a file that fails sets it while the
// classification reads it.
struct BesideRow {
  const char* Name;
  bool Abort;
  bool Writable;
  int32_t Result;
};

void PrintTo(const BesideRow& row, std::ostream* out) { *out << row.Name; }

class BesideTheClassification : public ::testing::TestWithParam<BesideRow> {};

TEST_P(BesideTheClassification, ResultIsSharedWithTheClassificationThread) {
  const BesideRow& row = GetParam();
  std::unique_ptr<testing::PlateLattice> plate = testing::HoveringPlate();
  ASSERT_TRUE(plate->Ok());
  MDiamondGrid& grid = plate->Grid();
  Platform::testing::TempFolder dir;
  ScopedAbortRequest abort(row.Abort);
  // The job's classification thread body.
  std::thread classify([&] {
    if (grid.SetUpLattice(plate->Wrapper()) && grid.BuildCells()) grid.ClassifyConnections(false);
    grid.State = LatticeStateClassified;
  });
  MMultipleSharedDataWrapper copy(plate->Wrapper());
  const bool written = grid.WriteReachableBorderFile(copy, row.Writable ? dir.Path().wstring() : std::wstring());
  classify.join();
  EXPECT_FALSE(written);
  EXPECT_EQ(grid.Result, row.Result);
  EXPECT_TRUE(grid.ReachableBorderPath.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(ReachableBorder, BesideTheClassification,
                         ::testing::Values(BesideRow{"Abort", true, true, LatticeResultAborted},
                                           BesideRow{"UnwritableFolder", false, false, LatticeResultFileError}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
