// The mesh adapter of the triangulation: refused triangles report false and
// the triangulation goes on with the rest.

#include <gtest/gtest.h>

#include "geometry/Border.h"
#include "mesh/StlTriangleTarget.h"

namespace Vorpex {
namespace {

TEST(StlTriangleTarget, ARefusedTriangleReturnsFalseAndTheTriangulationGoesOn) {
  MStlBase mesh;
  MStlTriangleTarget target(mesh);
  MStlPoint* a = mesh.AddPoint(0, 0, 0);
  MStlPoint* b = mesh.AddPoint(100, 0, 0);
  MStlPoint* c = mesh.AddPoint(0, 100, 0);
  EXPECT_FALSE(target.AddTriangle(a, a, b));
  EXPECT_EQ(mesh.Triangles().Count, 0u);
  EXPECT_TRUE(target.AddTriangle(a, b, c));
  ASSERT_EQ(mesh.Triangles().Count, 1u);
  const MStlTriangle& t = mesh.Triangles().First->Data;
  EXPECT_EQ(t.Corner[0], a);
  EXPECT_EQ(t.Corner[1], b);
  EXPECT_EQ(t.Corner[2], c);

  // A clockwise square whose first two corners stand for one vertex: the
  // triangle over that side is refused, the other one is added.
  MStlBase square;
  MStlTriangleTarget squareTarget(square);
  Border border;
  BorderContour* ring = border.AddContour();
  MStlPoint* shared = square.AddPoint(0, 0, 0);
  ring->AppendPoint(0, 0, shared);
  ring->AppendPoint(0, 100, shared);
  ring->AppendPoint(100, 100, square.AddPoint(100, 100, 0));
  ring->AppendPoint(100, 0, square.AddPoint(100, 0, 0));
  TriangulateBorders(squareTarget, AddCapTriangle, &border, nullptr);
  EXPECT_EQ(square.Triangles().Count, 1u);
}

}  // namespace
}  // namespace Vorpex
