#include "points/IslandClassifier.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mesh/SharedData.h"
#include "platform/Abort.h"
#include "points/detail/IslandSweep.h"

namespace Vorpex {
namespace {

using detail::MIslandEdge;
using detail::MIslandEdgeList;
using detail::MIslandLayerClassifier;
using detail::MIslandWork;
using detail::MIslandWorkList;

// Shared by the threads of one Classify call.
struct MTaskInfos : MIslandClassifier::MPartition {
  std::atomic<uint64_t> NextChunk{0};
  // Per chunk: 1 once the chunk's first layer records are stored (chunk 0:
  // once it is taken). Set with release, read with acquire.
  std::unique_ptr<std::atomic<uint8_t>[]> Started;
  // Raised when a thread left by an exception, so that no wait outlives it.
  std::atomic<uint8_t> Failed{0};
  std::mutex FailureLock;
  std::exception_ptr Failure;
  // Wakes the threads waiting for a chunk to start (WaitUntilStarted) when
  // one starts or a thread fails.
  std::mutex StartLock;
  std::condition_variable StartSignal;

  void Partition(uint64_t threads, uint64_t layers) {
    static_cast<MIslandClassifier::MPartition&>(*this) = MIslandClassifier::Partition(threads, layers);
    Started = std::make_unique<std::atomic<uint8_t>[]>(ChunkCount);
    for (uint64_t k = 0; k < ChunkCount; ++k) Started[k].store(0, std::memory_order_relaxed);
  }
  uint64_t FirstLayer(uint64_t chunk) const { return chunk * ChunkSize; }
  uint64_t LastLayer(uint64_t chunk) const { return std::min(ItemCount, (chunk + 1) * ChunkSize) - 1; }
  bool IsStarted(uint64_t chunk) const { return Started[chunk].load(std::memory_order_acquire) != 0; }
  void SetStarted(uint64_t chunk) {
    if (Started[chunk].exchange(1, std::memory_order_acq_rel) == 0) WakeWaiters();
  }
  void SetFailed() {
    Failed.store(1, std::memory_order_release);
    WakeWaiters();
  }
  bool Stopped() const {
    return AbortRequested().load(std::memory_order_acquire) != 0 || Failed.load(std::memory_order_acquire) != 0;
  }
  // Sleeps until the chunk has started or the run stopped. Whoever raises
  // the abort flag wakes nobody: the wait looks at it every 2 ms.
  void WaitUntilStarted(uint64_t chunk) {
    std::unique_lock<std::mutex> lock(StartLock);
    while (!IsStarted(chunk) && !Stopped()) StartSignal.wait_for(lock, std::chrono::milliseconds(2));
  }

 private:
  void WakeWaiters() {
    // Taken so that a waiter between its look and its sleep cannot miss the wake.
    { const std::lock_guard<std::mutex> lock(StartLock); }
    StartSignal.notify_all();
  }
};

// Removes the edges of finished islands (those of the layer two below),
// keeping the rest in order.
void DropFinishedEdges(MIslandEdgeList& edges) {
  std::erase_if(edges, [](const MIslandEdge& e) { return e.Island->Finished != 0; });
}

// Sizes a layer's island records to the working islands and copies both links.
void StoreIslands(MSharedDataLayer& layer, const MIslandWorkList& islands) {
  layer.Islands.resize(islands.size());
  for (size_t i = 0; i < islands.size(); ++i) {
    layer.Islands[i].Below = islands[i].Below;
    layer.Islands[i].Above = islands[i].Above;
  }
}

// The links a boundary stitch completes. The records were sized by the
// chunks' own threads from the same border; min() only guards a file that
// read differently the second time.
void StoreAbove(MSharedDataLayer& layer, const MIslandWorkList& islands) {
  for (size_t i = 0; i < std::min(islands.size(), layer.Islands.size()); ++i) layer.Islands[i].Above = islands[i].Above;
}
void StoreBelow(MSharedDataLayer& layer, const MIslandWorkList& islands) {
  for (size_t i = 0; i < std::min(islands.size(), layer.Islands.size()); ++i) layer.Islands[i].Below = islands[i].Below;
}

// One classifying thread: its own reader (a map copy taken on the thread),
// edge list, two island lists used alternately for the layer below and the
// layer being classified, and the chunk boundaries it still has to stitch.
class MThreadBlock {
 public:
  MThreadBlock(MSharedData& part, MTaskInfos& tasks, int32_t d) : part_(part), tasks_(tasks), d_(d) {}

  // The body of the thread; returns when no chunk is left and every
  // boundary it owns is stitched, or when the run stops.
  void ThreadMain();

 private:
  // Classifies chunk k; false when the run stopped before its end.
  bool ClassifyChunk(uint64_t k);
  // Completes the links between the last layer of chunk m - 1 and the first
  // layer of chunk m from scratch.
  void StitchChunkBoundary(uint64_t m);
  // Reads layer i and classifies it against the edges in edges_.
  void Classify(uint64_t i, MIslandWorkList& islands, std::vector<int32_t>& contourMap) {
    part_.GetLayerBorderFromMap(border_, mapIndex_, i);
    islands.clear();
    classifier_.ClassifyLayer(border_, edges_, islands, contourMap, d_);
  }
  MSharedDataLayer& Layer(uint64_t i) { return part_.Layers()[i]; }

  MSharedData& part_;
  MTaskInfos& tasks_;
  const int32_t d_;
  uint64_t mapIndex_ = UINT64_MAX;
  MIslandLayerClassifier classifier_;
  Border border_;
  MIslandEdgeList edges_;
  MIslandWorkList lists_[2];
  int current_ = 0;  // the list holding the layer classified last
  std::vector<int32_t> scratchMap_;
  std::deque<uint64_t> pending_;
};

void MThreadBlock::ThreadMain() {
  mapIndex_ = part_.AddLayerMapCopy();
  for (;;) {
    if (tasks_.Stopped()) break;
    const uint64_t k = tasks_.NextChunk.fetch_add(1);
    if (k >= tasks_.ChunkCount) break;
    if (!ClassifyChunk(k)) break;
    const uint64_t e = tasks_.LastLayer(k);
    if (k + 1 < tasks_.ChunkCount && tasks_.IsStarted(k + 1)) {
      // The next chunk's first layer is stored already: stitch with the
      // edges of e still in the list.
      DropFinishedEdges(edges_);
      const int below = current_;
      current_ ^= 1;
      Classify(e + 1, lists_[current_], scratchMap_);
      StoreAbove(Layer(e), lists_[below]);
      Layer(e).MarkReady(ReadyIslands);
      StoreBelow(Layer(e + 1), lists_[current_]);
      Layer(e + 1).MarkReady(ReadyIslands);
    } else {
      while (!pending_.empty() && tasks_.IsStarted(pending_.front())) {
        StitchChunkBoundary(pending_.front());
        pending_.pop_front();
      }
      if (k + 1 < tasks_.ChunkCount) pending_.push_back(k + 1);
    }
  }
  for (; !pending_.empty() && !tasks_.Stopped(); pending_.pop_front()) {
    const uint64_t m = pending_.front();
    tasks_.WaitUntilStarted(m);
    if (tasks_.IsStarted(m)) StitchChunkBoundary(m);
  }
  part_.ReleaseLayerMapCopy(mapIndex_);
}

bool MThreadBlock::ClassifyChunk(uint64_t k) {
  const uint64_t f = tasks_.FirstLayer(k), e = tasks_.LastLayer(k);
  if (k == 0) tasks_.SetStarted(0);
  edges_.clear();
  current_ = 0;
  Classify(f, lists_[current_], Layer(f).ContourMap);
  for (uint64_t i = f + 1; i <= e; ++i) {
    if (tasks_.Stopped()) return false;
    DropFinishedEdges(edges_);
    current_ ^= 1;
    Classify(i, lists_[current_], Layer(i).ContourMap);
    MIslandWorkList& below = lists_[current_ ^ 1];
    for (MIslandWork& island : below) island.Finished = 1;
    StoreIslands(Layer(i - 1), below);
    // The first layer of a later chunk waits for the stitch of its Below links.
    if (tasks_.IsStarted(k)) Layer(i - 1).MarkReady(ReadyIslands);
    tasks_.SetStarted(k);
  }
  StoreIslands(Layer(e), lists_[current_]);
  if (k + 1 == tasks_.ChunkCount && (k == 0 || e != f)) Layer(e).MarkReady(ReadyIslands);
  tasks_.SetStarted(k);
  return true;
}

void MThreadBlock::StitchChunkBoundary(uint64_t m) {
  const uint64_t c = tasks_.FirstLayer(m) - 1;
  edges_.clear();
  Classify(c, lists_[0], scratchMap_);
  Classify(c + 1, lists_[1], scratchMap_);
  StoreAbove(Layer(c), lists_[0]);
  Layer(c).MarkReady(ReadyIslands);
  StoreBelow(Layer(c + 1), lists_[1]);
  Layer(c + 1).MarkReady(ReadyIslands);
}

void RunThread(MThreadBlock& block, MTaskInfos& tasks) {
  try {
    block.ThreadMain();
  } catch (...) {
    std::lock_guard<std::mutex> lock(tasks.FailureLock);
    if (!tasks.Failure) tasks.Failure = std::current_exception();
    tasks.SetFailed();
  }
}

}  // namespace

MIslandClassifier::MPartition MIslandClassifier::Partition(uint64_t threads, uint64_t layers) {
  const uint64_t t = std::max<uint64_t>(threads, 1);
  MPartition p;
  p.ItemCount = layers;
  uint64_t c = (layers + t - 1) / t + 1;
  if (c > 16 && t > 1) c = 16;
  p.ChunkSize = std::max<uint64_t>(std::min(c, layers), 8);
  p.ChunkCount = (layers + p.ChunkSize - 1) / p.ChunkSize;
  p.ThreadCount = std::min(p.ChunkCount, t);
  return p;
}

bool MIslandClassifier::Classify(MSharedData& part, int32_t contactDistance, uint32_t workers) {
  const uint64_t threads = workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency());
  MTaskInfos tasks;
  tasks.Partition(threads, part.LayerCount());
  if (tasks.ItemCount == 0) return true;

  std::vector<std::unique_ptr<MThreadBlock>> blocks;
  for (uint64_t b = 0; b < tasks.ThreadCount; ++b) {
    blocks.push_back(std::make_unique<MThreadBlock>(part, tasks, contactDistance));
  }
  std::vector<std::thread> started;
  for (uint64_t b = 1; b < tasks.ThreadCount; ++b) {
    try {
      started.emplace_back(RunThread, std::ref(*blocks[b]), std::ref(tasks));
    } catch (const std::system_error&) {
      // Chunks are taken from a shared counter: the threads running do the
      // work of those that could not start.
      break;
    }
  }
  RunThread(*blocks[0], tasks);
  for (std::thread& t : started) t.join();
  if (tasks.Failure) std::rethrow_exception(tasks.Failure);
  return AbortRequested().load(std::memory_order_acquire) == 0;
}

}  // namespace Vorpex
