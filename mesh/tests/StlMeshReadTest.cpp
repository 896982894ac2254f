#include "mesh/StlBinaryWriter.h"
#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/detail/WideFile.h"
#include "mesh/tests/support/MeshChecks.h"
#include "mesh/tests/support/StlFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

namespace Vorpex {
namespace {

using test::Facet;
using test::MeshInvariants;

// Directed edges of the mesh (vertex pointers in facet order) and how often each occurs.
std::map<std::pair<const MStlPoint*, const MStlPoint*>, int> DirectedEdges(const MStlBase& mesh) {
  std::map<std::pair<const MStlPoint*, const MStlPoint*>, int> edges;
  for (const MStlTriangleRecord* t : test::TriangleRecords(mesh)) {
    for (int i = 0; i < 3; ++i) ++edges[{t->Data.Corner[i], t->Data.Corner[(i + 1) % 3]}];
  }
  return edges;
}

// Edges used by one triangle only (no opposite partner).
int OpenEdges(const MStlBase& mesh) {
  const auto edges = DirectedEdges(mesh);
  int open = 0;
  for (const auto& [edge, n] : edges) {
    if (edges.count({edge.second, edge.first}) == 0) open += n;
  }
  return open;
}

struct ShapeRow {
  const char* Name;
  std::vector<Facet> Facets;
  uint64_t Vertices, Triangles;
  int OpenEdges;
  int MostUsesOfAnEdge;  // 2 where the touching cubes' common face meets itself
};

TEST(StlMeshRead, BinaryAndAsciiGiveTheSameMesh) {
  const std::vector<ShapeRow> rows = {
      {"cube", test::Cube(10), 8, 12, 0, 1},
      {"cube with a hole", test::CubeWithHole(10), 8, 10, 4, 1},
      {"two touching cubes", test::TwoTouchingCubes(10), 12, 24, 0, 2},
      {"fan", test::Fan(40), 42, 40, 42, 1},
  };
  for (const ShapeRow& row : rows) {
    SCOPED_TRACE(row.Name);
    MStlBase binary, ascii;
    ASSERT_TRUE(test::ReadStl(binary, test::BinaryStl(row.Facets)));
    ASSERT_TRUE(test::ReadStl(ascii, test::AsciiStl(row.Facets)));
    EXPECT_EQ(binary.Points().Count, row.Vertices);
    EXPECT_EQ(binary.Triangles().Count, row.Triangles);
    EXPECT_EQ(test::VertexCoordinates(binary), test::VertexCoordinates(ascii));
    EXPECT_EQ(test::TriangleCorners(binary), test::TriangleCorners(ascii));
    EXPECT_TRUE(MeshInvariants(binary, true));
    EXPECT_TRUE(MeshInvariants(ascii, true));
    EXPECT_TRUE(binary.Adjacency());
    // Neighbours run through a shared edge in opposite directions; only the
    // rim of an open mesh has edges without a partner.
    EXPECT_EQ(OpenEdges(binary), row.OpenEdges);
    int most = 0;
    for (const auto& [edge, n] : DirectedEdges(binary)) most = std::max(most, n);
    EXPECT_EQ(most, row.MostUsesOfAnEdge);
    for (auto* node = binary.Points().First; node != nullptr; node = node->Next) {
      EXPECT_EQ(node->Data.TriangleCapacity, node->Data.TriangleCount);  // shrunk after the read
    }
  }
}

TEST(StlMeshRead, TouchingCubesShareTheirCommonVertices) {
  MStlBase mesh;
  ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(test::TwoTouchingCubes(10))));
  // The four vertices of the common face x = 10 mm belong to both cubes.
  int shared = 0;
  for (auto* node = mesh.Points().First; node != nullptr; node = node->Next) {
    if (node->Data.X == 100000) {
      ++shared;
      EXPECT_GE(node->Data.TriangleCount, 8);
    }
  }
  EXPECT_EQ(shared, 4);
}

TEST(StlMeshRead, DegenerateFacetsAreDropped) {
  std::vector<Facet> facets = test::DegenerateFacets();
  // Two corners 0.1 units apart round onto the same vertex.
  facets.push_back({{{{5, 5, 5}, {5.00001f, 5, 5}, {6, 6, 6}}}, 0});
  MStlBase mesh;
  ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(facets)));
  EXPECT_EQ(mesh.Triangles().Count, 1u);  // only the collinear facet has three vertices
  // Vertices of dropped facets stay: 000, 100, 222, 111, 555, 666.
  EXPECT_EQ(mesh.Points().Count, 6u);
  EXPECT_TRUE(MeshInvariants(mesh, true));
}

TEST(StlMeshRead, TagsFollowTheColourHeader) {
  std::vector<Facet> facets = test::Cube(1);
  facets[0].Attribute = 0x7FFF;
  facets[1].Attribute = 0x8000;
  for (const bool colours : {true, false}) {
    SCOPED_TRACE(colours ? "COLOR=" : "no colour");
    MStlBase mesh;
    ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(facets, colours ? "COLOR=xxxx" : "")));
    const auto records = test::TriangleRecords(mesh);
    EXPECT_EQ(static_cast<uint32_t>(records[0]->Data.Tag), colours ? 0x00F8F8F8u : 0x80FFFFFFu);
    EXPECT_EQ(static_cast<uint32_t>(records[1]->Data.Tag), colours ? 0x80000000u : 0x80FFFFFFu);
    EXPECT_EQ(static_cast<uint32_t>(records[2]->Data.Tag), colours ? 0x00000000u : 0x80FFFFFFu);
  }
  MStlBase ascii;
  ASSERT_TRUE(test::ReadStl(ascii, test::AsciiStl(facets)));
  EXPECT_EQ(ascii.Triangles().First->Data.Tag, kStlNoColour);
}

TEST(StlMeshRead, FailedOpenLeavesTheMeshAsItWas) {
  MStlBase mesh;
  ASSERT_TRUE(test::ReadStl(mesh, test::BinaryStl(test::Cube(1))));
  for (const std::string& bytes : {std::string(), test::BinaryStl({}, "", 5)}) {
    std::wstring error;
    EXPECT_FALSE(test::ReadStl(mesh, bytes, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(mesh.Triangles().Count, 12u);
    EXPECT_TRUE(mesh.Adjacency());
  }
}

// 65536 facets around one vertex: one more than a vertex can carry. The read
// fails with a message naming the file instead of wrapping the 16-bit count.
TEST(StlMeshRead, FanBeyond65535TrianglesFailsTheRead) {
  const test::TempFile file(test::BinaryStl(test::Fan(kStlMaxTrianglesPerVertex + 1)));
  MStlBase mesh;
  MStlReader reader;
  reader.Scale = 10000.0;
  reader.Path = file.WidePath();
  reader.SetTarget(mesh);
  EXPECT_FALSE(reader.Read());
  EXPECT_NE(reader.ErrorText().find(file.WidePath()), std::wstring::npos);
  EXPECT_NE(reader.ErrorText().find(L"65535"), std::wstring::npos);
  EXPECT_NE(reader.ErrorText().find(L"(0, 0, 0)"), std::wstring::npos);
  EXPECT_EQ(mesh.Error(), MStlMeshError::VertexTriangleLimit);
  EXPECT_EQ(mesh.Triangles().Count, kStlMaxTrianglesPerVertex);
  EXPECT_TRUE(mesh.Adjacency());  // the mesh was ended and is consistent
  EXPECT_TRUE(MeshInvariants(mesh, true));
  // Exactly at the limit the read succeeds.
  MStlBase full;
  EXPECT_TRUE(test::ReadStl(full, test::BinaryStl(test::Fan(kStlMaxTrianglesPerVertex))));
  EXPECT_EQ(full.Triangles().Count, kStlMaxTrianglesPerVertex);
}

// Mesh -> binary STL with colours -> mesh gives the same vertices, triangles and tags.
TEST(StlMeshRead, WriteReadRoundTripWithColours) {
  MStlBase source;
  ASSERT_TRUE(test::ReadStl(source, test::BinaryStl(test::TwoTouchingCubes(7.5f))));
  uint32_t i = 0;
  for (const MStlTriangleRecord* t : test::TriangleRecords(source)) {
    // Colours the 16-bit attribute can hold: upper five bits of each channel.
    const_cast<MStlTriangleRecord*>(t)->Data.Tag =
        i % 4 == 0 ? kStlNoColour : static_cast<int32_t>((i * 0x00081020u) & 0x00F8F8F8u);
    ++i;
  }
  test::TempFile file;
  std::FILE* f = detail::OpenFile(file.WidePath(), "wb+");
  ASSERT_NE(f, nullptr);
  MStlBinaryWriter writer(f, 1.0 / 10000.0, true);
  ASSERT_TRUE(writer.SetBuffer(nullptr, 0));
  ASSERT_TRUE(writer.WriteHeader(true));
  for (const MStlTriangleRecord* t : test::TriangleRecords(source)) {
    int32_t p[3][3];
    for (int c = 0; c < 3; ++c) {
      p[c][0] = t->Data.Corner[c]->X;
      p[c][1] = t->Data.Corner[c]->Y;
      p[c][2] = t->Data.Corner[c]->Z;
    }
    ASSERT_TRUE(writer.AddTriangle(p[0], p[1], p[2], t->Data.Tag));
  }
  ASSERT_TRUE(writer.Finish());
  ASSERT_EQ(std::fclose(f), 0);

  MStlBase copy;
  MStlReader reader;
  reader.Scale = 10000.0;
  reader.Path = file.WidePath();
  reader.SetTarget(copy);
  ASSERT_TRUE(reader.Read()) << std::string(reader.ErrorText().begin(), reader.ErrorText().end());
  EXPECT_EQ(reader.Description().Support, 1);
  EXPECT_EQ(test::VertexCoordinates(copy), test::VertexCoordinates(source));
  EXPECT_EQ(test::TriangleCorners(copy), test::TriangleCorners(source));
  const auto a = test::TriangleRecords(source);
  const auto b = test::TriangleRecords(copy);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    // No colour writes attribute 0xFFFF, which reads back as "no own colour"
    // with full channels.
    const uint32_t expected = a[k]->Data.Tag == kStlNoColour ? 0x80F8F8F8u : static_cast<uint32_t>(a[k]->Data.Tag);
    EXPECT_EQ(static_cast<uint32_t>(b[k]->Data.Tag), expected) << k;
  }
}

}  // namespace
}  // namespace Vorpex
