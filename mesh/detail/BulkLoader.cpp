#include "mesh/detail/BulkLoader.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <new>

namespace Vorpex::detail {

namespace {

using Node = SLIST_ELEMENT<MStlPoint>;

uint32_t Hash(uint64_t zx, uint32_t y) {
  uint64_t h = zx * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

// Signed to unsigned with the order kept, and back.
uint32_t Biased(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }
int32_t Unbiased(uint32_t v) { return static_cast<int32_t>(v ^ 0x80000000u); }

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

BulkLoader::Key BulkLoader::KeyOf(const int32_t (&corner)[3]) {
  return Key{ZX(corner[2], corner[0]), Biased(corner[1]), 0};
}

BulkLoader::BulkLoader(MStlBase& mesh, uint64_t facetHint) : Mesh(mesh), Cache(kCacheSlots, Key{0, 0, 0}) {
  const MStlPointContainer& points = mesh.Points();
  // A closed mesh has about half as many vertices as facets.
  const uint64_t expected = points.Count + facetHint / 2 + 1;
  uint64_t size = 1024;
  while (size < 2 * expected && size < (1ull << 31)) size *= 2;
  ZeroedArray<Key>(size).swap(Table);
  Mask = static_cast<uint32_t>(size - 1);
  Nodes.reserve(expected);
  Counts.reserve(expected);
  for (Node* node = points.First; node != nullptr; node = node->Next) {
    const MStlPoint& p = node->Data;
    Key key{ZX(p.Z, p.X), Biased(p.Y), static_cast<uint32_t>(Nodes.size() + 1)};
    Enter(key, Hash(key.ZX, key.Y));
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

bool BulkLoader::Cached(const Key& key, uint32_t hash) const {
  const Key& cached = Cache[hash & (kCacheSlots - 1)];
  return cached.Ref != 0 && cached.ZX == key.ZX && cached.Y == key.Y;
}

void BulkLoader::Prefetch(const int32_t (&corners)[3][3]) const {
  for (const auto& corner : corners) {
    const Key key = KeyOf(corner);
    const uint32_t hash = Hash(key.ZX, key.Y);
    if (!Cached(key, hash)) __builtin_prefetch(&Table[hash & Mask]);
  }
}

BulkLoader::Outcome BulkLoader::AddFacet(const int32_t (&corners)[3][3], int32_t tag) {
  uint32_t id[3];
  for (int i = 0; i < 3; ++i) {
    const Key key = KeyOf(corners[i]);
    id[i] = VertexId(key, Hash(key.ZX, key.Y));
  }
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

uint32_t BulkLoader::VertexId(const Key& key, uint32_t hash) {
  Key& cached = Cache[hash & (kCacheSlots - 1)];
  if (cached.Ref != 0 && cached.ZX == key.ZX && cached.Y == key.Y) return cached.Ref - 1;
  const uint32_t id = FindOrCreate(key, hash);
  cached = Key{key.ZX, key.Y, id + 1};
  return id;
}

uint32_t BulkLoader::FindOrCreate(const Key& key, uint32_t hash) {
  for (uint32_t at = hash & Mask;; at = (at + 1) & Mask) {
    const Key& slot = Table[at];
    if (slot.Ref == 0) break;
    if (slot.ZX == key.ZX && slot.Y == key.Y) return slot.Ref - 1;
  }
  if (Nodes.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  const auto id = static_cast<uint32_t>(Nodes.size());
  if (2 * (Nodes.size() + 1) > Table.size()) Grow();
  Nodes.push_back(nullptr);
  Counts.push_back(0);
  Enter(Key{key.ZX, key.Y, id + 1}, hash);
  return id;
}

void BulkLoader::Enter(const Key& key, uint32_t hash) {
  uint32_t at = hash & Mask;
  while (Table[at].Ref != 0) at = (at + 1) & Mask;
  Table[at] = key;
}

void BulkLoader::Grow() {
  if (Table.size() >= (1ull << 31)) throw std::bad_alloc();
  ZeroedArray<Key> old(2 * Table.size());
  old.swap(Table);
  Mask = static_cast<uint32_t>(Table.size() - 1);
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i].Ref != 0) Enter(old[i], Hash(old[i].ZX, old[i].Y));
  }
}

void BulkLoader::Finish() {
  if (Done) return;
  Done = true;
  std::vector<Key>().swap(Cache);
  try {
    const std::size_t n = GatherCreated();
    Sort(Table.data(), n, Table.data() + n);
    LinkNewVertices(Table.data(), n);
  } catch (const std::bad_alloc&) {
    DropPending();
    throw;
  }
  ZeroedArray<Key>().swap(Table);
  SetCountsAndCorners();
}

// The table's new vertices moved to its front (in table order; the sort
// decides their order). The table is at most half full, so what follows
// them can hold as many keys again.
std::size_t BulkLoader::GatherCreated() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Table.size(); ++i) {
    if (Table[i].Ref > Listed) Table[n++] = Table[i];
  }
  return n;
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
// lowest), then sorted by 11 of those bits at a time, lowest first; a part a
// few hundred millimetres across needs six passes, whatever its shape.
void BulkLoader::Sort(Key* keys, std::size_t n, Key* scratch) {
  if (n < 2) return;
  constexpr int kBits = 11;
  constexpr uint32_t kBuckets = 1u << kBits;
  uint32_t low[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX}, high[3] = {0, 0, 0};  // z, x, y biased
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t v[3] = {static_cast<uint32_t>(keys[i].ZX >> 32), static_cast<uint32_t>(keys[i].ZX), keys[i].Y};
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], v[a]);
      high[a] = std::max(high[a], v[a]);
    }
  }
  int width[3];
  for (int a = 0; a < 3; ++a) width[a] = std::bit_width(high[a] - low[a]);
  const int bits = width[0] + width[1] + width[2];
  // The packed number in the key's 96 bits: Y the high 32, ZX the low 64.
  using Wide = unsigned __int128;
  const auto wide = [](const Key& k) { return (Wide{k.Y} << 64) | k.ZX; };
  const auto pack = [&](const Key& k) {
    const Wide p = (Wide{static_cast<uint32_t>(k.ZX >> 32) - low[0]} << (width[1] + width[2])) |
                   (Wide{static_cast<uint32_t>(k.ZX) - low[1]} << width[2]) | Wide{k.Y - low[2]};
    return Key{static_cast<uint64_t>(p), static_cast<uint32_t>(p >> 64), k.Ref};
  };
  const auto unpack = [&](const Key& k) {
    const Wide p = wide(k);
    const auto part = [&p](int shift, int w) {
      return static_cast<uint32_t>(static_cast<uint64_t>(p >> shift) & ((uint64_t{1} << w) - 1));
    };
    const uint32_t z = part(width[1] + width[2], width[0]) + low[0];
    const uint32_t x = part(width[2], width[1]) + low[1];
    return Key{(uint64_t{z} << 32) | x, part(0, width[2]) + low[2], k.Ref};
  };
  // Least significant digit first, kBits a pass, between keys and scratch.
  const int passes = (bits + kBits - 1) / kBits;
  const auto digit = [](const Key& k, int shift) -> uint32_t {
    uint64_t v;
    if (shift >= 64) v = k.Y >> (shift - 64);
    else if (shift + kBits <= 64) v = k.ZX >> shift;
    else v = (k.ZX >> shift) | (uint64_t{k.Y} << (64 - shift));
    return static_cast<uint32_t>(v) & (kBuckets - 1);
  };
  std::vector<uint32_t> counts(static_cast<std::size_t>(std::max(passes, 1)) * kBuckets, 0);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = pack(keys[i]);
    for (int pass = 0; pass < passes; ++pass) ++counts[pass * kBuckets + digit(keys[i], pass * kBits)];
  }
  Key* from = keys;
  Key* to = scratch;
  for (int pass = 0; pass < passes; ++pass) {
    uint32_t* c = &counts[static_cast<std::size_t>(pass) * kBuckets];
    if (c[digit(from[0], pass * kBits)] == n) continue;  // the same digit everywhere
    uint32_t at = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      const uint32_t count = c[b];
      c[b] = at;
      at += count;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[digit(from[i], pass * kBits)]++] = from[i];
    std::swap(from, to);
  }
  for (std::size_t i = 0; i < n; ++i) keys[i] = unpack(from[i]);
}

void BulkLoader::LinkNewVertices(const Key* created, std::size_t n) {
  if (n == 0) return;
  MStlPointContainer& list = Mesh.Points();
  const uint64_t count = list.Count + n;
  IndexBuilder index(count);
  // Nodes in sorted order, each filled as the list fills an inserted key.
  std::size_t made = 0;
  try {
    for (; made < n; ++made) {
      Node* node = list.CreateElement();
      MStlPoint point;
      point.X = Unbiased(static_cast<uint32_t>(created[made].ZX));
      point.Y = Unbiased(created[made].Y);
      point.Z = Unbiased(static_cast<uint32_t>(created[made].ZX >> 32));
      point.TriangleCount = Counts[created[made].Ref - 1];
      node->Data = point;
      Nodes[created[made].Ref - 1] = node;
    }
  } catch (const std::bad_alloc&) {
    for (std::size_t k = 0; k < made; ++k) list.DeleteElement(Nodes[created[k].Ref - 1]);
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
  for (std::size_t k = 0; k < n; ++k) {
    const Key& key = created[k];
    while (listed != nullptr) {
      const MStlPoint& p = listed->Data;
      const uint64_t zx = ZX(p.Z, p.X);
      if (zx > key.ZX || (zx == key.ZX && Biased(p.Y) > key.Y)) break;
      Node* node = listed;
      listed = listed->Next;
      link(node);
    }
    link(Nodes[key.Ref - 1]);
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
}

void BulkLoader::SetCountsAndCorners() {
  // Counts as AddTriangle per facet leaves them with adjacency off (the new
  // vertices got theirs when their nodes were made).
  for (uint32_t id = 0; id < Listed; ++id) Nodes[id]->Data.TriangleCount = Counts[id];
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
