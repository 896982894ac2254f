/*
 * Builds borders from plain coordinate lists and reads them back as areas, point lists,
 * memberships and text for checks. Contours hang in a list that ends in null, while a contour's
 * points form a closed loop, so point walks stop on returning to the first point and skip a
 * contour without points.
 */
#include "geometry/tests/support/BorderBuilders.h"

#include <sstream>

namespace Vorpex::testing {

BorderContour* AddRing(Border& border, const Ring& ring, bool closed, uintptr_t userBase) {
  BorderContour* c = border.AddContour();
  c->Closed = closed ? 1 : 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    c->AppendPoint(ring[i].first, ring[i].second, userBase ? reinterpret_cast<void*>(userBase + i) : nullptr);
  }
  // Needs the whole ring linked, so it follows the loop; a sum of exactly 0 gives 0.
  c->Orientation = OrientationSum(*c) > 0 ? 1 : 0;
  return c;
}

void MakeBorder(Border& border, const std::vector<Ring>& rings) {
  border.Clear();
  for (const Ring& r : rings) AddRing(border, r);
}

Ring Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }

double OrientationSum(const BorderContour& c) {
  double sum = 0;
  if (const BorderPoint* p = c.FirstPoint) {
    do {
      // Each edge adds twice the signed area between it and the x axis: Box(0, 0, 2, 3) gives 6 *
      // 2 = 12 from its top edge and 0 from the others. Converting to double first avoids integer
      // overflow.
      sum += (double(p->Y) + p->Next->Y) * (double(p->Next->X) - p->X);
      p = p->Next;
    } while (p != c.FirstPoint);
  }
  return sum;
}

double SignedArea(const Border& border) {
  double area = 0;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    if (c->Closed) area += OrientationSum(*c) / 2;
  }
  return area;
}

Ring PointsOf(const BorderContour& c) {
  Ring r;
  if (const BorderPoint* p = c.FirstPoint) {
    do {
      r.push_back({p->X, p->Y});
      p = p->Next;
    } while (p != c.FirstPoint);
  }
  return r;
}

int Classify(const Border& border, double x, double y) {
  bool inside = false;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const int k = c->ClassifyPoint(x, y);
    if (k == 0) return 0;
    // Each containing contour flips the state, so a point within a ring and its hole flips twice
    // and ends as 2.
    if (k == 1) inside = !inside;
  }
  return inside ? 1 : 2;
}

std::string Describe(const Border& border) {
  std::ostringstream out;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    out << (c->Closed ? "closed" : "open") << " o" << int(c->Orientation) << ":";
    for (const auto& [x, y] : PointsOf(*c)) out << " (" << x << "," << y << ")";
    out << "\n";
  }
  return out.str();
}

}  // namespace Vorpex::testing
