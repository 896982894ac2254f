#include "geometry/Triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "geometry/detail/TriangulationSteps.h"
#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex {
namespace {

using testing::Ring;

struct Vertex {
  double X, Y, Z;
};

// Mesh stand-in: keeps the triangles, refuses those with a repeated vertex.
class FakeMesh final : public ITriangleTarget {
 public:
  bool AddTriangle(void* a, void* b, void* c) override {
    if (a == b || b == c || c == a) {
      ++Refused;
      return false;
    }
    Triangles.push_back({static_cast<Vertex*>(a), static_cast<Vertex*>(b), static_cast<Vertex*>(c)});
    return true;
  }

  struct Triangle {
    Vertex* V[3];
    // Signed area in the xy plane, counter-clockwise (x right, y up) positive.
    double XYArea() const {
      return ((V[1]->X - V[0]->X) * (V[2]->Y - V[0]->Y) - (V[1]->Y - V[0]->Y) * (V[2]->X - V[0]->X)) / 2;
    }
    // Normal by the right-hand rule, length twice the area.
    std::vector<double> Normal() const {
      const double ux = V[1]->X - V[0]->X, uy = V[1]->Y - V[0]->Y, uz = V[1]->Z - V[0]->Z;
      const double vx = V[2]->X - V[0]->X, vy = V[2]->Y - V[0]->Y, vz = V[2]->Z - V[0]->Z;
      return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    }
  };

  std::vector<Triangle> Triangles;
  int Refused = 0;
};

// Borders whose points stand for mesh vertices at height z.
class Layers {
 public:
  void Add(Border& border, const std::vector<Ring>& rings, double z) {
    for (const Ring& ring : rings) {
      BorderContour* c = border.AddContour();
      for (const auto& [x, y] : ring) {
        vertices_.push_back({double(x), double(y), z});
        c->AppendPoint(x, y, &vertices_.back());
      }
      c->Orientation = testing::OrientationSum(*c) > 0 ? 1 : 0;
    }
  }

 private:
  std::deque<Vertex> vertices_;
};

Ring Reversed(Ring ring) { return Ring(ring.rbegin(), ring.rend()); }

// Counter-clockwise rectangle: a hole.
Ring HoleBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return Reversed(testing::Box(x0, y0, x1, y1)); }

double TotalXYArea(const FakeMesh& mesh) {
  double total = 0;
  for (const auto& t : mesh.Triangles) total += t.XYArea();
  return total;
}

struct CapRow {
  const char* Name;
  std::vector<Ring> Outer;       // clockwise outlines and counter-clockwise holes
  std::vector<Ring> Subtracted;  // clockwise outlines inside the outer ones
  double Area;
  size_t Triangles;  // points + 2 * holes - 2
};

class CapTest : public ::testing::TestWithParam<CapRow> {};

// The triangles tile the region: they turn the same way, their areas add up
// to the region's, and each lies inside it.
TEST_P(CapTest, TrianglesTileTheRegion) {
  const CapRow& row = GetParam();
  Layers layers;
  Border outer, subtracted;
  layers.Add(outer, row.Outer, 0);
  layers.Add(subtracted, row.Subtracted, 0);
  SCOPED_TRACE(testing::Describe(outer) + " minus " + testing::Describe(subtracted));
  FakeMesh mesh;
  TriangulateBorders(mesh, AddCapTriangle, &outer, row.Subtracted.empty() ? nullptr : &subtracted);
  EXPECT_EQ(mesh.Triangles.size(), row.Triangles);
  EXPECT_EQ(mesh.Refused, 0);
  EXPECT_DOUBLE_EQ(TotalXYArea(mesh), row.Area);
  Border region;
  testing::MakeBorder(region, row.Outer);
  for (const Ring& r : row.Subtracted) testing::AddRing(region, r);
  for (const auto& t : mesh.Triangles) {
    EXPECT_GT(t.XYArea(), 0) << "a flat or flipped triangle";
    const double cx = (t.V[0]->X + t.V[1]->X + t.V[2]->X) / 3, cy = (t.V[0]->Y + t.V[1]->Y + t.V[2]->Y) / 3;
    EXPECT_EQ(testing::Classify(region, cx, cy), 1) << "centroid " << cx << " " << cy;
  }

  FakeMesh reversed;
  TriangulateBorders(reversed, AddCapTriangleReversed, &outer, row.Subtracted.empty() ? nullptr : &subtracted);
  EXPECT_EQ(reversed.Triangles.size(), row.Triangles);
  EXPECT_DOUBLE_EQ(TotalXYArea(reversed), -row.Area);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CapTest,
    ::testing::Values(
        CapRow{"Triangle", {{{0, 0}, {0, 10}, {10, 0}}}, {}, 50, 1},
        CapRow{"Square", {testing::Box(0, 0, 10, 10)}, {}, 100, 2},
        CapRow{"ConvexHexagon", {{{0, 0}, {-5, 8}, {0, 16}, {10, 16}, {15, 8}, {10, 0}}}, {}, 240, 4},
        CapRow{"CollinearSidePoint", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {5, 0}}}, {}, 100, 3},
        CapRow{"LShape", {{{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}}, {}, 300, 4},
        CapRow{"Comb",
               {{{0, 0}, {0, 30}, {10, 30}, {10, 10}, {20, 10}, {20, 30}, {30, 30}, {30, 10}, {40, 10},
                 {40, 30}, {50, 30}, {50, 0}}},
               {},
               1100,
               10},
        CapRow{"SquareWithHole", {testing::Box(0, 0, 30, 30), HoleBox(10, 10, 20, 20)}, {}, 800, 8},
        CapRow{"TwoHoles",
               {testing::Box(0, 0, 50, 30), HoleBox(10, 10, 20, 20), HoleBox(30, 5, 40, 25)},
               {},
               1500 - 100 - 200,
               14},
        CapRow{"TwoOutlinesOneHole",
               {testing::Box(0, 0, 30, 30), testing::Box(40, 0, 50, 10), HoleBox(5, 5, 25, 25)},
               {},
               500 + 100,
               10},
        CapRow{"SubtractedRing", {testing::Box(0, 0, 40, 40)}, {testing::Box(10, 5, 30, 35)}, 1600 - 600, 8},
        CapRow{"SubtractedConcave",
               {testing::Box(-10, -10, 30, 30)},
               {{{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}},
               1600 - 300,
               10}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BuildTriangulationBorder, SubtractedContoursEnterReversedAsHoles) {
  Layers layers;
  Border outer, subtracted;
  layers.Add(outer, {testing::Box(0, 0, 40, 40)}, 0);
  layers.Add(subtracted, {testing::Box(10, 10, 20, 20)}, 0);
  Border work;
  detail::BuildTriangulationBorder(work, &outer, &subtracted);
  ASSERT_EQ(work.ContourCount, 2);
  EXPECT_EQ(work.FirstContour->Orientation, 1);
  EXPECT_EQ(testing::PointsOf(*work.FirstContour), testing::Box(0, 0, 40, 40));
  const BorderContour& hole = *work.LastContour;
  EXPECT_EQ(hole.Orientation, 0);
  EXPECT_EQ(testing::PointsOf(hole), (Ring{{20, 10}, {20, 20}, {10, 20}, {10, 10}}));
  // Each copy refers to the input point it copies.
  const BorderPoint* last = subtracted.FirstContour->FirstPoint->Prev;
  EXPECT_EQ(hole.FirstPoint->User, last);
}

TEST(BridgeOneHole, JoinsTheRightmostHolePointToTheFirstVisibleCorner) {
  Layers layers;
  Border outer;
  layers.Add(outer, {testing::Box(0, 0, 30, 30), HoleBox(10, 10, 20, 20)}, 0);
  Border work;
  detail::BuildTriangulationBorder(work, &outer, nullptr);
  ASSERT_TRUE(detail::BridgeOneHole(work));
  ASSERT_EQ(work.ContourCount, 1);
  // The hole runs (20,10) (20,20) (10,20) (10,10): M is (20,10), the first of
  // the two points of largest X; the box's first point (0,0) sees it below
  // the hole.
  const Ring expected = {{0, 0},   {20, 10}, {20, 20}, {10, 20}, {10, 10},
                         {20, 10}, {0, 0},   {0, 30},  {30, 30}, {30, 0}};
  EXPECT_EQ(testing::PointsOf(*work.FirstContour), expected);
  EXPECT_FALSE(detail::BridgeOneHole(work));
}

TEST(EarCorner, CollinearMiddlePointWaitsForItsNeighbours) {
  BorderPoint p{0, 0, nullptr, 0, nullptr, nullptr}, q{5, 0, nullptr, 0, nullptr, nullptr};
  BorderPoint r{10, 0, nullptr, 0, nullptr, nullptr};
  EXPECT_FALSE(detail::IsEarCorner(&r, &q, &p));
  EXPECT_TRUE(detail::IsEarCorner(&q, &r, &p));  // fold-back: cut as a flat triangle
  EXPECT_TRUE(detail::IsEarCorner(&q, &p, &q));
}

TEST(SegmentsTouch, SharedPointsOnly) {
  auto pt = [](int32_t x, int32_t y) { return BorderPoint{x, y, nullptr, 0, nullptr, nullptr}; };
  const BorderPoint a = pt(0, 0), b = pt(10, 10), c = pt(0, 10), d = pt(10, 0), e = pt(5, 5), f = pt(20, 20);
  const BorderPoint far1 = pt(INT32_MIN, INT32_MIN), far2 = pt(INT32_MAX, INT32_MAX), g = pt(11, 11);
  EXPECT_TRUE(detail::SegmentsTouch(&a, &b, &c, &d));   // crossing
  EXPECT_TRUE(detail::SegmentsTouch(&a, &b, &e, &c));   // end point on the other
  EXPECT_TRUE(detail::SegmentsTouch(&a, &b, &b, &f));   // collinear, sharing an end
  EXPECT_FALSE(detail::SegmentsTouch(&a, &e, &g, &f));  // collinear, apart
  EXPECT_FALSE(detail::SegmentsTouch(&a, &c, &d, &b));  // parallel
  EXPECT_TRUE(detail::SegmentsTouch(&e, &e, &a, &b));   // a point on a segment
  EXPECT_TRUE(detail::SegmentsTouch(&far1, &far2, &c, &d));  // extreme coordinates stay exact
  EXPECT_FALSE(detail::SegmentsTouch(&far1, &far2, &c, &c));
}

// The baseplate ring between two layers whose outlines coincide: the area
// between them is empty, so every triangle must stand upright, joining the
// lower outline to the upper one, and together they make the wall.
TEST(Baseplate, CoincidentOutlinesGiveUprightWalls) {
  const std::vector<std::vector<Ring>> outlines = {
      {testing::Box(0, 0, 10, 10)},
      {{{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}},
      {testing::Box(0, 0, 30, 30), HoleBox(10, 10, 20, 20)},
  };
  const double height = 7;
  for (const auto& rings : outlines) {
    Layers layers;
    Border lower, upper;
    layers.Add(lower, rings, 0);
    layers.Add(upper, rings, height);
    SCOPED_TRACE(testing::Describe(lower));
    double perimeter = 0;
    for (const Ring& r : rings) {
      for (size_t i = 0; i < r.size(); ++i) {
        const auto& [x0, y0] = r[i];
        const auto& [x1, y1] = r[(i + 1) % r.size()];
        perimeter += std::hypot(double(x1) - x0, double(y1) - y0);
      }
    }
    // The upper layer's outline enters as a hole and its hole as an outline.
    FakeMesh mesh;
    TriangulateBorders(mesh, AddCapTriangle, &lower, &upper);
    ASSERT_FALSE(mesh.Triangles.empty());
    double wall = 0;
    for (const auto& t : mesh.Triangles) {
      const std::vector<double> n = t.Normal();
      EXPECT_EQ(n[2], 0) << "a triangle lying in a layer";
      const double doubleArea = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      EXPECT_GT(doubleArea, 0);
      wall += doubleArea / 2;
    }
    EXPECT_NEAR(wall, perimeter * height, 1e-9);
  }
}

struct DegenerateRow {
  const char* Name;
  std::vector<Ring> Outer;
  double Area;  // of the triangles handed on
};

class DegenerateTest : public ::testing::TestWithParam<DegenerateRow> {};

TEST_P(DegenerateTest, EndsWithoutWrongTriangles) {
  const DegenerateRow& row = GetParam();
  Layers layers;
  Border outer;
  layers.Add(outer, row.Outer, 0);
  FakeMesh mesh;
  TriangulateBorders(mesh, AddCapTriangle, &outer, nullptr);
  EXPECT_DOUBLE_EQ(TotalXYArea(mesh), row.Area);
  for (const auto& t : mesh.Triangles) EXPECT_GE(t.XYArea(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DegenerateTest,
    ::testing::Values(
        DegenerateRow{"AllCollinear", {{{0, 0}, {10, 0}, {20, 0}, {5, 0}}}, 0},
        DegenerateRow{"RepeatedPoint", {{{0, 0}, {0, 0}, {0, 0}}}, 0},
        DegenerateRow{"TwoPoints", {{{0, 0}, {10, 10}}}, 0},
        DegenerateRow{"HoleOutsideAnyOutline", {testing::Box(0, 0, 10, 10), HoleBox(20, 0, 30, 10)}, 100},
        DegenerateRow{"HoleOnly", {HoleBox(0, 0, 10, 10)}, 0},
        DegenerateRow{"HoleOutsideBeforeOneInside",
                      {testing::Box(0, 0, 30, 30), HoleBox(40, 0, 50, 10), HoleBox(10, 10, 20, 20)},
                      800}),
    [](const auto& info) { return std::string(info.param.Name); });

// The cap of one ring declared an outline whatever its turning sense.
struct ForcedOuterCap {
  explicit ForcedOuterCap(const Ring& ring) {
    Border outer;
    VertexStore.Add(outer, {ring}, 0);
    outer.FirstContour->Orientation = 1;
    TriangulateBorders(Mesh, AddCapTriangle, &outer, nullptr);
  }
  Layers VertexStore;
  FakeMesh Mesh;
};

TEST(Degenerate, NoEarStopsTheContour) {
  // Counter-clockwise outline flagged as outer, and a self-crossing bow tie:
  // both must end, whatever they leave behind.
  for (const Ring& ring : {HoleBox(0, 0, 10, 10), Ring{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}) {
    const ForcedOuterCap cap(ring);
    for (const auto& t : cap.Mesh.Triangles) EXPECT_GE(t.XYArea(), 0);
  }
}

// Random rings on a small grid: self-crossings, repeated points, collinear
// runs. Every one ends, with at most one triangle per point beyond two.
TEST(Degenerate, RandomRingsEnd) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> coordinate(0, 4);
  size_t triangles = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Ring ring(3 + trial % 6);
    for (auto& [x, y] : ring) x = coordinate(random), y = coordinate(random);
    const ForcedOuterCap cap(ring);
    EXPECT_LE(cap.Mesh.Triangles.size() + cap.Mesh.Refused, ring.size() - 2);
    triangles += cap.Mesh.Triangles.size();
  }
  EXPECT_GT(triangles, 0u);
}

}  // namespace
}  // namespace Vorpex
