#pragma once

// The Boolean2D polygon boolean: a planar graph of integer points and directed
// edges, cut at exact crossings, with winding levels on every edge.
//
// Winding count W: 0 far outside; across a non-transparent edge W is one higher
// on its right (direction (dx, dy): right is where (dy, -dx) points) than on
// its left. A clockwise contour (x right, y up) added unreversed counts +1
// inside. Result contours run clockwise around covered regions (orientation
// attribute 1) and counter-clockwise around holes (0). Every decision is made
// with exact integer arithmetic on the input; crossing points are rounded once,
// to the nearest integer, halves away from the start of the edge swept.
// Coordinates must stay within +-kMaxCoordinate (geometry/CoordinateLimit.h):
// a border with a point beyond it is refused (every build), and an engine
// that refused a border runs as a no-op and extracts nothing.

#include <cstdint>
#include <memory>

#include "geometry/Border.h"

namespace Vorpex::Boolean2D {

class MBooleanGraph;  // geometry/detail/Boolean2DEngine.h

// One engine per thread. Fill with AddBorder, Run (or RunMutualDifference)
// once, extract, then Reset or destroy. Borders handed in are only read.
class MBooleanEngine {
 public:
  MBooleanEngine();
  ~MBooleanEngine();
  MBooleanEngine(const MBooleanEngine&) = delete;
  MBooleanEngine& operator=(const MBooleanEngine&) = delete;

  // Empties the graph (its pools keep their blocks) and clears KeepDoubleEdges
  // and WatchAbort.
  void Reset();
  // Each side P -> Q becomes an edge P -> Q (Q -> P when reversed) carrying
  // P's user value; repeated points are skipped. recordRange: the contour's y
  // range joins the probe lines that tie separate contours to the winding walk
  // (set it for every operand of a boolean). False, adding nothing, for a
  // border with a point beyond the coordinate limit; the engine is then
  // refused until Reset.
  bool AddBorder(const Border& border, bool reversed, bool recordRange);
  bool Refused() const;

  // mode 0: boundary of W >= 1 (unify, union, difference with the second
  // operand reversed); mode 1: boundary of W >= 2 (intersection). Nothing
  // happens when no edge was added. With WatchAbort set, the abort flag
  // (platform/Abort.h) raised while it runs stops it within a fraction of a
  // second (a dense layer's graph takes seconds): it is then Stopped and
  // extracts nothing.
  void Run(int mode);
  bool Stopped() const;
  // Clears result and fills it with the closed result contours, every point
  // carrying the user value of the side it starts.
  void ExtractResult(Border& result);
  // For two operands, the second reversed: level 0 holds first minus second,
  // level -1 second minus first (running the other way round). Stops for
  // the abort flag as Run does.
  void RunMutualDifference();
  void ExtractLevel(Border& result, int16_t level);

  bool HasLines() const;

  // Set before Run: probe lines and cancelled overlaps stay in the result as
  // slits of two opposite edges, tying holes to the contours around them.
  uint8_t KeepDoubleEdges = 0;
  // Set before Run, by a caller whose result an abort discards (an output
  // being written): the run stops at the abort flag. Any other caller gets
  // its whole result whatever the flag says, as the stages read their
  // booleans' results as they are.
  uint8_t WatchAbort = 0;

 private:
  std::unique_ptr<MBooleanGraph> graph_;
};

}  // namespace Vorpex::Boolean2D
