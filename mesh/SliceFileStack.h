#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "mesh/Slice.h"
#include "mesh/SliceFile.h"

namespace Vorpex {

// Several slice files (the job's no-support volumes) on one common layer
// grid: global layer g is map m's entry g - start(m) when start(m) <= g <
// start(m) + its entry count. The maps stay the caller's unless OwnsMaps is
// set. One thread at a time (it reads through the maps' files).
class MSliceFileStack {
 public:
  struct Entry {
    MSliceLayerMap* Map = nullptr;
    uint64_t Start = 0;
  };

  MSliceFileStack() = default;
  MSliceFileStack(const MSliceFileStack&) = delete;
  MSliceFileStack& operator=(const MSliceFileStack&) = delete;
  ~MSliceFileStack();

  // Adds a regular map that fits the grid and returns true. An irregular map
  // is not added and the consistent flag is returned unchanged; a map whose
  // step differs, whose first z lies off the grid or that has no entries
  // makes the stack inconsistent and is not added (false), as is every map
  // after that. Single-layer maps (step -1) fit each other only at the same z.
  bool AddLayerMap(MSliceLayerMap* map);
  // Every file layer at global layer g, contours, vector blocks and point
  // blocks moved one after another into out, whose z stays undefined. Gaps
  // contribute nothing. g must lie within the grid.
  void ReadMergedLayer(M2DSlice& out, uint64_t g);

  bool IsConsistent() const { return consistent_ != 0; }
  int32_t LayerStep() const { return layerStep_; }
  int32_t FirstZ() const { return firstZ_; }
  uint64_t LayerCount() const { return layerCount_; }
  int32_t MinX() const { return minX_; }
  int32_t MaxX() const { return maxX_; }
  int32_t MinY() const { return minY_; }
  int32_t MaxY() const { return maxY_; }
  const std::vector<Entry>& Entries() const { return entries_; }

  uint8_t OwnsMaps = 0;  // when set, the stack deletes its maps

 private:
  void Widen(const MSliceLayerMap& map);

  std::vector<Entry> entries_;
  int32_t minX_ = INT32_MAX;
  int32_t maxX_ = INT32_MIN;
  int32_t minY_ = INT32_MAX;
  int32_t maxY_ = INT32_MIN;
  M2DSlice scratch_;
  int32_t layerStep_ = 0;
  int32_t firstZ_ = 0;
  uint64_t layerCount_ = 0;
  uint8_t consistent_ = 0;
};

}  // namespace Vorpex
