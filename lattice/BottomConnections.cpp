// The bottom-connection pass: the lower ends of the part-to-part
// connections and of the gusset-downwards starts, followed down through
// the parts' layers until they land on a part, and the paths completed
// from them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "lattice/DiamondGrid.h"
#include "lattice/detail/AbortPolls.h"
#include "lattice/LatticeGlobals.h"
#include "lattice/detail/SegmentGeometry.h"
#include "lattice/detail/SweepWorkspaces.h"

namespace Vorpex {

namespace {

using Leg = MConnectionLeg;

// Edge wins over Inside: the test returns at the first edge that overlaps the square, and looks at
// crossings when no edge does. The pass keeps the difference in EdgeLanding, which lets a contact
// on an edge deepen through a layer that misses.
enum class Hit { Miss, Edge, Inside };

// The window test of the square of half size h around (cx, cy): an edge
// whose x extent over the square's rows overlaps its columns, else a pair
// of the crossings at the square's lower side that overlaps its columns.
Hit WindowTest(const PooledSweepLineSet& edges, int64_t cx, int64_t cy, int64_t h) {
  const int64_t lo = cy - h;
  const int64_t hi = cy + h;
  thread_local std::vector<double> crossings;
  crossings.clear();
  for (const MLineSweepLine& e : edges) {
    // This early exit relies on the set running by ascending Y0; in another order, edges further
    // on would be missed.
    if (e.Y0 > hi) break;
    if (e.Y1 < lo) continue;
    if (detail::ExtentOverlaps(e, lo, hi, cx - h, cx + h)) return Hit::Edge;
    // The lower end counts and the upper does not, so a vertex shared by two edges gives one
    // crossing, and an edge along the row gives none. With edges over 0..10 and 10..20, the row at
    // 10 crosses the second alone. The pairs below depend on this.
    if (e.Y0 <= lo && lo < e.Y1) crossings.push_back(e.X0 + static_cast<double>(lo - e.Y0) * e.Slope);
  }
  std::sort(crossings.begin(), crossings.end());
  // No edge overlaps the square here, so it lies wholly inside or wholly outside the part, and its
  // lower side answers for all of it.
  for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
    if (!(crossings[i + 1] < static_cast<double>(cx - h) || static_cast<double>(cx + h) < crossings[i])) {
      return Hit::Inside;
    }
  }
  return Hit::Miss;
}

// Whether (x, y) lies between a pair of the crossings at y.
bool InsideAt(const PooledSweepLineSet& edges, int64_t x, int64_t y) {
  thread_local std::vector<double> crossings;
  crossings.clear();
  for (const MLineSweepLine& e : edges) {
    if (e.Y0 > y) break;
    if (e.Y0 <= y && y < e.Y1) crossings.push_back(e.X0 + static_cast<double>(y - e.Y0) * e.Slope);
  }
  std::sort(crossings.begin(), crossings.end());
  for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
    // Both ends count, so a point exactly on a side is inside.
    if (crossings[i] <= static_cast<double>(x) && static_cast<double>(x) <= crossings[i + 1]) return true;
  }
  return false;
}

// The nearest point of the edges that meet the rows [lo, hi] to (x, y),
// coordinates truncated; false when no edge meets them.
bool NearestContact(const PooledSweepLineSet& edges, int64_t x, int64_t y, int64_t lo, int64_t hi, int32_t& outX,
                    int32_t& outY, int64_t& squared) {
  bool found = false;
  for (const MLineSweepLine& e : edges) {
    if (e.Y0 > hi) break;
    // Edges are picked by rows alone, so the point found can lie farther away than the caller's
    // window reaches; the caller compares the squared distance with its own radius. On a tie the
    // earlier edge stays, and squared is left untouched when nothing is found.
    if (e.Y1 < lo) continue;
    const auto [px, py] = detail::NearestPoint(e, static_cast<double>(x), static_cast<double>(y));
    const int64_t nx = static_cast<int64_t>(std::trunc(px));
    const int64_t ny = static_cast<int64_t>(std::trunc(py));
    const int64_t q = (nx - x) * (nx - x) + (ny - y) * (ny - y);
    if (!found || q < squared) {
      found = true;
      squared = q;
      outX = static_cast<int32_t>(nx);
      outY = static_cast<int32_t>(ny);
    }
  }
  return found;
}

// Rounds a value that is not negative up to whole layers: with s = 50, 120 gives 50 * (169 / 50) =
// 150, and 100 stays 100.
int32_t RoundUpToLayers(int64_t value, int64_t s) { return static_cast<int32_t>(s * ((value + s - 1) / s)); }

// The record of step 3/4 of the pass, common part.
MDownwardsConnection& AppendRecord(MDiamondGrid& g, uint8_t kind, const MConnectionPoint& start) {
  MDownwardsConnection& r = g.DownwardsConnections.emplace_back();
  r.Kind = kind;
  r.Category = CategoryNormal;
  // The front point stays at the start and the back point is the lower end, which the sweep moves.
  // Both begin equal, so equal heights mean that no landing has been taken yet.
  r.Points.assign(2, start);
  r.PositionX = start.X;
  r.PositionY = start.Y;
  r.PositionZ = start.Z;
  r.LandDistance = INT32_MAX;
  r.NearestDistance = INT32_MAX;
  r.MarginReached = 0;
  r.PenetrationDepth = 0;
  r.ContactHalfWidth = g.HalfBottomContactWidth;
  r.ContactMargin = g.BottomContactMargin;
  return r;
}

// The lower end of an upward part-to-part connection B as a record.
void AppendPartToPartRecord(MDiamondGrid& g, MUpwardsConnection& b, int64_t closeLayers) {
  const int64_t s = g.LayerStep;
  // Leaves the top point alone, since the lower end and the points between are added again when
  // the record is joined.
  if (b.Type == ConnectionGussetCandidate) b.Points.resize(1);
  int64_t d = g.CloseToPartWidth / 2;
  // The depth limit reaches from the top point to one layer below JoinZ: a top at 1000 with JoinZ
  // 700 and layers of 50 gives 350. A connection with FreeBelow may search one vertical pitch
  // further.
  int64_t j = int64_t{b.Points[0].Z} + s - b.JoinZ;
  if ((b.Flags & MUpwardsConnection::FreeBelow) != 0) {
    if ((b.Flags & MUpwardsConnection::ClearBelow) != 0) d = std::max<int64_t>(d, g.HalfTopWidth);
    j += g.VerticalPitch;
  }
  Leg& stem = b.Stem;
  int64_t below = s;
  if (IsSet(stem.TransitionEnd)) {
    // Keeps the transition no longer than the half width: with MarginEnd 100, TransitionEnd 400
    // and d = 200 it now ends at 300. This changes the connection itself, and CompletePartToPart
    // later places its points by the shortened value.
    if (IsSet(stem.MarginEnd) && d < int64_t{stem.TransitionEnd} - stem.MarginEnd) {
      stem.TransitionEnd = static_cast<int32_t>(d + stem.MarginEnd);
    }
    below = stem.TransitionEnd;
  } else if (IsSet(stem.MarginEnd)) {
    below = stem.MarginEnd;
  } else if (IsSet(stem.ContactStart)) {
    below = s + stem.ContactStart;
  }
  const MConnectionPoint start{b.Points[0].X, b.Points[0].Y, static_cast<int32_t>(b.Points[0].Z - below)};
  MDownwardsConnection& r = AppendRecord(g, UP2P, start);
  r.DepthLimit = static_cast<int32_t>(j);
  r.Clearance = static_cast<int32_t>(int64_t{g.BeamDiameter} + b.StrutHalfWidth);
  r.ApproachLayers = r.ApproachCount = static_cast<uint64_t>(closeLayers);
  r.HalfWidth = static_cast<int32_t>(d);
  r.RoundedHalfWidth = RoundUpToLayers(d, s);
  // The layers needed to narrow from d to the contact's half width at one layer's height per
  // layer, rounded up: from 200 to 80 with layers of 50 is 169 / 50 = 3.
  r.NarrowingSteps = static_cast<int32_t>((s + d - g.HalfBottomContactWidth - 1) / s);
}

// Settles the penetration of a record that leaves the sweep at z.
void Settle(MDownwardsConnection& r, int64_t z) {
  const MLatticeGlobals& globals = LatticeGlobals();
  // The depth grows by whole layers and can pass the limit: with a limit of 120 and layers of 50
  // it goes 50, 100, 150 and is cut to 120 here. Otherwise a record whose deepest point did not
  // get below z gives back one layer, unless it landed on an edge or has no more than one layer.
  if (r.PenetrationDepth > globals.Penetration) {
    r.PenetrationDepth = globals.Penetration;
  } else if (int64_t{r.Points.back().Z} - r.PenetrationDepth >= z && r.EdgeLanding == 0 &&
             r.PenetrationDepth > globals.LayerStep) {
    r.PenetrationDepth -= globals.LayerStep;
  }
}

// Joins the lower end of record r to the upward part-to-part connection c.
void JoinLowerEnd(const MDiamondGrid& g, MUpwardsConnection& c, const MDownwardsConnection& r) {
  // The lower end has to be the last point, and the widths, the depth and the stem have to be set,
  // before CompletePartToPart runs, as it builds the path from them.
  c.Points.push_back(r.Points.back());
  Leg& stem = c.Stem;
  if (r.MarginReached != 0 && IsSet(stem.ContactStart)) stem.MarginEnd = stem.ContactStart;
  c.BottomContactHalfWidth = r.ContactHalfWidth;
  c.StrutHalfWidth = r.HalfWidth;
  c.Depth = r.PenetrationDepth;
  const int64_t close = g.CloseToPartWidth / 2;
  // A ClearBelow connection shorter than one and a half pitches goes back to the narrower
  // close-to-part width, and its transition shrinks with it.
  if ((c.Flags & MUpwardsConnection::ClearBelow) != 0 &&
      int64_t{c.Points[0].Z} - c.Points.back().Z < 3 * int64_t{g.VerticalPitch} / 2 && close < c.StrutHalfWidth) {
    c.StrutHalfWidth = static_cast<int32_t>(close);
    if (IsSet(stem.TransitionEnd) && IsSet(stem.MarginEnd) && close < int64_t{stem.TransitionEnd} - stem.MarginEnd) {
      stem.TransitionEnd = static_cast<int32_t>(close + stem.MarginEnd);
    }
  }
  CompletePartToPart(c);
}

MConnectionPoint Shifted(const MConnectionPoint& p, int64_t dx, int64_t dy, int64_t num, int64_t den, int64_t dz) {
  // Moves x and y by the fraction num / den of (dx, dy), and z by dz on its own. The product is
  // taken in 64 bits before the division, which truncates towards zero; den must not be 0, and the
  // callers test for that.
  return {static_cast<int32_t>(p.X + dx * num / den), static_cast<int32_t>(p.Y + dy * num / den),
          static_cast<int32_t>(p.Z + dz)};
}

}  // namespace

// ---- The downward record ----

void MDownwardsConnection::AdvanceDownward(const PooledSweepLineSet& edges, int32_t zLayer) {
  // Runs once per layer from the top down and does two jobs: it looks for a better lower end, then
  // drives the penetration of the one it has. A lower end taken in this layer begins to penetrate
  // in the next.
  const MLatticeGlobals& g = LatticeGlobals();
  const int64_t s = g.LayerStep;
  const int64_t z = zLayer;
  const MConnectionPoint start = Points.front();
  MConnectionPoint& last = Points.back();
  const auto position = [&] { return MConnectionPoint{PositionX, PositionY, PositionZ}; };

  if (LandDistance != 0 && z >= int64_t{start.Z} - DepthLimit) {
    // The window widens by one unit for each unit of descent, a 45 degree cone: a start at 1000
    // with half width 100 gives 200 at z = 900. It is then raised to Clearance, or, once a landing
    // within the cone is recorded, held to that landing's distance.
    const int64_t d0 = int64_t{start.Z} + HalfWidth - z;
    int64_t d = d0;
    if (LandDistance == INT32_MAX || MarginReached != 0) {
      d = std::max<int64_t>(d, Clearance);
    } else {
      d = std::min<int64_t>(d, LandDistance);
    }
    const Hit hit = WindowTest(edges, start.X, start.Y, d);
    if (hit != Hit::Miss) {
      int64_t q = std::numeric_limits<int64_t>::max();
      int32_t nx = 0;
      int32_t ny = 0;
      if (NearestContact(edges, start.X, start.Y, start.Y - d, start.Y + d, nx, ny, q)) {
        PositionX = nx;
        PositionY = ny;
        // The window is a square but the reach is a circle. With d = 100 a contact offset by (80,
        // 80) is in the square yet about 113 away, so PositionZ keeps its earlier height and the
        // later branches can tell the two cases apart.
        if (static_cast<double>(q) < static_cast<double>(d) * static_cast<double>(d)) PositionZ = zLayer;
      }
      // With material straight below the start, the contact is the start's own column at distance
      // 0, whatever edge is nearest.
      if (InsideAt(edges, start.X, start.Y)) {
        PositionX = start.X;
        PositionY = start.Y;
        PositionZ = zLayer;
        d = 0;
        q = 0;
      }
      const uint8_t edgeHit = hit == Hit::Edge ? 1 : 0;
      const int64_t height = int64_t{start.Z} - last.Z;
      if (PositionZ == zLayer) {
        if (static_cast<double>(q) < static_cast<double>(d) * static_cast<double>(d)) {
          d = static_cast<int64_t>(std::sqrt(static_cast<double>(q)));
        }
        // A contact outside the cone, found because Clearance widened the window, is provisional
        // and marked by MarginReached; one inside the cone replaces it later. A farther one can
        // still win if its line is steeper, compared by cross products to avoid dividing by a zero
        // height: 320 across in 250 down beats 300 in 200, as 200 * 320 < 250 * 300.
        if (d > d0) {
          const bool take = d < LandDistance || (MarginReached != 0 && height < LandDistance &&
                                                 height * d < (int64_t{start.Z} - PositionZ) * LandDistance);
          if (take) {
            last = position();
            MarginReached = 1;
            PenetrationDepth = 0;
            LandDistance = static_cast<int32_t>(d);
            EdgeLanding = edgeHit;
          }
        } else {
          if (MarginReached == 0) {
            if (d < LandDistance) {
              // The count moves by the gain in nearness in whole layers: from 500 to 380 with
              // layers of 50, t is 120 and adds 2. The first contact is measured against INT32_MAX
              // and so adds a very large number. A gain of one layer or less sets the count to 0
              // once the narrowing steps are used up.
              const int64_t t = int64_t{NearestDistance} - d;
              if (s < t || NarrowingSteps > 0) {
                // The count never goes below 0.
                const int64_t grown = static_cast<int64_t>(ApproachCount) + t / s;
                ApproachCount = static_cast<uint64_t>(std::max<int64_t>(grown, 0));
              } else {
                ApproachCount = 0;
              }
              if (ApproachCount >= ApproachLayers && (int64_t{last.Z} - PositionZ) / 2 + d < LandDistance) {
                last = position();
              }
            }
          } else {
            last = position();
            PenetrationDepth = 0;
            MarginReached = 0;
            LandDistance = static_cast<int32_t>(d);
            EdgeLanding = edgeHit;
          }
          if (d < NearestDistance) {
            --NarrowingSteps;
            NearestDistance = static_cast<int32_t>(d);
          }
        }
      } else if (height < LandDistance) {
        // The contact lies outside the circle. It is still taken while the lower end stands at the
        // start's height, so that the record does not go without one.
        if (MarginReached == 0 && height == 0 && NearestDistance != 0 && d <= int64_t{LandDistance} + s) {
          PositionZ = zLayer;
          last = position();
          PenetrationDepth = 0;
        } else if (MarginReached != 0 && int64_t{start.Z} - z < g.VerticalPitch / 2) {
          const int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(q)));
          if (height * r < (int64_t{start.Z} - z) * LandDistance) {
            PositionZ = zLayer;
            last = position();
            LandDistance = static_cast<int32_t>(r);
            PenetrationDepth = 0;
          }
        }
      }
      --NarrowingSteps;
    }
  }

  // Penetration: one layer deeper along the line from the start through
  // the lower end.
  const MConnectionPoint& end = Points.back();
  // Needs a lower end below the start, and a depth that reaches exactly one layer above z, so a
  // skipped layer would end the penetration. The line is extended past the end: 100 across in 200
  // down, one layer of 50 further, gives 100 * 250 / 200 = 125 across.
  if (start.Z != end.Z && int64_t{end.Z} - PenetrationDepth == z + s && PenetrationDepth < g.Penetration) {
    const int64_t height = int64_t{start.Z} - end.Z;
    const int64_t along = PenetrationDepth + s + height;
    const int64_t px = start.X + (int64_t{end.X} - start.X) * along / height;
    const int64_t py = start.Y + (int64_t{end.Y} - start.Y) * along / height;
    if (WindowTest(edges, px, py, ContactHalfWidth) != Hit::Miss) {
      // After an edge landing, layers that miss still add depth until the first hit clears the
      // mark. From then on a miss returns with the depth unchanged, and StaysActive lets the
      // record go.
      EdgeLanding = 0;
    } else if (EdgeLanding == 0) {
      return;
    }
    PenetrationDepth += static_cast<int32_t>(s);
  }
}

bool MDownwardsConnection::StaysActive(int32_t z) const {
  const MLatticeGlobals& g = LatticeGlobals();
  // The first test keeps a record that is still searching: above its depth limit, with no contact
  // yet or the last one less than a pitch above z. The second keeps one whose penetration has just
  // reached z; it must be asked after AdvanceDownward for the same layer.
  if ((NearestDistance == INT32_MAX || int64_t{PositionZ} - z < g.VerticalPitch) &&
      int64_t{Points.front().Z} - DepthLimit < z && LandDistance != 0 && NearestDistance != 0) {
    return true;
  }
  return PenetrationDepth <= g.Penetration && int64_t{Points.back().Z} - PenetrationDepth == z;
}

void MDownwardsConnection::CompleteDownward() {
  const int64_t s = LatticeGlobals().LayerStep;
  // Both ends are copied because the insertions below shift the elements of Points.
  const MConnectionPoint start = Points.front();
  const MConnectionPoint end = Points.back();
  const int64_t l = int64_t{start.Z} - end.Z;
  const int64_t dx = int64_t{end.X} - start.X;
  const int64_t dy = int64_t{end.Y} - start.Y;
  const int64_t m = ContactMargin;
  const int64_t r = RoundedHalfWidth;
  const auto along = [&](int64_t num, int64_t z) {
    const MConnectionPoint p = Shifted(start, dx, dy, num, l, 0);
    return MConnectionPoint{p.X, p.Y, static_cast<int32_t>(z)};
  };
  // The path runs down from the node, which stays first (later passes find
  // the node's cell from it), through the narrowing to the lower end; the
  // generators draw each segment from its upper end, so a point that rose
  // again would turn its segment inside out.
  if (l > r + m + s) {
    // With a drop of 1000 to an end at 0, r = 200, m = 100 and layers of 50, the points stand at
    // heights 350 and 150, at 650 and 850 thousandths of the way: the beam narrows between them
    // and keeps the contact's width below.
    const MConnectionPoint narrowing[] = {along(l - r - m - s, end.Z + m + r + s), along(l - m - s, end.Z + m + s)};
    Points.insert(Points.begin() + 1, std::begin(narrowing), std::end(narrowing));
  } else if (l > m + s) {
    Points.insert(Points.begin() + 1, along(l - m - s, end.Z + m + s));
  } else if (l != 0) {
    Points.insert(Points.begin() + 1, Shifted(start, dx, dy, s, l, -s));
  } else {
    // Landed at the node's own height, or never landed: the lower end goes
    // one layer down, to where the narrowing point would stand, so that the
    // path does not come back up to it.
    Points.back() = Shifted(start, dx, dy, 1, 1, -s);
  }
  MConnectionPoint& last = Points.back();
  // The tip goes on along the same slope by the penetration depth; with no drop there is no slope
  // to follow, and it goes straight down.
  if (l > 0) last = Shifted(last, dx, dy, PenetrationDepth, l, 0);
  last.Z -= PenetrationDepth;
}

void CompletePartToPart(MUpwardsConnection& c) {
  const int64_t s = LatticeGlobals().LayerStep;
  const int64_t m = c.MarginDepth;
  const MConnectionPoint start = c.Points.front();
  const Leg& stem = c.Stem;
  // Points go in from the top down, each just above the lower end, so the order of the calls below
  // is the order of the path.
  const auto insertBeforeEnd = [&](const MConnectionPoint& p) { c.Points.insert(c.Points.end() - 1, p); };
  const MConnectionPoint margin{start.X, start.Y,
                                static_cast<int32_t>(IsSet(stem.MarginEnd) ? start.Z - stem.MarginEnd : start.Z)};
  insertBeforeEnd(margin);
  MConnectionPoint q = margin;
  if (IsSet(stem.TransitionEnd)) {
    q = {start.X, start.Y, static_cast<int32_t>(int64_t{start.Z} - stem.TransitionEnd)};
  } else {
    // Without a transition there is no room to widen, so the strut takes the wider of its two
    // contacts; the same holds below when the drop is too short.
    c.StrutHalfWidth = std::max(c.ContactHalfWidth, c.BottomContactHalfWidth);
  }
  insertBeforeEnd(q);
  const MConnectionPoint end = c.Points.back();
  const int64_t h = int64_t{q.Z} - end.Z;
  // These run from the lower end up to q, so the heights passed to Shifted are positive here, and
  // the penetration at the end negates them.
  const int64_t dx = int64_t{q.X} - end.X;
  const int64_t dy = int64_t{q.Y} - end.Y;
  const int64_t rise = m + s + c.StrutHalfWidth;
  if (h > rise) {
    insertBeforeEnd(Shifted(end, dx, dy, rise, h, rise));
    insertBeforeEnd(Shifted(end, dx, dy, m + s, h, m + s));
  } else {
    if (h > m + s) insertBeforeEnd(Shifted(end, dx, dy, m + s, h, m + s));
    c.StrutHalfWidth = std::max(c.ContactHalfWidth, c.BottomContactHalfWidth);
  }
  if ((c.Flags2 & MUpwardsConnection::Offset) != 0 && c.Type != ConnectionVertical) {
    // The cast holds because a connection that is not vertical comes from the list of regular
    // ones; a new type with the Offset flag would have to derive from that class too.
    const auto& regular = static_cast<const MUpwardsRegularConnection&>(c);
    c.Points.insert(c.Points.begin(), MConnectionPoint{static_cast<int32_t>(int64_t{start.X} + regular.OffsetX),
                                                       static_cast<int32_t>(int64_t{start.Y} + regular.OffsetY),
                                                       start.Z});
  } else {
    c.Points.front().Z = static_cast<int32_t>(int64_t{start.Z} - stem.TipTop);
  }
  MConnectionPoint& last = c.Points.back();
  if (h != 0) last = Shifted(last, -dx, -dy, c.Depth, h, 0);
  last.Z -= c.Depth;
}

// ---- The pass ----

void MDiamondGrid::RunBottomConnections() {
  if (Parts == nullptr) {
    Result = LatticeResultBadParameters;
    return;
  }
  MLatticeGlobals& globals = LatticeGlobals();
  // The thread's own reader: a wrapper's layer maps belong to one thread.
  MMultipleSharedDataWrapper reader(*Parts);
  const uint64_t layers = reader.LayerCount();
  QztProgressSlot* slot = Progress.ClaimSlot(0.25);
  const double step = RaiseInLastPlace(100.0 / static_cast<double>(std::max<uint64_t>(layers, 1)), 1);
  double value = 0.0;
  double reported = 0.0;

  // AdvanceDownward, StaysActive and Settle read this global, so it must be set before the sweep
  // starts.
  globals.Penetration = BottomPenetration;
  const int64_t s = LayerStep;
  const int64_t pitch = VerticalPitch;
  const int64_t closeLayers = (CloseToPartWidth / 2 + s - 1) / s;
  const int64_t bottomLayers = (int64_t{HalfBottomWidth} + s - 1) / s;

  // Lower ends of the part-to-part connections: the regular ones first,
  // then the vertical ones, each list in order.
  std::vector<MUpwardsConnection*> partToPart;
  for (MUpwardsRegularConnection& b : RegularConnections) {
    if (b.Kind == UP2P) partToPart.push_back(&b);
  }
  for (MUpwardsVerticalConnection& b : VerticalConnections) {
    if (b.Kind == UP2P) partToPart.push_back(&b);
  }
  // Remembers where this pass's records begin. It is used again after many appends, so the
  // container has to keep its iterators valid as it grows.
  const auto before = DownwardsConnections.empty() ? DownwardsConnections.end() : std::prev(DownwardsConnections.end());
  for (MUpwardsConnection* b : partToPart) AppendPartToPartRecord(*this, *b, closeLayers);
  const auto firstRecord = [&] {
    return before == DownwardsConnections.end() ? DownwardsConnections.begin() : std::next(before);
  };

  for (uint64_t k = LevelCount; k-- > 0;) {
    if (detail::AbortSeen(*this)) return;
    const int32_t z = static_cast<int32_t>(int64_t{LatticeBottomZ} + static_cast<int64_t>(k + 1) * pitch);
    const Cell* cells = LevelCells[k];
    for (uint64_t i = 0; i < CellsPerLevel; ++i) {
      if (!cells[i].Has(Cell::DownwardsStart)) continue;
      const MConnectionPoint node{
          static_cast<int32_t>(ColumnOriginX + static_cast<int64_t>(i % CellsPerRow) * HalfDiamondWidth),
          static_cast<int32_t>(RowOriginY + static_cast<int64_t>(i / CellsPerRow) * HalfDiamondWidth), z};
      MDownwardsConnection& r = AppendRecord(*this, DGu2P, node);
      r.DepthLimit = static_cast<int32_t>(3 * pitch / 2);
      r.Clearance = 0;
      r.ApproachLayers = r.ApproachCount = static_cast<uint64_t>(bottomLayers);
      r.HalfWidth = HalfBottomWidth;
      r.RoundedHalfWidth = RoundUpToLayers(HalfBottomWidth, s);
      r.NarrowingSteps = static_cast<int32_t>((s + HalfBottomWidth - HalfBottomContactWidth - 1) / s);
    }
  }

  // Records wait by start height, highest first (ties in list order).
  std::multimap<int32_t, MDownwardsConnection*, std::greater<int32_t>> waiting;
  // Pointers are taken once the last record has been appended. Records that were in the list
  // before the pass are swept as well.
  for (MDownwardsConnection& r : DownwardsConnections) waiting.emplace(r.Points.front().Z, &r);
  std::vector<MDownwardsConnection*> active;
  Border border;
  // Declared before the set that draws its nodes from it, so that it is destroyed after the set.
  detail::OwnedPoolChain chain;
  PooledSweepLineSet edges{CyclicPoolAllocator<MLineSweepLine>(&chain.Chain)};
  for (uint64_t index = layers; index-- > 0;) {
    if (detail::AbortSeen(*this)) {
      edges.clear();
      return;
    }
    const int64_t z = int64_t{reader.FirstZ()} + static_cast<int64_t>(index) * s;
    // A record joins at the first layer at or below its start; layers with no active record are
    // not read.
    while (!waiting.empty() && waiting.begin()->first >= z) {
      active.push_back(waiting.begin()->second);
      waiting.erase(waiting.begin());
    }
    if (!active.empty()) {
      reader.GetMergedBorder(border, index);
      // Pairing the crossings into inside and outside needs closed contours; an open one would
      // turn the answer round for the rest of the row.
      if (detail::HasOpenContour(border)) {
        Result = LatticeResultNonManifold;
        edges.clear();
        return;
      }
      // Sides along the rows stay: they cross no row, but a face along the
      // rows is where a lower end beside it lands.
      detail::LoadLayerSegments(border, Rotated != 0 ? &Rotation : nullptr, true, edges);
      std::erase_if(active, [&](MDownwardsConnection* r) {
        r->AdvanceDownward(edges, static_cast<int32_t>(z));
        if (r->StaysActive(static_cast<int32_t>(z))) return false;
        Settle(*r, z);
        return true;
      });
    }
    value += step;
    // The pass counts for a quarter of the bar, so an update goes out after each 4 percent of its
    // own progress, which is 1 percent of the whole.
    if (slot != nullptr && (value - reported) * 0.25 >= 1.0) {
      slot->Value.store(std::min(value, 100.0));
      Progress.Update();
      reported = value;
    }
  }
  edges.clear();
  // Records that reach the last layer while still active have not been settled in the loop; their
  // depth is cut here.
  for (MDownwardsConnection* r : active) Settle(*r, LatticeBottomZ);

  const auto first = firstRecord();
  auto record = first;
  // Records and connections are matched by position alone, so both must keep the order in which
  // they were appended. The joined records are then erased, as their ends now live in the
  // connections, and the rest are completed as paths of their own.
  for (MUpwardsConnection* b : partToPart) JoinLowerEnd(*this, *b, *record++);
  DownwardsConnections.erase(first, record);
  for (MDownwardsConnection& r : DownwardsConnections) r.CompleteDownward();
  if (slot != nullptr) {
    slot->Value.store(kProgressComplete);
    Progress.Update();
  }
}

}  // namespace Vorpex
