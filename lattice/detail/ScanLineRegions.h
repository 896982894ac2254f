#pragma once

// One scan line of the part marking: the regions of a part layer near the
// line, from the layer's edges in the pass's scan frame (y across the scan
// lines, x along them).

#include <cstdint>

#include "lattice/detail/SweepWorkspaces.h"

namespace Vorpex::detail {

// Adds [lo, hi] to a list of disjoint closed intervals sorted by start,
// merging it with every interval it overlaps or touches. The ends are
// clamped to the int32 range.
void AddInterval(PooledIntervalList& list, int64_t lo, int64_t hi);

// The bands around a scan line at q, internal units.
struct ScanBands {
  int32_t MemberWidth = 0;    // band A: q - MemberWidth / 2 .. + MemberWidth (strut width + 2 x beam)
  int32_t Margin = 0;         // band B: band A grown by Margin on both sides
  int32_t ConeHalfWidth = 0;  // the cone band: q - ConeHalfWidth .. q + ConeHalfWidth
};

// Empties the four regions and the active edges of ws and fills the regions
// of the scan line at q from ws.Edges:
// - BandRegion: the inside ranges at every visited y within band A;
// - MarginRegion: those of band B outside band A, grown by
//   trunc(sqrt(m^2 - t^2)) at distance t from band A, and BandRegion grown
//   by the margin;
// - ConeRegion: those of the cone band, grown by trunc(sqrt(c^2 - t^2)) at
//   distance t from q;
// - LineRegion: the inside ranges at y = q.
// The visited y are the six band ends and every edge start between the
// lowest and the highest end. Inside ranges pair the sorted crossings of
// the edges with y0 <= y < y1, each end rounded as trunc(x + 0.5).
// Scan lines must come in increasing q: edges that end at or below the
// lowest band end are erased from ws.Edges, as no later line needs them.
void BuildScanLineRegions(MarkPartsWorkspace& ws, int32_t q, const ScanBands& bands);

}  // namespace Vorpex::detail
