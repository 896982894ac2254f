// The per-layer check of one part cluster: can its supports hold the
// suction, its weight and the recoater, and which points are added when
// they cannot.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "geometry/UnitScale.h"
#include "platform/Abort.h"
#include "points/detail/PartClusters.h"

namespace Vorpex::detail {

namespace {

// A layer of a large section may need many thousand added points, each
// weighed against every support: the point loops stop at an abort, leaving
// the layer's points as they are (the walk then reports the abort).
bool Aborting() { return AbortRequested().load() != 0; }

// The contact type is used as an offset from AnchorWeight, so the weights must lie in the
// constants in the order of the type values.
double WeightOf(uint8_t type, const ReinforcementConstants& c) {
  return c[ReinforcementConstants::AnchorWeight + type];
}

// The comparison is exact because a zero vector is used as the mark for a missing axis.
bool IsZero(const Vector3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// The position of the entry of greatest positive score, the first of equals;
// `count` when no score is positive.
template <class Score>
std::size_t BestPositive(std::size_t count, Score score) {
  // Starting from 0 with a strict comparison rejects zero, negative and NaN scores, so callers can
  // return 0 to rule an entry out.
  std::size_t best = count;
  double top = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = score(i);
    if (s > top) {
      top = s;
      best = i;
    }
  }
  return best;
}

int32_t Offset(int32_t base, double delta) {
  // The sum is formed in 64 bits and clamped, so a point near the end of the int32 range stays at
  // the limit instead of wrapping round.
  const int64_t sum = int64_t{base} + TruncateToInt32(delta);
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Unit vector from p towards q, zero when they coincide.
void UnitTowards(const BorderPoint* p, const BorderPoint* q, double& x, double& y) {
  // Converting before the subtraction keeps the difference of two distant int32 coordinates from
  // overflowing.
  x = double(q->X) - p->X;
  y = double(q->Y) - p->Y;
  const double length = std::hypot(x, y);
  if (length > 0) {
    x /= length;
    y /= length;
  } else {
    x = y = 0.0;
  }
}

// From p, walking its contour backward (forward = false) or forward, the
// first vertex at least sqrt(radiusSquared) away; the walk does not test the
// neighbour on the far side and falls back to p's immediate neighbour.
const BorderPoint* WalkFrom(const BorderPoint* p, double radiusSquared, bool forward) {
  // With a squared radius of 25 and vertices at distances 3 and 6 along the walk, the one at 6 is
  // returned. Skipping very close vertices keeps a tiny side from deciding the direction. If no
  // vertex is far enough, the neighbour at distance 3 is used.
  const BorderPoint* neighbour = forward ? p->Next : p->Prev;
  const BorderPoint* farSide = forward ? p->Prev : p->Next;
  for (const BorderPoint* q = neighbour; q != farSide && q != p; q = forward ? q->Next : q->Prev) {
    const double dx = double(q->X) - p->X, dy = double(q->Y) - p->Y;
    if (dx * dx + dy * dy >= radiusSquared) return q;
  }
  return neighbour;
}

// The unit direction into the material at section vertex p: the normalised
// mean of the directions towards the vertices about radius R back and
// forward along its contour, turned to the right-hand side of the contour.
void MaterialDirection(const BorderPoint* p, double radiusSquared, double& dx, double& dy) {
  double bx, by, fx, fy;
  UnitTowards(p, WalkFrom(p, radiusSquared, false), bx, by);
  UnitTowards(p, WalkFrom(p, radiusSquared, true), fx, fy);
  const double mx = (fx + bx) / 2, my = (fy + by) / 2;
  const double length = std::hypot(mx, my);
  // The two directions cancel on a straight run, so the mean has no direction and the
  // perpendicular is taken instead. Walking towards +x, the backward direction is (-1, 0) and the
  // result is (0, -1), the right-hand side.
  if (length == 0) {
    dx = -by;
    dy = bx;
    return;
  }
  dx = mx / length;
  dy = my / length;
  // The mean points into the smaller angle between the two directions, which lies outside the
  // material at an inward corner; the sign of the cross product tells the cases apart. At the top
  // right corner of a clockwise square the directions are (-1, 0) and (0, -1), the product is 1,
  // and the diagonal into the square is kept.
  if (bx * fy - by * fx < 0) {
    dx = -dx;
    dy = -dy;
  }
}

uint64_t PositionKey(int32_t x, int32_t y) {
  // Going through uint32 keeps a negative y from spreading its sign bits over the half that holds
  // x, so different positions have different keys.
  return (uint64_t{static_cast<uint32_t>(x)} << 32) | static_cast<uint32_t>(y);
}

}  // namespace

// Sorts a point into one of three places: unconnected points go to the interior reserve, connected
// but held back ones to the border reserve, and the rest count as supports at once. Only connected
// points ask for refinement. The reserves hold bare pointers, so the points must outlive their
// entries there.
void PartCluster::TakeSupportPoint(MSupportPoint* point, const ReinforcementConstants& c) {
  if ((point->ConnectionBits & MSupportPoint::Connected) == 0) {
    InteriorReserve.push_back(point);
    point->CachedDistance = -1.0;
    return;
  }
  RefinementWanted = true;
  if ((point->ConnectionBits & MSupportPoint::HeldBack) != 0) {
    BorderReserve.push_back(point);
    point->CachedDistance = -1.0;
    return;
  }
  // The type has to be set before WeightOf reads it.
  point->ContactType = ContactTypeOf(*point);
  Supports.Add(point, WeightOf(point->ContactType, c));
  Changed = true;
}

// Puts a held back point into service. The caller takes it out of its reserve first, or it could
// be chosen a second time. Unlike UseAddedPoint, it sets neither Removable nor Added.
void PartCluster::UseReservedPoint(MSupportPoint* point, const ReinforcementConstants& c) {
  point->ConnectionBits &= static_cast<uint8_t>(~MSupportPoint::HeldBack);
  point->ContactType = ContactTypeOf(*point);
  Supports.Add(point, WeightOf(point->ContactType, c));
  Changed = true;
}

// Counts a point as an addition of the analysis. The Removable flag is set here, after the point
// has joined the supports, and is what separates it from points taken over by UseReservedPoint.
void PartCluster::UseAddedPoint(MSupportPoint* point, const ReinforcementConstants& c) {
  point->ContactType = ContactTypeOf(*point);
  Supports.Add(point, WeightOf(point->ContactType, c));
  point->Flags |= MSupportPoint::Removable;
  Changed = true;
  Added = true;
}

// Border points take precedence: the interior reserve is used only when no border point is left.
// The point nearest to the section's centroid wins, the first of equals, and squared distances are
// enough for the comparison. With both reserves empty nothing changes.
void PartCluster::UseNearestReservedPoint(const ReinforcementConstants& c) {
  const bool border = !BorderReserve.empty();
  std::vector<MSupportPoint*>& reserve = border ? BorderReserve : InteriorReserve;
  if (reserve.empty()) return;
  std::size_t nearest = 0;
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < reserve.size(); ++i) {
    const double dx = reserve[i]->X - CentroidX, dy = reserve[i]->Y - CentroidY;
    const double d = dx * dx + dy * dy;
    if (d < least) {
      least = d;
      nearest = i;
    }
  }
  MSupportPoint* point = reserve[nearest];
  reserve.erase(reserve.begin() + static_cast<std::ptrdiff_t>(nearest));
  if (border) UseReservedPoint(point, c);
  else UseAddedPoint(point, c);
}

int PartCluster::EvaluateSuction(const ReinforcementConstants& c, double* moment) {
  // The centroid and the capacities are read below, so the supports are brought up to date first.
  Supports.MakeCurrent(c);
  const Vector3& o = Supports.Centroid;
  const double lx = CentroidX - o[0], ly = CentroidY - o[1];
  const double lever = std::sqrt(lx * lx + ly * ly);
  // The suction acts at the section's centroid and turns the part about the supports' centroid.
  // With a suction of 0.5 and an area of 200 the force is 100; a centroid offset of (3, 4) gives a
  // lever of 5 and a moment of 500.
  const double force = c[ReinforcementConstants::Suction] * Area;
  // Horizontal, through the supports' centroid, across the lever.
  Evaluation.Axes.Origin = o;
  // For an offset of (3, 4) the axis is (-0.8, 0.6, 0). A lever of 0 gives a zero axis and no
  // moment, which leaves the decision to the pull test.
  Evaluation.Axes.Axis = lever > 0 ? Vector3{-ly / lever, lx / lever, 0.0} : Vector3{};
  // Tipping is tested first, so a pulled-off result means that the moment was held. Stabilise
  // relies on this to handle the two in separate loops.
  if (Supports.MomentCapacity[0] < force * lever) Evaluation.State = ClusterTipping;
  else if (force > Supports.ForceCapacity) Evaluation.State = ClusterPulledOff;
  else Evaluation.State = ClusterStable;
  if (moment != nullptr) *moment = force * lever;
  return Evaluation.State;
}

RecoaterLoadResult PartCluster::ComputeRecoaterLoad(double z, const Vector3& origin, const Vector3& axis,
                                                    const ReinforcementConstants& c) {
  return sweep_->Compute(Outline, z, origin, axis, c[ReinforcementConstants::Recoater]);
}

// The moment test about one axis (and, with force given, the pull test):
// the state it gives.
int PartCluster::TestAxis(double z, const Vector3& origin, const Vector3& axis, double momentCapacity,
                          const double* forceCapacity, const ReinforcementConstants& c) {
  const RecoaterLoadResult load = ComputeRecoaterLoad(z, origin, axis, c);
  double moment = load.Moment;
  const double gx = CentreOfMass[0] - origin[0], gy = CentreOfMass[1] - origin[1];
  double lever;
  // The exact comparison works because EvaluateWeightAndRecoater inserts the vertical axis as a
  // literal. About that axis the lever is the horizontal distance to the centre of mass, and the
  // recoater's moment is at least its force times the height above the origin.
  if (axis[2] == 1.0) {
    lever = std::sqrt(gx * gx + gy * gy);
    moment = std::max(moment, (z - origin[2]) * load.Force);
  } else {
    // Signed distance from a horizontal axis. For an offset of (3, 4) and the axis (1, 0, 0) it is
    // -4, and the test below uses 4. Mass is already a force in N, so no gravity factor appears.
    lever = gx * axis[1] - gy * axis[0];
  }
  if (momentCapacity < std::fabs(lever) * Mass + moment) return ClusterTipping;
  // Weight and recoater force are combined as perpendicular forces: 3 and 4 make 5. Callers pass a
  // null capacity to run the moment test alone.
  if (forceCapacity != nullptr && std::sqrt(Mass * Mass + load.Force * load.Force) > *forceCapacity) {
    return ClusterPulledOff;
  }
  return ClusterStable;
}

int PartCluster::EvaluateWeightAndRecoater(double z, const ReinforcementConstants& c) {
  Supports.MakeCurrent(c);
  const Vector3 origin = Supports.Centroid;
  // Supports that lack an axis get the vertical one in first place, so the first test always has a
  // usable direction.
  Vector3 axes[3] = {Supports.LacksAxis() ? Vector3{0.0, 0.0, 1.0} : Supports.Axes[0], Supports.Axes[1],
                     Supports.Axes[2]};
  int failing = 0;
  // The pull test does not depend on which axis is examined, so it runs with the first axis only.
  // The other two are tried only while the state is stable, and the first that tips is remembered
  // as the failing one.
  int state = TestAxis(z, origin, axes[0], Supports.MomentCapacity[0], &Supports.ForceCapacity, c);
  for (int k = 1; k < 3 && state == ClusterStable; ++k) {
    if (Supports.DistanceSums[k] == 0) continue;
    if (TestAxis(z, origin, axes[k], Supports.MomentCapacity[k], nullptr, c) == ClusterTipping) {
      state = ClusterTipping;
      failing = k;
    }
  }
  // Each recorded axis points so that the centre of mass lies on its
  // positive side.
  const double gx = CentreOfMass[0] - origin[0], gy = CentreOfMass[1] - origin[1];
  // For an offset of (3, 4) the axis (1, 0, 0) gives -4 and is turned to (-1, 0, 0), which gives
  // 4. A vertical axis gives 0 and stays as it is.
  auto oriented = [&](Vector3 a) {
    if (gx * a[1] - gy * a[0] < 0) a = {-a[0], -a[1], -a[2]};
    return a;
  };
  FailureAxes& result = Evaluation.Axes;
  result.Origin = origin;
  result.Axis = oriented(axes[failing]);
  // The evaluation persists between checks, so old flags are cleared before the remaining nonzero
  // axes are entered in index order. If axis 1 failed, axis 0 becomes the second and axis 2 the
  // third.
  result.HasSecond = result.HasThird = false;
  for (int k = 0; k < 3; ++k) {
    if (k == failing || IsZero(axes[k])) continue;
    if (!result.HasSecond) {
      result.HasSecond = true;
      result.Second = oriented(axes[k]);
    } else {
      result.HasThird = true;
      result.Third = oriented(axes[k]);
    }
  }
  Evaluation.State = state;
  return state;
}

// Adds one point where it has the greatest leverage about the axes of the last evaluation, so an
// evaluation must come first. Sources are tried in order: border reserve, lattice candidates, then
// a new border point. The first source that is not empty decides alone, and false is returned when
// none of its points has positive leverage.
bool PartCluster::AddPointForMoment(Kind kind, uint8_t category, const ReinforcementConstants& c,
                                    QueryContext* context) {
  const FailureAxes& axes = Evaluation.Axes;
  auto leverageOf = [&](const MSupportPoint* p) { return axes.Leverage(p->X, p->Y, p->Z); };
  if (!BorderReserve.empty()) {
    const std::size_t best =
        BestPositive(BorderReserve.size(), [&](std::size_t i) { return leverageOf(BorderReserve[i]); });
    if (best == BorderReserve.size()) return false;
    MSupportPoint* point = BorderReserve[best];
    BorderReserve.erase(BorderReserve.begin() + static_cast<std::ptrdiff_t>(best));
    UseReservedPoint(point, c);
    return true;
  }
  if (Candidates.Count != 0) {
    MSupportPointList::Element* best = nullptr;
    double top = 0.0;
    for (MSupportPointList::Element* e = Candidates.First; e; e = e->Next) {
      const double leverage = leverageOf(&e->Data);
      if (leverage > top) {
        top = leverage;
        best = e;
      }
    }
    if (best == nullptr || best->Data.Island == nullptr) return false;
    // The element itself moves from the cluster's list to the island's, which owns it from now on,
    // while the supports keep only a pointer to its data.
    Candidates.Remove(best);
    best->Data.Island->Points.Append(best);
    MSupportPoint& point = best->Data;
    const bool balancing = kind == Kind::Balancing;
    point.Category = category;
    point.State = MSupportPoint::StateLatticeCandidate;
    point.ConnectionBits &= static_cast<uint8_t>(~MSupportPoint::HeldBack);
    point.Value = 0.0;
    point.StateValues[0] = point.StateValues[1] = -1;
    // All three role flags are cleared before one is set, so nothing from an earlier use of the
    // point remains.
    point.Flags &= static_cast<uint8_t>(~(MSupportPoint::BorderPoint | MSupportPoint::Anchor | MSupportPoint::Removable));
    point.Flags |= balancing ? MSupportPoint::BorderPoint : MSupportPoint::Anchor;
    point.ContactType = balancing ? MSupportPoint::ContactBorder : MSupportPoint::ContactAnchor;
    Supports.Add(&point, WeightOf(point.ContactType, c));
    Changed = true;
    return true;
  }
  // Stabilise passes no context for suction, so new border points are created only against tipping
  // under weight and recoater.
  if (context != nullptr) return AddReachableBorderPoint(kind, category, c, *context);
  return false;
}

bool PartCluster::AddReachableBorderPoint(Kind kind, uint8_t category, const ReinforcementConstants& c,
                                          QueryContext& context) {
  const FailureAxes& axes = Evaluation.Axes;
  const double z = context.LayerZ;
  ReachableBorder border = QueryClusterReachableBorder(context, *this);
  bool ownSection = false;
  if (border.Empty) {
    // Without a reachable border the interior reserve comes next, and the section's own vertices
    // serve only when that reserve is empty too.
    if (!InteriorReserve.empty()) {
      const std::size_t best = BestPositive(InteriorReserve.size(), [&](std::size_t i) {
        return axes.Leverage(InteriorReserve[i]->X, InteriorReserve[i]->Y, InteriorReserve[i]->Z);
      });
      if (best == InteriorReserve.size()) return false;
      MSupportPoint* point = InteriorReserve[best];
      InteriorReserve.erase(InteriorReserve.begin() + static_cast<std::ptrdiff_t>(best));
      UseReservedPoint(point, c);
      return true;
    }
    border.Vertices.swap(border.SectionVertices);
    ownSection = true;
  }
  const double influence = c[ReinforcementConstants::InfluenceRegion];
  std::vector<char> excluded(border.Vertices.size(), 0);
  for (;;) {
    // A vertex within the influence distance of a support scores 0, which spreads the points along
    // the border. The score uses the vertex's own position, while the point is placed from the
    // section vertex it refers to.
    const std::size_t best = BestPositive(border.Vertices.size(), [&](std::size_t i) {
      const ReachableVertex& v = border.Vertices[i];
      if (excluded[i] || !(Supports.DistanceToNearest(v.X, v.Y, z) > influence)) return 0.0;
      return axes.Leverage(v.X, v.Y, z);
    });
    if (best == border.Vertices.size()) return false;
    const ReachableVertex& v = border.Vertices[best];
    double dx, dy;
    MaterialDirection(v.Section, context.RadiusSquared, dx, dy);
    // The point is moved into the material by the beam width: with a beam of 100 and a direction
    // of (0, -1), a vertex at (500, 800) gives (500, 700).
    const int32_t x = Offset(v.Section->X, context.Beam * dx);
    const int32_t y = Offset(v.Section->Y, context.Beam * dy);
    // A vertex far along a section side from the vertex it refers to can
    // stay eligible after a point was placed for it; the same point twice
    // would never end the loop.
    if (Supports.DistanceToNearest(x, y, z) == 0) {
      // Each repeat rules out one more vertex, so the loop ends after at most one pass per vertex.
      excluded[best] = 1;
      continue;
    }
    const bool balancing = kind == Kind::Balancing;
    MSupportPoint& point = v.Island->Points.AppendNew();
    point.X = x;
    point.Y = y;
    point.Z = context.LayerZ;
    point.Category = category;
    point.State = MSupportPoint::StateReachableBorder;
    point.StateByte = 1;
    point.Value = 0.0;
    // The offset by the full radius is stored with the point: a radius of 150 and a direction of
    // (0.6, -0.8) give 90 and -120.
    point.StateValues[0] = TruncateToInt32(dx * context.Radius);
    point.StateValues[1] = TruncateToInt32(dy * context.Radius);
    point.Flags = balancing ? MSupportPoint::BorderPoint : MSupportPoint::Anchor;
    // A point placed from the cluster's own section becomes removable, so Refine may take it out
    // again. One from the reachable border does not.
    if (ownSection) {
      UseAddedPoint(&point, c);
    } else {
      point.ContactType = balancing ? MSupportPoint::ContactBorder : MSupportPoint::ContactAnchor;
      Supports.Add(&point, WeightOf(point.ContactType, c));
      Changed = true;
    }
    return true;
  }
}

// Recomputes a candidate's distance to the nearest support when it is negative, meaning not yet
// known, or when the supports changed. A StateByte above 1 shrinks the distance, so such points
// are chosen later: 3 gives a factor of 2 / 4, and a distance of 10 counts as 5.
void PartCluster::RefreshCandidateDistances(const ReinforcementConstants&) {
  for (MSupportPointList::Element* e = Candidates.First; e; e = e->Next) {
    MSupportPoint& p = e->Data;
    if (!(p.CachedDistance < 0) && !Changed) continue;
    const double scale = p.StateByte > 1 ? 2.0 / (p.StateByte + 1) : 1.0;
    p.CachedDistance = Supports.DistanceToNearest(p.X, p.Y, p.Z) * scale;
  }
  Changed = false;
}

bool PartCluster::AddPointsForSuctionForce(const ReinforcementConstants& c) {
  // The missing force in whole anchors: a force of 100 against a capacity of 70, with 12 per
  // anchor, gives 2.5 and so 3 points.
  const double needed =
      std::ceil((c[ReinforcementConstants::Suction] * Area - Supports.ForceCapacity) / c[ReinforcementConstants::AnchorForce]);
  // A border reserve supplies a single point per call, the one farthest from the supports.
  // Stabilise evaluates again before it asks for another.
  if (!BorderReserve.empty()) {
    const std::size_t best = BestPositive(BorderReserve.size(), [&](std::size_t i) {
      return Supports.DistanceToNearest(BorderReserve[i]->X, BorderReserve[i]->Y, BorderReserve[i]->Z);
    });
    if (best == BorderReserve.size()) return false;
    MSupportPoint* point = BorderReserve[best];
    BorderReserve.erase(BorderReserve.begin() + static_cast<std::ptrdiff_t>(best));
    UseReservedPoint(point, c);
    return true;
  }
  RefreshCandidateDistances(c);
  // At least one (it runs only when the pull fails). The walk below ends
  // when the candidates run out, so a count beyond them changes nothing and
  // is cut to keep the conversion defined.
  const double limit = static_cast<double>(Candidates.Count) + 1.0;
  const uint64_t n = needed >= 1.0 ? static_cast<uint64_t>(std::min(needed, limit)) : 1;
  for (uint64_t added = 0; added < n && !Aborting(); ++added) {
    MSupportPointList::Element* best = nullptr;
    double top = 0.0;
    for (MSupportPointList::Element* e = Candidates.First; e; e = e->Next) {
      if (e->Data.CachedDistance > top) {
        top = e->Data.CachedDistance;
        best = e;
      }
    }
    // Running out of usable candidates reports failure, but the points added so far stay in place.
    if (best == nullptr || best->Data.Island == nullptr) return false;
    Candidates.Remove(best);
    best->Data.Island->Points.Append(best);
    MSupportPoint& point = best->Data;
    point.Flags &= static_cast<uint8_t>(~(MSupportPoint::BorderPoint | MSupportPoint::Removable));
    point.Flags |= MSupportPoint::Anchor;
    point.ConnectionBits &= static_cast<uint8_t>(~MSupportPoint::HeldBack);
    point.Category = MSupportPoint::CategorySuction;
    point.State = MSupportPoint::StateLatticeCandidate;
    point.Value = 0.0;
    point.StateValues[0] = point.StateValues[1] = -1;
    point.ContactType = MSupportPoint::ContactAnchor;
    Supports.Add(&point, WeightOf(MSupportPoint::ContactAnchor, c));
    Changed = true;
    // A new support can only shorten distances, so comparing with this one point keeps the cached
    // values right without another search through all supports. Without the update the next pick
    // could land right beside this one.
    for (MSupportPointList::Element* e = Candidates.First; e; e = e->Next) {
      MSupportPoint& q = e->Data;
      const double ddx = double(q.X) - point.X, ddy = double(q.Y) - point.Y, ddz = double(q.Z) - point.Z;
      const double scale = q.StateByte > 1 ? 2.0 / (q.StateByte + 1) : 1.0;
      const double d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz) * scale;
      if (d < q.CachedDistance) q.CachedDistance = d;
    }
  }
  return true;
}

// Takes removable points out one at a time for as long as the cluster passes both checks without
// them. A point that proves unnecessary goes to the interior reserve and can be used again later.
// The first one that is needed is put back and ends the search.
void PartCluster::Refine(double z, const ReinforcementConstants& c) {
  while (!Aborting()) {
    double weight = 0.0;
    MSupportPoint* point = Supports.RemoveWeakestAddedPoint(Evaluation.Axes, weight);
    if (point == nullptr) break;
    Changed = true;
    // Both checks always run, and their results are kept separately because the second overwrites
    // the state stored by the first.
    const int suction = EvaluateSuction(c);
    const int weightAndRecoater = EvaluateWeightAndRecoater(z, c);
    if (suction == ClusterStable && weightAndRecoater == ClusterStable) {
      InteriorReserve.push_back(point);
      point->CachedDistance = -1.0;
      continue;
    }
    UseAddedPoint(point, c);
    break;
  }
  // The request is cleared even after an abort; TakeSupportPoint raises it again when another
  // connected point arrives.
  RefinementWanted = false;
}

// Runs the checks in a fixed order, suction moment, suction force, then weight and recoater,
// adding points and evaluating again after each addition. Refinement comes last, so that it can
// drop additions which later ones made unnecessary. A shortage of points is recorded in bit 0 of
// InsufficientPoints and still returns true.
bool PartCluster::Stabilise(MReinforcementAnalysisInput& input, double z, const ReinforcementConstants& c,
                            QueryContext& context) {
  if (Supports.Count() == 0) return false;
  int state;
  // Without suction neither loop could find a load to hold, so both are skipped.
  if (c[ReinforcementConstants::Suction] != 0) {
    while (!Aborting() && (state = EvaluateSuction(c)) == ClusterTipping) {
      if (!AddPointForMoment(Kind::Suction, MSupportPoint::CategorySuction, c, nullptr)) {
        input.InsufficientPoints |= 1;
        break;
      }
    }
    while (!Aborting() && (state = EvaluateSuction(c)) == ClusterPulledOff) {
      if (!AddPointsForSuctionForce(c)) {
        input.InsufficientPoints |= 1;
        break;
      }
    }
  }
  while (!Aborting() && (state = EvaluateWeightAndRecoater(z, c)) == ClusterTipping) {
    if (!AddPointForMoment(Kind::Balancing, MSupportPoint::CategoryBalancing, c, &context)) {
      input.InsufficientPoints |= 1;
      break;
    }
  }
  if (RefinementWanted && !Aborting()) Refine(z, c);
  return true;
}

// The reachable border of the checked layer, cut to the cluster's own
// section: vertices of the section keep a reference to themselves (and
// their island), a run of new vertices after one of them hands its first
// vertex that reference, and contours without any reference are dropped.
ReachableBorder QueryClusterReachableBorder(QueryContext& context, const PartCluster& cluster) {
  {
    // The lock covers only the lattice query. The result is in the context's own border
    // afterwards, and the cutting below runs outside the lock.
    std::lock_guard<std::mutex> lock(ReachableBorderQueryMutex());
    context.Reachable.Clear();
    context.Lattice->QueryReachableBorder(context.Reachable, context.LayerZ);
  }
  ReachableBorder result;
  context.Section.Clear();
  std::size_t index = 0;
  // The index must advance with every contour, skipped ones included, because ContourClusters and
  // ContourMap are both read by contour position.
  for (const BorderContour* contour = context.LayerBorder->FirstContour; contour; contour = contour->Next, ++index) {
    if (index >= context.ContourClusters->size() || (*context.ContourClusters)[index] != &cluster) continue;
    if (contour->FirstPoint == nullptr) continue;
    MIslandRecord* island = &context.LayerRecord->Islands[static_cast<std::size_t>(context.LayerRecord->ContourMap[index])];
    // The returned vertices point into this copy, so they stay valid only until the context's
    // section is cleared again.
    BorderContour* copy = context.Section.AddContour();
    copy->CopyFrom(*contour);
    const BorderPoint* p = copy->FirstPoint;
    do {
      result.SectionVertices.push_back({p->X, p->Y, p, island});
      p = p->Next;
    } while (p != copy->FirstPoint);
  }
  // A cluster without a contour on this layer has no vertex to place a point from, whatever the
  // lattice returned.
  if (result.SectionVertices.empty()) {
    result.Empty = context.Reachable.ContourCount == 0;
    return result;
  }
  std::unordered_map<uint64_t, std::size_t> byPosition;
  for (std::size_t i = 0; i < result.SectionVertices.size(); ++i) {
    // When two section vertices share a position, emplace keeps the first.
    byPosition.emplace(PositionKey(result.SectionVertices[i].X, result.SectionVertices[i].Y), i);
  }
  Border cut;
  context.Section.Intersection(context.Reachable, cut);
  // These point into SectionVertices, which must not grow from here on.
  std::vector<const ReachableVertex*> references;
  for (const BorderContour* contour = cut.FirstContour; contour; contour = contour->Next) {
    references.clear();
    const BorderPoint* p = contour->FirstPoint;
    if (p == nullptr) continue;
    bool any = false;
    do {
      const auto found = byPosition.find(PositionKey(p->X, p->Y));
      references.push_back(found == byPosition.end() ? nullptr : &result.SectionVertices[found->second]);
      any = any || references.back() != nullptr;
      p = p->Next;
    } while (p != contour->FirstPoint);
    if (!any) continue;
    result.Empty = false;
    std::size_t i = 0;
    p = contour->FirstPoint;
    do {
      const ReachableVertex* own = references[i];
      // Index 0 looks back to the last vertex because the contour is closed. For a contour A, n1,
      // n2, B with section vertices A and B, the list receives A, n1 referring to A, and B; n2 is
      // left out.
      const ReachableVertex* before = references[i == 0 ? references.size() - 1 : i - 1];
      if (own != nullptr) result.Vertices.push_back({p->X, p->Y, own->Section, own->Island});
      else if (before != nullptr) result.Vertices.push_back({p->X, p->Y, before->Section, before->Island});
      ++i;
      p = p->Next;
    } while (p != contour->FirstPoint);
  }
  return result;
}

}  // namespace Vorpex::detail
