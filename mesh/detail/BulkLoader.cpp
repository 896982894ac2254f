#include "mesh/detail/BulkLoader.h"

#include <algorithm>
#include <bit>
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

// The vertex number that stands in for a corner until Finish.
MStlPoint* NumberAsCorner(uint32_t id) { return reinterpret_cast<MStlPoint*>(static_cast<uintptr_t>(id)); }
uint32_t CornerAsNumber(const MStlPoint* corner) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(corner));
}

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
  for (Node* node = points.First; node != nullptr; node = node->Next) {
    const MStlPoint& p = node->Data;
    Enter(Slot{p.X, p.Y, p.Z, static_cast<uint32_t>(Nodes.size())}, Hash(p.X, p.Y, p.Z));
    Nodes.push_back(node);
    Counts.push_back(p.TriangleCount);
  }
  Listed = static_cast<uint32_t>(Nodes.size());
}

BulkLoader::~BulkLoader() {
  try {
    Finish();
  } catch (const std::bad_alloc&) {
  }
}

void BulkLoader::Prefetch(const int32_t (&corners)[3][3]) const {
  for (const auto& corner : corners) {
    const uint32_t hash = Hash(corner[0], corner[1], corner[2]);
    const Slot& cached = Cache[hash & (kCacheSlots - 1)];
    if (cached.Id == kEmpty || cached.X != corner[0] || cached.Y != corner[1] || cached.Z != corner[2]) {
      __builtin_prefetch(&Table[hash & Mask]);
    }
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
  uint32_t id[3];
  for (int i = 0; i < 3; ++i) id[i] = VertexId(corners[i][0], corners[i][1], corners[i][2], hashes[i]);
  const uint32_t a = id[0], b = id[1], c = id[2];
  if (a == b || b == c || a == c) return Outcome::Collapsed;
  if (Counts[a] == kStlMaxTrianglesPerVertex || Counts[b] == kStlMaxTrianglesPerVertex ||
      Counts[c] == kStlMaxTrianglesPerVertex) {
    Finish();
    // Refused, with the error and the vertex recorded as the mesh does.
    Mesh.AddTriangle(&Nodes[a]->Data, &Nodes[b]->Data, &Nodes[c]->Data);
    return Outcome::Refused;
  }
  MStlTriangleRecord* t = Mesh.RecordStore.TakeTriangle();
  t->Data.Corner[0] = NumberAsCorner(a);
  t->Data.Corner[1] = NumberAsCorner(b);
  t->Data.Corner[2] = NumberAsCorner(c);
  t->Data.Tag = tag;
  Mesh.TriangleList.Append(t);
  if (FirstPending == nullptr) FirstPending = t;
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
  try {
    LinkNewVertices();
  } catch (const std::bad_alloc&) {
    DropPending();
    throw;
  }
  SetCountsAndCorners();
}

void BulkLoader::DropPending() {
  while (FirstPending != nullptr) {
    MStlTriangleRecord* t = Mesh.TriangleList.Last;
    if (t == FirstPending) FirstPending = nullptr;
    Mesh.TriangleList.Remove(t);
    Mesh.RecordStore.ReleaseTriangle(t);
  }
}

// Sort by (z, x, y). The coordinates are taken relative to their smallest
// values and packed into as few bits as their ranges need (z highest, y
// lowest); one counting pass spreads the keys over 4096 buckets by their
// highest bits, and each bucket, small enough to stay in the cache, is then
// sorted on its own.
void BulkLoader::SortCreated() {
  if (Created.size() < 2) return;
  constexpr int kTopBits = 12;
  uint32_t low[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX}, high[3] = {0, 0, 0};  // z, x, y biased
  for (const SortKey& k : Created) {
    const uint32_t v[3] = {static_cast<uint32_t>(k.ZX >> 32), static_cast<uint32_t>(k.ZX), k.Y};
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], v[a]);
      high[a] = std::max(high[a], v[a]);
    }
  }
  int width[3];
  for (int a = 0; a < 3; ++a) width[a] = std::bit_width(high[a] - low[a]);
  const int bits = width[0] + width[1] + width[2];
  // The packed key in the record's 96 bits: Y the high 32, ZX the low 64.
  using Wide = unsigned __int128;
  const auto wide = [](const SortKey& k) { return (Wide{k.Y} << 64) | k.ZX; };
  const auto pack = [&](const SortKey& k) {
    const Wide p = (Wide{static_cast<uint32_t>(k.ZX >> 32) - low[0]} << (width[1] + width[2])) |
                   (Wide{static_cast<uint32_t>(k.ZX) - low[1]} << width[2]) | Wide{k.Y - low[2]};
    return SortKey{static_cast<uint64_t>(p), static_cast<uint32_t>(p >> 64), k.Id};
  };
  const auto unpack = [&](const SortKey& k) {
    const Wide p = wide(k);
    const auto part = [&p](int shift, int w) {
      return static_cast<uint32_t>(static_cast<uint64_t>(p >> shift) & ((uint64_t{1} << w) - 1));
    };
    const uint32_t z = part(width[1] + width[2], width[0]) + low[0];
    const uint32_t x = part(width[2], width[1]) + low[1];
    return SortKey{(uint64_t{z} << 32) | x, part(0, width[2]) + low[2], k.Id};
  };
  const int shift = std::max(bits - kTopBits, 0);
  const auto bucket = [&](const SortKey& k) { return static_cast<uint32_t>(wide(k) >> shift); };

  std::vector<uint32_t> start((std::size_t{1} << kTopBits) + 1, 0);
  for (SortKey& k : Created) {
    k = pack(k);
    ++start[bucket(k) + 1];
  }
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  LargeVector<SortKey> sorted(Created.size());
  {
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (const SortKey& k : Created) sorted[at[bucket(k)]++] = k;
  }
  const auto before = [&wide](const SortKey& a, const SortKey& b) { return wide(a) < wide(b); };
  for (std::size_t b = 0; b + 1 < start.size(); ++b) {
    if (start[b + 1] - start[b] > 1) std::sort(sorted.begin() + start[b], sorted.begin() + start[b + 1], before);
  }
  for (std::size_t i = 0; i < sorted.size(); ++i) Created[i] = unpack(sorted[i]);
}

void BulkLoader::LinkNewVertices() {
  if (Created.empty()) return;
  SortCreated();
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

void BulkLoader::SetCountsAndCorners() {
  // Counts as AddTriangle per facet leaves them with adjacency off.
  for (uint32_t id = 0; id < Nodes.size(); ++id) {
    if (id < Listed && Nodes[id]->Data.TriangleCount == Counts[id]) continue;
    Nodes[id]->Data.TriangleCount = Counts[id];
  }
  // Corners of the read's records; the node lookups of a few records ahead
  // are fetched while the current ones are written.
  constexpr int kAhead = 8;
  MStlTriangleRecord* ahead = FirstPending;
  for (int k = 0; k < kAhead && ahead != nullptr; ++k) ahead = ahead->Next;
  for (MStlTriangleRecord* t = FirstPending; t != nullptr; t = t->Next) {
    if (ahead != nullptr) {
      for (const MStlPoint* corner : ahead->Data.Corner) __builtin_prefetch(&Nodes[CornerAsNumber(corner)]);
      ahead = ahead->Next;
    }
    for (MStlPoint*& corner : t->Data.Corner) corner = &Nodes[CornerAsNumber(corner)]->Data;
  }
  FirstPending = nullptr;
}

}  // namespace Vorpex::detail
