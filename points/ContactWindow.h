#pragma once

// The contact window: a support's top connection penetrates the part over
// the next few layers above its point, with a width that depends on the
// kind of point. The pass runs once per part, one layer behind the point
// generator, and settles for every point its contact width and, for points
// near an island's edge and points that alone hold an island, a position
// that keeps the contact inside the part over the whole window. When a
// layer's points are settled for good it sets the layer's final mark, which
// the lattice waits for.
//
// Contact widths: an interior point gets the interior width and never
// moves; a border point gets the border width; the one point of an island
// that nothing carries (Below -1) becomes an anchor (Anchor and LoneIsland
// set) with the anchor width, until an island above it within the window
// holds another point: then it gets the border width and loses Anchor
// (LoneIsland stays).
//
// Lengths are internal units (10000 per mm).

#include <cstdint>
#include <memory>

namespace Vorpex {

class MSharedData;

// Where the pass's time went (seconds, wall time).
struct MContactWindowStatistics {
  double TotalSeconds = 0;
  double WaitSeconds = 0;    // waiting for the points and islands marks
  double ReadSeconds = 0;    // reading layer borders
  double ClipSeconds = 0;    // window edges and clipping
  double FinishSeconds = 0;  // settling finished entries
  uint64_t Entries = 0;      // points given a window entry
  uint64_t BordersRead = 0;  // layers whose border was read
};

// The pass as a reusable object: its window engine, offsetter and working
// lists persist between parts. One thread at a time.
class MContactWindow {
 public:
  MContactWindow();
  ~MContactWindow();
  MContactWindow(const MContactWindow&) = delete;
  MContactWindow& operator=(const MContactWindow&) = delete;

  // Runs the pass over every layer of part (see ComputeContactWindow).
  bool Run(MSharedData& part, int32_t xyOffset, int32_t beamDiameter, uint64_t window, int32_t borderContactWidth,
           int32_t interiorContactWidth, int32_t anchorContactWidth);

  const MContactWindowStatistics& Statistics() const;

 private:
  struct Pass;
  std::unique_ptr<Pass> pass_;
};

// Settles every point of the part over a window of `window` layers and sets
// every layer's final mark: layer k's once the points of layer k + window
// are collected, the last layers' at the end. Waits (yielding) for each
// layer's points mark and for the next layer's islands mark; reads layer
// borders through a layer map copy of its own, taken on the calling thread,
// and only for layers with points in reach.
//
// xyOffset: how far a border point may be pulled inwards; beamDiameter: the
// laser beam diameter; window: the window length in layers, (penetration +
// layer step - 1) / layer step (a window below 1 is used as 1); the three
// contact widths of the part's top connection.
//
// True when every layer has been finished and marked final (also for a part
// without layers). False when AbortRequested() was seen: the final mark of
// the current layer and of every layer above it is set, the points settled
// so far keep their changes. Throws only std::bad_alloc.
bool ComputeContactWindow(MSharedData& part, int32_t xyOffset, int32_t beamDiameter, uint64_t window,
                          int32_t borderContactWidth, int32_t interiorContactWidth, int32_t anchorContactWidth);

}  // namespace Vorpex
