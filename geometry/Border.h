#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "geometry/MemoryPool.h"
#include "geometry/UnitScale.h"

namespace Vorpex {

// One point of a contour ring; an element of the contour's cyclic point pool.
// Coordinates are internal units (10000 per mm). User is the caller's value
// (a pointer or an integer stored in the pointer); Attribute is read by the
// polygon offsetter.
template <class C, class U>
struct M3dBorderPoint {
  C X;
  C Y;
  U User;
  uint64_t Attribute;
  M3dBorderPoint* Next;
  M3dBorderPoint* Prev;
};

// Options of the border booleans. A null options pointer means: no double
// edges, and the result simplified without chord limit.
struct BorderBooleanOptions {
  uint8_t KeepDoubleEdges = 0;
  uint8_t SimplifyResult = 0;
  int32_t MaxChordLength = -1;  // internal units; -1 = no limit
  // The Boolean2D engine stops at the abort flag and leaves the result
  // empty (Boolean2D::MBooleanEngine::WatchAbort), for a caller whose result
  // an abort discards.
  uint8_t WatchAbort = 0;
};

// What a null options pointer means, but stopping at the abort flag: for a
// caller whose result an abort discards (an output being written).
inline constexpr BorderBooleanOptions kBooleansThatStopAtAbort{
    .SimplifyResult = 1, .MaxChordLength = -1, .WatchAbort = 1};

// Points per 4096-byte block of a contour's own point pool (48-byte elements).
inline constexpr uint64_t kBorderPointsPerBlock = 85;

// A ring of points, closed (polygon) or open (polyline). The points form a
// circular doubly linked list; FirstPoint->Prev is the last point. For an open
// contour the side from the last point back to the first does not exist.
// Orientation is 1 for a clockwise ring (x right, y up), 0 for counter-
// clockwise; producers that know the turning sense set it, nothing here
// recomputes it. The point pool is shared with every contour created with it.
template <class C, class U, class P, class Contour>
class M3dBorderContourBase {
 public:
  using Point = P;
  using PointPool = MCyclicMemoryPool<P>;

  explicit M3dBorderContourBase(std::shared_ptr<PointPool> pool = nullptr)
      : PointPoolShare(pool ? std::move(pool) : std::make_shared<PointPool>(kBorderPointsPerBlock)) {}
  M3dBorderContourBase(const M3dBorderContourBase&) = delete;
  M3dBorderContourBase& operator=(const M3dBorderContourBase&) = delete;
  virtual ~M3dBorderContourBase() { Clear(); }

  // Frees every point to the pool; the contour's flags stay.
  virtual void Clear() {
    while (FirstPoint) RemovePoint(FirstPoint);
  }

  // Appends at the end of the ring. The attribute word is set to 0.
  P* AppendPoint(C x, C y, U user) {
    P* p = PointPoolShare->Allocate();
    p->X = x;
    p->Y = y;
    p->User = user;
    p->Attribute = 0;
    LinkBefore(p, FirstPoint);
    if (!FirstPoint) FirstPoint = p;
    ++PointCount;
    return p;
  }

  P* AppendPointCopy(const P* src) {
    if (!src) return nullptr;
    P* p = AppendPoint(src->X, src->Y, src->User);
    p->Attribute = src->Attribute;
    return p;
  }

  // `after` must be a point of this contour.
  P* InsertPointCopyAfter(const P* src, P* after) {
    P* p = PointPoolShare->Allocate();
    p->X = src->X;
    p->Y = src->Y;
    p->User = src->User;
    p->Attribute = src->Attribute;
    LinkBefore(p, after->Next);
    ++PointCount;
    return p;
  }

  void RemovePoint(P* p) {
    if (p->Next == p) {
      FirstPoint = nullptr;
    } else {
      if (p == FirstPoint) FirstPoint = p->Next;
      p->Prev->Next = p->Next;
      p->Next->Prev = p->Prev;
    }
    --PointCount;
    PointPoolShare->Free(p);
  }

  Contour& CopyFrom(const Contour& other) {
    if (static_cast<const void*>(&other) == static_cast<const void*>(this)) return Self();
    Clear();
    if (const P* p = other.FirstPoint) {
      do {
        AppendPointCopy(p);
        p = p->Next;
      } while (p != other.FirstPoint);
    }
    Closed = other.Closed;
    Orientation = other.Orientation;
    Flags1 = other.Flags1;
    Flags2 = other.Flags2;
    Attribute = other.Attribute;
    return Self();
  }

  // Removes repeated points and points within UnitsPerMm * 0.0005 of the chord
  // between their neighbours. maxChordLength (internal units, -1 = none) keeps
  // points whose chord and first side are both longer. Always true.
  bool Simplify(int32_t maxChordLength);

  // True when the closed ring's signed area is not zero (exact for integer
  // coordinates).
  bool HasArea() const {
    if (!FirstPoint) return false;
    if constexpr (std::is_integral_v<C>) {
      __int128 twice = 0;
      const P* p = FirstPoint;
      do {
        twice += __int128(int64_t(p->X) * int64_t(p->Next->Y)) - __int128(int64_t(p->Next->X) * int64_t(p->Y));
        p = p->Next;
      } while (p != FirstPoint);
      return twice != 0;
    } else {
      double twice = 0;
      const P* p = FirstPoint;
      do {
        twice += double(p->X) * double(p->Next->Y) - double(p->Next->X) * double(p->Y);
        p = p->Next;
      } while (p != FirstPoint);
      return twice != 0;
    }
  }

  // 0 on a vertex or side, 1 inside, 2 outside (crossing number, closing side
  // always included). Independent of the orientation.
  int ClassifyPoint(double x, double y) const;

  P* FirstPoint = nullptr;
  uint32_t PointCount = 0;
  uint8_t Closed = 1;
  uint8_t Orientation = 1;
  uint8_t Flags1 = 0;
  uint8_t Flags2 = 0;
  uint64_t Attribute = 0;
  Contour* Next = nullptr;
  Contour* Prev = nullptr;
  std::shared_ptr<PointPool> PointPoolShare;

 private:
  Contour& Self() { return static_cast<Contour&>(*this); }
  // Links p before q (at the ring's end when q is the first point).
  static void LinkBefore(P* p, P* q) {
    if (!q) {
      p->Next = p->Prev = p;
      return;
    }
    p->Next = q;
    p->Prev = q->Prev;
    q->Prev->Next = p;
    q->Prev = p;
  }
};

template <class C, class U, class P>
class M3dBorderContour : public M3dBorderContourBase<C, U, P, M3dBorderContour<C, U, P>> {
 public:
  using M3dBorderContourBase<C, U, P, M3dBorderContour<C, U, P>>::M3dBorderContourBase;
};

template <class C, class U, class Contour>
class M3dBorder {
 public:
  using ContourType = Contour;

  M3dBorder() = default;
  M3dBorder(const M3dBorder&) = delete;
  M3dBorder& operator=(const M3dBorder&) = delete;
  virtual ~M3dBorder() { Clear(); }

  // A new contour with a pool of its own, not linked into the border.
  virtual Contour* CreateContour() { return new Contour(); }

  void Clear() {
    while (FirstContour) {
      Contour* c = FirstContour;
      FirstContour = c->Next;
      if (FirstContour) FirstContour->Prev = nullptr;
      delete c;
      --ContourCount;
    }
    LastContour = nullptr;
    ContourCount = 0;
  }

  Contour* AddContour() { return InsertContourAfter(LastContour); }

  // Links a new contour after `after`, or at the front for null.
  Contour* InsertContourAfter(Contour* after) {
    Contour* c = CreateContour();
    c->Prev = after;
    c->Next = after ? after->Next : FirstContour;
    if (c->Next) c->Next->Prev = c; else LastContour = c;
    if (after) after->Next = c; else FirstContour = c;
    ++ContourCount;
    return c;
  }

  M3dBorder& CopyFrom(const M3dBorder& other) {
    if (&other == this) return *this;
    Clear();
    for (const Contour* c = other.FirstContour; c; c = c->Next) AddContour()->CopyFrom(*c);
    return *this;
  }

  // Simplifies every contour, then deletes closed contours of fewer than 3
  // points or without area (the single pass can leave a spike whose sides
  // fold back onto each other). Always true.
  bool Simplify(int32_t maxChordLength) {
    bool ok = true;
    for (Contour* c = FirstContour; c;) {
      Contour* next = c->Next;
      ok = c->Simplify(maxChordLength) && ok;
      if (c->Closed && (c->PointCount < 3 || !c->HasArea())) Unlink(c);
      c = next;
    }
    return ok;
  }

  // Region booleans through the Boolean2D engine. result, first and second
  // may be this or other. True, except for an operand with a point beyond
  // the coordinate limit (geometry/CoordinateLimit.h): then false, in every
  // build, and nothing is written.
  bool Unify(const BorderBooleanOptions* options = nullptr);
  bool Union(const M3dBorder& other, M3dBorder& result, const BorderBooleanOptions* options = nullptr) const;
  bool Intersection(const M3dBorder& other, M3dBorder& result,
                    const BorderBooleanOptions* options = nullptr) const;
  bool Difference(const M3dBorder& other, M3dBorder& result, const BorderBooleanOptions* options = nullptr) const;
  // Replaces the border by itself minus other, simplified as with null
  // options.
  bool Difference(const M3dBorder& other) { return Difference(other, *this, nullptr); }
  bool MutualDifference(const M3dBorder& other, M3dBorder& first, M3dBorder& second,
                        const BorderBooleanOptions* options = nullptr) const;

  Contour* FirstContour = nullptr;
  Contour* LastContour = nullptr;
  int32_t ContourCount = 0;

 private:
  void Unlink(Contour* c) {
    if (c->Prev) c->Prev->Next = c->Next; else FirstContour = c->Next;
    if (c->Next) c->Next->Prev = c->Prev; else LastContour = c->Prev;
    --ContourCount;
    delete c;
  }
};

template <class C, class U, class P, class Contour>
bool M3dBorderContourBase<C, U, P, Contour>::Simplify(int32_t maxChordLength) {
  const double tol = UnitScale::Instance()->UnitsPerMm * 0.0005;
  const double limit = maxChordLength == -1 ? std::numeric_limits<double>::infinity() : maxChordLength;
  uint32_t total = PointCount;
  P* p = FirstPoint;
  P* pending = nullptr;
  for (uint32_t n = 0; n < total;) {
    if (PointCount < 3) break;
    if (!Closed && (p == FirstPoint || p == FirstPoint->Prev)) {
      p = p->Next;
      ++n;
      continue;
    }
    P* a = p->Prev;
    P* b = p->Next;
    if (p->X == a->X && p->Y == a->Y) {
      if (a == pending) pending = nullptr;
      RemovePoint(a);
      if (n == 0) --total;
      continue;
    }
    const double abx = double(int64_t(b->X) - a->X), aby = double(int64_t(b->Y) - a->Y);
    const double apx = double(int64_t(p->X) - a->X), apy = double(int64_t(p->Y) - a->Y);
    const double chord = std::sqrt(abx * abx + aby * aby);
    bool keep = chord == 0 || (chord > limit && std::sqrt(apx * apx + apy * apy) > limit);
    double d = 0;
    if (!keep) {
      const double t = (apx * abx + apy * aby) / chord;
      d = std::fabs(apx * aby - apy * abx) / chord;
      keep = !(t > 0 && t < chord) || !(d < tol);
    }
    if (!keep) {
      if (d > 1 && !pending) {
        pending = p;
      } else if (a == pending) {
        RemovePoint(a);
        pending = nullptr;
        continue;
      } else if (b != pending) {
        RemovePoint(p);
      }
    }
    p = b;
    ++n;
  }
  if (PointCount > 3 && pending) RemovePoint(pending);
  return true;
}

template <class C, class U, class P, class Contour>
int M3dBorderContourBase<C, U, P, Contour>::ClassifyPoint(double x, double y) const {
  if (!FirstPoint) return 2;
  int left = 0;
  const P* c = FirstPoint;
  do {
    const P* e = c->Next;
    const double cx = c->X, cy = c->Y, ex = e->X, ey = e->Y;
    if (cx == x && cy == y) return 0;
    if (cy == y && ey == y) {
      if ((x - ex) * (x - cx) <= 0) return 0;
    } else if ((cy > y && y >= ey) || (cy <= y && y < ey)) {
      const double xi = (ex - cx) * (y - cy) / (ey - cy) + cx;
      if (xi == x) return 0;
      if (xi < x) ++left;
    }
    c = e;
  } while (c != FirstPoint);
  return (left & 1) ? 1 : 2;
}

// The engine's region type: 32-bit coordinates, pointer-sized user values.
using BorderPoint = M3dBorderPoint<int32_t, void*>;
using BorderContour = M3dBorderContour<int32_t, void*, BorderPoint>;
using Border = M3dBorder<int32_t, void*, BorderContour>;

template <> bool Border::Unify(const BorderBooleanOptions* options);
template <> bool Border::Union(const Border& other, Border& result, const BorderBooleanOptions* options) const;
template <> bool Border::Intersection(const Border& other, Border& result,
                                      const BorderBooleanOptions* options) const;
template <> bool Border::Difference(const Border& other, Border& result,
                                    const BorderBooleanOptions* options) const;
template <> bool Border::MutualDifference(const Border& other, Border& first, Border& second,
                                          const BorderBooleanOptions* options) const;

}  // namespace Vorpex
