/*
 * Exercises MStlBase, a mesh that keeps its vertices unique and sorted, and MStlBulkFill, which
 * must leave the same mesh as adding facets singly. AddPoint returns the existing vertex for known
 * coordinates, AddTriangle links three of them, and with adjacency on a vertex also holds an array
 * of its triangles. Triangle records come from blocks of 1000 and go back for reuse on removal or
 * Clear, so a pointer to a removed triangle may later name a new one. The error state matters
 * beside the return value, since it separates a vertex at its limit from a facet dropped for a
 * repeated corner.
 */
#include "mesh/StlMesh.h"
#include "mesh/tests/support/MeshChecks.h"
#include "mesh/tests/support/StlFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

namespace Vorpex {
namespace {

using test::MeshInvariants;

// Copies the array, because the next add or removal at this vertex may shift or reallocate it. Use
// it with adjacency on; with it off a vertex has a count but no array.
std::vector<const MStlTriangleRecord*> ArrayOf(const MStlPoint* p) {
  return std::vector<const MStlTriangleRecord*>(p->Triangles, p->Triangles + p->TriangleCount);
}

TEST(StlMesh, VerticesMergeOnExactCoordinatesOnly) {
  MStlBase mesh;
  MStlPoint* p = mesh.AddPoint(5, -7, 9);
  EXPECT_EQ(mesh.AddPoint(5, -7, 9), p);
  // Each probe is one unit off in a single axis and still gets its own vertex, so the original and
  // these three make 4.
  EXPECT_NE(mesh.AddPoint(6, -7, 9), p);
  EXPECT_NE(mesh.AddPoint(5, -6, 9), p);
  EXPECT_NE(mesh.AddPoint(5, -7, 10), p);
  EXPECT_EQ(mesh.Points().Count, 4u);
  EXPECT_EQ(p->TriangleCount, 0);
  EXPECT_EQ(p->Side, 0);
  EXPECT_EQ(p->Link, nullptr);
}

TEST(StlMesh, VertexListIsSortedByZThenXThenY) {
  MStlBase mesh;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> keys;  // (z, x, y)
  // The fixed seed repeats the same points on every run with the same library.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> coordinate(-40, 40);
  for (int i = 0; i < 3000; ++i) {
    const int32_t x = coordinate(random), y = coordinate(random), z = coordinate(random);
    mesh.AddPoint(x, y, z);
    keys.emplace_back(z, x, y);
  }
  // A few extremes, so that negative values meet the sign boundary.
  for (int32_t v : {INT32_MIN, INT32_MAX, 0, -1}) {
    // These values catch a comparison that treats coordinates as unsigned, which would put -1
    // after 0, or one that subtracts them and overflows.
    mesh.AddPoint(v, v, v);
    keys.emplace_back(v, v, v);
  }
  std::sort(keys.begin(), keys.end());
  // With 81 values per axis some of the random points may coincide. The mesh merges those, so the
  // expected list has to drop them too.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::tuple<int32_t, int32_t, int32_t>> listed;
  // VertexCoordinates yields x, y, z; in the order z, x, y a plain tuple comparison matches the
  // sort order of the list.
  for (const auto& v : test::VertexCoordinates(mesh)) listed.emplace_back(v[2], v[0], v[1]);
  EXPECT_EQ(listed, keys);
  EXPECT_TRUE(MeshInvariants(mesh));
}

TEST(StlMesh, TriangleWithRepeatedCornerIsRefused) {
  MStlBase mesh;
  MStlPoint* p = mesh.AddPoint(0, 0, 0);
  MStlPoint* q = mesh.AddPoint(1, 0, 0);
  // A repeated corner gives null while Error stays None, so null alone does not signal a failure.
  // The second call repeats the corner in first and last place, which a test of neighbouring
  // corners alone would miss.
  EXPECT_EQ(mesh.AddTriangle(p, p, q), nullptr);
  EXPECT_EQ(mesh.AddTriangle(q, p, q), nullptr);
  EXPECT_EQ(mesh.Error(), MStlMeshError::None);
  EXPECT_EQ(p->TriangleCount, 0);
  EXPECT_EQ(q->TriangleCount, 0);
  EXPECT_EQ(mesh.Triangles().Count, 0u);
}

TEST(StlMesh, RemovalKeepsArrayOrderAndShrinksWithSixSpareSlots) {
  MStlBase mesh;
  MStlPoint* centre = mesh.AddPoint(0, 0, 0);
  std::vector<MStlTriangleRecord*> fan;
  for (int i = 0; i < 7; ++i) {
    // Neighbouring triangles share a rim vertex because AddPoint merges it: eight rim vertices and
    // the centre make the 9 counted below.
    fan.push_back(mesh.AddTriangle(centre, mesh.AddPoint(10, i, 0), mesh.AddPoint(10, i + 1, 0)));
  }
  EXPECT_EQ(centre->TriangleCount, 7);
  EXPECT_EQ(centre->TriangleCapacity, 12);  // grown by 6 twice
  mesh.RemoveTriangle(fan[2]);
  EXPECT_EQ(centre->TriangleCapacity, 6);   // 6 spare slots: shrunk to the count
  // The later entries close up in their old order; moving the last one into the gap would give a
  // different array.
  EXPECT_EQ(ArrayOf(centre), (std::vector<const MStlTriangleRecord*>{fan[0], fan[1], fan[3], fan[4], fan[5], fan[6]}));
  mesh.RemoveTriangle(fan[0]);
  // Five triangles in 6 slots leave one spare, too few to shrink again.
  EXPECT_EQ(centre->TriangleCapacity, 6);
  EXPECT_EQ(ArrayOf(centre).front(), fan[1]);
  EXPECT_EQ(mesh.Points().Count, 9u);  // vertices stay
  EXPECT_TRUE(MeshInvariants(mesh));
  // The last released record is the next one handed out.
  MStlTriangleRecord* again = mesh.AddTriangle(centre, mesh.AddPoint(10, 0, 0), mesh.AddPoint(10, 1, 0));
  // Reuse is last in, first out, so a pointer kept after RemoveTriangle can silently refer to a
  // different triangle.
  EXPECT_EQ(again, fan[0]);
  EXPECT_EQ(again->Data.Tag, static_cast<int32_t>(0x80FFFFFFu));
}

TEST(StlMesh, ReplaceTrianglePoint) {
  MStlBase mesh;
  MStlPoint* a = mesh.AddPoint(0, 0, 0);
  MStlPoint* b = mesh.AddPoint(1, 0, 0);
  MStlPoint* c = mesh.AddPoint(0, 1, 0);
  MStlPoint* d = mesh.AddPoint(1, 1, 0);
  MStlTriangleRecord* t = mesh.AddTriangle(a, b, c);
  MStlTriangleRecord* u = mesh.AddTriangle(b, d, c);

  EXPECT_TRUE(mesh.ReplaceTrianglePoint(b, b, t));  // same vertex: no change
  EXPECT_EQ(t->Data.Corner[1], b);

  EXPECT_TRUE(mesh.ReplaceTrianglePoint(b, d, t));  // in place, orientation kept
  EXPECT_EQ(t->Data.Corner[0], a);
  EXPECT_EQ(t->Data.Corner[1], d);
  EXPECT_EQ(t->Data.Corner[2], c);
  EXPECT_EQ(b->TriangleCount, 1);
  // The corner's new vertex takes t at the end of its array, behind u, although t was made first:
  // the order is that of arrival at the vertex.
  EXPECT_EQ(ArrayOf(d), (std::vector<const MStlTriangleRecord*>{u, t}));
  EXPECT_TRUE(MeshInvariants(mesh));

  // The corners would become (c, d, c), so t is removed. False with Error None means the triangle
  // is gone and must not be used again.
  EXPECT_FALSE(mesh.ReplaceTrianglePoint(a, c, t));  // c is already a corner: t goes
  EXPECT_EQ(mesh.Triangles().Count, 1u);
  EXPECT_EQ(mesh.Triangles().First, u);
  EXPECT_EQ(a->TriangleCount, 0);
  EXPECT_EQ(mesh.Error(), MStlMeshError::None);
  EXPECT_TRUE(MeshInvariants(mesh));
}

TEST(StlMesh, AdjacencyOffAndOnRebuildsExactArrays) {
  MStlBase mesh;
  ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(test::TwoTouchingCubes(1))));
  for (const MStlTriangleRecord* t : test::TriangleRecords(mesh)) {
    if (t->Next != nullptr && t->Next->Next != nullptr) {
      // Leaves the loop at once, because the walk would otherwise go on to the record just
      // removed.
      mesh.RemoveTriangle(const_cast<MStlTriangleRecord*>(t->Next));
      break;
    }
  }
  mesh.SetAdjacency(false);
  EXPECT_FALSE(mesh.Adjacency());
  EXPECT_TRUE(MeshInvariants(mesh));  // counts kept, no arrays
  MStlPoint* p = &mesh.Points().First->Data;
  const uint16_t count = p->TriangleCount;
  // With adjacency off there are no arrays to update, so only counts change. The first triangle
  // goes if p is its corner 0, otherwise the last, which need not touch p; hence the check below
  // allows an equal count.
  mesh.RemoveTriangle(const_cast<MStlTriangleRecord*>(p == mesh.Triangles().First->Data.Corner[0]
                                                          ? mesh.Triangles().First
                                                          : mesh.Triangles().Last));
  // The arrays are built anew from the remaining triangles, each just as long as its vertex's
  // count, with no spare slots.
  mesh.SetAdjacency(true);
  EXPECT_TRUE(MeshInvariants(mesh, true));  // arrays in list order
  for (auto* node = mesh.Points().First; node != nullptr; node = node->Next) {
    EXPECT_EQ(node->Data.TriangleCapacity, node->Data.TriangleCount);
  }
  EXPECT_LE(p->TriangleCount, count);
}

// The arrays a rebuild makes (all from one block of the mesh) grow, shrink
// and go like any other: a vertex of a read cube takes more triangles, loses
// them again, and the mesh is cleared and read again into the same block.
TEST(StlMesh, ArraysOfARebuildGrowAndShrinkLikeAnyOther) {
  MStlBase mesh;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    mesh.Clear();
    ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(test::Cube(1))));
    // Taken before anything is added: the new vertices have z = -5 and may sort ahead of this one,
    // so First can change while the pointer stays valid.
    MStlPoint* corner = &mesh.Points().First->Data;
    const std::vector<const MStlTriangleRecord*> read = ArrayOf(corner);
    ASSERT_EQ(corner->TriangleCapacity, corner->TriangleCount);
    std::vector<MStlTriangleRecord*> added;
    // The array starts without a spare slot and grows by 6, so eight more triangles make it grow
    // twice.
    for (int i = 0; i < 8; ++i) {
      added.push_back(mesh.AddTriangle(corner, mesh.AddPoint(-10, i, -5), mesh.AddPoint(-10, i + 1, -5)));
      ASSERT_NE(added.back(), nullptr);
    }
    std::vector<const MStlTriangleRecord*> expected = read;
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(ArrayOf(corner), expected);
    // Goes in the order of adding, so each removal but the last has to close a gap inside the
    // array.
    for (MStlTriangleRecord* t : added) mesh.RemoveTriangle(t);
    EXPECT_EQ(ArrayOf(corner), read);
    mesh.RemoveTriangle(const_cast<MStlTriangleRecord*>(read.front()));
    EXPECT_TRUE(MeshInvariants(mesh, true));
  }
}

TEST(StlMesh, ClearEmptiesAndReusesTheBlocks) {
  MStlBase mesh;
  ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(test::TwoTouchingCubes(2))));
  const std::size_t triangleBlocks = mesh.Store().TriangleBlocks();
  const std::size_t vertexBlocks = mesh.Store().VertexBlocks();
  EXPECT_EQ(triangleBlocks, 1u);
  EXPECT_EQ(vertexBlocks, 1u);
  mesh.Clear();
  EXPECT_EQ(mesh.Triangles().Count, 0u);
  EXPECT_EQ(mesh.Points().Count, 0u);
  // Clear returns all 1000 records of the block but keeps the block itself, which is why the next
  // read needs no new one.
  EXPECT_EQ(mesh.Store().FreeTriangles(), 1000u);
  ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(test::Cube(3))));
  EXPECT_EQ(mesh.Triangles().Count, 12u);
  EXPECT_EQ(mesh.Points().Count, 8u);
  EXPECT_EQ(mesh.Store().TriangleBlocks(), triangleBlocks);
  EXPECT_EQ(mesh.Store().VertexBlocks(), vertexBlocks);
  EXPECT_TRUE(MeshInvariants(mesh));
}

TEST(StlMesh, ReserveTrianglesAddsWholeBlocks) {
  MStlBase mesh;
  mesh.ReserveTriangles(0);
  EXPECT_EQ(mesh.Store().TriangleBlocks(), 0u);
  mesh.ReserveTriangles(2500);
  // The request is rounded up to whole blocks of 1000, so 2500 takes three.
  EXPECT_EQ(mesh.Store().TriangleBlocks(), 3u);
  EXPECT_EQ(mesh.Store().FreeTriangles(), 3000u);
}

// A vertex carries at most 65535 triangles: its count and capacity are 16
// bits. One more must be refused instead of wrapping the count and writing
// past the array.
TEST(StlMesh, VertexWithMoreThan65535TrianglesIsRefused) {
  // Both modes are tried, because the count is kept, and can reach its limit, even when there are
  // no arrays.
  for (const bool adjacency : {false, true}) {
    SCOPED_TRACE(adjacency ? "adjacency on" : "adjacency off");
    MStlBase mesh;
    mesh.SetAdjacency(false);  // fast fill; switched on below with exact arrays
    MStlPoint* centre = mesh.AddPoint(0, 0, 0);
    MStlPoint* previous = mesh.AddPoint(1, 0, 0);
    // Triangle i spans the rim points (1, i - 1, 0) and (1, i, 0), so the loop leaves the centre
    // with exactly 65535 triangles and the last rim vertex with one.
    for (uint32_t i = 1; i <= kStlMaxTrianglesPerVertex; ++i) {
      MStlPoint* next = mesh.AddPoint(1, static_cast<int32_t>(i), 0);
      ASSERT_NE(mesh.AddTriangle(centre, previous, next), nullptr);
      previous = next;
    }
    if (adjacency) mesh.SetAdjacency(true);
    ASSERT_EQ(centre->TriangleCount, kStlMaxTrianglesPerVertex);
    MStlPoint* extra = mesh.AddPoint(2, 2, 2);
    // The full vertex is passed as the third corner, so the limit must be checked before the first
    // two are changed; otherwise the count of previous would rise to 2.
    EXPECT_EQ(mesh.AddTriangle(previous, extra, centre), nullptr);
    EXPECT_EQ(mesh.Error(), MStlMeshError::VertexTriangleLimit);
    // An x of 0 is enough to identify the centre, as the other two corners have 1 and 2.
    EXPECT_EQ(mesh.ErrorVertex().X, 0);
    EXPECT_EQ(centre->TriangleCount, kStlMaxTrianglesPerVertex);
    EXPECT_EQ(previous->TriangleCount, 1);
    EXPECT_EQ(mesh.Triangles().Count, kStlMaxTrianglesPerVertex);
    // Replacing a corner by the full vertex is refused the same way.
    MStlTriangleRecord* other = mesh.AddTriangle(extra, mesh.AddPoint(3, 3, 3), mesh.AddPoint(4, 4, 4));
    ASSERT_NE(other, nullptr);
    // A successful add clears the earlier error, so Error has to be read straight after the call
    // that was refused.
    EXPECT_EQ(mesh.Error(), MStlMeshError::None);
    // Here false leaves the triangle in place with its old corner, unlike the repeated-corner
    // case, where it is removed. Error is what tells the two apart.
    EXPECT_FALSE(mesh.ReplaceTrianglePoint(extra, centre, other));
    EXPECT_EQ(mesh.Error(), MStlMeshError::VertexTriangleLimit);
    EXPECT_EQ(other->Data.Corner[0], extra);
    EXPECT_TRUE(MeshInvariants(mesh));
  }
}

// Clear hands every record and node back at once, removed ones included.
TEST(StlMesh, ClearAfterRemovalsHandsBackEveryRecordOnce) {
  MStlBase mesh;
  std::vector<MStlTriangleRecord*> made;
  for (int32_t i = 0; i < 2500; ++i) {
    made.push_back(mesh.AddTriangle(mesh.AddPoint(i, 0, 0), mesh.AddPoint(i, 1, 0), mesh.AddPoint(i, 0, 1)));
  }
  // Puts 834 of the 2500 records back before Clear runs. If Clear returned those again, the free
  // count would exceed the 3000 records of the three blocks.
  for (std::size_t i = 0; i < made.size(); i += 3) mesh.RemoveTriangle(made[i]);
  mesh.Clear();
  EXPECT_EQ(mesh.Store().FreeTriangles(), mesh.Store().TriangleBlocks() * MStlRecordStore::kBlockSize);
  EXPECT_EQ(mesh.Store().TriangleBlocks(), 3u);
  // Uses up the three blocks exactly. A lost record would force a fourth block, and one handed
  // back twice would turn up twice and leave fewer than 3000 distinct pointers.
  for (int32_t i = 0; i < 3000; ++i) {
    ASSERT_NE(mesh.AddTriangle(mesh.AddPoint(0, i, 0), mesh.AddPoint(1, i, 0), mesh.AddPoint(0, i, 1)), nullptr);
  }
  EXPECT_EQ(mesh.Store().TriangleBlocks(), 3u);
  EXPECT_EQ(mesh.Store().FreeTriangles(), 0u);
  std::set<const MStlTriangleRecord*> distinct;
  for (const MStlTriangleRecord* t : test::TriangleRecords(mesh)) distinct.insert(t);
  EXPECT_EQ(distinct.size(), 3000u);
  EXPECT_TRUE(MeshInvariants(mesh, true));
}

// A bulk fill leaves the mesh that AddPoint per corner and AddTriangle per
// facet leave: on an empty mesh, on one that holds vertices already, and in
// a second fill after the first.
TEST(StlMesh, BulkFillGivesTheMeshOfAddingOneByOne) {
  MStlBase expected, actual;
  expected.SetAdjacency(false);
  actual.SetAdjacency(false);
  std::mt19937 random(11);
  // Only 13 * 13 * 13 = 2197 positions serve the 9000 corners of a fill, so vertices are shared
  // heavily and some facets have two equal corners.
  std::uniform_int_distribution<int32_t> coordinate(-6, 6);
  int32_t tag = 0;
  // The tag rises for every facet, dropped ones included, so a triangle can be traced to the facet
  // it came from.
  const auto facet = [&](int32_t (&c)[3][3]) {
    for (auto& corner : c)
      for (int32_t& v : corner) v = coordinate(random);
    ++tag;
  };
  // The reference way to add a facet. All three points are added before the triangle is tried, so
  // a dropped facet still leaves its vertices behind, and the bulk fill has to do the same.
  const auto oneByOne = [&](MStlBase& mesh, int32_t (&c)[3][3]) {
    MStlPoint* p[3];
    for (int k = 0; k < 3; ++k) p[k] = mesh.AddPoint(c[k][0], c[k][1], c[k][2]);
    MStlTriangleRecord* t = mesh.AddTriangle(p[0], p[1], p[2]);
    if (t != nullptr) t->Data.Tag = tag;
    return t != nullptr;
  };
  int32_t c[3][3];
  for (int i = 0; i < 300; ++i) {  // both meshes start with the same vertices and triangles
    facet(c);
    oneByOne(expected, c);
    oneByOne(actual, c);
  }
  MStlBulkFill fill(actual);
  int taken = 0, collapsed = 0;
  for (int fillRound = 0; fillRound < 2; ++fillRound) {
    for (int i = 0; i < 3000; ++i) {
      facet(c);
      const bool made = oneByOne(expected, c);
      // AddFacet answers for each facet at once, before Finish, and must agree with AddTriangle on
      // which ones make a triangle.
      ASSERT_EQ(fill.AddFacet(c, tag), made) << "facet " << i;
      (made ? taken : collapsed) += 1;
    }
    EXPECT_TRUE(fill.Pending());
    fill.Finish();
    EXPECT_FALSE(fill.Pending());
    // The meshes are compared only after Finish, since facets are still pending before it. The
    // second round uses the same fill object again.
    EXPECT_EQ(test::MeshState(actual), test::MeshState(expected)) << "fill " << fillRound;
    EXPECT_TRUE(test::IndexInvariants(actual.Points()));
  }
  // Makes sure that the random input really reached both outcomes; without collapsed facets the
  // comparison would prove less.
  EXPECT_GT(taken, 1000);
  EXPECT_GT(collapsed, 10);
  // Switching adjacency on builds the triangle arrays, so the two meshes are compared once more
  // with them present.
  expected.SetAdjacency(true);
  actual.SetAdjacency(true);
  EXPECT_EQ(test::MeshState(actual), test::MeshState(expected));
  EXPECT_TRUE(MeshInvariants(actual, true));
}

// A facet that would give a vertex its 65536th triangle is refused as
// AddTriangle refuses it; the next facet starts a new fill.
TEST(StlMesh, BulkFillRefusesAFullVertexAndGoesOn) {
  MStlBase mesh;
  MStlBulkFill fill(mesh);
  // Facet i takes the rim points (1, i, 0) and (1, i + 1, 0); i from 0 to 65534 fills the vertex
  // at the origin to its limit.
  for (int32_t i = 0; i < int32_t{kStlMaxTrianglesPerVertex}; ++i) {
    const int32_t fan[3][3] = {{0, 0, 0}, {1, i, 0}, {1, i + 1, 0}};
    ASSERT_TRUE(fill.AddFacet(fan, 0));
  }
  const int32_t full[3][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}};
  EXPECT_FALSE(fill.AddFacet(full, 0));
  EXPECT_EQ(mesh.Error(), MStlMeshError::VertexTriangleLimit);
  EXPECT_EQ(mesh.ErrorVertex().X, 0);
  // The refusal also ends the running fill, so nothing is left pending even though Finish was not
  // called.
  EXPECT_FALSE(fill.Pending());
  // Shares no vertex with the fan, so the full vertex cannot hold it back.
  const int32_t apart[3][3] = {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
  EXPECT_TRUE(fill.AddFacet(apart, 7));
  fill.Finish();
  // The total is 65536, since the limit applies to a vertex and not to the mesh.
  EXPECT_EQ(mesh.Triangles().Count, kStlMaxTrianglesPerVertex + 1u);
  // The fan's centre heads the list: its z ties with the rest of the fan at 0, and its x of 0 is
  // the smallest.
  EXPECT_EQ(mesh.Points().First->Data.TriangleCount, kStlMaxTrianglesPerVertex);
  EXPECT_EQ(mesh.Triangles().Last->Data.Tag, 7);
  EXPECT_TRUE(MeshInvariants(mesh));
}

}  // namespace
}  // namespace Vorpex
