// Per-vertex offset points of one contour: corner classification, the join
// constructions and the write-back into the contour.

#include <algorithm>
#include <climits>
#include <cmath>

#include "geometry/Offsetter.h"

namespace Vorpex {

namespace {

constexpr double kTwoPi = 2.0 * M_PI;

// A point beyond the int32 range lies beyond the coordinate limit, and the
// offsetter refuses it; saturating keeps its conversion defined until then.
int32_t Trunc(double v) {
  // The bounds are open because the cast cuts toward zero: 2147483647.9 still fits as 2147483647.
  // NaN fails both tests and ends as INT32_MIN.
  if (v < 2147483648.0 && v > -2147483649.0) return static_cast<int32_t>(v);
  return v > 0 ? INT32_MAX : INT32_MIN;
}

int32_t Saturated(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---------------------------------------------------------------- JoinGeometry

void JoinGeometry::SetCorner(const BorderPoint& p, const BorderPoint& v0, const BorderPoint& v2) {
  Px = p.X, Py = p.Y, V0x = v0.X, V0y = v0.Y, V2x = v2.X, V2y = v2.Y;
  const double ax = Px - V0x, ay = Py - V0y, bx = V2x - Px, by = V2y - Py;
  L1 = std::hypot(ax, ay);
  L2 = std::hypot(bx, by);
  U1x = L1 > 0 ? ax / L1 : 0, U1y = L1 > 0 ? ay / L1 : 0;
  U2x = L2 > 0 ? bx / L2 : 0, U2y = L2 > 0 ? by / L2 : 0;
  Reverses = v0.X == v2.X && v0.Y == v2.Y;
}

// Angle between the two sides, measured on the right of the path from 0 to 2 pi: a right turn of
// 90 degrees gives pi/2, a left turn 3 pi/2. A path that turns straight back gives 0, which
// Compute mirrors to 2 pi for negative distances.
double JoinGeometry::OffsetSideAngle() const {
  const double ax = Px - V0x, ay = Py - V0y, bx = Px - V2x, by = Py - V2y;
  if ((ax == bx && ay == by) || L1 == 0 || L2 == 0) return 0;
  const double c = std::clamp((ax * bx + ay * by) / (L1 * L2), -1.0, 1.0);
  const double alpha = std::acos(c);
  return bx * ay - by * ax > 0 ? kTwoPi - alpha : alpha;
}

// Orders turns from 0 to 4 without computing an angle: 1 is a right angle to the right, 2 straight
// on, 3 a right angle to the left, and the ends are turning back. An exact reversal has cross
// product 0 and gives 0, as does a zero-length side.
double JoinGeometry::TurnMeasure(const BorderPoint& a, const BorderPoint& b, const BorderPoint& d) {
  const double ex = double(b.X) - a.X, ey = double(b.Y) - a.Y, fx = double(d.X) - b.X, fy = double(d.Y) - b.Y;
  const double le = std::hypot(ex, ey), lf = std::hypot(fx, fy);
  if (le == 0 || lf == 0) return 0;
  const double c = std::clamp((ex * fx + ey * fy) / (le * lf), -1.0, 1.0);
  return ex * fy - ey * fx > 0 ? 3 - c : 1 + c;
}

// Moves the vertex by d to the right of the incoming side: (0, 10) with direction (0, 1) and d = 5
// gives (5, 10). As in the other constructions, false leaves x and y untouched, so the value
// Reserve put there stays.
bool JoinGeometry::OffsetAlongPrevious(double d, int32_t& x, int32_t& y) const {
  if (L1 == 0) return false;
  x = Trunc(Px + d * U1y), y = Trunc(Py - d * U1x);
  return true;
}

bool JoinGeometry::OffsetAlongNext(double d, int32_t& x, int32_t& y) const {
  if (L2 == 0) return false;
  x = Trunc(Px + d * U2y), y = Trunc(Py - d * U2x);
  return true;
}

bool JoinGeometry::ExtendSide(double m, bool backwards, int32_t& x, int32_t& y) const {
  if (backwards) {
    if (L2 == 0) return false;
    x = Trunc(Px - m * U2x), y = Trunc(Py - m * U2y);
  } else {
    if (L1 == 0) return false;
    x = Trunc(Px + m * U1x), y = Trunc(Py + m * U1y);
  }
  return true;
}

bool JoinGeometry::BisectorPoint(double d, int32_t& x, int32_t& y) const {
  if (L1 == 0 || L2 == 0) return false;
  const double sx = U1x + U2x, sy = U1y + U2y, ls = std::hypot(sx, sy);
  if (ls == 0) return false;
  x = Trunc(Px + d * sy / ls), y = Trunc(Py - d * sx / ls);
  return true;
}

// Crosses the offset line of the incoming side with the corner's bisector. For P (0, 10), a turn
// from direction (0, 1) to (1, 0) and d = 5, q1 is (5, 10), t is -5 and the result (5, 5), which
// is 5 away from both sides.
bool JoinGeometry::MiterPoint(double d, int32_t& x, int32_t& y) const {
  if (L1 == 0 || L2 == 0) return false;
  const double q1x = Trunc(Px + d * U1y), q1y = Trunc(Py - d * U1x);
  const double sx = U1x + U2x, sy = U1y + U2y, ls = std::hypot(sx, sy);
  if (ls == 0) return false;
  const double wx = -sy / ls, wy = sx / ls;
  const double den = wx * U1y - wy * U1x;
  if (den == 0) return OffsetAlongPrevious(d, x, y);
  const double t = ((Py - q1y) * wx - (Px - q1x) * wy) / den;
  x = Trunc(q1x + t * U1x), y = Trunc(q1y + t * U1y);
  return true;
}

bool JoinGeometry::SquareCut(double d, double phi, int32_t* x, int32_t* y) const {
  if (L1 == 0 || L2 == 0) return false;
  const double q1x = Trunc(Px + d * U1y), q1y = Trunc(Py - d * U1x);
  const double q2x = Trunc(Px + d * U2y), q2y = Trunc(Py - d * U2x);
  if (q1x == q2x && q1y == q2y) return false;
  const double lc = std::hypot(q2x - q1x, q2y - q1y);
  const double cx = (q2x - q1x) / lc, cy = (q2y - q1y) / lc;
  const double nx = d > 0 ? cy : -cy, ny = d > 0 ? -cx : cx;
  const double m = std::fabs(d);
  // The full miter tip lies m / sin(phi / 2) from the vertex, the cut m * MiterLimit, and h is
  // half the width left at the cut. With phi 60 degrees, m 10 and limit 1.5 the tip is at 20, the
  // cut at 15 and h about 2.9. At phi 0 there is no tip and h is m.
  const double h = phi > 0 ? m * std::tan(phi / 2) * (1 / std::sin(phi / 2) - MiterLimit) : m;
  const double k = Reverses ? JoinParameter : MiterLimit;
  const int64_t px = int32_t(Px), py = int32_t(Py);
  x[0] = Saturated(px + Trunc(m * k * nx - h * cx)), y[0] = Saturated(py + Trunc(m * k * ny - h * cy));
  x[1] = Saturated(px + Trunc(m * k * nx + h * cx)), y[1] = Saturated(py + Trunc(m * k * ny + h * cy));
  return true;
}

int JoinGeometry::ArcSegmentCount(double alpha, double d, int32_t tol) {
  if (d == 0) return 1;
  if (tol == 0) tol = 1;
  const double r = std::fabs(d);
  if (tol > 2 * r) return 1;
  // A chord over the angle 2 * acos((r - tol) / r) strays by tol from the arc: r 100, tol 1 and a
  // quarter turn give 1.571 / 0.283 = 5.55, so 6 segments. The clamp leaves room for the end point
  // that ArcOrSingle adds, and the tests above keep the division and acos defined.
  const double n = std::ceil(std::fabs(alpha) / (2 * std::acos((r - tol) / r)));
  return int(std::clamp(n, 1.0, double(kMaxPointsPerVertex - 1)));
}

void JoinGeometry::ArcPoints(int n, double d, int32_t* x, int32_t* y) const {
  const double theta = std::acos(std::clamp(U1x * U2x + U1y * U2y, -1.0, 1.0));
  const double gx = U1y, gy = -U1x;
  for (int i = 0; i < n; ++i) {
    // n is the segment count plus one, so at least 2, and the divisor is not zero. The points run
    // from the offset of the incoming side to that of the outgoing side.
    const double beta = (d > 0 ? 1 : -1) * theta * i / (n - 1);
    const double c = std::cos(beta), s = std::sin(beta);
    x[i] = Trunc(Px + d * (c * gx - s * gy));
    y[i] = Trunc(Py + d * (s * gx + c * gy));
  }
}

// ---------------------------------------------------------------- records

void M2dSinglePointOffset::Reserve(int n, int32_t x, int32_t y) {
  n = std::clamp(n, 1, int(kMaxPointsPerVertex));
  if (n > Capacity) {
    X = Source->Allocate(size_t(n));
    Y = Source->Allocate(size_t(n));
    Capacity = uint16_t(n);
  }
  Count = uint16_t(n);
  // The vertex is the fallback where a construction refuses, and the intended middle point of
  // TransitionPath and of split corners. x and y are passed by value, so a caller may hand in the
  // old X[0] even when X is replaced above.
  std::fill(X, X + n, x);
  std::fill(Y, Y + n, y);
}

namespace {

// The five points that carry a change of distance across a vertex.
void TransitionPath(M2dSinglePointOffset& r, const JoinGeometry& g, double d, double dp) {
  // Point 2 is not written: it stays the vertex from Reserve. For P (0, 10), a turn from direction
  // (0, 1) to (1, 0), dp = 5 and d = 3 the path is (5, 10), (0, 15), (0, 10), (-3, 10), (0, 7).
  g.OffsetAlongPrevious(dp, r.X[0], r.Y[0]);
  g.ExtendSide(std::fabs(dp), false, r.X[1], r.Y[1]);
  g.ExtendSide(std::fabs(d), true, r.X[3], r.Y[3]);
  g.OffsetAlongNext(d, r.X[4], r.Y[4]);
}

// An arc of n points, or the fallback construction when one chord suffices.
void ArcOrSingle(M2dSinglePointOffset& r, const JoinGeometry& g, double a, double d, bool cutWhenSingle) {
  const int n = JoinGeometry::ArcSegmentCount(a - M_PI, d, g.ArcTolerance) + 1;
  r.Kind = ConvexJoin;
  if (n == 1) {
    if (cutWhenSingle) {
      r.Kind = CutJoin;
      r.Reserve(2, r.X[0], r.Y[0]);
      g.SquareCut(d, kTwoPi - a, r.X, r.Y);
    } else {
      g.MiterPoint(d, r.X[0], r.Y[0]);
    }
    return;
  }
  r.Reserve(n, r.X[0], r.Y[0]);
  g.ArcPoints(n, d, r.X, r.Y);
}

}  // namespace

// Picks the join by the corner's angle on the offset side, where more than pi is convex. Distance
// belongs to the outgoing side and the incoming one uses the predecessor's, so all records must
// exist before the first call.
void M2dSinglePointOffset::Compute(BorderPoint& p, const BorderContour& contour, JoinGeometry& g) {
  g.SetCorner(p, *p.Prev, *p.Next);
  const double d = Distance;
  const double dp = MContourOffset::RecordOf(p.Prev)->Distance;
  const int32_t px = p.X, py = p.Y;
  if (!contour.Closed && (&p == contour.FirstPoint || &p == contour.FirstPoint->Prev)) {
    Reserve(1, px, py);
    if (&p == contour.FirstPoint) g.OffsetAlongNext(d, X[0], Y[0]);
    else g.OffsetAlongPrevious(dp, X[0], Y[0]);
    return;
  }
  double a = g.OffsetSideAngle();
  if (d < 0 || dp < 0) a = kTwoPi - a;
  if (a == kTwoPi && d > 0) a = 0;
  const bool same = d == dp;
  if (a > g.CutoffAngle) {
    if (!same) {
      Kind = CutJoin;
      Reserve(3, px, py);
      g.OffsetAlongPrevious(dp, X[0], Y[0]);
      g.BisectorPoint(std::fabs(d) < std::fabs(dp) ? d : dp, X[1], Y[1]);
      g.OffsetAlongNext(d, X[2], Y[2]);
    } else if (g.RoundJoins) {
      Reserve(1, px, py);
      ArcOrSingle(*this, g, a, d, true);
    } else {
      Kind = CutJoin;
      Reserve(2, px, py);
      g.SquareCut(d, kTwoPi - a, X, Y);
    }
  } else if (M_PI + g.StraightTolerance < a) {
    if (!same) {
      Kind = CutJoin;
      Reserve(5, px, py);
      TransitionPath(*this, g, d, dp);
    } else if (g.RoundJoins) {
      Reserve(1, px, py);
      ArcOrSingle(*this, g, a, d, false);
    } else {
      Kind = ConvexJoin;
      Reserve(1, px, py);
      g.MiterPoint(d, X[0], Y[0]);
    }
  } else if (M_PI - g.StraightTolerance < a) {
    Kind = Straight;
    if (same) {
      Reserve(1, px, py);
      g.OffsetAlongNext(d, X[0], Y[0]);
    } else {
      Reserve(5, px, py);
      TransitionPath(*this, g, d, dp);
    }
  } else if (!same) {
    Reserve(5, px, py);
    TransitionPath(*this, g, d, dp);
  } else if (g.ConcaveAngle < a) {
    Kind = ConcaveMiter;
    Reserve(1, px, py);
    g.MiterPoint(d, X[0], Y[0]);
  } else {
    // The path passes through the vertex between the two offsets: a right angle at (0, 10) with d
    // = 5 gives (5, 10), (0, 10), (0, 5).
    Kind = ConcaveSplit;
    Reserve(3, px, py);
    g.OffsetAlongPrevious(dp, X[0], Y[0]);
    g.OffsetAlongNext(d, X[2], Y[2]);
  }
}

// ---------------------------------------------------------------- MContourOffset

MContourOffset::MContourOffset() = default;

MContourOffset::~MContourOffset() {
  FreeRecords();
  Coordinates.Release(false);
  RecordPool.Release(false);
}

void MContourOffset::FreeRecords() {
  while (Records) {
    M2dSinglePointOffset* next = Records->Next;
    RecordPool.Free(Records);
    Records = next;
  }
}

bool MContourOffset::IsEnd(const BorderPoint* p) const {
  return !Contour->Closed && (p == Contour->FirstPoint || p == Contour->FirstPoint->Prev);
}

void MContourOffset::RemoveDegeneratePoints(int32_t d, bool removeSpikes) {
  BorderContour& k = *Contour;
  BorderPoint* cur = k.FirstPoint;
  uint32_t steps = 0;
  while (cur && steps < k.PointCount) {
    // The last point of an open contour must stay, so the walk stops before testing it.
    if (!k.Closed && cur->Next == k.FirstPoint->Prev) break;
    BorderPoint* nxt = cur->Next;
    if (nxt == cur) break;  // a single point stays
    bool remove = nxt->X == cur->X && nxt->Y == cur->Y;
    if (!remove && removeSpikes) {
      const double m = JoinGeometry::TurnMeasure(*cur, *nxt, *nxt->Next);
      // The limits mean within about 0.8 degrees of turning back, to the right for d > 0 and to
      // the left for d < 0.
      remove = (m < 1e-4 && d > 0) || (m > 3.9999 && d < 0);
    }
    if (remove) {
      k.RemovePoint(nxt);
      // A removal can create a new duplicate or spike, so the walk ends only after a full round
      // without one.
      steps = 0;
    } else {
      ++steps;
      cur = nxt;
    }
  }
}

// Thins runs of points that stay within t of the line a-b and do not turn back, keeping b and the
// last point of the run. With t = 5, the points (0,0), (10,0), (20,1), (30,2), (40,50) lose only
// (20,1), and the walk goes on from (40,50). At least three points remain.
void MContourOffset::PreSimplify(int32_t t) {
  BorderContour& k = *Contour;
  if (!k.Closed || !k.FirstPoint || t <= 0) return;
  const uint32_t n = k.PointCount;
  uint32_t steps = 0;
  BorderPoint* a = k.FirstPoint;
  while (steps < n && k.PointCount > 3) {
    BorderPoint* b = a->Next;
    const double ex = double(b->X) - a->X, ey = double(b->Y) - a->Y, len = std::hypot(ex, ey);
    if (len == 0) {
      ++steps;
      a = b;
      continue;
    }
    double best = b->X * ex + b->Y * ey;
    BorderPoint* q = b->Next;
    for (;;) {
      ++steps;
      const double dist = std::trunc(std::fabs((q->X - double(b->X)) * ey - (q->Y - double(b->Y)) * ex) / len);
      const double proj = q->X * ex + q->Y * ey;
      if (dist < t && proj >= best && q != a && k.PointCount > 3 && steps < n) {
        best = proj;
        if (q->Prev != b) k.RemovePoint(q->Prev);
        q = q->Next;
        continue;
      }
      a = q;
      break;
    }
  }
}

void MContourOffset::CreatePointOffsets() {
  // Rewinding takes back the coordinate arrays of the old records, so those records have to go
  // too.
  Coordinates.Rewind();
  FreeRecords();
  BorderPoint* p = Contour->FirstPoint;
  if (!p) return;
  M2dSinglePointOffset* last = nullptr;
  do {
    M2dSinglePointOffset* r = new (RecordPool.Allocate()) M2dSinglePointOffset();
    r->Source = &Coordinates;
    if (last) last->Next = r; else Records = r;
    last = r;
    r->SavedUserPointer = p->User;
    // The distance is in the low 32 bits of User, read before User is pointed at the record.
    // Negative values survive the casts: 0xFFFFFFFB becomes -5.
    r->Distance = PerPointDistance ? int32_t(uint32_t(reinterpret_cast<uintptr_t>(p->User))) : Distance;
    p->User = r;
    p = p->Next;
  } while (p != Contour->FirstPoint);
}

void MContourOffset::ComputeAll() {
  BorderPoint* p = Contour->FirstPoint;
  do {
    RecordOf(p)->Compute(*p, *Contour, Join);
    p = p->Next;
  } while (p != Contour->FirstPoint);
}

// Compares each edge with its offset edge, from the last point of p to the first of q; opposite
// directions mean the offset has used up the edge. An edge from x 0 to 4 whose offset runs from 5
// to -1 gives 4 * -6 < 0. All marks are set before any corner is split, since splitting changes
// these points.
void MContourOffset::MarkInvertedEdges() {
  BorderPoint* p = Contour->FirstPoint;
  do {
    BorderPoint* q = p->Next;
    M2dSinglePointOffset* rp = RecordOf(p);
    if (!Contour->Closed && p == Contour->FirstPoint->Prev) break;
    const M2dSinglePointOffset* rq = RecordOf(q);
    const double ex = double(q->X) - p->X, ey = double(q->Y) - p->Y;
    const double fx = double(rq->X[0]) - rp->X[rp->Count - 1], fy = double(rq->Y[0]) - rp->Y[rp->Count - 1];
    rp->Inverted = (ex == 0 && ey == 0) || (fx == 0 && fy == 0) ? 0 : (ex * fx + ey * fy < 0);
    p = q;
  } while (p != Contour->FirstPoint);
}

void MContourOffset::SplitInvertedConcaveCorners() {
  BorderPoint* p = Contour->FirstPoint;
  do {
    M2dSinglePointOffset* r = RecordOf(p);
    // An open contour's end points have one side only: nothing to split.
    if (!IsEnd(p) && r->Kind == ConcaveMiter && (r->Inverted || RecordOf(p->Prev)->Inverted)) {
      // Join still holds the corner that ComputeAll visited last.
      Join.SetCorner(*p, *p->Prev, *p->Next);
      r->Kind = ConcaveSplit;
      r->Reserve(3, p->X, p->Y);
      Join.OffsetAlongPrevious(RecordOf(p->Prev)->Distance, r->X[0], r->Y[0]);
      Join.OffsetAlongNext(r->Distance, r->X[2], r->Y[2]);
    }
    p = p->Next;
  } while (p != Contour->FirstPoint);
}

void MContourOffset::WriteBack() {
  BorderContour& k = *Contour;
  BorderPoint* p = k.FirstPoint;
  if (!p) return;
  // The count and nextOriginal are taken before inserting, so the loop visits only original
  // points. predAttribute is carried along for the same reason: p->Prev may by then be an inserted
  // point.
  const uint32_t n = k.PointCount;
  uint64_t predAttribute = p->Prev->Attribute;
  for (uint32_t i = 0; i < n; ++i) {
    BorderPoint* nextOriginal = p->Next;
    const M2dSinglePointOffset* r = RecordOf(p);
    const uint64_t ownAttribute = p->Attribute;
    void* const saved = r->SavedUserPointer;
    p->User = CopyUserPointers ? saved : reinterpret_cast<void*>(uintptr_t(1));
    void* const insertedUser = CopyUserPointers ? saved : nullptr;
    BorderPoint* last = p;
    const bool own = ownAttribute != 0, pred = predAttribute != 0;
    if (!PartialByAttribute || (own && pred)) {
      p->X = r->X[0], p->Y = r->Y[0];
      for (int j = 1; j < r->Count; ++j) {
        const BorderPoint src{r->X[j], r->Y[j], insertedUser, PartialByAttribute ? last->Attribute : 0, nullptr,
                              nullptr};
        last = k.InsertPointCopyAfter(&src, last);
      }
    } else if (own || pred) {
      // Where a moved side meets a fixed one, the vertex itself stays. The offset points go after
      // it if the outgoing side moves, before it if the incoming one does.
      BorderPoint* after = own ? p : p->Prev;
      for (int j = 0; j < r->Count; ++j) {
        const BorderPoint src{r->X[j], r->Y[j], insertedUser, own ? ownAttribute : 0, nullptr, nullptr};
        after = k.InsertPointCopyAfter(&src, after);
      }
      if (own) last = after;
    }
    // The last point starts the outgoing side and gets the caller's value back. Without
    // CopyUserPointers, a corner of three points ends with 1, null and the saved value.
    last->User = saved;
    predAttribute = ownAttribute;
    p = nextOriginal;
  }
}

}  // namespace Vorpex
