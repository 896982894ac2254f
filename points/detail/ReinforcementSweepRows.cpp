/*
 * Assigns a layer's candidate points to the islands of its merged section with a scan-line walk.
 * AddContourSweepEdges turns a contour into sides whose end flags say whether a row through a
 * vertex crosses them, SortSweepEdges orders the sides, and SweepCandidateRows steps through them
 * together with the candidates. The walk only moves forward, so it needs sorted sides and
 * candidates ordered by Y, then X. A point inside a span moves to an island's list, and the others
 * stay active.
 */
#include "points/detail/ReinforcementSweepRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Vorpex::detail {

namespace {

// Vertex code of v between p and n (see AddContourSweepEdges).
uint64_t VertexCode(const BorderPoint& p, const BorderPoint& v, const BorderPoint& n) {
  uint64_t code = 0;
  const bool top = (p.Y < v.Y && v.Y >= n.Y) || (p.Y <= v.Y && n.Y < v.Y);
  const bool bottom = (v.Y < p.Y && n.Y >= v.Y) || (p.Y >= v.Y && v.Y < n.Y);
  if (p.X < n.X && top) {
    code = 1;
  } else if (p.X > n.X && bottom) {
    code = 2;
  }
  // A vertex passed while steadily rising or falling gets bit 1 alone: the side above it crosses
  // the row, the side below does not, and parity flips once.
  if ((p.Y > v.Y && v.Y > n.Y) || (p.Y < v.Y && v.Y < n.Y)) code |= 2;
  return code;
}

int32_t TruncateToInt32(double v) {
  // The negated range test also catches NaN, for which the cast would be undefined.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(v));
}

bool CrossesRow(const SweepEdge& s, double a) { return s.HighY > a || (s.HighY == a && s.IncludeTop); }

}  // namespace

void AddContourSweepEdges(BorderContour& contour, std::vector<SweepEdge>& sides, int32_t island) {
  BorderPoint* first = contour.FirstPoint;
  if (first == nullptr) return;
  BorderPoint* v = first;
  do {
    // The whole contour is coded first, because the loop below reads the codes of both ends of a
    // side.
    v->Attribute = (v->Attribute & ~uint64_t{3}) | VertexCode(*v->Prev, *v, *v->Next);
    v = v->Next;
  } while (v != first);
  do {
    const BorderPoint* w = v->Next;
    if (v->Y != w->Y) {
      const BorderPoint& low = v->Y < w->Y ? *v : *w;
      const BorderPoint& high = v->Y < w->Y ? *w : *v;
      sides.push_back({double(low.X), double(low.Y), double(high.X), double(high.Y), island,
                       (high.Attribute & 1) != 0, (low.Attribute & 2) != 0});
    }
    v = v->Next;
  } while (v != first);
}

void SortSweepEdges(std::vector<SweepEdge>& sides) {
  std::stable_sort(sides.begin(), sides.end(), [](const SweepEdge& a, const SweepEdge& b) {
    if (a.LowY != b.LowY) return a.LowY < b.LowY;
    // Included sides must lead, since the sweep stops taking sides at the first one that has not
    // reached the row and would miss an included one behind it.
    return a.IncludeBottom && !b.IncludeBottom;
  });
}

void MapPoint(const double* map, int32_t x, int32_t y, int32_t& outX, int32_t& outY) {
  const double dx = x, dy = y;
  const double mx = map[0] * dx + map[1] * dy + map[2];
  const double my = map[3] * dx + map[4] * dy + map[5];
  outX = TruncateToInt32(mx);
  outY = TruncateToInt32(my);
}

void CandidateRowSweep::SweepCandidateRows(MMergedLayer& layer, MSupportPointList& active,
                                           const std::vector<SweepEdge>& sides, const double rotation[12]) {
  using Element = MSupportPointList::Element;
  const bool rotated = IsRotated(rotation);
  activeSides_.clear();
  size_t next = 0;
  Element* e = active.First;
  while (e != nullptr) {
    const int32_t y = e->Data.Y;
    const double a = y;
    Element* rowEnd = e;
    while (rowEnd != nullptr && rowEnd->Data.Y == y) rowEnd = rowEnd->Next;

    for (; next < sides.size(); ++next) {
      const SweepEdge& s = sides[next];
      if (!(s.LowY < a || (s.LowY == a && s.IncludeBottom))) break;
      if (CrossesRow(s, a)) activeSides_.push_back(static_cast<uint32_t>(next));
    }
    crossings_.clear();
    size_t kept = 0;
    for (const uint32_t index : activeSides_) {
      const SweepEdge& s = sides[index];
      if (!CrossesRow(s, a)) continue;
      // Linear interpolation along the side: from (0, 0) to (10, 20), the row at 5 crosses at 10 *
      // 5 / 20 = 2.5. Horizontal sides were never added, so the divisor is not 0.
      crossings_.push_back({(s.HighX - s.LowX) * (a - s.LowY) / (s.HighY - s.LowY) + s.LowX, s.Island});
      activeSides_[kept++] = index;
    }
    activeSides_.resize(kept);
    if (crossings_.empty()) {
      e = rowEnd;
      continue;
    }
    // Equal crossings keep the order of their sides.
    std::stable_sort(crossings_.begin(), crossings_.end(),
                     [](const Crossing& l, const Crossing& r) { return l.X < r.X; });

    // Parity and crossing position carry over along the row.
    bool inside = false;
    size_t h = 0;
    while (e != rowEnd) {
      // Read now, because moving the element to an island's list changes its links.
      Element* following = e->Next;
      const double g = e->Data.X;
      int32_t island = -1;
      while (h < crossings_.size()) {
        const double x = crossings_[h].X;
        // At equal X an opening crossing is passed and a closing one is not, so border points
        // count as inside. With crossings at 2 and 8, candidates at 2, 5 and 8 all take the island
        // of the crossing at 8.
        if (x < g || (x == g && !inside)) {
          ++h;
          inside = !inside;
          continue;
        }
        if (inside) island = crossings_[h].Island;
        break;
      }
      if (island >= 0 && static_cast<size_t>(island) < layer.Islands.size() &&
          layer.Islands[static_cast<size_t>(island)].Candidates != nullptr) {
        MSupportPoint& point = e->Data;
        point.Z = layer.Z;
        if (rotated) MapPoint(rotation + 6, point.X, point.Y, point.X, point.Y);
        active.Remove(e);
        layer.Islands[static_cast<size_t>(island)].Candidates->Append(e);
      }
      e = following;
    }
  }
}

}  // namespace Vorpex::detail
