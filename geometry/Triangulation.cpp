#include "geometry/Triangulation.h"

#include "geometry/detail/TriangulationSteps.h"

namespace Vorpex {

namespace {

using detail::Orient;

// Lexicographic (x, y) order.
bool LexLess(const BorderPoint* a, const BorderPoint* b) {
  return a->X < b->X || (a->X == b->X && a->Y < b->Y);
}

// q between a and b in (x, y) order, both ends included.
bool LexBetween(const BorderPoint* q, const BorderPoint* a, const BorderPoint* b) {
  const BorderPoint* lo = LexLess(b, a) ? b : a;
  const BorderPoint* hi = lo == a ? b : a;
  return !LexLess(q, lo) && !LexLess(hi, q);
}

bool SamePosition(const BorderPoint* a, const BorderPoint* b) { return a->X == b->X && a->Y == b->Y; }

void* MeshVertex(const BorderPoint* workPoint) {
  return static_cast<const BorderPoint*>(workPoint->User)->User;
}

// Unlinks the contour from the border and destroys it.
void RemoveContour(Border& border, BorderContour* contour) {
  if (contour->Prev) contour->Prev->Next = contour->Next; else border.FirstContour = contour->Next;
  if (contour->Next) contour->Next->Prev = contour->Prev; else border.LastContour = contour->Prev;
  --border.ContourCount;
  delete contour;
}

// Appends copies of the contour's points; reversed: each copy becomes the
// first point, so the ring runs the other way round.
void CopyRing(BorderContour& target, const BorderContour& source, bool reversed) {
  const BorderPoint* p = source.FirstPoint;
  if (!p) return;
  do {
    BorderPoint* copy = target.AppendPoint(p->X, p->Y, const_cast<BorderPoint*>(p));
    if (reversed) target.FirstPoint = copy;
    p = p->Next;
  } while (p != source.FirstPoint);
}

// true when no point of the contour other than those at the corners' positions
// (bridge copies) and other than ear corners lies in the triangle (a, v, p).
bool IsUnblocked(const BorderContour& contour, const BorderPoint* a, const BorderPoint* v,
                 const BorderPoint* p) {
  const BorderPoint* q = contour.FirstPoint;
  do {
    if (!SamePosition(q, p) && !SamePosition(q, v) && !SamePosition(q, a) &&
        !detail::IsEarCorner(q->Next, q, q->Prev) && detail::IsInTriangle(q, a, v, p)) {
      return false;
    }
    q = q->Next;
  } while (q != contour.FirstPoint);
  return true;
}

// The first good ear from the contour's first point; null when none is.
// Flat ears (collinear fold-backs) come first: where a ring runs along itself,
// as between two coincident layer outlines, cutting them zips the two sides
// together into upright walls, while a wide ear across would cover the empty
// area with a pair of opposite triangles lying in the layers.
BorderPoint* FindEar(const BorderContour& contour) {
  for (const bool flat : {true, false}) {
    BorderPoint* v = contour.FirstPoint;
    for (uint32_t n = 0; n < contour.PointCount; ++n, v = v->Next) {
      if (flat && Orient(v->Next, v, v->Prev) != 0) continue;
      if (detail::IsEarCorner(v->Next, v, v->Prev) && IsUnblocked(contour, v->Next, v, v->Prev)) return v;
    }
  }
  return nullptr;
}

}  // namespace

namespace detail {

int Orient(const BorderPoint* u, const BorderPoint* v, const BorderPoint* w) {
  // 128-bit: differences of int32 need 33 bits, their products 66.
  const __int128 c = static_cast<__int128>(int64_t(v->X) - u->X) * (int64_t(w->Y) - u->Y) -
                     static_cast<__int128>(int64_t(v->Y) - u->Y) * (int64_t(w->X) - u->X);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

bool IsEarCorner(const BorderPoint* a, const BorderPoint* v, const BorderPoint* p) {
  const int c = Orient(a, v, p);
  if (c != 0) return c > 0;
  const bool strictlyBetween = (LexLess(a, v) && LexLess(v, p)) || (LexLess(p, v) && LexLess(v, a));
  return !strictlyBetween;
}

bool IsInTriangle(const BorderPoint* q, const BorderPoint* a, const BorderPoint* v, const BorderPoint* p) {
  const int s1 = Orient(q, a, v), s2 = Orient(q, v, p), s3 = Orient(q, p, a);
  if (s1 < 0 || s2 < 0 || s3 < 0) return false;
  if (s1 > 0 || s2 > 0 || s3 > 0) return true;
  return LexBetween(q, a, v) || LexBetween(q, v, p) || LexBetween(q, p, a);
}

bool SegmentsTouch(const BorderPoint* p1, const BorderPoint* p2, const BorderPoint* q1, const BorderPoint* q2) {
  const int o1 = Orient(p1, p2, q1), o2 = Orient(p1, p2, q2);
  const int o3 = Orient(p1, q1, q2), o4 = Orient(p2, q1, q2);
  if (o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0) return o1 != o2 && o3 != o4;
  return (o1 == 0 && LexBetween(q1, p1, p2)) || (o2 == 0 && LexBetween(q2, p1, p2)) ||
         (o3 == 0 && LexBetween(p1, q1, q2)) || (o4 == 0 && LexBetween(p2, q1, q2));
}

void BuildTriangulationBorder(Border& work, const Border* outer, const Border* subtracted) {
  work.Clear();
  if (outer) {
    for (const BorderContour* c = outer->FirstContour; c; c = c->Next) {
      BorderContour* copy = work.AddContour();
      copy->Orientation = c->Orientation;
      CopyRing(*copy, *c, false);
    }
  }
  if (subtracted) {
    for (const BorderContour* c = subtracted->FirstContour; c; c = c->Next) {
      BorderContour* copy = work.AddContour();
      copy->Orientation = c->Orientation ? 0 : 1;
      CopyRing(*copy, *c, true);
    }
  }
}

bool IsBridgeVisible(const Border& work, const BorderPoint* a, const BorderPoint* b) {
  for (const BorderContour* c = work.FirstContour; c; c = c->Next) {
    const BorderPoint* q = c->FirstPoint;
    if (!q) continue;
    do {
      const BorderPoint* next = q->Next;
      const bool ownSide = q == a || q == b || next == a || next == b;
      if (!ownSide && SegmentsTouch(a, b, q, next)) return false;
      q = next;
    } while (q != c->FirstPoint);
  }
  return true;
}

void SpliceHole(BorderContour& contour, BorderPoint* b, const BorderPoint* m) {
  contour.InsertPointCopyAfter(b, b);
  BorderPoint* after = b;
  const BorderPoint* h = m;
  do {
    after = contour.InsertPointCopyAfter(h, after);
    h = h->Next;
  } while (h != m);
  contour.InsertPointCopyAfter(m, after);
}

bool BridgeOneHole(Border& work, BorderContour** unbridged) {
  if (unbridged) *unbridged = nullptr;
  BorderContour* h0 = work.FirstContour;
  while (h0 && h0->Orientation != 0) h0 = h0->Next;
  if (!h0) return false;
  const BorderPoint* m = nullptr;
  BorderContour* hole = nullptr;
  for (BorderContour* c = h0; c; c = c->Next) {
    if (c->Orientation != 0 || !c->FirstPoint) continue;
    const BorderPoint* p = c->FirstPoint;
    do {
      if (!m || p->X > m->X || SamePosition(p, m)) {
        m = p;
        hole = c;
      }
      p = p->Next;
    } while (p != c->FirstPoint);
  }
  if (!m) {
    // Only holes without points: nothing to join, drop them.
    if (unbridged) *unbridged = h0;
    return false;
  }
  for (BorderContour* o = work.FirstContour; o; o = o->Next) {
    if (o->Orientation == 0 || !o->FirstPoint) continue;
    bool reaches = false;
    const BorderPoint* p = o->FirstPoint;
    do {
      reaches = reaches || p->X >= m->X;
      p = p->Next;
    } while (p != o->FirstPoint);
    if (!reaches) continue;
    BorderPoint* b = o->FirstPoint;
    do {
      if (IsBridgeVisible(work, b, m)) {
        SpliceHole(*o, b, m);
        RemoveContour(work, hole);
        return true;
      }
      b = b->Next;
    } while (b != o->FirstPoint);
  }
  if (unbridged) *unbridged = hole;
  return false;
}

void EarClipContour(ITriangleTarget& mesh, CapTriangleCallback callback, BorderContour& contour) {
  while (contour.PointCount > 2) {
    BorderPoint* v = FindEar(contour);
    // No ear in a whole pass: the ring crosses itself or runs the wrong way;
    // a fan over it would give overlapping or flipped triangles.
    if (!v) break;
    callback(mesh, v->Next, v, v->Prev);
    contour.RemovePoint(v);
  }
  contour.Clear();
}

}  // namespace detail

void AddCapTriangle(ITriangleTarget& mesh, const BorderPoint* next, const BorderPoint* corner,
                    const BorderPoint* previous) {
  mesh.AddTriangle(MeshVertex(next), MeshVertex(corner), MeshVertex(previous));
}

void AddCapTriangleReversed(ITriangleTarget& mesh, const BorderPoint* next, const BorderPoint* corner,
                            const BorderPoint* previous) {
  mesh.AddTriangle(MeshVertex(next), MeshVertex(previous), MeshVertex(corner));
}

void TriangulateBorders(ITriangleTarget& mesh, CapTriangleCallback callback, const Border* outer,
                        const Border* subtracted) {
  Border work;
  detail::BuildTriangulationBorder(work, outer, subtracted);
  for (;;) {
    BorderContour* unbridged = nullptr;
    if (detail::BridgeOneHole(work, &unbridged)) continue;
    if (!unbridged) break;
    // Clipped on its own, a hole would be cut against the orientation the ear
    // test expects; leaving it out keeps the other holes joinable.
    RemoveContour(work, unbridged);
  }
  for (BorderContour* c = work.FirstContour; c; c = c->Next) detail::EarClipContour(mesh, callback, *c);
}

}  // namespace Vorpex
