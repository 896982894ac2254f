/*
 * Runs the offsetter on small integer outlines and compares the results with bounds, areas and
 * points worked out by hand. A positive distance moves a side to the right of its direction of
 * travel, so it shrinks a clockwise contour and grows a counterclockwise one; that sign rule
 * underlies the expected values here. Whole-result tests read the output border, while corner
 * tests derive from the offsetter and copy the vertex records in a hook before the contour is
 * rewritten. Stage tests set Distance themselves and call a single step on the offsetter's own
 * Input copy. Tests that depend on the union engine select it with a scoped switch that must stay
 * alive across the offset call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "geometry/GraphBoolean.h"
#include "geometry/Offsetter.h"
#include "geometry/tests/support/BorderBuilders.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::AddRing;
using testing::Box;
using testing::Describe;
using testing::MakeBorder;
using testing::PointsOf;
using testing::Ring;
using testing::SignedArea;

// The defaulted comparison lets a whole box be checked by one EXPECT_EQ, so a one-unit error on a
// single edge already fails.
struct Bounds {
  int32_t MinX, MinY, MaxX, MaxY;
  bool operator==(const Bounds&) const = default;
};

// Starts from an inverted box and widens it point by point. A border without points therefore
// returns MinX = INT32_MAX above MaxX = INT32_MIN, which is not the {1, 1, 0, 0} used in the table
// for an empty result.
Bounds BoundsOf(const Border& b) {
  Bounds r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const BorderContour* c = b.FirstContour; c; c = c->Next)
    for (const auto& [x, y] : PointsOf(*c)) {
      r.MinX = std::min(r.MinX, x), r.MinY = std::min(r.MinY, y);
      r.MaxX = std::max(r.MaxX, x), r.MaxY = std::max(r.MaxY, y);
    }
  return r;
}

// The slack applies to x and y separately, so it describes a square around the target, not a
// circle. With the default of 0 the point must match exactly.
bool HasPoint(const Border& b, int32_t x, int32_t y, int32_t slack = 0) {
  for (const BorderContour* c = b.FirstContour; c; c = c->Next)
    for (const auto& [px, py] : PointsOf(*c))
      if (std::abs(px - x) <= slack && std::abs(py - y) <= slack) return true;
  return false;
}

// Takes the ring by value, so the caller's ring keeps its order. Reversing the points flips the
// sense of rotation, which turns a clockwise box into a counterclockwise hole.
Ring Reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

// Clockwise L: the union of a 20000 x 10000 and a 10000 x 20000 box.
Ring LShape() { return {{0, 0}, {0, 20000}, {10000, 20000}, {10000, 10000}, {20000, 10000}, {20000, 0}}; }

// Clockwise five-pointed star, outer radius 10000 around (10000, 10000).
Ring StarShape() {
  Ring r;
  for (int i = 0; i < 10; ++i) {
    // The angle starts at 90 degrees and falls by 36 degrees per step, which makes the ring
    // clockwise. Even steps are tips at radius 10000, odd steps are notches at 4000; i = 0 gives
    // the top tip (10000, 20000).
    const double a = M_PI / 2 - i * M_PI / 5, rad = i % 2 ? 4000 : 10000;
    r.push_back({10000 + int32_t(std::lround(rad * std::cos(a))), 10000 + int32_t(std::lround(rad * std::sin(a)))});
  }
  return r;
}

// Square is no separate mode of the offsetter: Offset below gets it from a miter limit so low that
// right-angled corners are cut.
enum class Join { Miter, Square, Round };

const char* JoinName(Join j) { return j == Join::Miter ? "miter" : j == Join::Square ? "square" : "round"; }

// Translates a join kind into options. A right-angled miter reaches sqrt(2) = 1.414 times the
// distance, so a limit of 2 keeps its point and a limit of 1 cuts it. The arc tolerance of 10 is
// small against the distances used, which keeps the round areas within the slack of their rows.
void Offset(const Border& in, Border& out, int32_t d, Join join) {
  OffsetOptions o;
  o.RoundJoins = join == Join::Round;
  o.ArcTolerance = 10;
  o.MiterLimit = join == Join::Square ? 1.0 : 2.0;
  OffsetBorder(in, out, d, &o);
}

// One shape with its distance, join and expected result. AreaSlack is 0 where all expected corners
// fall on integers; cut and rounded corners need some, because their points are rounded to the
// grid or replace an arc by chords.
struct ShapeRow {
  const char* Name;
  std::vector<Ring> Rings;
  int32_t Distance;
  Join JoinKind;
  Bounds Box;  // MinX > MaxX: empty result
  double Area;
  double AreaSlack;
  int Contours;
};

// Areas follow from the moved sides. The L grown by 1000 is a 22000 square less a 10000 square:
// 484e6 - 100e6 = 384e6. The thin box shrunk by 700 keeps 20000 - 1400 = 18600 by 1500 - 1400 =
// 100, but at 1000 its height of 1500 is less than twice the distance and nothing remains.
std::vector<ShapeRow> ShapeRows() {
  // A cut removes a right-angled triangle of height h and base 2h, so h * h per corner, with h
  // about 314. The growing square loses four of these and the L five, as its sixth corner is
  // concave. In the holed row the distance is 500, so each of the hole's four corners loses (h /
  // 2) squared, together h * h again.
  const double h = (std::sqrt(2.0) - 1.1) * 1000;  // corner cut by the 1.1 limit at |d| = 1000
  // Four quarter discs make one full disc of radius 1000. The rounded square is then the original
  // 100e6, four side strips of 10e6 each and this disc.
  const double roundGrow = M_PI * 1000 * 1000;
  const Ring square = Box(0, 0, 10000, 10000);
  const Ring hole = Reversed(Box(4000, 4000, 6000, 6000));
  const Ring thin = Box(0, 0, 20000, 1500);
  return {
      {"square grow", {square}, -1000, Join::Miter, {-1000, -1000, 11000, 11000}, 144e6, 0, 1},
      {"square grow", {square}, -1000, Join::Square, {-999, -999, 10999, 10999}, 144e6 - 4 * h * h, 5e4, 1},
      {"square grow", {square}, -1000, Join::Round, {-1000, -1000, 11000, 11000}, 14e7 + roundGrow, 6e4, 1},
      {"square shrink", {square}, 1000, Join::Miter, {1000, 1000, 9000, 9000}, 64e6, 0, 1},
      {"square shrink", {square}, 1000, Join::Round, {1000, 1000, 9000, 9000}, 64e6, 0, 1},
      {"square vanishes", {square}, 5000, Join::Miter, {1, 1, 0, 0}, 0, 0, 0},
      {"holed grow: hole vanishes", {square, hole}, -1000, Join::Miter, {-1000, -1000, 11000, 11000}, 144e6, 0, 1},
      {"holed shrink", {square, hole}, 500, Join::Miter, {500, 500, 9500, 9500}, 81e6 - 9e6, 0, 2},
      // The hole grows: its corners are cut.
      {"holed shrink", {square, hole}, 500, Join::Square, {500, 500, 9500, 9500}, 81e6 - 9e6 + h * h, 2e4, 2},
      {"hole inside vanishing", {Box(0, 0, 3000, 3000), Reversed(Box(1000, 1000, 2000, 2000))}, 1500, Join::Miter,
       {1, 1, 0, 0}, 0, 0, 0},
      {"thin rectangle vanishes", {thin}, 1000, Join::Round, {1, 1, 0, 0}, 0, 0, 0},
      {"thin rectangle shrink", {thin}, 700, Join::Miter, {700, 700, 19300, 800}, 18600.0 * 100, 0, 1},
      {"thin rectangle grow", {thin}, -1000, Join::Miter, {-1000, -1000, 21000, 2500}, 22000.0 * 3500, 0, 1},
      {"L grow", {LShape()}, -1000, Join::Miter, {-1000, -1000, 21000, 21000}, 384e6, 0, 1},
      {"L grow", {LShape()}, -1000, Join::Square, {-999, -999, 20999, 20999}, 384e6 - 5 * h * h, 9e4, 1},
      {"L shrink", {LShape()}, 1000, Join::Miter, {1000, 1000, 19000, 19000}, 224e6, 0, 1},
            // The inner corner becomes an arc (chords inside the circle).
      {"L shrink", {LShape()}, 1000, Join::Round, {1000, 1000, 19000, 19000}, 224e6 + (1 - M_PI / 4) * 1e6, 2e4, 1},
  };
}

// The parameter selects the union engine, 0 for Boolean2D and 1 for the graph. Both are held to
// the same expected values, so a difference between them shows up as a failure of one instance.
class ShapeTable : public ::testing::TestWithParam<uint8_t> {};

TEST_P(ShapeTable, BoxesAreasAndVanishingContours) {
  ScopedGraphBooleanForOffsets engine(GetParam());
  // The rows share one engine selection but build fresh borders, so no result carries over from
  // one row to the next.
  for (const ShapeRow& row : ShapeRows()) {
    SCOPED_TRACE(std::string(row.Name) + " " + JoinName(row.JoinKind) + " d=" + std::to_string(row.Distance));
    Border in, out;
    MakeBorder(in, row.Rings);
    Offset(in, out, row.Distance, row.JoinKind);
    SCOPED_TRACE(Describe(out));
    EXPECT_EQ(out.ContourCount, row.Contours);
    // An empty result has no box to compare: BoundsOf would return its inverted start values,
    // which differ from the placeholder in the row.
    if (row.Contours == 0) continue;
    EXPECT_EQ(BoundsOf(out), row.Box);
    // The extra 1e-6 only absorbs floating-point noise, so rows with a slack of 0 still demand the
    // exact area.
    EXPECT_NEAR(SignedArea(out), row.Area, row.AreaSlack + 1e-6);
    for (const BorderContour* c = out.FirstContour; c; c = c->Next) EXPECT_TRUE(c->Closed);
  }
}

TEST_P(ShapeTable, MiterAndSquareCornerPoints) {
  ScopedGraphBooleanForOffsets engine(GetParam());
  Border in, miter, square;
  MakeBorder(in, {Box(0, 0, 10000, 10000)});
  Offset(in, miter, -1000, Join::Miter);
  Offset(in, square, -1000, Join::Square);
  // Miter point at |d| * sqrt(2) from the vertex.
  EXPECT_TRUE(HasPoint(miter, -1000, -1000)) << Describe(miter);
  EXPECT_TRUE(HasPoint(miter, 11000, 11000)) << Describe(miter);
  // Limit 1 works as 1.1: the cut line lies 1100 from the vertex along the bisector.
  const int32_t near = int32_t(1000 * (1.1 * std::sqrt(2.0) - 1));
  // The miter point must be gone, not merely moved by rounding, hence the slack of 1. With near =
  // 1000 * (1.5556 - 1) = 555, the cut leaves the corner points (-555, -1000) and (-1000, -555)
  // instead.
  EXPECT_FALSE(HasPoint(square, -1000, -1000, 1)) << Describe(square);
  EXPECT_TRUE(HasPoint(square, -near, -1000, 1)) << Describe(square);
  EXPECT_TRUE(HasPoint(square, -1000, -near, 1)) << Describe(square);
}

// The star mixes sharp tips with concave notches, so both directions meet convex and concave
// corners at once. Exact areas are not worked out; the test asks for one contour and for areas on
// the right side of the original.
TEST_P(ShapeTable, StarShrinksAndGrowsWithinItsBox) {
  ScopedGraphBooleanForOffsets engine(GetParam());
  Border in;
  MakeBorder(in, {StarShape()});
  const double area = SignedArea(in);
  for (Join j : {Join::Miter, Join::Square, Join::Round}) {
    SCOPED_TRACE(JoinName(j));
    Border grown, shrunk;
    Offset(in, grown, -500, j);
    Offset(in, shrunk, 500, j);
    ASSERT_EQ(grown.ContourCount, 1) << Describe(grown);
    ASSERT_EQ(shrunk.ContourCount, 1) << Describe(shrunk);
    EXPECT_GT(SignedArea(grown), area);
    EXPECT_LT(SignedArea(shrunk), area);
    // Only the top tip is examined. It sits at y = 20000, so after growing by 500 any join has to
    // reach at least 20500 there, less the arc tolerance and one unit of rounding.
    const Bounds b = BoundsOf(grown);
    EXPECT_LE(b.MaxY, 10000 + 10000 + 1000 * 2 + 1);  // a tip's miter stays within limit x |d|
    EXPECT_GE(b.MaxY, 20000 + 500 - 10 - 1);  // arc chords within the tolerance
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ShapeTable, ::testing::Values(uint8_t(0), uint8_t(1)),
                         [](const auto& info) { return info.param ? "Graph" : "Boolean2D"; });

// Captures the offset points of every vertex before the write-back.
class RecordingOffsetter : public M2dOffsetter {
 public:
  struct Vertex {
    int32_t X, Y;
    uint8_t Kind;
    std::vector<std::pair<int32_t, int32_t>> Points;
  };
  // The points form a circular list, so the walk runs as do-while until it is back at the first
  // point. The values are copied because the write-back that follows replaces the contour's
  // points, and the records are reached through those points.
  void OnContourOffset(BorderContour& contour) override {
    const BorderPoint* p = contour.FirstPoint;
    do {
      const M2dSinglePointOffset* r = MContourOffset::RecordOf(p);
      Vertex v{p->X, p->Y, r->Kind, {}};
      for (int i = 0; i < r->Count; ++i) v.Points.push_back({r->X[i], r->Y[i]});
      Vertices.push_back(v);
      p = p->Next;
    } while (p != contour.FirstPoint);
  }
  // Looks a vertex up by its position before the offset and returns the first match. The reference
  // points into Vertices and becomes invalid if another contour is recorded afterwards.
  const Vertex& At(int32_t x, int32_t y) const {
    for (const Vertex& v : Vertices)
      if (v.X == x && v.Y == y) return v;
    // Kind 255 with no points matches none of the expected rows, so a vertex that was never
    // recorded fails the checks. It is static because a reference to it is returned.
    static const Vertex none{0, 0, 255, {}};
    return none;
  }
  std::vector<Vertex> Vertices;
};

// A single vertex of a contour with the join kind and offset points it should get. Setup changes
// the offsetter's options before the input is set, so each row can use its own limit, tolerance or
// simplification.
struct CornerRow {
  const char* Name;
  Ring Points;
  int32_t Distance;
  std::function<void(M2dOffsetter&)> Setup;
  std::pair<int32_t, int32_t> Vertex;
  uint8_t Kind;
  std::vector<std::pair<int32_t, int32_t>> Expected;  // empty: only the count is checked
  size_t Count;
};

// The square is counterclockwise, so a distance of +1000 pushes its sides outward and (100000, 0)
// is a convex corner. The limit cut places its points 1000 * (1.1 * sqrt(2) - 1) = 555 along each
// side. The two-point contours turn back on themselves: one distance sign gives a flat cap 3000
// beyond the end, the other the end of one side, the vertex itself and the start of the next side.
TEST(CornerJoins, KindsAndPointsPerVertex) {
  const Ring ccwSquare = {{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}};
  const auto none = [](M2dOffsetter&) {};
  const std::vector<CornerRow> rows = {
      {"convex miter", ccwSquare, 1000, none, {100000, 0}, ConvexJoin, {{101000, -1000}}, 1},
      {"limit 1.1 cut", ccwSquare, 1000, [](M2dOffsetter& o) { o.MiterLimit = 1.1; }, {100000, 0}, CutJoin,
       {{100555, -1000}, {101000, -555}}, 2},
      {"limit 1 works as 1.1", ccwSquare, 1000, [](M2dOffsetter& o) { o.MiterLimit = 1.0; }, {100000, 0}, CutJoin,
       {{100555, -1000}, {101000, -555}}, 2},
      {"arc of six chords", ccwSquare, 100000,
       [](M2dOffsetter& o) {
         // A chord that stays within 1000 of a circle of radius 100000 spans at most 2 *
         // acos(0.99) = 0.283 rad. The quarter turn of 1.571 rad needs 5.55 of them, so six chords
         // and seven points.
         o.RoundJoins = 1;
         o.ArcTolerance = 1000;
       },
       {100000, 0}, ConvexJoin, {}, 7},
      {"nearly straight", {{0, 0}, {50000, 10}, {100000, 0}, {50000, 50000}}, 1000,
       [](M2dOffsetter& o) { o.NoPreSimplify = 1; }, {50000, 10}, Straight, {}, 1},
      {"U-turn cap", {{0, 0}, {10000, 0}}, -1000, none, {10000, 0}, CutJoin, {{13000, 1000}, {13000, -1000}}, 2},
      {"U-turn split", {{0, 0}, {10000, 0}}, 1000, none, {10000, 0}, ConcaveSplit,
       {{10000, -1000}, {10000, 0}, {10000, 1000}}, 3},
  };
  for (const CornerRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Border in;
    // Oriented against the distance's sign, so the vanishing test keeps it.
    AddRing(in, row.Points)->Orientation = row.Distance > 0 ? 0 : 1;
    RecordingOffsetter o;
    row.Setup(o);
    o.SetInput(in);
    o.Offset(row.Distance);
    const auto& v = o.At(row.Vertex.first, row.Vertex.second);
    EXPECT_EQ(v.Kind, row.Kind);
    // Must stop the test on a mismatch, because the loop below indexes Points by the length of
    // Expected.
    ASSERT_EQ(v.Points.size(), row.Count);
    for (size_t i = 0; i < row.Expected.size(); ++i) {
      EXPECT_NEAR(v.Points[i].first, row.Expected[i].first, 1) << i;
      EXPECT_NEAR(v.Points[i].second, row.Expected[i].second, 1) << i;
    }
  }
}

// The first and last points must be exactly where the two moved sides end, or the arc would leave
// a gap or step at its joints. The points between may be off the radius by rounding, so 1.5 is
// allowed there.
TEST(CornerJoins, ArcPointsLieOnTheCircleFromSideToSide) {
  Border in;
  AddRing(in, {{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}});
  RecordingOffsetter o;
  o.RoundJoins = 1;
  o.ArcTolerance = 1000;
  o.SetInput(in);
  o.Offset(100000);
  const auto& v = o.At(100000, 0);
  ASSERT_EQ(v.Points.size(), 7u);
  EXPECT_EQ(v.Points.front(), std::make_pair(100000, -100000));
  EXPECT_EQ(v.Points.back(), std::make_pair(200000, 0));
  for (const auto& [x, y] : v.Points) EXPECT_NEAR(std::hypot(x - 100000.0, y), 100000, 1.5);
}

// A 2 m distance at 0.1 mm tolerance needs far more than 127 arc points at a
// sharp tip: all of them must stay on the arc and the result must be the
// rounded triangle.
TEST(CornerJoins, LargeArcKeepsEveryPoint) {
  const int32_t d = -20000000;  // grows the clockwise triangle by 2 m
  Border in;
  // The tip's half angle is atan(0.08), so the outline turns there by about 2.98 rad. A tolerance
  // of 1000 at radius 20000000 allows chords of about 0.02 rad, which makes roughly 149 chords,
  // above the 127 checked below.
  const Ring tri = {{0, 0}, {100000, 8000}, {100000, -8000}};  // sharp tip at the origin
  AddRing(in, tri);
  RecordingOffsetter o;
  o.RoundJoins = 1;
  o.ArcTolerance = 1000;
  o.SetInput(in);
  o.Offset(d);
  const auto& tip = o.At(0, 0);
  EXPECT_EQ(tip.Kind, ConvexJoin);
  EXPECT_GT(tip.Points.size(), 127u);
  for (const auto& [x, y] : tip.Points) EXPECT_NEAR(std::hypot(double(x), double(y)), -d, 2);
  Border& out = *o.Output;
  ASSERT_EQ(out.ContourCount, 1) << Describe(out);
  const Bounds b = BoundsOf(out);
  EXPECT_NEAR(b.MinX, d, 2);
  EXPECT_NEAR(b.MaxX, 100000 - d, 2);
  // The perimeter is 2 * 100319.5 + 16000 = 216638.98, and d is negative, so the second term adds
  // area. The triangle's own 8e8 is left out: against a disc of about 1.26e15 it disappears in the
  // relative tolerance of 1e-3.
  const double expected = M_PI * double(d) * d - 216638.0 * d;  // disc plus perimeter strip
  EXPECT_NEAR(SignedArea(out) / expected, 1.0, 1e-3);

  // At a tolerance of 1 unit the tip would need about 4900 chords: it gets the
  // most one vertex holds, still from side to side on the circle.
  RecordingOffsetter fine;
  fine.RoundJoins = 1;
  fine.ArcTolerance = 1;
  fine.SetInput(in);
  fine.Offset(d);
  const auto& fineTip = fine.At(0, 0);
  // When the cap applies, the chords must get longer rather than the arc shorter. That is why the
  // end points are compared with those of the coarser run: a truncated arc would miss the second
  // side.
  ASSERT_EQ(fineTip.Points.size(), size_t(kMaxPointsPerVertex));
  EXPECT_EQ(fineTip.Points.front(), tip.Points.front());
  EXPECT_EQ(fineTip.Points.back(), tip.Points.back());
  for (const auto& [x, y] : fineTip.Points) EXPECT_NEAR(std::hypot(double(x), double(y)), -d, 2);
  EXPECT_NEAR(SignedArea(*fine.Output) / expected, 1.0, 1e-3);
}

TEST(CornerJoins, OpenEndPointsKeepOnePoint) {
  // The first side runs backwards after the offset; the first point must not
  // be split like a concave corner.
  Border in;
  // The corner offset lies at x = 100 - 1000 = -900, while the first side still starts at x = 0,
  // so the 100 long side now points the other way. Passing false leaves the contour open, and its
  // end points are simply moved at right angles to their only side.
  AddRing(in, {{0, 0}, {100, 0}, {100, 10000}}, false);
  RecordingOffsetter o;
  o.SetInput(in);
  o.Offset(-1000);
  EXPECT_EQ(o.At(0, 0).Points, (std::vector<std::pair<int32_t, int32_t>>{{0, 1000}}));
  EXPECT_EQ(o.At(0, 0).Kind, ConcaveMiter);
  EXPECT_EQ(o.At(100, 10000).Points, (std::vector<std::pair<int32_t, int32_t>>{{-900, 10000}}));
  EXPECT_EQ(o.At(100, 0).Kind, ConcaveSplit);
}

// Calls the per-contour step directly and counts the vertices that reach the recording hook, that
// is, those left after cleaning. The same outlines are run with both signs because spikes and
// near-collinear points are dropped only when the contour shrinks.
TEST(ContourCleaning, RepeatsSpikesAndPreSimplification) {
  struct Row {
    const char* Name;
    Ring Points;
    int32_t Distance;
    uint8_t RemoveSpikes;
    size_t Vertices;
  };
  // Removing the tip (5000, -3000) leaves (5000, 0) twice in a row. One of the two has to go as
  // well, which is why seven points become five and not six.
  const Ring spike = {{0, 0}, {0, 10000}, {10000, 10000}, {10000, 0}, {5000, 0}, {5000, -3000}, {5000, 0}};
  // The point (30, 10000) lies 30 units off the line from (0, 5000) to (0, 15000), which is little
  // against a distance of 1000.
  const Ring straightish = {{0, 0}, {0, 5000}, {30, 10000}, {0, 15000}, {10000, 15000}, {10000, 0}};
  const std::vector<Row> rows = {
      {"repeated point", {{0, 0}, {0, 10000}, {0, 10000}, {10000, 10000}, {10000, 0}}, 100, 0, 4},
      {"spike kept", spike, 100, 0, 7},
      {"spike and its repeat dropped", spike, 100, 1, 5},
      {"spike kept when growing", spike, -100, 1, 7},
      {"near-collinear dropped", straightish, 1000, 0, 5},
      {"near-collinear kept growing", straightish, -1000, 0, 6},
      {"one point", {{5, 5}}, 1000, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Border in;
    AddRing(in, row.Points);
    RecordingOffsetter o;
    o.RemoveSpikes = row.RemoveSpikes;
    o.Distance = row.Distance;
    o.SetInput(in);
    o.OffsetContour(*o.Input.FirstContour);
    // A single point has no sides to join, so that row reads the contour's own point count instead
    // of the recorded vertices.
    EXPECT_EQ(row.Points.size() == 1 ? o.Input.FirstContour->PointCount : o.Vertices.size(), row.Vertices);
  }
}

// The layer outline of a fine mesh near a tip: the points of a clockwise
// circle round (cx, cy) at the given spacing along it, rounded to the grid,
// repeats dropped. Its sides are one unit or a diagonal long and turn by up
// to a right angle: a staircase.
Ring GridCircle(int32_t cx, int32_t cy, double radius, double spacing) {
  // At radius 1250 and spacing 0.5 this gives 15708 samples. They are closer together than the
  // grid, so neighbours often round to the same point and are dropped in the loop.
  const int n = int(std::lround(2 * M_PI * radius / spacing));
  Ring ring;
  for (int i = 0; i < n; ++i) {
    const double angle = -2 * M_PI * i / n;
    const std::pair<int32_t, int32_t> p{int32_t(std::lround(cx + radius * std::cos(angle))),
                                        int32_t(std::lround(cy + radius * std::sin(angle)))};
    // Only the previous point is compared here, so the end of the circle can still repeat its
    // start; the loop after this one removes that.
    if (ring.empty() || ring.back() != p) ring.push_back(p);
  }
  while (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
  return ring;
}

// Crossings inside both sides among the sides of every contour, every pair
// tested: the crossings a union of them has to cut.
uint64_t SideCrossings(const Border& b) {
  // Coordinates are widened to 64 bits so that the cross products below do not overflow at the
  // coordinates near 1000000 used here.
  std::vector<std::pair<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>>> sides;
  for (const BorderContour* c = b.FirstContour; c; c = c->Next) {
    const Ring ring = PointsOf(*c);
    for (size_t i = 0; i < ring.size(); ++i) {
      const auto& p = ring[i];
      const auto& q = ring[(i + 1) % ring.size()];
      sides.push_back({{p.first, p.second}, {q.first, q.second}});
    }
  }
  // Gives +1 when t lies left of the direction from o to a, -1 when it lies right and 0 when it is
  // on the line.
  const auto side = [](const std::pair<int64_t, int64_t>& o, const std::pair<int64_t, int64_t>& a,
                       const std::pair<int64_t, int64_t>& t) {
    const int64_t v = (a.first - o.first) * (t.second - o.second) - (a.second - o.second) * (t.first - o.first);
    return (v > 0) - (v < 0);
  };
  uint64_t crossings = 0;
  for (size_t i = 0; i < sides.size(); ++i) {
    for (size_t j = i + 1; j < sides.size(); ++j) {
      const auto& [a, b2] = sides[i];
      const auto& [c, d] = sides[j];
      // Both products must be strictly negative: each side has to separate the other's end points.
      // Neighbours that share a point, sides that only touch and collinear overlaps give a 0 and
      // are not counted.
      if (side(a, b2, c) * side(a, b2, d) < 0 && side(c, d, a) * side(c, d, b2) < 0) ++crossings;
    }
  }
  return crossings;
}

struct StaircaseRow {
  const char* Name;
  double Radius;
  double Spacing;
};

class StaircaseOutlines : public ::testing::TestWithParam<StaircaseRow> {};

// Shrunk as the slicer compensates the beam (arcs, tolerance 1000, 0.1 mm),
// a staircase is simplified within 5 % of the distance first: every step
// kept would overshoot its neighbours by up to the distance and cross a
// hundred other moved sides, and the union's work grows with those
// crossings (with the steps' count times the distance over their length).
TEST_P(StaircaseOutlines, AreSimplifiedSoThatTheirMovedSidesCrossFewTimes) {
  const StaircaseRow& row = GetParam();
  const int32_t c = 1000000, d = 1000;
  Border in;
  AddRing(in, GridCircle(c, c, row.Radius, row.Spacing));
  const size_t points = in.FirstContour->PointCount;
  // Guards the setup: with few points the crossing limit below would say nothing about a dense
  // staircase.
  ASSERT_GT(points, 5000u);
  const ScopedGraphBooleanForOffsets onBoolean2D(0);
  M2dOffsetter o;
  o.RoundJoins = 1;
  o.ArcTolerance = 1000;
  o.SetInput(in);
  ASSERT_TRUE(o.Offset(d));
  // The offsetter moves its copy of the outline in place: the union's input.
  ASSERT_EQ(o.Input.ContourCount, 1u);
  // The limit is the number of points before simplification, so on average no more than one
  // crossing per original step is allowed.
  EXPECT_LE(SideCrossings(o.Input), points) << o.Input.FirstContour->PointCount << " moved points";
  // The result is the disk of radius r - d, less what the simplification
  // and the joins' chords (tolerance 1000, as much as d) cut off.
  const double reach = row.Radius - d;
  const Bounds b = BoundsOf(*o.Output);
  ASSERT_EQ(o.Output->ContourCount, 1u);
  EXPECT_LE(std::max({c - b.MinX, b.MaxX - c, c - b.MinY, b.MaxY - c}), reach + 1);
  // For radius 1250 the ideal result has radius 250. No extent may exceed 251, and each must be at
  // least 125, which leaves room for coarse chords but rejects a collapsed or lopsided disk.
  EXPECT_GE(std::min({c - b.MinX, b.MaxX - c, c - b.MinY, b.MaxY - c}), reach / 2);
}

INSTANTIATE_TEST_SUITE_P(Offsetter, StaircaseOutlines,
                         ::testing::Values(StaircaseRow{"HalfUnitSteps", 1250, 0.5},
                                           StaircaseRow{"QuarterUnitSteps", 1250, 0.25},
                                           StaircaseRow{"WiderHalfUnitSteps", 1500, 0.5}),
                         [](const ::testing::TestParamInfo<StaircaseRow>& info) { return std::string(info.param.Name); });

// Runs only the removal step, so the count shows what it discards before any side is moved. The
// triangle's area of 50e6 is below pi * 4500 * 4500 = 63.6e6, so it goes when shrinking, yet the
// same triangle stays when growing. The square is exactly used up at 5000, half its width, and
// survives 4000.
TEST(Vanishing, OrientationAttributeAndAreaDecide) {
  const Ring ccw = Reversed(Box(0, 0, 10000, 10000));
  const Ring ccwTriangle = {{0, 0}, {10000, 0}, {0, 10000}};
  struct Row {
    const char* Name;
    Ring Points;
    int32_t Distance;
    int Kept;
  };
  const std::vector<Row> rows = {
      {"ccw square at -5000", ccw, -5000, 0},
      {"ccw square at -4000", ccw, -4000, 1},
      {"triangle within pi d^2 shrinking", ccwTriangle, -4500, 0},
      {"triangle within pi d^2 growing", ccwTriangle, 4500, 1},
      {"cw square growing", Box(0, 0, 10000, 10000), -5000, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Border in;
    AddRing(in, row.Points);
    M2dOffsetter o;
    o.SetInput(in);
    o.Distance = row.Distance;
    o.RemoveVanishingContours();
    EXPECT_EQ(o.Input.ContourCount, row.Kept);
  }
  Border in, out;
  MakeBorder(in, {Box(0, 0, 10000, 10000)});
  // Passes no options, so the defaults must give plain corners here: 10000 - 2 * 4000 leaves a
  // square of side 2000 and area 4e6.
  OffsetBorder(in, out, 4000);
  EXPECT_EQ(BoundsOf(out), (Bounds{4000, 4000, 6000, 6000}));
  EXPECT_DOUBLE_EQ(SignedArea(out), 4e6);
}

// At 1500 the 3000 wide box has nothing left and takes its hole with it. If that hole stayed
// behind, the growing hole would reach the union without a contour around it. The large contour
// and its hole must both remain, hence the count of 2.
TEST(Vanishing, OnlyHolesInsideAVanishingContourGo) {
  Border in, out;
  MakeBorder(in, {Box(0, 0, 3000, 3000), Reversed(Box(1000, 1000, 2000, 2000)), Box(10000, 0, 30000, 20000),
                  Reversed(Box(15000, 5000, 25000, 15000))});
  M2dOffsetter o;
  o.SetInput(in);
  o.Distance = 1500;
  o.RemoveVanishingContours();
  ASSERT_EQ(o.Input.ContourCount, 2);
  EXPECT_EQ(BoundsOf(o.Input), (Bounds{10000, 0, 30000, 20000}));
}

// Input and output may be the same border, so the offset must not overwrite points it still has to
// read. At distance 0 the sides stay put but the union still runs: two boxes of 100e6 that overlap
// in 25e6 become one contour of 175e6.
TEST(OffsetBorder, InPlaceMatchesSeparateOutputAndZeroUnites) {
  Border a, b;
  MakeBorder(a, {LShape(), StarShape()});
  MakeBorder(b, {LShape(), StarShape()});
  Border separate;
  OffsetBorder(a, separate, 15);
  OffsetBorder(b, b, 15);
  EXPECT_EQ(Describe(b), Describe(separate));

  Border two, united;
  MakeBorder(two, {Box(0, 0, 10000, 10000), Box(5000, 5000, 15000, 15000)});
  OffsetBorder(two, united, 0);
  ASSERT_EQ(united.ContourCount, 1) << Describe(united);
  EXPECT_DOUBLE_EQ(SignedArea(united), 175e6);
}

// A band is the area between the original contour and the moved one, so a closed contour gives an
// outer ring and a hole. Its area is positive for either sign: 100e6 - 64e6 = 36e6 inward and
// 144e6 - 100e6 = 44e6 outward.
TEST(Offsetter, BandOfClosedContoursOnBothEngines) {
  for (uint8_t graph : {0, 1}) {
    SCOPED_TRACE(graph ? "graph" : "Boolean2D");
    ScopedGraphBooleanForOffsets engine(graph);
    for (int32_t d : {1000, -1000}) {
      Border in;
      MakeBorder(in, {Box(0, 0, 10000, 10000)});
      M2dOffsetter o;
      o.BandResult = 1;
      o.SetInput(in);
      o.Offset(d);
      EXPECT_EQ(o.Output->ContourCount, 2) << Describe(*o.Output);
      EXPECT_DOUBLE_EQ(SignedArea(*o.Output), d > 0 ? 100e6 - 64e6 : 144e6 - 100e6);
    }
  }
}

// A caller whose result a cancel discards (the baseplate's layers) has
// the union stop at the abort flag: nothing comes out. Every other caller
// gets the whole grown contour whatever the flag says.
TEST(Offsetter, AWatchingUnionStopsAtTheAbort) {
  ScopedGraphBooleanForOffsets engine(0);
  ScopedAbortRequest abort;
  Border in;
  MakeBorder(in, {Box(0, 0, 10000, 10000)});
  for (uint8_t watching : {0, 1}) {
    SCOPED_TRACE(watching ? "watching" : "not watching");
    M2dOffsetter o;
    o.WatchAbort = watching;
    o.SetInput(in);
    // Offset returns true even when the union stopped, so a watching caller cannot tell an aborted
    // result from a finished one by the return value.
    EXPECT_TRUE(o.Offset(-1000));
    EXPECT_DOUBLE_EQ(SignedArea(*o.Output), watching ? 0.0 : 144e6) << Describe(*o.Output);
  }
}

TEST(Offsetter, ExternalGraphLeavesOutputAlone) {
  Border in;
  MakeBorder(in, {Box(0, 0, 10000, 10000)});
  M2dBoolean graph;
  M2dOffsetter o;
  // A 1 x 1 marker is placed in the default output beforehand. If it is still there after the
  // offset, the result went to the external graph alone and the output was not even cleared.
  AddRing(o.DefaultOutput, Box(0, 0, 1, 1));
  o.ExternalGraph = &graph;
  o.SetInput(in);
  o.Offset(1000);
  EXPECT_EQ(o.Output->ContourCount, 1);
  EXPECT_EQ(BoundsOf(*o.Output), (Bounds{0, 0, 1, 1}));
  Border fromGraph;
  graph.ExtractResult(fromGraph, true);
  EXPECT_DOUBLE_EQ(SignedArea(fromGraph), 64e6);
}

// Takes the line as open, so the last point is not joined to the first. With fewer than two points
// there is no side to measure and the result is infinity.
double DistanceToPolyline(const Ring& line, double x, double y) {
  double best = INFINITY;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const double ax = line[i].first, ay = line[i].second, bx = line[i + 1].first, by = line[i + 1].second;
    const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
    // Clamping the foot of the perpendicular to 0..1 makes the distance count from an end point
    // when the foot falls beyond the side. A side of zero length is treated as its start point,
    // which avoids the division by 0.
    const double t = len2 > 0 ? std::clamp(((x - ax) * ex + (y - ay) * ey) / len2, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(x - ax - t * ex, y - ay - t * ey));
  }
  return best;
}

// Inside a sharp turn the raw offset crosses itself: the crossing loop goes
// and the offset inside the wedge ends where the two offset sides meet.
// (The path that the split corner leads round the tip stays on the band's
// boundary and is not checked here.)
TEST(OpenPolylines, LoopAtASharpTurnIsRemoved) {
  // The first side moves to y = 500. The second has a slope of -0.2 and moves to about y = 1490 -
  // 0.2x, so the two meet near x = 4950, well before the tip at 10000.
  const Ring v = {{0, 0}, {10000, 0}, {0, 2000}};
  Border in;
  AddRing(in, v, false);
  Border out;
  OffsetBorder(in, out, -500);
  bool found = false;
  for (const BorderContour* c = out.FirstContour; c; c = c->Next) {
    const Ring pts = PointsOf(*c);
    // The chain inside the wedge is recognised by its start, the first point moved 500 to the
    // left. Other chains are skipped, and found makes the test fail if this one is missing
    // altogether.
    if (pts.front() != std::make_pair(0, 500)) continue;
    found = true;
    ASSERT_EQ(pts.size(), 3u) << Describe(out);
    EXPECT_NEAR(pts[1].first, 4949, 1);
    EXPECT_EQ(pts[1].second, 500);
    for (const auto& [x, y] : pts) EXPECT_GE(DistanceToPolyline(v, x, y), 499) << Describe(out);
  }
  EXPECT_TRUE(found) << Describe(out);
}

struct PolylineRow {
  const char* Name;
  Ring Points;
  int32_t Distance;
  uint8_t Band;
  std::vector<Ring> Expected;  // open chains without a band
  double BandArea;
};

// On the right the corner moves outward, so the band is an 11000 x 1000 strip plus a 1000 x 10000
// one. On the left it moves inward, giving 10000 x 1000 plus 1000 x 9000. Inside the U both legs
// move 400 into a gap of 1000, which leaves 200 between them.
TEST(OpenPolylines, MovedOrBanded) {
  const Ring corner = {{0, 0}, {10000, 0}, {10000, 10000}};
  const std::vector<PolylineRow> rows = {
      {"right side", corner, 1000, 0, {{{0, -1000}, {11000, -1000}, {11000, 10000}}}, 0},
      {"left side", corner, -1000, 0, {{{0, 1000}, {9000, 1000}, {9000, 10000}}}, 0},
      {"band right", corner, 1000, 1, {}, 11000.0 * 1000 + 1000.0 * 10000},
      {"band left", corner, -1000, 1, {}, 10000.0 * 1000 + 1000.0 * 9000},
      {"inside a U", {{0, 0}, {10000, 0}, {10000, 1000}, {0, 1000}}, -400, 0,
       {{{0, 400}, {9600, 400}, {9600, 600}, {0, 600}}}, 0},
  };
  for (const PolylineRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Border in;
    AddRing(in, row.Points, false);
    M2dOffsetter o;
    o.BandResult = row.Band;
    o.SetInput(in);
    o.Offset(row.Distance);
    const Border& out = *o.Output;
    SCOPED_TRACE(Describe(out));
    if (row.Band) {
      ASSERT_EQ(out.ContourCount, 1);
      EXPECT_TRUE(out.FirstContour->Closed);
      EXPECT_DOUBLE_EQ(SignedArea(out), row.BandArea);
      continue;
    }
    // Checks the meaning of the offset independently of the listed points: none may come closer to
    // the original line than the distance, less one unit of rounding.
    for (const BorderContour* c = out.FirstContour; c; c = c->Next)
      for (const auto& [x, y] : PointsOf(*c)) EXPECT_GE(DistanceToPolyline(row.Points, x, y), std::abs(row.Distance) - 1);
    ASSERT_EQ(out.ContourCount, int(row.Expected.size()));
    int i = 0;
    for (const BorderContour* c = out.FirstContour; c; c = c->Next, ++i) {
      EXPECT_FALSE(c->Closed);
      EXPECT_EQ(PointsOf(*c), row.Expected[i]);
    }
  }
}

// Mixes an open and a closed contour, so results of both kinds would pile up if the second Offset
// kept anything of the first. Comparing descriptions covers the points as well as the contour
// order.
TEST(OpenPolylines, RepeatedOffsetWithoutResetMatchesAFreshOffsetter) {
  Border in;
  AddRing(in, {{0, 0}, {10000, 0}, {10000, 10000}}, false);
  AddRing(in, Box(20000, 0, 30000, 10000));
  M2dOffsetter reused;
  reused.SetInput(in);
  reused.Offset(500);
  reused.Offset(500);
  const std::string first = Describe(*reused.Output);
  M2dOffsetter fresh;
  fresh.SetInput(in);
  fresh.Offset(500);
  EXPECT_EQ(first, Describe(*fresh.Output));
  // A closed contour in the open-contour path keeps its clockwise sense.
  const BorderContour* closed = fresh.Output->LastContour;
  ASSERT_TRUE(closed && closed->Closed);
  EXPECT_EQ(closed->Orientation, 1);
  EXPECT_GT(testing::OrientationSum(*closed), 0);
}

}  // namespace
}  // namespace Vorpex

namespace Vorpex {
namespace {

// Stores the integers themselves in the pointer field; they are never dereferenced. It fills the
// first contour from its first point on, and as the list is circular, more values than points
// would overwrite the first ones.
void SetUsers(Border& b, const std::vector<intptr_t>& users) {
  BorderPoint* p = b.FirstContour->FirstPoint;
  for (intptr_t u : users) {
    p->User = reinterpret_cast<void*>(u);
    p = p->Next;
  }
}

TEST(OffsetterOptions, PerPointDistances) {
  struct Row {
    const char* Name;
    std::vector<intptr_t> Distances;  // per vertex, for the side that starts there
    Bounds Box;
    double Area;
  };
  const std::vector<Row> rows = {
      {"uniform", {1000, 1000, 1000, 1000}, {1000, 1000, 9000, 9000}, 64e6},
      {"one side farther", {1000, 1000, 2000, 1000}, {1000, 1000, 8000, 9000}, 56e6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Border in;
    MakeBorder(in, {Box(0, 0, 10000, 10000)});  // (0,0) (0,10000) (10000,10000) (10000,0)
    SetUsers(in, row.Distances);
    M2dOffsetter o;
    o.PerPointDistance = 1;
    o.SetInput(in);
    // The distance passed is 0, so any movement must come from the values stored in the points. In
    // the second row the value 2000 belongs to the side that starts at (10000, 10000), so the
    // right edge moves to x = 8000 and 7000 x 8000 = 56e6 remains.
    o.Offset(0);
    SCOPED_TRACE(Describe(*o.Output));
    EXPECT_EQ(BoundsOf(*o.Output), row.Box);
    EXPECT_DOUBLE_EQ(SignedArea(*o.Output), row.Area);
  }
}

// All four corners carry the same value, so every point of the result must carry it too, including
// arc points that did not exist in the input. A point created without it would show a different
// value here.
TEST(OffsetterOptions, ZInfoTravelsThroughTheGraph) {
  Border in;
  MakeBorder(in, {Box(0, 0, 10000, 10000)});
  SetUsers(in, {7, 7, 7, 7});
  M2dOffsetter o;
  o.WithZInfo = 1;
  o.RoundJoins = 1;
  o.SetInput(in);
  o.Offset(-1000);
  ASSERT_EQ(o.Output->ContourCount, 1);
  EXPECT_EQ(BoundsOf(*o.Output), (Bounds{-1000, -1000, 11000, 11000}));
  const BorderPoint* p = o.Output->FirstContour->FirstPoint;
  do {
    EXPECT_EQ(reinterpret_cast<intptr_t>(p->User), 7);
    p = p->Next;
  } while (p != o.Output->FirstContour->FirstPoint);
}

// With no point marked the contour must come through unchanged, and with every point marked the
// result must equal an ordinary shrink by 1000.
TEST(OffsetterOptions, PartialByAttributeMovesOnlyMarkedStretches) {
  for (uint64_t mark : {0, 1}) {
    SCOPED_TRACE(mark);
    Border in;
    MakeBorder(in, {Box(0, 0, 10000, 10000)});
    BorderPoint* p = in.FirstContour->FirstPoint;
    do {
      p->Attribute = mark;
      p = p->Next;
    } while (p != in.FirstContour->FirstPoint);
    M2dOffsetter o;
    o.PartialByAttribute = 1;
    o.SetInput(in);
    o.Offset(1000);
    EXPECT_EQ(BoundsOf(*o.Output), mark ? (Bounds{1000, 1000, 9000, 9000}) : (Bounds{0, 0, 10000, 10000}));
  }
}

TEST(OffsetterOptions, WithoutWriteBackTheContourKeepsItsPointsAndRecords) {
  Border in;
  MakeBorder(in, {Box(0, 0, 10000, 10000)});
  M2dOffsetter o;
  o.WriteBack = 0;
  o.SetInput(in);
  o.Distance = 1000;
  o.OffsetContour(*o.Input.FirstContour);
  EXPECT_EQ(PointsOf(*o.Input.FirstContour), Box(0, 0, 10000, 10000));
  // The offset points must still be readable from the untouched contour. Both sides at (0, 0) move
  // inward by 1000, so its single offset point is (1000, 1000).
  const M2dSinglePointOffset* r = MContourOffset::RecordOf(o.Input.FirstContour->FirstPoint);
  ASSERT_EQ(r->Count, 1);
  EXPECT_EQ(std::make_pair(r->X[0], r->Y[0]), std::make_pair(1000, 1000));
}

}  // namespace
}  // namespace Vorpex
