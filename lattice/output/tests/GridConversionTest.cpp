// The walk over a finished lattice, seen through a recording generator on a
// hand-built 3 x 3 lattice with two cell arrays (levels 0 to 2), and the
// progress of every conversion driver on it.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "lattice/output/GridConversion.h"
#include "lattice/output/StlOutputFormat.h"
#include "lattice/output/tests/support/LevelFixtures.h"
#include "lattice/output/tests/support/SliceRecording.h"
#include "lattice/tests/support/GridFixtures.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

class RecordingGenerator final : public IDiamondGridConvertorOutput {
 public:
  void EmitFoundation(const ColumnRecord*, const MGridElementFlags& flags, uint8_t rigid) override {
    Events.push_back("foundation");
    FoundationFlags.assign(flags.Flags, flags.Flags + 2 * flags.CellCount);
    Rigid = rigid;
  }
  void EmitNode(const MGridNodeElement& n) override { Nodes.push_back({Level, n}); }
  void EmitColumn(const MGridColumnElement& c) override { Columns.push_back({Level, c}); }
  void EmitStrut(const MGridStrutElement& s) override { Struts.push_back({Level, s}); }
  void EmitWall(const MGridNodeElement&, const MGridNodeElement&, bool) override { ++Walls; }
  void EmitConnection(const MGridConnectionElement& c) override {
    Events.push_back(Names.at(c.Connection));
    Connections.push_back(c);
    if (OnConnection) OnConnection();
  }
  void PrepareTemplates() override { Events.push_back("templates"); }
  void FlushLevel() override {
    Events.push_back("flush " + std::to_string(Dimensions.LowerZ) + " " + std::to_string(Dimensions.UpperZ));
    ++Level;
    if (OnFlush) OnFlush();
  }
  void Finish() override { Events.push_back("finish"); }

  template <class T>
  struct AtLevel {
    int Level;
    T Element;
  };
  int Level = 0;
  std::function<void()> OnFlush;       // after a level's flush
  std::function<void()> OnConnection;  // after a connection
  std::map<const MConnection*, std::string> Names;
  std::vector<std::string> Events;
  std::vector<AtLevel<MGridNodeElement>> Nodes;
  std::vector<AtLevel<MGridColumnElement>> Columns;
  std::vector<AtLevel<MGridStrutElement>> Struts;
  std::vector<MGridConnectionElement> Connections;
  std::vector<uint8_t> FoundationFlags;
  int Walls = 0;
  uint8_t Rigid = 0;
};

// Level 0 at z 5000 over a platform at 0, pitch 10000, no members.
class GridConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SizeEmptyLevels(grid_);
    grid_.GridFoundation = 0;
  }
  Cell& At(uint64_t array, int column, int row) { return grid_.LevelCells[array][row * 3 + column]; }
  MUpwardsRegularConnection& Regular(std::vector<MConnectionPoint> points, const std::string& name) {
    grid_.RegularConnections.emplace_back();
    grid_.RegularConnections.back().Points = std::move(points);
    out_.Names[&grid_.RegularConnections.back()] = name;
    return grid_.RegularConnections.back();
  }

  MDiamondGrid grid_;
  RecordingGenerator out_;
};

TEST_F(GridConversionTest, FoldsCellMembersIntoNodesColumnsAndStrutsOfTheirLevels) {
  // Two struts crossing between columns 0 and 1 of row 1, a column at (1, 1)
  // and a y strut from (2, 0) of level 1 down to (2, 1) of level 0.
  At(0, 1, 1).Bits = Cell::EdgeMinusX | Cell::NodeVertical;
  At(0, 0, 1).Bits = Cell::EdgePlusX;
  At(0, 2, 0).Bits = Cell::EdgePlusY;
  ConvertGridCells(out_, grid_, nullptr);

  auto node = [&](int level, int column, int row) {
    for (const auto& n : out_.Nodes)
      if (n.Level == level && n.Element.Column == column && n.Element.Row == row) return n.Element;
    ADD_FAILURE() << "no node " << level << " " << column << " " << row;
    return MGridNodeElement{};
  };
  // Level 0: members leave upward.
  EXPECT_EQ(node(0, 0, 1).X, (MGridNodePlane{false, false, false, false, true, false}));
  EXPECT_EQ(node(0, 1, 1).X, (MGridNodePlane{false, false, false, true, false, true}));
  EXPECT_TRUE(node(0, 1, 1).Y.ColumnOut);
  EXPECT_EQ(node(0, 2, 1).Y, (MGridNodePlane{false, false, false, true, false, false}));
  // Level 1: they arrive.
  EXPECT_EQ(node(1, 1, 1).X, (MGridNodePlane{true, false, true, false, false, false}));
  EXPECT_EQ(node(1, 0, 1).X, (MGridNodePlane{false, true, false, false, false, false}));
  EXPECT_EQ(node(1, 2, 0).Y, (MGridNodePlane{false, true, false, false, false, false}));
  EXPECT_EQ(node(2, 1, 1), (MGridNodeElement{1, 1, {}, {}, false}));

  ASSERT_EQ(out_.Columns.size(), 1u);
  EXPECT_EQ(out_.Columns[0].Level, 1);
  EXPECT_EQ(out_.Columns[0].Element, (MGridColumnElement{1, 1, true, true}));
  // Struts in emission order (rows, then columns): (0,1) <- (1,1) crossed,
  // (1,1) <- (0,1) crossed, then (2,0) from (2,1).
  ASSERT_EQ(out_.Struts.size(), 3u);
  EXPECT_EQ(out_.Struts[0].Element, (MGridStrutElement{2, 1, false, false, 2, 0}));
  EXPECT_EQ(out_.Struts[1].Element, (MGridStrutElement{1, 1, true, false, 0, 1}));
  EXPECT_EQ(out_.Struts[2].Element, (MGridStrutElement{0, 1, true, true, 1, 1}));
  for (const auto& s : out_.Struts) EXPECT_EQ(s.Level, 1);
  EXPECT_EQ(out_.Walls, 0) << "no walls without MinimizePerforations";
  // Three levels of 9 nodes: levels 0 and 1 and the extra top level.
  EXPECT_EQ(out_.Nodes.size(), 27u);
}

TEST_F(GridConversionTest, ColumnWallsFollowTheStrutPlanesWithMinimizePerforations) {
  grid_.MinimizePerforations = 1;
  At(0, 1, 1).Bits = Cell::NodeVertical | Cell::EdgePlusX;  // column (1,1); an x strut arrives at its top
  At(0, 0, 0).Bits = Cell::NodeVertical;       // column (0,0) without struts keeps both walls
  At(0, 2, 2).Bits = Cell::NodeVertical;       // column (2,2) with a y strut leaving its foot
  At(0, 2, 1).Bits = Cell::EdgePlusY;
  ConvertGridCells(out_, grid_, nullptr);
  std::map<std::pair<int64_t, int64_t>, MGridColumnElement> columns;
  for (const auto& c : out_.Columns) columns[{c.Element.Column, c.Element.Row}] = c.Element;
  const auto at = [&](int64_t column, int64_t row) { return columns[std::make_pair(column, row)]; };
  EXPECT_EQ(at(1, 1), (MGridColumnElement{1, 1, true, false}));
  EXPECT_EQ(at(0, 0), (MGridColumnElement{0, 0, true, true}));
  EXPECT_EQ(at(2, 2), (MGridColumnElement{2, 2, false, true}));
  // Every node pairs once along its row and once along its column, per level.
  EXPECT_EQ(out_.Walls, 3 * 18);
}

TEST_F(GridConversionTest, ConnectionsGoOutByLowerEndWithInsertionOrderOnTies) {
  Regular({{0, 0, 30000}, {0, 0, 18000}}, "A");
  Regular({{5, 5, 30000}}, "single");
  Regular({{0, 0, 200000}, {0, 0, 100000}}, "D");
  grid_.VerticalConnections.emplace_back();
  grid_.VerticalConnections.back().Points = {{1, 1, 9000}, {1, 1, 3000}};
  out_.Names[&grid_.VerticalConnections.back()] = "B";
  grid_.DownwardsConnections.emplace_back();
  grid_.DownwardsConnections.back().Points = {{2, 2, 40000}, {2, 2, 18000}};
  out_.Names[&grid_.DownwardsConnections.back()] = "C";
  ConvertGridCells(out_, grid_, nullptr);
  const std::vector<std::string> expected = {"templates", "B", "flush 0 5000", "A", "C", "flush 5000 15000",
                                             "flush 15000 25000", "D", "finish"};
  EXPECT_EQ(out_.Events, expected);
}

TEST_F(GridConversionTest, ConnectionWidthsComeFromTheirLists) {
  MUpwardsRegularConnection& r = Regular({{0, 0, 30000}, {0, 0, 18000}}, "R");
  r.ContactHalfWidth = 11, r.StrutHalfWidth = 12, r.BottomContactHalfWidth = 13, r.HorizontalHalfHeight = 14;
  grid_.DownwardsConnections.emplace_back();
  MDownwardsConnection& d = grid_.DownwardsConnections.back();
  d.Points = {{2, 2, 40000}, {2, 2, 28000}};
  d.HalfWidth = 21, d.ContactHalfWidth = 22;
  out_.Names[&d] = "D";
  ConvertGridCells(out_, grid_, nullptr);
  ASSERT_EQ(out_.Connections.size(), 2u);
  EXPECT_EQ(out_.Connections[0].Upper, 11);
  EXPECT_EQ(out_.Connections[0].Middle, 12);
  EXPECT_EQ(out_.Connections[0].Lower, 13);
  EXPECT_EQ(out_.Connections[0].PadHalfHeight, 14);
  EXPECT_EQ(out_.Connections[1].Middle, 21);
  EXPECT_EQ(out_.Connections[1].Lower, 22);
  EXPECT_LT(out_.Connections[1].PadHalfHeight, 0) << "downward connections have no pad";
}

struct StartCase {
  int32_t Platform;
  int32_t Bottom;
  const char* FirstFlush;
};
class LevelStart : public GridConversionTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LevelStart, FirstLevelSpansFromThePlatformOrOneBelowIt) {
  grid_.EnvelopeMinZ = GetParam().Platform;
  grid_.LatticeBottomZ = GetParam().Bottom;
  ConvertGridCells(out_, grid_, nullptr);
  ASSERT_GE(out_.Events.size(), 2u);
  EXPECT_EQ(out_.Events[1], GetParam().FirstFlush);
}

INSTANTIATE_TEST_SUITE_P(Platform, LevelStart,
                         ::testing::Values(StartCase{0, 5000, "flush 0 5000"}, StartCase{7000, 7000, "flush 6999 7000"},
                                           StartCase{-3000, 0, "flush -3000 0"}));

TEST_F(GridConversionTest, GeneratorDimensionsDeriveBandsFromTheFoundationGap) {
  grid_.LatticeBottomZ = 40001;
  grid_.FoundationNotchHeight = 30000;
  grid_.HalfEdgeWidth = 1000;
  grid_.HalfEdgeThickness = 700;
  grid_.BeamDiameter = 1001;
  const MGeneratorDimensions d = GeneratorDimensionsOf(grid_);
  EXPECT_EQ(d.FoundationHalfGap, 20000);
  EXPECT_EQ(d.NotchBandHeight, 5000);
  EXPECT_EQ(d.HalfBeam, 500);
  EXPECT_EQ(d.RigidHalfWidth, 700);
  EXPECT_EQ(d.EdgeWidth, 2000);
  EXPECT_EQ(d.RigidBandHeight, 2000);
  grid_.FoundationNotchHeight = 39000;
  EXPECT_EQ(GeneratorDimensionsOf(grid_).NotchBandHeight, 2000) << "never below the edge width";
}

TEST_F(GridConversionTest, FoundationSeesTheLowestLevelWithItsFoundationFlag) {
  grid_.GridFoundation = 1;
  grid_.RigidFoundationStart = 1;
  At(0, 1, 1).Bits = Cell::NodeVertical;
  ConvertGridCells(out_, grid_, nullptr);
  ASSERT_EQ(out_.Events[1], "foundation");
  ASSERT_EQ(out_.FoundationFlags.size(), 18u);
  for (int e = 0; e < 9; ++e) {
    const uint8_t column = e == 4 ? (MGridElementFlags::ColumnOutX | MGridElementFlags::ColumnOutY) : 0;
    EXPECT_EQ(out_.FoundationFlags[2 * e + 1], MGridElementFlags::FoundationBelow | column) << e;
  }
  EXPECT_EQ(out_.Rigid, 1);
  for (const auto& n : out_.Nodes) EXPECT_EQ(n.Element.FoundationBelow, n.Level == 0);
}

// An aborted run's output is discarded: the walk stops where it sees the
// flag, draws nothing above, and still finishes the files.
TEST_F(GridConversionTest, AnAbortBeforeTheWalkDrawsNoConnectionAndFinishes) {
  Regular({{0, 0, 30000}, {0, 0, 18000}}, "A");
  Regular({{0, 0, 200000}, {0, 0, 100000}}, "D");
  ScopedAbortRequest abort;
  QztProgressNode progress(2);
  ConvertGridCells(out_, grid_, &progress);
  const std::vector<std::string> expected = {"templates", "flush 0 5000", "finish"};
  EXPECT_EQ(out_.Events, expected);
  EXPECT_NEAR(progress.Percent.load(), 50.0, 1e-9) << "its slot of weight 1/2 is complete";
}

// Raised at level 1's flush: the extra level (which would draw B) and the
// connections above the lattice (D) are left out.
TEST_F(GridConversionTest, AnAbortAtALevelsFlushLeavesOutTheLevelsAndConnectionsAbove) {
  Regular({{0, 0, 30000}, {0, 0, 18000}}, "A");
  Regular({{0, 0, 40000}, {0, 0, 30000}}, "B");
  Regular({{0, 0, 200000}, {0, 0, 100000}}, "D");
  ScopedAbortRequest abort(false);
  out_.OnFlush = [&] {
    if (out_.Level == 2) abort.Raise();
  };
  ConvertGridCells(out_, grid_, nullptr);
  const std::vector<std::string> expected = {"templates", "flush 0 5000", "A", "flush 5000 15000", "finish"};
  EXPECT_EQ(out_.Events, expected);
}

// Thousands of connections above the lattice's levels, drawn after the
// level loop: the walk stops within a few hundred of the flag.
TEST_F(GridConversionTest, AnAbortAmongManyConnectionsStopsWithinAFewHundred) {
  constexpr int kCount = 5000;
  for (int k = 0; k < kCount; ++k) Regular({{0, 0, 200000 + k}, {0, 0, 100000 + k}}, "C");
  ScopedAbortRequest abort(false);
  out_.OnConnection = [&] {
    if (out_.Connections.size() == 1000) abort.Raise();
  };
  ConvertGridCells(out_, grid_, nullptr);
  EXPECT_GE(out_.Connections.size(), 1000u);
  EXPECT_LE(out_.Connections.size(), 1000u + 256u);
  EXPECT_EQ(out_.Events.back(), "finish");
}

// A strut from a border cell outward would address a node outside the
// level: the walk leaves it out (no strut, node or column beyond the
// lattice's 3 x 3 nodes), draws the rest and returns its code.
struct OffGridRow {
  const char* Name;
  uint64_t Array;
  int Column, Row;
  uint64_t Bits;
  std::size_t Struts;  // drawn: the strut of (1, 1) and those of Bits on the grid
};
void PrintTo(const OffGridRow& row, std::ostream* out) { *out << row.Name; }
class OffGridStruts : public GridConversionTest, public ::testing::WithParamInterface<OffGridRow> {};

TEST_P(OffGridStruts, AreLeftOutAndFailTheConversion) {
  const OffGridRow& row = GetParam();
  At(row.Array, 1, 1).Bits = Cell::NodeVertical | Cell::EdgePlusX;  // drawn as ever
  At(row.Array, row.Column, row.Row).Bits |= row.Bits;
  EXPECT_EQ(ConvertGridCells(out_, grid_, nullptr), kConversionStrutOffGrid);
  const auto inside = [](int64_t column, int64_t row) { return column >= 0 && column < 3 && row >= 0 && row < 3; };
  EXPECT_EQ(out_.Struts.size(), row.Struts);
  for (const auto& t : out_.Struts) {
    EXPECT_TRUE(inside(t.Element.LowerColumn, t.Element.LowerRow));
    EXPECT_TRUE(inside(t.Element.UpperColumn, t.Element.UpperRow));
  }
  EXPECT_EQ(out_.Columns.size(), 1u);
  for (const auto& n : out_.Nodes) EXPECT_TRUE(inside(n.Element.Column, n.Element.Row));
  EXPECT_EQ(out_.Nodes.size(), 27u);
}

INSTANTIATE_TEST_SUITE_P(
    Borders, OffGridStruts,
    ::testing::Values(OffGridRow{"minus_x_in_column_0", 0, 0, 1, Cell::EdgeMinusX, 1},
                      OffGridRow{"plus_x_in_the_last_column", 1, 2, 1, Cell::EdgePlusX, 1},
                      OffGridRow{"minus_y_in_row_0", 0, 1, 0, Cell::EdgeMinusY, 1},
                      OffGridRow{"plus_y_in_the_last_row_beside_one_on_it", 1, 2, 2,
                                 Cell::EdgePlusY | Cell::EdgeMinusX, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(GridConversionTest, ALatticeOnItsGridConvertsWithoutFault) {
  At(0, 0, 0).Bits = Cell::EdgePlusX | Cell::EdgePlusY;
  At(1, 2, 2).Bits = Cell::EdgeMinusX | Cell::EdgeMinusY | Cell::NodeVertical;
  EXPECT_EQ(ConvertGridCells(out_, grid_, nullptr), 0);
  EXPECT_EQ(out_.Struts.size(), 4u);
}

TEST_F(GridConversionTest, ProgressReachesItsSlotWeight) {
  QztProgressNode progress(1);
  ConvertGridCells(out_, grid_, &progress);
  EXPECT_GE(progress.Percent.load(), 100.0);
}

// ---- Progress of the drivers ----

// A node without parent that records every move of its percent.
class RecordingNode final : public QztProgressNode {
 public:
  RecordingNode() : QztProgressNode(1) {}
  void OnProgressChanged(int32_t percent) override { Moves.push_back(percent); }
  std::vector<int32_t> Moves;
};

struct ProgressRow {
  const char* Name;
  bool Beams;  // an edge thickness: closed struts, else walls
  std::function<void(const MDiamondGrid&, QztProgressNode*, const Platform::testing::TempFolder&)> Convert;
  bool ByLayer;  // the format reports each layer it writes
};

void PrintTo(const ProgressRow& row, std::ostream* out) { *out << row.Name; }

void ToStl(const MDiamondGrid& grid, QztProgressNode* node, const Platform::testing::TempFolder&) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    MStlBinaryWriter writer(f, 1.0, false);
    ConvertGridToStl(writer, nullptr, grid, node);
  }
  std::fclose(f);
}

void ToSliceFile(const MDiamondGrid& grid, QztProgressNode* node, const Platform::testing::TempFolder& dir) {
  testing::RecordingSliceIO writer(dir);
  ConvertGridToSingleSliceFile(writer, nullptr, grid, node, 1);
}

void ToSliceFiles(const MDiamondGrid& grid, QztProgressNode* node, const Platform::testing::TempFolder& dir) {
  testing::RecordingSplit split(dir);
  ConvertGridToMultipleSliceFiles(*split.Writers[0], *split.Writers[1], split.Connections, nullptr, grid, node, 1);
}

class ConversionProgress : public ::testing::TestWithParam<ProgressRow> {};

// The slot follows the height written, from the platform (z 0) to one pitch
// over the top level (35000): the STL format writes at the level flushes
// (5000, 15000, 25000), the slice formats report every layer (one per
// 1000), so a level is many steps. The end completes the slot.
TEST_P(ConversionProgress, RisesWithTheHeightWritten) {
  const ProgressRow& row = GetParam();
  MDiamondGrid grid;
  testing::SizeEmptyLevels(grid);
  grid.NodeHalfHeight = 1500;
  grid.StrutHalfSpan = 2500;
  grid.StrutRise = 1000;
  if (row.Beams) grid.HalfEdgeThickness = 1000;
  grid.LevelCells[0][4].Bits = Cell::NodeVertical | Cell::EdgeMinusX;
  grid.LevelCells[1][4].Bits = Cell::EdgePlusY;
  Platform::testing::TempFolder dir;
  RecordingNode node;
  row.Convert(grid, &node, dir);
  std::vector<int32_t> expected;
  if (row.ByLayer) {
    for (int32_t z = 1000; z < 35000; z += 1000) expected.push_back(100 * z / 35000);
  } else {
    expected = {14, 42, 71};
  }
  expected.push_back(100);
  EXPECT_EQ(node.Moves, expected);
  EXPECT_FALSE(node.Percent.load() < 100.0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConversionProgress,
                         ::testing::Values(ProgressRow{"StlFaces", false, ToStl, false},
                                           ProgressRow{"StlBeams", true, ToStl, false},
                                           ProgressRow{"SliceFileFaces", false, ToSliceFile, true},
                                           ProgressRow{"SliceFileBeams", true, ToSliceFile, true},
                                           ProgressRow{"SliceFilesFaces", false, ToSliceFiles, true},
                                           ProgressRow{"SliceFilesBeams", true, ToSliceFiles, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
