#include "mesh/MeshSlicer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/tests/support/MeshChecks.h"
#include "mesh/tests/support/SliceTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

using testing::RingOf;
using testing::XY;

// A ring of points counter-clockwise seen from above (x right, y up).
using Ring = std::vector<XY>;

constexpr int32_t kMm = 10000;

void AddFacet(MStlBase& mesh, std::array<int32_t, 3> a, std::array<int32_t, 3> b, std::array<int32_t, 3> c) {
  ASSERT_NE(mesh.AddTriangle(mesh.AddPoint(a[0], a[1], a[2]), mesh.AddPoint(b[0], b[1], b[2]),
                             mesh.AddPoint(c[0], c[1], c[2])),
            nullptr);
}

// Vertical walls over the ring between z0 and z1, each side split by the
// diagonal from its lower start to its upper end; outward faces look away
// from the ring's inside, inward ones (a hole's walls) into it.
void AddWalls(MStlBase& mesh, const Ring& ring, int32_t z0, int32_t z1, bool outward) {
  for (size_t k = 0; k < ring.size(); ++k) {
    const XY a = ring[k], b = ring[(k + 1) % ring.size()];
    const std::array<int32_t, 3> ba{a.first, a.second, z0}, bb{b.first, b.second, z0};
    const std::array<int32_t, 3> ta{a.first, a.second, z1}, tb{b.first, b.second, z1};
    if (outward) {
      AddFacet(mesh, ba, bb, tb);
      AddFacet(mesh, ba, tb, ta);
    } else {
      AddFacet(mesh, bb, ba, ta);
      AddFacet(mesh, bb, ta, tb);
    }
  }
}

// A horizontal face at z over the ring (a fan), or over the band between the
// ring and an inner ring of as many points; facing up or down.
void AddCap(MStlBase& mesh, const Ring& outer, const Ring* inner, int32_t z, bool up) {
  auto facet = [&](XY a, XY b, XY c) {
    if (up) AddFacet(mesh, {a.first, a.second, z}, {b.first, b.second, z}, {c.first, c.second, z});
    else AddFacet(mesh, {a.first, a.second, z}, {c.first, c.second, z}, {b.first, b.second, z});
  };
  for (size_t k = 0; k < outer.size(); ++k) {
    const size_t n = (k + 1) % outer.size();
    if (inner == nullptr) {
      if (k >= 1 && k + 1 < outer.size()) facet(outer[0], outer[k], outer[n]);
    } else {
      facet(outer[k], outer[n], (*inner)[n]);
      facet(outer[k], (*inner)[n], (*inner)[k]);
    }
  }
}

Ring Square(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

void AddBox(MStlBase& mesh, int32_t size, int32_t z0, int32_t z1) {
  const Ring square = Square(0, 0, size, size);
  AddWalls(mesh, square, z0, z1, true);
  AddCap(mesh, square, nullptr, z1, true);
  AddCap(mesh, square, nullptr, z0, false);
}

// A 10 mm box from z 0 to 10 mm with a vertical 4 mm square hole through it.
void AddBoxWithHole(MStlBase& mesh) {
  const Ring outer = Square(0, 0, 10 * kMm, 10 * kMm);
  const Ring inner = Square(3 * kMm, 3 * kMm, 7 * kMm, 7 * kMm);
  AddWalls(mesh, outer, 0, 10 * kMm, true);
  AddWalls(mesh, inner, 0, 10 * kMm, false);
  AddCap(mesh, outer, &inner, 10 * kMm, true);
  AddCap(mesh, outer, &inner, 0, false);
}

// The box after a facet without area on its vertical edge at (0, 0), of
// three distinct corners running up or down: it comes first in every
// walk's choice of the next triangle there.
void AddBoxAfterCollinearFacet(MStlBase& mesh, bool up) {
  const std::array<int32_t, 3> low{0, 0, 0}, middle{0, 0, 5 * kMm}, high{0, 0, 10 * kMm};
  if (up) AddFacet(mesh, low, middle, high);
  else AddFacet(mesh, high, middle, low);
  AddBox(mesh, 10 * kMm, 0, 10 * kMm);
}

// The tetrahedron over O (0, 0, 0), A (10, 0, 0), B (0, 10, 0), C (0, 0, 10)
// mm whose front face OAC is split at M (0, 0, 5) on its vertical edge OC,
// and the sliver OMC, without area, that closes the T-junction.
void AddSplitTetrahedron(MStlBase& mesh) {
  const std::array<int32_t, 3> o{0, 0, 0}, a{10 * kMm, 0, 0}, b{0, 10 * kMm, 0}, c{0, 0, 10 * kMm};
  const std::array<int32_t, 3> m{0, 0, 5 * kMm};
  AddFacet(mesh, o, b, a);
  AddFacet(mesh, o, c, b);
  AddFacet(mesh, a, b, c);
  AddFacet(mesh, o, a, m);
  AddFacet(mesh, m, a, c);
  AddFacet(mesh, c, o, m);
}

// Square base of 10 mm from z 0 and apex 10 mm above its centre; upside down
// the apex lies at z 0 and the base at 10 mm.
void AddPyramid(MStlBase& mesh, bool upsideDown) {
  const Ring base = Square(0, 0, 10 * kMm, 10 * kMm);
  const int32_t baseZ = upsideDown ? 10 * kMm : 0;
  const std::array<int32_t, 3> apex{5 * kMm, 5 * kMm, upsideDown ? 0 : 10 * kMm};
  for (size_t k = 0; k < 4; ++k) {
    const XY a = base[k], b = base[(k + 1) % 4];
    if (upsideDown) AddFacet(mesh, {b.first, b.second, baseZ}, {a.first, a.second, baseZ}, apex);
    else AddFacet(mesh, {a.first, a.second, baseZ}, {b.first, b.second, baseZ}, apex);
  }
  AddCap(mesh, base, nullptr, baseZ, upsideDown);
}

// Latitude-longitude sphere of radius 10 mm centred at z 10 mm: `bands`
// latitude bands, `segments` meridians, integer vertices.
void AddSphere(MStlBase& mesh, int bands, int segments) {
  const double radius = 10.0 * kMm;
  auto vertex = [&](int band, int segment) -> std::array<int32_t, 3> {
    const double lat = -M_PI / 2 + M_PI * band / bands;
    const double lon = 2 * M_PI * (segment % segments) / segments;
    return {static_cast<int32_t>(std::lround(radius * std::cos(lat) * std::cos(lon))),
            static_cast<int32_t>(std::lround(radius * std::cos(lat) * std::sin(lon))),
            static_cast<int32_t>(std::lround(radius + radius * std::sin(lat)))};
  };
  const std::array<int32_t, 3> south{0, 0, 0}, north{0, 0, static_cast<int32_t>(2 * radius)};
  for (int j = 0; j < segments; ++j) {
    AddFacet(mesh, south, vertex(1, j + 1), vertex(1, j));
    for (int i = 1; i + 1 < bands; ++i) {
      AddFacet(mesh, vertex(i, j), vertex(i, j + 1), vertex(i + 1, j + 1));
      AddFacet(mesh, vertex(i, j), vertex(i + 1, j + 1), vertex(i + 1, j));
    }
    AddFacet(mesh, vertex(bands - 1, j), vertex(bands - 1, j + 1), north);
  }
}

// Cuts the mesh at each height in turn (one sweep, one slicer, the slice
// cleared in between) and returns what each layer held.
struct LayerResult {
  struct Contour {
    std::vector<XY> Points;
    bool Closed;
    uint8_t Orientation;
  };
  std::vector<Contour> Contours;
};

std::vector<LayerResult> SliceAt(MStlBase& mesh, const std::vector<int32_t>& heights) {
  MTriangleZSweep sweep(&mesh);
  M2DSlice slice;
  MMeshPlaneSlicer slicer(sweep, slice);
  int32_t z = 0;
  slicer.SetCuttingHeight(z);
  std::vector<LayerResult> out;
  for (int32_t h : heights) {
    z = h;
    slice.Clear();
    sweep.MoveTo(z, z);
    EXPECT_EQ(slicer.SliceAll(), 0);
    LayerResult layer;
    for (const M2DSliceContour* c = slice.Contours.FirstContour; c; c = c->Next) {
      layer.Contours.push_back({RingOf(*c), c->Closed != 0, c->Orientation});
    }
    out.push_back(std::move(layer));
  }
  return out;
}

// Shoelace area, positive for counter-clockwise rings (x right, y up).
double SignedArea(const std::vector<XY>& ring) {
  double twice = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const XY a = ring[i], b = ring[(i + 1) % ring.size()];
    twice += static_cast<double>(a.first) * b.second - static_cast<double>(b.first) * a.second;
  }
  return twice / 2;
}

struct SliceCase {
  std::string Name;
  std::function<void(MStlBase&)> Build;
  int32_t Z;
  size_t Contours;
  size_t OuterContours;  // clockwise, orientation 1; the others are holes
  double Area;           // outer areas minus hole areas, mm^2
  double Tolerance;      // mm^2
};

class MeshSlicerCases : public ::testing::TestWithParam<SliceCase> {};

TEST_P(MeshSlicerCases, ClosedContoursWithAreaAndOrientation) {
  const SliceCase& row = GetParam();
  MStlBase mesh;
  row.Build(mesh);
  const LayerResult layer = SliceAt(mesh, {row.Z}).front();
  ASSERT_EQ(layer.Contours.size(), row.Contours);
  size_t outer = 0;
  double area = 0;
  for (const auto& c : layer.Contours) {
    ASSERT_TRUE(c.Closed);
    ASSERT_FALSE(c.Points.empty());
    EXPECT_EQ(c.Points.front(), c.Points.back()) << "the last point repeats the first";
    const double signedArea = SignedArea(c.Points);
    // Attribute 1 exactly for the clockwise rings, which the shoelace gives negative.
    EXPECT_EQ(c.Orientation, signedArea < 0 ? 1 : 0);
    outer += c.Orientation;
    area -= signedArea;
  }
  EXPECT_EQ(outer, row.OuterContours);
  EXPECT_NEAR(area / (double{kMm} * kMm), row.Area, row.Tolerance);
}

// Cross-section of the true sphere of radius 10 mm centred at z 10 mm (mm^2).
double SphereSectionArea(double z) {
  const double r2 = 100.0 - (z - 10.0) * (z - 10.0);
  return M_PI * r2;
}

const SliceCase kSliceCases[] = {
    {"BoxMidHeight", [](MStlBase& m) { AddBox(m, 10 * kMm, 0, 10 * kMm); }, 5 * kMm, 1, 1, 100.0, 1e-9},
    {"BoxBottomFace", [](MStlBase& m) { AddBox(m, 10 * kMm, 0, 10 * kMm); }, 0, 1, 1, 100.0, 1e-9},
    {"BoxWithHole", AddBoxWithHole, 2500, 2, 1, 100.0 - 16.0, 1e-9},
    // Facets without area neither start a contour nor lead a walk off the
    // box; a sliver still carries the walk across a T-junction.
    {"BoxAfterACollinearFacetUp", [](MStlBase& m) { AddBoxAfterCollinearFacet(m, true); }, 25000, 1, 1, 100.0, 1e-9},
    {"BoxAfterACollinearFacetDown", [](MStlBase& m) { AddBoxAfterCollinearFacet(m, false); }, 25000, 1, 1, 100.0,
     1e-9},
    {"TJunctionClosedBySliver", AddSplitTetrahedron, 25000, 1, 1, 7.5 * 7.5 / 2, 2 * 7.5 / kMm},
    {"BoxWithHoleBottomFace", AddBoxWithHole, 0, 2, 1, 100.0 - 16.0, 1e-9},
    // At a quarter of the height the section is 7.5 mm square; cut points are
    // truncated to whole units, which may lose up to a unit on each side.
    {"Pyramid", [](MStlBase& m) { AddPyramid(m, false); }, 25000, 1, 1, 56.25, 4 * 7.5 / kMm},
    {"PyramidUpsideDown", [](MStlBase& m) { AddPyramid(m, true); }, 5 * kMm, 1, 1, 25.0, 4 * 5.0 / kMm},
    // Through a latitude ring (the equator) and between rings. The facets lie
    // inside the sphere; at 64 bands and 128 meridians the section loses
    // less than 0.3 mm^2 to the chords.
    {"SphereEquator", [](MStlBase& m) { AddSphere(m, 64, 128); }, 10 * kMm, 1, 1, SphereSectionArea(10), 0.5},
    {"SphereBetweenRings", [](MStlBase& m) { AddSphere(m, 64, 128); }, 13 * kMm, 1, 1, SphereSectionArea(13), 0.5},
    {"SphereNearPole", [](MStlBase& m) { AddSphere(m, 64, 128); }, 19 * kMm, 1, 1, SphereSectionArea(19), 0.5},
};

INSTANTIATE_TEST_SUITE_P(Shapes, MeshSlicerCases, ::testing::ValuesIn(kSliceCases),
                         [](const auto& info) { return info.param.Name; });

// Each point once, in clockwise order (x right, y up), the first point
// again at the end: at mid-height the four corners and the cut of each side's
// diagonal; through the bottom face (a plane through the corner vertices,
// where the diagonals start) the corners alone.
TEST(MeshSlicer, BoxCutsGiveEachPointOnce) {
  const std::vector<XY> corners = {{0, 0}, {0, 10 * kMm}, {10 * kMm, 10 * kMm}, {10 * kMm, 0}};
  const std::vector<XY> midpoints = {{0, 5 * kMm}, {5 * kMm, 10 * kMm}, {10 * kMm, 5 * kMm}, {5 * kMm, 0}};
  struct Row {
    const char* Name;
    int32_t Z;
    std::vector<XY> Expected;  // in ring order from the bottom-left corner
  } rows[] = {
      {"mid-height", 5 * kMm,
       {corners[0], midpoints[0], corners[1], midpoints[1], corners[2], midpoints[2], corners[3], midpoints[3]}},
      {"bottom face", 0, corners},
  };
  MStlBase mesh;
  AddBox(mesh, 10 * kMm, 0, 10 * kMm);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const LayerResult layer = SliceAt(mesh, {row.Z}).front();
    ASSERT_EQ(layer.Contours.size(), 1u);
    const auto& c = layer.Contours[0];
    EXPECT_TRUE(c.Closed);
    EXPECT_EQ(c.Orientation, 1);
    ASSERT_EQ(c.Points.size(), row.Expected.size() + 1);
    EXPECT_EQ(c.Points.front(), c.Points.back());
    // The same ring, whichever point the walk started from.
    std::vector<XY> ring(c.Points.begin(), c.Points.end() - 1);
    std::rotate(ring.begin(), std::find(ring.begin(), ring.end(), corners[0]), ring.end());
    EXPECT_EQ(ring, row.Expected);
  }
}

// A plane through a top face or an apex cuts nothing; one through the lone
// lowest vertex of an upside-down pyramid touches the part at a point, which
// bounds no material: no contour either.
TEST(MeshSlicer, PlanesThroughTopFacesAndApexesCutNothing) {
  MStlBase box, pyramid, inverted;
  AddBox(box, 10 * kMm, 0, 10 * kMm);
  AddPyramid(pyramid, false);
  AddPyramid(inverted, true);
  EXPECT_TRUE(SliceAt(box, {10 * kMm})[0].Contours.empty());
  EXPECT_TRUE(SliceAt(pyramid, {10 * kMm})[0].Contours.empty());
  const auto layers = SliceAt(inverted, {0, 100});
  EXPECT_TRUE(layers[0].Contours.empty());
  ASSERT_EQ(layers[1].Contours.size(), 1u);  // just above the apex the section is there
  EXPECT_TRUE(layers[1].Contours[0].Closed);
}

TEST(MeshSlicer, SweepUpwardsGivesEveryLayerOfABox) {
  MStlBase mesh;
  AddBox(mesh, 10 * kMm, 1000, 11000);
  std::vector<int32_t> heights;
  for (int32_t z = 0; z <= 12000; z += 500) heights.push_back(z);
  const auto layers = SliceAt(mesh, heights);
  for (size_t i = 0; i < heights.size(); ++i) {
    SCOPED_TRACE(heights[i]);
    const bool inside = heights[i] >= 1000 && heights[i] < 11000;
    ASSERT_EQ(layers[i].Contours.size(), inside ? 1u : 0u);
    if (inside) {
      EXPECT_EQ(-SignedArea(layers[i].Contours[0].Points), 1e10);
    }
  }
}

TEST(MeshSlicer, MissingFacetGivesOneOpenContourBetweenTheFreeEdges) {
  MStlBase mesh;
  AddBox(mesh, 10 * kMm, 0, 10 * kMm);
  // The first wall facet (its lower edge on y = 0 from x 0 to 10 mm).
  mesh.RemoveTriangle(mesh.Triangles().First);
  const auto layer = SliceAt(mesh, {5 * kMm})[0];
  ASSERT_EQ(layer.Contours.size(), 1u);
  const auto& c = layer.Contours[0];
  EXPECT_FALSE(c.Closed);
  EXPECT_EQ(c.Orientation, 1) << "open contours keep the default attribute";
  // The 7 crossing facets left give 8 points; the ends are the cuts of the
  // two free edges: the corner edge at (10, 0) mm and the diagonal at (5, 0) mm.
  ASSERT_EQ(c.Points.size(), 8u);
  std::vector<XY> ends = {c.Points.front(), c.Points.back()};
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<XY>{{5 * kMm, 0}, {10 * kMm, 0}}));
  // Points run continuously round the box: consecutive points share a side
  // of the square (same x or same y).
  for (size_t i = 1; i < c.Points.size(); ++i) {
    EXPECT_TRUE(c.Points[i].first == c.Points[i - 1].first || c.Points[i].second == c.Points[i - 1].second) << i;
  }
}

TEST(MeshSlicer, FlippedFacetLeavesContoursOpen) {
  MStlBase mesh;
  AddBox(mesh, 10 * kMm, 0, 10 * kMm);
  // Replace one wall facet by the same facet with its corners reversed.
  const MStlTriangleRecord* first = mesh.Triangles().First;
  MStlPoint* a = first->Data.Corner[0];
  MStlPoint* b = first->Data.Corner[1];
  MStlPoint* c = first->Data.Corner[2];
  mesh.RemoveTriangle(mesh.Triangles().First);
  ASSERT_NE(mesh.AddTriangle(a, c, b), nullptr);
  const auto layer = SliceAt(mesh, {5 * kMm})[0];
  ASSERT_FALSE(layer.Contours.empty());
  size_t points = 0;
  for (const auto& contour : layer.Contours) {
    EXPECT_FALSE(contour.Closed);
    points += contour.Points.size();
  }
  // Every one of the 8 crossing facets is used by exactly one walk.
  EXPECT_EQ(points, 8u + layer.Contours.size());
}

TEST(MeshSlicer, CutPointsAreRoundedToFloatAndTruncated) {
  MStlBase mesh;
  // Two open cuts: x = 12.9 and -12.9 units give 12 and -12; a vertical edge
  // at x = 2^24 + 1 passes through float, which cannot hold it, and gives 2^24.
  AddFacet(mesh, {0, 0, 0}, {129, 0, 10}, {-129, 100, 10});
  AddFacet(mesh, {16777217, 0, 0}, {16777217, 10, 10}, {16777217, -10, 10});
  const auto layer = SliceAt(mesh, {1})[0];
  ASSERT_EQ(layer.Contours.size(), 2u);
  EXPECT_EQ(layer.Contours[0].Points, (std::vector<XY>{{12, 0}, {-12, 10}}));
  EXPECT_FALSE(layer.Contours[0].Closed);
  for (const XY& p : layer.Contours[1].Points) EXPECT_EQ(p.first, 16777216);
}

// Brute force: every triangle with a corner at or below high and one at or
// above low, by index.
std::vector<int32_t> ExpectedActive(const MStlBase& mesh, int32_t low, int32_t high) {
  std::vector<int32_t> out;
  int32_t index = 0;
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t; t = t->Next, ++index) {
    bool reachesDown = false, reachesUp = false;
    for (const MStlPoint* c : t->Data.Corner) {
      reachesDown = reachesDown || c->Z <= high;
      reachesUp = reachesUp || c->Z >= low;
    }
    if (reachesDown && reachesUp) out.push_back(index);
  }
  return out;
}

TEST(TriangleZSweep, ActiveSetMatchesBruteForceAlongAnyMoves) {
  MStlBase mesh;
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> coordinate(0, 60);
  while (mesh.Triangles().Count < 400) {
    mesh.AddTriangle(mesh.AddPoint(coordinate(random), coordinate(random), coordinate(random)),
                     mesh.AddPoint(coordinate(random), coordinate(random), coordinate(random)),
                     mesh.AddPoint(coordinate(random), coordinate(random), coordinate(random)));
  }
  MTriangleZSweep sweep(&mesh);
  const std::pair<int32_t, int32_t> moves[] = {{-5, -5}, {0, 0},   {0, 0},   {7, 7},   {7, 12}, {20, 20},
                                               {20, 20}, {33, 40}, {61, 61}, {25, 25}, {26, 30}, {-1, 70}};
  for (const auto& [low, high] : moves) {
    SCOPED_TRACE(::testing::Message() << low << ".." << high);
    sweep.MoveTo(low, high);
    std::vector<int32_t> active;
    for (const MStlTriangleRecord* t : sweep.Active()) active.push_back(t->Data.Index);
    EXPECT_EQ(active, ExpectedActive(mesh, low, high));
  }
}

TEST(TriangleZSweep, WithoutMeshTheSetIsEmpty) {
  MTriangleZSweep sweep(nullptr);
  sweep.MoveTo(0, 0);
  EXPECT_TRUE(sweep.Active().empty());
  M2DSlice slice;
  MMeshPlaneSlicer slicer(sweep, slice);
  EXPECT_EQ(slicer.SliceAll(), 0) << "no cutting height set: nothing happens";
  EXPECT_TRUE(slice.IsEmpty());
}

}  // namespace
}  // namespace Vorpex
