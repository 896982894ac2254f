/*
 * Thins out bubbles that are already placed: drops border bubbles whose stretch of boundary others
 * cover, evens out and centres the rest, and merges interior ones that crowd together. Coverage
 * comes from clipping boundary edges to a bubble's circle and cutting away what neighbouring
 * circles hide; where the straight path between two points leaves the region, distance follows the
 * boundary instead. Border bubbles hang both in grid cell lists and in a chain list in contour
 * order, and moving one leaves its cell list stale until a rebucketing pass. Piece lists, edge
 * caches and the stamp are shared scratch members, so calls on one filler must not overlap.
 */
#include "points/BubbleThinning.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <span>

#include "points/detail/BubbleGeometry.h"

namespace Vorpex {

using detail::Distance;
using detail::EdgeLength;
using detail::HasSide;
using detail::RoundHalfUp;
using Piece = MBubblePackingPointFiller::MEdgePiece;

namespace {

using Int128 = __int128;

// Both bounds are exclusive, so a product of two such values stays below 2^62 in magnitude and the
// difference of two products still fits in int64_t.
bool FitsIn31Bits(int64_t v) { return v > -(int64_t{1} << 31) && v < (int64_t{1} << 31); }

bool SamePoint(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return x0 == x1 && y0 == y1; }

bool Degenerate(const Piece& p) { return SamePoint(p.X0, p.Y0, p.X1, p.Y1); }

}  // namespace

// Finds which part of segment P-Q lies in the circle of radius rho around c, by solving for where
// the whole line crosses it and then ordering the ends against the crossings. For P = (0,0), Q =
// (10,0), c = (5,0) and rho = 3 the crossings are at t = 0.2 and 0.8, giving (2,0) and (8,0) and
// the code ClipEntryToExit. The crossings are those of the line, so they may lie beyond the
// segment's ends.
int ClipSegmentToCircle(int32_t px, int32_t py, int32_t qx, int32_t qy, int32_t cx, int32_t cy, int64_t rho,
                        MCircleCrossings& out) {
  const int64_t dx = int64_t{qx} - px, dy = int64_t{qy} - py;
  const int64_t pcx = int64_t{px} - cx, pcy = int64_t{py} - cy, qcx = int64_t{qx} - cx, qcy = int64_t{qy} - cy;
  // rho^2 |Q - P|^2 - ((P - c) x (Q - c))^2, exact while every difference
  // fits in 31 bits (short of coordinates some 200 m apart), else in long
  // double.
  long double discriminant;
  bool meets;
  if (FitsIn31Bits(dx) && FitsIn31Bits(dy) && FitsIn31Bits(pcx) && FitsIn31Bits(pcy) && FitsIn31Bits(qcx) &&
      FitsIn31Bits(qcy) && FitsIn31Bits(rho)) {
    const int64_t cross = pcx * qcy - pcy * qcx;
    // The first term stays below 2^125 and the squared cross product below 2^126, so the sign is
    // exact and a near tangent is not decided by rounding.
    const Int128 exact = Int128{rho} * rho * (Int128{dx} * dx + Int128{dy} * dy) - Int128{cross} * cross;
    meets = exact > 0;
    discriminant = (long double)exact;
  } else {
    const long double cross = (long double)pcx * qcy - (long double)pcy * qcx;
    discriminant = (long double)rho * rho * ((long double)dx * dx + (long double)dy * dy) - cross * cross;
    meets = discriminant > 0;
  }
  // A miss, a tangent and a zero-length segment (both terms are 0) all leave here with out
  // unwritten, which also keeps len2 from being zero in the divisions below.
  if (!meets) return ClipNone;
  // Both crossings P + t (Q - P), t0 < t1.
  const long double len2 = (long double)dx * dx + (long double)dy * dy;
  const long double root = std::sqrt(discriminant);
  const long double along = -((long double)pcx * dx + (long double)pcy * dy);
  const long double t0 = (along - root) / len2, t1 = (along + root) / len2;
  out.EntryX = RoundHalfUp(double(px + t0 * dx));
  out.EntryY = RoundHalfUp(double(py + t0 * dy));
  out.ExitX = RoundHalfUp(double(px + t1 * dx));
  out.ExitY = RoundHalfUp(double(py + t1 * dy));

  // Order along the segment is judged on the axis with the larger extent, negated if need be so
  // that keys grow from P to Q. The rounded crossings are compared, so an end that coincides with
  // a crossing counts as inside.
  const bool alongX = std::llabs(dx) > std::llabs(dy);
  const int64_t sign = (alongX ? dx : dy) > 0 ? 1 : -1;
  auto key = [&](int32_t x, int32_t y) { return sign * (alongX ? int64_t{x} : int64_t{y}); };
  const int64_t a = key(px, py), b = key(qx, qy), entry = key(out.EntryX, out.EntryY), exit = key(out.ExitX, out.ExitY);
  const bool startInside = entry <= a && a <= exit, endInside = entry <= b && b <= exit;
  if (startInside && endInside) return ClipWhole;
  if (endInside) return ClipEntryToEnd;
  if (startInside) return ClipStartToExit;
  // Neither end is inside here: the circle is either spanned by the segment or lies wholly before
  // P or after Q on the line.
  return a < entry && b > exit ? ClipEntryToExit : ClipNone;
}

// Length along the chain from a forward to b, where Point is the start of the side a bubble sits
// on. Bubbles on one side are measured straight, whichever comes first. DBL_MAX means that b was
// not met before the open chain ended or the walk came round to a again.
double ChainDistance(const MDiffusionBubble& a, const MDiffusionBubble& b) {
  if (a.Point == b.Point) return Distance(a.X, a.Y, b.X, b.Y);
  const BorderContour& chain = *ChainOf(a);
  if (!HasSide(chain, a.Point)) return DBL_MAX;
  const BorderPoint* v = a.Point->Next;
  double length = Distance(a.X, a.Y, v->X, v->Y);
  for (; v != b.Point; v = v->Next) {
    if (v == a.Point || !HasSide(chain, v)) return DBL_MAX;
    length += EdgeLength(v);
  }
  return length + Distance(v->X, v->Y, b.X, b.Y);
}

// Slides the bubble against the contour's direction, first to the start of its own side and then
// over whole sides until the remaining distance ends within one. An open chain stops it at the
// first point, and the count bounds the walk on a closed one.
void MoveBackAlongContour(MDiffusionBubble& b, double distance) {
  const BorderContour& chain = *ChainOf(b);
  double x = b.X, y = b.Y;
  const BorderPoint* v = b.Point;
  double remaining = distance;
  const double first = Distance(x, y, v->X, v->Y);
  if (remaining <= first) {
    // A bubble exactly on the side's start with distance 0 gets here with first = 0 and must not
    // divide by it.
    if (first > 0) {
      x += (v->X - x) * remaining / first;
      y += (v->Y - y) * remaining / first;
    }
  } else {
    remaining -= first;
    x = v->X;
    y = v->Y;
    for (uint32_t n = 0; n < chain.PointCount; ++n) {
      if (!chain.Closed && v == chain.FirstPoint) break;
      const BorderPoint* prev = v->Prev;
      const double length = Distance(prev, v);
      if (remaining <= length && length > 0) {
        x = v->X + (double(prev->X) - v->X) * remaining / length;
        y = v->Y + (double(prev->Y) - v->Y) * remaining / length;
        break;
      }
      remaining -= length;
      v = prev;
      x = v->X;
      y = v->Y;
    }
  }
  b.X = RoundHalfUp(x);
  b.Y = RoundHalfUp(y);
}

// Spreads the slack of one too narrow gap over a run of bubbles. The run starts at p and stops
// before e or at the end of p's contour; with fixed set, p itself stays put. A run of p alone is
// left as it is. The caller may lend a vector, which is overwritten.
void RespaceStretch(MDiffusionBubble* p, MDiffusionBubble* e, bool fixed, std::vector<MDiffusionBubble*>* scratch) {
  std::vector<MDiffusionBubble*> local;
  std::vector<MDiffusionBubble*>& b = scratch ? *scratch : local;
  b.clear();
  const BorderContour* chain = ChainOf(*p);
  b.push_back(p);
  for (MDiffusionBubble* q = p->NextInChain; q && q != e && ChainOf(*q) == chain; q = q->NextInChain) b.push_back(q);
  const std::size_t k = b.size() - 1;
  if (k == 0) return;
  const double twoR = 2.0 * p->Radius;
  auto moveTowardEnd = [&] {
    const double slack = twoR - Distance(e->X, e->Y, b[k]->X, b[k]->Y);
    if (slack < 0) return;
    // Each bubble moves one share further back than the one before it, so the last gap widens
    // while the others narrow by a share. With radius 10, k = 3 and gaps 20, 20, 20, 12 the slack
    // is 8, the moves are 2, 4 and 6, and all four gaps become 18.
    for (std::size_t j = 1; j <= k; ++j) MoveBackAlongContour(*b[j], double(j) * slack / double(k + 1));
  };
  if (fixed) {
    moveTowardEnd();
    return;
  }
  // A closed chain all round: widen its smallest gap, the closing one only
  // when strictly smaller.
  std::size_t m = 0;
  double smallest = DBL_MAX;
  for (std::size_t i = 0; i < k; ++i) {
    const double gap = ChainDistance(*b[i], *b[i + 1]);
    if (i == 0 || gap < smallest) {
      smallest = gap;
      m = i;
    }
  }
  const double closing = e == p ? ChainDistance(*b[k], *p) : ChainDistance(*e, *p);
  if (closing < smallest) {
    moveTowardEnd();
    return;
  }
  const double slack = twoR - Distance(b[m + 1]->X, b[m + 1]->Y, b[m]->X, b[m]->Y);
  if (slack < 0) return;
  const double n = double(k + 1);
  // Counting round the loop from b[m + 1], which stays, the bubbles move by 0, 1, 2 up to k
  // shares, so b[m] moves furthest and its gap to b[m + 1] opens. With k = 4 and m = 1, b[3] and
  // b[4] move 1 and 2 shares, b[0] and b[1] move 3 and 4.
  for (std::size_t i = 0; i <= m; ++i) MoveBackAlongContour(*b[i], double(k - m + i) * slack / n);
  for (std::size_t i = m + 2; i <= k; ++i) MoveBackAlongContour(*b[i], double(i - m - 1) * slack / n);
}

bool IsBorderBubbleRedundant(MBubblePackingPointFiller& filler, MDiffusionBubble& b, bool keptOnly) {
  return filler.IsBorderBubbleRedundant(b, keptOnly);
}

// Tells whether the target can be reached from a within budget, and sets ratio to straight length
// over path length: 60 straight against 80 travelled gives 0.75. Callers shrink a circle's reach
// by it. On failure ratio is 0; a straight distance equal to budget already fails.
bool MBubblePackingPointFiller::IsWithinDiffusionDistance(double& ratio, double budget, const MDiffusionBubble& a,
                                                          int32_t tx, int32_t ty, std::size_t startCell,
                                                          const BorderPoint* targetEdge) {
  ratio = 0;
  const double straight = Distance(a.X, a.Y, tx, ty);
  if (straight >= budget) return false;
  CrossingMap& crossings = *crossings_;
  crossings.clear();
  const int64_t rx = int64_t{tx} - a.X, ry = int64_t{ty} - a.Y;
  const int32_t loX = std::min(a.X, tx), hiX = std::max(a.X, tx), loY = std::min(a.Y, ty), hiY = std::max(a.Y, ty);
  for (const NearEdge& e : NearEdges(&BubbleGridCell::RegionEdges, a.X, a.Y, startCell, budget)) {
    const BorderPoint* s0 = e.Start;
    // An edge beside the segment's box cannot cross it (the target's own
    // edge may be crossed beyond the target).
    if (s0 != targetEdge && (std::max(e.X0, e.X1) < loX || std::min(e.X0, e.X1) > hiX ||
                             std::max(e.Y0, e.Y1) < loY || std::min(e.Y0, e.Y1) > hiY)) {
      continue;
    }
    const int64_t ex = int64_t{e.X1} - e.X0, ey = int64_t{e.Y1} - e.Y0;
    const int64_t wx = int64_t{e.X0} - a.X, wy = int64_t{e.Y0} - a.Y;
    // Solves a + s * r = start + u * edge by cross products. Sign and range tests are made on the
    // exact integer numerators, with the denominator made positive first, and s becomes a double
    // only for ordering the crossings. Parallel edges are skipped.
    Int128 denominator = Int128{rx} * ey - Int128{ry} * ex;
    if (denominator == 0) continue;
    Int128 sNumerator = Int128{wx} * ey - Int128{wy} * ex;
    Int128 uNumerator = Int128{wx} * ry - Int128{wy} * rx;
    if (denominator < 0) {
      denominator = -denominator;
      sNumerator = -sNumerator;
      uNumerator = -uNumerator;
    }
    if (uNumerator < 0 || uNumerator > denominator || sNumerator < 0) continue;
    if (sNumerator > denominator && s0 != targetEdge) continue;
    double s = double(sNumerator) / double(denominator);
    // A crossing exactly at the target is nudged just below 1 unless the edge starts there. When
    // the target is a vertex, the edge ending in it and the one starting from it thus get
    // different keys, in that order.
    if (sNumerator == denominator && !SamePoint(e.X0, e.Y0, tx, ty)) s = 1.0 - 0x1p-52;
    crossings.emplace(s, MInterBubbleIntersection{s0});
  }

  // The path leaves the region at the first crossing of each pair and comes
  // back at the second; between them it follows the boundary.
  double used = 0;
  double x = a.X, y = a.Y;
  bool within = true;
  for (auto it = crossings.begin(); within && it != crossings.end();) {
    const double s1 = it->first;
    const BorderPoint* e1 = it->second.Edge;
    ++it;
    const double x1 = a.X + s1 * rx, y1 = a.Y + s1 * ry;
    used += Distance(x, y, x1, y1);
    x = x1;
    y = y1;
    if (used > budget) within = false;
    // An unpaired last crossing has no return to look for; the rest of the way to the target is
    // added as a straight leg after the loop.
    if (!within || it == crossings.end()) break;
    const double s2 = it->first;
    const BorderPoint* e2 = it->second.Edge;
    ++it;
    const double x2 = a.X + s2 * rx, y2 = a.Y + s2 * ry;
    const double detour = Detour(e1, x1, y1, e2, x2, y2, budget - used);
    if (detour < 0) within = false;
    used += detour;
    x = x2;
    y = y2;
    if (used > budget) within = false;
  }
  crossings.clear();
  if (!within) return false;
  used += Distance(x, y, tx, ty);
  if (used > budget) return false;
  ratio = used > 0 ? straight / used : 1.0;
  return true;
}

// Returns the edges near (x, y) from the 3 by 3 cells around cell, caching one list per kind of
// edge. The reference points into the cache and its contents are replaced by the next miss for the
// same kind, so copy the list before anything that may query again. An edge filed in several cells
// can appear more than once. The cache does not notice changed edge lists by itself.
const std::vector<MBubblePackingPointFiller::NearEdge>& MBubblePackingPointFiller::NearEdges(
    EdgeList slot, int32_t x, int32_t y, std::size_t cell, double reach) {
  NearEdgeCache& cache = slot == &BubbleGridCell::RegionEdges ? nearRegion_ : nearChain_;
  // Two units to spare: a target rounded off its edge still finds the edge.
  const double loX = x - reach - 2, hiX = x + reach + 2, loY = y - reach - 2, hiY = y + reach + 2;
  if (cache.Valid && cache.Cell == cell && cache.LoX <= loX && hiX <= cache.HiX && cache.LoY <= loY &&
      hiY <= cache.HiY) {
    // More edges than asked for change nothing: each test skips the edges
    // beside its own box.
    return cache.Edges;
  }
  // At least as wide as the widest test of a bubble of the usual radii, so
  // that its other tests find their edges here too.
  const double wide = std::max(reach, 0.4 * double(cellSize_)) + 2;
  cache.Edges.clear();
  cache.Valid = true;
  cache.Cell = cell;
  cache.LoX = x - wide;
  cache.HiX = x + wide;
  cache.LoY = y - wide;
  cache.HiY = y + wide;
  std::size_t cells[9];
  const int count = Neighbourhood(cell, cells);
  for (int i = 0; i < count; ++i) {
    for (const MDiffusionBoundaryEdge* e = cells_[cells[i]].*slot; e; e = e->Next) {
      BorderPoint* s0 = e->Start;
      const BorderPoint* s1 = s0->Next;
      if (std::max(s0->X, s1->X) < cache.LoX || std::min(s0->X, s1->X) > cache.HiX ||
          std::max(s0->Y, s1->Y) < cache.LoY || std::min(s0->Y, s1->Y) > cache.HiY) {
        continue;
      }
      cache.Edges.push_back({s0->X, s0->Y, s1->X, s1->Y, s0});
    }
  }
  return cache.Edges;
}

// Shorter way along the contour from a point on edge e1 to one on e2, or -1 if they lie on
// different contours or neither way is found within budget. Both walks follow the ring without
// testing for open ends. The final partial edge is not checked against budget, so the caller must
// compare the result itself.
double MBubblePackingPointFiller::Detour(const BorderPoint* e1, double x1, double y1, const BorderPoint* e2, double x2,
                                         double y2, double budget) const {
  if (e1 == e2) return Distance(x1, y1, x2, y2);
  double forward = -1;
  double length = Distance(x1, y1, e1->Next->X, e1->Next->Y);
  for (const BorderPoint* v = e1->Next; length <= budget; v = v->Next) {
    if (v == e2) {
      forward = length + Distance(v->X, v->Y, x2, y2);
      break;
    }
    if (v == e1) return -1;  // round the whole contour: e2 lies on another
    length += EdgeLength(v);
  }
  double backward = -1;
  length = Distance(x1, y1, e1->X, e1->Y);
  // Going backward, v is the end of the edge that starts at prev, so on reaching e2 the last leg
  // runs from that edge's end to the second point.
  for (const BorderPoint* v = e1; length <= budget; v = v->Prev) {
    const BorderPoint* prev = v->Prev;
    if (prev == e2) {
      backward = length + Distance(v->X, v->Y, x2, y2);
      break;
    }
    if (prev == e1) return -1;
    length += Distance(prev, v);
  }
  if (forward >= 0 && (backward < 0 || forward <= backward)) return forward;
  return backward;
}

// Tests the point of the edge nearest to b, found by projection and clamped to the ends: for b at
// (4,3) and an edge from (0,0) to (10,0), t is 0.4 and the point (4,0). The budget is the plain
// radius, so an edge that only a wider clip circle reaches fails. Passing the edge along matters
// because rounding can put the point slightly off it.
bool MBubblePackingPointFiller::IsEdgeWithinDiffusionDistance(double& ratio, const MDiffusionBubble& b,
                                                              const BorderPoint* edge, std::size_t startCell) {
  const BorderPoint* end = edge->Next;
  const double dx = double(end->X) - edge->X, dy = double(end->Y) - edge->Y, length2 = dx * dx + dy * dy;
  const double t = length2 > 0 ? ((double(b.X) - edge->X) * dx + (double(b.Y) - edge->Y) * dy) / length2 : 0;
  int32_t nx = edge->X, ny = edge->Y;
  if (t >= 1) {
    nx = end->X;
    ny = end->Y;
  } else if (t > 0) {
    nx = RoundHalfUp(edge->X + t * dx);
    ny = RoundHalfUp(edge->Y + t * dy);
  }
  return IsWithinDiffusionDistance(ratio, b.Radius, b, nx, ny, startCell, edge);
}

// Fills out with the parts of the edges inside the circle of clipRadius around b, leaving out
// edges that b cannot reach through the region. Each piece keeps its direction and the start point
// of its edge, which later steps use to match pieces to sides.
void MBubblePackingPointFiller::CollectPieces(const MDiffusionBubble& b, int64_t clipRadius, EdgeList slot,
                                              std::vector<MEdgePiece>& out) {
  out.clear();
  // A fresh stamp per call marks edges as seen without clearing old marks; it overwrites Attribute
  // on their start points.
  const uint64_t stamp = ++stamp_;
  const std::size_t cell = CellIndexOf(b.X, b.Y);
  // A copy: the diffusion tests below gather region edges of their own.
  const std::vector<NearEdge>& near = NearEdges(slot, b.X, b.Y, cell, double(clipRadius));
  edgeScratch_.assign(near.begin(), near.end());
  for (const NearEdge& e : edgeScratch_) {
    BorderPoint* s0 = e.Start;
    if (s0->Attribute == stamp) continue;  // listed in an earlier cell
    s0->Attribute = stamp;
    // Wholly beyond the box of the circle: no part inside, and both ends lie
    // beyond both crossings along either axis, so the clip gives ClipNone.
    if (std::max(e.X0, e.X1) < b.X - clipRadius || std::min(e.X0, e.X1) > b.X + clipRadius ||
        std::max(e.Y0, e.Y1) < b.Y - clipRadius || std::min(e.Y0, e.Y1) > b.Y + clipRadius) {
      continue;
    }
    MCircleCrossings at;
    const int code = ClipSegmentToCircle(e.X0, e.Y0, e.X1, e.Y1, b.X, b.Y, clipRadius, at);
    if (code == ClipNone) continue;
    double ratio;
    if (!IsEdgeWithinDiffusionDistance(ratio, b, s0, cell)) continue;
    MEdgePiece piece{e.X0, e.Y0, e.X1, e.Y1, s0};
    if (code == ClipEntryToEnd || code == ClipEntryToExit) piece.X0 = at.EntryX, piece.Y0 = at.EntryY;
    if (code == ClipStartToExit || code == ClipEntryToExit) piece.X1 = at.ExitX, piece.Y1 = at.ExitY;
    if (!Degenerate(piece)) out.push_back(piece);
  }
}

// Removes from pieces whatever the circles of other bubbles cover, leaving the part that depends
// on b alone. With keptOnly set, bubbles not yet marked Kept do not count as cover. Flagged
// bubbles must be skipped because they stay in the cell lists until a later pass takes them out.
void MBubblePackingPointFiller::CutByNeighbours(const MDiffusionBubble& b, bool keptOnly, int32_t extra,
                                                std::vector<MEdgePiece>& pieces) {
  const double r = b.Radius;
  const std::size_t cell = CellIndexOf(b.X, b.Y);
  std::size_t cells[9];
  const int count = Neighbourhood(cell, cells);
  for (int i = 0; i < count && !pieces.empty(); ++i) {
    for (const MDiffusionBubble* f = cells_[cells[i]].NewBubbles; f && !pieces.empty(); f = f->NextInCell) {
      if (f == &b || f->Removed || (keptOnly && !f->Kept)) continue;
      if (Distance(f->X, f->Y, b.X, b.Y) > f->Radius + 1.1 * r) continue;
      double ratio;
      if (!IsWithinDiffusionDistance(ratio, (f->Radius + r) * 1.1, b, f->X, f->Y, cell)) continue;
      // A neighbour reached by a detour covers less: radius 100 at ratio 0.75 gives 75, or 76 with
      // extra = 1. The extra unit keeps slivers one unit wide from counting as uncovered.
      const int64_t rho = static_cast<int64_t>(f->Radius * ratio + 0.5) + extra;
      pieceScratch_.clear();
      for (const MEdgePiece& p : pieces) {
        MCircleCrossings at;
        const int code = ClipSegmentToCircle(p.X0, p.Y0, p.X1, p.Y1, f->X, f->Y, rho, at);
        MEdgePiece before{p.X0, p.Y0, at.EntryX, at.EntryY, p.Source};
        MEdgePiece after{at.ExitX, at.ExitY, p.X1, p.Y1, p.Source};
        switch (code) {
          case ClipNone: pieceScratch_.push_back(p); break;
          case ClipWhole: break;
          case ClipEntryToEnd: if (!Degenerate(before)) pieceScratch_.push_back(before); break;
          case ClipStartToExit: if (!Degenerate(after)) pieceScratch_.push_back(after); break;
          // The circle lies within the piece and splits it, so one piece can become two.
          default:
            if (!Degenerate(before)) pieceScratch_.push_back(before);
            if (!Degenerate(after)) pieceScratch_.push_back(after);
        }
      }
      pieces.swap(pieceScratch_);
    }
  }
}

// Returns true if other bubbles cover all of the boundary that b reaches. If not, it may move b
// forward along its chain to a place from which the uncovered pieces' ends remain in its radius,
// so false does not mean that b is unchanged. The bubble of a one-point contour is kept.
bool MBubblePackingPointFiller::IsBorderBubbleRedundant(MDiffusionBubble& b, bool keptOnly) {
  if (b.Point->Next == b.Point) return false;
  const int64_t reach = TruncateToInt32(1.1 * b.Radius);
  CollectPieces(b, reach, &BubbleGridCell::RegionEdges, uncovered_);
  CutByNeighbours(b, keptOnly, 1, uncovered_);
  if (uncovered_.empty()) return true;

  // Where on the chain a bubble would still cover the ends of every
  // uncovered piece.
  CollectPieces(b, reach, &BubbleGridCell::ChainEdges, chainPieces_);
  // Each round clips what is left of the chain pieces to a circle around one more piece end, so
  // the result is the intersection of all those circles. It may become empty, and then b stays
  // where it is.
  for (const MEdgePiece& u : uncovered_) {
    for (int end = 0; end < 2; ++end) {
      const int32_t cx = end ? u.X1 : u.X0, cy = end ? u.Y1 : u.Y0;
      pieceScratch_.clear();
      for (const MEdgePiece& p : chainPieces_) {
        MCircleCrossings at;
        const int code = ClipSegmentToCircle(p.X0, p.Y0, p.X1, p.Y1, cx, cy, b.Radius, at);
        if (code == ClipNone) continue;
        MEdgePiece inside = p;
        if (code == ClipEntryToEnd || code == ClipEntryToExit) inside.X0 = at.EntryX, inside.Y0 = at.EntryY;
        if (code == ClipStartToExit || code == ClipEntryToExit) inside.X1 = at.ExitX, inside.Y1 = at.ExitY;
        pieceScratch_.push_back(inside);
      }
      chainPieces_.swap(pieceScratch_);
    }
  }

  // The side on which the chain leaves the bubble's circle (or the point
  // farthest away when it never does), then back toward the bubble's point:
  // the first point that starts a remaining piece takes the bubble to the
  // piece's far end.
  const BorderContour& chain = *ChainOf(b);
  BorderPoint* from = nullptr;
  BorderPoint* farthest = b.Point;
  double farthestDistance = 0;
  BorderPoint* v = b.Point;
  for (uint32_t n = 0; n < chain.PointCount && HasSide(chain, v); ++n) {
    MCircleCrossings at;
    const int code = ClipSegmentToCircle(v->X, v->Y, v->Next->X, v->Next->Y, b.X, b.Y, b.Radius, at);
    // ClipWhole also counts as leaving when the side's end falls exactly on the circle, since the
    // next side then starts on the rim.
    if (code == ClipStartToExit || code == ClipEntryToExit ||
        (code == ClipWhole && SamePoint(v->Next->X, v->Next->Y, at.ExitX, at.ExitY))) {
      from = v;
      break;
    }
    v = v->Next;
    if (v == b.Point) break;
    const double d = Distance(v, b.Point);
    if (d > farthestDistance) {
      farthestDistance = d;
      farthest = v;
    }
  }
  if (!from) from = farthest;
  // The walk back is bound to end, since from was reached from b.Point by Next steps alone.
  for (BorderPoint* w = from;; w = w->Prev) {
    const MEdgePiece* best = nullptr;
    double bestDistance = -1;
    for (const MEdgePiece& p : chainPieces_) {
      if (p.Source != w) continue;
      const double d = Distance(p.X0, p.Y0, w->X, w->Y);
      if (d > bestDistance) {
        bestDistance = d;
        best = &p;
      }
    }
    if (best) {
      b.X = best->X1;
      b.Y = best->Y1;
      // Point must change together with the position, because chain distances and moves start from
      // the side it names.
      b.Point = w;
      return false;
    }
    if (w == b.Point) break;
  }
  return false;
}

// Goes through the chain in order and takes out redundant bubbles, so each decision sees the
// earlier ones. Fixed bubbles are kept untested. A removed bubble leaves the chain at once but
// stays flagged in its cell list, so walks over the cells stay valid.
void MBubblePackingPointFiller::PruneBorderBubbles(double closePairDistance) {
  MDiffusionBubble* prev = nullptr;
  MDiffusionBubble* lastKept = nullptr;
  for (MDiffusionBubble* q = chainFirst_; q;) {
    MDiffusionBubble* next = q->NextInChain;
    if (q->Fixed) {
      q->Kept = 1;
      lastKept = prev = q;
      q = next;
      continue;
    }
    // Straight after a fixed bubble, bubbles that are not marked Kept, and may still be dropped,
    // do not count as cover.
    const bool keptOnly = lastKept && lastKept->Fixed;
    bool redundant = false;
    // The first test may move the bubble, so it is tested once more at its new place; a move in
    // the second test is accepted as it is.
    for (int test = 0; test < 2; ++test) {
      const int32_t x = q->X, y = q->Y;
      const BorderPoint* point = q->Point;
      redundant = IsBorderBubbleRedundant(*q, keptOnly);
      if (redundant || (q->X == x && q->Y == y && q->Point == point)) break;
    }
    if (redundant) {
      q->Removed = 1;
      if (prev) prev->NextInChain = next; else chainFirst_ = next;
      if (chainLast_ == q) chainLast_ = prev;
    } else {
      q->Kept = 1;
      lastKept = prev = q;
    }
    q = next;
  }
  // Must come before the pair test, which hands each cell's index on as the cell its bubbles lie
  // in; the moves above may have made that untrue.
  RebucketNewBubbles();
  RemoveClosePairs(closePairDistance);
}

// Compares bubbles that share a cell, by path length through the region, so two that are near only
// across a gap in it are both kept. Bubbles are just flagged in the loops and freed at the end,
// which keeps the links being followed intact.
void MBubblePackingPointFiller::RemoveClosePairs(double distance) {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    for (MDiffusionBubble* p = cells_[i].NewBubbles; p; p = p->NextInCell) {
      if (p->Removed) continue;
      for (MDiffusionBubble* d = p->NextInCell; d; d = d->NextInCell) {
        if (d->Removed) continue;
        double ratio;
        if (!IsWithinDiffusionDistance(ratio, distance, *p, d->X, d->Y, i)) continue;
        // The later one goes, unless only it is fixed.
        if (d->Fixed && !p->Fixed) {
          p->Removed = 1;
          break;
        }
        d->Removed = 1;
      }
    }
  }
  FreeRemovedBubbles();
}

// Files each bubble under the cell of its present position and hands flagged ones to removed_.
// Staging keeps a bubble moved to a later cell from being met a second time in the same pass.
void MBubblePackingPointFiller::RebucketNewBubbles() {
  for (BubbleGridCell& cell : cells_) {
    MDiffusionBubble* b = cell.NewBubbles;
    cell.NewBubbles = nullptr;
    while (b) {
      MDiffusionBubble* next = b->NextInCell;
      if (b->Removed) {
        removed_.push_back(b);
      } else {
        BubbleGridCell& target = cells_[CellIndexOf(b->X, b->Y)];
        b->NextInCell = target.Staging;
        target.Staging = b;
      }
      b = next;
    }
  }
  // Staging holds each cell's bubbles newest first; reversing it again keeps
  // the order of the cells and lists they came from.
  for (BubbleGridCell& cell : cells_) {
    while (MDiffusionBubble* b = cell.Staging) {
      cell.Staging = b->NextInCell;
      b->NextInCell = cell.NewBubbles;
      cell.NewBubbles = b;
    }
  }
}

// Takes flagged bubbles out of the cell lists and the chain before freeing any, so neither list is
// left pointing at freed memory. Bubbles already in removed_ must be out of the cell lists by now,
// or they would be added and freed twice.
void MBubblePackingPointFiller::FreeRemovedBubbles() {
  for (BubbleGridCell& cell : cells_) {
    for (MDiffusionBubble** link = &cell.NewBubbles; *link;) {
      MDiffusionBubble* b = *link;
      if (b->Removed) {
        *link = b->NextInCell;
        removed_.push_back(b);
      } else {
        link = &b->NextInCell;
      }
    }
  }
  MDiffusionBubble* prev = nullptr;
  for (MDiffusionBubble* b = chainFirst_; b; b = b->NextInChain) {
    if (b->Removed) {
      if (prev) prev->NextInChain = b->NextInChain; else chainFirst_ = b->NextInChain;
    } else {
      prev = b;
    }
  }
  chainLast_ = prev;
  for (MDiffusionBubble* b : removed_) FreeBubble(b);
  removed_.clear();
}

// Cuts the chain list into stretches at contour changes, at fixed bubbles and at gaps of 2.5 radii
// or more, and evens out each one. After such a wide gap a new stretch starts at its far side, and
// the bubbles before the gap keep their places.
void MBubblePackingPointFiller::RespaceChains() {
  MDiffusionBubble* q = chainFirst_;
  if (!q) return;
  const double minimumGap = 2.5 * q->Radius;
  MDiffusionBubble* stretchStart = q;
  MDiffusionBubble* contourStart = q;
  for (MDiffusionBubble* p = q->NextInChain; p; q = p, p = p->NextInChain) {
    if (ChainOf(*p) != ChainOf(*q)) {
      if (ChainOf(*q)->Closed) {
        RespaceStretch(stretchStart, contourStart, stretchStart->Fixed != 0, &order_);
      } else {
        RespaceStretch(stretchStart, q, true, &order_);
      }
      contourStart = stretchStart = p;
      continue;
    }
    const double d = ChainDistance(*q, *p);
    if (d >= minimumGap) {
      stretchStart = p;
    } else if (p->Fixed) {
      RespaceStretch(stretchStart, p, true, &order_);
      stretchStart = p;
    }
  }
  if (ChainOf(*q)->Closed) RespaceStretch(stretchStart, contourStart, true, &order_);
}

void MBubblePackingPointFiller::CentreBorderBubbles() {
  order_.clear();
  for (MDiffusionBubble* b = chainFirst_; b; b = b->NextInChain) order_.push_back(b);
  // Every second bubble is centred first, then those between: five bubbles go in the order 0, 2,
  // 4, 1, 3. Chain neighbours are thus not moved one right after the other, and the second pass
  // reacts to the places found in the first.
  for (std::size_t start = 0; start < 2; ++start) {
    for (std::size_t i = start; i < order_.size(); i += 2) {
      if (!order_[i]->Fixed) CentreBorderBubble(*order_[i]);
    }
  }
  RebucketNewBubbles();
}

// Pulls a bubble toward the longest piece of boundary that only it covers, by moving it to the
// chain point nearest to that piece's end. With fewer than two separate pieces there is nothing to
// balance and it stays.
void MBubblePackingPointFiller::CentreBorderBubble(MDiffusionBubble& b) {
  const int64_t reach = TruncateToInt32(1.1 * b.Radius);
  CollectPieces(b, reach, &BubbleGridCell::RegionEdges, uncovered_);
  CutByNeighbours(b, false, 0, uncovered_);
  if (uncovered_.size() < 2) return;
  // Pieces of one edge that continue each other become one.
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < uncovered_.size() && !joined; ++i) {
      for (std::size_t j = 0; j < uncovered_.size() && !joined; ++j) {
        MEdgePiece& p = uncovered_[i];
        const MEdgePiece& n = uncovered_[j];
        if (j == i || p.Source != n.Source || !SamePoint(p.X1, p.Y1, n.X0, n.Y0)) continue;
        p.X1 = n.X1;
        p.Y1 = n.Y1;
        uncovered_.erase(uncovered_.begin() + static_cast<std::ptrdiff_t>(j));
        // The erase invalidates p and n, so the flag ends both loops and the search starts afresh.
        joined = true;
      }
    }
  }
  if (uncovered_.size() < 2) return;
  const MEdgePiece* longest = &uncovered_.front();
  for (const MEdgePiece& p : uncovered_) {
    if (Distance(p.X0, p.Y0, p.X1, p.Y1) > Distance(longest->X0, longest->Y0, longest->X1, longest->Y1)) longest = &p;
  }
  const double tx = longest->X1, ty = longest->Y1;

  CollectPieces(b, reach, &BubbleGridCell::ChainEdges, chainPieces_);
  const MEdgePiece* nearest = nullptr;
  double nearestDistance = DBL_MAX, nx = 0, ny = 0;
  for (const MEdgePiece& p : chainPieces_) {
    const double dx = double(p.X1) - p.X0, dy = double(p.Y1) - p.Y0, length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((tx - p.X0) * dx + (ty - p.Y0) * dy) / length2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double x = p.X0 + t * dx, y = p.Y0 + t * dy;
    const double d = Distance(x, y, tx, ty);
    if (d < nearestDistance) {
      nearestDistance = d;
      nearest = &p;
      nx = x;
      ny = y;
    }
  }
  if (!nearest) return;
  b.X = RoundHalfUp(nx);
  b.Y = RoundHalfUp(ny);
  b.Point = nearest->Source;
}

// Merges bubbles closer than the first chain bubble's radius into one at their midpoint; without a
// chain there is no radius to go by and nothing happens. Merged bubbles remember the centres they
// stand for, which limits how far a group can spread.
void MBubblePackingPointFiller::MergeInteriorBubbles() {
  if (!chainFirst_) return;
  const Int128 m = chainFirst_->Radius;
  mergedCentres_.clear();
  auto closer = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    const Int128 dx = int64_t{ax} - bx, dy = int64_t{ay} - by;
    return dx * dx + dy * dy < m * m;
  };
  using Centre = std::pair<int32_t, int32_t>;
  // The centres a bubble stands for: its own, or those of its merge group.
  auto centresOf = [&](const MDiffusionBubble* b, Centre& own) -> std::span<const Centre> {
    if (b->MergedGroup < 0) {
      own = {b->X, b->Y};
      return {&own, 1};
    }
    return mergedCentres_[static_cast<std::size_t>(b->MergedGroup)];
  };
  // Every original centre on one side must be close to every one on the other. With m = 100,
  // bubbles at 0 and 80 merge at 40; one at 120 is only 80 from there but 120 from the centre at
  // 0, so it stays apart.
  auto close = [&](const MDiffusionBubble* n, const MDiffusionBubble* o) {
    if (!closer(n->X, n->Y, o->X, o->Y)) return false;
    if (n->MergedGroup < 0 && o->MergedGroup < 0) return true;
    Centre ownN, ownO;
    for (const Centre& a : centresOf(n, ownN))
      for (const Centre& b : centresOf(o, ownO))
        if (!closer(a.first, a.second, b.first, b.second)) return false;
    return true;
  };
  auto merge = [&](MDiffusionBubble* n, MDiffusionBubble* o) {
    if (n->MergedGroup < 0) {
      n->MergedGroup = static_cast<int32_t>(mergedCentres_.size());
      // This may reallocate mergedCentres_, so the span and the reference below must be taken
      // after it.
      mergedCentres_.push_back({{n->X, n->Y}});
    }
    Centre ownO;
    const std::span<const Centre> absorbed = centresOf(o, ownO);
    std::vector<Centre>& group = mergedCentres_[static_cast<std::size_t>(n->MergedGroup)];
    group.insert(group.end(), absorbed.begin(), absorbed.end());
    // The midpoint of the two present positions, not weighted by group size: a pair merged at 40
    // and a bubble at 30 give 35. The 64-bit sum avoids overflow.
    n->X = static_cast<int32_t>((int64_t{n->X} + o->X) / 2);
    n->Y = static_cast<int32_t>((int64_t{n->Y} + o->Y) / 2);
    o->Removed = 1;
    removed_.push_back(o);
  };
  // Merges n with the first bubble of list that is close to it (n itself
  // excepted), taking that bubble out of the list.
  auto mergeFirstClose = [&](MDiffusionBubble* n, MDiffusionBubble** list) {
    for (MDiffusionBubble** link = list; *link; link = &(*link)->NextInCell) {
      MDiffusionBubble* o = *link;
      if (o == n || !close(n, o)) continue;
      *link = o->NextInCell;
      merge(n, o);
      return true;
    }
    return false;
  };
  for (BubbleGridCell& cell : cells_) {
    // A merge moves n and can bring it near others, so the cell is gone through until a pass
    // merges nothing.
    for (bool merged = true; merged;) {
      merged = false;
      for (MDiffusionBubble* n = cell.NewBubbles; n; n = n->NextInCell) {
        // The call stands first so that it runs even when merged is already true.
        merged = mergeFirstClose(n, &n->NextInCell) || merged;
      }
    }
  }
  std::size_t cells[9];
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const int count = Neighbourhood(i, cells);
    for (bool merged = true; merged;) {
      merged = false;
      for (MDiffusionBubble* n = cells_[i].NewBubbles; n; n = n->NextInCell) {
        // Entry 0 is taken to be the cell itself, which the passes above have dealt with. Absorbed
        // bubbles leave the neighbour's list while n stays in its own, so the walk over n's cell
        // remains valid.
        for (int c = 1; c < count; ++c) {
          if (mergeFirstClose(n, &cells_[cells[c]].NewBubbles)) {
            merged = true;
            break;
          }
        }
      }
    }
  }
  FreeRemovedBubbles();
}

}  // namespace Vorpex
