#pragma once

// The engine's triangle mesh: shared vertices in internal units (10000 per
// mm), merged by exact coordinate equality and kept sorted by (z, x, y), and
// triangles that point at them. Triangle records and vertex nodes come from
// block stores with free lists owned by the mesh. Per-vertex triangle arrays
// (adjacency) come from one block of the mesh when adjacency is rebuilt
// (kept for the next rebuild) and from the general heap when an array grows
// or shrinks afterwards.
//
// One thread at a time; nothing is locked.

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/Allocator.h"
#include "geometry/PooledList.h"

namespace Vorpex {

struct MStlTriangle;
namespace detail {
class BlockMemory;
class BulkLoader;
template <class T>
class ArrayArena;
}
using MStlTriangleRecord = DLIST_ELEMENT<MStlTriangle>;

// Most triangles one vertex can carry (16-bit count and capacity).
constexpr uint32_t kStlMaxTrianglesPerVertex = 65535;

// A vertex: payload of an S_LIST node.
struct MStlPoint {
  int32_t X = 0, Y = 0, Z = 0;  // internal units
  uint8_t Side = 0;             // slicing: 1 at or below the cutting plane, 2 above, 0 new
  uint8_t Spare = 0;
  uint16_t TriangleCount = 0;     // triangles with this corner; kept with adjacency off too
  uint16_t TriangleCapacity = 0;  // slots of Triangles
  MStlTriangleRecord** Triangles = nullptr;  // in registration order; null with adjacency off
  MStlPoint* Link = nullptr;                 // free for algorithms that chain vertices
};

// A triangle: payload of a D_LIST record (the record adds next/previous).
struct MStlTriangle {
  // Corner order as read: counter-clockwise seen from outside for a
  // well-formed STL; neighbours run through a shared edge in opposite directions.
  MStlPoint* Corner[3] = {nullptr, nullptr, nullptr};
  int32_t Index = 0;        // slicing: position in the triangle list
  uint32_t SweepState = 0;  // slicing: low 4 bits count z-sweep vertex events
  uint8_t WalkFlags = 0;    // slicing: bit 0 = visited by the contour walk, bit 1 = no area
  int32_t Tag = static_cast<int32_t>(0x80FFFFFFu);  // colour word, 0x80FFFFFF = no colour
};

// (z, x, y) order as signed integers: 1 when probe sorts after point, -1
// before, 0 when all three coordinates are equal (the only merge rule).
int CompareStlPointsZXY(const MStlPoint& probe, const MStlPoint& point);

class MStlBase;

// The mesh's vertex list, always sorted by CompareStlPointsZXY with a bucket
// index. Nodes come from the owning mesh's store.
class MStlPointContainer : public S_LIST<MStlPoint> {
 public:
  explicit MStlPointContainer(MStlBase& owner);
  ~MStlPointContainer() override;

  Element* CreateElement() override;
  // Frees the vertex's triangle array and returns the node to the store.
  void DeleteElement(Element* element) override;

  // The vertex equal to probe's coordinates, inserted (count 0, no array,
  // link null) at its sorted place when missing.
  MStlPoint* FindOrInsert(const MStlPoint& probe);

  int OrderMode() const { return 1; }

 private:
  MStlBase* Owner;
};

// Block stores of the mesh: triangle records and vertex nodes, 1000 per
// block, with free lists. Released triangle records are reused first
// (last in, first out); released vertex nodes go to the end of their list.
// When the mesh is cleared every triangle record is free again, and the
// record list starts over in block order, so that a mesh filled after a
// Clear walks its triangles in memory order.
class MStlRecordStore {
 public:
  static constexpr std::size_t kBlockSize = 1000;
  using VertexNode = SLIST_ELEMENT<MStlPoint>;

  MStlRecordStore();
  ~MStlRecordStore();
  MStlRecordStore(const MStlRecordStore&) = delete;
  MStlRecordStore& operator=(const MStlRecordStore&) = delete;

  // Unlinked record: corners null, tag 0x80FFFFFF, working fields 0.
  MStlTriangleRecord* TakeTriangle();
  void ReleaseTriangle(MStlTriangleRecord* record);  // front of the free list
  void AddTriangleBlock();
  uint64_t FreeTriangles() const { return FreeTriangleList.Count; }
  std::size_t TriangleBlocks() const { return TriangleBlockTable.size(); }

  VertexNode* TakeVertexNode();
  void ReleaseVertexNode(VertexNode* node);  // end of the free list
  std::size_t VertexBlocks() const { return VertexBlockTable.size(); }

  // Every triangle record back on the free list, in block order (records
  // still linked elsewhere are simply dropped from there: only for a mesh
  // that lets go of all its triangles).
  void ReleaseAllTriangles();

 private:
  void AddVertexBlock();

  std::unique_ptr<detail::BlockMemory> Memory;  // owns the blocks of both tables
  std::vector<MStlTriangleRecord*> TriangleBlockTable;
  D_LIST<MStlTriangle> FreeTriangleList;
  std::vector<VertexNode*> VertexBlockTable;
  S_LIST<MStlPoint> FreeVertexList;  // linked by hand: never creates or deletes
};

// Result of the last AddTriangle or ReplaceTrianglePoint.
enum class MStlMeshError : uint8_t {
  None = 0,
  // A triangle would have given a vertex more than 65535 triangles; the
  // triangle was not added (or the corner not replaced).
  VertexTriangleLimit = 1,
};

class MStlBase {
 public:
  MStlBase();
  virtual ~MStlBase();
  MStlBase(const MStlBase&) = delete;
  MStlBase& operator=(const MStlBase&) = delete;

  // Removes every triangle and vertex; blocks are kept for reuse. Clears the error.
  virtual void Clear();
  // The vertex with exactly these coordinates, created when missing.
  virtual MStlPoint* AddPoint(int32_t x, int32_t y, int32_t z);

  // Appends a triangle with corners in the given order. Null, with nothing
  // changed, when two corners are the same vertex, or when a corner already
  // carries 65535 triangles (Error() is then VertexTriangleLimit).
  MStlTriangleRecord* AddTriangle(MStlPoint* p1, MStlPoint* p2, MStlPoint* p3);
  // Unregisters t from its corners, unlinks it and recycles its record.
  // Vertices stay, even with a count of 0.
  void RemoveTriangle(MStlTriangleRecord* t);
  // Replaces corner old of t by replacement (orientation kept): true. Same
  // vertex: true, no change. replacement already a corner of t: t is removed,
  // false. replacement already carrying 65535 triangles: false with t
  // unchanged and Error() VertexTriangleLimit. old must be a corner of t.
  bool ReplaceTrianglePoint(MStlPoint* old, MStlPoint* replacement, MStlTriangleRecord* t);

  // Off frees every triangle array (counts stay); on rebuilds them with exact
  // sizes in triangle-list order. A failed allocation leaves adjacency off
  // and throws std::bad_alloc.
  void SetAdjacency(bool on);
  // Arrays larger than their count get exactly their count (none when 0).
  void ShrinkAdjacency();
  // Adds triangle blocks until at least n free records are held.
  void ReserveTriangles(uint64_t n);

  bool Adjacency() const { return AdjacencyOn != 0; }
  MStlPointContainer& Points() { return PointList; }
  const MStlPointContainer& Points() const { return PointList; }
  const D_LIST<MStlTriangle>& Triangles() const { return TriangleList; }
  const MStlRecordStore& Store() const { return RecordStore; }

  MStlMeshError Error() const { return LastError; }
  // Coordinates of the vertex that caused the error.
  const MStlPoint& ErrorVertex() const { return ErrorPoint; }

 private:
  friend class MStlPointContainer;
  friend class detail::BulkLoader;  // fills a file read in bulk

  bool HasRoomFor(const MStlPoint* point);
  void Register(MStlPoint* point, MStlTriangleRecord* t);
  void Unregister(MStlPoint* point, MStlTriangleRecord* t);
  // A heap array of exactly n entries (null for 0) holding the first `keep`
  // entries of old, which is released.
  MStlTriangleRecord** Reallocated(MStlTriangleRecord** old, uint16_t keep, uint16_t n);
  // Frees a heap array; one carved from the rebuild block is left alone.
  void ReleaseArray(MStlTriangleRecord** array);
  void FreeAllArrays();
  void RegisterAll();
  // Empties both lists without handing anything back to the store.
  void DropLists();

  SizeMappedAllocator Allocator;
  // Declared before the vertex list, which releases arrays into it.
  std::unique_ptr<detail::ArrayArena<MStlTriangleRecord*>> Arena;
  MStlPointContainer PointList;
  D_LIST<MStlTriangle> TriangleList;
  MStlRecordStore RecordStore;
  uint8_t AdjacencyOn = 1;
  MStlMeshError LastError = MStlMeshError::None;
  MStlPoint ErrorPoint;
};

// Adds many facets to a mesh at once, with the result of AddPoint per corner
// and AddTriangle per facet in the order given: the same vertices (merged by
// their exact coordinates, with those already in the mesh too) in the same
// (z, x, y) order, the same triangles in the same list order with the same
// counts. The vertices are merged in a hash table and linked into the sorted
// vertex list only by Finish, in one pass, so a fill costs no sorted
// insertion per corner.
//
// Adjacency: the first facet of a fill switches the mesh's adjacency off
// (arrays freed, counts kept); switch it on after Finish where the arrays
// are needed (the rebuild registers in triangle-list order, as adding one
// by one would have).
//
// Between the first AddFacet and Finish the mesh is incomplete (its new
// triangles have no corners yet and the counts are not set): nothing else
// may touch it. One thread at a time.
class MStlBulkFill {
 public:
  // mesh: not owned, must outlive the fill. facetHint: facets expected
  // (sizes the tables; 0 when unknown).
  explicit MStlBulkFill(MStlBase& mesh, uint64_t facetHint = 0);
  // Finishes a pending fill.
  ~MStlBulkFill();
  MStlBulkFill(const MStlBulkFill&) = delete;
  MStlBulkFill& operator=(const MStlBulkFill&) = delete;

  // The facet with corners (x, y, z) in internal units and the triangle's
  // tag: true when its triangle was made; false when two corners are one
  // vertex (nothing changes), or when a corner already carries 65535
  // triangles (the fill is finished and the mesh's Error() says so; later
  // facets, which start a new fill, leave Error() as it is). Throws
  // std::bad_alloc.
  bool AddFacet(const int32_t (&corners)[3][3], int32_t tag);
  // Completes the mesh; nothing happens when no fill is pending. The next
  // AddFacet starts a new fill. Throws std::bad_alloc, having removed the
  // triangles of the pending fill.
  void Finish();
  bool Pending() const;
  void SetFacetHint(uint64_t facetHint) { Hint = facetHint; }

 private:
  MStlBase& Mesh;
  uint64_t Hint;
  std::unique_ptr<detail::BulkLoader> Loader;
};

}  // namespace Vorpex
