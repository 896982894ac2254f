#pragma once

#include <cstdint>
#include <vector>

#include "mesh/StlMesh.h"
#include "mesh/detail/HugePageAllocator.h"

namespace Vorpex::detail {

// Loads the facets of one file read into a mesh in bulk, with the result of
// AddPoint per corner and AddTriangle per facet, in file order.
//
// During the read the vertices are merged by their exact coordinates in a
// hash table (with a small direct-mapped cache in front: a file names each
// vertex about six times, mostly close together) and numbered; each facet
// that keeps three distinct vertices gets its triangle record at once,
// appended to the mesh's triangle list with the three vertex numbers standing
// in for its corners. Finish then sorts the new vertices, takes their nodes
// from the mesh's store in sorted order (so that walking the vertex list
// walks memory forwards), merges them into the vertex list in one pass with a
// freshly built bucket index, sets every vertex's triangle count, and puts
// the corner pointers in place of the numbers. The vertex list holds the same
// vertices in the same order as after AddPoint per corner; only the bucket
// boundaries differ, and every index invariant holds.
//
// Triangle counts are followed during the read, so that a facet that would
// give a vertex more than 65535 triangles is known when it comes: AddFacet
// then finishes at once and hands that facet to MStlBase::AddTriangle, which
// refuses it and records the error exactly as it always does.
//
// Between construction and Finish the records of the read are in the
// triangle list without their corners and the counts are not set: nothing
// else may touch the mesh in between. Adjacency must be off.
class BulkLoader {
 public:
  // facetHint: facets expected (sizes the tables; 0 when unknown). Vertices
  // already in the mesh are merged with too.
  BulkLoader(MStlBase& mesh, uint64_t facetHint);
  // Finishes when Finish was not reached (an exception ended the read); a
  // failed allocation then loses the facets of the read.
  ~BulkLoader();
  BulkLoader(const BulkLoader&) = delete;
  BulkLoader& operator=(const BulkLoader&) = delete;

  enum class Outcome : uint8_t {
    Taken,      // its triangle is in the mesh (corners set by Finish)
    Collapsed,  // two corners are one vertex: no triangle
    Refused,    // a corner is full: finished, the mesh holds the error
  };
  // A facet that will be added soon: the table slots its corners need are
  // fetched into the cache meanwhile. Changes nothing.
  void Prefetch(const int32_t (&corners)[3][3]) const;
  // One facet: corners (x, y, z) in internal units, the triangle's tag.
  // Throws std::bad_alloc.
  Outcome AddFacet(const int32_t (&corners)[3][3], int32_t tag);

  // Completes the mesh. Throws std::bad_alloc, having removed the triangles
  // of the read (the mesh is then as it was before it). Later calls do nothing.
  void Finish();
  bool Finished() const { return Done; }

 private:
  using Node = SLIST_ELEMENT<MStlPoint>;

  // A vertex in the table and the cache: its coordinates in one 96-bit
  // number that sorts as CompareStlPointsZXY, and its number + 1 (0 marks a
  // free slot, so that zeroed memory is an empty table).
  struct Key {
    uint64_t ZX;  // z (high half) and x, each biased to sort as unsigned
    uint32_t Y;   // y, biased
    uint32_t Ref;
  };

  static constexpr uint32_t kCacheSlots = 1u << 14;

  static Key KeyOf(const int32_t (&corner)[3]);
  bool Cached(const Key& key, uint32_t hash) const;
  uint32_t VertexId(const Key& key, uint32_t hash);
  uint32_t FindOrCreate(const Key& key, uint32_t hash);
  void Enter(const Key& key, uint32_t hash);
  void Grow();
  std::size_t GatherCreated();
  static void Sort(Key* keys, std::size_t n, Key* scratch);
  void LinkNewVertices(const Key* created, std::size_t n);
  void SetCountsAndCorners();
  void DropPending();

  MStlBase& Mesh;
  // Open addressing, linear probing, power-of-two size, at most half full;
  // after the read its new vertices are gathered at its front and sorted,
  // the rest of it serving as scratch.
  ZeroedArray<Key> Table;
  uint32_t Mask = 0;
  std::vector<Key> Cache;         // direct-mapped, in front of the table
  LargeVector<Node*> Nodes;       // by vertex number; null for a new vertex until Finish
  LargeVector<uint16_t> Counts;   // triangles per vertex number, as the mesh will count them
  uint32_t Listed = 0;            // vertex numbers below this are the mesh's own
  MStlTriangleRecord* FirstPending = nullptr;  // first record of the read; the rest follow it
  bool Done = false;
};

}  // namespace Vorpex::detail
