#pragma once

// The rules by which the bubble filler thins and adjusts the bubbles of one
// layer before they become support points: redundant border bubbles are
// removed or slid along their chain, border bubbles too close together are
// removed, the bubbles of each chain stretch are re-spaced, border bubbles
// move toward the boundary their neighbours leave uncovered, and interior
// bubbles closer than one radius are merged (the filler's PruneBorderBubbles,
// RespaceChains, CentreBorderBubbles and MergeInteriorBubbles).
//
// Distances between bubbles and boundary are measured inside the fill region
// (MBubblePackingPointFiller::IsWithinDiffusionDistance): a bubble's
// influence goes around a gap of the region along its boundary, never
// across it. Lengths are internal units.

#include <cstdint>
#include <vector>

#include "points/BubbleFiller.h"

namespace Vorpex {

// Result codes of ClipSegmentToCircle: which part of the edge P -> Q lies
// inside the circle.
enum MClipCode : int {
  ClipNone = 0,        // no part inside (also when the line misses or only touches the circle)
  ClipEntryToEnd = 1,  // from the entry point to Q
  ClipStartToExit = 2, // from P to the exit point
  ClipEntryToExit = 3, // from the entry to the exit point; both ends outside
  ClipWhole = 4,       // the whole edge
};

// Where the line of an edge meets a circle, ordered along the edge, each
// coordinate rounded half up.
struct MCircleCrossings {
  int32_t EntryX = 0, EntryY = 0;
  int32_t ExitX = 0, ExitY = 0;
};

// Clips the edge P -> Q to the circle of radius rho around c. The line meets
// the circle when rho^2 |Q - P|^2 - ((P - c) x (Q - c))^2 > 0; then both
// crossings are written to out. The ends are compared with the crossings
// along the edge's dominant axis (x when |dx| > |dy|, else y); an end lying
// exactly on a crossing counts as inside. A zero-length edge gives ClipNone.
int ClipSegmentToCircle(int32_t px, int32_t py, int32_t qx, int32_t qy, int32_t cx, int32_t cy, int64_t rho,
                        MCircleCrossings& out);

using MDiffusionBubble = MBubblePackingPointFiller::MDiffusionBubble;

// The chain a border bubble lies on (its point's user value).
inline BorderContour* ChainOf(const MDiffusionBubble& b) { return static_cast<BorderContour*>(b.Point->User); }

// Length along a's chain from a to b: |b - a| when both lie on the same edge;
// otherwise from a to the end of its edge, the edges up to b's edge, and from
// there to b. The largest double when the walk comes round to a's edge (or
// runs off an open chain's end) first.
double ChainDistance(const MDiffusionBubble& a, const MDiffusionBubble& b);

// Moves a border bubble back along its chain (toward earlier points) by
// `distance`, from its position to its point and on over earlier points;
// the new position is rounded half up, the bubble's point stays. An open
// chain's first point stops it.
void MoveBackAlongContour(MDiffusionBubble& b, double distance);

// Re-spaces the bubbles that follow p on p's chain up to e (exclusive), so
// that the last gap (to e), or on a closed chain that is not fixed the
// smallest gap, widens to about two radii. scratch (optional) holds the
// stretch's bubbles, to spare an allocation.
void RespaceStretch(MDiffusionBubble* p, MDiffusionBubble* e, bool fixed,
                    std::vector<MDiffusionBubble*>* scratch = nullptr);

// True when the neighbours of a border bubble (only Kept ones when keptOnly)
// cover every piece of the region's boundary within reach of it; may slide
// the bubble along its chain (and return false).
bool IsBorderBubbleRedundant(MBubblePackingPointFiller& filler, MDiffusionBubble& b, bool keptOnly);

}  // namespace Vorpex
