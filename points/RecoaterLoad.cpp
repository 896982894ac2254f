#include "points/RecoaterLoad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Vorpex {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kCoordinateLimit = 2147483647.0;
constexpr double kFarCoordinate = -2147483648.0;
constexpr double kFarLineLimit = 2362232011.7;  // 1.1 x 2147483647

// Buckets of `items` by key (0 .. count - 1) in compressed rows: the items of
// key k are values[index[k] .. index[k + 1]), in the order given.
void Bucket(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& items, uint32_t count,
            std::vector<uint32_t>& values, std::vector<uint32_t>& index) {
  index.assign(count + 1, 0);
  for (uint32_t k : keys) ++index[k + 1];
  for (uint32_t k = 0; k < count; ++k) index[k + 1] += index[k];
  values.resize(items.size());
  std::vector<uint32_t> fill(index.begin(), index.end() - 1);
  for (std::size_t i = 0; i < items.size(); ++i) values[fill[keys[i]]++] = items[i];
}

}  // namespace

void RecoaterPivot(double z, const Vector3& origin, const Vector3& axis, double& x, double& y) {
  if (axis[2] != 0) {
    x = origin[0] + (z - origin[2]) * axis[0] / axis[2];
    y = origin[1] + (z - origin[2]) * axis[1] / axis[2];
    if (std::fabs(x) <= kCoordinateLimit && std::fabs(y) <= kCoordinateLimit) return;
  }
  if (axis[0] != 0) {
    x = kFarCoordinate;
    y = origin[1] + (x - origin[0]) * axis[1] / axis[0];
    if (std::fabs(y) <= kFarLineLimit) return;
  }
  y = kFarCoordinate;
  x = axis[1] != 0 ? origin[0] + (y - origin[1]) * axis[0] / axis[1] : origin[0];
}

void RecoaterLoadSweep::NumberDirections(const ClusterOutline& outline) {
  const std::size_t n = outline.Vertices.size();
  offsetX_.resize(n);
  offsetY_.resize(n);
  keys_.resize(n);
  order_.resize(n);
  number_.resize(n);
  behind_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    double dx = outline.Vertices[i].X - pivotX_, dy = outline.Vertices[i].Y - pivotY_;
    if (dx == 0 && dy == 0) dx = 1.0;
    offsetX_[i] = dx;
    offsetY_[i] = dy;
    // A vertex below the pivot counts with the opposite direction.
    bool behind = dy < 0 || (dy == 0 && dx < 0);
    keys_[i] = behind ? std::atan2(-dy, -dx) : std::atan2(dy, dx);
    if (keys_[i] >= kPi) {  // rounded up to a half turn: the same line as 0
      keys_[i] -= kPi;
      behind = !behind;
    }
    behind_[i] = behind ? 1 : 0;
    order_[i] = static_cast<uint32_t>(i);
  }
  std::sort(order_.begin(), order_.end(),
            [&](uint32_t a, uint32_t b) { return keys_[a] < keys_[b] || (keys_[a] == keys_[b] && a < b); });
  directions_.clear();
  for (uint32_t i : order_) {
    const double dx = offsetX_[i], dy = offsetY_[i];
    const bool behind = behind_[i] != 0;
    if (directions_.empty() || directions_.back().Key != keys_[i]) {
      const double length = std::hypot(dx, dy);
      const double sign = behind ? -1.0 : 1.0;
      directions_.push_back({keys_[i], sign * dx / length, sign * dy / length, 0});
    }
    directions_.back().Sides |= behind ? 2 : 1;
    number_[i] = static_cast<uint32_t>(directions_.size() - 1);
  }
}

// Orients every edge so that the line, turning counter-clockwise about the
// pivot, meets its first end first; it crosses the edge for the directions
// from its first end's up to, not including, its second end's (cyclically).
// Which way round is read from the vertex offsets where they are clear (the
// cross product beats the dot product), else from the direction keys with
// the span the dot product allows (below or above a quarter turn), so that
// nearly collinear ends cannot give an edge a range that the keys contradict.
void RecoaterLoadSweep::SortEdges(const ClusterOutline& outline) {
  const std::size_t m = outline.Edges.size();
  first_.resize(m);
  second_.resize(m);
  std::vector<uint32_t> startKeys, endKeys, alongKeys, ranged, along;
  for (std::size_t e = 0; e < m; ++e) {
    const uint32_t u = outline.Edges[e].From, v = outline.Edges[e].To;
    if (number_[u] == number_[v]) {
      alongKeys.push_back(number_[u]);
      along.push_back(static_cast<uint32_t>(e));
      continue;
    }
    const double cross = offsetX_[u] * offsetY_[v] - offsetY_[u] * offsetX_[v];
    const double dot = offsetX_[u] * offsetX_[v] + offsetY_[u] * offsetY_[v];
    bool uFirst;
    if (std::fabs(cross) > std::fabs(dot)) {
      uFirst = cross > 0;
    } else {
      double ccw = keys_[v] - keys_[u];
      if (ccw < 0) ccw += kPi;
      uFirst = dot > 0 ? ccw <= 0.5 * kPi : ccw >= 0.5 * kPi;
    }
    first_[e] = uFirst ? u : v;
    second_[e] = uFirst ? v : u;
    startKeys.push_back(number_[first_[e]]);
    endKeys.push_back(number_[second_[e]]);
    ranged.push_back(static_cast<uint32_t>(e));
  }
  const uint32_t count = static_cast<uint32_t>(directions_.size());
  Bucket(startKeys, ranged, count, startsAt_, startsIndex_);
  Bucket(endKeys, ranged, count, endsAt_, endsIndex_);
  Bucket(alongKeys, along, count, alongAt_, alongIndex_);

  activePosition_.assign(m, -1);
  active_.clear();
  // Edges whose range wraps past the last direction are crossed by the
  // first line already.
  for (uint32_t e : ranged) {
    const uint32_t f = number_[first_[e]], s = number_[second_[e]];
    if (f > s && s > 0) AddActive(e);
  }
}

void RecoaterLoadSweep::AddActive(uint32_t edge) {
  if (activePosition_[edge] >= 0) return;
  activePosition_[edge] = static_cast<int64_t>(active_.size());
  active_.push_back(edge);
}

void RecoaterLoadSweep::RemoveActive(uint32_t edge) {
  const int64_t at = activePosition_[edge];
  if (at < 0) return;
  const uint32_t last = active_.back();
  active_[static_cast<std::size_t>(at)] = last;
  activePosition_[last] = at;
  active_.pop_back();
  activePosition_[edge] = -1;
}

// Signed distances along the direction's unit vector of the line's crossings
// with the active edges (each edge met at its clamped crossing point), and
// both ends of every edge lying along the line; sorted.
void RecoaterLoadSweep::CollectCrossings(const ClusterOutline& outline, uint32_t direction) {
  const double rx = directions_[direction].Rx, ry = directions_[direction].Ry;
  crossings_.clear();
  for (uint32_t e : active_) {
    const uint32_t a = outline.Edges[e].From, b = outline.Edges[e].To;
    const double ax = offsetX_[a], ay = offsetY_[a], bx = offsetX_[b], by = offsetY_[b];
    const double ca = rx * ay - ry * ax, cb = rx * by - ry * bx;
    double t = ca != cb ? ca / (ca - cb) : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double px = ax + t * (bx - ax), py = ay + t * (by - ay);
    crossings_.push_back(px * rx + py * ry);
  }
  for (uint32_t i = alongIndex_[direction]; i < alongIndex_[direction + 1]; ++i) {
    const ClusterOutline::Edge& e = outline.Edges[alongAt_[i]];
    crossings_.push_back(offsetX_[e.From] * rx + offsetY_[e.From] * ry);
    crossings_.push_back(offsetX_[e.To] * rx + offsetY_[e.To] * ry);
  }
  std::sort(crossings_.begin(), crossings_.end());
}

// The moment of the ray from the pivot along sign x (rx, ry), from the
// crossings of its line: |g| x the sum over the ray's inside intervals of
// (d(start) + d(end)) / 2 x length, with d the distance from the axis of a
// point of the ray in the layer plane.
double RecoaterLoadSweep::RayMoment(double rx, double ry, double sign, double z, const Vector3& origin,
                                    const Vector3& axis) {
  const double dirX = sign * rx, dirY = sign * ry;
  rayCrossings_.clear();
  std::size_t behind = 0;
  for (double s : crossings_) {
    const double q = sign * s;
    if (q < 0) ++behind;
    else rayCrossings_.push_back(q);
  }
  if (sign < 0) std::reverse(rayCrossings_.begin(), rayCrossings_.end());

  auto armAt = [&](double q) {
    const Vector3 v{pivotX_ + q * dirX - origin[0], pivotY_ + q * dirY - origin[1], z - origin[2]};
    return Vector3{axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2], axis[0] * v[1] - axis[1] * v[0]};
  };

  bool inside = (behind % 2) == 1;
  double previous = 0.0;
  double previousDistance = SafeNorm3(armAt(0.0));
  double sum = 0.0;
  double farthest = 0.0;
  Vector3 farthestArm{};
  for (double q : rayCrossings_) {
    const Vector3 arm = armAt(q);
    const double d = SafeNorm3(arm);
    if (inside) sum += (previousDistance + d) / 2 * (q - previous);
    inside = !inside;
    previous = q;
    previousDistance = d;
    if (d > farthest) {
      farthest = d;
      farthestArm = arm;
    }
  }
  double g = 1.0;
  if (farthest > 0) {
    const double wx = farthestArm[0] / farthest, wy = farthestArm[1] / farthest;
    g = wx * dirY + wy * dirX;
  }
  return std::fabs(g) * sum;
}

RecoaterLoadResult RecoaterLoadSweep::Compute(const ClusterOutline& outline, double z, const Vector3& origin,
                                              const Vector3& axis, double recoaterLoad) {
  if (outline.Vertices.empty()) return {};
  RecoaterPivot(z, origin, axis, pivotX_, pivotY_);
  NumberDirections(outline);
  SortEdges(outline);

  double longestChord = 0.0;
  double largestMoment = 0.0;
  for (uint32_t k = 0; k < directions_.size(); ++k) {
    for (uint32_t i = endsIndex_[k]; i < endsIndex_[k + 1]; ++i) RemoveActive(endsAt_[i]);
    for (uint32_t i = startsIndex_[k]; i < startsIndex_[k + 1]; ++i) AddActive(startsAt_[i]);
    CollectCrossings(outline, k);

    double chord = 0.0;
    for (std::size_t i = 0; i + 1 < crossings_.size(); i += 2) chord += crossings_[i + 1] - crossings_[i];
    longestChord = std::max(longestChord, chord);

    const Direction& d = directions_[k];
    if (d.Sides & 1) largestMoment = std::max(largestMoment, RayMoment(d.Rx, d.Ry, 1.0, z, origin, axis));
    if (d.Sides & 2) largestMoment = std::max(largestMoment, RayMoment(d.Rx, d.Ry, -1.0, z, origin, axis));
  }
  return {recoaterLoad * largestMoment, recoaterLoad * longestChord};
}

}  // namespace Vorpex
