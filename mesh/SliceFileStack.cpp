/*
 * Puts the layers of several maps on one z grid and hands out the geometry of a grid layer in one
 * slice. The first regular map given to AddLayerMap fixes the step and first z; later maps must
 * fit that grid and get a start index on it. ReadMergedLayer turns the global layer into a map's
 * own index and collects the results through one scratch slice, so calls must not overlap.
 */
#include "mesh/SliceFileStack.h"

#include <algorithm>

namespace Vorpex {

MSliceFileStack::~MSliceFileStack() {
  if (OwnsMaps) {
    for (Entry& e : entries_) delete e.Map;
  }
}

void MSliceFileStack::Widen(const MSliceLayerMap& map) {
  const MSliceFile* file = map.File();
  if (file == nullptr) return;
  minX_ = std::min(minX_, file->MinX());
  maxX_ = std::max(maxX_, file->MaxX());
  minY_ = std::min(minY_, file->MinY());
  maxY_ = std::max(maxY_, file->MaxY());
}

bool MSliceFileStack::AddLayerMap(MSliceLayerMap* map) {
  if (map == nullptr || !map->IsRegular()) return consistent_ != 0;
  const auto count = static_cast<int64_t>(map->EntryCount());
  if (entries_.empty()) {
    entries_.push_back({map, 0});
    layerStep_ = map->LayerStep();
    firstZ_ = map->FirstZ();
    layerCount_ = static_cast<uint64_t>(count);
    consistent_ = count > 0 ? 1 : 0;
    minX_ = INT32_MAX;
    maxX_ = INT32_MIN;
    minY_ = INT32_MAX;
    maxY_ = INT32_MIN;
    Widen(*map);
    return consistent_ != 0;
  }
  const int64_t step = layerStep_;
  const int64_t offset = int64_t{map->FirstZ()} - firstZ_;
  // Single-layer maps have step -1: they fit only at the same first z, since
  // dividing by that step would put them at made-up layers.
  const bool onGrid = step > 0 ? offset % step == 0 : offset == 0;
  consistent_ = consistent_ && count > 0 && map->LayerStep() == step && onGrid;
  if (!consistent_) return false;
  const int64_t b = step > 0 ? offset / step : 0;
  int64_t end = 0;
  // A map that begins below the grid becomes its new origin: with step 50 and first z 100, a map
  // from z 0 gives b = -2, so the present starts rise by 2 and the new map starts at 0.
  if (b < 0) {
    for (Entry& e : entries_) e.Start += static_cast<uint64_t>(-b);
    layerCount_ += static_cast<uint64_t>(-b);
    firstZ_ = map->FirstZ();
    entries_.push_back({map, 0});
    end = count;
  } else {
    entries_.push_back({map, static_cast<uint64_t>(b)});
    end = b + count;
  }
  layerCount_ = std::max<uint64_t>(layerCount_, static_cast<uint64_t>(end));
  Widen(*map);
  return true;
}

void MSliceFileStack::ReadMergedLayer(M2DSlice& out, uint64_t g) {
  out.Contours.Clear();
  out.Vectors.Clear();
  out.Points.Clear();
  out.Height.Z = M2DSliceLayerHeight::UndefinedZ;
  for (const Entry& e : entries_) {
    // The start is tested first because the unsigned g - e.Start would wrap for a smaller g.
    if (g < e.Start || g - e.Start >= e.Map->EntryCount()) continue;
    e.Map->ReadLayer(scratch_, g - e.Start);
    out.Contours.MoveContoursFrom(scratch_.Contours);
    out.Vectors.MoveFrom(scratch_.Vectors);
    out.Points.MoveFrom(scratch_.Points);
  }
}

}  // namespace Vorpex
