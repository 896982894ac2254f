#pragma once

// One layer of the reinforcement sweep: the sides of the merged section as
// a scan-line list, and the walk that places a layer's active candidates
// row by row. A candidate exactly on a side or vertex of the section counts
// as inside: the sides' end flags come from vertex codes that rely on outer
// contours running clockwise and holes counter-clockwise (x right, y up).

#include <cstdint>
#include <vector>

#include "geometry/Border.h"
#include "mesh/IslandRecords.h"
#include "mesh/SharedData.h"

namespace Vorpex::detail {

// One non-horizontal side of a contour of the merged section (lattice
// frame): its lower end (smaller y) and its upper end.
struct SweepEdge {
  double LowX = 0;
  double LowY = 0;
  double HighX = 0;
  double HighY = 0;
  int32_t Island = -1;         // the contour map entry of the side's contour (merged numbering)
  bool IncludeTop = false;     // a row exactly at HighY still crosses the side
  bool IncludeBottom = false;  // a row exactly at LowY already crosses it
};

// Writes the vertex codes of the closed contour into bits 0-1 of its
// points' attribute words (bit 0: the sides ending at the vertex from below
// include it; bit 1: the side leaving it upward includes it) and appends
// one SweepEdge per side whose ends differ in y.
void AddContourSweepEdges(BorderContour& contour, std::vector<SweepEdge>& sides, int32_t island);

// Orders sides by ascending LowY, those with IncludeBottom first among equal
// LowY; stable otherwise.
void SortSweepEdges(std::vector<SweepEdge>& sides);

// A forward or inverse 2 x 3 map (m00, m01, m02, m10, m11, m12) applied in
// double and truncated; a result outside int32 gives -2147483648.
void MapPoint(const double* map, int32_t x, int32_t y, int32_t& outX, int32_t& outY);
// The rotation block of MReinforcementData is applied only when its sine
// element (m01 of the forward map) is not 0; a NaN counts as rotated.
inline bool IsRotated(const double* rotation) { return !(rotation[1] == 0.0); }

// The row walk of one layer, with its working lists kept between layers.
class CandidateRowSweep {
 public:
  // Places the active candidates (sorted by Y, then X; lattice frame) that
  // lie inside the layer's section, given by its sorted sides: each moves to
  // the end of the ReinforcementCandidates of the island of the crossing
  // that closes its span, with Z := layer.Z and, when rotation is rotated,
  // X and Y mapped by its inverse (the second six values). Candidates that
  // land nowhere stay active. A crossing whose island is not one of the
  // layer's islands places nothing.
  void SweepCandidateRows(MMergedLayer& layer, MSupportPointList& active, const std::vector<SweepEdge>& sides,
                          const double rotation[12]);

 private:
  struct Crossing {
    double X;
    int32_t Island;
  };

  std::vector<uint32_t> activeSides_;
  std::vector<Crossing> crossings_;
};

}  // namespace Vorpex::detail
