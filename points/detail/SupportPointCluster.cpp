/*
 * Keeps ten running weighted sums for a set of support points, so that adding, removing or merging
 * points needs no second pass over the positions. Every change of members clears Valid, and the
 * centroid, axes and capacities then stay stale until MakeCurrent derives them again. The axes
 * come from the sums for three or more points and from the positions for a pair; the capacities
 * come from the members' distances to those axes. FailureAxes scores a position against failed
 * axes, which also picks the point that can best be given up.
 */
#include "points/detail/SupportPointCluster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vorpex::detail {

namespace {

Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

bool IsZero(const Vector3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// v / |v|; the zero vector stays zero.
Vector3 Normalised(const Vector3& v) {
  const double length = SafeNorm3(v);
  // Written as a negated test so that a NaN length returns early too, before the division.
  if (!(length > 0)) return v;
  return {v[0] / length, v[1] / length, v[2] / length};
}

// The eigen routines answer unit vectors, except in one degenerate
// completion; those are scaled, the others kept bit for bit.
Vector3 UnitAxis(const Vector3& v) {
  const double length = SafeNorm3(v);
  if (!(length > 0) || std::fabs(length - 1.0) <= 1e-12) return v;
  return {v[0] / length, v[1] / length, v[2] / length};
}

// For a unit axis, |g| is the distance of the point from the axis line and g[2] the lever arm of a
// vertical force about it. Axis (1, 0, 0) with toOrigin (0, 3, 4) gives g = (0, -4, 3), so 2.5 +
// 1.5 = 4. A zero axis gives 0.
double TermAbout(const Vector3& axis, const Vector3& toOrigin) {
  const Vector3 g = Cross(axis, toOrigin);
  return 0.5 * SafeNorm3(g) + 0.5 * std::fabs(g[2]);
}

}  // namespace

uint8_t ContactTypeOf(const MSupportPoint& point) {
  if ((point.Flags & MSupportPoint::Anchor) != 0) return MSupportPoint::ContactAnchor;
  if ((point.Flags & MSupportPoint::BorderPoint) != 0) return MSupportPoint::ContactBorder;
  return MSupportPoint::ContactInterior;
}

double FailureAxes::Leverage(double x, double y, double z) const {
  const Vector3 toOrigin{Origin[0] - x, Origin[1] - y, Origin[2] - z};
  double leverage = TermAbout(Axis, toOrigin);
  if (HasSecond) leverage += 0.5 * TermAbout(Second, toOrigin);
  if (HasThird) leverage += 0.25 * TermAbout(Third, toOrigin);
  return leverage;
}

// A negative w takes a point out again. A sum added here must also be merged in Absorb.
void SupportPointCluster::AddProducts(const MSupportPoint& p, double w) {
  const double x = p.X, y = p.Y, z = p.Z;
  W += w;
  Sx += w * x;
  Sy += w * y;
  Sz += w * z;
  Sxx += w * x * x;
  Syy += w * y * y;
  Szz += w * z * z;
  Sxy += w * x * y;
  Sxz += w * x * z;
  Syz += w * y * z;
}

void SupportPointCluster::Add(MSupportPoint* point, double weight) {
  AddProducts(*point, weight);
  members_.push_back({point, weight});
  Valid = false;
}

// The sums drop by the weight passed in, not the stored one, so it must equal the weight given to
// Add. A point that is not a member changes nothing, and Valid stays as it is.
void SupportPointCluster::Remove(MSupportPoint* point, double weight) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->Point != point) continue;
    AddProducts(*point, -weight);
    members_.erase(it);
    Valid = false;
    return;
  }
}

// other must be a different cluster, since it is emptied at the end.
void SupportPointCluster::Absorb(SupportPointCluster& other) {
  W += other.W;
  Sx += other.Sx;
  Sy += other.Sy;
  Sz += other.Sz;
  Sxx += other.Sxx;
  Syy += other.Syy;
  Szz += other.Szz;
  Sxy += other.Sxy;
  Sxz += other.Sxz;
  Syz += other.Syz;
  members_.insert(members_.end(), other.members_.begin(), other.members_.end());
  // The derived values move as one set, so axes and capacities still belong together. They matter
  // beyond the next MakeCurrent too: ComputeAxes keeps the axes it finds when it returns early. On
  // equal capacities this cluster keeps its own.
  if (other.MomentCapacity[0] > MomentCapacity[0]) {
    Centroid = other.Centroid;
    for (int k = 0; k < 3; ++k) {
      Axes[k] = other.Axes[k];
      DistanceSums[k] = other.DistanceSums[k];
      MomentCapacity[k] = other.MomentCapacity[k];
    }
    ForceCapacity = other.ForceCapacity;
  }
  other.Reset();
  Valid = false;
}

void SupportPointCluster::Reset() { *this = SupportPointCluster(); }

// The capacities are measured from the centroid and axes, so they come last. Valid does not record
// the constants: a call with other constants returns the old capacities unless the flag was
// cleared.
void SupportPointCluster::MakeCurrent(const ReinforcementConstants& constants) {
  if (Valid) return;
  ComputeCentroid();
  ComputeAxes();
  ComputeCapacities(constants);
  Valid = true;
}

void SupportPointCluster::ComputeCentroid() {
  // Without weight there is no mean; the former centroid stays.
  if (W == 0) return;
  Centroid = {Sx / W, Sy / W, Sz / W};
}

void SupportPointCluster::ComputeAxes() {
  const std::size_t n = members_.size();
  if (n < 2) return;
  if (n == 2) {
    const MSupportPoint& p = *members_[0].Point;
    const MSupportPoint& q = *members_[1].Point;
    const Vector3 a1 = Normalised({double(p.X) - q.X, double(p.Y) - q.Y, double(p.Z) - q.Z});
    // a1 turned a quarter in the plane, hence horizontal. A difference of (0, 3, 4) gives a1 = (0,
    // 0.6, 0.8), a2 = (1, 0, 0) and a third axis (0, -0.8, 0.6). For a vertical pair a2 and the
    // third axis are zero; for coincident points all three are.
    const Vector3 a2 = Normalised({a1[1], -a1[0], 0.0});
    Axes[0] = a1;
    Axes[1] = a2;
    Axes[2] = Normalised(Cross(a2, a1));
    return;
  }
  // Scatter about the weighted mean, not divided by W. Three points of weight 1 at heights 0, 0, 1
  // give czz = 1 - 1/3 = 0.67 and count as one layer; at 0, 0, 10 they give 100 - 33.3 = 66.7 and
  // take the 3x3 path.
  const double cxx = Sxx - Sx * Sx / W, cyy = Syy - Sy * Sy / W, czz = Szz - Sz * Sz / W;
  const double cxy = Sxy - Sx * Sy / W, cxz = Sxz - Sx * Sz / W, cyz = Syz - Sy * Sz / W;
  if (czz < 1) {
    // The points lie in one layer: the planar axes and the vertical.
    MMatrix2x2 m;
    m.Entries[0] = cxx;
    m.Entries[1] = cxy;
    m.Entries[2] = cxy;
    m.Entries[3] = cyy;
    double lambda[2];
    if (!m.Eigenvalues(lambda)) return;
    const int first = std::fabs(lambda[0]) > std::fabs(lambda[1]) ? 0 : 1;
    double e1[2], e2[2];
    if (!m.Eigenvector(e1, lambda[first]) || !m.Eigenvector(e2, lambda[1 - first])) return;
    Axes[0] = {e1[0], e1[1], 0.0};
    Axes[1] = {e2[0], e2[1], 0.0};
    Axes[2] = {0.0, 0.0, 1.0};
    return;
  }
  MMatrix3x3 m;
  const double entries[9] = {cxx, cxy, cxz, cxy, cyy, cyz, cxz, cyz, czz};
  std::copy(entries, entries + 9, m.Entries);
  double lambda[3];
  Vector3 vectors[3];
  if (!m.Eigenvalues(lambda) || !m.Eigenvectors(vectors, lambda)) return;
  // Largest magnitude first, the lowest number on a tie; of the other two
  // the larger, the one two places on (cyclically) on a tie.
  int first = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::fabs(lambda[k]) > std::fabs(lambda[first])) first = k;
  }
  const int next = (first + 1) % 3, afterNext = (first + 2) % 3;
  // With eigenvalues 5, 2, 2: first = 0, the tie makes second = 2, and third = 1.
  const int second = std::fabs(lambda[next]) > std::fabs(lambda[afterNext]) ? next : afterNext;
  const int third = second == next ? afterNext : next;
  Axes[0] = UnitAxis(vectors[first]);
  Axes[1] = UnitAxis(vectors[second]);
  Axes[2] = UnitAxis(vectors[third]);
}

double SupportPointCluster::ForceCapacityOf(const Member& member, const ReinforcementConstants& constants) {
  const uint8_t type = member.Point->ContactType;
  if (type == MSupportPoint::ContactVirtualPlatform) return member.Weight * constants[ReinforcementConstants::BorderForce];
  // The contact type serves as an offset, so the force constants must follow AnchorForce in
  // contact type order. The weight plays no part here.
  return constants[ReinforcementConstants::AnchorForce + type];
}

namespace {

double MomentCapacityOf(const MSupportPoint& point, const ReinforcementConstants& constants) {
  if (point.ContactType == MSupportPoint::ContactVirtualPlatform) return 0.0;
  return constants[ReinforcementConstants::AnchorMoment + point.ContactType];
}

}  // namespace

// Up to two points hold only by their own moment constants, and the third axis gets 0. From three
// on, each point adds force times distance: forces of 10 at distances 2, 2, 0 give 40. Points
// strung along an axis would give almost nothing about it, so the summed moment constants are the
// lower bound for the first two axes.
void SupportPointCluster::ComputeCapacities(const ReinforcementConstants& constants) {
  ForceCapacity = 0.0;
  for (int k = 0; k < 3; ++k) DistanceSums[k] = MomentCapacity[k] = 0.0;
  if (members_.size() <= 2) {
    double moment = 0.0;
    for (const Member& m : members_) {
      ForceCapacity += ForceCapacityOf(m, constants);
      moment += MomentCapacityOf(*m.Point, constants);
    }
    MomentCapacity[0] = MomentCapacity[1] = moment;
    return;
  }
  double floor = 0.0;
  for (const Member& m : members_) {
    const double force = ForceCapacityOf(m, constants);
    ForceCapacity += force;
    const Vector3 toCentroid{Centroid[0] - m.Point->X, Centroid[1] - m.Point->Y, Centroid[2] - m.Point->Z};
    for (int k = 0; k < 3; ++k) {
      if (IsZero(Axes[k])) continue;
      // This length is the distance to the axis line only because the axis is a unit vector.
      const double d = SafeNorm3(Cross(Axes[k], toCentroid));
      DistanceSums[k] += d;
      MomentCapacity[k] += d * force;
    }
    floor += MomentCapacityOf(*m.Point, constants);
  }
  MomentCapacity[0] = std::max(MomentCapacity[0], floor);
  MomentCapacity[1] = std::max(MomentCapacity[1], floor);
}

double SupportPointCluster::DistanceToNearest(double x, double y, double z) const {
  double nearest = std::numeric_limits<double>::max();
  for (const Member& m : members_) {
    const double dx = m.Point->X - x, dy = m.Point->Y - y, dz = m.Point->Z - z;
    nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return nearest;
}

bool SupportPointCluster::LacksAxis() const { return IsZero(Axes[0]); }

// An index equal to the member count means that nothing has been found yet. On null, weight is
// left untouched.
MSupportPoint* SupportPointCluster::RemoveWeakestAddedPoint(const FailureAxes& axes, double& weight) {
  std::size_t weakest = members_.size();
  double least = 0.0;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const MSupportPoint& p = *members_[i].Point;
    if ((p.Flags & MSupportPoint::Removable) == 0) continue;
    const double leverage = axes.Leverage(p.X, p.Y, p.Z);
    if (weakest == members_.size() || leverage < least) {
      weakest = i;
      least = leverage;
    }
  }
  if (weakest == members_.size()) return nullptr;
  // Read before the erase, which shifts later members into this slot. Only the entry goes; the
  // point itself is handed to the caller.
  MSupportPoint* point = members_[weakest].Point;
  weight = members_[weakest].Weight;
  AddProducts(*point, -weight);
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(weakest));
  Valid = false;
  return point;
}

}  // namespace Vorpex::detail
