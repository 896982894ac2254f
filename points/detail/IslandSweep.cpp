#include "points/detail/IslandSweep.h"

#include <algorithm>
#include <cmath>

namespace Vorpex::detail {
namespace {

bool ByLowerY(const MIslandEdge& a, const MIslandEdge& b) { return a.Y0 < b.Y0; }

double XAt(const MIslandEdge& e, double y) { return e.X0 + (e.X1 - e.X0) * (y - e.Y0) / (e.Y1 - e.Y0); }

// Whether edge a (of the layer below) and edge b cross: both parameters of
// the crossing point within [0, 1]; parallel edges count when a's lower end
// lies exactly on b's line.
bool EdgesCross(const MIslandEdge& a, const MIslandEdge& b) {
  const double dax = a.X1 - a.X0, day = a.Y1 - a.Y0;
  const double dbx = b.X1 - b.X0, dby = b.Y1 - b.Y0;
  const double wx = a.X0 - b.X0, wy = a.Y0 - b.Y0;
  const double den = dby * dax - dbx * day;
  if (den != 0.0) {
    const double t = (wy * dbx - dby * wx) / den;
    const double s = (wy * dax - wx * day) / den;
    return t >= 0.0 && t <= 1.0 && s >= 0.0 && s <= 1.0;
  }
  return XAt(b, a.Y0) == a.X0;
}

bool SameRing(const MIslandWork* a, const MIslandWork* b) {
  const MIslandWork* m = a;
  do {
    if (m == b) return true;
    m = m->Next;
  } while (m != a);
  return false;
}

}  // namespace

void JoinRings(MIslandWork* a, MIslandWork* b) {
  if (a == b || SameRing(a, b)) return;
  std::swap(a->Next, b->Next);
}

void MIslandLayerClassifier::AddEdge(MIslandEdgeList& edges, MIslandWork* island, double x0, double y0, double x1,
                                     double y1, uint8_t offset) {
  if (y0 < y1) {
    edges.push_back({x0, y0, x1, y1, island, offset});
  } else if (y1 < y0) {
    edges.push_back({x1, y1, x0, y0, island, offset});
  }
}

void MIslandLayerClassifier::ClassifyLayer(const Border& border, MIslandEdgeList& edges, MIslandWorkList& islands,
                                           std::vector<int32_t>& contourMap, int32_t d) {
  const size_t b = edges.size();
  belowReach_.resize(b);
  for (size_t k = 0; k < b; ++k) belowReach_[k] = std::max(edges[k].Y1, k == 0 ? edges[k].Y1 : belowReach_[k - 1]);
  contourMap.assign(static_cast<size_t>(std::max(border.ContourCount, 0)), -1);
  size_t k = 0;
  bool holes = false;
  for (const BorderContour* c = border.FirstContour; c; c = c->Next, ++k) {
    if (c->Orientation != 1) {
      holes = true;
      continue;
    }
    MIslandWork& island = islands.emplace_back();
    island.Index = static_cast<int32_t>(islands.size() - 1);
    contourMap[k] = AddContourEdges(*c, edges, &island, b, b, d);
  }
  const size_t o = edges.size();
  if (holes) {
    k = 0;
    for (const BorderContour* c = border.FirstContour; c; c = c->Next, ++k) {
      if (c->Orientation != 1) contourMap[k] = AddContourEdges(*c, edges, nullptr, b, o, d);
    }
    std::inplace_merge(edges.begin() + b, edges.begin() + o, edges.end(), ByLowerY);
  }
  if (b > 0) std::inplace_merge(edges.begin(), edges.begin() + b, edges.end(), ByLowerY);
  SweepOverlaps(edges);
  SetLinks(islands);
}

int32_t MIslandLayerClassifier::AddContourEdges(const BorderContour& contour, MIslandEdgeList& edges,
                                                MIslandWork* island, size_t b, size_t o, int32_t d) {
  const BorderPoint* first = contour.FirstPoint;
  if (first == nullptr) return island ? island->Index : -1;
  const bool hole = island == nullptr;
  if (hole) {
    const BorderPoint* p = first;
    do {
      island = FindEnclosingIsland(edges.data() + b, edges.data() + o, p->X, p->Y);
      p = p->Next;
    } while (island == nullptr && p != first);
    // A hole outside every outer contour (only damaged slice data has one)
    // belongs to no island: its edges would tie it to an unrelated one.
    if (island == nullptr) return -1;
  }

  const size_t start = edges.size();
  outline_.clear();
  const BorderPoint* p = first;
  do {
    const BorderPoint* s = p->Next;
    AddEdge(edges, island, p->X, p->Y, s->X, s->Y, 0);
    if (d != 0) {
      const BorderPoint* r = p->Prev;
      // Where the contour doubles back exactly, u + v is 0 and the outline
      // has no point: its edges there have no y order and are not stored.
      // Decided on the integer sides, as rounding may leave u + v a hair
      // off 0, which would give a point in an arbitrary direction.
      const int64_t ix = int64_t{p->X} - r->X, iy = int64_t{p->Y} - r->Y;
      const int64_t jx = int64_t{s->X} - p->X, jy = int64_t{s->Y} - p->Y;
      using Wide = __int128;  // side differences reach 2^32, their products 2^64
      const bool doublesBack =
          Wide{ix} * jy - Wide{iy} * jx == 0 && Wide{ix} * jx + Wide{iy} * jy < 0;
      double ux = double(p->X) - r->X, uy = double(p->Y) - r->Y;
      double vx = double(s->X) - p->X, vy = double(s->Y) - p->Y;
      const double lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
      ux /= lu, uy /= lu, vx /= lv, vy /= lv;
      const size_t before = outline_.size();
      if (doublesBack) {
        outline_.insert(outline_.end(), {std::nan(""), std::nan("")});
      } else if (ux * vx + uy * vy >= 0.0 || ux * vy - uy * vx >= 0.0) {
        // At most 90 degrees, or a left turn: one point on the bisector.
        const double wx = ux + vx, wy = uy + vy;
        const double lw = std::sqrt(wx * wx + wy * wy);
        outline_.insert(outline_.end(), {p->X + d * -wy / lw, p->Y + d * wx / lw});
      } else {
        // A right turn sharper than 90 degrees: a square corner.
        outline_.insert(outline_.end(), {p->X + d * (ux - uy), p->Y + d * (uy + ux)});
        outline_.insert(outline_.end(), {p->X + d * (-vx - vy), p->Y + d * (-vy + vx)});
      }
      for (size_t q = std::max<size_t>(before, 2); q < outline_.size(); q += 2) {
        AddEdge(edges, island, outline_[q - 2], outline_[q - 1], outline_[q], outline_[q + 1], 1);
      }
    }
    p = s;
  } while (p != first);
  if (outline_.size() >= 4) {
    const size_t last = outline_.size() - 2;
    AddEdge(edges, island, outline_[last], outline_[last + 1], outline_[0], outline_[1], 1);
  }

  std::stable_sort(edges.begin() + start, edges.end(), ByLowerY);
  JoinCrossingIslands(edges.data(), b, edges.data() + start, edges.size() - start, island,
                      belowReach_.size() == b ? belowReach_.data() : nullptr);
  const size_t run = hole ? o : b;
  std::inplace_merge(edges.begin() + run, edges.begin() + start, edges.end(), ByLowerY);
  return island->Index;
}

void MIslandLayerClassifier::SortCrossings() {
  // By x; at equal x an island's +1 crossing before a -1 one, else in the
  // order found (Order), never by address.
  std::sort(crossings_.begin(), crossings_.end(), [](const Crossing& a, const Crossing& b) {
    if (a.X != b.X) return a.X < b.X;
    if (a.Mark != b.Mark) return a.Mark > b.Mark;
    return a.Order < b.Order;
  });
}

MIslandWork* MIslandLayerClassifier::FindEnclosingIsland(const MIslandEdge* first, const MIslandEdge* last,
                                                         double px, double py) {
  crossings_.clear();
  for (const MIslandEdge* e = first; e != last && e->Y0 <= py; ++e) {
    if (e->Offset == 0 && py < e->Y1) {
      crossings_.push_back({XAt(*e, py), e->Island, e->Island->Mark, static_cast<uint32_t>(crossings_.size())});
    }
  }
  SortCrossings();
  MIslandWork* result = nullptr;
  bool atPoint = false;
  size_t k = 0;
  for (; k < crossings_.size() && crossings_[k].X <= px; ++k) {
    crossings_[k].Island->Mark = -crossings_[k].Island->Mark;
    result = crossings_[k].Island;
    atPoint = crossings_[k].X == px;
  }
  // The last island crossed was left again: the point lies in the island
  // whose side comes next.
  if (k < crossings_.size() && result != nullptr && result->Mark == 1 && !atPoint) result = crossings_[k].Island;
  for (const Crossing& c : crossings_) c.Island->Mark = 1;
  return result;
}

void MIslandLayerClassifier::JoinCrossingIslands(const MIslandEdge* below, size_t belowCount,
                                                 const MIslandEdge* added, size_t addedCount, MIslandWork* island,
                                                 const double* belowReach) {
  size_t a = 0, b = 0;
  // Below edges that all end under the lowest added edge would only be
  // skipped one by one: jump over them.
  if (belowReach != nullptr && addedCount > 0) {
    a = static_cast<size_t>(std::lower_bound(belowReach, belowReach + belowCount, added[0].Y0) - belowReach);
  }
  // A below edge whose x range misses the added edges' by more than a unit
  // crosses none of them (rounding in the crossing test moves a crossing by
  // far less): it is not tested against each.
  double minX = INFINITY, maxX = -INFINITY;
  for (size_t j = 0; j < addedCount; ++j) {
    minX = std::min({minX, added[j].X0, added[j].X1});
    maxX = std::max({maxX, added[j].X0, added[j].X1});
  }
  minX -= 1.0, maxX += 1.0;
  while (a < belowCount && b < addedCount) {
    for (bool moved = true; moved;) {
      moved = false;
      for (; a < belowCount && below[a].Y1 < added[b].Y0; ++a) moved = true;
      if (a == belowCount) return;
      for (; b < addedCount && added[b].Y1 < below[a].Y0; ++b) moved = true;
      if (b == addedCount) return;
    }
    const MIslandEdge& e = below[a];
    if (std::max(e.X0, e.X1) < minX || std::min(e.X0, e.X1) > maxX) {
      ++a;
      continue;
    }
    for (size_t j = b; j < addedCount && added[j].Y0 < e.Y1; ++j) {
      if (added[j].Y1 < e.Y0) continue;
      if (EdgesCross(e, added[j])) {
        JoinRings(island, e.Island);
        break;
      }
    }
    ++a;
  }
}

void MIslandLayerClassifier::SweepOverlaps(const MIslandEdgeList& edges) {
  active_.clear();
  const size_t n = edges.size();
  size_t cursor = 0;
  for (;;) {
    size_t j = cursor;
    while (j < n && (edges[j].Offset != 0 || edges[j].Island->Finished != 0)) ++j;
    if (j == n) break;
    const double y = edges[j].Y0;
    for (; cursor < n && edges[cursor].Y0 <= y; ++cursor) {
      if (edges[cursor].Offset == 0 && edges[cursor].Y1 > y) active_.push_back(&edges[cursor]);
    }
    crossings_.clear();
    size_t kept = 0;
    for (const MIslandEdge* e : active_) {
      if (e->Y1 <= y) continue;
      active_[kept++] = e;
      crossings_.push_back({XAt(*e, y), e->Island, e->Island->Mark, static_cast<uint32_t>(crossings_.size())});
    }
    active_.resize(kept);
    SortCrossings();

    // Spans: runs of crossings over which some island of either layer has
    // material. Every island crosses the line an even number of times, so
    // each mark is +1 again afterwards.
    for (size_t k = 0; k < crossings_.size();) {
      MIslandWork* h = crossings_[k++].Island;
      int32_t count = h->Mark;
      h->Mark = -h->Mark;
      bool sameIsland = true;
      while (count != 0 && k < crossings_.size()) {
        MIslandWork* c = crossings_[k++].Island;
        count += c->Mark;
        c->Mark = -c->Mark;
        if (c != h) {
          JoinRings(h, c);
          sameIsland = false;
        }
      }
      if (sameIsland) h->Finished = 1;
    }
  }
}

void MIslandLayerClassifier::SetLinks(MIslandWorkList& islands) {
  for (MIslandWork& r : islands) {
    if (r.Next != &r) {
      ring_.clear();
      int32_t low = -1, high = -1;
      MIslandWork* m = &r;
      do {
        ring_.push_back(m);
        int32_t& best = m->EarlierLayer ? low : high;
        if (best == -1 || m->Index < best) best = m->Index;
        m = m->Next;
      } while (m != &r);
      for (MIslandWork* member : ring_) {
        if (member->EarlierLayer) {
          member->Above = high;
        } else {
          member->Below = low;
        }
        member->Next = member;
      }
    }
    r.EarlierLayer = 1;
    r.Finished = 0;
  }
}

}  // namespace Vorpex::detail
