#pragma once

// Reference side of differential tests: seeded integer polygons and Clipper
// 6.4 runs in this engine's orientation (clockwise rings count +1). Header
// only: test programs that include it link polyclipping.

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/tests/support/BorderBuilders.h"

namespace Vorpex::testing {

using Rings = std::vector<Ring>;

// Deterministic generator: the same inputs on every standard library.
struct Rng {
  std::mt19937_64 engine;
  explicit Rng(uint64_t seed) : engine(seed) {}
  int32_t Int(int32_t lo, int32_t hi) { return lo + int32_t(engine() % uint64_t(int64_t(hi) - lo + 1)); }
  double Unit() { return double(engine() >> 11) / double(uint64_t(1) << 53); }
};

inline Ring RandomRing(Rng& rng, int n, int32_t lo, int32_t hi) {
  Ring r;
  for (int i = 0; i < n; ++i) r.push_back({rng.Int(lo, hi), rng.Int(lo, hi)});
  return r;
}

inline Ring Star(Rng& rng, int32_t cx, int32_t cy, int32_t radius, int n) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double angle = -2 * M_PI * (i + 0.8 * rng.Unit()) / n;  // clockwise
    const double rad = radius * (0.3 + 0.7 * rng.Unit());
    r.push_back({cx + int32_t(std::lround(rad * std::cos(angle))), cy + int32_t(std::lround(rad * std::sin(angle)))});
  }
  return r;
}

inline Ring Reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

inline ClipperLib::Paths ToPaths(const Rings& rings) {
  ClipperLib::Paths paths;
  for (const Ring& r : rings) {
    ClipperLib::Path p;
    for (const auto& [x, y] : r) p.push_back(ClipperLib::IntPoint(x, y));
    paths.push_back(p);
  }
  return paths;
}

// Clipper counts counter-clockwise rings +1, we count clockwise rings +1, so
// Clipper's negative fill is our winding >= 1.
inline ClipperLib::Paths ClipperRun(ClipperLib::ClipType type, const ClipperLib::Paths& a,
                                    const ClipperLib::Paths* b) {
  ClipperLib::Clipper c;
  c.AddPaths(a, ClipperLib::ptSubject, true);
  if (b != nullptr) c.AddPaths(*b, ClipperLib::ptClip, true);
  ClipperLib::Paths out;
  c.Execute(type, out, ClipperLib::pftNegative, ClipperLib::pftNegative);
  return out;
}

// Net area of Clipper's result; its outer rings come out positive, as ours.
inline double ClipperArea(const ClipperLib::Paths& paths) {
  double a = 0;
  for (const ClipperLib::Path& p : paths) a += ClipperLib::Area(p);
  return a;
}

// A clean region (winding 0 or 1, outer rings clockwise) from raw rings.
inline Rings Clean(const Rings& rings) {
  Rings out;
  for (const ClipperLib::Path& p : ClipperRun(ClipperLib::ctUnion, ToPaths(rings), nullptr)) {
    Ring r;
    for (auto it = p.rbegin(); it != p.rend(); ++it) r.push_back({int32_t(it->X), int32_t(it->Y)});
    out.push_back(r);
  }
  return out;
}

}  // namespace Vorpex::testing
