/*
 * Moves a support point towards the area that its contact can share with a window of part borders.
 * Finish drives the work: it prunes the first border to the contour around the point, shrinks the
 * others and stops early when the point already fits one of them. Otherwise it intersects the
 * borders one after another and pulls the point towards the last common area that is not empty, or
 * towards a centroid when the first border offsets to nothing. The containment, nearest-point and
 * centroid helpers all walk contours side by side.
 */
#include "points/detail/ContactWindowSteps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geometry/Offsetter.h"
#include "geometry/UnitScale.h"

namespace Vorpex::detail {

namespace {

struct Vec {
  double X, Y;
};

double Squared(double x, double y) { return x * x + y * y; }

// Calls f(start, end) for every side of every contour, the closing side
// included.
template <class F>
void ForEachSide(const BorderContour& contour, F&& f) {
  const BorderPoint* p = contour.FirstPoint;
  if (!p) return;
  // The points form a ring, so the walk ends on returning to FirstPoint; a contour of one point
  // gives one side of zero length.
  do {
    f(*p, *p->Next);
    p = p->Next;
  } while (p != contour.FirstPoint);
}

template <class F>
void ForEachSide(const Border& border, F&& f) {
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) ForEachSide(*c, f);
}

// Nearest point of one side (start s, vector d) to p: s itself, and the foot
// of the perpendicular when its parameter lies in [0, 1].
struct Nearest {
  double X = 0, Y = 0, D2 = DBL_MAX;
  bool Found = false;

  void Offer(double x, double y, double px, double py) {
    const double d2 = Squared(x - px, y - py);
    // Strictly smaller, so the first of several equally near points is kept.
    if (!Found || d2 < D2) {
      X = x;
      Y = y;
      D2 = d2;
      Found = true;
    }
  }
  void OfferSide(const BorderPoint& a, const BorderPoint& b, double px, double py) {
    const double sx = a.X, sy = a.Y;
    const double dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
    Offer(sx, sy, px, py);
    const double dd = dx * dx + dy * dy;
    // A side of zero length would divide by zero, and its start is already offered. The end b
    // needs no offer of its own, being the start of the next side.
    if (dd == 0) return;
    const double t = ((px - sx) * dx + (py - sy) * dy) / dd;
    if (t >= 0 && t <= 1) Offer(sx + t * dx, sy + t * dy, px, py);
  }
};

// One side's contribution to the crossing test; true when the point lies on
// the side.
bool CrossingStep(const BorderPoint& a, const BorderPoint& b, int32_t x, int32_t y, int& crossings) {
  const double px = x, py = y;
  if (a.Y == b.Y) {
    return py == a.Y && (double(b.X) - px) * (double(a.X) - px) <= 0;
  }
  const BorderPoint& low = a.Y < b.Y ? a : b;
  const BorderPoint& high = a.Y < b.Y ? b : a;
  // Half-open in y: a corner where the contour passes through the row counts once, a valley twice
  // and a peak not at all, which keeps the parity right.
  if (py < low.Y || py >= high.Y) return false;
  const double xc = ((py - low.Y) / (double(high.Y) - low.Y)) * (double(high.X) - low.X) + low.X + 0.5;
  // For the side (0,0) to (10,4) and y = 1, xc is 2.5 + 0.5 = 3. Then x = 3 is on the side, x = 5
  // counts a crossing to its left, and x = 2 counts none.
  const int64_t crossing = static_cast<int64_t>(xc);
  if (crossing == x) return true;
  if (crossing < x) ++crossings;
  return false;
}

// The crossing of the line through o with direction d and the side s -> s + v
// (both ends when the side lies on the line), offered to `take`.
template <class F>
void LineCrossings(Vec o, Vec d, const BorderPoint& a, const BorderPoint& b, F&& take) {
  const Vec s{double(a.X), double(a.Y)};
  const Vec v{double(b.X) - a.X, double(b.Y) - a.Y};
  // The cross product of both directions, zero when they are parallel. Only t, the position along
  // the side, is bounded; crossings behind o are offered too, so a caller that wants one direction
  // must filter them.
  const double det = d.X * v.Y - d.Y * v.X;
  if (det != 0) {
    const double t = ((o.Y - s.Y) * d.X - (o.X - s.X) * d.Y) / det;
    if (t >= 0 && t <= 1) take(Vec{s.X + t * v.X, s.Y + t * v.Y});
  } else if (v.X != 0 && s.Y + (o.X - s.X) * v.Y / v.X == o.Y) {
    take(s);
    take(Vec{double(b.X), double(b.Y)});
  }
}

void MoveTo(MSupportPoint& point, double x, double y) {
  point.X = TruncateToInt32(x);
  point.Y = TruncateToInt32(y);
}

}  // namespace

void CentroidSums::Add(const BorderContour& contour) {
  ForEachSide(contour, [this](const BorderPoint& p, const BorderPoint& q) {
    // Positive for clockwise contours, so holes subtract. A sums to twice the area, hence the
    // centroid is Sx / (3 A): the clockwise square from (0,0) to (2,2) gives A = 8, Sx = 24 and x
    // = 1.
    const double c = static_cast<double>(int64_t{q.X} * p.Y - int64_t{p.X} * q.Y);
    A += c;
    Sx += (double(p.X) + q.X) * c;
    Sy += (double(p.Y) + q.Y) * c;
  });
}

void CentroidSums::Add(const Border& border) {
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) Add(*c);
}

bool BorderContainsPoint(const Border& border, int32_t x, int32_t y) {
  int crossings = 0;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    const BorderPoint* p = c->FirstPoint;
    if (!p) continue;
    do {
      if (CrossingStep(*p, *p->Next, x, y, crossings)) return true;
      p = p->Next;
    } while (p != c->FirstPoint);
  }
  // The crossings of all contours share one count, so a point in a hole crosses outer contour and
  // hole and comes out even, that is outside.
  return (crossings & 1) != 0;
}

bool ContourContainsPoint(const BorderContour& contour, int32_t x, int32_t y) {
  int crossings = 0;
  const double px = x, py = y;
  const BorderPoint* p = contour.FirstPoint;
  if (!p) return false;
  do {
    const BorderPoint& a = *p;
    const BorderPoint& b = *p->Next;
    // Points less than one unit from a sloped side count as contained. The widened y range skips
    // sides too far away for that, and unequal Y keeps the division below from zero.
    if (a.Y != b.Y && py >= std::min(a.Y, b.Y) - 1.0 && py <= std::max(a.Y, b.Y) + 1.0) {
      const double dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
      const double t = ((px - a.X) * dx + (py - a.Y) * dy) / (dx * dx + dy * dy);
      double d2;
      if (t >= 0 && t <= 1) {
        d2 = Squared(a.X + t * dx - px, a.Y + t * dy - py);
      } else {
        d2 = std::min(Squared(a.X - px, a.Y - py), Squared(b.X - px, b.Y - py));
      }
      if (d2 < 1) return true;
    }
    if (CrossingStep(a, b, x, y, crossings)) return true;
    p = p->Next;
  } while (p != contour.FirstPoint);
  return (crossings & 1) != 0;
}

bool NearestBorderPoint(const Border& border, double px, double py, double& nx, double& ny, double& d2) {
  Nearest best;
  ForEachSide(border, [&](const BorderPoint& a, const BorderPoint& b) { best.OfferSide(a, b, px, py); });
  if (!best.Found) return false;
  nx = best.X;
  ny = best.Y;
  d2 = best.D2;
  return true;
}

void SnapToNearestBorderPoint(MSupportPoint& point, const Border& border) {
  double x, y, d2;
  if (NearestBorderPoint(border, point.X, point.Y, x, y, d2)) MoveTo(point, x, y);
}

// Frees the contour, so a loop over the border must fetch Next before calling this.
void DeleteContour(Border& border, BorderContour* contour) {
  if (contour->Prev) contour->Prev->Next = contour->Next; else border.FirstContour = contour->Next;
  if (contour->Next) contour->Next->Prev = contour->Prev; else border.LastContour = contour->Prev;
  --border.ContourCount;
  delete contour;
}

void BuildWindowEdges(const Border& border, std::vector<WindowEdge>& edges) {
  edges.clear();
  ForEachSide(border, [&edges](const BorderPoint& p, const BorderPoint& q) {
    // Each edge is stored lower end first, with the flag telling whether the side ran that way:
    // (5,9) to (2,3) becomes 2, 3, 5, 9, false. A horizontal side counts as true.
    if (p.Y <= q.Y) {
      edges.push_back({double(p.X), double(p.Y), double(q.X), double(q.Y), true});
    } else {
      edges.push_back({double(q.X), double(q.Y), double(p.X), double(p.Y), false});
    }
  });
  std::stable_sort(edges.begin(), edges.end(), [](const WindowEdge& a, const WindowEdge& b) { return a.Y0 < b.Y0; });
}

// ---- settling one entry ----

void ContactWindowEntry::KeepContainingContour() {
  Border& b0 = Borders[0];
  int outer = 0;
  for (const BorderContour* c = b0.FirstContour; c; c = c->Next) outer += c->Orientation ? 1 : 0;
  // A single outer contour stays with its holes, even when it does not contain the point.
  if (outer <= 1) return;
  const int32_t x = Point->X, y = Point->Y;
  BorderContour* kept = nullptr;
  for (BorderContour* c = b0.FirstContour; c;) {
    BorderContour* next = c->Next;
    if (c->Orientation) {
      if (!ContourContainsPoint(*c, x, y)) {
        DeleteContour(b0, c);
      } else if (!kept) {
        kept = c;
      } else if (kept->ClassifyPoint(c->FirstPoint->X, c->FirstPoint->Y) == 2) {
        // Both contours contain the point, so one that starts outside the kept one (result 2) must
        // surround it.
        DeleteContour(b0, c);
      } else {
        // The later contour lies inside the kept one: the innermost wins.
        DeleteContour(b0, kept);
        kept = c;
      }
    }
    c = next;
  }
  // Holes need a second pass, because they can be judged only once the kept contour is final.
  for (BorderContour* c = b0.FirstContour; c;) {
    BorderContour* next = c->Next;
    // Without a containing outer contour the holes go too, so that the
    // point stays where it is, as for a section without holes.
    if (!c->Orientation && (!kept || !c->FirstPoint || kept->ClassifyPoint(c->FirstPoint->X, c->FirstPoint->Y) == 2)) {
      DeleteContour(b0, c);
    }
    c = next;
  }
}

void ContactWindowEntry::PullIntoArea(const Border& area, int32_t a) {
  const double px = Point->X, py = Point->Y;
  Nearest nearest;
  CentroidSums sums;
  ForEachSide(area, [&](const BorderPoint& s, const BorderPoint& e) { nearest.OfferSide(s, e, px, py); });
  if (!nearest.Found) return;
  sums.Add(area);

  Vec o{px, py};
  Vec r{nearest.X, nearest.Y};
  double best = nearest.D2;
  if (nearest.D2 < 1) {
    // On the boundary: look along the line towards the area's centroid.
    o = r;
    const Vec d{sums.Sx / (3 * sums.A) - o.X, sums.Sy / (3 * sums.A) - o.Y};
    best = DBL_MAX;
    ForEachSide(area, [&](const BorderPoint& s, const BorderPoint& e) {
      LineCrossings(o, d, s, e, [&](Vec x) {
        const double d2 = Squared(x.X - o.X, x.Y - o.Y);
        // The lower bound skips the crossing at o itself. If no other is found, r stays at o and
        // the point lands on the boundary.
        if (d2 > 1 && d2 < best) {
          r = x;
          best = d2;
        }
      });
    });
  }
  // With a = 100 the limit is 11000: a target 104 away (10816) is taken whole, while one 200 away
  // gets scale 0.5 and the point moves 100.
  const double limit = static_cast<double>(int64_t{a} * (int64_t{a} + 10));
  if (limit > best) {
    MoveTo(*Point, r.X, r.Y);
  } else {
    const double scale = a / std::sqrt(best);
    MoveTo(*Point, o.X + (r.X - o.X) * scale, o.Y + (r.Y - o.Y) * scale);
  }
}

void ContactWindowEntry::MoveTowardCentroid(const CentroidSums& sums) {
  const Vec p{double(Point->X), double(Point->Y)};
  const Vec g{sums.Sx / (3 * sums.A), sums.Sy / (3 * sums.A)};
  const Vec d{g.X - p.X, g.Y - p.Y};
  bool found = false;
  Vec r{0, 0};
  double best = DBL_MAX;
  ForEachSide(Borders[0], [&](const BorderPoint& s, const BorderPoint& e) {
    LineCrossings(p, d, s, e, [&](Vec x) {
      const double d2 = Squared(x.X - p.X, x.Y - p.Y);
      // Keeps only crossings ahead of the point, and not the one it may be sitting on.
      if ((x.X - p.X) * d.X >= 0 && d2 > 1 && d2 < best) {
        r = x;
        best = d2;
        found = true;
      }
    });
  });
  if (!found) return;
  // Whichever comes first wins: with the centroid 50 away and the crossing 30 away, 900 is below
  // 2500 and the point stops at the crossing.
  if (best > Squared(d.X, d.Y)) {
    MoveTo(*Point, g.X, g.Y);
  } else {
    MoveTo(*Point, r.X, r.Y);
  }
}

void ContactWindowEntry::Finish(int32_t xyOffset, int32_t beamDiameter, M2dOffsetter& offsetter) {
  const uint64_t w = Borders.size();
  // Half of contact width plus beam, summed in 64 bits: 4000 and 1000 give 2500.
  const int64_t r64 = (int64_t{Point->ContactWidth} + beamDiameter) / 2;
  const int32_t r = static_cast<int32_t>(std::clamp<int64_t>(r64, INT32_MIN, INT32_MAX));

  KeepContainingContour();
  if (Borders[0].ContourCount == 0) return;
  // Shrinks each border above the first by r, in place; the intersections further down rely on it.
  // Borders must hold at least one entry, or w - 1 wraps around.
  for (uint64_t i = w - 1; i >= 1; --i) {
    OffsetBorder(Borders[i], Borders[i], r);
    // The contact disc fits inside the part in this layer: the point stays.
    if (BorderContainsPoint(Borders[i], Point->X, Point->Y)) return;
  }

  offsetter.SetInput(Borders[0]);
  offsetter.Offset(xyOffset);
  Border result;
  result.CopyFrom(*offsetter.Output);
  // When the offset by xyOffset leaves nothing, the contact radius is tried instead; only if that
  // fails too does the centroid decide.
  if (result.ContourCount == 0) OffsetBorder(Borders[0], result, r);
  if (result.ContourCount == 0) {
    CentroidSums sums;
    for (const Border& b : Borders) sums.Add(b);
    MoveTowardCentroid(sums);
    return;
  }
  Borders[0].CopyFrom(result);
  // Borders[i] becomes the area common to borders 0 to i. When it comes out empty, Borders[i - 1]
  // still holds the last common area, and the point is pulled towards that.
  for (uint64_t i = 1; i < w; ++i) {
    Borders[i - 1].Intersection(Borders[i], Borders[i]);
    if (Borders[i].ContourCount == 0) {
      PullIntoArea(Borders[i - 1], xyOffset);
      return;
    }
  }
  PullIntoArea(Borders[w - 1], xyOffset);
}

}  // namespace Vorpex::detail
