// The Faces generator's strips, through a format that records every vertex
// and triangle. Golden lists were derived by hand from the templates.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "lattice/output/FacesGenerator.h"

namespace Vorpex {
namespace {

using Point = std::array<int32_t, 3>;
using Triangle = std::array<Point, 3>;

// Checks against hand-computed coordinates what the Faces generator draws for struts, nodes,
// columns, connections and foundations. The generator writes into the recording format, which
// holds the three current slots and copies them into a triangle at AddTriangle, together with the
// mode set by the last Begin call. The fixtures fill the dimensions and then prepare the
// templates; a test emits elements and reads the recorded lists. The format never empties its
// lists, so a second emit adds to the first unless the test clears them.
class RecordingFormat final : public IDiamondGridConvertorOutputFormat {
 public:
  void BeginGridOutput() override { Mode = 0; }
  void BeginFoundationOutput() override { Mode = 1; }
  // Packs category and kind into one number above the 0 of the grid and the 1 of the foundation:
  // category 2 with kind 3 gives 2 + 10 + 3 = 15. The numbers stay distinct only while kind is
  // below 5.
  void BeginConnectionOutput(uint8_t category, uint8_t kind) override { Mode = 2 + category * 5 + kind; }
  void SetVertex(int slot, int32_t x, int32_t y, int32_t z) override {
    slots[slot] = {x, y, z};
    Vertices.push_back({x, y, z});
  }
  // Copies the points rather than the slot numbers, because a strip overwrites its slots as it
  // goes on. Triangles and Modes grow together, so one index serves both.
  void AddTriangle(int a, int b, int c) override {
    Triangles.push_back({slots[a], slots[b], slots[c]});
    Modes.push_back(Mode);
  }
  void FlushLayersUpTo(int32_t) override {}
  void Finish(int32_t) override {}

  int Mode = 0;
  std::array<Point, 3> slots{};
  std::vector<Point> Vertices;
  std::vector<Triangle> Triangles;
  std::vector<int> Modes;
};

// Node pitch 10000, pitch 10000, node half height 1000, strut half span
// 3000, half edge width 500, strut rise 2000; levels at 0 and 10000.
class FacesTest : public ::testing::Test {
 protected:
  // The templates are worked out from these values, so PrepareTemplates has to come last.
  void SetUp() override {
    MGeneratorDimensions& d = faces_.Dimensions;
    d.HalfDiamondWidth = 10000;
    d.VerticalPitch = 10000;
    d.NodeHalfHeight = 1000;
    d.StrutHalfSpan = 3000;
    d.HalfEdgeWidth = 500;
    d.EdgeWidth = 1000;
    d.StrutRise = 2000;
    d.HalfBeam = 500;
    d.LowerZ = 0;
    d.UpperZ = 10000;
    faces_.PrepareTemplates();
  }
  RecordingFormat format_;
  // Declared after format_, which it writes to, so it is built later and destroyed first.
  MDiamondGridConvertorOutputFaces faces_{format_};
};

TEST_F(FacesTest, TemplatesFollowTheDimensions) {
  const auto& t = faces_.Templates();
  EXPECT_EQ(t[7].D, -500);
  EXPECT_EQ(t[7].Dz, 1000 - 4000);
  EXPECT_EQ(t[9].Dz, 4000 - 1000);
  // Entries 14 to 17 lie around the middle of the cell at (5000, 5000): the half span 3000 gives D
  // 2000 and 8000, the rise 2000 gives Dz 3000 and 7000.
  EXPECT_EQ(t[14].D, 5000);
  EXPECT_EQ(t[14].Dz, 5000 - 2000);
  EXPECT_EQ(t[15].D, 5000 - 3000);
  EXPECT_EQ(t[17].D, 5000 + 3000);
  EXPECT_EQ(t[16].Dz, 7000);
}

TEST_F(FacesTest, NodeWithoutMembersDrawsNothing) {
  faces_.EmitNode(MGridNodeElement{2, 3, {}, {}, false});
  EXPECT_TRUE(format_.Triangles.empty());
}

TEST_F(FacesTest, GoldenStrut) {
  // The first pair is the lower node, the last pair the upper one. The strip has six vertices and
  // so 6 - 2 = 4 triangles; it starts and ends 500 from the node centres, at x 500 and 9500, where
  // the nodes' own faces take over.
  faces_.EmitStrut({0, 0, false, true, 1, 0});
  const std::vector<Triangle> expected = {
      {{{500, 0, 0}, {3000, 0, 0}, {500, 0, 1000}}},
      {{{9500, 0, 9000}, {500, 0, 1000}, {3000, 0, 0}}},
      {{{9500, 0, 9000}, {7000, 0, 10000}, {500, 0, 1000}}},
      {{{9500, 0, 9000}, {9500, 0, 10000}, {7000, 0, 10000}}},
  };
  EXPECT_EQ(format_.Triangles, expected);
}

TEST_F(FacesTest, MirroredStrutKeepsTheNormalOfItsMirrorImage) {
  // Rising toward the smaller column: drawn from column 0, offsets mirrored.
  faces_.EmitStrut({1, 0, false, false, 0, 0});
  ASSERT_EQ(format_.Triangles.size(), 4u);
  // Mirroring x to 10000 - x alone would reverse the winding, so the second and third corners are
  // swapped against the first triangle of GoldenStrut.
  EXPECT_EQ(format_.Triangles[0], (Triangle{{{9500, 0, 0}, {9500, 0, 1000}, {7000, 0, 0}}}));
  faces_.EmitStrut({0, 0, false, true, 1, 0});
  ASSERT_EQ(format_.Triangles.size(), 8u);
  for (const Triangle& t : format_.Triangles) {
    // y component of (b - a) x (c - a): both struts face -y, like the golden one.
    const int64_t ny = int64_t(t[1][2] - t[0][2]) * (t[2][0] - t[0][0]) - int64_t(t[1][0] - t[0][0]) * (t[2][2] - t[0][2]);
    EXPECT_LT(ny, 0);
  }
}

TEST_F(FacesTest, GoldenNodeWithAStrutArrivingFromMinusX) {
  MGridNodeElement n{0, 0, {}, {}, false};
  // The node is drawn at UpperZ. Its left edge at x -500 runs from 9000 to 10000, the same heights
  // at which the strut of GoldenStrut ends beside its upper node, so the two meet without a gap.
  n.X.InMinus = true;
  faces_.EmitNode(n);
  const std::vector<Triangle> expected = {
      {{{-500, 0, 10000}, {-500, 0, 9000}, {500, 0, 10000}}},
      {{{500, 0, 7000}, {500, 0, 10000}, {-500, 0, 9000}}},
  };
  EXPECT_EQ(format_.Triangles, expected);
}

TEST_F(FacesTest, CrossingStrutsOneWholeStripOneSplitAtTheDiamond) {
  faces_.EmitStrut({0, 0, true, true, 1, 0});
  EXPECT_EQ(format_.Triangles.size(), 8u) << "ten vertices in one strip";
  // Without this the second strut's count would include the first eight triangles.
  format_.Triangles.clear();
  faces_.EmitStrut({1, 0, true, false, 0, 0});
  EXPECT_EQ(format_.Triangles.size(), 6u) << "two strips of five vertices";
}

TEST_F(FacesTest, ColumnIsOneQuadPerWallPlane) {
  faces_.EmitColumn({0, 0, true, false});
  EXPECT_EQ(format_.Triangles.size(), 2u);
  // The two triangles of the first column are still recorded: 2 + 2 + 2 = 6. Indices 2 and 3 are
  // the x wall, so index 4 opens the y wall, half an edge width before the node and one node half
  // height above LowerZ.
  faces_.EmitColumn({0, 0, true, true});
  ASSERT_EQ(format_.Triangles.size(), 6u);
  EXPECT_EQ(format_.Triangles[4][0], (Point{0, -500, 1000}));
}

struct ConnectionCase {
  const char* Name;
  uint8_t Kind;
  std::vector<MConnectionPoint> Points;
  // Negative means no pad. A row with a pad must use 150, the height the test looks for.
  int32_t PadHalfHeight;
  std::size_t Triangles;
};
class FacesConnection : public FacesTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(FacesConnection, TriangleCount) {
  MConnection c;
  c.Points = GetParam().Points;
  c.Kind = GetParam().Kind;
  c.Category = CategorySuction;
  // The element only points to c, which lives until the call has returned.
  faces_.EmitConnection({&c, 400, 300, 200, GetParam().PadHalfHeight, nullptr});
  EXPECT_EQ(format_.Triangles.size(), GetParam().Triangles);
  // The 10 is category 2 times 5, as BeginConnectionOutput packs it.
  for (int mode : format_.Modes) EXPECT_EQ(mode, 2 + 10 + GetParam().Kind);
  // A pad draws at its half height above the first point; none without one.
  bool padHeight = false;
  for (const Point& v : format_.Vertices) padHeight = padHeight || v[2] == GetParam().Points[0].Z + 150;
  EXPECT_EQ(padHeight, GetParam().PadHalfHeight == 150);
}

// Each drawn segment between two points gives four triangles, with or without a pad: four points
// make 3 * 4 = 12. In the last row the segment down to -5000 ends below LowerZ and is left out, so
// 2 * 4 = 8 remain.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FacesConnection,
    ::testing::Values(ConnectionCase{"dgu2p_two_points", DGu2P, {{0, 0, 30000}, {0, 0, 20000}}, -1, 4},
                      ConnectionCase{"dgu2p_four_points", DGu2P, {{0, 0, 40000}, {0, 0, 35000}, {0, 0, 30000}, {0, 0, 20000}}, -1, 12},
                      ConnectionCase{"ugr2p_with_pad", UGr2P, {{0, 0, 30000}, {5000, 0, 30000}, {5000, 0, 20000}}, 150, 8},
                      ConnectionCase{"vertical_level_start_draws_no_pad", UP2P, {{0, 0, 30000}, {5000, 0, 30000}, {5000, 0, 20000}}, -1, 8},
                      ConnectionCase{"ugr2p_below_the_lattice_stops", UGr2P, {{0, 0, 30000}, {0, 0, 20000}, {0, 0, 10000}, {0, 0, -5000}}, -1, 8}),
    [](const auto& info) { return std::string(info.param.Name); });

// Foundation: a row of three nodes, platform 0, lattice bottom 40000.
class FacesFoundation : public FacesTest {
 protected:
  // The base has already prepared templates for the small lattice, so they are prepared again
  // after the heights change. Three cells with two flag bytes each fill the six of bytes_.
  void SetUp() override {
    FacesTest::SetUp();
    MGeneratorDimensions& d = faces_.Dimensions;
    d.GridFoundation = 1;
    d.FoundationHalfGap = 20000;
    d.FoundationNotchHeight = 20000;
    d.NotchBandHeight = 10000;
    d.LowerZ = 0;
    d.UpperZ = 40000;
    faces_.PrepareTemplates();
    for (ColumnRecord& r : records_) r = ColumnRecord{0, 0, 0};
    flags_ = {3, 1, 3, bytes_.data()};
  }
  // Whether a triangle in the plane y = 0 covers (x, z).
  bool Covers(int32_t x, int32_t z) const {
    for (const Triangle& t : format_.Triangles) {
      if (t[0][1] != 0 || t[1][1] != 0 || t[2][1] != 0) continue;
      const int64_t area2 = int64_t(t[1][0] - t[0][0]) * (t[2][2] - t[0][2]) - int64_t(t[1][2] - t[0][2]) * (t[2][0] - t[0][0]);
      // On a degenerate triangle every point of its line, even beyond its ends, would give 0 at
      // all three edges and count as covered.
      if (area2 == 0) continue;  // degenerate: the formats drop it
      int sign = 0;
      bool inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        const Point& a = t[k];
        const Point& b = t[(k + 1) % 3];
        const int64_t c = int64_t(b[0] - a[0]) * (z - a[2]) - int64_t(b[2] - a[2]) * (x - a[0]);
        // A point on an edge has no side there and is left to the other edges, so borders count as
        // covered. Comparing signs with each other, not with a fixed one, accepts either winding.
        if (c == 0) continue;
        const int s = c > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        else inside = s == sign;
      }
      if (inside) return true;
    }
    return false;
  }
  std::array<ColumnRecord, 9> records_{};  // a guard row, the row, a guard row
  // Starts at the middle row, so a look at the row before or after stays inside records_.
  ColumnRecord* row_ = records_.data() + 3;
  std::array<uint8_t, 6> bytes_{};
  MGridElementFlags flags_;
};

TEST_F(FacesFoundation, GoldenNotchBar) {
  row_[0].Marks = ColumnRecord::FoundationBarX;
  faces_.EmitFoundation(row_, flags_, 0);
  const std::vector<Point> expected = {
      {-500, 0, 40000}, {-500, 0, 39000}, {500, 0, 40000},  {500, 0, 39000},                    // over node 0
      {500, 0, 40000},  {500, 0, 39000},  {3000, 0, 40000}, {9500, 0, 39000}, {7000, 0, 40000},  // the bar
      {9500, 0, 40000},
      {9500, 0, 40000}, {9500, 0, 39000}, {10500, 0, 40000}, {10500, 0, 39000},                 // over node 1
  };
  EXPECT_EQ(format_.Vertices, expected);
  // Three strips of 4, 6 and 4 vertices give 2 + 4 + 2 triangles; the points repeated between them
  // belong to both strips.
  EXPECT_EQ(format_.Triangles.size(), 8u);
  for (int mode : format_.Modes) EXPECT_EQ(mode, 1);
}

TEST_F(FacesFoundation, WallsOpenANotchOfTheNotchHeightOnOddNodes) {
  row_[0].Marks = ColumnRecord::FoundationWallX;
  row_[1].Marks = ColumnRecord::FoundationWallX;
  faces_.EmitFoundation(row_, flags_, 0);
  // At the odd node 1 (x 10000) the opening runs from 10000 to 30000.
  EXPECT_FALSE(Covers(10000, 10100));
  EXPECT_FALSE(Covers(10000, 29900));
  // The opening is centred on the half gap: 20000 plus and minus half the notch height. Beside the
  // node the samples keep 1000 away from its ends, and only x 10000 is probed to within 100.
  for (int32_t x : {9000, 10000, 11000}) {
    EXPECT_TRUE(Covers(x, 9900)) << x;
    EXPECT_FALSE(Covers(x, 11000)) << x;
    EXPECT_FALSE(Covers(x, 20000)) << x;
    EXPECT_FALSE(Covers(x, 29000)) << x;
    EXPECT_TRUE(Covers(x, 30100)) << x;
  }
  // At the even nodes 0 and 2 the wall is whole.
  for (int32_t x : {100, 19900})
    for (int32_t z : {100, 19990, 20010, 39900}) EXPECT_TRUE(Covers(x, z)) << x << " " << z;
}

TEST_F(FacesFoundation, RigidStartAddsTwoFeetAlongEveryRun) {
  row_[0].Marks = ColumnRecord::FoundationWallX;
  row_[1].Marks = ColumnRecord::FoundationWallX;
  // Set after the templates were prepared, with no second PrepareTemplates.
  faces_.Dimensions.RigidHalfWidth = 700;
  faces_.Dimensions.RigidBandHeight = 1000;
  faces_.EmitFoundation(row_, flags_, 1);
  std::vector<Triangle> feet;
  for (const Triangle& t : format_.Triangles)
    if (t[0][1] != 0) feet.push_back(t);
  // The wall lies in y = 0, so what is off that plane is a foot. Both marked cells form one run
  // from node 0 to node 2, widened by 500 at each end, with one quad on either side: 2 * 2 = 4
  // triangles.
  ASSERT_EQ(feet.size(), 4u);
  EXPECT_EQ(feet[0][0], (Point{-500, -700, 0}));
  EXPECT_EQ(feet[0][1], (Point{20500, -700, 0}));
  EXPECT_EQ(feet[2][0], (Point{-500, 700, 0}));
}

}  // namespace
}  // namespace Vorpex
