#pragma once

// Working records of the island classification, private to one classifying
// thread: the edges of two adjacent layers in one list sorted by their lower
// y, and one working island per outer contour.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "geometry/Border.h"

namespace Vorpex::detail {

// One island of the layer being classified or of the layer below it.
// Records joined by the classification form a circular ring through Next
// (a record alone is a ring of one).
struct MIslandWork {
  int32_t Below = -1;
  int32_t Above = -1;
  int32_t Index = 0;         // position in its layer's island list
  uint8_t EarlierLayer = 0;  // belongs to the layer below the one being classified
  uint8_t Finished = 0;      // its vertices start no further scan lines; its edges may be dropped
  int32_t Mark = 1;          // +1 or -1; +1 between scan lines
  MIslandWork* Next = this;
};

// A deque keeps the records in place while edges point at them.
using MIslandWorkList = std::deque<MIslandWork>;

// One non-horizontal side of a contour (Offset 0) or of its outline drawn
// outside it (Offset 1), lower end first: Y0 < Y1 always.
struct MIslandEdge {
  double X0, Y0, X1, Y1;
  MIslandWork* Island;
  uint8_t Offset;
};

using MIslandEdgeList = std::vector<MIslandEdge>;

// Splices b's ring into a's; nothing when they share a ring already.
void JoinRings(MIslandWork* a, MIslandWork* b);

// Classifies layers one at a time against the edges of the layer below. One
// object per thread; it keeps its scratch vectors between layers.
class MIslandLayerClassifier {
 public:
  // Builds the working islands of border (appended to islands, which must
  // be empty) and its contour map (resized to the border's contour count),
  // appends the layer's edges to edges (which holds the edges of the layer
  // below, sorted by Y0, or nothing) keeping the list sorted by Y0, and sets
  // the links: Below of this layer's islands, Above of the islands below.
  // d: outline distance, internal units.
  void ClassifyLayer(const Border& border, MIslandEdgeList& edges, MIslandWorkList& islands,
                     std::vector<int32_t>& contourMap, int32_t d);

  // Appends the edges and outline of one contour for island (null for a
  // hole: the island enclosing it is looked up in edges [b, o)), joins the
  // island with the islands below whose edges its own cross and merges the
  // new edges into the sorted run from b (outer contour) or o (hole).
  // Returns the island's index; -1 for a hole that no island encloses, whose
  // edges are left out.
  int32_t AddContourEdges(const BorderContour& contour, MIslandEdgeList& edges, MIslandWork* island, size_t b,
                          size_t o, int32_t d);

  // The island of edges [first, last) (sorted by Y0) that encloses (px, py),
  // or null.
  MIslandWork* FindEnclosingIsland(const MIslandEdge* first, const MIslandEdge* last, double px, double py);

  // Joins island with the island of every edge of below [0, belowCount) that
  // crosses one of added [0, addedCount); both sorted by Y0. belowReach,
  // when given, holds for every k the largest Y1 of below [0, k]: the walk
  // then starts at the first below edge that reaches the added edges.
  static void JoinCrossingIslands(const MIslandEdge* below, size_t belowCount, const MIslandEdge* added,
                                  size_t addedCount, MIslandWork* island, const double* belowReach = nullptr);

  // Joins the islands that share area along scan lines through the lower
  // ends of the edges (both layers' edges, sorted by Y0).
  void SweepOverlaps(const MIslandEdgeList& edges);

 private:
  struct Crossing {
    double X;
    MIslandWork* Island;
    int32_t Mark;  // the island's mark when the crossing was found
    uint32_t Order;
  };

  // Stores one edge for island, lower end first; a horizontal edge, or one
  // without a y order (an end that is not a number), is not stored.
  static void AddEdge(MIslandEdgeList& edges, MIslandWork* island, double x0, double y0, double x1, double y1,
                      uint8_t offset);
  void SortCrossings();
  void SetLinks(MIslandWorkList& islands);

  std::vector<Crossing> crossings_;
  std::vector<const MIslandEdge*> active_;
  std::vector<MIslandWork*> ring_;
  std::vector<double> outline_;
  std::vector<double> belowReach_;  // running largest Y1 of the layer below's edges
};

}  // namespace Vorpex::detail
