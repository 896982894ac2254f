#pragma once

// The recoater's load on one layer of a part cluster, as the reinforcement
// analysis checks it: the longest chord the recoater meets and the largest
// moment its load along one line can exert about a tipping axis. Lengths
// are internal units (10000 per mm); with the load in N per unit, the force
// is in N and the moment in N units.

#include <cstdint>
#include <vector>

#include "geometry/SymmetricMatrix.h"

namespace Vorpex {

// The outline of a cluster's section at the current layer: every vertex of
// its contours (contour by contour in ring order, a vertex equal to its
// predecessor left out) and one edge per side, joining two vertex entries.
struct ClusterOutline {
  struct Vertex {
    int32_t X, Y;
  };
  struct Edge {
    uint32_t From, To;
  };

  void Clear() {
    Vertices.clear();
    Edges.clear();
  }

  std::vector<Vertex> Vertices;
  std::vector<Edge> Edges;
};

struct RecoaterLoadResult {
  double Moment = 0.0;  // R: recoater load x the largest moment of one line
  double Force = 0.0;   // L: recoater load x the longest chord
};

// Where the lines of the sweep turn, in the layer plane at height z: where
// the axis through origin meets the plane; when the axis lies flat, or that
// point lies beyond 2147483647 in a coordinate, a far point of the axis'
// projected line (x = -2^31, or y = -2^31 when x gives a y beyond
// 1.1 x 2147483647 or the line runs along y).
void RecoaterPivot(double z, const Vector3& origin, const Vector3& axis, double& x, double& y);

// Lines through the pivot, one per vertex direction (directions taken
// modulo half a turn), each meeting the outline edges that it crosses; the
// edges are kept in an active set that changes from one direction to the
// next. Per line: the chord length h (every inside interval of the whole
// line) and, along the ray from the pivot towards each vertex of that
// direction, the moment |g| x the sum over its inside intervals of the
// mean distance from the axis times the interval length. The buffers are
// reused between calls; one thread at a time.
class RecoaterLoadSweep {
 public:
  // recoaterLoad: load per unit length; z: the layer's z; origin and axis
  // (unit) the tipping axis. An empty outline gives 0 and 0.
  RecoaterLoadResult Compute(const ClusterOutline& outline, double z, const Vector3& origin, const Vector3& axis,
                             double recoaterLoad);

 private:
  struct Direction {
    double Key;      // angle of the line, [0, pi)
    double Rx, Ry;   // unit vector along the line, in the upper half plane
    uint8_t Sides;   // bit 0: a vertex lies ahead along (Rx, Ry); bit 1: behind
  };

  void NumberDirections(const ClusterOutline& outline);
  void SortEdges(const ClusterOutline& outline);
  void AddActive(uint32_t edge);
  void RemoveActive(uint32_t edge);
  void CollectCrossings(const ClusterOutline& outline, uint32_t direction);
  double RayMoment(double rx, double ry, double sign, double z, const Vector3& origin, const Vector3& axis);

  double pivotX_ = 0.0, pivotY_ = 0.0;
  std::vector<double> offsetX_, offsetY_;  // vertex - pivot (a vertex at the pivot: (1, 0))
  std::vector<double> keys_;
  std::vector<uint32_t> order_;
  std::vector<uint32_t> number_;  // direction number per vertex
  std::vector<uint8_t> behind_;   // 1: the vertex lies behind the pivot along its direction
  std::vector<Direction> directions_;
  std::vector<uint32_t> startsAt_, startsIndex_;  // edges by the number of their first end (CSR)
  std::vector<uint32_t> endsAt_, endsIndex_;      // by the number of their second end
  std::vector<uint32_t> alongAt_, alongIndex_;    // edges on a line through the pivot
  std::vector<uint32_t> first_, second_;          // per edge: its ends in sweep order
  std::vector<uint32_t> active_;
  std::vector<int64_t> activePosition_;
  std::vector<double> crossings_;
  std::vector<double> rayCrossings_;
};

}  // namespace Vorpex
