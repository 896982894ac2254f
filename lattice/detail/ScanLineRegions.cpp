/*
 * Builds, from the edges of one part layer, four interval lists that tell where the part lies near
 * the scan line at q. Edges that can reach the bands are copied from ws.Edges to ws.ActiveEdges;
 * at each visited y their crossings are paired into ranges, which AddInterval merges into the
 * lists. Passed edges are erased from ws.Edges, so a smaller q after a larger one would miss
 * edges.
 */
#include "lattice/detail/ScanLineRegions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "geometry/UnitScale.h"

namespace Vorpex::detail {

namespace {

int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Growth of a range at distance t inside a clearance of radius r.
int64_t Growth(int64_t r, int64_t t) {
  // In double the squares cannot overflow, and max keeps a negative value from the root when t
  // exceeds r; r = 5 and t = 3 give 4.
  const double dr = static_cast<double>(r);
  const double dt = static_cast<double>(t);
  return TruncateToInt32(std::sqrt(std::max(0.0, dr * dr - dt * dt)));
}

// Calls add(lo, hi) for every inside range of the active edges at y.
template <class Add>
void InsideRanges(MarkPartsWorkspace& ws, int64_t y, Add add) {
  ws.Crossings.clear();
  for (const MLineSweepLine& e : ws.ActiveEdges) {
    // The half-open test counts a vertex joining two stacked edges once: for edges 0..10 and
    // 10..20, y = 10 meets only the second. Horizontal edges never pass.
    if (e.Y0 <= y && y < e.Y1) {
      ws.Crossings.insert(static_cast<double>(e.X0) + static_cast<double>(y - e.Y0) * e.Slope);
    }
  }
  for (auto it = ws.Crossings.begin(); it != ws.Crossings.end();) {
    const auto second = std::next(it);
    if (second == ws.Crossings.end()) break;  // an odd crossing (open contour): no range
    add(int64_t{TruncateToInt32(*it + 0.5)}, int64_t{TruncateToInt32(*second + 0.5)});
    it = std::next(second);
  }
}

}  // namespace

void AddInterval(PooledIntervalList& list, int64_t lo, int64_t hi) {
  const int32_t start = ClampToInt32(lo);
  const int32_t end = ClampToInt32(hi);
  auto it = list.begin();
  while (it != list.end() && int64_t{it->End} + 1 < start) ++it;
  if (it == list.end() || int64_t{end} + 1 < it->Start) {
    list.insert(it, MInterval{start, end});
    return;
  }
  it->Start = std::min(it->Start, start);
  it->End = std::max(it->End, end);
  // The grown interval may now reach several successors: [0, 2], [6, 8], [12, 14] plus [3, 11] end
  // as the single [0, 14].
  for (auto next = std::next(it); next != list.end() && int64_t{next->Start} <= int64_t{it->End} + 1;) {
    it->End = std::max(it->End, next->End);
    next = list.erase(next);
  }
}

void BuildScanLineRegions(MarkPartsWorkspace& ws, int32_t q, const ScanBands& bands) {
  ws.BandRegion.clear();
  ws.MarginRegion.clear();
  ws.ConeRegion.clear();
  ws.LineRegion.clear();
  ws.ActiveEdges.clear();

  const int64_t m = bands.Margin;
  const int64_t aLo = int64_t{q} - bands.MemberWidth / 2;
  const int64_t aHi = aLo + bands.MemberWidth;
  const int64_t bWidth = int64_t{bands.MemberWidth} + 2 * m;
  const int64_t bLo = int64_t{q} - bWidth / 2;
  const int64_t bHi = bLo + bWidth;
  const int64_t cq = bands.ConeHalfWidth;
  const int64_t cLo = int64_t{q} - cq;
  const int64_t cHi = cLo + 2 * cq;
  const int64_t yMin = std::min({aLo, bLo, cLo});
  const int64_t yMax = std::max({aHi, bHi, cHi});

  // The walk may stop at the first Y0 above yMax because the set is ordered by lower end.
  for (auto it = ws.Edges.begin(); it != ws.Edges.end() && it->Y0 <= yMax;) {
    if (it->Y1 <= yMin) {
      it = ws.Edges.erase(it);
    } else {
      ws.ActiveEdges.push_back(*it);
      ++it;
    }
  }
  if (ws.ActiveEdges.empty()) return;

  std::vector<int32_t>& ys = ws.VisitedY;
  ys.clear();
  for (int64_t y : {aLo, aHi, bLo, bHi, cLo, cHi}) ys.push_back(ClampToInt32(y));
  for (const MLineSweepLine& e : ws.ActiveEdges) {
    if (yMin <= e.Y0) ys.push_back(e.Y0);  // Y0 <= yMax holds for every active edge
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  for (const int32_t y32 : ys) {
    const int64_t y = y32;
    const bool inA = aLo <= y && y <= aHi;
    const bool inB = !inA && bLo <= y && y <= bHi;
    const bool inCone = cLo <= y && y <= cHi;
    if (!inA && !inB && !inCone) continue;
    // With band A at 98..103 and a margin of 5, y = 107 lies at distance 4 and widens its ranges
    // by 3 on each side.
    const int64_t marginGrowth = inB ? Growth(m, y < aLo ? aLo - y : y - aHi) : 0;
    const int64_t coneGrowth = inCone ? Growth(cq, y < q ? q - y : y - q) : 0;
    InsideRanges(ws, y, [&](int64_t lo, int64_t hi) {
      if (inA) AddInterval(ws.BandRegion, lo, hi);
      if (inB) AddInterval(ws.MarginRegion, lo - marginGrowth, hi + marginGrowth);
      if (inCone) AddInterval(ws.ConeRegion, lo - coneGrowth, hi + coneGrowth);
    });
  }
  // q need not be among the visited y, so the line itself gets its own pass.
  InsideRanges(ws, q, [&](int64_t lo, int64_t hi) { AddInterval(ws.LineRegion, lo, hi); });
  for (const MInterval& band : ws.BandRegion) {
    AddInterval(ws.MarginRegion, int64_t{band.Start} - m, int64_t{band.End} + m);
  }
  ws.Crossings.clear();
}

}  // namespace Vorpex::detail
