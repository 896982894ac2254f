#pragma once

// Builders and readers for graph boolean tests: contours as integer lists,
// a target that collects extracted contours, and exact areas.

#include <cstdint>
#include <vector>

#include "geometry/GraphBoolean.h"

namespace Vorpex::graphtest {

struct Pt {
  int32_t X, Y;
};
using Poly = std::vector<Pt>;

struct OutContour {
  bool Closed = true;
  bool Clockwise = false;
  std::vector<Pt> Points;
  std::vector<void*> Data;
};

// Collects extracted contours.
class VectorTarget {
 public:
  explicit VectorTarget(std::vector<OutContour>& out) : Out(&out) {}
  void Clear() { Out->clear(); }
  void BeginContour(bool closed) {
    Out->emplace_back();
    Out->back().Closed = closed;
  }
  void AppendToLastContour(int32_t x, int32_t y, void* datum) {
    Out->back().Points.push_back({x, y});
    Out->back().Data.push_back(datum);
  }
  void SetLastContourOrientation(bool clockwise) { Out->back().Clockwise = clockwise; }

 private:
  std::vector<OutContour>* Out;
};

// Twice the area, positive for clockwise rings (x right, y up).
inline int64_t TwiceClockwiseArea(const std::vector<Pt>& ring) {
  int64_t sum = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Pt& a = ring[i];
    const Pt& b = ring[(i + 1) % ring.size()];
    sum += static_cast<int64_t>(a.X) * b.Y - static_cast<int64_t>(b.X) * a.Y;
  }
  return -sum;
}

inline int64_t TwiceArea(const std::vector<OutContour>& contours) {
  int64_t sum = 0;
  for (const OutContour& c : contours)
    if (c.Closed) sum += TwiceClockwiseArea(c.Points);
  return sum;
}

inline void Load(M2dBoolean& b, const Poly& poly, bool reversed = false, bool closed = true,
                 intptr_t firstDatum = 0) {
  std::vector<GraphContourPoint> pts;
  for (size_t i = 0; i < poly.size(); ++i)
    pts.push_back({poly[i].X, poly[i].Y,
                   firstDatum != 0 ? reinterpret_cast<void*>(firstDatum + static_cast<intptr_t>(i)) : nullptr});
  b.AddContour(pts.data(), pts.size(), closed, reversed);
}

// Clockwise axis-aligned rectangle.
inline Poly Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}
inline Poly Reversed(Poly p) {
  return Poly(p.rbegin(), p.rend());
}

inline std::vector<OutContour> Extract(M2dBoolean& b) {
  std::vector<OutContour> out;
  b.ExtractResult(VectorTarget(out), true);
  return out;
}

// Runs a fresh boolean over the polygons (each optionally reversed) at level.
struct Operand {
  Poly Points;
  bool Reversed = false;
};
inline std::vector<OutContour> RunBoolean(const std::vector<Operand>& operands, int16_t level) {
  M2dBoolean b;
  for (const Operand& o : operands) Load(b, o.Points, o.Reversed);
  b.Run(level);
  return Extract(b);
}

}  // namespace Vorpex::graphtest
