#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "geometry/Border.h"
#include "mesh/IslandRecords.h"
#include "mesh/SliceFile.h"

namespace Vorpex {

// Ready marks of a layer record as a 32-bit mask: byte k is mark k.
enum : uint32_t {
  ReadyIslands = 0x00000001,             // island classification; awaited by the point stages and the sweep
  ReadyPoints = 0x00000100,              // point generator; awaited by the contact window
  ReadyFinal = 0x00010000,               // contact window; awaited by the lattice
  ReadyReinforcementSwept = 0x01000000,  // reinforcement sweep; awaited by nobody
};

// One grid layer of a part: the results the analysis stages hand to each
// other, and four ready marks (islands, points, final, reinforcement swept).
//
// Hand-over: a producer writes the records of its mark first and then sets
// the mark (release); a consumer sees the mark (acquire) and reads
// afterwards. No lock is involved. A mark goes from 0 to 1 once.
class MSharedDataLayer {
 public:
  MSharedDataLayer() = default;
  MSharedDataLayer(const MSharedDataLayer&) = delete;
  MSharedDataLayer& operator=(const MSharedDataLayer&) = delete;
  // Moves are for building the layer grid, before any other thread sees the
  // records.
  MSharedDataLayer(MSharedDataLayer&& other) noexcept;
  MSharedDataLayer& operator=(MSharedDataLayer&&) = delete;

  // ORs byte k of mask into mark k (release), for every non-zero byte.
  void MarkReady(uint32_t mask);
  // True when every bit of byte k of mask is set in mark k (acquire).
  bool IsReady(uint32_t mask) const;
  // Waits until IsReady(mask) holds and returns true; returns false as soon
  // as AbortRequested() is raised while the marks are not all set. The
  // waiting thread sleeps, so that it takes no processor from the stages it
  // waits for: MarkReady wakes it, and it looks at the abort flag at least
  // every 2 ms (whoever raises the flag wakes nobody). On abort the job also
  // sets the marks consumers may wait for (MSharedData::MarkAllLayersReady),
  // but a consumer must not rely on a producer that has stopped.
  [[nodiscard]] bool WaitReady(uint32_t mask) const;
  // Whether a thread is inside WaitReady's sleep on this layer's marks (or
  // about to sleep there): what a test waits for before it raises the abort.
  bool HasSleepers() const { return sleepers_.load() != 0; }

  // Island records in the order of the outer contours of the layer's border.
  std::vector<MIslandRecord> Islands;
  // One entry per contour of the layer's border, in border order: the index
  // of the island the contour belongs to (a hole names its enclosing island).
  std::vector<int32_t> ContourMap;
  int32_t Z = 0;  // first z + layer index * layer step, internal units

 private:
  // Mark k is byte k of the word; waiting threads sleep on the word.
  mutable std::atomic<uint32_t> marks_{0};
  // Threads asleep (or about to sleep) on marks_: MarkReady wakes them.
  mutable std::atomic<uint32_t> sleepers_{0};
};

// One part's layer store: its slice file, its layer maps, its regular layer
// grid and one MSharedDataLayer per grid layer (gap layers included; their
// borders read empty). Built empty with the job's part record.
//
// Threads: every thread that reads layer borders reads through a map of its
// own. Map 0 (GetLayerBorder) belongs to the thread that opened the file; it
// may be used by another thread only after all other readers are joined. Any
// other thread that reads layers, also a later stage reading what it would
// read through map 0, first takes its own map index with AddLayerMapCopy (on
// that thread, at its start) and passes it to GetLayerBorderFromMap; an index
// is used by the thread that took it alone. AddLayerMapCopy and
// GetLayerBorderFromMap may run on several threads at once. Layer records are
// shared under the rule of the ready marks (MSharedDataLayer).
class MSharedData {
 public:
  MSharedData() = default;
  MSharedData(const MSharedData&) = delete;
  MSharedData& operator=(const MSharedData&) = delete;
  // ReleaseFiles, then the layer records with their island records.
  ~MSharedData();

  // Opens the part's slice file (format id: 4 SLC, 3 SLI, 0 CLI; 1 MiB read
  // window), builds map 0 up to maxZ and sets the grid from it. The part has
  // layer records only when the file is valid and map 0 is regular with at
  // least two entries; otherwise first z 0, step -1 and no records. Returns
  // the file (owned here) for the caller to report: File()->ScanFault(),
  // DamagedLayer(), Map0()->IsRegular().
  MSliceFile* OpenSliceFile(const std::wstring& path, uint16_t formatId, int32_t maxZ);
  // Resizes the layer records to count (new ones empty, marks 0) and sets
  // record i's z to firstZ + i * step.
  void SetLayerGrid(int32_t firstZ, int32_t step, uint64_t count);
  // Sets the marks of mask on every layer record. The job and the engine
  // driver force the islands, points and final marks this way on abort and
  // on every early return, so that no consumer waits for ever.
  void MarkAllLayersReady(uint32_t mask);
  // Appends a copy of map 0 with its own MSliceFile and returns its index;
  // 0 (map 0 itself is not shared) is never returned. Without map 0 there is
  // nothing to copy: the result is UINT64_MAX, which reads empty.
  uint64_t AddLayerMapCopy();
  // Destroys copy mapIndex (taken with AddLayerMapCopy) with its file, so
  // that a stage's readers do not keep their files open until ReleaseFiles.
  // The index stays taken and reads empty afterwards; map 0 and unknown
  // indices are left alone. Called by the thread that took the index.
  void ReleaseLayerMapCopy(uint64_t mapIndex);
  // The border of grid layer (below LayerCount()) read through map
  // mapIndex: every contour with its points and contour attributes, in file
  // order; empty for a gap, an unknown map or a released file.
  Border& GetLayerBorderFromMap(Border& out, uint64_t mapIndex, uint64_t layer);
  // The same through map 0 (see the class comment for who may call it).
  Border& GetLayerBorder(Border& out, uint64_t layer) { return GetLayerBorderFromMap(out, 0, layer); }
  // Destroys every map (copies with their files) and then the file; the
  // layer records stay. A wrapper reading through map 0 releases through
  // MMultipleSharedDataWrapper::ReleasePartFiles instead.
  void ReleaseFiles();

  std::vector<MSharedDataLayer>& Layers() { return layers_; }
  const std::vector<MSharedDataLayer>& Layers() const { return layers_; }
  uint64_t LayerCount() const { return layers_.size(); }
  int32_t FirstZ() const { return firstZ_; }
  int32_t LayerStep() const { return layerStep_; }  // -1 when the part has no grid
  MSliceFile* File() const { return file_.get(); }
  // Map 0, or null before OpenSliceFile and after ReleaseFiles.
  MSliceLayerMap* Map0() const;
  uint64_t MapCount() const;

 private:
  MSliceLayerMap* MapAt(uint64_t index) const;

  std::vector<MSharedDataLayer> layers_;
  int32_t firstZ_ = 0;
  int32_t layerStep_ = -1;
  // Guards the list itself, not the maps: a reading thread may add its copy
  // while others read through theirs.
  mutable std::mutex mapsLock_;
  std::vector<std::unique_ptr<MSliceLayerMap>> maps_;
  std::unique_ptr<MSliceFile> file_;
};

// The islands of all parts at one global layer, numbered one after another
// in the wrapper's part order.
struct MMergedLayer {
  struct IslandReference {
    int32_t Below = -1;  // links shifted into the merged numbering of the global layers below
    int32_t Above = -1;  // and above; -1 stays -1
    MSupportPointList* Points = nullptr;
    MSupportPointList* Candidates = nullptr;  // the island's ReinforcementCandidates
  };

  std::vector<IslandReference> Islands;
  // Concatenated contour maps of the parts, shifted into the merged numbering.
  std::vector<int32_t> ContourMap;
  int32_t Z = 0;
};

// All parts of a job on one common layer grid: global layer g is part p's
// layer g - start(p) when start(p) <= g < start(p) + its layer count.
//
// Threads: a wrapper reads layer borders through its entries' maps, so it
// belongs to one thread; each other thread that reads across parts uses its
// own copy (copy constructor: the same parts, a map copy per entry). Marks
// and layer records follow the ready-mark rule; MarkLayerReady may run while
// other threads read other marks of the same records. Global layer indices
// must lie within the grid.
class MMultipleSharedDataWrapper {
 public:
  struct Entry {
    MSharedData* Part = nullptr;
    uint64_t Start = 0;  // global index of the part's layer 0
    // The map borders are read through: the part's map 0, or a copy owned
    // here (OwnedMap); null after ReleasePartFiles or for a part without map.
    MSliceLayerMap* Map = nullptr;
    std::unique_ptr<MSliceLayerMap> OwnedMap;
  };

  MMultipleSharedDataWrapper() = default;
  MMultipleSharedDataWrapper(const MMultipleSharedDataWrapper& other);
  MMultipleSharedDataWrapper& operator=(const MMultipleSharedDataWrapper&) = delete;
  ~MMultipleSharedDataWrapper() { Clear(); }

  // Adds a part (read through a copy of its map 0 owned here when copyMap is
  // set) and widens the grid. False when the part does not fit the grid:
  // another step, a first z off the grid, or no grid of its own (such a part
  // is added without layers); the part is added all the same and the caller
  // decides (the job reports a grid mismatch).
  bool AddPart(MSharedData* part, bool copyMap);
  // Destroys the map copies owned here and empties the part list.
  void Clear();
  // Destroys the owned map copies, clears every entry's map and releases
  // every part's files; the layer records stay readable.
  void ReleasePartFiles();
  // Fills out with the islands and contour maps of every part that has
  // global layer g. It also counts the islands of every part at g - 1 and
  // g + 1 (to shift the links), also of parts that do not have g: call it
  // once IsLayerReady(ReadyIslands, ...) holds for g - 1, g and g + 1.
  // Waiting for g alone leaves a part that starts at g + 1 unclassified there.
  MMergedLayer& GatherLayer(MMergedLayer& out, uint64_t g) const;
  // The contours of every part at global layer g, simplified, closed
  // contours of fewer than 3 points dropped, in the contour order of
  // GatherLayer's contour map.
  Border& GetMergedBorder(Border& out, uint64_t g);
  void MarkLayerReady(uint32_t mask, uint64_t g);
  // True when every part that has global layer g has every mark of mask;
  // true when no part has it.
  bool IsLayerReady(uint32_t mask, uint64_t g) const;
  // Waits until IsLayerReady(mask, g) holds and returns true; false as soon
  // as AbortRequested() is raised first. Polls with a thread yield.
  [[nodiscard]] bool WaitLayerReady(uint32_t mask, uint64_t g) const;

  int32_t FirstZ() const { return firstZ_; }
  int32_t LayerStep() const { return layerStep_; }
  uint64_t LayerCount() const { return layerCount_; }
  int32_t MinX() const { return minX_; }
  int32_t MaxX() const { return maxX_; }
  int32_t MinY() const { return minY_; }
  int32_t MaxY() const { return maxY_; }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  // The part's layer at global layer g, or null when it has none.
  static MSharedDataLayer* LayerOf(const Entry& entry, int64_t g);

  int32_t firstZ_ = 0;
  int32_t layerStep_ = 0;  // 0 until the first part sets the grid
  uint64_t layerCount_ = 0;
  int32_t minX_ = INT32_MAX;
  int32_t maxX_ = INT32_MIN;
  int32_t minY_ = INT32_MAX;
  int32_t maxY_ = INT32_MIN;
  std::vector<Entry> entries_;
};

}  // namespace Vorpex
