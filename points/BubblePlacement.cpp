// Placing bubbles along contours (seeds at sharp corners and chain ends,
// evenly spaced bubbles between them) and the interior region whose rings
// carry the interior bubbles.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "geometry/Offsetter.h"
#include "geometry/UnitScale.h"
#include "points/BubbleFiller.h"
#include "points/detail/BubbleGeometry.h"

namespace Vorpex {

using detail::ContourLength;
using detail::Distance;
using detail::EdgeLength;
using detail::HasSide;

namespace {

// The position at `distance` after (forward) or before v along the contour,
// interpolated on the side where the distance ends, and the point that side
// starts at. An open contour's walk stops at its ends.
void PointAlong(const BorderContour& c, BorderPoint* v, double distance, bool forward, double& x, double& y,
                BorderPoint** side = nullptr) {
  BorderPoint* cur = v;
  double remaining = distance;
  for (uint32_t n = 0; n <= c.PointCount; ++n) {
    BorderPoint* next;
    if (forward) {
      if (!HasSide(c, cur)) break;
      next = cur->Next;
    } else {
      if (!c.Closed && cur == c.FirstPoint) break;
      next = cur->Prev;
    }
    const double length = Distance(cur, next);
    if (remaining <= length && length > 0) {
      const double t = remaining / length;
      x = cur->X + t * (double(next->X) - cur->X);
      y = cur->Y + t * (double(next->Y) - cur->Y);
      if (side) *side = forward ? cur : next;
      return;
    }
    remaining -= length;
    cur = next;
  }
  x = cur->X;
  y = cur->Y;
  if (side) *side = cur;
}

// Length along the contour from u forward to w; once around a closed
// contour when u is w; an open contour's walk ends at its last point.
double LengthBetween(const BorderContour& c, const BorderPoint* u, const BorderPoint* w) {
  double length = 0;
  const BorderPoint* p = u;
  do {
    if (!HasSide(c, p)) break;
    length += EdgeLength(p);
    p = p->Next;
  } while (p != w);
  return length;
}

int64_t FirstTag(const BorderContour& c, bool positiveOnly) {
  if (const BorderPoint* p = c.FirstPoint) {
    do {
      const int64_t t = TagOf(p);
      if (positiveOnly ? t > 0 : t != 0) return t;
      p = p->Next;
    } while (p != c.FirstPoint);
  }
  return 0;
}

// The island tag of a contour of L minus P whose points carry the tags of
// the layer's contours (0 on the carried area's boundary).
int64_t ContourTag(const BorderContour& c) {
  int64_t d = FirstTag(c, false);
  if (d < 0) {
    if (const int64_t positive = FirstTag(c, true)) d = positive;
  }
  if (d <= 0) return d;
  bool other = false;
  const BorderPoint* p = c.FirstPoint;
  do {
    other = other || (TagOf(p) > 0 && TagOf(p) != d);
    p = p->Next;
  } while (p != c.FirstPoint);
  if (!other) return d;
  // Tags of several outer contours: the one most points carry (the first
  // met on equal counts).
  std::vector<std::pair<int64_t, uint64_t>> counts;
  do {
    const int64_t t = TagOf(p);
    if (t != 0) {
      auto it = std::find_if(counts.begin(), counts.end(), [t](const auto& e) { return e.first == t; });
      if (it == counts.end()) counts.emplace_back(t, 1); else ++it->second;
    }
    p = p->Next;
  } while (p != c.FirstPoint);
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return best->first;
}

void TagContour(BorderContour& c, int64_t tag) {
  SetContourValue(&c, tag);
  if (BorderPoint* p = c.FirstPoint) {
    do {
      p->User = TagValue(tag);
      p = p->Next;
    } while (p != c.FirstPoint);
  }
}

bool AllUntagged(const BorderContour& c) { return FirstTag(c, false) == 0; }

double AbsoluteArea(const BorderContour& c) {
  double sum = 0;
  if (const BorderPoint* p = c.FirstPoint) {
    do {
      sum += (double(p->Y) + p->Next->Y) * (double(p->Next->X) - p->X);
      p = p->Next;
    } while (p != c.FirstPoint);
  }
  return std::fabs(sum) / 2;
}

}  // namespace

void MBubblePackingPointFiller::PlaceAlongContours(BorderContour* first, int32_t radius, int32_t spacing) {
  for (BorderContour* c = first; c; c = c->Next) {
    if (!c->FirstPoint) continue;
    const std::vector<MDiffusionBubble*> seeds = PlaceSeeds(*c, radius);
    if (seeds.empty()) {
      // A closed contour without seeds: one bubble at its first point, the
      // rest spaced once around.
      MDiffusionBubble* start = AddBubble(c->FirstPoint->X, c->FirstPoint->Y, radius, c->FirstPoint, nullptr);
      PlaceBetween(*c, c->FirstPoint, c->FirstPoint, radius, spacing, start);
      continue;
    }
    for (std::size_t i = 0; i + 1 < seeds.size(); ++i) {
      PlaceBetween(*c, seeds[i]->Point, seeds[i + 1]->Point, radius, spacing, seeds[i]);
    }
    if (c->Closed) PlaceBetween(*c, seeds.back()->Point, seeds.front()->Point, radius, spacing, seeds.back());
  }
}

std::vector<MBubblePackingPointFiller::MDiffusionBubble*> MBubblePackingPointFiller::PlaceSeeds(BorderContour& c,
                                                                                              int32_t radius) {
  struct Seed {
    int32_t X, Y;
    BorderPoint* Point;
    double Priority;
    uint8_t Fixed;
  };
  std::vector<MDiffusionBubble*> out;
  BorderPoint* first = c.FirstPoint;
  if (!first) return out;
  BorderPoint* last = first->Prev;
  const double r = radius, total = ContourLength(c);
  std::vector<Seed> seeds;
  if (!c.Closed) seeds.push_back({first->X, first->Y, first, DBL_MAX, 1});
  if (total > 3 * r) {
    double walked = 0;
    BorderPoint* v = first;
    do {
      if (c.Closed || v != first) walked += Distance(v->Prev, v);
      double bx, by, fx, fy;
      PointAlong(c, v, r, false, bx, by);
      PointAlong(c, v, r, true, fx, fy);
      const double ax = bx - v->X, ay = by - v->Y, cx = fx - v->X, cy = fy - v->Y;
      if (ax * cy - ay * cx > 0) {
        // The circle of radius r through both points, centred on the right
        // of the chord; v outside it is a corner sharper than that arc.
        const double dx = fx - bx, dy = fy - by, chord = std::sqrt(dx * dx + dy * dy);
        const double k = std::sqrt(std::max(0.0, r * r - chord * chord / 4));
        const double mx = (bx + fx) / 2 + k * dy / chord, my = (by + fy) / 2 - k * dx / chord;
        const double s = (mx - v->X) * (mx - v->X) + (my - v->Y) * (my - v->Y);
        if (r * r < s) {
          if (seeds.empty() || walked >= 2 * r) {
            seeds.push_back({v->X, v->Y, v, s, 1});
            walked = 0;
          } else if (s > seeds.back().Priority) {
            seeds.back() = {v->X, v->Y, v, s, 1};
            walked = 0;
          }
        }
      }
      v = v->Next;
    } while (v != (c.Closed ? first : last));
    if (!c.Closed) {
      if (seeds.size() > 1 && Distance(seeds.back().X, seeds.back().Y, last->X, last->Y) < r) {
        seeds.back() = {last->X, last->Y, last, DBL_MAX, 1};
      } else {
        seeds.push_back({last->X, last->Y, last, DBL_MAX, 1});
      }
    }
  } else if (!c.Closed) {
    // A short chain: its one seed in its middle.
    double x, y;
    BorderPoint* side = nullptr;
    PointAlong(c, last, total / 2, false, x, y, &side);
    seeds.front().X = detail::RoundHalfUp(x);
    seeds.front().Y = detail::RoundHalfUp(y);
    seeds.front().Point = side;
  }
  if (c.Closed && !seeds.empty() && LengthBetween(c, seeds.back().Point, seeds.front().Point) < 2 * r) {
    Seed& lower = seeds.back().Priority < seeds.front().Priority ? seeds.back() : seeds.front();
    lower.Fixed = 0;
  }
  for (const Seed& s : seeds) {
    MDiffusionBubble* b = AddBubble(s.X, s.Y, radius, s.Point, nullptr);
    b->Fixed = s.Fixed;
    b->Kept = 1;
    b->Priority = s.Priority;
    out.push_back(b);
  }
  return out;
}

void MBubblePackingPointFiller::PlaceBetween(BorderContour& c, BorderPoint* u, BorderPoint* w, int32_t radius,
                                             int32_t spacing, MDiffusionBubble* q) {
  if (c.PointCount < 2 || spacing <= 0) return;
  const double total = LengthBetween(c, u, w);
  const double k = std::ceil(total / spacing);
  if (k <= 1) return;
  // One per cent of a step longer than total / k: k - 1 bubbles, none on w.
  const double step = (total + total * 0.01 / k) / k;
  double walked = 0, j = 1;
  MDiffusionBubble* after = q;
  BorderPoint* p = u;
  do {
    if (!HasSide(c, p)) break;
    BorderPoint* next = p->Next;
    const double length = EdgeLength(p);
    if (length >= 1) {
      while (j < k && j * step < walked + length) {
        const double t = (j * step - walked) / length;
        after = AddBubble(TruncateToInt32(p->X + t * (double(next->X) - p->X)),
                          TruncateToInt32(p->Y + t * (double(next->Y) - p->Y)), radius, p, after);
        j += 1;
      }
      walked += length;
    }
    p = next;
  } while (p != w);
}

void BuildInteriorRegion(const Border& L, Border& P, int32_t h, std::size_t islandCount, Border& I) {
  if (islandCount == 1) {
    L.Difference(P, I);
    OffsetBorder(I, I, h);
    for (BorderContour* c = I.FirstContour; c; c = c->Next) TagContour(*c, 1);
    return;
  }
  detail::SetAllUserValues(P, nullptr);
  L.Difference(P, I);
  for (BorderContour* c = I.FirstContour; c; c = c->Next) TagContour(*c, ContourTag(*c));
  OffsetBorder(I, I, h);

  Border untagged;
  for (BorderContour* c = I.FirstContour; c;) {
    BorderContour* next = c->Next;
    if (AllUntagged(*c)) {
      detail::UnlinkContour(I, c);
      detail::LinkContourAtEnd(untagged, c);
    } else {
      int64_t tag = FirstTag(*c, true);
      if (tag == 0) tag = FirstTag(*c, false);
      SetContourValue(c, tag);
      BorderPoint* p = c->FirstPoint;
      do {
        if (TagOf(p) <= 0) p->User = TagValue(tag);
        p = p->Next;
      } while (p != c->FirstPoint);
    }
    c = next;
  }
  if (!untagged.FirstContour) return;

  // Contours that touch no island's contour take the island whose outer
  // contour holds them.
  std::vector<const BorderContour*> outers;
  for (const BorderContour* c = L.FirstContour; c; c = c->Next) {
    if (c->Orientation == 1) outers.push_back(c);
  }
  while (BorderContour* c = untagged.FirstContour) {
    detail::UnlinkContour(untagged, c);
    int64_t tag = 0;
    bool found = false;
    if (outers.size() == 1) {
      tag = ContourValue(outers.front());
      found = true;
    } else if (c->FirstPoint) {
      double smallest = 0;
      for (const BorderContour* o : outers) {
        if (o->ClassifyPoint(c->FirstPoint->X, c->FirstPoint->Y) != 1) continue;
        const double area = AbsoluteArea(*o);
        if (!found || area < smallest) {
          found = true;
          smallest = area;
          tag = ContourValue(o);
        }
      }
    }
    if (!found) {
      delete c;
      continue;
    }
    TagContour(*c, tag);
    detail::LinkContourAtEnd(I, c);
  }
}

}  // namespace Vorpex
