// The mesh a read produces, pinned exactly: vertex order and records, triangle
// order, corners and tags, per-vertex triangle arrays, errors and their texts.
// Each case is compared with the same facets added one by one through the
// mesh's own calls, so that a faster read path cannot drift from what the
// mesh has always produced.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/StlMesh.h"
#include "mesh/StlReader.h"
#include "mesh/tests/support/MeshChecks.h"
#include "mesh/tests/support/StlFixtures.h"

namespace Vorpex {
namespace {

using test::Facet;

struct ReadStep {
  std::string Bytes;
  bool ClearFirst = false;
  bool Fails = false;  // the read reports an error
};

struct ExactRow {
  const char* Name;
  // The reads, one after another into the same mesh; made when the case
  // runs, so that each test process builds only its own bytes.
  std::function<std::vector<ReadStep>()> Steps;
};

std::vector<Facet> Joined(std::initializer_list<std::vector<Facet>> parts) {
  std::vector<Facet> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<Facet> WithDuplicates(std::vector<Facet> facets, std::size_t every) {
  const std::size_t n = facets.size();
  for (std::size_t i = 0; i < n; i += every) facets.push_back(facets[i]);
  return facets;
}

std::vector<Facet> Reversed(std::vector<Facet> facets) { return {facets.rbegin(), facets.rend()}; }

std::vector<Facet> WithCorner(std::vector<Facet> facets, std::size_t facet, float value) {
  facets[facet].V[1][0] = value;
  return facets;
}

const std::vector<ExactRow>& Rows() {
  static const std::vector<ExactRow> rows = {
      {"cube", [] { return std::vector<ReadStep>{{test::BinaryStl(test::Cube(10))}}; }},
      {"two touching cubes, ASCII capitals",
       [] { return std::vector<ReadStep>{{test::AsciiStl(test::TwoTouchingCubes(10), "part", true)}}; }},
      {"degenerate and duplicate facets",
       [] {
         return std::vector<ReadStep>{
             {test::BinaryStl(Joined({test::DegenerateFacets(), test::Cube(1), test::Cube(1)}))}};
       }},
      {"sheet in file order, colours",
       [] { return std::vector<ReadStep>{{test::BinaryStl(test::Sheet(80), "COLOR=abcd")}}; }},
      {"sheet shuffled", [] { return std::vector<ReadStep>{{test::BinaryStl(test::Shuffled(test::Sheet(80), 1))}}; }},
      {"sheet shuffled with duplicate facets",
       [] {
         return std::vector<ReadStep>{
             {test::BinaryStl(test::Shuffled(WithDuplicates(test::Sheet(80), 13), 2), "COLOR=")}};
       }},
      {"sheet reversed", [] { return std::vector<ReadStep>{{test::BinaryStl(Reversed(test::Sheet(80)))}}; }},
      {"binary facet with NaN fails the read after the facets before it",
       [] {
         return std::vector<ReadStep>{
             {test::BinaryStl(WithCorner(test::Sheet(20), 700, std::numeric_limits<float>::quiet_NaN())), false,
              true}};
       }},
      {"two ASCII solids, NaN in the second fails the read",
       [] {
         return std::vector<ReadStep>{
             {test::AsciiStl(test::Cube(1), "a") +
              test::AsciiStl(
                  WithCorner(test::Shuffled(test::Sheet(20), 3), 500, std::numeric_limits<float>::quiet_NaN()), "b"),
              false, true}};
       }},
      {"reads into a mesh that holds vertices",
       [] {
         return std::vector<ReadStep>{{test::BinaryStl(test::Shuffled(test::Sheet(40), 4))},
                                      {test::BinaryStl(test::Sheet(80))},
                                      {test::BinaryStl(test::Cube(3))}};
       }},
      {"reused after Clear",
       [] {
         return std::vector<ReadStep>{{test::BinaryStl(test::Sheet(80))},
                                      {test::BinaryStl(test::Shuffled(test::Sheet(60), 5)), true}};
       }},
      {"header count below the facets present: refused, mesh kept",
       [] {
         return std::vector<ReadStep>{{test::BinaryStl(test::Cube(2))},
                                      {test::BinaryStl(test::Shuffled(test::Sheet(20), 6), "", 300), false, true}};
       }},
      {"header count 0: all facets are read", [] { return std::vector<ReadStep>{{test::BinaryStl(test::Cube(1), "", 0)}}; }},
      {"too short, mesh kept",
       [] {
         return std::vector<ReadStep>{{test::BinaryStl(test::Cube(2))}, {std::string(84, ' '), false, true}};
       }},
      {"coordinate out of range",
       [] {
         return std::vector<ReadStep>{{test::BinaryStl(test::Cube(2))},
                                      {test::BinaryStl(WithCorner(test::Shuffled(test::Sheet(30), 7), 100, 1e6f)), false, true}};
       }},
      {"vertex with more than 65535 triangles",
       [] {
         return std::vector<ReadStep>{
             {test::BinaryStl(Joined({test::Sheet(10), test::Fan(kStlMaxTrianglesPerVertex + 1), test::Cube(1)})), false,
              true}};
       }},
  };
  return rows;
}

// Reads every step into mesh through MStlReader; each succeeds or fails as
// the step says.
void ReadSteps(MStlBase& mesh, const ExactRow& row) {
  for (const ReadStep& step : row.Steps()) {
    if (step.ClearFirst) mesh.Clear();
    std::wstring error;
    const bool ok = test::ReadStl(mesh, step.Bytes, &error);
    EXPECT_EQ(ok, !step.Fails) << std::string(error.begin(), error.end());
  }
}

// The same facets added one at a time through AddPoint and AddTriangle, with
// adjacency off during the read and rebuilt at the end, as a read does.
void ReferenceSteps(MStlBase& mesh, const ExactRow& row) {
  for (const ReadStep& step : row.Steps()) {
    if (step.ClearFirst) mesh.Clear();
    std::istringstream in(step.Bytes);
    auto recorder = std::make_shared<test::RecordingTarget>();
    MStlReader reader;
    reader.Scale = 10000.0;
    reader.SetStream(&in);
    reader.SetTarget(recorder);
    reader.Read();
    if (recorder->Begins == 0) continue;
    if (recorder->Info.FacetCount < 1000000) mesh.ReserveTriangles(recorder->Info.FacetCount);
    mesh.SetAdjacency(false);
    for (const StlRawTriangle& raw : recorder->Triangles) {
      MStlPoint* corners[3];
      for (int i = 0; i < 3; ++i) corners[i] = mesh.AddPoint(raw.Vertex[i][0], raw.Vertex[i][1], raw.Vertex[i][2]);
      MStlTriangleRecord* t = mesh.AddTriangle(corners[0], corners[1], corners[2]);
      if (t == nullptr && mesh.Error() != MStlMeshError::None) break;
      if (t != nullptr) t->Data.Tag = recorder->Info.UseColours != 0 ? raw.Colour : kStlNoColour;
    }
    mesh.SetAdjacency(true);
    mesh.ShrinkAdjacency();
  }
}

class StlReadExact : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StlReadExact, MeshIsExactlyTheOneBuiltFacetByFacet) {
  const ExactRow& row = Rows()[GetParam()];
  SCOPED_TRACE(row.Name);
  MStlBase read, reference;
  ReadSteps(read, row);
  ReferenceSteps(reference, row);
  const std::vector<int64_t> state = test::MeshState(read);
  EXPECT_EQ(state, test::MeshState(reference));
  EXPECT_TRUE(test::MeshInvariants(read, true));
  EXPECT_TRUE(test::IndexInvariants(read.Points()));
}

// After a read the vertex list is still a working sorted list: insertions,
// lookups and removals through its index behave as on the mesh built facet
// by facet.
TEST_P(StlReadExact, VertexListWorksOnAfterTheRead) {
  const ExactRow& row = Rows()[GetParam()];
  SCOPED_TRACE(row.Name);
  MStlBase read, reference;
  ReadSteps(read, row);
  ReferenceSteps(reference, row);

  std::vector<std::array<int32_t, 3>> probes = {{0, 0, 0}, {INT32_MIN, 5, INT32_MIN}, {7, INT32_MAX, INT32_MAX}};
  const auto vertices = test::VertexCoordinates(read);
  for (std::size_t i = 0; i < vertices.size(); i += 5) {
    const auto& v = vertices[i];
    probes.push_back(v);
    probes.push_back({v[0], v[1], v[2] + 1});
    probes.push_back({v[0] + 1, v[1], v[2]});
    probes.push_back({v[0], v[1] - 1, v[2]});
  }
  for (const auto& p : probes) {
    const MStlPoint* inserted = read.AddPoint(p[0], p[1], p[2]);
    const std::array<int32_t, 3> got = {inserted->X, inserted->Y, inserted->Z};
    ASSERT_EQ(got, p);
    reference.AddPoint(p[0], p[1], p[2]);
  }
  ASSERT_EQ(test::VertexCoordinates(read), test::VertexCoordinates(reference));
  ASSERT_TRUE(test::IndexInvariants(read.Points()));

  auto& points = read.Points();
  const SLIST_ELEMENT<MStlPoint>* before = nullptr;
  for (auto* node = points.First; node != nullptr; before = node, node = node->Next) {
    ASSERT_EQ(points.Find(node->Data), before);
  }

  // Every third vertex out, in a scattered order, through Find and RemoveAfter
  // or PopFront; the removed nodes go back to the store.
  const auto all = test::VertexCoordinates(read);
  std::vector<std::array<int32_t, 3>> doomed;
  for (std::size_t i = 0; i < all.size(); i += 6) doomed.push_back(all[i]);  // front to back
  const std::size_t forward = doomed.size();
  for (std::size_t i = 3; i < all.size(); i += 6) doomed.push_back(all[i]);
  std::reverse(doomed.begin() + static_cast<std::ptrdiff_t>(forward), doomed.end());  // then back to front
  if (!all.empty() && (all.size() - 1) % 3 != 0) doomed.push_back(all.back());
  for (std::size_t k = 0; k < doomed.size(); ++k) {
    const auto& v = doomed[k];
    MStlPoint key;
    key.X = v[0];
    key.Y = v[1];
    key.Z = v[2];
    auto* previous = points.Find(key);
    auto* removed = previous != nullptr ? points.RemoveAfter(previous) : points.PopFront();
    ASSERT_NE(removed, nullptr);
    ASSERT_EQ(CompareStlPointsZXY(key, removed->Data), 0);
    points.DeleteElement(removed);
    if (k % 97 == 0) {
      ASSERT_TRUE(test::IndexInvariants(points)) << "after " << k + 1 << " removals";
    }
  }
  EXPECT_TRUE(test::IndexInvariants(points));
  EXPECT_EQ(points.Count, all.size() - doomed.size());
}

// A mesh class with its own AddPoint gets every corner through it, and the
// same mesh as the base class.
TEST(StlReadExactDerived, DerivedMeshMergesThroughItsOwnAddPoint) {
  struct CountingMesh : MStlBase {
    MStlPoint* AddPoint(int32_t x, int32_t y, int32_t z) override {
      ++Calls;
      return MStlBase::AddPoint(x, y, z);
    }
    uint64_t Calls = 0;
  };
  const std::vector<Facet> facets = test::Shuffled(WithDuplicates(test::Sheet(30), 7), 8);
  const std::string bytes = test::BinaryStl(facets);
  CountingMesh derived;
  MStlBase base;
  ASSERT_TRUE(test::ReadStl(derived, bytes));
  ASSERT_TRUE(test::ReadStl(base, bytes));
  EXPECT_EQ(derived.Calls, 3 * facets.size());
  EXPECT_EQ(test::MeshState(derived), test::MeshState(base));
  EXPECT_TRUE(test::IndexInvariants(derived.Points()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StlReadExact, ::testing::Range<std::size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name;
                           for (const char* c = Rows()[info.param].Name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace Vorpex
