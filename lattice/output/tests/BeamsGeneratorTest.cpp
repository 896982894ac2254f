// The Beams generator must draw closed solids: every edge of its output has
// exactly one reverse twin and the enclosed volume is positive (faces point
// outward). Checked on a hand-built 3 x 3 lattice for every combination of
// members at one node, on crossed struts, and on connections drawn directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lattice/output/BeamsGenerator.h"
#include "lattice/output/SolidSliceFormats.h"
#include "lattice/output/tests/support/SliceRecording.h"
#include "lattice/tests/support/GridFixtures.h"

namespace Vorpex {
namespace {

using Point = std::array<int32_t, 3>;

// Keeps every non-degenerate triangle, as the STL format does.
class TriangleRecorder final : public IDiamondGridConvertorOutputFormat {
 public:
  void BeginGridOutput() override {}
  void BeginFoundationOutput() override {}
  void BeginConnectionOutput(uint8_t, uint8_t) override {}
  void SetVertex(int slot, int32_t x, int32_t y, int32_t z) override { slots_[slot] = {x, y, z}; }
  void AddTriangle(int a, int b, int c) override {
    const Point &p = slots_[a], &q = slots_[b], &r = slots_[c];
    if (p == q || q == r || r == p) return;
    Triangles.push_back({p, q, r});
  }
  void FlushLayersUpTo(int32_t) override {}
  void Finish(int32_t) override {}

  std::vector<std::array<Point, 3>> Triangles;

 private:
  std::array<Point, 3> slots_{};
};

// What the closed-solid check found: directed edges without a reverse twin,
// directed edges used twice or more, and the signed volume (units³).
struct SolidCheck {
  int Unpaired = 0;
  int Repeated = 0;
  double Volume = 0.0;
  std::string First;  // the first faulty edges, for the message
  bool Closed() const { return Unpaired == 0 && Repeated == 0; }
};

std::string Text(const Point& p) {
  std::ostringstream s;
  s << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")";
  return s.str();
}

SolidCheck CheckSolid(const std::vector<std::array<Point, 3>>& triangles) {
  SolidCheck check;
  std::map<std::pair<Point, Point>, int> edges;
  for (const auto& t : triangles) {
    for (int i = 0; i < 3; ++i) ++edges[{t[i], t[(i + 1) % 3]}];
    const double a[3] = {double(t[0][0]), double(t[0][1]), double(t[0][2])};
    const double b[3] = {double(t[1][0]), double(t[1][1]), double(t[1][2])};
    const double c[3] = {double(t[2][0]), double(t[2][1]), double(t[2][2])};
    check.Volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
  }
  for (const auto& [edge, count] : edges) {
    const auto twin = edges.find({edge.second, edge.first});
    const bool unpaired = twin == edges.end() || twin->second != count;
    if (count > 1) ++check.Repeated;
    if (unpaired) ++check.Unpaired;
    if ((count > 1 || unpaired) && check.Unpaired + check.Repeated <= 6)
      check.First += Text(edge.first) + " -> " + Text(edge.second) + " x" + std::to_string(count) + "; ";
  }
  return check;
}

// The check itself: a closed unit cube passes; without a face, with a face
// turned inward, or turned inside out, it fails.
TEST(SolidCheckOnACube, FindsOpenFlippedAndInvertedSurfaces) {
  const Point p[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Two triangles per face, counter-clockwise seen from outside.
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  const auto cube = [&](int dropped, int flipped, bool inverted) {
    std::vector<std::array<Point, 3>> t;
    for (int f = 0; f < 6; ++f) {
      if (f == dropped) continue;
      const int* q = faces[f];
      const bool flip = inverted || f == flipped;
      for (const auto& tri : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
        if (flip) t.push_back({p[tri[0]], p[tri[2]], p[tri[1]]});
        else t.push_back({p[tri[0]], p[tri[1]], p[tri[2]]});
      }
    }
    return CheckSolid(t);
  };
  const SolidCheck closed = cube(-1, -1, false);
  EXPECT_TRUE(closed.Closed());
  EXPECT_DOUBLE_EQ(closed.Volume, 1.0);
  EXPECT_FALSE(cube(2, -1, false).Closed());
  EXPECT_FALSE(cube(-1, 4, false).Closed());
  const SolidCheck inverted = cube(-1, -1, true);
  EXPECT_TRUE(inverted.Closed());
  EXPECT_DOUBLE_EQ(inverted.Volume, -1.0);
}

// 45° struts: H = P = 10000, HalfEdgeWidth 500 gives StrutHalfSpan 707,
// NodeHalfHeight 1207, StrutRise 707 (the lattice set-up's rule).
struct Geometry {
  const char* Name;
  int32_t HalfEdgeThickness;
  int32_t HalfDiamondWidth = 10000;
};

class BeamsLatticeTest : public ::testing::TestWithParam<Geometry> {
 protected:
  void SetUp() override {
    testing::SizeLattice(grid_, 3, 3, 2);
    Clear();
    grid_.VerticalPitch = 10000;
    grid_.HalfDiamondWidth = GetParam().HalfDiamondWidth;
    grid_.LatticeBottomZ = 5000;
    grid_.EnvelopeMinZ = 0;
    grid_.LayerStep = 1000;
    grid_.BeamDiameter = 1000;
    grid_.GridFoundation = 0;
    grid_.HalfEdgeWidth = 500;
    grid_.EdgeWidth = 1000;
    grid_.StrutHalfSpan = 707;
    grid_.NodeHalfHeight = 1207;
    grid_.StrutRise = 707;
    grid_.HalfEdgeThickness = GetParam().HalfEdgeThickness;
  }
  void Clear() {
    for (Cell* level : grid_.LevelCells)
      for (uint64_t i = 0; i < grid_.CellsPerLevel; ++i) level[i].Bits = 0;
  }
  Cell& At(uint64_t array, int column, int row) { return grid_.LevelCells[array][row * 3 + column]; }
  SolidCheck Convert() {
    TriangleRecorder recorder;
    MDiamondGridConvertorOutputBeams beams(recorder);
    ConvertGridCells(beams, grid_, nullptr);
    triangles_ = recorder.Triangles.size();
    return CheckSolid(recorder.Triangles);
  }

  MDiamondGrid grid_;
  std::size_t triangles_ = 0;
};

// Members at node (1, 1) of level 1, by bit: struts arriving from -x, +x,
// -y, +y, the column arriving, struts leaving to -x, +x, -y, +y, the column
// leaving. Each member runs to a neighbour, whose node closes its other end.
void SetNodeMembers(Cell* const* levels, unsigned mask) {
  Cell* below = levels[0];
  Cell* above = levels[1];
  const auto at = [](Cell* level, int column, int row) -> Cell& { return level[row * 3 + column]; };
  if (mask & 0x001) at(below, 1, 1).Bits |= Cell::EdgeMinusX;
  if (mask & 0x002) at(below, 1, 1).Bits |= Cell::EdgePlusX;
  if (mask & 0x004) at(below, 1, 1).Bits |= Cell::EdgeMinusY;
  if (mask & 0x008) at(below, 1, 1).Bits |= Cell::EdgePlusY;
  if (mask & 0x010) at(below, 1, 1).Bits |= Cell::NodeVertical;
  if (mask & 0x020) at(above, 0, 1).Bits |= Cell::EdgePlusX;
  if (mask & 0x040) at(above, 2, 1).Bits |= Cell::EdgeMinusX;
  if (mask & 0x080) at(above, 1, 0).Bits |= Cell::EdgePlusY;
  if (mask & 0x100) at(above, 1, 2).Bits |= Cell::EdgeMinusY;
  if (mask & 0x200) at(above, 1, 1).Bits |= Cell::NodeVertical;
}

// Also with MinimizePerforations, which may leave a column one wall plane:
// beams draw every column as a full cross all the same.
TEST_P(BeamsLatticeTest, EveryMemberCombinationAtANodeIsAClosedOutwardSolid) {
  int failures = 0;
  for (const uint8_t perforations : {0, 1}) {
    grid_.MinimizePerforations = perforations;
    for (unsigned mask = 1; mask < 0x400; ++mask) {
      Clear();
      SetNodeMembers(grid_.LevelCells.data(), mask);
      const SolidCheck check = Convert();
      if (check.Closed() && check.Volume > 0.0 && triangles_ > 0) continue;
      if (++failures <= 8)
        ADD_FAILURE() << "members 0x" << std::hex << mask << std::dec << ", MinimizePerforations "
                      << int(perforations) << ": " << check.Unpaired << " unpaired, " << check.Repeated
                      << " repeated, volume " << check.Volume << ", first " << check.First;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST_P(BeamsLatticeTest, CrossedStrutsAreOneClosedSolid) {
  // x struts crossing between columns 0 and 1 of row 1, y struts crossing
  // between rows 1 and 2 of column 2.
  At(0, 1, 1).Bits = Cell::EdgeMinusX;
  At(0, 0, 1).Bits = Cell::EdgePlusX;
  At(0, 2, 1).Bits = Cell::EdgePlusY;
  At(0, 2, 2).Bits = Cell::EdgeMinusY;
  const SolidCheck check = Convert();
  EXPECT_TRUE(check.Closed()) << check.Unpaired << " unpaired, " << check.Repeated << " repeated, first "
                              << check.First;
  EXPECT_GT(check.Volume, 0.0);
}

TEST_P(BeamsLatticeTest, AColumnAloneEnclosesItsCrossSection) {
  At(0, 1, 1).Bits = Cell::NodeVertical;
  const SolidCheck check = Convert();
  ASSERT_TRUE(check.Closed()) << check.First;
  // Cross of arms 2 hw long and 2 ht wide, from node to node (pitch 10000),
  // plus the node blocks' ends: at least the cross over the pitch.
  const double ht = GetParam().HalfEdgeThickness, hw = 500;
  const double cross = (2 * hw) * (2 * ht) * 2 - (2 * ht) * (2 * ht);
  EXPECT_GE(check.Volume, cross * 10000 * 0.99);
}

// The solid slice format relies on the twins: a column of beams cut every
// millimetre gives one contour per cut through its body, the cross of its
// arms (HalfEdgeWidth 500 each side of node (1, 1)).
TEST_P(BeamsLatticeTest, AColumnIsSlicedIntoItsCross) {
  At(0, 1, 1).Bits = Cell::NodeVertical;
  Platform::testing::TempFolder dir;
  testing::RecordingSliceIO writer(dir);
  auto format = MakeSolidSingleSliceFormat(&writer, 3, 3, 0, 0, 10000, 1000, 1);
  static constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};
  format->SetTransform(kIdentity);
  format->SetStartHeights(0);
  ASSERT_TRUE(format->WriteHeaders());
  MDiamondGridConvertorOutputBeams beams(*format);
  ConvertGridCells(beams, grid_, nullptr);
  int bodyCuts = 0;
  for (const auto& layer : writer.Layers) {
    EXPECT_LE(layer.Rings.size(), 1u) << layer.Z;
    if (layer.Z <= 5000 + 1207 || layer.Z >= 15000 - 1207) continue;
    ++bodyCuts;
    ASSERT_EQ(layer.Rings.size(), 1u) << layer.Z;
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (const auto& [x, y] : layer.Rings[0]) {
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const int32_t node = GetParam().HalfDiamondWidth;
    EXPECT_EQ(minX, node - 500) << layer.Z;
    EXPECT_EQ(maxX, node + 500) << layer.Z;
    EXPECT_EQ(minY, node - 500) << layer.Z;
    EXPECT_EQ(maxY, node + 500) << layer.Z;
    EXPECT_EQ(layer.Rings[0].size(), GetParam().HalfEdgeThickness == 500 ? 4u : 12u) << "a cross of four arms";
  }
  EXPECT_EQ(bodyCuts, 7);  // 7000 ... 13000
}

INSTANTIATE_TEST_SUITE_P(Thickness, BeamsLatticeTest,
                         ::testing::Values(Geometry{"thickness_equals_width", 500}, Geometry{"thinner", 300},
                                           Geometry{"odd_node_distance", 300, 10001}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A grid foundation under the 3 x 3 lattice: the walls and bars of the
// column records (by cell: wall x, wall y, bar x, bar y), with lattice
// members standing on the foundation's nodes.
struct FoundationCase {
  const char* Name;
  std::vector<std::array<int, 3>> Marks;    // column, row, ColumnRecord bits
  std::vector<std::array<int, 3>> Members;  // column, row, Cell bits of level array 0
};

struct FoundationOptions {
  const char* Name;
  int32_t NotchHeight;
  uint8_t Rigid;
};

class BeamsFoundationTest
    : public ::testing::TestWithParam<std::tuple<FoundationCase, FoundationOptions, Geometry>> {
 protected:
  void SetUp() override {
    testing::SizeLattice(grid_, 3, 3, 2);
    for (Cell* level : grid_.LevelCells)
      for (uint64_t i = 0; i < grid_.CellsPerLevel; ++i) level[i].Bits = 0;
    for (uint64_t i = 0; i < grid_.CellsPerLevel; ++i) grid_.Columns[i].Marks = 0;
    grid_.VerticalPitch = 10000;
    grid_.HalfDiamondWidth = 10000;
    grid_.LatticeBottomZ = 5000;
    grid_.EnvelopeMinZ = 0;
    grid_.LayerStep = 1000;
    grid_.BeamDiameter = 1000;
    grid_.GridFoundation = 1;
    grid_.HalfEdgeWidth = 500;
    grid_.EdgeWidth = 1000;
    grid_.StrutHalfSpan = 707;
    grid_.NodeHalfHeight = 1207;
    grid_.StrutRise = 707;
  }
  MDiamondGrid grid_;
};

TEST_P(BeamsFoundationTest, IsAClosedOutwardSolidWithItsLattice) {
  const auto& [fc, options, geometry] = GetParam();
  grid_.HalfEdgeThickness = geometry.HalfEdgeThickness;
  grid_.FoundationNotchHeight = options.NotchHeight;
  grid_.RigidFoundationStart = options.Rigid;
  for (const auto& m : fc.Marks) grid_.Columns[m[1] * 3 + m[0]].Marks |= static_cast<uint8_t>(m[2]);
  for (const auto& m : fc.Members) grid_.LevelCells[0][m[1] * 3 + m[0]].Bits |= static_cast<uint64_t>(m[2]);
  TriangleRecorder recorder;
  MDiamondGridConvertorOutputBeams beams(recorder);
  ConvertGridCells(beams, grid_, nullptr);
  const SolidCheck check = CheckSolid(recorder.Triangles);
  EXPECT_GT(recorder.Triangles.size(), 0u);
  EXPECT_TRUE(check.Closed()) << check.Unpaired << " unpaired, " << check.Repeated << " repeated, first "
                              << check.First;
  EXPECT_GT(check.Volume, 0.0);
}

constexpr int WX = ColumnRecord::FoundationWallX, WY = ColumnRecord::FoundationWallY;
constexpr int BX = ColumnRecord::FoundationBarX, BY = ColumnRecord::FoundationBarY;
constexpr int Col = Cell::NodeVertical;

INSTANTIATE_TEST_SUITE_P(
    Walls, BeamsFoundationTest,
    ::testing::Combine(
        ::testing::Values(
            FoundationCase{"one_x_wall", {{0, 1, WX}}, {}},
            FoundationCase{"x_walls_through_an_odd_node", {{0, 1, WX}, {1, 1, WX}}, {}},
            FoundationCase{"y_walls_through_an_odd_node", {{1, 0, WY}, {1, 1, WY}}, {}},
            FoundationCase{"crossing_walls", {{0, 1, WX}, {1, 1, WX | WY}, {1, 0, WY}}, {}},
            FoundationCase{"wall_then_bar", {{0, 1, WX}, {1, 1, BX}}, {}},
            FoundationCase{"bars_only", {{0, 1, BX}, {1, 1, BX}}, {}},
            FoundationCase{"crossing_bars", {{0, 1, BX}, {1, 1, BX | BY}, {1, 0, BY}}, {}},
            FoundationCase{"walls_crossed_by_bars", {{0, 1, WX}, {1, 1, WX | BY}, {1, 0, BY}}, {}},
            FoundationCase{"column_on_bars", {{0, 1, BX}, {1, 1, BX}}, {{1, 1, Col}}},
            FoundationCase{"strut_over_bars", {{0, 1, BX}, {1, 1, BX}}, {{1, 1, Cell::EdgeMinusX}}},
            FoundationCase{"columns_on_walls", {{0, 1, WX}, {1, 1, WX}}, {{0, 1, Col}, {1, 1, Col}, {2, 1, Col}}},
            FoundationCase{"strut_over_a_wall", {{0, 1, WX}, {1, 1, WX}}, {{1, 1, Cell::EdgeMinusX}}},
            FoundationCase{"crossed_struts_over_walls",
                           {{0, 1, WX}, {1, 1, WX}},
                           {{1, 1, Cell::EdgeMinusX}, {0, 1, Cell::EdgePlusX}}},
            FoundationCase{"strut_off_the_wall_ends", {{1, 0, WY}, {1, 1, WY}}, {{0, 1, Cell::EdgePlusX}}},
            FoundationCase{"column_on_crossing_walls",
                           {{0, 1, WX}, {1, 1, WX | WY}, {1, 0, WY}},
                           {{1, 1, Col | Cell::EdgeMinusY}}}),
        ::testing::Values(FoundationOptions{"no_notch", 0, 0}, FoundationOptions{"notch", 2000, 0},
                          FoundationOptions{"notch_rigid", 2000, 1}, FoundationOptions{"rigid", 0, 1}),
        ::testing::Values(Geometry{"thickness_equals_width", 500}, Geometry{"thinner", 300})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name + "_" +
             std::get<2>(info.param).Name;
    });

// Connections drawn directly, with the 45° dimensions above.
class BeamsConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MGeneratorDimensions& d = beams_.Dimensions;
    d.HalfDiamondWidth = 10000;
    d.VerticalPitch = 10000;
    d.NodeHalfHeight = 1207;
    d.StrutHalfSpan = 707;
    d.StrutRise = 707;
    d.HalfEdgeWidth = 500;
    d.HalfEdgeThickness = 300;
    d.EdgeWidth = 1000;
    d.HalfBeam = 500;
    d.LatticeBottomZ = 5000;
    beams_.PrepareTemplates();
  }
  SolidCheck Draw(MConnection& c, int32_t upper, int32_t middle, int32_t lower, int32_t pad) {
    MGridConnectionElement e{&c, upper, middle, lower, pad, nullptr};
    beams_.EmitConnection(e);
    return CheckSolid(recorder_.Triangles);
  }
  TriangleRecorder recorder_;
  MDiamondGridConvertorOutputBeams beams_{recorder_};
};

struct ConnectionCase {
  const char* Name;
  uint8_t Kind;
  std::vector<MConnectionPoint> Points;
  int32_t Pad;
};

class BeamsConnectionCaseTest : public BeamsConnectionTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(BeamsConnectionCaseTest, IsAClosedOutwardSolid) {
  MConnection c;
  c.Kind = GetParam().Kind;
  c.Points = GetParam().Points;
  const SolidCheck check = Draw(c, 200, 400, 600, GetParam().Pad);
  EXPECT_TRUE(check.Closed()) << check.Unpaired << " unpaired, " << check.Repeated << " repeated, first "
                              << check.First;
  EXPECT_GT(check.Volume, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BeamsConnectionCaseTest,
    ::testing::Values(
        ConnectionCase{"dgu2p_two_points", DGu2P, {{0, 0, 30000}, {0, 0, 20000}}, -1},
        ConnectionCase{"dgu2p_bent", DGu2P, {{0, 0, 30000}, {2000, 0, 25000}, {2000, 3000, 20000}}, -1},
        ConnectionCase{"ugr2p_straight", UGr2P, {{0, 0, 30000}, {0, 0, 20000}, {0, 0, 10000}}, -1},
        ConnectionCase{"ugr2p_with_pad", UGr2P, {{3000, 0, 30000}, {0, 0, 30000}, {0, 0, 20000}, {1000, 0, 10000}},
                       400},
        ConnectionCase{"up2p", UP2P, {{0, 0, 30000}, {0, 500, 25000}, {0, 1000, 20000}, {0, 1000, 15000},
                                      {0, 1000, 10000}}, -1},
        ConnectionCase{"up2p_two_points", UP2P, {{0, 0, 30000}, {0, 0, 20000}}, -1},
        ConnectionCase{"up2p_three_points", UP2P, {{0, 0, 30000}, {0, 500, 25000}, {0, 1000, 20000}}, -1},
        ConnectionCase{"ugr2p_pad_only", UGr2P, {{3000, 0, 30000}, {0, 0, 30000}}, 400},
        ConnectionCase{"uf2p_into_foundation", UF2P, {{0, 0, 30000}, {0, 0, 20000}, {0, 0, 8000}, {0, 0, 3000}},
                       -1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(BeamsConnectionTest, ATwoPointDownwardConnectionIsTwoCapsAndOneSegment) {
  MConnection c;
  c.Kind = DGu2P;
  c.Points = {{0, 0, 30000}, {0, 0, 20000}};
  Draw(c, 0, 400, 600, -1);
  // Lower width 600 at both ends: four arms of 2 quads (8 triangles), four
  // cap arms of 2 triangles and a cap centre of 2 at each end.
  EXPECT_EQ(recorder_.Triangles.size(), 4u * 6u + 2u * (4u * 2u + 2u));
  double minX = 1e9, maxX = -1e9;
  for (const auto& t : recorder_.Triangles)
    for (const auto& p : t) minX = std::min<double>(minX, p[0]), maxX = std::max<double>(maxX, p[0]);
  EXPECT_EQ(minX, -600);
  EXPECT_EQ(maxX, 600);
}

// A foundation connection's lower end lies in the foundation, half-way
// between two columns; the beam ends on the slot's top (the slot is as deep
// as the last drawn point lies above the lower end) or, when the slot's top
// is elsewhere, with its own cap.
struct SlotCase {
  const char* Name;
  int32_t Middle;     // the beam's half width where it meets the slot
  int32_t LastZ;      // the lower end's z
};

class BeamsSlotTest : public BeamsConnectionTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(BeamsSlotTest, IsAClosedSolidAcrossTheSlotsRanges) {
  beams_.Dimensions.GridFoundation = 1;
  MConnection c;
  c.Kind = UF2P;
  c.Points = {{5000, 0, 30000}, {5000, 0, 20000}, {5000, 0, 6000}, {5000, 0, GetParam().LastZ}};
  MConnectionLeg slot;
  slot.HalfWidth = 2000;  // depth
  slot.ContactStart = 0, slot.MarginEnd = 10000;
  slot.TransitionStart = -1000, slot.TransitionEnd = 1000;
  MGridConnectionElement e{&c, 200, GetParam().Middle, 600, -1, &slot};
  beams_.EmitConnection(e);
  const SolidCheck check = CheckSolid(recorder_.Triangles);
  EXPECT_TRUE(check.Closed()) << check.Unpaired << " unpaired, " << check.Repeated << " repeated, first "
                              << check.First;
  EXPECT_GT(check.Volume, 0.0);
  int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN, minZ = INT32_MAX;
  for (const auto& t : recorder_.Triangles) {
    for (const auto& p : t) {
      minX = std::min(minX, p[0]), maxX = std::max(maxX, p[0]);
      minY = std::min(minY, p[1]), maxY = std::max(maxY, p[1]);
      minZ = std::min(minZ, p[2]);
    }
  }
  EXPECT_EQ(minX, 0);
  EXPECT_EQ(maxX, 10000);
  EXPECT_EQ(minY, -1000);
  EXPECT_EQ(maxY, 1000);
  EXPECT_EQ(minZ, GetParam().LastZ) << "the slot stands on the lower end";
}

INSTANTIATE_TEST_SUITE_P(Widths, BeamsSlotTest,
                         ::testing::Values(SlotCase{"beam_thicker_than_the_slot", 400, 4000},
                                           SlotCase{"beam_thinner_than_the_slot", 250, 4000},
                                           SlotCase{"slot_below_the_beams_end", 400, 2000}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BeamsTemplates, JunctionHeightIsExactWhenThicknessEqualsWidth) {
  TriangleRecorder recorder;
  MDiamondGridConvertorOutputBeams beams(recorder);
  MGeneratorDimensions& d = beams.Dimensions;
  d.NodeHalfHeight = 1207;
  d.StrutRise = 707;
  d.HalfEdgeWidth = 333;
  d.HalfEdgeThickness = 333;
  beams.PrepareTemplates();
  EXPECT_EQ(beams.JunctionHeight(), 500);
  d.HalfEdgeThickness = 111;
  beams.PrepareTemplates();
  EXPECT_EQ(beams.JunctionHeight(), 166) << "500 x 111 / 333, truncated";
}

}  // namespace
}  // namespace Vorpex
