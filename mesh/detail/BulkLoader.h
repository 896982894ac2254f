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
// vertex about six times, mostly close together), and the facets are kept as
// vertex numbers. Finish then sorts the new vertices, takes their nodes from
// the mesh's store in sorted order (so that walking the vertex list walks
// memory forwards), merges them into the vertex list in one pass with a
// freshly built bucket index, and adds the facets' triangles in file order.
// The vertex list holds the same vertices in the same order as after AddPoint
// per corner; only the bucket boundaries differ, and every index invariant
// holds.
//
// Triangle counts are followed during the read, so that a facet that would
// give a vertex more than 65535 triangles is known when it comes: AddFacet
// then finishes at once and hands that facet to MStlBase::AddTriangle, which
// refuses it and records the error exactly as it always does.
//
// The mesh is left alone until Finish: nothing may change it in between.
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
    Taken,      // kept for Finish
    Collapsed,  // two corners are one vertex: no triangle
    Refused,    // a corner is full: finished, the mesh holds the error
  };
  // One facet: corners (x, y, z) in internal units, the triangle's tag.
  // Throws std::bad_alloc.
  Outcome AddFacet(const int32_t (&corners)[3][3], int32_t tag);

  // Adds the vertices and triangles to the mesh. Throws std::bad_alloc; the
  // mesh stays consistent (holding a prefix of the facets at worst). Later
  // calls do nothing.
  void Finish();
  bool Finished() const { return Done; }

 private:
  using Node = SLIST_ELEMENT<MStlPoint>;

  struct Slot {
    int32_t X, Y, Z;
    uint32_t Id;  // vertex number; kEmpty for a free slot
  };
  // (z, x, y) as one unsigned 96-bit number: sorts as CompareStlPointsZXY.
  struct SortKey {
    uint64_t ZX;
    uint32_t Y;
    uint32_t Id;
  };
  struct Facet {
    uint32_t Id[3];
    int32_t Tag;
  };

  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint32_t kCacheSlots = 1u << 14;

  uint32_t VertexId(int32_t x, int32_t y, int32_t z, uint32_t hash);
  uint32_t FindOrCreate(int32_t x, int32_t y, int32_t z, uint32_t hash);
  void Enter(const Slot& slot, uint32_t hash);
  void Grow();
  void LinkNewVertices();
  void AddTriangles();

  MStlBase& Mesh;
  LargeVector<Slot> Table;  // open addressing, linear probing, power-of-two size
  uint32_t Mask = 0;
  std::vector<Slot> Cache;        // direct-mapped, in front of the table
  LargeVector<Node*> Nodes;       // by vertex number; null for a new vertex until Finish
  LargeVector<uint16_t> Counts;   // triangles per vertex number, as the mesh will count them
  LargeVector<SortKey> Created;   // the new vertices
  LargeVector<Facet> Facets;      // in file order, collapsed ones included
  bool Done = false;
};

}  // namespace Vorpex::detail
