#include "mesh/StlMesh.h"
#include "mesh/detail/ArrayArena.h"
#include "mesh/detail/BlockMemory.h"
#include "mesh/detail/BulkLoader.h"

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

namespace Vorpex {

namespace {

constexpr uint16_t kArrayGrowth = 6;

}  // namespace

int CompareStlPointsZXY(const MStlPoint& probe, const MStlPoint& point) {
  if (probe.Z != point.Z) return probe.Z > point.Z ? 1 : -1;
  if (probe.X != point.X) return probe.X > point.X ? 1 : -1;
  if (probe.Y != point.Y) return probe.Y > point.Y ? 1 : -1;
  return 0;
}

// ---- vertex container ----

MStlPointContainer::MStlPointContainer(MStlBase& owner) : Owner(&owner) {
  SetComparator(&CompareStlPointsZXY);
}

// The base destructor can only reach the heap DeleteElement; the nodes belong
// to the store, so they go back here.
MStlPointContainer::~MStlPointContainer() { Clear(); }

MStlPointContainer::Element* MStlPointContainer::CreateElement() {
  Element* node = Owner->RecordStore.TakeVertexNode();
  node->Next = nullptr;
  node->Data.X = node->Data.Y = node->Data.Z = 0;
  node->Data.Link = nullptr;
  return node;
}

void MStlPointContainer::DeleteElement(Element* element) {
  Owner->ReleaseArray(element->Data.Triangles);
  element->Data.Triangles = nullptr;
  element->Data.TriangleCapacity = 0;
  Owner->RecordStore.ReleaseVertexNode(element);
}

MStlPoint* MStlPointContainer::FindOrInsert(const MStlPoint& probe) {
  return &S_LIST<MStlPoint>::FindOrInsert(probe)->Data;
}

// ---- record store ----

// Block memory is freed without running destructors.
static_assert(std::is_trivially_destructible_v<MStlTriangleRecord>);
static_assert(std::is_trivially_destructible_v<MStlRecordStore::VertexNode>);

MStlRecordStore::MStlRecordStore() : Memory(std::make_unique<detail::BlockMemory>()) {}

MStlRecordStore::~MStlRecordStore() {
  // The free lists only link records of the blocks; unlink them so that the
  // lists' own destructors delete nothing, then the blocks go.
  FreeTriangleList.First = FreeTriangleList.Last = nullptr;
  FreeTriangleList.Count = 0;
  FreeVertexList.First = FreeVertexList.Last = nullptr;
  FreeVertexList.Count = 0;
}

void MStlRecordStore::AddTriangleBlock() {
  auto* block = static_cast<MStlTriangleRecord*>(
      Memory->Take(kBlockSize * sizeof(MStlTriangleRecord), alignof(MStlTriangleRecord)));
  // Default-initialised: the payload's member initialisers give null
  // corners and the no-colour tag; Append sets the links.
  std::uninitialized_default_construct_n(block, kBlockSize);
  TriangleBlockTable.push_back(block);
  for (std::size_t i = 0; i < kBlockSize; ++i) FreeTriangleList.Append(&block[i]);
}

MStlTriangleRecord* MStlRecordStore::TakeTriangle() {
  if (FreeTriangleList.First == nullptr) AddTriangleBlock();
  MStlTriangleRecord* record = FreeTriangleList.First;
  FreeTriangleList.Remove(record);
  record->Data = MStlTriangle{};
  return record;
}

void MStlRecordStore::ReleaseTriangle(MStlTriangleRecord* record) {
  record->Prev = nullptr;
  record->Next = FreeTriangleList.First;
  if (FreeTriangleList.First != nullptr) FreeTriangleList.First->Prev = record;
  else FreeTriangleList.Last = record;
  FreeTriangleList.First = record;
  ++FreeTriangleList.Count;
}

void MStlRecordStore::ReleaseAllTriangles() {
  MStlTriangleRecord* previous = nullptr;
  FreeTriangleList.First = nullptr;
  for (MStlTriangleRecord* block : TriangleBlockTable) {
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      MStlTriangleRecord* record = &block[i];
      record->Prev = previous;
      if (previous != nullptr) previous->Next = record;
      else FreeTriangleList.First = record;
      previous = record;
    }
  }
  if (previous != nullptr) previous->Next = nullptr;
  FreeTriangleList.Last = previous;
  FreeTriangleList.Count = TriangleBlockTable.size() * kBlockSize;
}

void MStlRecordStore::AddVertexBlock() {
  auto* block = static_cast<VertexNode*>(Memory->Take(kBlockSize * sizeof(VertexNode), alignof(VertexNode)));
  std::uninitialized_default_construct_n(block, kBlockSize);
  VertexBlockTable.push_back(block);
  for (std::size_t i = 0; i < kBlockSize; ++i) ReleaseVertexNode(&block[i]);
}

MStlRecordStore::VertexNode* MStlRecordStore::TakeVertexNode() {
  if (FreeVertexList.First == nullptr) AddVertexBlock();
  VertexNode* node = FreeVertexList.First;
  FreeVertexList.First = node->Next;
  if (FreeVertexList.First == nullptr) FreeVertexList.Last = nullptr;
  --FreeVertexList.Count;
  node->Next = nullptr;
  return node;
}

void MStlRecordStore::ReleaseVertexNode(VertexNode* node) {
  node->Next = nullptr;
  if (FreeVertexList.Last != nullptr) FreeVertexList.Last->Next = node;
  else FreeVertexList.First = node;
  FreeVertexList.Last = node;
  ++FreeVertexList.Count;
}

// ---- mesh ----

MStlBase::MStlBase() : Arena(std::make_unique<detail::ArrayArena<MStlTriangleRecord*>>()), PointList(*this) {}

MStlBase::~MStlBase() {
  SetAdjacency(false);
  // The store frees its blocks next: the lists are only dropped, nothing
  // goes back to it.
  DropLists();
  // Members go in reverse order: the store frees the blocks, the triangle
  // list and the vertex container are empty by now.
}

void MStlBase::DropLists() {
  TriangleList.First = TriangleList.Last = nullptr;
  TriangleList.Count = 0;
  PointList.First = PointList.Last = nullptr;
  PointList.Count = 0;
  PointList.Clear();  // drops the index and the comparator
}

void MStlBase::Clear() {
  // Every triangle goes and every triangle record of the store is this
  // mesh's: the list is dropped whole and the store takes all records back
  // at once. Every vertex goes too, so nothing is unregistered.
  TriangleList.First = TriangleList.Last = nullptr;
  TriangleList.Count = 0;
  RecordStore.ReleaseAllTriangles();
  PointList.Clear();
  PointList.SetComparator(&CompareStlPointsZXY);
  LastError = MStlMeshError::None;
}

MStlPoint* MStlBase::AddPoint(int32_t x, int32_t y, int32_t z) {
  MStlPoint probe;
  probe.X = x;
  probe.Y = y;
  probe.Z = z;
  return PointList.FindOrInsert(probe);
}

bool MStlBase::HasRoomFor(const MStlPoint* point) {
  if (point->TriangleCount < kStlMaxTrianglesPerVertex) return true;
  LastError = MStlMeshError::VertexTriangleLimit;
  ErrorPoint = MStlPoint{};
  ErrorPoint.X = point->X;
  ErrorPoint.Y = point->Y;
  ErrorPoint.Z = point->Z;
  return false;
}

MStlTriangleRecord* MStlBase::AddTriangle(MStlPoint* p1, MStlPoint* p2, MStlPoint* p3) {
  LastError = MStlMeshError::None;
  if (p1 == p2 || p2 == p3 || p1 == p3) return nullptr;
  // The 16-bit count would wrap and the array would be written past its end.
  if (!HasRoomFor(p1) || !HasRoomFor(p2) || !HasRoomFor(p3)) return nullptr;
  MStlTriangleRecord* t = RecordStore.TakeTriangle();
  t->Data.Corner[0] = p1;
  t->Data.Corner[1] = p2;
  t->Data.Corner[2] = p3;
  TriangleList.Append(t);
  Register(p1, t);
  Register(p2, t);
  Register(p3, t);
  return t;
}

void MStlBase::RemoveTriangle(MStlTriangleRecord* t) {
  for (MStlPoint* corner : t->Data.Corner) Unregister(corner, t);
  TriangleList.Remove(t);
  RecordStore.ReleaseTriangle(t);
}

bool MStlBase::ReplaceTrianglePoint(MStlPoint* old, MStlPoint* replacement, MStlTriangleRecord* t) {
  LastError = MStlMeshError::None;
  if (old == replacement) return true;
  MStlPoint** corners = t->Data.Corner;
  if (std::find(corners, corners + 3, replacement) != corners + 3) {
    RemoveTriangle(t);
    return false;
  }
  if (!HasRoomFor(replacement)) return false;
  MStlPoint** slot = std::find(corners, corners + 3, old);
  if (slot == corners + 3) return false;  // not a corner: the caller's error, nothing changes
  *slot = replacement;
  Unregister(old, t);
  Register(replacement, t);
  return true;
}

MStlTriangleRecord** MStlBase::Reallocated(MStlTriangleRecord** old, uint16_t keep, uint16_t n) {
  MStlTriangleRecord** array = n != 0 ? new MStlTriangleRecord*[n] : nullptr;
  if (keep != 0) std::copy(old, old + keep, array);
  ReleaseArray(old);
  return array;
}

void MStlBase::ReleaseArray(MStlTriangleRecord** array) {
  if (array != nullptr && !Arena->Holds(array)) delete[] array;
}

void MStlBase::Register(MStlPoint* point, MStlTriangleRecord* t) {
  if (AdjacencyOn != 0) {
    if (point->TriangleCount == point->TriangleCapacity) {
      const uint32_t grown = std::min<uint32_t>(point->TriangleCapacity + kArrayGrowth, kStlMaxTrianglesPerVertex);
      point->Triangles = Reallocated(point->Triangles, point->TriangleCount, static_cast<uint16_t>(grown));
      point->TriangleCapacity = static_cast<uint16_t>(grown);
    }
    point->Triangles[point->TriangleCount] = t;
  }
  ++point->TriangleCount;
}

void MStlBase::Unregister(MStlPoint* point, MStlTriangleRecord* t) {
  if (AdjacencyOn == 0) {
    if (point->TriangleCount != 0) --point->TriangleCount;
    return;
  }
  MStlTriangleRecord** begin = point->Triangles;
  MStlTriangleRecord** end = begin + point->TriangleCount;
  MStlTriangleRecord** found = std::find(begin, end, t);
  if (found == end) return;
  std::copy(found + 1, end, found);
  --point->TriangleCount;
  if (point->TriangleCapacity - point->TriangleCount == kArrayGrowth || point->TriangleCount == 0) {
    point->Triangles = Reallocated(point->Triangles, point->TriangleCount, point->TriangleCount);
    point->TriangleCapacity = point->TriangleCount;
  }
}

void MStlBase::FreeAllArrays() {
  for (auto* node = PointList.First; node != nullptr; node = node->Next) {
    ReleaseArray(node->Data.Triangles);
    node->Data.Triangles = nullptr;
    node->Data.TriangleCapacity = 0;
  }
}

void MStlBase::SetAdjacency(bool on) {
  if (Adjacency() == on) return;
  if (!on) {
    FreeAllArrays();
    AdjacencyOn = 0;
    return;
  }
  // Every array has exactly its vertex's count, carved in vertex-list order
  // from one block that is taken before any count is touched, so that a
  // failed allocation leaves the counts right (and adjacency off).
  std::size_t total = 0;
  for (auto* node = PointList.First; node != nullptr; node = node->Next) total += node->Data.TriangleCount;
  MStlTriangleRecord** array = Arena->Take(total);
  for (auto* node = PointList.First; node != nullptr; node = node->Next) {
    MStlPoint& p = node->Data;
    p.Triangles = p.TriangleCount != 0 ? array : nullptr;
    p.TriangleCapacity = p.TriangleCount;
    array += p.TriangleCount;
    p.TriangleCount = 0;
  }
  AdjacencyOn = 1;
  RegisterAll();
}

// Every triangle with its three corners, in triangle-list order. The corner
// vertices lie anywhere in memory, so those of triangles a little ahead are
// fetched early: their vertex records sixteen triangles ahead, the array
// slots they will be written to eight ahead.
void MStlBase::RegisterAll() {
  constexpr int kFar = 16, kNear = 8;
  MStlTriangleRecord* far = TriangleList.First;
  MStlTriangleRecord* near = TriangleList.First;
  for (int k = 0; k < kFar && far != nullptr; ++k) far = far->Next;
  for (int k = 0; k < kNear && near != nullptr; ++k) near = near->Next;
  for (MStlTriangleRecord* t = TriangleList.First; t != nullptr; t = t->Next) {
    if (far != nullptr) {
      for (const MStlPoint* corner : far->Data.Corner) __builtin_prefetch(corner, 1);
      far = far->Next;
    }
    if (near != nullptr) {
      for (const MStlPoint* corner : near->Data.Corner) {
        __builtin_prefetch(corner->Triangles + corner->TriangleCount, 1);
      }
      near = near->Next;
    }
    for (MStlPoint* corner : t->Data.Corner) Register(corner, t);
  }
}

void MStlBase::ShrinkAdjacency() {
  if (AdjacencyOn == 0) return;
  for (auto* node = PointList.First; node != nullptr; node = node->Next) {
    MStlPoint& p = node->Data;
    if (p.TriangleCapacity <= p.TriangleCount) continue;
    p.Triangles = Reallocated(p.Triangles, p.TriangleCount, p.TriangleCount);
    p.TriangleCapacity = p.TriangleCount;
  }
}

void MStlBase::ReserveTriangles(uint64_t n) {
  while (RecordStore.FreeTriangles() < n) RecordStore.AddTriangleBlock();
}

// ---- bulk fill ----

MStlBulkFill::MStlBulkFill(MStlBase& mesh, uint64_t facetHint) : Mesh(mesh), Hint(facetHint) {}

MStlBulkFill::~MStlBulkFill() = default;  // the loader finishes itself

bool MStlBulkFill::Pending() const { return Loader != nullptr && !Loader->Finished(); }

bool MStlBulkFill::AddFacet(const int32_t (&corners)[3][3], int32_t tag) {
  if (!Pending()) {
    Loader.reset();
    Mesh.SetAdjacency(false);
    Loader = std::make_unique<detail::BulkLoader>(Mesh, Hint);
  }
  return Loader->AddFacet(corners, tag) == detail::BulkLoader::Outcome::Taken;
}

void MStlBulkFill::Finish() {
  if (Loader == nullptr) return;
  // Reset first: a failed Finish has already dropped the fill's triangles.
  std::unique_ptr<detail::BulkLoader> loader = std::move(Loader);
  loader->Finish();
}

}  // namespace Vorpex
