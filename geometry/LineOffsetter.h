#pragma once

// Growth of a region by a distance through an allowed area, only as far as
// the growth can travel inside that area: parts of the allowed area that a
// plain offset reaches only by jumping a gap are left out. Works on a raster
// of parallel scan rows one spacing apart: a wave starts from the region's row
// intervals and spreads one spacing per step inside the plainly grown region;
// cells the wave does not reach are cut out of the result.
//
// Lengths are internal units (int32). Regions follow the engine's orientation:
// outer contours clockwise, holes counter-clockwise (x right, y up).

#include <cstdint>
#include <memory>

#include "geometry/Border.h"

namespace Vorpex {

namespace LineOffset {
class MRaster;  // geometry/detail/LineOffsetRaster.h
}

class M2dLineOffsetter {
 public:
  // spacing: the row spacing s (> 0), also both wave steps.
  explicit M2dLineOffsetter(int spacing);
  ~M2dLineOffsetter();
  M2dLineOffsetter(const M2dLineOffsetter&) = delete;
  M2dLineOffsetter& operator=(const M2dLineOffsetter&) = delete;

  // output := the region grown by distance (>= 0) inside the allowed area
  // grown by s/2, without the parts the growth cannot reach. Empty when the
  // region or the allowed area has no contour. The two plain offsets run as
  // two OpenMP sections on a team of two threads; inside another parallel
  // region they get their own threads only where the owner of the threads
  // enabled nesting (EnableNestedParallelism), with the same result either
  // way. Not re-entrant on one object. allowed is not changed. False, with
  // output empty, when a point of the region, of the allowed area or of the
  // grown region lies beyond the coordinate limit (the grown region within
  // two spacings of it), in every build; and when the abort flag
  // (platform/Abort.h) is raised while its raster is worked on, which it
  // looks at between the wave's steps and every few rows of a pass (a
  // spacing far below the region's size and the distance makes a great
  // many of both).
  bool Run(const Border& region, Border& allowed, Border& output, int distance);

  // Runs so far that cut unreached cells out of their output.
  int64_t Rebuilds() const;
  // Rows of the last run's raster.
  int32_t RowCount() const;

  // The raster with its rows and steps (tests).
  LineOffset::MRaster& Raster() { return *raster_; }

 private:
  std::unique_ptr<LineOffset::MRaster> raster_;
};

}  // namespace Vorpex
