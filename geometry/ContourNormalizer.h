#pragma once

// Two ready-made uses of the Boolean2D engine (geometry/Boolean2D.h): the
// contour normaliser of slice layers and the window boolean of the contact
// analysis. Lengths are internal units; coordinates must stay within
// +-kMaxCoordinate (geometry/CoordinateLimit.h): both refuse input beyond it.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "geometry/Border.h"

namespace Vorpex::Boolean2D {

class MBooleanGraph;  // geometry/detail/Boolean2DEngine.h

// Turns contours of either orientation that may overlap, touch or cross into a
// clean border: non-overlapping contours, outer ones clockwise (orientation
// attribute 1) and holes counter-clockwise (0), covered by the even-odd rule
// applied contour by contour (by length). User values of the result are null.
class MContourNormalizer {
 public:
  MContourNormalizer();
  ~MContourNormalizer();
  MContourNormalizer(const MContourNormalizer&) = delete;
  MContourNormalizer& operator=(const MContourNormalizer&) = delete;

  // Replaces the border's contours by the normalised ones. Once per
  // normaliser: construct, Normalize, destroy. False, with the border as it
  // was, when a point lies beyond the coordinate limit.
  bool Normalize(Border& border);

 private:
  void OrientContours(Border& border);
  void MarkProbeLines();
  void ReorientByLength();

  std::unique_ptr<MBooleanGraph> graph_;
  std::vector<double> lengths_;
};

// Clips the area bounded by free segments to a square window. Call order:
// Reset, SetWindow, AddSegment..., ExtractResult. Result points carry
// WindowUser on window sides and SegmentUser on segment sides.
class MWindowBoolean {
 public:
  MWindowBoolean();
  ~MWindowBoolean();
  MWindowBoolean(const MWindowBoolean&) = delete;
  MWindowBoolean& operator=(const MWindowBoolean&) = delete;

  void Reset();
  // The square of side size (even) centred on (x, y).
  void SetWindow(int32_t x, int32_t y, int32_t size);
  // Segments run in the direction of their contours (area on their right).
  // A segment of zero length bounds nothing and is dropped.
  void AddSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Clears result and fills it with the clipped area: clockwise outer
  // contours, counter-clockwise holes. False, with result empty, when the
  // window or a segment reached beyond the coordinate limit.
  bool ExtractResult(Border& result);

  void* WindowUser = nullptr;
  void* SegmentUser = nullptr;

 private:
  std::unique_ptr<MBooleanGraph> graph_;
  std::set<int32_t> heights_;
  int32_t windowMinX_ = 0, windowMaxX_ = 0, windowMinY_ = 0, windowMaxY_ = 0;
};

}  // namespace Vorpex::Boolean2D
