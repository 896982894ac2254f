#include "mesh/tests/support/MeshChecks.h"

#include "mesh/StlReader.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace Vorpex::test {

::testing::AssertionResult MeshInvariants(const MStlBase& mesh, bool listOrder) {
  const auto& points = mesh.Points();
  uint64_t vertices = 0;
  std::map<const MStlPoint*, std::vector<const MStlTriangleRecord*>> users;
  for (auto* node = points.First; node != nullptr; node = node->Next) {
    ++vertices;
    users[&node->Data];
    if (node->Next != nullptr && CompareStlPointsZXY(node->Data, node->Next->Data) >= 0) {
      return ::testing::AssertionFailure() << "vertex list not strictly ascending at vertex " << vertices;
    }
  }
  if (vertices != points.Count) return ::testing::AssertionFailure() << "vertex count " << points.Count;
  uint64_t triangles = 0;
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    ++triangles;
    const auto& c = t->Data.Corner;
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
      return ::testing::AssertionFailure() << "triangle " << triangles << " repeats a corner";
    }
    for (const MStlPoint* corner : c) {
      auto found = users.find(corner);
      if (found == users.end()) return ::testing::AssertionFailure() << "corner not in the vertex list";
      found->second.push_back(t);
    }
  }
  if (triangles != mesh.Triangles().Count) return ::testing::AssertionFailure() << "triangle count";
  for (const auto& [point, list] : users) {
    if (point->TriangleCount != list.size()) {
      return ::testing::AssertionFailure() << "vertex (" << point->X << ", " << point->Y << ", " << point->Z
                                           << ") counts " << point->TriangleCount << ", has " << list.size();
    }
    if (!mesh.Adjacency()) {
      if (point->Triangles != nullptr) return ::testing::AssertionFailure() << "array with adjacency off";
      continue;
    }
    if (point->TriangleCapacity < point->TriangleCount) return ::testing::AssertionFailure() << "capacity";
    std::vector<const MStlTriangleRecord*> held(point->Triangles, point->Triangles + point->TriangleCount);
    std::vector<const MStlTriangleRecord*> expected = list;
    if (!listOrder) {
      std::sort(held.begin(), held.end());
      std::sort(expected.begin(), expected.end());
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (held[i] != expected[i]) {
        return ::testing::AssertionFailure() << "array entry " << i << " of (" << point->X << ", " << point->Y
                                             << ", " << point->Z << ") out of list order";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

bool ReadStl(MStlBase& mesh, const std::string& bytes, std::wstring* error) {
  std::istringstream in(bytes);
  MStlReader reader;
  reader.Scale = 10000.0;
  reader.SetStream(&in);
  reader.SetTarget(mesh);
  const bool ok = reader.Read();
  if (error != nullptr) *error = reader.ErrorText();
  return ok;
}

std::vector<Corners> TriangleCorners(const MStlBase& mesh) {
  std::vector<Corners> out;
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    Corners c;
    for (int i = 0; i < 3; ++i) c[i] = {t->Data.Corner[i]->X, t->Data.Corner[i]->Y, t->Data.Corner[i]->Z};
    out.push_back(c);
  }
  return out;
}

std::vector<std::array<int32_t, 3>> VertexCoordinates(const MStlBase& mesh) {
  std::vector<std::array<int32_t, 3>> out;
  for (auto* node = mesh.Points().First; node != nullptr; node = node->Next) {
    out.push_back({node->Data.X, node->Data.Y, node->Data.Z});
  }
  return out;
}

std::vector<const MStlTriangleRecord*> TriangleRecords(const MStlBase& mesh) {
  std::vector<const MStlTriangleRecord*> out;
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t != nullptr; t = t->Next) out.push_back(t);
  return out;
}

}  // namespace Vorpex::test
