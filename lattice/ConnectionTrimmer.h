#pragma once

// No-support trimming of connections: every connection whose characteristic
// segment enters a no-support volume (given as triangles, as slice layers,
// or both) is removed from its list. Used by the final passes twice: on the
// upper tips of the upward connections that are not part-to-part before the
// cell passes, and on the ends of the part-to-part and downward connections
// near the end.
//
// Frames and units: connection points are in the lattice frame; the
// no-support data is in the machine frame. On a rotated lattice the trimmer
// maps segment points with the inverse rotation (x and y truncated toward
// zero, z unchanged) before any test. Internal units throughout.
//
// Both sweeps stop at the run's abort flag (platform/Abort.h), the triangle
// sweep before its next event and the layer sweep before its next layer; a
// pass then removes no more, and the final passes discard the lattice.
//
// One thread (the job's); the trimmer lives for one stage.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "geometry/Border.h"
#include "geometry/GraphBoolean.h"
#include "lattice/Connections.h"
#include "mesh/Slice.h"
#include "platform/Abort.h"

namespace Vorpex {

class MDiamondGrid;
class MSliceFileStack;
struct MGridRotation;

// A segment: P[0] the lower end, P[1] the upper one; each {x, y, z}.
struct TrimSegment {
  int32_t P[2][3];
};

// Whether the segment meets the closed triangle t (9 values: three vertices
// {x, y, z}). Exact: 64-bit cross products, 128-bit dot products. Touching an
// edge, a vertex or with a segment end counts; a segment in the triangle's
// plane (or a degenerate triangle) never hits.
bool SegmentHitsTriangle(const TrimSegment& s, const int32_t* t);

// Selectors: whether the connection takes part and, if so, its segment
// (lower end first). Connections with fewer than two points never take part
// in the part-to-part and downward selectors (a vertical part-to-part
// connection may hold its contact point alone).
bool UpperTipOfRegular(int32_t out[2][3], const MUpwardsRegularConnection& c);
bool UpperTipOfVertical(int32_t out[2][3], const MUpwardsVerticalConnection& c);
bool FirstSegmentOfPartToPart(int32_t out[2][3], const MUpwardsConnection& c);
bool LastSegmentOfPartToPart(int32_t out[2][3], const MUpwardsConnection& c);
bool LastSegmentOfDownward(int32_t out[2][3], const MDownwardsConnection& c);

// Called with the selection index of every segment that hits.
using TrimRemover = std::function<void(size_t index)>;

class ConnectionTrimmer {
 public:
  // triangles: count x 9 int32 (machine frame), not owned, may be null with
  // count 0. layers: the no-support layer stack or null; not owned. rotation:
  // the lattice's rotation when the lattice is rotated, else null; not owned.
  ConnectionTrimmer(const int32_t* triangles, uint64_t triangleCount, MSliceFileStack* layers,
                    const MGridRotation* rotation);

  // One trimming pass over a list: collect, triangle sweep, collect again,
  // layer sweep. Returns how many connections it removed (erased from list).
  template <class Connection, class Selector>
  uint64_t Trim(std::list<Connection>& list, Selector select);

  // The two hit tests over segments [0, n); hits go to remove.
  void SweepTriangles(const TrimSegment* segments, size_t n, const TrimRemover& remove);
  void SweepLayers(const TrimSegment* segments, size_t n, MSliceFileStack& layers, const TrimRemover& remove);

  // The layer test at height z of the active segments (indices into
  // segments, in the sweep's order) against the layer's contours (winding 1
  // inside clockwise outer contours): the indices that hit, in the order of
  // active. Public for tests.
  std::vector<size_t> TestLayer(const M2DSliceContourLayer& contours, int32_t z, const TrimSegment* segments,
                                const std::vector<size_t>& active);

  const std::vector<TrimSegment>& Segments() const { return segments_; }

 private:
  template <class Connection, class Selector>
  size_t Collect(std::list<Connection>& list, std::vector<typename std::list<Connection>::iterator>& selection,
                 Selector select);
  void ToMachine(TrimSegment& s) const;

  const int32_t* triangles_;
  uint64_t triangleCount_;
  std::vector<int32_t> lowZ_;
  std::vector<int32_t> highZ_;
  std::vector<uint64_t> triangleOrder_;
  std::vector<size_t> segmentOrder_;
  M2dBoolean classifier_;
  Border layerBorder_;
  MSliceFileStack* layers_;
  const MGridRotation* rotation_;
  std::vector<TrimSegment> segments_;
};

template <class Connection, class Selector>
size_t ConnectionTrimmer::Collect(std::list<Connection>& list,
                                  std::vector<typename std::list<Connection>::iterator>& selection,
                                  Selector select) {
  if (segments_.size() < list.size()) segments_.resize(list.size());
  selection.clear();
  TrimSegment s;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!select(s.P, *it)) continue;
    if (rotation_ != nullptr) ToMachine(s);
    segments_[selection.size()] = s;
    selection.push_back(it);
  }
  return selection.size();
}

template <class Connection, class Selector>
uint64_t ConnectionTrimmer::Trim(std::list<Connection>& list, Selector select) {
  std::vector<typename std::list<Connection>::iterator> selection;
  uint64_t removed = 0;
  const TrimRemover remove = [&](size_t index) {
    list.erase(selection[index]);
    selection[index] = list.end();
    ++removed;
  };
  size_t n = Collect(list, selection, select);
  SweepTriangles(segments_.data(), n, remove);
  if (AbortRequested().load() != 0) return removed;
  n = Collect(list, selection, select);
  if (layers_ != nullptr) SweepLayers(segments_.data(), n, *layers_, remove);
  return removed;
}

// The upper-tip stage on the grid's regular and vertical lists; returns the
// removals (the caller adds them to IgnoredConnectionCount). Nothing without
// no-support data.
uint64_t TrimUpperTips(MDiamondGrid& grid);

// The part-to-part and downward stage: returns the part-to-part removals
// (to be counted) and gives the downward removals in removedDownwards (not
// counted; they call for the downward re-marking).
uint64_t TrimLowerEnds(MDiamondGrid& grid, uint64_t& removedDownwards);

}  // namespace Vorpex
