/*
 * Checks an MStlBase against its own linked lists and turns a mesh into plain values that tests
 * can compare. The two invariant checks recount everything by walking the lists, hold the result
 * against the stored counts, arrays and bucket entries, and stop at the first rule that fails, so
 * later steps may rely on what earlier ones proved. ReadStl fills a mesh through an MStlReader,
 * and the remaining functions copy its state, coordinates or record pointers in list order.
 */
#include "mesh/tests/support/MeshChecks.h"

#include "mesh/StlReader.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace Vorpex::test {

::testing::AssertionResult MeshInvariants(const MStlBase& mesh, bool listOrder) {
  const auto& points = mesh.Points();
  uint64_t vertices = 0;
  // Triangles by the vertex they name, collected in triangle-list order, which is the order that
  // listOrder demands of the stored arrays.
  std::map<const MStlPoint*, std::vector<const MStlTriangleRecord*>> users;
  for (auto* node = points.First; node != nullptr; node = node->Next) {
    ++vertices;
    // The bare lookup creates an empty entry, so a vertex that no triangle names is still checked
    // below, with an expected count of 0.
    users[&node->Data];
    // Equality fails as well as a descending pair, so comparing neighbours proves both the order
    // and that no vertex occurs twice.
    if (node->Next != nullptr && CompareStlPointsZXY(node->Data, node->Next->Data) >= 0) {
      return ::testing::AssertionFailure() << "vertex list not strictly ascending at vertex " << vertices;
    }
  }
  if (vertices != points.Count) return ::testing::AssertionFailure() << "vertex count " << points.Count;
  uint64_t triangles = 0;
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    ++triangles;
    const auto& c = t->Data.Corner;
    // Comparing addresses is enough here: the pass above has shown that different list nodes hold
    // different coordinates.
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
      return ::testing::AssertionFailure() << "triangle " << triangles << " repeats a corner";
    }
    for (const MStlPoint* corner : c) {
      auto found = users.find(corner);
      // A corner must point at a node of this mesh's list; a copy of the point with equal
      // coordinates elsewhere does not count.
      if (found == users.end()) return ::testing::AssertionFailure() << "corner not in the vertex list";
      found->second.push_back(t);
    }
  }
  if (triangles != mesh.Triangles().Count) return ::testing::AssertionFailure() << "triangle count";
  for (const auto& [point, list] : users) {
    // The count must hold with adjacency on or off. It also makes list.size() the length of the
    // stored array for the comparison below.
    if (point->TriangleCount != list.size()) {
      return ::testing::AssertionFailure() << "vertex (" << point->X << ", " << point->Y << ", " << point->Z
                                           << ") counts " << point->TriangleCount << ", has " << list.size();
    }
    if (!mesh.Adjacency()) {
      if (point->Triangles != nullptr) return ::testing::AssertionFailure() << "array with adjacency off";
      continue;
    }
    // Tested before the array is copied, because the copy reads TriangleCount entries from it.
    if (point->TriangleCapacity < point->TriangleCount) return ::testing::AssertionFailure() << "capacity";
    std::vector<const MStlTriangleRecord*> held(point->Triangles, point->Triangles + point->TriangleCount);
    std::vector<const MStlTriangleRecord*> expected = list;
    // Sorting both sides by address removes the order but keeps repeats, so a triangle stored
    // twice in place of another still fails.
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

::testing::AssertionResult IndexInvariants(const S_LIST<MStlPoint>& list) {
  using Node = SLIST_ELEMENT<MStlPoint>;
  if (list.Index == nullptr || list.Compare == nullptr) return ::testing::AssertionFailure() << "no index";
  const SLIST_INDEX& index = *list.Index;
  // Ties Capacity to the real size of Entries. The bounds test on BucketCount that follows relies
  // on it before entries are read by index.
  if (static_cast<std::size_t>(index.Capacity) != index.Entries.size()) {
    return ::testing::AssertionFailure() << "capacity " << index.Capacity << ", entries " << index.Entries.size();
  }
  if (index.FirstBucket != 0 || index.BucketLimit != 20 || index.BucketCount < 1 ||
      index.BucketCount >= index.Capacity) {
    return ::testing::AssertionFailure() << "bucket count " << index.BucketCount << " of capacity "
                                         << index.Capacity;
  }
  // Entries 0 to BucketCount - 1 are buckets and the one after them is the boundary. With three
  // buckets these are entries 0, 1 and 2, the boundary is 3, and anything from 4 on must be unset.
  const std::size_t boundary = static_cast<std::size_t>(index.BucketCount);
  for (std::size_t at = boundary + 1; at < index.Entries.size(); ++at) {
    if (index.Entries[at].Head != nullptr || index.Entries[at].Count != 0) {
      return ::testing::AssertionFailure() << "unused entry " << at << " is set";
    }
  }
  if (list.Count == 0) {
    if (index.BucketCount != 1 || index.Entries[1].Count != 0 || index.Entries[1].Head != nullptr) {
      return ::testing::AssertionFailure() << "empty list with a filled index";
    }
    return ::testing::AssertionSuccess();
  }
  if (index.Entries[0].Head != list.First) return ::testing::AssertionFailure() << "bucket 0 not at the first";
  if (index.Entries[boundary].Head != list.Last || index.Entries[boundary].Count != 1) {
    return ::testing::AssertionFailure() << "boundary entry does not hold the last element alone";
  }
  // Starts at 1 for the last element: the boundary entry holds it, and the walk over the buckets
  // stops in front of it.
  uint64_t total = 1;
  const Node* e = list.First;
  for (std::size_t bucket = 0; bucket < boundary; ++bucket) {
    // The walk carries e over from the bucket before, so this head must be exactly where that
    // bucket ended, without gap or overlap.
    if (index.Entries[bucket].Head != e) return ::testing::AssertionFailure() << "head of bucket " << bucket;
    const void* nextHead = index.Entries[bucket + 1].Head;
    int32_t counted = 0;
    for (; e != nextHead; e = e->Next, ++counted) {
      // If the next head does not lie ahead in the list, e runs off the end. The test comes before
      // the loop step would follow a null pointer.
      if (e == nullptr) return ::testing::AssertionFailure() << "head after bucket " << bucket << " not in the list";
    }
    if (index.Entries[bucket].Count != counted) {
      return ::testing::AssertionFailure() << "bucket " << bucket << " counts " << index.Entries[bucket].Count
                                           << ", holds " << counted;
    }
    if (counted > index.BucketLimit) return ::testing::AssertionFailure() << "bucket " << bucket << " overfull";
    // A lone bucket may be empty: in a list of one element the first is also the last, so bucket 0
    // and the boundary share their head and bucket 0 counts 0.
    if (counted == 0 && index.BucketCount > 1) return ::testing::AssertionFailure() << "empty bucket " << bucket;
    total += static_cast<uint64_t>(counted);
  }
  // For example, buckets of 20, 20 and 4 elements and the boundary's one add up to a list of 45.
  if (total != list.Count) return ::testing::AssertionFailure() << "counts add up to " << total;
  return ::testing::AssertionSuccess();
}

// Both lists are numbered first, so that links and corners can be written as positions. Two meshes
// built alike at different addresses then give equal vectors.
std::vector<int64_t> MeshState(const MStlBase& mesh) {
  std::map<const MStlPoint*, int64_t> vertexAt;
  for (auto* node = mesh.Points().First; node != nullptr; node = node->Next) {
    vertexAt.emplace(&node->Data, static_cast<int64_t>(vertexAt.size()));
  }
  std::map<const MStlTriangleRecord*, int64_t> triangleAt;
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    triangleAt.emplace(t, static_cast<int64_t>(triangleAt.size()));
  }
  // A null pointer gives -1 and a pointer to something outside the list gives -2. The pointer is
  // only looked up, not followed, so a stale one can be recorded too.
  auto position = [](const auto& at, const auto* key) -> int64_t {
    if (key == nullptr) return -1;
    const auto found = at.find(key);
    return found != at.end() ? found->second : -2;
  };
  std::vector<int64_t> out{static_cast<int64_t>(mesh.Points().Count)};
  for (auto* node = mesh.Points().First; node != nullptr; node = node->Next) {
    const MStlPoint& p = node->Data;
    out.insert(out.end(), {p.X, p.Y, p.Z, p.Side, p.Spare, p.TriangleCount, p.TriangleCapacity,
                           p.Triangles == nullptr ? 0 : 1, position(vertexAt, p.Link)});
    // The number of entries written here follows from TriangleCount and the null flag just before
    // them, so the records stay distinguishable although their lengths differ.
    for (uint16_t k = 0; p.Triangles != nullptr && k < p.TriangleCount; ++k) {
      out.push_back(position(triangleAt, p.Triangles[k]));
    }
  }
  out.push_back(static_cast<int64_t>(mesh.Triangles().Count));
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t != nullptr; t = t->Next) {
    for (const MStlPoint* corner : t->Data.Corner) out.push_back(position(vertexAt, corner));
    out.insert(out.end(), {t->Data.Index, t->Data.SweepState, t->Data.WalkFlags, t->Data.Tag});
  }
  const MStlPoint& e = mesh.ErrorVertex();
  out.insert(out.end(), {mesh.Adjacency() ? 1 : 0, static_cast<int64_t>(mesh.Error()), e.X, e.Y, e.Z,
                         static_cast<int64_t>(mesh.Store().TriangleBlocks()),
                         static_cast<int64_t>(mesh.Store().FreeTriangles()),
                         static_cast<int64_t>(mesh.Store().VertexBlocks())});
  return out;
}

// The stream and the reader live only for this call. The error text is copied after a successful
// read too, so a caller's old text does not survive.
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

// Follows the corner pointers, so each corner of the mesh must be set.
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

// The pointers refer to the mesh's own records and are usable only while the mesh keeps them.
std::vector<const MStlTriangleRecord*> TriangleRecords(const MStlBase& mesh) {
  std::vector<const MStlTriangleRecord*> out;
  for (const MStlTriangleRecord* t = mesh.Triangles().First; t != nullptr; t = t->Next) out.push_back(t);
  return out;
}

}  // namespace Vorpex::test
