#include "mesh/detail/BulkLoader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace Vorpex::detail {

namespace {

using Node = SLIST_ELEMENT<MStlPoint>;

uint32_t Hash(int32_t x, int32_t y, int32_t z) {
  uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(x)) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(static_cast<uint32_t>(y)) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint64_t>(static_cast<uint32_t>(z)) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

// Signed to unsigned with the order kept.
uint32_t Biased(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }

uint64_t ZX(int32_t z, int32_t x) { return (static_cast<uint64_t>(Biased(z)) << 32) | Biased(x); }

// Buckets of a freshly built index hold this many elements: half the limit,
// as a split leaves them, so that later insertions rarely split at once.
constexpr int32_t kBucketFill = 10;

// Index entries from the growth sequence of SLIST_INDEX (doubling from 200
// below 1000, then 1000 more at a time) for bucketCount buckets and the
// boundary entry.
int32_t IndexCapacity(int64_t bucketCount) {
  int64_t capacity = SLIST_INDEX::InitialCapacity;
  while (capacity < bucketCount + 1) capacity = capacity >= 1000 ? capacity + 1000 : capacity * 2;
  return static_cast<int32_t>(capacity);
}

// The bucket index of a sorted list of `count` elements handed over first to
// last: buckets of kBucketFill elements over all but the last element, which
// the boundary entry holds. Only the constructor allocates.
class IndexBuilder {
 public:
  explicit IndexBuilder(uint64_t count) : Count(count), Index(std::make_unique<SLIST_INDEX>()) {
    const uint64_t buckets = count <= 1 ? 1 : (count - 2) / kBucketFill + 1;
    if (buckets > static_cast<uint64_t>(std::numeric_limits<int32_t>::max() / 2)) throw std::bad_alloc();
    Index->Init();
    Index->BucketCount = static_cast<int32_t>(buckets);
    Index->Capacity = IndexCapacity(Index->BucketCount);
    Index->Entries.assign(static_cast<std::size_t>(Index->Capacity), SLIST_INDEX::Entry{nullptr, 0});
  }

  void Add(Node* element) {
    if (Position + 1 == Count) {
      Index->Boundary() = SLIST_INDEX::Entry{element, 1};
      if (Count == 1) Index->Entries[0].Head = element;  // the lone bucket, empty
    } else if (Position % kBucketFill == 0) {
      const uint64_t left = Count - 1 - Position;
      Index->Entries[Position / kBucketFill] =
          SLIST_INDEX::Entry{element, static_cast<int32_t>(std::min<uint64_t>(left, kBucketFill))};
    }
    ++Position;
  }

  SLIST_INDEX* Release() { return Index.release(); }

 private:
  uint64_t Count;
  uint64_t Position = 0;
  std::unique_ptr<SLIST_INDEX> Index;
};

}  // namespace

BulkLoader::BulkLoader(MStlBase& mesh, uint64_t facetHint) : Mesh(mesh), Cache(kCacheSlots, Slot{0, 0, 0, kEmpty}) {
  const MStlPointContainer& points = mesh.Points();
  // A closed mesh has about half as many vertices as facets; the table is
  // kept at most half full.
  const uint64_t expected = points.Count + facetHint / 2 + 1;
  uint64_t size = 1024;
  while (size < 2 * expected && size < (1ull << 31)) size *= 2;
  Table.assign(size, Slot{0, 0, 0, kEmpty});
  Mask = static_cast<uint32_t>(size - 1);
  Nodes.reserve(expected);
  Counts.reserve(expected);
  Created.reserve(expected - points.Count);
  Facets.reserve(facetHint);
  for (Node* node = points.First; node != nullptr; node = node->Next) {
    const MStlPoint& p = node->Data;
    Enter(Slot{p.X, p.Y, p.Z, static_cast<uint32_t>(Nodes.size())}, Hash(p.X, p.Y, p.Z));
    Nodes.push_back(node);
    Counts.push_back(p.TriangleCount);
  }
}

BulkLoader::~BulkLoader() {
  try {
    Finish();
  } catch (const std::bad_alloc&) {
  }
}

BulkLoader::Outcome BulkLoader::AddFacet(const int32_t (&corners)[3][3], int32_t tag) {
  uint32_t hashes[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t x = corners[i][0], y = corners[i][1], z = corners[i][2];
    hashes[i] = Hash(x, y, z);
    // The table slots this facet needs are fetched together rather than one
    // miss after another.
    const Slot& cached = Cache[hashes[i] & (kCacheSlots - 1)];
    if (cached.Id == kEmpty || cached.X != x || cached.Y != y || cached.Z != z) {
      __builtin_prefetch(&Table[hashes[i] & Mask]);
    }
  }
  Facet facet{{}, tag};
  for (int i = 0; i < 3; ++i) facet.Id[i] = VertexId(corners[i][0], corners[i][1], corners[i][2], hashes[i]);
  Facets.push_back(facet);
  const uint32_t a = facet.Id[0], b = facet.Id[1], c = facet.Id[2];
  if (a == b || b == c || a == c) return Outcome::Collapsed;
  if (Counts[a] == kStlMaxTrianglesPerVertex || Counts[b] == kStlMaxTrianglesPerVertex ||
      Counts[c] == kStlMaxTrianglesPerVertex) {
    Finish();
    return Outcome::Refused;
  }
  ++Counts[a];
  ++Counts[b];
  ++Counts[c];
  return Outcome::Taken;
}

uint32_t BulkLoader::VertexId(int32_t x, int32_t y, int32_t z, uint32_t hash) {
  Slot& cached = Cache[hash & (kCacheSlots - 1)];
  if (cached.Id != kEmpty && cached.X == x && cached.Y == y && cached.Z == z) return cached.Id;
  const uint32_t id = FindOrCreate(x, y, z, hash);
  cached = Slot{x, y, z, id};
  return id;
}

uint32_t BulkLoader::FindOrCreate(int32_t x, int32_t y, int32_t z, uint32_t hash) {
  for (uint32_t at = hash & Mask;; at = (at + 1) & Mask) {
    const Slot& slot = Table[at];
    if (slot.Id == kEmpty) break;
    if (slot.X == x && slot.Y == y && slot.Z == z) return slot.Id;
  }
  if (Nodes.size() >= kEmpty - 1) throw std::bad_alloc();
  const uint32_t id = static_cast<uint32_t>(Nodes.size());
  if (2 * (Nodes.size() + 1) > Table.size()) Grow();
  Nodes.push_back(nullptr);
  Counts.push_back(0);
  Created.push_back(SortKey{ZX(z, x), Biased(y), id});
  Enter(Slot{x, y, z, id}, hash);
  return id;
}

void BulkLoader::Enter(const Slot& slot, uint32_t hash) {
  uint32_t at = hash & Mask;
  while (Table[at].Id != kEmpty) at = (at + 1) & Mask;
  Table[at] = slot;
}

void BulkLoader::Grow() {
  if (Table.size() >= (1ull << 31)) throw std::bad_alloc();
  LargeVector<Slot> old(2 * Table.size(), Slot{0, 0, 0, kEmpty});
  old.swap(Table);
  Mask = static_cast<uint32_t>(Table.size() - 1);
  for (const Slot& slot : old) {
    if (slot.Id != kEmpty) Enter(slot, Hash(slot.X, slot.Y, slot.Z));
  }
}

void BulkLoader::Finish() {
  if (Done) return;
  Done = true;
  LargeVector<Slot>().swap(Table);
  std::vector<Slot>().swap(Cache);
  LinkNewVertices();
  AddTriangles();
}

void BulkLoader::LinkNewVertices() {
  if (Created.empty()) return;
  std::sort(Created.begin(), Created.end(),
            [](const SortKey& a, const SortKey& b) { return a.ZX != b.ZX ? a.ZX < b.ZX : a.Y < b.Y; });
  MStlPointContainer& list = Mesh.Points();
  const uint64_t count = list.Count + Created.size();
  IndexBuilder index(count);
  // Nodes in sorted order, each filled as the list fills an inserted key.
  std::size_t made = 0;
  try {
    for (; made < Created.size(); ++made) {
      Node* node = list.CreateElement();
      MStlPoint key;
      key.X = static_cast<int32_t>(static_cast<uint32_t>(Created[made].ZX) ^ 0x80000000u);
      key.Y = static_cast<int32_t>(Created[made].Y ^ 0x80000000u);
      key.Z = static_cast<int32_t>(static_cast<uint32_t>(Created[made].ZX >> 32) ^ 0x80000000u);
      node->Data = key;
      Nodes[Created[made].Id] = node;
    }
  } catch (const std::bad_alloc&) {
    for (std::size_t k = 0; k < made; ++k) list.DeleteElement(Nodes[Created[k].Id]);
    throw;
  }
  // One merge of the listed vertices with the new ones; no two are equal.
  Node* listed = list.First;
  Node* tail = nullptr;
  auto link = [&](Node* node) {
    if (tail != nullptr) tail->Next = node;
    else list.First = node;
    tail = node;
    index.Add(node);
  };
  for (const SortKey& key : Created) {
    while (listed != nullptr) {
      const MStlPoint& p = listed->Data;
      const uint64_t zx = ZX(p.Z, p.X);
      if (zx > key.ZX || (zx == key.ZX && Biased(p.Y) > key.Y)) break;
      Node* node = listed;
      listed = listed->Next;
      link(node);
    }
    link(Nodes[key.Id]);
  }
  while (listed != nullptr) {
    Node* node = listed;
    listed = listed->Next;
    link(node);
  }
  tail->Next = nullptr;
  list.Last = tail;
  list.Count = count;
  delete list.Index;
  list.Index = index.Release();
  list.RemovalHint = 0;
  LargeVector<SortKey>().swap(Created);
}

void BulkLoader::AddTriangles() {
  LargeVector<Facet> facets;
  facets.swap(Facets);
  for (const Facet& f : facets) {
    MStlTriangleRecord* t = Mesh.AddTriangle(&Nodes[f.Id[0]]->Data, &Nodes[f.Id[1]]->Data, &Nodes[f.Id[2]]->Data);
    if (t != nullptr) t->Data.Tag = f.Tag;
  }
}

}  // namespace Vorpex::detail
