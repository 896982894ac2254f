#include "mesh/SharedData.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "platform/Abort.h"

namespace Vorpex {
namespace {

constexpr int64_t kPartWindow = 0x100000;  // 1 MiB

// How long a waiting thread sleeps at most before it looks at the abort
// flag again: the flag is raised by code that cannot wake the waiters (a
// signal handler, the progress window's Cancel, a failing stage).
constexpr long kAbortLookNanoseconds = 2'000'000;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the mark word itself");

uint32_t* WordOf(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps while `word` holds `seen`, until woken or for at most the abort look.
void SleepWhileUnchanged(std::atomic<uint32_t>& word, uint32_t seen) {
  timespec slice{0, kAbortLookNanoseconds};
  syscall(SYS_futex, WordOf(word), FUTEX_WAIT_PRIVATE, seen, &slice, nullptr, 0);
}

void WakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, WordOf(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

// ---- MSharedDataLayer ----

MSharedDataLayer::MSharedDataLayer(MSharedDataLayer&& other) noexcept
    : Islands(std::move(other.Islands)), ContourMap(std::move(other.ContourMap)), Z(other.Z) {
  marks_.store(other.marks_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// The mark and the sleeper count are both sequentially consistent: either
// the marking thread sees a sleeper and wakes it, or the sleeper sees the
// mark before it sleeps (and the kernel does not let it sleep on a word
// that changed after it looked).
void MSharedDataLayer::MarkReady(uint32_t mask) {
  if (mask == 0) return;
  marks_.fetch_or(mask);
  if (sleepers_.load() != 0) WakeAll(marks_);
}

bool MSharedDataLayer::IsReady(uint32_t mask) const { return (marks_.load(std::memory_order_acquire) & mask) == mask; }

bool MSharedDataLayer::WaitReady(uint32_t mask) const {
  while (!IsReady(mask)) {
    if (AbortRequested().load(std::memory_order_acquire) != 0) return IsReady(mask);
    sleepers_.fetch_add(1);
    const uint32_t seen = marks_.load();
    if ((seen & mask) != mask) SleepWhileUnchanged(marks_, seen);
    sleepers_.fetch_sub(1);
  }
  return true;
}

// ---- MSharedData ----

MSharedData::~MSharedData() { ReleaseFiles(); }

MSliceFile* MSharedData::OpenSliceFile(const std::wstring& path, uint16_t formatId, int32_t maxZ) {
  ReleaseFiles();
  file_ = std::make_unique<MSliceFile>(path, formatId, false, kPartWindow, true);
  {
    std::lock_guard<std::mutex> lock(mapsLock_);
    maps_.reserve(3);
    maps_.push_back(std::make_unique<MSliceLayerMap>(file_.get(), maxZ));
  }
  const MSliceLayerMap& map = *maps_.front();
  if (file_->IsValid() && map.IsRegular() && map.EntryCount() >= 2) {
    SetLayerGrid(map.FirstZ(), map.LayerStep(), map.EntryCount());
  } else {
    layers_.clear();
    firstZ_ = 0;
    layerStep_ = -1;
  }
  return file_.get();
}

void MSharedData::SetLayerGrid(int32_t firstZ, int32_t step, uint64_t count) {
  layers_.resize(count);
  firstZ_ = firstZ;
  layerStep_ = step;
  for (uint64_t i = 0; i < count; ++i) {
    layers_[i].Z = static_cast<int32_t>(int64_t{firstZ} + static_cast<int64_t>(i) * step);
  }
}

void MSharedData::MarkAllLayersReady(uint32_t mask) {
  for (MSharedDataLayer& layer : layers_) layer.MarkReady(mask);
}

uint64_t MSharedData::AddLayerMapCopy() {
  std::lock_guard<std::mutex> lock(mapsLock_);
  if (maps_.empty()) return UINT64_MAX;
  maps_.push_back(std::make_unique<MSliceLayerMap>(*maps_.front()));
  return maps_.size() - 1;
}

void MSharedData::ReleaseLayerMapCopy(uint64_t mapIndex) {
  std::unique_ptr<MSliceLayerMap> copy;
  {
    std::lock_guard<std::mutex> lock(mapsLock_);
    if (mapIndex == 0 || mapIndex >= maps_.size()) return;
    copy = std::move(maps_[mapIndex]);
  }
  // The copy closes its file outside the lock.
}

MSliceLayerMap* MSharedData::MapAt(uint64_t index) const {
  std::lock_guard<std::mutex> lock(mapsLock_);
  return index < maps_.size() ? maps_[index].get() : nullptr;
}

MSliceLayerMap* MSharedData::Map0() const { return MapAt(0); }

uint64_t MSharedData::MapCount() const {
  std::lock_guard<std::mutex> lock(mapsLock_);
  return maps_.size();
}

Border& MSharedData::GetLayerBorderFromMap(Border& out, uint64_t mapIndex, uint64_t layer) {
  out.Clear();
  MSliceLayerMap* map = MapAt(mapIndex);
  if (map == nullptr) return out;
  M2DSlice slice;
  map->ReadLayer(slice, layer);
  CopyContoursToBorder(slice.Contours, out);
  return out;
}

void MSharedData::ReleaseFiles() {
  std::lock_guard<std::mutex> lock(mapsLock_);
  if (maps_.empty()) return;
  // Copies first (each takes its own file along), map 0 last: it shares the
  // entries and reads through the part's file, which goes after the maps.
  while (!maps_.empty()) maps_.pop_back();
  file_.reset();
}

// ---- MMultipleSharedDataWrapper ----

MMultipleSharedDataWrapper::MMultipleSharedDataWrapper(const MMultipleSharedDataWrapper& other)
    : firstZ_(other.firstZ_),
      layerStep_(other.layerStep_),
      layerCount_(other.layerCount_),
      minX_(other.minX_),
      maxX_(other.maxX_),
      minY_(other.minY_),
      maxY_(other.maxY_) {
  entries_.reserve(other.entries_.size());
  for (const Entry& e : other.entries_) {
    Entry& copy = entries_.emplace_back();
    copy.Part = e.Part;
    copy.Start = e.Start;
    if (e.Map != nullptr) {
      copy.OwnedMap = std::make_unique<MSliceLayerMap>(*e.Map);
      copy.Map = copy.OwnedMap.get();
    }
  }
}

bool MMultipleSharedDataWrapper::AddPart(MSharedData* part, bool copyMap) {
  Entry& entry = entries_.emplace_back();
  entry.Part = part;
  if (MSliceLayerMap* map0 = part->Map0()) {
    if (copyMap) {
      entry.OwnedMap = std::make_unique<MSliceLayerMap>(*map0);
      entry.Map = entry.OwnedMap.get();
    } else {
      entry.Map = map0;
    }
  }
  if (const MSliceFile* file = part->File()) {
    minX_ = std::min(minX_, file->MinX());
    maxX_ = std::max(maxX_, file->MaxX());
    minY_ = std::min(minY_, file->MinY());
    maxY_ = std::max(maxY_, file->MaxY());
  }
  // A part without a grid of its own (no records, step -1) fits no grid and
  // must not set one: its step would make the start arithmetic meaningless.
  if (part->LayerStep() <= 0 || part->LayerCount() == 0) return false;
  const int64_t pz = part->FirstZ();
  const int64_t count = static_cast<int64_t>(part->LayerCount());
  if (layerStep_ == 0) {
    layerStep_ = part->LayerStep();
    firstZ_ = part->FirstZ();
    layerCount_ = part->LayerCount();
    return true;
  }
  const int64_t s = layerStep_;
  const int64_t z0 = firstZ_;
  if (pz < z0) {
    const int64_t k = (z0 - pz) / s;
    for (Entry& e : entries_) e.Start += static_cast<uint64_t>(k);
    entry.Start = 0;
    layerCount_ += static_cast<uint64_t>(k);
    firstZ_ = part->FirstZ();
  } else {
    entry.Start = static_cast<uint64_t>((pz - z0) / s);
  }
  const int64_t gridEnd = int64_t{firstZ_} + s * static_cast<int64_t>(layerCount_);
  const int64_t partEnd = pz + s * count;
  if (gridEnd < partEnd) layerCount_ += static_cast<uint64_t>((partEnd - gridEnd) / s);
  return part->LayerStep() == s && (z0 - pz) % s == 0;
}

void MMultipleSharedDataWrapper::Clear() { entries_.clear(); }

void MMultipleSharedDataWrapper::ReleasePartFiles() {
  for (Entry& e : entries_) {
    e.Map = nullptr;
    e.OwnedMap.reset();
  }
  for (Entry& e : entries_) e.Part->ReleaseFiles();
}

MSharedDataLayer* MMultipleSharedDataWrapper::LayerOf(const Entry& entry, int64_t g) {
  const int64_t local = g - static_cast<int64_t>(entry.Start);
  if (local < 0 || local >= static_cast<int64_t>(entry.Part->LayerCount())) return nullptr;
  return &entry.Part->Layers()[static_cast<size_t>(local)];
}

MMergedLayer& MMultipleSharedDataWrapper::GatherLayer(MMergedLayer& out, uint64_t g) const {
  out.Islands.clear();
  out.ContourMap.clear();
  out.Z = static_cast<int32_t>(int64_t{firstZ_} + static_cast<int64_t>(g) * layerStep_);
  const auto at = static_cast<int64_t>(g);
  int32_t here = 0, below = 0, above = 0;
  auto shifted = [](int32_t link, int32_t by) { return link == -1 ? -1 : link + by; };
  for (const Entry& e : entries_) {
    if (MSharedDataLayer* layer = LayerOf(e, at)) {
      for (int32_t c : layer->ContourMap) out.ContourMap.push_back(c + here);
      for (MIslandRecord& island : layer->Islands) {
        out.Islands.push_back({shifted(island.Below, below), shifted(island.Above, above), &island.Points,
                               &island.ReinforcementCandidates});
      }
      here += static_cast<int32_t>(layer->Islands.size());
    }
    if (const MSharedDataLayer* layer = LayerOf(e, at - 1)) below += static_cast<int32_t>(layer->Islands.size());
    if (const MSharedDataLayer* layer = LayerOf(e, at + 1)) above += static_cast<int32_t>(layer->Islands.size());
  }
  return out;
}

Border& MMultipleSharedDataWrapper::GetMergedBorder(Border& out, uint64_t g) {
  out.Clear();
  M2DSlice slice;
  Border part;
  for (const Entry& e : entries_) {
    if (e.Map == nullptr || LayerOf(e, static_cast<int64_t>(g)) == nullptr) continue;
    e.Map->ReadLayer(slice, g - e.Start);
    CopyContoursToBorder(slice.Contours, part);
    part.Simplify(-1);  // also drops closed contours left with fewer than 3 points
    detail::SpliceAtEnd(out.FirstContour, out.LastContour, out.ContourCount, part.FirstContour, part.LastContour,
                        part.ContourCount);
  }
  return out;
}

void MMultipleSharedDataWrapper::MarkLayerReady(uint32_t mask, uint64_t g) {
  for (const Entry& e : entries_) {
    if (MSharedDataLayer* layer = LayerOf(e, static_cast<int64_t>(g))) layer->MarkReady(mask);
  }
}

bool MMultipleSharedDataWrapper::IsLayerReady(uint32_t mask, uint64_t g) const {
  for (const Entry& e : entries_) {
    const MSharedDataLayer* layer = LayerOf(e, static_cast<int64_t>(g));
    if (layer != nullptr && !layer->IsReady(mask)) return false;
  }
  return true;
}

bool MMultipleSharedDataWrapper::WaitLayerReady(uint32_t mask, uint64_t g) const {
  // Marks are only ever set: once a part's layer is ready it stays ready.
  for (const Entry& e : entries_) {
    const MSharedDataLayer* layer = LayerOf(e, static_cast<int64_t>(g));
    if (layer != nullptr && !layer->WaitReady(mask)) return IsLayerReady(mask, g);
  }
  return true;
}

}  // namespace Vorpex
