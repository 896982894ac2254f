#include "points/ReinforcementSweep.h"

#include <cstdint>
#include <vector>

#include "platform/Abort.h"
#include "points/detail/ReinforcementSweepRows.h"

namespace Vorpex {

namespace {

using Element = MSupportPointList::Element;

bool Aborting() { return AbortRequested().load() != 0; }

// Links element into list just before before.
void InsertBefore(MSupportPointList& list, Element* element, Element* before) {
  element->Next = before;
  element->Prev = before->Prev;
  if (before->Prev != nullptr) {
    before->Prev->Next = element;
  } else {
    list.First = element;
  }
  before->Prev = element;
  ++list.Count;
}

// Merges the level's candidates (sorted by Y, then X) into the active list,
// keeping it sorted; a candidate goes before the first active one that is
// greater, so equal ones keep active first. Tags each with the level.
void MergeLevel(MSupportPointList& active, MSupportPointList& level, uint64_t tag) {
  Element* at = active.First;
  while (Element* c = level.First) {
    level.Remove(c);
    c->Data.CachedDistance = static_cast<double>(tag);
    const MSupportPoint& p = c->Data;
    while (at != nullptr && !(at->Data.Y > p.Y || (at->Data.Y == p.Y && at->Data.X > p.X))) at = at->Next;
    if (at != nullptr) {
      InsertBefore(active, c, at);
    } else {
      active.Append(c);
    }
  }
}

// Frees every active candidate that does not carry tag (all when none).
void DropUntagged(MSupportPointList& active, bool keepTagged, uint64_t tag) {
  for (Element* e = active.First; e != nullptr;) {
    Element* next = e->Next;
    if (!keepTagged || e->Data.CachedDistance != static_cast<double>(tag)) {
      active.Remove(e);
      active.DeleteElement(e);
    }
    e = next;
  }
}

class ReinforcementSweep {
 public:
  ReinforcementSweep(const MMultipleSharedDataWrapper& parts, MReinforcementData& data)
      : parts_(parts), data_(data), count_(parts_.LayerCount()) {}

  bool Run() {
    for (uint64_t i = 0; i < count_; ++i) {
      if (Aborting() || !WaitForIslands(i)) return Abort(i);
      SweepLayer(i);
    }
    if (Aborting()) return Abort(count_);
    return true;
  }

 private:
  // Gathering a layer counts the islands of its neighbours too.
  bool WaitForIslands(uint64_t i) const {
    if (i > 0 && !parts_.WaitLayerReady(ReadyIslands, i - 1)) return false;
    if (!parts_.WaitLayerReady(ReadyIslands, i)) return false;
    return i + 1 >= count_ || parts_.WaitLayerReady(ReadyIslands, i + 1);
  }

  // Every layer not swept yet is marked, so the marks hold on every return.
  bool Abort(uint64_t from) {
    for (uint64_t g = from; g < count_; ++g) parts_.MarkLayerReady(ReadyReinforcementSwept, g);
    return false;
  }

  void SweepLayer(uint64_t i) {
    parts_.GatherLayer(merged_, i);
    parts_.GetMergedBorder(section_, i);
    const bool rotated = detail::IsRotated(data_.Rotation);
    if (rotated) {
      for (BorderContour* c = section_.FirstContour; c != nullptr; c = c->Next) {
        BorderPoint* p = c->FirstPoint;
        for (uint32_t n = 0; n < c->PointCount; ++n, p = p->Next) detail::MapPoint(data_.Rotation, p->X, p->Y, p->X, p->Y);
      }
    }
    MergeReachedLevels(merged_.Z);

    sides_.clear();
    size_t index = 0;
    for (BorderContour* c = section_.FirstContour; c != nullptr; c = c->Next, ++index) {
      const int32_t island = index < merged_.ContourMap.size() ? merged_.ContourMap[index] : -1;
      detail::AddContourSweepEdges(*c, sides_, island);
    }
    detail::SortSweepEdges(sides_);
    rows_.SweepCandidateRows(merged_, active_, sides_, data_.Rotation);
    parts_.MarkLayerReady(ReadyReinforcementSwept, i);
  }

  // Levels whose z the layer has reached join the active list. The first
  // level merged in a layer replaces every active candidate; a second one
  // in the same layer keeps the first one's.
  void MergeReachedLevels(int32_t z) {
    bool first = true;
    for (; nextLevel_ < data_.Levels.size() && data_.Levels[nextLevel_].Z <= z; ++nextLevel_) {
      DropUntagged(active_, !first, nextLevel_ - 1);
      MergeLevel(active_, data_.Levels[nextLevel_].Candidates, nextLevel_);
      first = false;
    }
  }

  MMultipleSharedDataWrapper parts_;
  MReinforcementData& data_;
  const uint64_t count_;
  uint64_t nextLevel_ = 0;
  MSupportPointList active_;
  MMergedLayer merged_;
  Border section_;
  std::vector<detail::SweepEdge> sides_;
  detail::CandidateRowSweep rows_;
};

}  // namespace

bool SweepReinforcementLayers(const MMultipleSharedDataWrapper& parts, MReinforcementData& data) {
  ReinforcementSweep sweep(parts, data);
  return sweep.Run();
}

}  // namespace Vorpex
