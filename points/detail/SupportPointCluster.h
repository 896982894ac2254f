#pragma once

// The supports of one part cluster as the stability checks see them: weighted
// sums of their positions, their centroid and principal axes, and what they
// can hold about each axis.

#include <cstdint>
#include <vector>

#include "geometry/SymmetricMatrix.h"
#include "mesh/IslandRecords.h"
#include "points/ReinforcementAnalysis.h"

namespace Vorpex::detail {

// Contact type of a point by its flags: Anchor 0, else BorderPoint 1, else 2.
uint8_t ContactTypeOf(const MSupportPoint& point);

// The axes a check failed about, and how much a new point at P would help.
struct FailureAxes {
  Vector3 Origin{};  // the supports' centroid
  Vector3 Axis{};    // the failing axis (unit, or zero)
  bool HasSecond = false;
  bool HasThird = false;
  Vector3 Second{};
  Vector3 Third{};

  // With g = Axis x (Origin - P): |g| / 2 + |g.z| / 2, plus half of the same
  // term for the second axis and a quarter of it for the third, when present.
  double Leverage(double x, double y, double z) const;
};

class SupportPointCluster {
 public:
  struct Member {
    MSupportPoint* Point;
    double Weight;
  };

  // Adds or subtracts the weight and its nine products and links or unlinks
  // the point (Remove unlinks its first entry). Both clear the valid flag.
  void Add(MSupportPoint* point, double weight);
  void Remove(MSupportPoint* point, double weight);
  // Adds other's sums and points (other is emptied), and takes over its
  // centroid, axes and capacities when its first moment capacity is the
  // greater.
  void Absorb(SupportPointCluster& other);
  // Empty sums, no points, zero axes and capacities.
  void Reset();

  // Centroid, axes and capacities made current when the valid flag is clear.
  void MakeCurrent(const ReinforcementConstants& constants);
  // Centroid := the weighted means of the positions.
  void ComputeCentroid();
  // Principal axes of the points about the centroid (see the .cpp); a failed
  // eigen solution, and fewer than two points, leave the axes as they were.
  void ComputeAxes();
  // Force capacity and the moment capacity about each axis.
  void ComputeCapacities(const ReinforcementConstants& constants);

  // Smallest Euclidean distance from (x, y, z) to a point; the largest
  // double when there is none.
  double DistanceToNearest(double x, double y, double z) const;
  // Axis 1 is the zero vector.
  bool LacksAxis() const;
  // Removes the removable point (Flags bit 3) of least leverage about axes
  // (the first of equals) and returns it with its weight; null when there is
  // none.
  MSupportPoint* RemoveWeakestAddedPoint(const FailureAxes& axes, double& weight);

  // Force capacity of one member: its contact type's constant; for a
  // virtual platform support, the platform capacity of the island it was
  // made for, t / 4 x the border force capacity, which is its weight times
  // that constant. Kept per point, so that clusters that merge keep the
  // capacity of each platform island.
  static double ForceCapacityOf(const Member& member, const ReinforcementConstants& constants);

  std::size_t Count() const { return members_.size(); }
  const std::vector<Member>& Members() const { return members_; }

  // Weighted sums: W, then x, y, z, then x^2, y^2, z^2, xy, xz, yz.
  double W = 0.0;
  double Sx = 0.0, Sy = 0.0, Sz = 0.0;
  double Sxx = 0.0, Syy = 0.0, Szz = 0.0, Sxy = 0.0, Sxz = 0.0, Syz = 0.0;

  Vector3 Centroid{};
  Vector3 Axes[3] = {};         // unit vectors; an absent axis is zero
  double DistanceSums[3] = {};  // summed distance of the points from each axis line
  double MomentCapacity[3] = {};
  double ForceCapacity = 0.0;
  bool Valid = false;

 private:
  void AddProducts(const MSupportPoint& p, double weight);
  std::vector<Member> members_;
};

}  // namespace Vorpex::detail
